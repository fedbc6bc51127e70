"""The window part of `bash scripts/demo --desk`: starts moravend-desk through
WebKitWebDriver and walks it, screen by screen, with a screenshot of each.

scripts/demo has already made the account (its session is in the demo's home,
so the window opens signed in), a few shoots in different stages, the folder of
photos for the new shoot and a signed test update on the stand-in. The client's
side (opening the link, choosing, the terms, the publication answers) is played
here through the stand-in's control API while the window shows each outcome.

    demo_desk.py --desk BIN --service http://127.0.0.1:PORT --new-shoot FOLDER \
                 --shots FOLDER --work FOLDER [--headless]

Headless (a virtual display) the walk runs without pauses and ends with it; on
a real display each screen stays a moment and, after the walk, the window stays
open until the user closes it. Exit code 1 names the step that failed.
"""

import argparse
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import webdriver  # noqa: E402


class StepFailed(Exception):
    pass


class Walk:
    def __init__(self, args):
        self.args = args
        self.pause = 0.0 if args.headless else 1.5
        self.shot_number = 0
        self.step_name = "start"
        self.driver = None
        self.s = None
        self.exit_file = os.path.join(args.work, "desk-exit-code")
        self.chosen = set()

    # -- the client's side, through the stand-in's control API

    def control(self, path, body):
        req = urllib.request.Request(self.args.service + "/_control" + path, data=json.dumps(body).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            return json.loads(reply.read() or b"null")

    # -- the window

    def start(self):
        env = dict(os.environ)
        runtime = os.path.join(self.args.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        # A private runtime folder, so that a moravend-desk the user already
        # runs is not asked to show itself instead; a Wayland socket named
        # relative to the user's runtime folder is named by its full path.
        wayland = env.get("WAYLAND_DISPLAY", "")
        if wayland and not wayland.startswith("/") and env.get("XDG_RUNTIME_DIR"):
            env["WAYLAND_DISPLAY"] = os.path.join(env["XDG_RUNTIME_DIR"], wayland)
        env.update({"XDG_RUNTIME_DIR": runtime, "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1",
                    "GTK_USE_PORTAL": "0"})
        # WebKitWebDriver starts this wrapper, which keeps the program's exit code.
        wrapper = os.path.join(self.args.work, "desk")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{self.args.desk}" "$@"\necho $? > "{self.exit_file}"\n')
        os.chmod(wrapper, 0o755)
        self.driver = webdriver.Driver(env)
        self.s = self.driver.session(wrapper)

    def ended(self):
        return os.path.exists(self.exit_file)

    def js(self, script, *args):
        return self.s.execute(script, *args)

    def wait(self, script, what, timeout=20, *args):
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.s.execute(script, *args)
            except webdriver.WebDriverError as e:
                if self.ended():
                    raise StepFailed("the window was closed") from None
                value, error = None, e
            else:
                error = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise StepFailed(f"timed out waiting for {what}" + (f" ({error})" if error else ""))
            time.sleep(0.1)

    def click(self, element_id):
        if not self.js("const el = document.getElementById(arguments[0]);"
                       "if (!el || el.disabled || el.closest('.hidden')) return false; el.click(); return true;",
                       element_id):
            raise StepFailed(f"#{element_id} is not there to press")

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def settle(self):
        """Until the pictures on screen are decoded and two frames have been
        drawn since: the screenshot shows the last drawn frame."""
        self.s.execute_async("""const done = arguments[0];
            const shown = Array.from(document.images).filter(i => i.getAttribute('src') && i.offsetParent);
            const until = Date.now() + 5000;
            const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));
            const check = () => shown.every(i => i.complete) || Date.now() > until ? frames() : setTimeout(check, 50);
            check();""", timeout=10)

    def shot(self, name):
        """A screenshot of the page, then the pause that lets a person follow."""
        self.settle()
        self.shot_number += 1
        path = os.path.join(self.args.shots, f"{self.shot_number:02d}-{name}.png")
        try:
            data = self.driver.request("GET", self.s.path + "/screenshot")
            with open(path, "wb") as f:
                f.write(base64.b64decode(data))
        except (webdriver.WebDriverError, OSError, ValueError, TypeError) as e:
            raise StepFailed(f"no screenshot: {e}") from None
        print(f"  screenshot {os.path.relpath(path)}", flush=True)
        time.sleep(self.pause)

    def step(self, name):
        self.step_name = name
        print(f"-- {name}", flush=True)

    # -- the walk

    def run(self):
        self.step("the window opens signed in, with the update banner")
        self.start()
        self.wait("return document.readyState === 'complete' && !document.getElementById('shell')"
                  ".classList.contains('hidden')", "the signed-in frame (is the demo's session there?)")
        self.wait("return !document.getElementById('update-banner').classList.contains('hidden')",
                  "the update banner", timeout=40)
        self.wait("return document.querySelectorAll('#side-list [data-pid]').length >= 5", "the shoots in the sidebar")
        banner = self.text("update-text")
        if "v0.2.0" not in banner:
            raise StepFailed(f"the banner reads {banner!r}")
        self.shot("update-banner")

        self.step("the shoots: home task cards and the sidebar")
        self.wait_covers()
        cards = self.js("return document.querySelectorAll('#home-cards .task-card').length")
        if cards < 2:
            raise StepFailed(f"{cards} task cards on the home pane")
        self.shot("shoots")

        self.step("a shoot's detail")
        self.open_shoot("高橋家 家族写真")
        self.wait("return /掲載OK/.test(document.getElementById('pub-head').textContent) && "
                  "document.querySelectorAll('#pub-list .pub-row img[src]').length > 0", "the publication rows")
        self.shot("shoot-detail")
        self.click("d-qr")
        self.wait("return !document.getElementById('qr-modal').classList.contains('hidden') && "
                  "!!document.querySelector('#qr-modal-body img[src]')", "the QR code of the share link")
        self.shot("shoot-qr")
        self.click("qr-close")

        self.step("a new shoot from a folder")
        # The page's own path from a chosen folder, without the system's dialog.
        self.js("openNewShoot(); setFolder(arguments[0]);", self.args.new_shoot)
        self.wait("return !document.getElementById('scan').classList.contains('hidden') && "
                  "document.querySelectorAll('#scan-strip img[src]').length === "
                  "document.querySelectorAll('#scan-strip img').length && !document.getElementById('start').disabled",
                  "the scanned folder")
        title = self.js("return document.getElementById('title').value")
        if title != os.path.basename(self.args.new_shoot):
            raise StepFailed(f"the title from the folder is {title!r}")
        self.shot("new-shoot-folder")
        self.click("start")
        self.wait("return !document.getElementById('view-done').classList.contains('hidden') || "
                  "!document.getElementById('upload-error').classList.contains('hidden')", "the upload", timeout=120)
        if not self.js("return document.getElementById('upload-error').classList.contains('hidden')"):
            raise StepFailed("the upload failed: " + self.text("upload-error"))
        self.wait("return !!document.querySelector('#done-qr img[src]')", "the QR code of the new shoot")
        self.shot("new-shoot-done")

        self.step("selection: the clients choose")
        self.click("done-open")
        self.wait("return !document.getElementById('pane-detail').classList.contains('hidden') && "
                  "document.getElementById('d-title').textContent === arguments[0] && "
                  "document.getElementById('sel-head').textContent === 'まだ受け取られていません'",
                  "the new shoot's detail", 20, title)
        pid = self.js("return current.project_id")
        self.control(f"/projects/{pid}/claim", {"claimed_count": 2})
        self.control(f"/projects/{pid}/choose", {
            "selector": "山田 太郎", "photos": self.choices({1: (4, None), 4: (5, "祖父母にも送りたいです"), 7: (3, None)})})
        self.control(f"/projects/{pid}/choose", {
            "selector": "山田 花子", "handle": "hanako", "note": "素敵な写真をありがとうございます！",
            "photos": self.choices({1: (5, "この写真が一番好きです"), 2: (4, None), 3: (5, "少し明るくしてほしいです"),
                                    5: (3, None), 6: (4, None)})})
        # What the window does on focus or Ctrl+R: the list and the open shoot anew.
        self.click("home-refresh")
        self.wait("return /（2人分）/.test(document.querySelector('#side-list .s-row.on').textContent)",
                  "the sidebar to show the choices")
        self.press_tab("selection")
        self.wait("return /枚が選ばれました/.test(document.getElementById('sel-head').textContent) && "
                  "document.querySelectorAll('#sel-people .person').length === 2 && "
                  "document.querySelectorAll('#sel-grid img[src]').length > 0", "the clients' choices")
        self.shot("selection")

        self.step("terms: the client's conditions, agreed in the window")
        self.control(f"/projects/{pid}/terms", {"terms": {"sns_post": True, "tagging": "ok", "edit": "consult",
                                                          "note": "子どもの顔が分かる写真は載せないでください"}})
        self.press_tab("terms")
        self.wait("return document.getElementById('terms-head').textContent === '掲載条件を確認してください'",
                  "the terms to agree to")
        self.shot("terms")
        self.click("terms-agree")
        self.wait("return document.getElementById('terms-head').textContent === '掲載条件に同意済みです' && "
                  "document.getElementById('deliver-gate').classList.contains('hidden')", "the agreement")
        self.shot("terms-agreed")

        self.step("delivery: finished photos into the shoot folder, delivered")
        self.press_tab("deliver")
        folder = self.wait("return folderPlan && folderPlan.is_shoot_folder ? folderPlan.folder : null",
                           "the shoot folder the tab watches")
        chosen = self.finish_photos(folder)
        self.wait("return !document.getElementById('dlv-start').disabled && "
                  "!document.getElementById('dlv-start').classList.contains('hidden')",
                  "the delivery plan of the finished photos", timeout=30)
        self.shot("delivery-plan")
        self.click("dlv-start")
        self.wait("return document.getElementById('dlv-head').textContent === arguments[0] && "
                  "document.querySelectorAll('#dlv-list img[src]').length === arguments[1]",
                  "the delivered photos", 120, f"{chosen}枚を納品しました", chosen)
        self.shot("delivered")

        self.step("publication: asked in the window, answered by the client")
        self.press_tab("publish")
        self.wait("return !document.getElementById('pub-request').classList.contains('hidden')",
                  "the publication request button")
        self.click("pub-request")
        self.wait("return /の掲載確認を送りました$/.test(document.getElementById('pub-request-result').textContent)",
                  "the request to be sent")
        self.shot("publication-requested")
        ids = self.js("return detail.dlv.map(d => [d.id, d.original_filename])")
        declined = [i for i, name in ids if name == "IMG_0004.jpg"]
        self.control(f"/projects/{pid}/publish", {"decision": "approved",
                                                  "delivery_ids": [i for i, _ in ids if i not in declined]})
        self.control(f"/projects/{pid}/publish", {"decision": "declined", "delivery_ids": declined,
                                                  "reasons": ["祖父母だけに見せたい写真です"]})
        self.click("home-refresh")
        self.click("pub-refresh")
        self.wait("return document.getElementById('pub-head').textContent === arguments[0]",
                  "the client's answers", 20, f"掲載OK {chosen - len(declined)}枚 ・ NG {len(declined)}枚")
        self.wait("return document.querySelectorAll('#pub-list img[src]').length === arguments[0]",
                  "the pictures of the answered photos", 20, chosen)
        self.shot("publication-answered")

    def wait_covers(self):
        # Covers come one by one; the screen is worth a shot even if one is slow.
        try:
            self.wait("return Array.from(document.querySelectorAll('img[data-cover]'))"
                      ".every(i => i.getAttribute('src') || i.classList.contains('none'))", "the covers", timeout=15)
        except StepFailed as e:
            print(f"  (note: {e})", flush=True)

    def open_shoot(self, title):
        found = self.js("""const row = Array.from(document.querySelectorAll('#side-list [data-pid]'))
              .find(r => r.querySelector('.s-title').textContent === arguments[0]);
            if (!row) return false; row.click(); return true;""", title)
        if not found:
            raise StepFailed(f"no shoot {title!r} in the sidebar")

    def press_tab(self, name):
        if not self.js("const b = document.querySelector('#d-tabs .step[data-tab=\"' + arguments[0] + '\"]');"
                       "if (!b) return false; b.click(); return true;", name):
            raise StepFailed(f"no {name} tab")

    def choices(self, picks):
        """A client's choice over every photo of the new shoot; the kept ones
        are remembered, as every client's choice is delivered."""
        self.chosen.update(f"IMG_{i:04d}.jpg" for i in picks)
        photos = []
        for i in range(1, self.photo_count() + 1):
            name = f"IMG_{i:04d}.jpg"
            if i in picks:
                rating, comment = picks[i]
                row = {"original_filename": name, "status": "keep", "rating": rating}
                if comment:
                    row["comment"] = comment
            else:
                row = {"original_filename": name, "status": "reject"}
            photos.append(row)
        return photos

    def photo_count(self):
        return len([n for n in os.listdir(self.args.new_shoot) if n.lower().endswith(".jpg")])

    def finish_photos(self, folder):
        """The retouched versions of every chosen photo, written as an editor
        would: each file appears under its final name once complete."""
        kept = set(self.chosen)
        os.makedirs(folder, exist_ok=True)
        for name in sorted(kept):
            part = os.path.join(folder, "." + name + ".part")
            done = subprocess.run(["convert", os.path.join(self.args.new_shoot, name), "-modulate", "106,125",
                                   "-quality", "90", "jpg:" + part], capture_output=True, text=True)
            if done.returncode != 0:
                raise StepFailed(f"convert {name}: {done.stderr.strip()}")
            os.replace(part, os.path.join(folder, name))
        print(f"  {len(kept)} finished photos written into {folder}", flush=True)
        return len(kept)

    def stay_open(self):
        print("\nThe walk is done. The window stays open: close it to end the demo.", flush=True)
        while not self.ended():
            time.sleep(0.5)

    def close(self):
        if self.s is not None:
            self.s.end()
        if self.driver is not None:
            self.driver.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--desk", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--new-shoot", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    walk = Walk(args)
    code = 0
    try:
        walk.run()
        if not args.headless:
            walk.stay_open()
    except (StepFailed, webdriver.WebDriverError, OSError) as e:
        print(f"demo: step failed: {walk.step_name}: {e}", file=sys.stderr, flush=True)
        try:
            walk.shot("failed")
        except Exception:  # noqa: BLE001 - the failure above is what counts
            pass
        code = 1
    except KeyboardInterrupt:
        code = 130
    finally:
        walk.close()
    sys.exit(code)


if __name__ == "__main__":
    main()
