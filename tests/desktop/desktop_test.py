"""Window tests of moravend-desk: the real program in a virtual display with a
window manager, driven by WebKitWebDriver (through webdriver.py) and xdotool.

Run under xvfb-run by ctest (tests/CMakeLists.txt):
    desktop_test.py --desk build/moravend-desk --dist dist --shots build/desktop-shots [TestClass...]
Every test gets a fresh home, XDG folders and a private runtime folder, so
nothing touches the real user's and instances of different tests never meet.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

ARGS = None
WM = None


def run(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, **kw)


def wait_until(check, timeout=5.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def visible_windows():
    out = run("xdotool", "search", "--onlyvisible", "--name", "^moravend$").stdout.split()
    return [int(w) for w in out]


def window_state(window):
    info = {}
    for line in run("xwininfo", "-id", str(window)).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key.strip()] = value.strip()
    return info


def active_window():
    out = run("xdotool", "getactivewindow").stdout.strip()
    return int(out) if out else None


def key(*chords):
    for chord in chords:
        run("xdotool", "key", "--clearmodifiers", chord)
        time.sleep(0.1)


def screenshot(name):
    os.makedirs(ARGS.shots, exist_ok=True)
    run("import", "-window", "root", os.path.join(ARGS.shots, name + ".png"))


class Desk:
    """A private environment and, on demand, the program under WebDriver."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="moravend-desk-test-")
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        self.exit_file = os.path.join(self.root, "exit-code")
        self.menu_file = os.path.join(self.root, "menu.txt")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": os.path.join(self.root, "home"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "MORAVEND_MENU_DUMP": self.menu_file,
        })
        os.makedirs(self.env["HOME"])
        # The driver starts this wrapper, which keeps the program's exit code.
        self.wrapper = os.path.join(self.root, "desk")
        with open(self.wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{ARGS.desk}" "$@"\necho $? > "{self.exit_file}"\n')
        os.chmod(self.wrapper, 0o755)
        self.driver = None
        self.session = None
        self.pid = 0

    def start(self):
        if os.path.exists(self.exit_file):
            os.remove(self.exit_file)
        before = set(visible_windows())
        self.driver = webdriver.Driver(self.env)
        self.session = self.driver.session(self.wrapper)
        self.window = wait_until(lambda: [w for w in visible_windows() if w not in before],
                                 what="the window")[0]
        self.pid = int(run("xdotool", "getwindowpid", str(self.window)).stdout.strip() or 0)
        self.session.wait_for("return document.readyState === 'complete'")
        return self.session

    def launch(self, *args, timeout=10):
        """Another launch of the program, outside WebDriver."""
        started = time.monotonic()
        done = subprocess.run([ARGS.desk, *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        return done, time.monotonic() - started

    def exit_code(self, timeout=5):
        def read():
            try:
                with open(self.exit_file) as f:
                    text = f.read().strip()
                    return text if text else None
            except FileNotFoundError:
                return None
        return int(wait_until(read, timeout, "the program to end"))

    def stop(self):
        if self.session:
            self.session.end()
            self.session = None
        if self.driver:
            self.driver.close()
            self.driver = None
        # The next test must not meet this program's window.
        if self.pid:
            try:
                self.exit_code(timeout=5)
            except AssertionError:
                try:
                    os.kill(self.pid, 9)
                except ProcessLookupError:
                    pass
            self.pid = 0

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def choose_quit():
    # F10 opens the menu bar's first menu; from its first item, "moravend を終了"
    # is the last: about, hide, hide others, show all, quit.
    key("F10")
    time.sleep(0.3)
    key("Down", "Down", "Down", "Down", "Down", "Return")


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()
        cls.s = cls.desk.start()

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def test_1_page_address_and_inner_size(self):
        self.assertEqual(self.s.url(), "moravend://app/index.html")
        self.assertEqual(self.s.execute("return location.origin"), "moravend://app")
        self.assertEqual(self.s.execute("return [innerWidth, innerHeight]"), [1120, 820])
        self.assertEqual(self.s.execute("return document.title"), "moravend")
        screenshot("window")

    def test_2_assets_come_whole_without_a_policy_header(self):
        script = """
            const [names, done] = arguments;
            Promise.all(names.map(n => fetch(n).then(async r => [n, r.status,
                (await r.arrayBuffer()).byteLength, r.headers.get('content-security-policy')])))
              .then(done, e => done(String(e)));"""
        files = {}
        for folder, _, names in os.walk(ARGS.dist):
            for name in names:
                path = os.path.join(folder, name)
                files[os.path.relpath(path, ARGS.dist).replace(os.sep, "/")] = os.path.getsize(path)
        page = files["index.html"]
        requests = {name: size for name, size in files.items()}
        requests.update({"": page, "no-such-file": page, "../index.html": page, "%2e%2e/x": page})
        answers = self.s.execute_async(script, list(requests))
        self.assertIsInstance(answers, list, answers)
        for name, status, length, policy in answers:
            with self.subTest(name=name):
                self.assertEqual(status, 200)
                self.assertEqual(length, requests[name])
                self.assertIsNone(policy)

    def test_3_never_smaller_than_the_minimum(self):
        run("xdotool", "windowsize", str(self.desk.window), "400", "300")
        time.sleep(0.5)
        width, height = self.s.execute("return [innerWidth, innerHeight]")
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 660)
        # And no maximum: it grows past its first size.
        run("xdotool", "windowsize", str(self.desk.window), "1500", "1100")
        wait_until(lambda: self.s.execute("return innerWidth > 1120 && innerHeight > 820"), what="a larger page")


class StorageTest(unittest.TestCase):
    def setUp(self):
        self.desk = Desk()

    def tearDown(self):
        self.desk.close()

    def test_local_storage_survives_quit_and_restart(self):
        s = self.desk.start()
        s.execute("localStorage.setItem('photographer', 'まりこ \"M\"')")
        s.execute("window.focus()")
        choose_quit()
        self.assertEqual(self.desk.exit_code(), 0)
        self.desk.stop()
        s = self.desk.start()
        self.assertEqual(s.execute("return localStorage.getItem('photographer')"), 'まりこ "M"')


class SingleInstanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()
        cls.s = cls.desk.start()
        cls.photos = os.path.join(cls.desk.root, "写真 フォルダ")
        os.mkdir(cls.photos)
        open(os.path.join(cls.photos, "a.jpg"), "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def test_a_later_launch_brings_the_window_forward(self):
        cases = [
            ("plain", [], False),
            ("file and folder", [os.path.join(self.photos, "a.jpg"), self.photos], False),
            ("after hide", [], True),
        ]
        window = self.desk.window
        for name, args, hide in cases:
            with self.subTest(name):
                # Something else has the focus first.
                other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "other window"])
                try:
                    wait_until(lambda: active_window() not in (None, window), what="the other window's focus")
                    if hide:
                        run("xdotool", "windowactivate", "--sync", str(window))
                        key("ctrl+h")
                        wait_until(lambda: window_state(window).get("Map State") == "IsUnMapped",
                                   what="the window to hide")
                        wait_until(lambda: active_window() not in (None, window), what="another focus")
                    done, took = self.desk.launch(*args)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertLess(took, 3.0)
                    wait_until(lambda: active_window() == window, what="the window's focus")
                    self.assertEqual(window_state(window).get("Map State"), "IsViewable")
                    self.assertEqual(visible_windows(), [window])
                    self.assertEqual(self.s.url(), "moravend://app/index.html")
                finally:
                    other.terminate()
                    other.wait()
        screenshot("after-second-launch")


EXPECTED_MENU = """\
submenu\tmoravend
item\tmoravend について\t
separator
item\tmoravend を隠す\t<Primary>h
item\tほかを隠す\t<Primary><Alt>h
item\tすべてを表示\t
separator
item\tmoravend を終了\t
submenu\t編集
item\t取り消す\t<Primary>z
item\tやり直す\t<Primary>y
separator
item\tカット\t<Primary>x
item\tコピー\t<Primary>c
item\tペースト\t<Primary>v
item\tすべてを選択\t<Primary>a
submenu\t表示
item\tフルスクリーンにする\t
item\t撮影一覧を更新\t<Primary>r
submenu\tウインドウ
item\tしまう\t<Primary>m
item\t拡大/縮小\t
separator
item\t閉じる\t<Alt>F4
"""


class MenuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()
        cls.s = cls.desk.start()
        run("xdotool", "windowactivate", "--sync", str(cls.desk.window))

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def test_rendered_labels_and_order(self):
        with open(self.desk.menu_file, encoding="utf-8") as f:
            self.assertEqual(f.read(), EXPECTED_MENU)

    def test_reload_reaches_the_page_once_and_only_from_its_item(self):
        self.s.execute("""window.__reloads = 0;
            window.addEventListener('moravend:reload', () => window.__reloads++);
            document.body.insertAdjacentHTML('beforeend', '<textarea id="pad"></textarea>');
            document.getElementById('pad').focus();""")
        key("ctrl+r")
        wait_until(lambda: self.s.execute("return window.__reloads") >= 1, what="moravend:reload")
        key("ctrl+z", "ctrl+y", "ctrl+x", "ctrl+c", "ctrl+v", "ctrl+a")
        time.sleep(0.5)
        self.assertEqual(self.s.execute("return window.__reloads"), 1)
        self.assertEqual(self.s.url(), "moravend://app/index.html")

    def test_select_copy_and_paste_between_fields(self):
        self.s.execute("""document.body.insertAdjacentHTML('beforeend',
            '<input id="from" value="撮影 2024 \\'A\\'"><input id="to">');
            document.getElementById('from').focus();""")
        key("ctrl+a", "ctrl+c")
        self.s.execute("document.getElementById('to').focus()")
        key("ctrl+v")
        wait_until(lambda: self.s.execute("return document.getElementById('to').value"), what="the paste")
        self.assertEqual(self.s.execute("return document.getElementById('to').value"), "撮影 2024 'A'")


class NoDisplayTest(unittest.TestCase):
    def test_one_line_and_exit_1_without_a_display(self):
        desk = Desk()
        try:
            env = {k: v for k, v in desk.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            done = subprocess.run([ARGS.desk], env=env, capture_output=True, text=True, timeout=20)
            self.assertEqual(done.returncode, 1)
            lines = done.stderr.splitlines()
            self.assertEqual(len(lines), 1, done.stderr)
            self.assertTrue(lines[0].startswith("moravend-desk: cannot open display"), lines[0])
        finally:
            desk.close()


def main():
    global ARGS, WM
    parser = argparse.ArgumentParser()
    parser.add_argument("--desk", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--shots", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.desk = os.path.abspath(ARGS.desk)
    WM = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, HOME=tempfile.mkdtemp(prefix="moravend-wm-")))
    time.sleep(0.3)
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        WM.terminate()
        WM.wait()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
