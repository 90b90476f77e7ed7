#!/usr/bin/env python3
"""The /link page in a real browser: a game account asks for a link code, a person opens the
page in headless Chromium, creates a web account with the code, and the game account then
carries that e-mail. Drives the browser over the DevTools protocol on a pipe (no network port);
the browser may reach 127.0.0.1 only. Usage: link_page_check.py PATH/TO/flink-backend"""

import base64
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SERVER_KEY = "page-check-server-key"
HTTP_KEY = "page-check-http-key"
EMAIL = "wren@example.org"
DEADLINE = time.monotonic() + 60


def fail(why):
    print(f"link page check: FAIL: {why}")
    sys.exit(1)


def start_backend(binary, data):
    env = dict(os.environ, FLINK_BACKEND_SERVER_KEY=SERVER_KEY, FLINK_BACKEND_HTTP_KEY=HTTP_KEY,
               FLINK_USER_DIR=data)
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--data", data], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # Lines start with a time stamp and a level.
    line = proc.stdout.readline().split(" ", 2)[-1]
    if not line.startswith("[backend] listening on http://127.0.0.1:"):
        fail(f"the backend did not start: {line.strip()}")
    port = int(line.split("127.0.0.1:")[1].split()[0])
    return proc, port


def post(port, path, body, headers):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(),
                                 headers=dict(headers, **{"Content-Type": "application/json"}), method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


class Browser:
    """Chromium with the DevTools protocol on fds 3 (commands) and 4 (answers)."""

    def __init__(self, exe, profile):
        cmd_r, self.cmd_w = os.pipe()
        self.evt_r, evt_w = os.pipe()

        def wire():
            os.dup2(cmd_r, 3)
            os.dup2(evt_w, 4)

        flags = ["--remote-debugging-pipe", f"--user-data-dir={profile}", "--no-first-run",
                 "--disable-gpu", "--disable-extensions", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-default-apps",
                 "--disable-domain-reliability", "--metrics-recording-only",
                 "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        # A session of its own: the launcher is a shell script, and close() ends the browser
        # it started too.
        self.proc = subprocess.Popen([exe] + flags + ["about:blank"], pass_fds=(3, 4), preexec_fn=wire,
                                     start_new_session=True, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(cmd_r)
        os.close(evt_w)
        self.buf = b""
        self.next_id = 0
        self.session = None
        self.events = []

    def _messages(self):
        while b"\0" not in self.buf:
            left = DEADLINE - time.monotonic()
            if left <= 0 or not select.select([self.evt_r], [], [], left)[0]:
                fail("the browser stopped answering")
            chunk = os.read(self.evt_r, 1 << 16)
            if not chunk:
                fail("the browser quit")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def send(self, method, params=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session:
            msg["sessionId"] = self.session
        os.write(self.cmd_w, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._messages()
            if m.get("id") == self.next_id:
                if "error" in m:
                    fail(f"{method}: {m['error']}")
                return m["result"]
            self.events.append(m)

    def wait_event(self, method):
        while True:
            for i, m in enumerate(self.events):
                if m.get("method") == method:
                    del self.events[i]
                    return m
            self.events.append(self._messages())

    def eval(self, js):
        r = self.send("Runtime.evaluate", {"expression": js, "returnByValue": True})
        if "exceptionDetails" in r:
            fail(f"script failed: {js}")
        return r["result"].get("value")

    def close(self):
        try:
            os.write(self.cmd_w, json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0")
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def main():
    if len(sys.argv) != 2:
        fail("usage: link_page_check.py PATH/TO/flink-backend")
    exe = shutil.which("chromium-headless-shell") or shutil.which("chromium")
    if not exe:
        fail("no chromium-headless-shell (scripts/setup installs it)")
    data = tempfile.mkdtemp(prefix="flink-link-check-")
    backend, port = start_backend(sys.argv[1], data)
    browser = None
    try:
        basic = base64.b64encode(f"{SERVER_KEY}:".encode()).decode()
        token = post(port, "/v2/account/authenticate/device?create=true", {"id": "page-check-headset-01"},
                     {"Authorization": f"Basic {basic}"})["token"]
        bearer = {"Authorization": f"Bearer {token}"}
        post(port, "/v2/rpc/profile_set?unwrap", {"display_name": "Wren"}, bearer)
        code = post(port, "/v2/rpc/link_code_request?unwrap", {}, bearer)["code"]

        browser = Browser(exe, os.path.join(data, "browser"))
        targets = browser.send("Target.getTargets")["targetInfos"]
        page = next(t["targetId"] for t in targets if t["type"] == "page")
        browser.session = browser.send("Target.attachToTarget", {"targetId": page, "flatten": True})["sessionId"]
        browser.send("Page.enable")
        browser.send("Page.navigate", {"url": f"http://127.0.0.1:{port}/link"})
        browser.wait_event("Page.loadEventFired")
        if browser.eval("document.title").find("Link a headset") != 0:
            fail("the page is not the link page")

        # A person types into the form and presses the button.
        browser.eval(f"""
            document.querySelector('input[name=email]').value = {json.dumps(EMAIL)};
            document.querySelector('input[name=password]').value = 'a long password';
            document.querySelector('input[name=code]').value = {json.dumps(code.lower())};
            document.querySelector('button[value=create]').click();""")
        browser.wait_event("Page.loadEventFired")
        result = browser.eval("document.getElementById('result') && document.getElementById('result').textContent")
        if not result or not result.startswith("Linked."):
            fail(f"the page says: {result!r}")

        email = post(port, "/v2/rpc/profile_get?unwrap", {}, bearer)["email"]
        if email != EMAIL:
            fail(f"the game account's e-mail is {email!r}")
        print(f"link page check: a browser linked the game account: {result}")
    finally:
        if browser:
            browser.close()
        backend.send_signal(signal.SIGTERM)
        try:
            rc = backend.wait(timeout=20)
        except subprocess.TimeoutExpired:
            backend.kill()
            rc = "killed"
        shutil.rmtree(data, ignore_errors=True)
    if rc != 0:
        fail(f"the backend stopped with {rc}")


if __name__ == "__main__":
    main()
