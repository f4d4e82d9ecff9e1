"""When the hub cannot be had: the shell's own page with the reason and a button, its retries by
itself and by real input, and a page whose process dies, reloaded once with a notice and, when it
keeps dying, left on the shell's page.

Scenario names stay short: the harness's temporary home holds the engine's bus-proxy socket, and a
Unix socket path longer than 107 bytes makes the web process fail to start."""

import os
import signal
import subprocess
import threading
import time

import t_bridge  # noqa: F401  (its routes: /bridge/origins.js)
from harness import HUB, Failure, check, check_eq, web_processes
from server import route
from t_behaviours import Driver

NEXT = threading.Semaphore(0)  # lets the page go on, one release per request
SHELL_PIDS = []                # whose web processes /recovery/kill ends


@route("/recovery/next")
def next_step(handler, _origin):
    NEXT.acquire(timeout=60)
    handler.send_body(200, "go", "text/plain")


@route("/recovery/kill")
def kill_web_process(handler, _origin):
    for pid in SHELL_PIDS:
        for child in web_processes(pid):
            os.kill(child, signal.SIGKILL)
    handler.send_body(200, "killed", "text/plain")


BUTTON_COLOUR = "#2F6F9F"  # the shell's page's button


def await_shell_page(h, window, timeout=20):
    """Waits until the window shows the shell's own page: its button is on screen. (The page runs
    no script and cannot tell; the X server is polled.)"""
    path = os.path.join(h.tmp, "window.png")
    deadline = time.monotonic() + timeout
    while True:
        subprocess.run(["import", "-window", window, path], capture_output=True, timeout=30)
        colours = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"],
                                 capture_output=True, text=True, timeout=30).stdout
        if BUTTON_COLOUR in colours.upper():
            return
        if time.monotonic() > deadline:
            raise Failure("the shell's page did not appear")
        time.sleep(0.2)


def press_the_button(h, window):
    """Real input: the shell's page has one control, its button."""
    h.xdotool("windowfocus", "--sync", window, check_rc=False)
    h.xdotool("key", "--window", window, "Tab")
    h.xdotool("key", "--window", window, "Return")


def hub_loads(h):
    return [p for o, m, p in h.server.request_log() if o == "hub" and m == "GET" and p == "/"]


def scenario_unreachable_retry(h):
    # The hub is down when the shell starts: its page says why and offers Retry.
    driver = Driver(h, {"SHELL_WEBVIEW_AUTOMATION": "true"})
    try:
        status, session = driver.new_session()
        check_eq(status, 200, f"new session: {session}")
        session_id = session["value"]["sessionId"]
        deadline = time.monotonic() + 20
        while True:
            _, source = driver.call("GET", f"/session/{session_id}/source")
            text = source.get("value") or ""
            if "Retry" in text:
                break
            if time.monotonic() > deadline:
                raise Failure(f"the shell's page did not appear: {text[:500]}")
            time.sleep(0.1)  # nothing tells the driver's client of a load from here
        check("The hub cannot be reached" in text, f"the page's title: {text[:500]}")
        check("The server refused the connection." in text, f"the reason: {text[:500]}")
        _, url = driver.call("GET", f"/session/{session_id}/url")
        check_eq(url["value"], "shell://localhost/__shell/unreachable", "the shell's page")
        check("ignore" not in text.lower(), "the page never offers to ignore an error")
        check("Trying again" in text, f"the sign the button's press shows: {text[:800]}")
        # The shell tries again by itself (after 2 s): the page then says it did.
        deadline = time.monotonic() + 30
        while "Tried again 1 time so far" not in text:
            if time.monotonic() > deadline:
                raise Failure(f"the page never said it tried again: {text[:800]}")
            time.sleep(0.2)  # nothing tells the driver's client of a load from here
            _, source = driver.call("GET", f"/session/{session_id}/source")
            text = source.get("value") or ""
    finally:
        driver.close()


def scenario_retry_by_button(h):
    shell = h.start_shell()
    window = h.window_of(shell)
    # The hub is down: the shell's page is up once a hub load has failed; then the hub comes back
    # and the user presses Retry.
    await_shell_page(h, window)
    h.serve("recovery/hub.html")
    press_the_button(h, window)
    r = h.report(timeout=30)
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["loaded"], HUB + "/", "the hub's page after Retry")
    check_eq(r["answer"], {"err": "Command plugin:window|inner_size not allowed by ACL"},
             "the hub's page has its bridge")


def scenario_retry_by_itself(h):
    shell = h.start_shell()
    await_shell_page(h, h.window_of(shell))
    h.serve("recovery/hub.html")
    r = h.report(timeout=40)  # the retries come after 2, 4, 8 ... seconds, with no input at all
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["loaded"], HUB + "/", "the hub's page after an automatic retry")
    check_eq(r["answer"], {"err": "Command plugin:window|inner_size not allowed by ACL"},
             "the hub's page has its bridge")


def scenario_page_dies(h):
    h.serve("recovery/dies.html")
    shell = h.start_shell()
    SHELL_PIDS.append(shell.pid)
    window = h.window_of(shell)
    check(h.report().get("loaded"), "the first load")
    NEXT.release()  # the page ends its process: the shell loads it again and says so
    check(h.report(timeout=30).get("loaded"), "the page after its process died")
    notice = h.report_where(lambda r: "notice" in r, timeout=20)["notice"]
    check("stopped working" in notice and "loaded again" in notice, f"the notice: {notice!r}")
    check_eq(len(hub_loads(h)), 2, "loads of the page")

    NEXT.release()  # twice more within a minute: the shell stops reloading
    check(h.report_where(lambda r: r.get("loaded"), timeout=30), "the third load")
    NEXT.release()
    # The shell's page now, and nothing loaded by itself; its Reload button brings the page back.
    await_shell_page(h, window)
    check(shell.running(), f"the shell exited: {shell.stderr()}")
    check_eq(len(hub_loads(h)), 3, "loads of the page after it died a third time")
    press_the_button(h, window)
    check(h.report_where(lambda r: r.get("loaded"), timeout=30), "the page after Reload")
    check_eq(len(hub_loads(h)), 4, "loads after Reload")
