"""Window tests of moravend-desk: the real program in a virtual display with a
window manager, driven by WebKitWebDriver (through webdriver.py) and xdotool.

Run under xvfb-run by ctest (tests/CMakeLists.txt):
    desktop_test.py --desk build/moravend-desk --dist dist --shots build/desktop-shots [TestClass...]
Every test gets a fresh home, XDG folders and a private runtime folder, so
nothing touches the real user's and instances of different tests never meet.
"""

import argparse
import http.server
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

ARGS = None
WM = None


def run(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, **kw)


def wait_until(check, timeout=10.0, what="condition"):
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


def screenshot(name, s=None):
    """The whole display; with a session, once the page has painted its latest state."""
    if s is not None:
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        time.sleep(0.3)  # the compositor puts that frame on screen a little later
    os.makedirs(ARGS.shots, exist_ok=True)
    run("import", "-window", "root", os.path.join(ARGS.shots, name + ".png"))


class OneProgram(unittest.TestCase):
    """A test class whose tests share one running program."""

    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()
        cls.s = cls.desk.start()
        cls.prepare()

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()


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
        # A stand-in xdg-open first on PATH records what the program opens.
        bin_dir = os.path.join(self.root, "bin")
        os.mkdir(bin_dir)
        self.opened_file = os.path.join(self.root, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$#:$1" >> "{self.opened_file}"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")
        self.env["GTK_USE_PORTAL"] = "0"
        self.pictures = os.path.join(self.env["HOME"], "Pictures")
        os.makedirs(self.pictures)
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
                                 20, "the window")[0]
        self.pid = int(run("xdotool", "getwindowpid", str(self.window)).stdout.strip() or 0)
        self.session.wait_for("return document.readyState === 'complete'", timeout=20)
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
                self.exit_code(timeout=10)
            except AssertionError:
                try:
                    os.kill(self.pid, 9)
                except ProcessLookupError:
                    pass
            self.pid = 0
            window = self.window
            wait_until(lambda: window not in visible_windows(), 10, "the window to go")

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def opened(desk):
    try:
        with open(desk.opened_file, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


INVOKE = """const done = arguments[arguments.length - 1];
    window.__moravend.invoke(arguments[0], arguments[1]).then(v => done({ok: v === undefined ? 'undefined' : v}),
                                                              e => done({err: e, type: typeof e}));"""

# Starts a call and leaves its answer in window.__answers[tag].
START = """const [tag, name, args] = arguments;
    window.__answers = window.__answers || {};
    window.__moravend.invoke(name, args).then(v => { window.__answers[tag] = {ok: v}; },
                                              e => { window.__answers[tag] = {err: e}; });"""


def answer_of(s, tag, timeout=5):
    return wait_until(lambda: s.execute("return (window.__answers || {})[arguments[0]] || null", tag),
                      timeout, f"the answer of {tag}")


def named_window(title, timeout=10):
    def find():
        out = run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
        return [int(w) for w in out]
    return wait_until(find, timeout, f"a window named {title}")[0]


class StandIn:
    def __init__(self):
        self.process = subprocess.Popen([ARGS.standin, "--port", "0"], stdout=subprocess.PIPE, text=True)
        if not select.select([self.process.stdout], [], [], 60)[0]:
            webdriver.end_process(self.process, grace=0)
            raise AssertionError("the stand-in did not say where it listens within 60 s")
        line = self.process.stdout.readline().strip()
        self.base = "http://" + line.rsplit(" ", 1)[-1]

    def control(self, path, body):
        return self.call("POST", path, body)

    def call(self, method, path, body=None, token=None):
        import json
        import urllib.request
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, timeout=10) as reply:
            return json.loads(reply.read() or b"null")

    def requests(self):
        """The service requests logged since the log was last cleared, as (method, path)."""
        return [(r["method"], r["path"]) for r in self.call("GET", "/_control/requests")]

    def close(self):
        webdriver.end_process(self.process)


class WithService(OneProgram):
    """A test class whose program has a fresh stand-in service beside it."""

    @classmethod
    def setUpClass(cls):
        cls.service = StandIn()
        try:
            super().setUpClass()
        except BaseException:
            cls.service.close()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.service.close()


