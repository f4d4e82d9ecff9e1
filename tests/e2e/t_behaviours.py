"""Webview behaviours with real input: navigation, new windows, downloads, file drops, the back and
forward mouse buttons, persistent cookies, automation, the application scheme and zoom."""

import inspect
import json
import os
import queue
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

from harness import HUB, REMOTE, Failure, check, check_eq
from server import route

PAGES = "behaviours/"


@route("/behaviours/origins.js")
def _origins(handler, origin):
    handler.send_body(200, f"const HUB = {json.dumps(HUB)}, REMOTE = {json.dumps(REMOTE)};\n",
                      "text/javascript; charset=utf-8")


@route("/behaviours/shell-e2e-binary.bin")
def _binary(handler, origin):
    handler.send_body(200, b"\x00\x01binary data the webview cannot show\xff",
                      "application/x-shell-e2e-binary")


@route("/behaviours/shell-e2e-attachment.bin")
def _attachment(handler, origin):
    handler.send_body(200, b"\x00\x01an attachment\xff", "application/x-shell-e2e-binary",
                      {"Content-Disposition": 'attachment; filename="shell-e2e-attachment.bin"'})


# ---- helpers ----------------------------------------------------------------------------------


def session_env(h, extra=None):
    """What every run of the shell gets here beyond the harness's environment: a runtime directory,
    as every desktop session has (without one the web process sandbox cannot start a second web
    process, which a navigation to another site needs)."""
    runtime = os.path.join(h.tmp, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return dict(extra or {}, XDG_RUNTIME_DIR=runtime)


def start(h, page, env=None):
    """Serves behaviours/<page> as the hub root, starts the shell and waits for the page."""
    h.serve(PAGES + page)
    shell = h.start_shell(session_env(h, env))
    loaded = wait_report(h, lambda r: r.get("loaded"))
    window = h.window_of(shell)
    return shell, window, loaded


# Pointer moves are not made with --sync: it waits for a change and stalls when the pointer is
# already there. The X server keeps the order of the requests, so a following click or key lands
# after the move all the same.
def pointer_to(h, window, x, y):
    h.xdotool("mousemove", "--window", window, x, y)


def click(h, window, x, y, button=1):
    h.xdotool("mousemove", "--window", window, x, y, "click", button)


def middle(h, window):
    g = h.geometry(window)
    return g["WIDTH"] // 2, g["HEIGHT"] // 2


def gets(h, origin, path):
    return [p for o, m, p in h.server.request_log() if o == origin and m == "GET" and p == path]


def visible_windows(h, shell):
    out = h.xdotool("search", "--onlyvisible", "--pid", shell.pid, check_rc=False)
    return [w for w in out.splitlines() if w.strip()]


def wait_report(h, predicate, timeout=20):
    """The first report for which predicate(report) holds; a failure names the waiting line."""
    try:
        return h.report_where(predicate, timeout=timeout)
    except Failure as e:
        caller = inspect.stack()[1]
        raise Failure(f"{e} (waiting at line {caller.lineno}: {caller.code_context[0].strip()})")


def reports_until(h, predicate, timeout=20):
    """Every report up to and including the first for which predicate(report) holds."""
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failure(f"no matching report within {timeout}s; saw {seen}")
        seen.append(h.report(timeout=left))
        if predicate(seen[-1]):
            return seen


def wait_until(condition, what, timeout=20):
    """Polls `condition` (the server's request log: no event tells the scenario of a request)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


def wait_closed(h, dialog, title):
    """Waits until the dialog window `dialog` (titled `title`) is no longer shown. A page's report
    can come before the dialog has gone (or even before it was answered, when the page reports and
    then leaves): looking for the next dialog by its title must not find this one."""
    wait_until(lambda: dialog not in h.xdotool("search", "--onlyvisible", "--name", title,
                                               check_rc=False).split(),
               f"the dialog {title!r} to close")


def round_trip(h, window, marker):
    """Types a key into the page and waits for the page to report it: input and page work queued
    before it have been handled by then."""
    h.xdotool("windowfocus", "--sync", window, check_rc=False)
    h.xdotool("key", "--window", window, marker)
    return wait_report(h, lambda r: r.get("key") == marker)


# ---- navigation and new windows ---------------------------------------------------------------


def scenario_plain_link_navigates_to_other_origin(h):
    shell, window, _ = start(h, "link.html")
    click(h, window, *middle(h, window))
    landed = wait_report(h, lambda r: r.get("page") == "landed")
    check_eq(landed["origin"], REMOTE, "origin of the page the link led to")
    check_eq(len(visible_windows(h, shell)), 1, "windows of the shell")


def scenario_new_window_requests_open_nothing(h):
    shell, window, _ = start(h, "new_window.html")
    before = visible_windows(h, shell)
    g = h.geometry(window)
    # The upper half is a target="_blank" link, the lower half a window.open button.
    click(h, window, g["WIDTH"] // 2, g["HEIGHT"] // 4)
    wait_report(h, lambda r: r.get("clicked") == "blank")
    click(h, window, g["WIDTH"] // 2, g["HEIGHT"] * 3 // 4)
    opened = wait_report(h, lambda r: r.get("clicked") == "open")
    check(opened["isNull"], f"window.open must return null: {opened}")
    after = round_trip(h, window, "x")
    check_eq(after["page"], "new_window", "page after the requests")
    check_eq(visible_windows(h, shell), before, "windows of the shell")
    check_eq(gets(h, "remote", "/behaviours/landed.html"), [], "requests for the link target")


# ---- files dropped from another program ---------------------------------------------------------


class Tool:
    """A helper program whose output lines the scenario waits for."""

    def __init__(self, h, args):
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen(args, env=h.env(session_env(h)), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     text=True, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def expect(self, prefix, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no line starting {prefix!r} from {self.proc.args[0]}: {self.seen}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()


def tool(name):
    return os.path.join(os.environ["SHELL_E2E_TOOLS"], name)


def drag_file_onto(h, window, path):
    """Drags `path` from another program's window onto the middle of the shell's window with the
    real pointer, and returns the drag source's report lines up to the end of the drag."""
    source = Tool(h, [tool("dragsource"), path])
    try:
        source_window = source.expect("ready").split()[1]
        # Beside the shell's window (both start at the origin without a window manager).
        h.xdotool("windowmove", "--sync", source_window, 1500, 100)
        g = h.geometry(source_window)
        sx, sy = g["X"] + g["WIDTH"] // 2, g["Y"] + g["HEIGHT"] // 2
        t = h.geometry(window)
        tx, ty = t["X"] + t["WIDTH"] // 2, t["Y"] + t["HEIGHT"] // 2
        h.xdotool("mousemove", sx, sy)
        h.xdotool("mousedown", 1)
        for step in range(1, 4):  # past the drag threshold
            h.xdotool("mousemove", sx - 10 * step, sy)
        source.expect("begin")
        # The target answers a position after it has looked at what is offered; until it has,
        # each further move asks again.
        for step in range(100):
            h.xdotool("mousemove", tx + step % 10, ty)
            try:
                source.expect("action copy", timeout=0.2)
                break
            except Failure:
                continue
        else:
            raise Failure(f"the shell's window never answered the drag: {source.seen}")
        h.xdotool("mouseup", 1)
        source.expect("end")
        return source.seen
    finally:
        source.kill()


def drag_inside_the_page(h, window):
    """Drags the page's own link onto its drop zone and waits until the page has the drop. The
    pointer moves in screen coordinates: while the engine drags, the window cannot be asked where
    it is."""
    g = h.geometry(window)
    y = g["Y"] + g["HEIGHT"] // 2

    def move(x):
        h.xdotool("mousemove", g["X"] + x, y)

    move(g["WIDTH"] // 4)
    h.xdotool("mousedown", 1)
    for step in range(1, 8):  # past the engine's threshold for dragging a link
        move(g["WIDTH"] // 4 + 10 * step)
    wait_report(h, lambda r: r.get("dragstart"))
    # Moves go on until the drop zone has seen the drag (the page is told of a move only after
    # the engine has looked at what is dragged), then the button is released over it.
    x = g["WIDTH"] * 3 // 4
    for step in range(100):
        move(x + step % 10)
        try:
            wait_report(h, lambda r: r.get("over"), timeout=0.2)
            break
        except Failure:
            continue
    else:
        raise Failure("the drop zone never saw the drag")
    h.xdotool("mouseup", 1)
    return wait_report(h, lambda r: "dropped" in r)


FILE_TEXT = "a file from another program\n"


def file_from_another_program(h):
    """A file for the drag source to offer; its text is FILE_TEXT."""
    path = os.path.join(h.tmp, "dropped-file.txt")
    with open(path, "w") as f:
        f.write(FILE_TEXT)
    return path


def scenario_file_drop_is_swallowed(h):
    shell, window, _ = start(h, "drop.html")
    path = file_from_another_program(h)
    lines = drag_file_onto(h, window, path)
    check(not any(line.startswith("cancel") for line in lines),
          f"the shell must take the drop: {lines}")
    # Nothing waits for the engine to show the page what it did not get. An engine that was told
    # of the file would have read it first (the page learns of a dragged file once the engine has
    # it), and the source sees every read the shell started before it finished the drop before it
    # sees that end; a drag event sent to the page without a read travels before the click below.
    check_eq([line for line in lines if line.startswith("request")], [],
             "reads of the dragged file")
    click(h, window, *middle(h, window))
    after = wait_report(h, lambda r: r.get("clicked") or r.get("pagehide"))
    check_eq(after.get("page"), "drop", "page after the drop")
    check_eq(after.get("seen"), [], "drag-and-drop events the page received")
    check_eq(after["href"], HUB + "/", "page URL after the drop")
    check_eq(open(path).read(), FILE_TEXT, "the dropped file")


# ---- back and forward mouse buttons ------------------------------------------------------------


def check_button_event(event, kind, button, buttons, detail, move, modifiers=()):
    what = f"{kind} of button {button}"
    check_eq(event["type"], kind, what)
    check_eq(event["button"], button, f"{what}: button")
    check_eq(event["buttons"], buttons, f"{what}: buttons")
    check_eq(event["detail"], detail, f"{what}: detail")
    for key in ("x", "clientX", "pageX", "layerX"):
        check_eq(event[key], move["x"], f"{what}: {key}")
    for key in ("y", "clientY", "pageY", "layerY"):
        check_eq(event[key], move["y"], f"{what}: {key}")
    check_eq(event["screenX"], event["windowScreenX"] + move["x"], f"{what}: screenX")
    check_eq(event["screenY"], event["windowScreenY"] + move["y"], f"{what}: screenY")
    for key in ("ctrlKey", "metaKey", "shiftKey", "altKey"):
        check_eq(event[key], key in modifiers, f"{what}: {key}")
    for key in ("bubbles", "cancelable", "composed", "viewIsWindow"):
        check_eq(event[key], True, f"{what}: {key}")
    check_eq(event["targetId"], "area", f"{what}: target")


def scenario_back_and_forward_buttons(h):
    shell, window, _ = start(h, "buttons.html")
    g = h.geometry(window)
    # The first page: a button (upper half) that goes to the second page, a link (lower half).
    click(h, window, g["WIDTH"] // 2, g["HEIGHT"] // 4)
    wait_report(h, lambda r: r.get("shown") == "second")

    pointer_to(h, window, g["WIDTH"] // 2 + 17, g["HEIGHT"] // 2 + 23)
    move = wait_report(h, lambda r: "move" in r)["move"]
    h.xdotool("click", 8)
    down = wait_report(h, lambda r: r.get("type") == "mousedown")
    up = wait_report(h, lambda r: r.get("type") == "mouseup")
    check_button_event(down, "mousedown", 3, 8, 1, move)
    check_button_event(up, "mouseup", 3, 0, 1, move)
    back = wait_report(h, lambda r: r.get("shown") or r.get("page") == "landed")
    check_eq(back.get("shown"), "first", "page after the back button")

    # Over the first page's link: the forward button moves in history and follows no link, also
    # when the pointer moves between press and release.
    pointer_to(h, window, g["WIDTH"] // 2, g["HEIGHT"] * 3 // 4)
    h.xdotool("mousedown", 9)
    pointer_to(h, window, g["WIDTH"] // 2 + 120, g["HEIGHT"] * 3 // 4 + 40)
    h.xdotool("mouseup", 9)
    forward = wait_report(h, lambda r: r.get("shown") or r.get("page") == "landed")
    check_eq(forward.get("shown"), "second", "page after the forward button")
    check_eq(gets(h, "hub", "/behaviours/landed.html"), [], "requests for the link's target")


def scenario_cancelled_mouseup_stays(h):
    h.slow_double_clicks()
    shell, window, _ = start(h, "buttons.html")
    g = h.geometry(window)
    click(h, window, g["WIDTH"] // 2, g["HEIGHT"] // 4)
    wait_report(h, lambda r: r.get("shown") == "second")
    round_trip(h, window, "p")  # from now on the page cancels every mouseup
    pointer_to(h, window, 101, 202)
    move = wait_report(h, lambda r: "move" in r)["move"]

    # A double press of the back button with modifiers held; each click waits for the page (the
    # double-click time is long, so the two are one sequence however long that takes).
    h.xdotool("keydown", "ctrl", "keydown", "shift", "keydown", "super", "keydown", "alt")
    events = []
    for _ in range(2):
        h.xdotool("click", 8)
        for _ in range(2):
            events.append(wait_report(h, lambda r: r.get("type") in ("mousedown", "mouseup")))
    h.xdotool("keyup", "alt", "keyup", "super", "keyup", "shift", "keyup", "ctrl")
    modifiers = ("ctrlKey", "shiftKey", "metaKey", "altKey")
    check_button_event(events[0], "mousedown", 3, 8, 1, move, modifiers)
    check_button_event(events[1], "mouseup", 3, 0, 1, move, modifiers)
    check_button_event(events[2], "mousedown", 3, 8, 2, move, modifiers)
    check_button_event(events[3], "mouseup", 3, 0, 2, move, modifiers)
    check(events[1]["prevented"] and events[3]["prevented"], "the page cancelled the mouseups")

    # Two round trips through the shell and the page: a history step would have left by then.
    seen = []
    for key in ("x", "y"):
        h.xdotool("key", "--window", window, key)
        seen += reports_until(h, lambda r, k=key: r.get("key") == k)
    left = [r for r in seen if r.get("pagehide") or r.get("shown") == "first"]
    check_eq(left, [], "reports of leaving the page")
    check_eq(seen[-1]["page"], "second", "page after the cancelled mouseups")


# ---- downloads ---------------------------------------------------------------------------------


def saved_files(h):
    """Files under the harness HOME (which holds ~/Downloads and XDG_DOWNLOAD_DIR) and the
    directory the shell was started in whose names come from the test's downloads."""
    found = []
    roots = {h.home, h.env().get("XDG_DOWNLOAD_DIR", h.home), os.getcwd()}
    for root in roots:
        for dirpath, _, files in os.walk(root):
            found += [os.path.join(dirpath, f) for f in files
                      if "shell-e2e" in f or f.startswith("notes") or f.endswith(".wkdownload")]
    return found


def scenario_downloads_save_nothing(h):
    shell, window, _ = start(h, "download.html")
    g = h.geometry(window)
    # Three bands: a `download` link, a response the webview cannot show, the same as an attachment.
    # The download may be cancelled before its request goes out, so only the two navigations are
    # awaited at the server; each takes the network process well past where the download was.
    for band, (name, path) in enumerate([("download", None),
                                         ("binary", "/behaviours/shell-e2e-binary.bin"),
                                         ("attachment", "/behaviours/shell-e2e-attachment.bin")]):
        click(h, window, g["WIDTH"] // 2, g["HEIGHT"] * (2 * band + 1) // 6)
        wait_report(h, lambda r, n=name: r.get("clicked") == n)
        if path:
            wait_until(lambda p=path: gets(h, "hub", p), f"a request for {path}")
    # The page stayed: it still answers, and nothing reported leaving it.
    seen = []
    for key in ("x", "y"):
        h.xdotool("windowfocus", "--sync", window, check_rc=False)
        h.xdotool("key", "--window", window, key)
        seen += reports_until(h, lambda r, k=key: r.get("key") == k)
    check_eq([r for r in seen if r.get("pagehide")], [], "reports of leaving the page")
    check_eq(seen[-1]["page"], "download", "page after the downloads")
    check_eq(saved_files(h), [], "files saved")
    check(shell.running(), "the shell keeps running")


# ---- persistent data ---------------------------------------------------------------------------


def scenario_cookies_and_storage_survive_restart(h):
    shell, window, first = start(h, "cookie.html")
    check_eq(first["before"], {"cookie": "", "stored": None}, "state of a fresh HOME")
    check("shell_e2e=kept" in first["after"], f"the page set its cookie: {first}")
    subprocess.run([tool("xclose"), window], check=True)
    check_eq(shell.wait(), 0, "exit status of the first run")

    h.start_shell(session_env(h))  # the same HOME
    second = wait_report(h, lambda r: r.get("loaded"))
    check("shell_e2e=kept" in second["before"]["cookie"], f"cookie after a restart: {second}")
    check_eq(second["before"]["stored"], "kept", "local storage after a restart")


# ---- automation --------------------------------------------------------------------------------


class Driver:
    """WebKitWebDriver on a loopback port, spoken to in plain HTTP."""

    def __init__(self, h, env):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log_path = os.path.join(h.tmp, f"driver-{self.port}.txt")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=local"],
                                     env=h.env(session_env(h, env)), stdout=self._log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        deadline = time.monotonic() + 20
        while True:  # the driver tells nobody when it listens: poll its status
            try:
                self.call("GET", "/status", timeout=2)
                break
            except (OSError, urllib.error.URLError):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise Failure(f"WebKitWebDriver did not start: {self.log()}")
                time.sleep(0.1)

    def call(self, method, path, body=None, timeout=60):
        """Returns (HTTP status, decoded JSON answer)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return response.status, json.loads(response.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def new_session(self, timeout=60):
        # The test hub's certificate is self-signed; a session that does not accept it replaces
        # the shell's trust in it (test builds only) with the client's stricter policy.
        capabilities = {"alwaysMatch": {
            "acceptInsecureCerts": True,
            "webkitgtk:browserOptions": {"binary": os.environ["SHELL_BIN"], "args": []}}}
        return self.call("POST", "/session", {"capabilities": capabilities}, timeout=timeout)

    def browser_pids(self):
        """The processes the driver started (the shell and what the shell started)."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != self.proc.pid:
                try:
                    if os.getpgid(int(entry)) == self.proc.pid:
                        pids.append(int(entry))
                except ProcessLookupError:
                    pass
        return pids

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 9)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self._log.close()


def scenario_automation_session_with_variable(h):
    h.serve(PAGES + "automation.html")
    driver = Driver(h, {"SHELL_WEBVIEW_AUTOMATION": "true"})
    try:
        status, answer = driver.new_session()
        check_eq(status, 200, f"new session: {answer}; driver: {driver.log()}")
        session = answer["value"]["sessionId"]
        check_eq(answer["value"]["capabilities"].get("browserName", "").lower(),
                 "osterlin", "browser name")
        wait_report(h, lambda r: r.get("page") == "automation")
        status, answer = driver.call("GET", f"/session/{session}/title")
        check_eq(answer["value"], "Automation target", "title read by the client")
        status, answer = driver.call("POST", f"/session/{session}/element",
                                     {"using": "css selector", "value": "#marker"})
        check_eq(status, 200, f"find element: {answer}")
        element = next(iter(answer["value"].values()))
        status, answer = driver.call("GET", f"/session/{session}/element/{element}/text")
        check_eq(answer["value"], "Found by the automation client.", "text of the element")
        status, answer = driver.call("DELETE", f"/session/{session}")
        check_eq(status, 200, f"end of the session: {answer}")
        wait_until(lambda: not driver.browser_pids(), "the shell to end with the session")
    finally:
        driver.close()


def scenario_automation_refused_without_variable(h):
    h.serve(PAGES + "automation.html")
    driver = Driver(h, None)
    try:
        result = []

        def ask():
            try:
                result.append(driver.new_session(timeout=60))
            except (OSError, urllib.error.URLError) as e:  # the driver gave up: no session
                result.append((None, str(e)))

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        # The driver started the shell, which loaded its page as usual ...
        wait_report(h, lambda r: r.get("page") == "automation")
        check(driver.browser_pids(), "the driver started the shell")
        # ... but the shell never answers the driver's request for a session. Nothing signals a
        # refusal: the driver keeps waiting, so the scenario gives it a while.
        asking.join(timeout=15)
        if result:
            status, answer = result[0]
            check(status != 200, f"a session opened without the variable: {answer}")
    finally:
        driver.close()


# ---- application scheme, title, zoom -----------------------------------------------------------


def scenario_application_scheme_answers_not_found(h):
    shell, window, loaded = start(h, "scheme.html")
    for result in loaded["results"]:
        check_eq((result.get("status"), result.get("body")), (404, "not found"),
                 f"answer for shell://localhost{result['path']}: {result}")


def scenario_zoom_never_changes(h):
    shell, window, loaded = start(h, "zoom.html")
    before = loaded["metrics"]
    h.xdotool("windowfocus", "--sync", window, check_rc=False)
    pointer_to(h, window, *middle(h, window))
    for keys in ("ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+KP_Subtract",
                 "ctrl+0"):
        h.xdotool("key", "--window", window, keys)
    h.xdotool("keydown", "ctrl", "click", 4, "click", 4, "click", 5, "keyup", "ctrl")
    h.xdotool("key", "--window", window, "a")
    seen = reports_until(h, lambda r: r.get("key") == "a")
    check_eq([r for r in seen if "resize" in r], [], "resizes of the page")
    check_eq(seen[-1]["metrics"], before, "the page's metrics after the zoom keys and Ctrl+wheel")
    check([r for r in seen if "wheel" in r], f"the page saw the wheel: {seen}")


def scenario_window_title_ignores_the_page(h):
    shell, window, _ = start(h, "title.html")
    title = h.xdotool("getwindowname", window)
    check_eq(title, "Osterlin \u00b7 Quillmere", "window title at start")
    changed = round_trip(h, window, "t")  # the page changes its title on every key
    check_eq(changed["title"], "Changed by the page", "the page's own title")
    round_trip(h, window, "u")  # the title change has been through the shell by now
    check_eq(h.xdotool("getwindowname", window), title, "window title after the page's change")


# ---- file pickers ------------------------------------------------------------------------------


def open_picker(h, shell, window):
    click(h, window, *middle(h, window))  # the page is one file input
    dialog = h.window_of(shell, name="Open File")
    h.xdotool("windowraise", dialog)
    h.xdotool("windowfocus", "--sync", dialog)
    return dialog


def scenario_file_picker_chooses_and_cancels(h):
    shell, window, _ = start(h, "picker.html")
    path = os.path.join(h.tmp, "picked.txt")
    with open(path, "w") as f:
        f.write("picked content\n")

    dialog = open_picker(h, shell, window)
    h.xdotool("key", "ctrl+l")  # the location entry
    h.xdotool("type", path)
    h.xdotool("key", "Return")
    chosen = wait_report(h, lambda r: r.get("change") or r.get("cancel"))
    wait_closed(h, dialog, "Open File")
    check_eq(chosen.get("files"), [{"name": "picked.txt", "text": "picked content\n"}],
             "files the page received")

    open_picker(h, shell, window)
    h.xdotool("key", "Escape")
    cancelled = wait_report(h, lambda r: r.get("change") or r.get("cancel"))
    check(cancelled.get("cancel"), f"cancelling gives the page no files: {cancelled}")
    check_eq(cancelled["count"], 1, "files kept from the earlier choice")


# ---- camera and microphone ---------------------------------------------------------------------
# The test build has stand-in capture devices (Xvfb has no camera); the prompt is the shell's own.


def answer_capture_prompt(h, shell, window, keys):
    click(h, window, *middle(h, window))  # the page is one button that asks for both
    wait_report(h, lambda r: r.get("asking"))
    prompt = h.window_of(shell, name="Camera and Microphone")
    h.xdotool("windowraise", prompt)
    h.xdotool("windowfocus", "--sync", prompt)
    h.xdotool("key", keys)  # real key presses, to the focused prompt
    return wait_report(h, lambda r: "granted" in r)


def scenario_capture_prompt_allow(h):
    shell, window, _ = start(h, "capture.html")
    answer = answer_capture_prompt(h, shell, window, "alt+a")
    check_eq(answer, dict(answer, granted=True, tracks=["audio", "video"]), "after Allow")


def scenario_capture_prompt_deny(h):
    shell, window, _ = start(h, "capture.html")
    answer = answer_capture_prompt(h, shell, window, "alt+d")
    check_eq((answer["granted"], answer.get("error")), (False, "NotAllowedError"), "after Deny")


def scenario_capture_prompt_closed_denies(h):
    shell, window, _ = start(h, "capture.html")
    answer = answer_capture_prompt(h, shell, window, "Escape")
    check_eq((answer["granted"], answer.get("error")), (False, "NotAllowedError"),
             "after closing the prompt")


# ---- page dialogs ------------------------------------------------------------------------------
# The shell's own dialogs, from the core's model: who asks in the title, the page's text as text.


def answer_dialog(h, shell, window, title, keys, until):
    """Clicks the page's button (its next step opens a dialog), answers the dialog titled `title`
    (a regular expression) with real key presses, and returns the step's report once the dialog
    has gone. `keys` are xdotool key names, or ("type", text) for text."""
    click(h, window, *middle(h, window))
    dialog = h.window_of(shell, name=title)
    h.xdotool("windowraise", dialog)
    h.xdotool("windowfocus", "--sync", dialog)
    for key in keys:
        if isinstance(key, tuple):
            h.xdotool("type", "--delay", 20, key[1])
        else:
            h.xdotool("key", key)
    answered = wait_report(h, until)
    wait_closed(h, dialog, title)
    return answered


def scenario_page_dialogs_alert_confirm_prompt(h):
    shell, window, _ = start(h, "dialogs.html")
    says = f"^127.0.0.1:{HUB.rsplit(':', 1)[1]} says$"  # the asking origin, not the page's text
    r = answer_dialog(h, shell, window, says, ["Return"], lambda r: "alert" in r)
    check_eq(r["alert"], True, "alert returns once answered")
    r = answer_dialog(h, shell, window, says, ["Return"], lambda r: "confirmReturn" in r)
    check_eq(r["confirmReturn"], True, "confirm: Return chooses OK")
    r = answer_dialog(h, shell, window, says, ["Escape"], lambda r: "confirmEscape" in r)
    check_eq(r["confirmEscape"], False, "confirm: Escape cancels")
    r = answer_dialog(h, shell, window, says, ["ctrl+a", ("type", "Grace"), "Return"],
                      lambda r: "promptTyped" in r)
    check_eq(r["promptTyped"], "Grace", "prompt: the typed text")
    r = answer_dialog(h, shell, window, says, ["Return"], lambda r: "promptDefault" in r)
    check_eq(r["promptDefault"], "Ada", "prompt: the default text when nothing is typed")
    r = answer_dialog(h, shell, window, says, ["Escape"], lambda r: "promptEscape" in r)
    check_eq(r["promptEscape"], None, "prompt: Escape gives null")


def scenario_page_dialogs_leave_page(h):
    shell, window, _ = start(h, "dialogs.html")
    for n in range(1, 7):  # through the dialogs of the earlier steps
        answer_dialog(h, shell, window, " says$", ["Escape"], lambda r, n=n: r.get("step") == n)
    click(h, window, *middle(h, window))
    wait_report(h, lambda r: r.get("guarded"))
    # Stay is the default: Return keeps the page, whose next click still runs.
    leave = "^Leave this page\\?$"
    answer_dialog(h, shell, window, leave, ["Return"], lambda r: r.get("leaving") == 1)
    answer_dialog(h, shell, window, leave, ["alt+l"], lambda r: r.get("page") == "landed")
    check_eq(gets(h, "hub", "/behaviours/landed.html"), ["/behaviours/landed.html"],
             "the page left only after Leave")


# ---- HTTP authentication ---------------------------------------------------------------------

AUTH_GOOD = "Basic " + __import__("base64").b64encode(b"ada:secret").decode()
AUTH_SEEN = []  # the Authorization header of each request for the protected page


@route("/auth/protected")
def _protected(handler, _origin):
    given = handler.headers.get("Authorization")
    AUTH_SEEN.append(given)
    if given != AUTH_GOOD:
        handler.send_body(401, "sign in first", "text/plain",
                          {"WWW-Authenticate": 'Basic realm="Quiz <b>room</b>"'})
        return
    handler.send_body(200, "<!doctype html><script src='/behaviours/common.js'></script>"
                      "<body data-page='protected'><script>report({loaded: true})</script>",
                      "text/html; charset=utf-8")


def scenario_http_authentication_asks_and_signs_in(h):
    AUTH_SEEN.clear()
    shell, window, _ = start(h, "auth.html")
    sign_in = f"^Sign in to 127.0.0.1:{HUB.rsplit(':', 1)[1]}$"  # the asking server, by name
    click(h, window, *middle(h, window))
    prompt = h.window_of(shell, name=sign_in)
    h.xdotool("windowfocus", "--sync", prompt)
    h.xdotool("type", "--delay", 20, "ada")
    h.xdotool("key", "Tab")
    h.xdotool("type", "--delay", 20, "secret")
    h.xdotool("key", "Return")  # Sign In is the default
    landed = wait_report(h, lambda r: r.get("page") == "protected")
    check_eq(landed["href"], HUB + "/auth/protected", "signed in")
    check_eq(AUTH_SEEN[-1], AUTH_GOOD, "the credential typed")


def scenario_http_authentication_cancelled_sends_nothing(h):
    AUTH_SEEN.clear()
    shell, window, _ = start(h, "auth.html")
    sign_in = f"^Sign in to 127.0.0.1:{HUB.rsplit(':', 1)[1]}$"
    for n in (1, 2):  # the page is still there after a cancel: its button works again
        click(h, window, *middle(h, window))
        wait_report(h, lambda r, n=n: r.get("click") == n)
        prompt = h.window_of(shell, name=sign_in)
        h.xdotool("windowfocus", "--sync", prompt)
        h.xdotool("key", "Escape")
        wait_closed(h, prompt, sign_in)
    check(AUTH_SEEN and all(a is None for a in AUTH_SEEN), f"no credential sent: {AUTH_SEEN}")


# ---- no inspector ------------------------------------------------------------------------------


def scenario_no_remote_inspector(h):
    # The engine would serve its inspector for every page on the addresses these name.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        http_port = s.getsockname()[1]
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        protocol_port = s.getsockname()[1]
    start(h, "automation.html", {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_port}",
                                 "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{protocol_port}"})
    for port in (http_port, protocol_port):
        with socket.socket() as s:
            check(s.connect_ex(("127.0.0.1", port)) != 0, f"an inspector listens on {port}")


def scenario_drag_inside_the_page_still_works(h):
    # Only files from outside are taken: the page's own drag and drop is left alone.
    shell, window, _ = start(h, "page_drag.html")
    check_eq(drag_inside_the_page(h, window)["dropped"], "from the page",
             "data dropped inside the page")


def scenario_drag_inside_the_page_after_a_file_drop(h):
    # Taking a file from outside must not take the page's own drag and drop with it.
    shell, window, _ = start(h, "page_drag.html")
    path = file_from_another_program(h)
    drag_file_onto(h, window, path)
    check_eq(drag_inside_the_page(h, window)["dropped"], "from the page",
             "data dropped inside the page after a file from outside")


def scenario_tab_key_focuses_links(h):
    shell, window, _ = start(h, "tabs.html")
    h.xdotool("windowfocus", "--sync", window, check_rc=False)
    click(h, window, *middle(h, window))  # into the page, on no control
    # The click has landed (and taken the focus from any control) before the first Tab.
    wait_report(h, lambda r: "clicked" in r)
    order = []
    for _ in range(3):
        h.xdotool("key", "--window", window, "Tab")
        order.append(wait_report(h, lambda r: r.get("key") == "Tab")["active"])
    check_eq(order, ["field", "link", "button"], "focus order of the Tab key")
