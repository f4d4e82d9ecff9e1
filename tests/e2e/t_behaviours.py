"""Webview behaviours with real input: navigation, new windows, downloads, file drops, the back and
forward mouse buttons, persistent cookies, automation, the application scheme and zoom."""

import json
import os
import queue
import subprocess
import threading
import time

from harness import HUB, REMOTE, Failure, check, check_eq
from server import route

PAGES = "behaviours/"


@route("/behaviours/origins.js")
def _origins(handler, origin):
    handler.send_body(200, f"const HUB = {json.dumps(HUB)}, REMOTE = {json.dumps(REMOTE)};\n",
                      "text/javascript; charset=utf-8")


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
    loaded = h.report_where(lambda r: r.get("loaded"))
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


def round_trip(h, window, marker):
    """Types a key into the page and waits for the page to report it: input and page work queued
    before it have been handled by then."""
    h.xdotool("windowfocus", "--sync", window, check_rc=False)
    h.xdotool("key", "--window", window, marker)
    return h.report_where(lambda r: r.get("key") == marker)


# ---- navigation and new windows ---------------------------------------------------------------


def scenario_plain_link_navigates_to_other_origin(h):
    shell, window, _ = start(h, "link.html")
    click(h, window, *middle(h, window))
    landed = h.report_where(lambda r: r.get("page") == "landed")
    check_eq(landed["origin"], REMOTE, "origin of the page the link led to")
    check_eq(len(visible_windows(h, shell)), 1, "windows of the shell")


def scenario_new_window_requests_open_nothing(h):
    shell, window, _ = start(h, "new_window.html")
    before = visible_windows(h, shell)
    g = h.geometry(window)
    # The upper half is a target="_blank" link, the lower half a window.open button.
    click(h, window, g["WIDTH"] // 2, g["HEIGHT"] // 4)
    h.report_where(lambda r: r.get("clicked") == "blank")
    click(h, window, g["WIDTH"] // 2, g["HEIGHT"] * 3 // 4)
    opened = h.report_where(lambda r: r.get("clicked") == "open")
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


def scenario_file_drop_is_swallowed(h):
    shell, window, _ = start(h, "drop.html")
    path = os.path.join(h.tmp, "dropped-file.txt")
    with open(path, "w") as f:
        f.write("a file from another program\n")
    lines = drag_file_onto(h, window, path)
    check(not any(line.startswith("cancel") for line in lines),
          f"the shell must take the drop: {lines}")
    click(h, window, *middle(h, window))
    after = h.report_where(lambda r: r.get("clicked") or r.get("pagehide"))
    check_eq(after.get("page"), "drop", "page after the drop")
    check_eq(after.get("seen"), [], "drag-and-drop events the page received")
    check_eq(after["href"], HUB + "/", "page URL after the drop")
    check_eq(open(path).read(), "a file from another program\n", "the dropped file")