class BridgeTest(WithService):
    def test_the_page_reaches_what_it_uses(self):
        rows = [
            ("plugin:app|version", {}, "0.1.24"),
            ("plugin:event|listen", {"event": "update://ready"}, int),
            ("plugin:dialog|message", {"message": "お知らせ", "title": "bridge-box"}, None),
            ("plugin:window|internal_toggle_maximize", {}, None),
            ("plugin:window|internal_toggle_maximize", {}, None),
            ("auth_restore", {}, object),  # null or the stored session
        ]
        for name, args, expected in rows:
            with self.subTest(name=name):
                answer = self.s.execute_async(INVOKE, name, args)
                self.assertIn("ok", answer, answer)
                if expected is int:
                    self.assertIsInstance(answer["ok"], int)
                elif expected is object:
                    pass
                else:
                    self.assertEqual(answer["ok"], expected)
        box = named_window("bridge-box")
        run("xdotool", "windowactivate", "--sync", str(box))
        key("Return")
        wait_until(lambda: not run("xdotool", "search", "--onlyvisible", "--name", "^bridge-box$").stdout.strip(),
                   what="the box to close")
        self.assertEqual(self.s.execute_async("window.__moravend.version().then(arguments[0])"), "0.1.24")

    def test_own_commands_round_trip_with_their_texts(self):
        self.service.control("/_control/accounts", {"email": "p@example.com", "password": "pw-12345678",
                                                    "name": "写真家"})
        ok = self.s.execute_async(INVOKE, "auth_sign_in",
                                  {"apiBase": self.service.base + "/", "email": "p@example.com",
                                   "password": "pw-12345678"})
        self.assertEqual(ok["ok"]["email"], "p@example.com")
        self.assertEqual(ok["ok"]["name"], "写真家")
        self.assertEqual(ok["ok"]["api_base"], self.service.base)
        cases = [
            ("auth_sign_in", {"apiBase": self.service.base, "email": "p@example.com", "password": "wrong"},
             "メールアドレスかパスワードが違います"),
            ("auth_sign_in", {"email": "p@example.com"},
             "invalid args `apiBase` for command `auth_sign_in`: command auth_sign_in missing required key apiBase"),
            ("no_such_command", {}, "Command no_such_command not found"),
            # The text reaches the page whole, whatever it holds.
            ('say "x"\\\n\u0000写真', {}, 'Command say "x"\\\n\u0000写真 not found'),
            ("plugin:opener|open_path", {"path": "/etc"}, "Command plugin:opener|open_path not allowed by ACL"),
            ("plugin:window|toggle_maximize", {}, "Command plugin:window|toggle_maximize not allowed by ACL"),
            ("plugin:updater|check", {}, "Command plugin:updater|check not found"),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, text=text):
                self.assertEqual(self.s.execute_async(INVOKE, name, args), {"err": text, "type": "string"})

    def test_a_call_with_a_wrong_key_is_never_answered(self):
        script = """const done = arguments[0]; const seen = [];
            const post = m => window.webkit.messageHandlers.moravend.postMessage(m)
                .then(v => seen.push('answered ' + v), e => seen.push('failed ' + e));
            post({key: 'guess', name: 'plugin:app|version', args: {}});
            post({name: 'auth_restore', args: {}});
            post('not an object');
            setTimeout(() => done(seen), 2000);"""
        self.assertEqual(self.s.execute_async(script), [])

    def test_events_reach_listeners_unchanged_and_in_order(self):
        payloads = [{"stage": "scanning", "done": 0, "total": 0, "current": ""},
                    {"stage": "compressing", "done": 1, "total": 3,
                     "current": 'a"b\\c</script>\u2028\u2029写真.jpg'},
                    "plain text", None, [1, 2.5, True]]
        script = """const [payloads, done] = arguments; const got = [];
            window.__moravend.listen('compress://progress', ev => {
              got.push([ev.event, ev.payload]);
              if (got.length === payloads.length) done(got);
            }).then(async () => {
              for (const p of payloads)
                await window.__moravend.invoke('plugin:event|emit', {event: 'compress://progress', payload: p});
            });"""
        got = self.s.execute_async(script, payloads)
        self.assertEqual(got, [["compress://progress", p] for p in payloads])

    def test_a_reload_with_calls_pending_answers_later_calls(self):
        self.s.execute(START, "left", "plugin:dialog|open", {"options": {"directory": True, "title": "left-open"}})
        dialog = named_window("left-open")
        self.s.execute("window.__old = true; setTimeout(() => location.reload(), 50)")

        def new_page():
            try:
                return self.s.execute("return !window.__old && document.readyState === 'complete' && "
                                      "!!window.__moravend")
            except webdriver.WebDriverError:
                return False  # between the two pages
        wait_until(new_page, what="the reloaded page")
        run("xdotool", "windowactivate", "--sync", str(dialog))
        key("Escape")
        time.sleep(0.5)
        self.assertEqual(self.s.execute_async("window.__moravend.version().then(arguments[0])"), "0.1.24")


FOREIGN_PAGE = b"""<!doctype html><meta charset="utf-8"><title>elsewhere</title>
<script>
  // A page of another address that plays the bridge's part to hear what it can.
  window.__got = [];
  window.__moravend = {__emit: (event, payload) => window.__got.push([event, payload])};
  addEventListener('moravend:reload', () => window.__got.push(['moravend:reload']));
</script>"""


