"""Start-up, the loaded page, the window title and the ways the process ends."""

import os
import subprocess

from harness import HUB, check, check_eq


def xclose(window):
    subprocess.run([os.path.join(os.environ["SHELL_E2E_TOOLS"], "xclose"), window], check=True)


def scenario_loads_frontend_root(h):
    h.serve("foundation.html")
    shell = h.start_shell()
    report = h.report()
    check_eq(report["loaded"], HUB + "/", "page URL")
    hub_gets = [path for origin, method, path in h.server.request_log()
                if origin == "hub" and method == "GET"]
    check_eq(hub_gets[0], "/", "first request")
    check("/index.html" not in hub_gets, f"index.html must not be requested: {hub_gets}")
    window = h.window_of(shell)
    check_eq(h.xdotool("getwindowname", window), "Osterlin \u00b7 Quillmere", "window title")


def scenario_close_request_exits_zero(h):
    h.serve("foundation.html")
    shell = h.start_shell()
    h.report()
    xclose(h.window_of(shell))
    check_eq(shell.wait(), 0, "exit status after the close button")


def scenario_starts_with_stdout_closed(h):
    h.serve("foundation.html")
    shell = h.start_shell(stdout_closed=True)
    report = h.report()
    check_eq(report["loaded"], HUB + "/", "page URL")
    xclose(h.window_of(shell))
    check_eq(shell.wait(), 0, "exit status")
