"""A small W3C WebDriver client on Python's standard library, enough to drive
moravend-desk through WebKitWebDriver: start the driver, open a session that
launches the program with --automation, run scripts, end the session."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


# How long a process gets to end after SIGTERM before it gets SIGKILL, and how
# long one that got SIGKILL may still take: a slow machine fails, never hangs.
END_GRACE = 5
KILL_LIMIT = 10


def end_process(process, grace=END_GRACE):
    """Ends a started process (subprocess.Popen): SIGTERM, SIGKILL once grace
    seconds have passed. Raises WebDriverError when even SIGKILL did not end it."""
    if process.poll() is not None:
        return process.returncode
    process.terminate()
    try:
        return process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
    try:
        return process.wait(KILL_LIMIT)
    except subprocess.TimeoutExpired:
        raise WebDriverError(f"process {process.pid} did not end within {KILL_LIMIT} s of SIGKILL") from None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """WebKitWebDriver on a free loopback port; stopped by close()."""

    def __init__(self, env):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 10
        while True:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    self.close()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(f"{value.get('error', e.code)}: {value.get('message', '')}") from None

    def session(self, binary, args=("--automation",)):
        return Session(self, binary, list(args))

    def close(self):
        end_process(self.process)


class Session:
    """One WebDriver session: the driver has launched the program."""

    def __init__(self, driver, binary, args):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = driver.request("POST", "/session", caps, timeout=60)
        self.id = value["sessionId"]
        self.path = f"/session/{self.id}"

    def execute(self, script, *args):
        return self.driver.request("POST", self.path + "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        return self.driver.request("POST", self.path + "/execute/async", {"script": script, "args": list(args)},
                                   timeout=timeout + 5)

    def url(self):
        return self.driver.request("GET", self.path + "/url")

    def navigate(self, url):
        """Sends the view to an address and returns once its page has loaded."""
        self.driver.request("POST", self.path + "/url", {"url": url})

    def wait_for(self, script, timeout=10):
        """Polls a script until it returns a true value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(0.05)

    def end(self):
        try:
            self.driver.request("DELETE", self.path, timeout=10)
        except (OSError, WebDriverError):
            pass