class ForeignSite:
    """A web server on a loopback port that serves FOREIGN_PAGE at every path."""

    def __init__(self):
        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(FOREIGN_PAGE)))
                self.end_headers()
                self.wfile.write(FOREIGN_PAGE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


class ForeignPageTest(OneProgram):
    """The view sent to a page of another address that defines window.__moravend itself."""

    @classmethod
    def prepare(cls):
        cls.site = ForeignSite()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.close()

    def setUp(self):
        self.s.navigate(self.site.url)
        self.s.wait_for("return document.readyState === 'complete' && Array.isArray(window.__got)")

    def tearDown(self):
        self.s.navigate("moravend://app/index.html")

    def test_native_events_never_reach_it(self):
        folder = os.path.join(self.desk.root, "private photos")
        os.makedirs(folder, exist_ok=True)
        drag_onto_window(self.desk, ["file://" + urllib.parse.quote(folder)], self.desk.window)
        # The menu's reload is evaluated in whatever page shows, after the
        # drop's events: once the page has it, they would have come too.
        run("xdotool", "windowactivate", "--sync", str(self.desk.window))
        key("ctrl+r")
        got = wait_until(lambda: self.s.execute(
            "return window.__got.some(g => g[0] === 'moravend:reload') && window.__got"), what="moravend:reload")
        self.assertEqual(got, [["moravend:reload"]])

    def test_its_calls_without_the_key_are_let_go(self):
        # Released at once, each settles with nothing; one held would never settle.
        script = """const done = arguments[0];
            const post = m => window.webkit.messageHandlers.moravend.postMessage(m);
            const calls = [];
            for (let i = 0; i < 2000; i++) calls.push(post({name: 'auth_restore', args: {}}));
            calls.push(post({key: 'guess', name: 'plugin:app|version', args: {}}), post('not an object'));
            Promise.all(calls).then(v => done(v.every(x => x == null) ? 'all settled with nothing' : v),
                                    e => done('failed ' + e));"""
        self.assertEqual(self.s.execute_async(script, timeout=20), "all settled with nothing")


class LinkTest(OneProgram):
    @classmethod
    def prepare(cls):
        # After the bridge's hook, so it still sees the click, keep the page in place.
        cls.s.execute("window.addEventListener('click', e => e.preventDefault())")


    def test_links_go_to_the_system_handler_only_when_they_should(self):
        cases = [
            ("https, _blank", "https://example.com/terms?a=1&b=$(id)", "_blank", {}, True),
            ("mailto, _blank", "mailto:support@example.com", "_blank", {}, True),
            ("tel, _blank", "tel:0312345678", "_blank", {}, True),
            ("http, ctrl held", "http://example.com/", "", {"ctrlKey": True}, True),
            ("http, shift held", "http://example.com/s", "", {"shiftKey": True}, True),
            ("middle button", "https://example.com/m", "_blank", {"button": 1}, False),
            ("alt held", "https://example.com/a", "_blank", {"altKey": True}, False),
            ("meta held", "https://example.com/w", "_blank", {"metaKey": True}, False),
            ("no target", "https://example.com/n", "", {}, False),
            ("ftp", "ftp://example.com/f", "_blank", {}, False),
            ("cancelled by the page", "https://example.com/c", "_blank", {"cancel": True}, False),
        ]
        script = """const [href, target, opts] = arguments;
            const a = document.createElement('a'); a.href = href; if (target) a.target = target;
            const inner = document.createElement('span'); inner.textContent = 'link'; a.appendChild(inner);
            document.body.appendChild(a);
            if (opts.cancel) a.addEventListener('click', e => e.preventDefault());
            inner.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true}, opts)));
            a.remove();"""
        for name, href, target, opts, expected in cases:
            with self.subTest(name):
                before = len(opened(self.desk))
                self.s.execute(script, href, target, opts)
                if expected:
                    wait_until(lambda: len(opened(self.desk)) > before, what="xdg-open")
                    time.sleep(0.2)
                    self.assertEqual(opened(self.desk)[before:], [f"1:{href}"])
                else:
                    time.sleep(0.4)
                    self.assertEqual(opened(self.desk)[before:], [])
        self.assertEqual(self.s.url(), "moravend://app/index.html")

    def test_open_url_outside_the_scope_opens_nothing(self):
        before = len(opened(self.desk))
        for url in ["file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com", "-x https://a"]:
            with self.subTest(url):
                answer = self.s.execute_async(INVOKE, "plugin:opener|open_url", {"url": url})
                self.assertIn("err", answer)
        time.sleep(0.3)
        self.assertEqual(opened(self.desk)[before:], [])


class DialogTest(OneProgram):
    def choose(self, tag, name, options, title):
        self.s.execute(START, tag, name, {"options": options})
        dialog = named_window(title)
        run("xdotool", "windowactivate", "--sync", str(dialog))
        time.sleep(0.3)
        return dialog

    def test_folder_dialog_gives_the_typed_folder(self):
        folder = os.path.join(self.desk.root, "撮影 2024 春")
        os.mkdir(folder)
        self.choose("open", "plugin:dialog|open", {"directory": True, "title": "フォルダを選ぶ"}, "フォルダを選ぶ")
        screenshot("folder-dialog")
        key("ctrl+l")
        run("xdotool", "type", "--delay", "40", folder + "/")
        time.sleep(0.5)
        key("Return")
        self.assertEqual(answer_of(self.s, "open"), {"ok": folder})

    def test_escape_gives_null(self):
        self.choose("esc", "plugin:dialog|open", {"directory": True, "title": "閉じるだけ"}, "閉じるだけ")
        key("Escape")
        self.assertEqual(answer_of(self.s, "esc"), {"ok": None})

    def test_save_dialog_proposes_the_name(self):
        self.s.execute(START, "save", "plugin:dialog|save",
                       {"options": {"defaultPath": "x_QR.png", "filters": [{"name": "PNG", "extensions": ["png"]}]}})
        dialogs = wait_until(lambda: [w for w in visible_windows_all() if w != self.desk.window], 10,
                             "the save dialog")
        run("xdotool", "windowactivate", "--sync", str(dialogs[-1]))
        time.sleep(0.3)
        key("Return")
        self.assertEqual(answer_of(self.s, "save"), {"ok": os.path.join(self.desk.pictures, "x_QR.png")})

    def test_alert_returns_before_its_box_is_closed(self):
        text = "保存できませんでした: disk full"
        took = self.s.execute("const t = performance.now(); alert(arguments[0]); return performance.now() - t", text)
        self.assertLess(took, 1000)
        boxes = wait_until(lambda: [w for w in visible_windows() if w != self.desk.window], what="the box")
        screenshot("alert")
        # What the box shows, copied out of it and pasted into the page.
        run("xdotool", "windowactivate", "--sync", str(boxes[0]))
        time.sleep(0.3)
        key("Tab", "ctrl+c", "Escape")
        wait_until(lambda: visible_windows() == [self.desk.window], what="the box to close")
        self.s.execute("""document.body.insertAdjacentHTML('beforeend', '<input id="shown">');
            document.getElementById('shown').focus();""")
        run("xdotool", "windowactivate", "--sync", str(self.desk.window))
        key("ctrl+v")
        wait_until(lambda: self.s.execute("return document.getElementById('shown').value"), what="the paste")
        self.assertEqual(self.s.execute("return document.getElementById('shown').value"), text)


def visible_windows_all():
    return [int(w) for w in run("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()]


class DragTest(OneProgram):
    @classmethod
    def prepare(cls):
        cls.s.execute("""document.body.insertAdjacentHTML('afterbegin',
            '<div id="strip" data-drag-region style="position:fixed;top:0;left:0;right:0;z-index:2147483647;height:80px;background:#fce"><b id="t">title</b></div>')""")


    def geometry(self):
        values = {}
        for line in run("xdotool", "getwindowgeometry", "--shell", str(self.desk.window)).stdout.splitlines():
            k, _, v = line.partition("=")
            values[k] = int(v) if v.isdigit() else v
        return values

    def strip_point(self):
        g = self.geometry()
        inner = self.s.execute("return innerHeight")
        top = g["HEIGHT"] - inner  # the menu bar above the page
        return g["X"] + 300, g["Y"] + top + 40

    def maximized(self):
        state = run("xprop", "-id", str(self.desk.window), "_NET_WM_STATE").stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def test_1_press_and_move_moves_the_window(self):
        before = self.geometry()
        x, y = self.strip_point()
        run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "mousedown", "1")
        for step in range(1, 11):
            run("xdotool", "mousemove", str(x + 12 * step), str(y + 8 * step))
            time.sleep(0.03)
        run("xdotool", "mouseup", "1")
        wait_until(lambda: self.geometry()["X"] >= before["X"] + 60, what="the window to move")
        after = self.geometry()
        self.assertGreaterEqual(after["Y"], before["Y"] + 40)

    def test_2_double_press_maximises_and_restores(self):
        self.assertFalse(self.maximized())
        x, y = self.strip_point()
        run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
        wait_until(self.maximized, what="maximised")
        time.sleep(0.8)  # past the multi-click interval, or the next presses count on from 2
        x, y = self.strip_point()
        run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
        wait_until(lambda: not self.maximized(), what="restored")

    def test_3_a_press_on_a_child_without_the_attribute_does_not_drag(self):
        self.s.execute("window.__moves = 0; window.addEventListener('mousemove', () => window.__moves++)")
        answer = self.s.execute("""const t = document.getElementById('t');
            return t.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0}))""")
        self.assertTrue(answer, "the press on the title is left to the page")


def drag_onto(desk, uris, target, back_out=False):
    """Drags uris from the GTK drag source (at the top left) to a screen point,
    as a file manager would; with back_out the pointer leaves again first."""
    source = subprocess.Popen([ARGS.drag_source, *uris], env=desk.env, stdout=subprocess.PIPE, text=True)
    try:
        window = named_window("drag-source")
        run("xdotool", "windowmove", "--sync", str(window), "0", "0")
        sx, sy = 120, 120
        tx, ty = target
        run("xdotool", "mousemove", "--sync", str(sx), str(sy))
        run("xdotool", "mousedown", "1")
        for step in range(1, 21):
            run("xdotool", "mousemove", str(sx + (tx - sx) * step // 20), str(sy + (ty - sy) * step // 20))
            time.sleep(0.03)
        time.sleep(0.3)
        if back_out:
            for step in range(1, 11):
                run("xdotool", "mousemove", str(tx - (tx - sx) * step // 10), str(ty - (ty - sy) * step // 10))
                time.sleep(0.03)
            time.sleep(0.3)
        run("xdotool", "mouseup", "1")
        # The source hears of the end once the target has finished with the drop.
        if not select.select([source.stdout], [], [], 10)[0] or source.stdout.readline().strip() != "drag-end":
            raise AssertionError("the drag did not end")
    finally:
        webdriver.end_process(source)
        source.stdout.close()


def drag_onto_window(desk, uris, window, back_out=False):
    g = run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
    geo = dict(line.split("=") for line in g.splitlines())
    drag_onto(desk, uris, (int(geo["X"]) + 500, int(geo["Y"]) + 400), back_out)


class DropTest(OneProgram):
    @classmethod
    def prepare(cls):
        cls.s.execute("""window.__drags = [];
            for (const name of ['drag://enter', 'drag://over', 'drag://drop', 'drag://leave'])
              window.__moravend.listen(name, ev => window.__drags.push([ev.event, ev.payload]));""")


    def drag(self, uris, onto_window, back_out=False):
        drag_onto_window(self.desk, uris, onto_window, back_out)

    def test_a_dropped_folder_reaches_the_page_as_its_path(self):
        folder = os.path.join(self.desk.root, "撮影 フォルダ")
        os.mkdir(folder)
        self.s.execute("window.__drags = []")
        uri = "file://" + urllib.parse.quote(folder)
        self.drag([uri, "https://example.com/not-a-file"], self.desk.window)
        drags = wait_until(lambda: self.s.execute(
            "return window.__drags.some(d => d[0] === 'drag://drop') && window.__drags"), what="the drop")
        names = [d[0] for d in drags]
        self.assertEqual(names[0], "drag://enter")
        self.assertEqual(drags[0][1]["paths"], [folder])
        self.assertEqual(names[-1], "drag://drop")
        self.assertEqual(drags[-1][1]["paths"], [folder])
        self.assertIn("x", drags[-1][1]["position"])
        self.assertNotIn("drag://leave", names)
        self.assertTrue(set(names[1:-1]) <= {"drag://over"})
        self.assertEqual(self.s.url(), "moravend://app/index.html")

    def test_dragging_over_and_out_ends_with_leave(self):
        folder = os.path.join(self.desk.root, "out")
        os.mkdir(folder)
        self.s.execute("window.__drags = []")
        self.drag(["file://" + folder], self.desk.window, back_out=True)
        drags = wait_until(lambda: self.s.execute(
            "return window.__drags.some(d => d[0] === 'drag://leave') && window.__drags"), what="the leave")
        names = [d[0] for d in drags]
        self.assertEqual(names[0], "drag://enter")
        self.assertEqual(names[-1], "drag://leave")
        self.assertNotIn("drag://drop", names)


def choose_quit():
    # F10 opens the menu bar's first menu; from its first item, "moravend を終了"
    # is the last: about, hide, hide others, show all, quit.
    key("F10")
    time.sleep(0.3)
    key("Down", "Down", "Down", "Down", "Down", "Return")


class WindowTest(OneProgram):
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


class SingleInstanceTest(OneProgram):
    @classmethod
    def prepare(cls):
        cls.photos = os.path.join(cls.desk.root, "写真 フォルダ")
        os.mkdir(cls.photos)
        open(os.path.join(cls.photos, "a.jpg"), "wb").close()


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
                    webdriver.end_process(other)
        screenshot("after-second-launch")


class IdleClients:
    """Keeps n connections open on a socket without sending anything, opening a
    new one whenever the program drops one, until the block ends."""

    def __init__(self, path, n):
        self.path, self.n = path, n
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.hold, daemon=True)

    def connect(self):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.settimeout(0.5)
        try:
            c.connect(self.path)
            return c
        except OSError:
            c.close()
            return None

    def hold(self):
        open_ = []
        while not self.stop.is_set():
            open_ += [c for c in (self.connect() for _ in range(self.n - len(open_))) if c]
            readable = select.select(open_, [], [], 0.1)[0] if open_ else []
            for c in readable:  # sends nothing, so readable means dropped
                open_.remove(c)
                c.close()
        for c in open_:
            c.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)


class SecondLaunchTest(unittest.TestCase):
    """Later launches while the running program cannot answer at once, or its
    runtime folder is open to others: none opens a second window."""

    def setUp(self):
        self.desk = Desk()
        self.runtime = os.path.join(self.desk.env["XDG_RUNTIME_DIR"], "moravend")

    def tearDown(self):
        self.desk.close()

    def launch_hands_over(self):
        """A launch while another window has the focus: it ends with 0 and
        leaves the program's window the only one."""
        other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "other window"])
        self.addCleanup(other.wait)
        self.addCleanup(other.terminate)
        wait_until(lambda: active_window() not in (None, self.desk.window), what="the other window's focus")
        done, _ = self.desk.launch()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(visible_windows(), [self.desk.window])
        return done

    def test_a_stopped_first_keeps_the_only_window(self):
        self.desk.start()
        os.kill(self.desk.pid, signal.SIGSTOP)
        try:
            self.launch_hands_over()
        finally:
            os.kill(self.desk.pid, signal.SIGCONT)
        # Running again, the first takes the hand-over that waited for it.
        wait_until(lambda: active_window() == self.desk.window, what="the window's focus")

    def test_idle_connections_stall_neither_the_page_nor_a_launch(self):
        s = self.desk.start()
        with IdleClients(os.path.join(self.runtime, "jp.moravend.desktop.sock"), 16):
            self.assertEqual(s.execute_async("window.__moravend.version().then(arguments[0])", timeout=15), "0.1.24")
            self.launch_hands_over()
            wait_until(lambda: active_window() == self.desk.window, what="the window's focus")

    def test_a_runtime_folder_others_can_read_is_named_and_still_serves(self):
        os.mkdir(self.runtime)
        os.chmod(self.runtime, 0o755)
        self.desk.start()
        done = self.launch_hands_over()
        self.assertIn(f"moravend-desk: {self.runtime} is open to other users (mode 0755); it should be 0700\n",
                      done.stderr)
        wait_until(lambda: active_window() == self.desk.window, what="the window's focus")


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


class MenuTest(OneProgram):
    @classmethod
    def prepare(cls):
        run("xdotool", "windowactivate", "--sync", str(cls.desk.window))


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


    def test_window_items_minimise_and_maximise(self):
        window = self.desk.window

        def states():
            return run("xprop", "-id", str(window), "_NET_WM_STATE").stdout

        run("xdotool", "windowactivate", "--sync", str(window))
        key("ctrl+m")
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in states(), what="minimised")
        run("xdotool", "windowactivate", "--sync", str(window))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in states(), what="shown again")
        # "拡大/縮小" twice: the second leaves the window maximised.
        for _ in range(2):
            key("F10")
            time.sleep(0.3)
            key("Right", "Right", "Right", "Down", "Down", "Return")
            wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in states(), what="maximised")
            time.sleep(0.3)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", states())
        self.assertEqual(visible_windows(), [window])


def release_key():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "standin", "update-key.key")


def signed(folder, name, data):
    """The base64 of the whole .minisig file for data, made with the stand-in's key."""
    import base64
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    done = run("minisign", "-S", "-s", release_key(), "-m", path, "-x", path + ".minisig", "-t", "release",
               stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError(f"minisign failed: {done.stderr}")
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


class UpdateTest(unittest.TestCase):
    """A signed release on the stand-in: the page hears of it, and the restart
    starts its installer and ends the program."""

    def setUp(self):
        self.service = StandIn()
        self.desk = Desk()

    def tearDown(self):
        self.desk.close()
        self.service.close()

    def put_file(self, name, data):
        import urllib.request
        req = urllib.request.Request(self.service.base + "/_control/files/" + name, data=data, method="PUT",
                                     headers={"Content-Type": "application/octet-stream"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            self.assertEqual(reply.status, 200)

    def test_ready_release_is_announced_and_restart_runs_its_installer(self):
        record = os.path.join(self.desk.root, "installer-argv")
        installer = (f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "{record}.tmp"\n'
                     f'mv "{record}.tmp" "{record}"\n').encode()
        name = "moravend-0.2.0.run"
        self.put_file(name, installer)
        arch = os.uname().machine
        self.service.control("/_control/release", {
            "version": "0.2.0", "notes": None, "pub_date": "2026-12-17T09:00:00Z",
            "platforms": {f"linux-{arch}-run": {"url": self.service.base + "/desktop/files/" + name,
                                                "signature": signed(self.desk.root, name, installer)}}})
        # The download is held back a little, so the listener below is surely
        # in place before the one check after start-up can announce anything.
        self.service.control("/_control/faults", {"method": "GET", "path": "/desktop/files/" + name,
                                                  "headers_delay_ms": 1500})
        temp = os.path.join(self.desk.root, "tmp")
        os.mkdir(temp)
        self.desk.env["TMPDIR"] = temp
        self.desk.env["MORAVEND_UPDATE_ENDPOINT"] = self.service.base + "/desktop/latest.json"

        s = self.desk.start()
        s.execute_async("""const done = arguments[0]; window.__ready = [];
            window.__moravend.listen('update://ready', ev => {
              window.__ready.push([ev.event, ev.payload]);
            }).then(() => done(true));""")
        heard = wait_until(lambda: s.execute("return window.__ready.length ? window.__ready : null"),
                           20, "update://ready")
        self.assertEqual(heard, [["update://ready", {"version": "0.2.0", "notes": None, "on_quit": False}]])
        self.assertFalse(os.path.exists(record), "the installer ran before the restart was asked for")

        # Asked for after this script has returned: the program ends under it.
        s.execute("setTimeout(() => window.__moravend.invoke('update_restart', {}), 100)")

        def argv():
            try:
                with open(record, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return None
        got = wait_until(argv, 10, "the installer to run")
        self.assertEqual(got[1:], ["/P", "/R", "/UPDATE", "/ARGS", "--automation"])
        self.assertEqual(os.path.basename(got[0]), "moravend-installer.run")
        self.assertEqual(os.path.dirname(os.path.dirname(got[0])), temp)
        with open(got[0], "rb") as f:
            self.assertEqual(f.read(), installer)
        self.assertEqual(self.desk.exit_code(timeout=10), 0)


# ---------------------------------------------------------------------------
# The web UI's screens in the real window, against the stand-in service.

PASSWORD = "pw-12345678"


def page_point(desk, s, selector):
    """The middle of an element on screen, after scrolling it into view."""
    x, y, inner = s.execute("""const el = document.querySelector(arguments[0]);
        el.scrollIntoView({block: 'center', inline: 'nearest'});
        const r = el.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2, innerHeight];""", selector)
    # xwininfo's absolute corner is the window's own; xdotool's geometry counts
    # the window manager's frame in.
    info = window_state(desk.window)
    top = int(info["Height"]) - inner  # the menu bar above the page
    return int(info["Absolute upper-left X"]) + round(x), int(info["Absolute upper-left Y"]) + top + round(y)


def press(desk, s, selector):
    """A real mouse click on an element of the page."""
    run("xdotool", "windowactivate", "--sync", str(desk.window))
    x, y = page_point(desk, s, selector)
    # Not --sync: a move onto the point the pointer already has never reports.
    run("xdotool", "mousemove", str(x), str(y))
    run("xdotool", "click", "1")


def shown(s, element_id):
    return s.execute("const el = document.getElementById(arguments[0]); "
                     "return !!el && !el.classList.contains('hidden') && el.getClientRects().length > 0", element_id)


def text_of(s, selector):
    return s.execute("const el = document.querySelector(arguments[0]); return el ? el.textContent : null", selector)


def wait_text(s, selector, expected, timeout=15):
    try:
        return wait_until(lambda: text_of(s, selector) == expected, timeout, f"{selector} to read {expected!r}")
    except AssertionError:
        raise AssertionError(f"{selector} reads {text_of(s, selector)!r}, not {expected!r}") from None


def jpegs(folder, names, size="960x640"):
    """Real JPEG files, each a different colour, as a camera folder would hold."""
    os.makedirs(folder, exist_ok=True)
    colours = ["#e86c96-#f7f5f5", "#7fb8e0-#241f21", "#9fd6b4-#efeaeb", "#f2c46d-#4f484b", "#b03b65-#ffffff"]
    for i, name in enumerate(names):
        done = run("convert", "-size", size, "gradient:" + colours[i % len(colours)], "-quality", "85",
                   os.path.join(folder, name))
        if done.returncode != 0:
            raise AssertionError(f"convert failed: {done.stderr}")


def sign_in(s, service, email):
    """Signs in through the gate's own form against the stand-in; its base goes
    into the page's developer field, the one way the page takes another service."""
    service.control("/_control/accounts", {"email": email, "password": PASSWORD, "name": "写真家"})
    s.execute("""const [base, email, password] = arguments;
        $('auth-api').value = base; $('auth-email').value = email; $('auth-password').value = password;
        $('auth-submit').click();""", service.base, email, PASSWORD)
    wait_until(lambda: s.execute("return !!session && !document.getElementById('shell').classList.contains('hidden')"),
               15, "the shell")


MAKE_SHOOT = """const [folder, title, done] = arguments;
    openNewShoot();
    setFolder(folder).then(() => {
      $('title').value = title;
      $('start').click();
    });"""


def make_shoot(s, folder, title):
    """A shoot made through the page's new-shoot pane from a folder of photos."""
    s.execute(MAKE_SHOOT, folder, title)
    wait_until(lambda: s.execute("return !$('view-done').classList.contains('hidden') || "
                                 "!$('upload-error').classList.contains('hidden')"), 30, "the new shoot")
    if not shown(s, "view-done"):
        raise AssertionError(f"the new shoot failed: {text_of(s, '#upload-error')}")
    pid = s.execute("return lastOutcome.project_id")
    s.execute("showPane('home')")
    wait_until(lambda: s.execute("return projects.some(p => p.project_id === arguments[0])", pid), 10,
               "the shoot in the list")
    return pid


class SignedIn(WithService):
    """A program whose page is signed in to its stand-in."""
    EMAIL = "photographer@example.com"

    @classmethod
    def prepare(cls):
        sign_in(cls.s, cls.service, cls.EMAIL)
        cls.token = cls.s.execute("return session.token")


FACES = """return Array.from(document.fonts).map(f => [f.family.replace(/"/g, ''), String(f.weight), f.status]);"""


class GateTest(WithService):
    """The sign-in gate as the photographer first meets it."""

    def test_1_gate_shows_with_its_own_faces_loaded(self):
        s = self.s
        self.assertTrue(shown(s, "gate"))
        self.assertFalse(shown(s, "shell"))
        wanted = {("ZenMaru", "400"), ("ZenMaru", "500"), ("ZenMaru", "700"), ("Fredoka", "600")}

        def loaded():
            return {(f, w) for f, w, status in s.execute(FACES) if status == "loaded"} >= wanted
        try:
            wait_until(loaded, 15, "the faces the gate uses")
        except AssertionError:
            raise AssertionError(f"faces: {s.execute(FACES)}") from None
        # The text really is drawn in them: the wordmark in its own face, the rest in the text face.
        family = s.execute("return getComputedStyle($('brand')).fontFamily")
        self.assertEqual(family.split(",")[0].strip().strip('"'), "Fredoka", family)
        self.assertTrue(s.execute("return document.fonts.check('600 34px Fredoka', 'moravend')"))
        self.assertTrue(s.execute("return document.fonts.check('14px ZenMaru', '写真の受け渡し')"))
        screenshot("gate", s)

    def test_2_developer_switch_shows_at_the_fifth_click(self):
        s = self.s
        s.execute("window.__taps = 0; $('brand').addEventListener('click', () => window.__taps++)")
        for taps in range(1, 7):
            press(self.desk, s, "#brand")
            wait_until(lambda: s.execute("return window.__taps") == taps, what=f"click {taps}")
            self.assertEqual(shown(s, "f-api"), taps >= 5, f"after {taps} clicks")
        self.assertEqual(s.execute("return $('auth-api').value"), "http://127.0.0.1:8787")
        screenshot("gate-developer", s)

    def test_3_sign_in_against_the_stand_in_reaches_the_shell(self):
        s = self.s
        if not shown(s, "f-api"):
            for _ in range(5):
                press(self.desk, s, "#brand")
            wait_until(lambda: shown(s, "f-api"), what="the developer field")
        self.service.control("/_control/accounts", {"email": "gate@example.com", "password": PASSWORD,
                                                    "name": "まりこ"})
        self.service.call("DELETE", "/_control/requests")
        for selector, typed in [("#auth-api", self.service.base), ("#auth-email", "gate@example.com"),
                                ("#auth-password", PASSWORD)]:
            press(self.desk, s, selector)
            key("ctrl+a")
            run("xdotool", "type", "--delay", "20", typed)
        wait_until(lambda: s.execute("return $('auth-password').value") == PASSWORD, what="the typed password")
        key("Return")
        wait_until(lambda: shown(s, "shell"), 15, "the shell")
        self.assertFalse(shown(s, "gate"))
        self.assertEqual(s.execute("return [session.api_base, session.email]"), [self.service.base, "gate@example.com"])
        self.assertIn(("POST", "/api/auth/sign-in/email"), self.service.requests())
        wait_text(s, "#home-title", "撮影はまだありません")
        self.assertEqual(s.execute("return $('photographer').value"), "まりこ")
        screenshot("shell", s)


class ShootsTest(SignedIn):
    """The shoots list, a dropped folder and the menu's reload, in the window."""
    TITLE = "秋の撮影"

    @classmethod
    def prepare(cls):
        super().prepare()
        source = os.path.join(cls.desk.root, "originals")
        jpegs(source, ["DSC_0001.jpg", "DSC_0002.jpg", "DSC_0003.jpg"])
        cls.pid = make_shoot(cls.s, source, cls.TITLE)

    def test_1_home_lists_the_shoot_with_its_cover(self):
        s = self.s
        press(self.desk, s, "#home-refresh")
        wait_text(s, "#side-list .s-title", self.TITLE)
        self.assertEqual(text_of(s, "#side-list .s-state"), "受け取り待ち")
        self.assertEqual(text_of(s, "#home-title"), "タスクはありません")
        wait_until(lambda: s.execute("const img = document.querySelector('#side-list img[data-cover]');"
                                     "return !!img && img.complete && img.naturalWidth > 0"), 15, "the cover")
        screenshot("home-list", s)

    def test_2_a_dropped_folder_opens_the_new_shoot_pane_scanned(self):
        s = self.s
        press(self.desk, s, ".side-home")
        wait_until(lambda: shown(s, "pane-home"), what="the home pane")
        folder = os.path.join(self.desk.root, "夏祭り 2026")
        names = [f"IMG_{n:04d}.jpg" for n in range(1, 6)]
        jpegs(folder, names)
        drag_onto(self.desk, ["file://" + urllib.parse.quote(folder)], page_point(self.desk, s, "#home-drop"))
        wait_until(lambda: shown(s, "pane-upload") and shown(s, "scan"), 10, "the scanned folder")
        wait_text(s, "#scan-count", "5")
        wait_until(lambda: s.execute("return Array.from(document.querySelectorAll('#scan-strip img'))"
                                     ".filter(i => i.complete && i.naturalWidth > 0).length") == 5,
                   15, "five thumbnails")
        self.assertEqual(s.execute("return $('title').value"), "夏祭り 2026")
        self.assertFalse(s.execute("return $('start').disabled"))
        self.assertFalse(shown(s, "pane-home"))
        screenshot("new-shoot-scanned", s)

    def test_3_ctrl_r_reloads_the_list_from_the_service(self):
        s = self.s
        run("xdotool", "windowactivate", "--sync", str(self.desk.window))
        # Focusing the window may refresh the list by itself; hold that off so
        # the request below can only come from the menu's accelerator.
        s.execute("lastFocusRefresh = Date.now()")
        self.service.call("DELETE", "/_control/requests")
        key("ctrl+r")
        wait_until(lambda: ("GET", "/api/projects") in self.service.requests(), 10, "GET /api/projects")

    def test_4_a_shoot_opens_in_its_detail(self):
        s = self.s
        press(self.desk, s, f'#side-list [data-pid="{self.pid}"]')
        wait_text(s, "#d-title", self.TITLE)
        self.assertTrue(shown(s, "pane-detail"))
        wait_text(s, "#sel-head", "まだ受け取られていません")
        self.assertTrue(text_of(s, "#d-sub").startswith("3枚"), text_of(s, "#d-sub"))
        press(self.desk, s, "#d-qr")
        wait_until(lambda: s.execute("const img = document.querySelector('#qr-modal-body img');"
                                     "return !!img && img.complete && img.naturalWidth > 0"), 10, "the QR code")
        self.assertTrue(text_of(s, "#qr-modal-url").endswith("/e/" + s.execute("return current.code")))
        screenshot("shoot-detail-qr", s)
        press(self.desk, s, "#qr-close")
        wait_until(lambda: not shown(s, "qr-modal"), what="the QR dialog to close")
        screenshot("shoot-detail", s)


class StagesTest(SignedIn):
    """A shoot a client has chosen in, walked through its tabs in the window."""
    TITLE = "春のロケ"
    NAMES = ["IMG_2001.jpg", "IMG_2002.jpg", "IMG_2003.jpg", "IMG_2004.jpg"]

    @classmethod
    def prepare(cls):
        super().prepare()
        source = os.path.join(cls.desk.root, "originals")
        jpegs(source, cls.NAMES)
        cls.pid = make_shoot(cls.s, source, cls.TITLE)
        base = f"/_control/projects/{cls.pid}"
        cls.service.control(base + "/claim", {})
        cls.service.control(base + "/choose", {
            "selector": "Aoi", "handle": "aoi_photo", "note": "よろしくお願いします",
            "photos": [{"original_filename": cls.NAMES[0], "status": "keep", "rating": 5, "comment": "これが一番"},
                       {"original_filename": cls.NAMES[1], "status": "keep", "rating": 3},
                       {"original_filename": cls.NAMES[2], "status": "reject"},
                       {"original_filename": cls.NAMES[3], "status": "reject"}]})
        cls.service.control(base + "/terms", {"terms": {"sns_post": "ok", "tagging": "ok", "edit": "consult",
                                                        "note": "タグ付けしてね"}})
        cls.s.execute("loadProjects()")
        wait_until(lambda: cls.s.execute("return projects.length") == 1, 10, "the shoot in the list")

    def service_get(self, what):
        return self.service.call("GET", f"/api/projects/{self.pid}/{what}", token=self.token)

    def test_1_selection_tab_shows_the_chosen_photos(self):
        s = self.s
        press(self.desk, s, f'#side-list [data-pid="{self.pid}"]')
        wait_text(s, "#d-title", self.TITLE)
        # Terms set and not yet agreed: the shoot opens on its terms.
        wait_until(lambda: shown(s, "tab-terms"), what="the terms tab")
        press(self.desk, s, '#d-tabs [data-tab="selection"]')
        wait_text(s, "#sel-head", "2枚が選ばれました")
        wait_until(lambda: s.execute("return Array.from(document.querySelectorAll('#sel-grid .ph-cell img'))"
                                     ".filter(i => i.complete && i.naturalWidth > 0).length") == 2,
                   15, "two chosen photos")
        names = s.execute("return Array.from(document.querySelectorAll('#sel-grid .ph-cell'))"
                          ".map(c => c.dataset.name).sort()")
        self.assertEqual(names, self.NAMES[:2])
        self.assertEqual(text_of(s, "#sel-note-body"), "よろしくお願いします")
        screenshot("stage-selection", s)

    def test_2_terms_tab_agrees(self):
        s = self.s
        press(self.desk, s, '#d-tabs [data-tab="terms"]')
        wait_text(s, "#terms-head", "掲載条件を確認してください")
        self.assertIn("タグ付けしてね", text_of(s, "#terms-list"))
        self.assertFalse(self.service_get("terms")["agreed"])
        screenshot("stage-terms", s)
        press(self.desk, s, "#terms-agree")
        wait_text(s, "#terms-head", "掲載条件に同意済みです")
        self.assertFalse(shown(s, "terms-agree"))
        self.assertTrue(self.service_get("terms")["agreed"])
        wait_until(lambda: s.execute("return document.querySelector('#d-tabs [data-tab=\"terms\"]')"
                                     ".classList.contains('done')"), what="the terms step done")
        screenshot("stage-terms-agreed", s)

    def test_3_delivery_tab_delivers_a_chosen_folder(self):
        s = self.s
        finished = os.path.join(self.desk.root, "仕上がり")
        jpegs(finished, self.NAMES[:2], size="1200x800")
        press(self.desk, s, '#d-tabs [data-tab="deliver"]')
        wait_until(lambda: shown(s, "tab-deliver") and not shown(s, "deliver-gate"), 10, "the open delivery tab")
        self.assertEqual(text_of(s, "#kept-open"), "エクスプローラーで表示")
        press(self.desk, s, "#dlv-pick")
        dialog = named_window("仕上がりの写真が入っているフォルダ")
        run("xdotool", "windowactivate", "--sync", str(dialog))
        time.sleep(0.3)
        key("ctrl+l")
        run("xdotool", "type", "--delay", "30", finished + "/")
        time.sleep(0.5)
        key("Return")
        wait_text(s, "#kept-label", "選んだフォルダ")
        wait_text(s, "#dlv-plan-head", "Aoiさんに 2枚を納品します")
        self.assertEqual(text_of(s, "#dlv-plan-lines"), "相手が選んだ写真はすべて入っています")
        wait_until(lambda: not s.execute("return $('dlv-start').disabled"), what="the deliver button")
        screenshot("stage-deliver-plan", s)
        press(self.desk, s, "#dlv-start")
        wait_text(s, "#dlv-head", "2枚を納品しました", timeout=30)
        wait_until(lambda: s.execute("return Array.from(document.querySelectorAll('#dlv-list .ph-cell img'))"
                                     ".filter(i => i.complete && i.naturalWidth > 0).length") == 2,
                   15, "two delivered photos")
        # A clean delivery from a chosen folder returns the tab to the shoot folder,
        # where the delivery left its kept copies: once settled, nothing is left to send.
        wait_text(s, "#kept-label", "書き出し先")
        self.assertEqual(text_of(s, "#kept-where"), "ピクチャ/moravend/" + self.TITLE)
        wait_until(lambda: not shown(s, "dlv-plan"), 15, "the settled shoot folder")
        self.assertEqual(sorted(os.listdir(os.path.join(self.desk.pictures, "moravend", self.TITLE))), self.NAMES[:2])
        self.assertFalse(shown(s, "dlv-progress"))
        delivered = sorted(d["original_filename"] for d in self.service_get("deliveries")["deliveries"])
        self.assertEqual(delivered, self.NAMES[:2])
        screenshot("stage-delivered", s)

    def test_4_publication_request_is_sent(self):
        s = self.s
        press(self.desk, s, '#d-tabs [data-tab="publish"]')
        wait_text(s, "#pub-head", "掲載確認はまだ送っていません")
        self.assertTrue(shown(s, "pub-request"))
        self.assertEqual(text_of(s, "#pub-request"), "掲載確認を送る")
        screenshot("stage-publish", s)
        press(self.desk, s, "#pub-request")
        wait_text(s, "#pub-request-result", "2枚の掲載確認を送りました")
        wait_text(s, "#pub-head", "返事待ち 2枚")
        items = self.service_get("publish-status")["items"]
        self.assertEqual(sorted((i["original_filename"], i["status"]) for i in items),
                         [(n, "requested") for n in self.NAMES[:2]])
        step_done = """const done = arguments[0];
            updateStages().then(() => done(document.querySelector('#d-tabs [data-tab="publish"]')
                                           .classList.contains('done')));"""
        self.assertFalse(s.execute_async(step_done), "the publication step is done while answers are awaited")
        screenshot("stage-publish-requested", s)
        # The client answers; the tab's refresh shows it and the step is done.
        self.service.control(f"/_control/projects/{self.pid}/publish", {"decision": "approved"})
        press(self.desk, s, "#pub-refresh")
        wait_text(s, "#pub-head", "掲載OK 2枚 ・ NG 0枚")
        self.assertTrue(s.execute_async(step_done))


class KeyboardTest(SignedIn):
    """The page from the keyboard alone, with real key presses in the window."""
    TITLE = "キーの撮影"
    FOLDER_DIALOG = "撮影フォルダを選択"

    @classmethod
    def prepare(cls):
        super().prepare()
        source = os.path.join(cls.desk.root, "originals")
        jpegs(source, ["KEY_0001.jpg", "KEY_0002.jpg"])
        cls.pid = make_shoot(cls.s, source, cls.TITLE)

    def focused(self):
        return self.s.execute("const el = document.activeElement; return el.id || el.tagName")

    def focus(self, element_id):
        run("xdotool", "windowactivate", "--sync", str(self.desk.window))
        self.s.execute("document.getElementById(arguments[0]).focus()", element_id)
        wait_until(lambda: self.focused() == element_id, what=f"the focus on {element_id}")

    def test_1_enter_and_space_on_a_drop_area_open_the_folder_dialog(self):
        s = self.s
        for pane, area, chord in [("showPane('home')", "home-drop", "Return"), ("openNewShoot()", "dropzone", "space")]:
            with self.subTest(area=area, key=chord):
                s.execute(pane)
                self.focus(area)
                key(chord)
                dialog = named_window(self.FOLDER_DIALOG)
                screenshot("keys-folder-dialog-" + area, s)
                run("xdotool", "windowactivate", "--sync", str(dialog))
                key("Escape")
                wait_until(lambda: not run("xdotool", "search", "--onlyvisible", "--name",
                                           f"^{self.FOLDER_DIALOG}$").stdout.strip(), what="the dialog to close")

    def test_2_the_qr_dialog_holds_the_focus_and_gives_it_back(self):
        s = self.s
        s.execute("openDetail(projects.find(p => p.project_id === arguments[0]))", self.pid)
        wait_text(s, "#d-title", self.TITLE)
        self.focus("d-qr")
        s.execute("""window.__moves = []; window.__escapes = 0;
            document.addEventListener('focusin', e => __moves.push([e.target.id || e.target.tagName,
                                                                   $('qr-modal').contains(e.target)]));
            document.addEventListener('keydown', e => { if (e.key === 'Escape') __escapes++; });""")
        key("Return")
        wait_until(lambda: shown(s, "qr-modal"), what="the QR dialog")
        wait_until(lambda: s.execute("return __moves.length") == 1, what="the focus to move")
        chords = ["Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab"]
        key(*chords)
        wait_until(lambda: s.execute("return __moves.length") == 1 + len(chords), what="every Tab to move the focus")
        moves = s.execute("return __moves")
        self.assertEqual([inside for _, inside in moves], [True] * len(moves), moves)
        # The QR dialog stays on Escape; its close button closes it.
        key("Escape")
        wait_until(lambda: s.execute("return __escapes") == 1, what="the Escape key")
        self.assertTrue(shown(s, "qr-modal"))
        s.execute("$('qr-close').focus()")
        key("Return")
        wait_until(lambda: not shown(s, "qr-modal"), what="the QR dialog to close")
        wait_until(lambda: self.focused() == "d-qr", what=f"the focus back on d-qr, not on {self.focused()}")
        screenshot("keys-qr-closed", s)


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
    parser.add_argument("--standin", required=True)
    parser.add_argument("--drag-source", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.desk = os.path.abspath(ARGS.desk)
    WM = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, HOME=tempfile.mkdtemp(prefix="moravend-wm-")))
    time.sleep(0.3)
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        webdriver.end_process(WM)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
