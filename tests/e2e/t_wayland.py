"""The shell on a Wayland desktop (scripts/wayland-check.sh runs these under a headless compositor
with a 1366 x 768 output): it starts, the page loads in a window kept within the output, and a
second launch hands over to the first. Nothing here uses X11 tools."""

import os

from harness import check, check_eq

CONTENT_WIDTH = 1280
MINIMUM_HEIGHT = 640


def wayland_env():
    return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": os.environ["WAYLAND_DISPLAY"]}


def scenario_starts_within_the_output(h):
    h.serve("frame/size.html")
    shell = h.start_shell(wayland_env())
    loaded = h.report_where(lambda r: r.get("why") == "load", timeout=30)
    # 1280 x 860 and the menu bar do not fit 768 pixels: the height gives way, not below the
    # minimum.
    check_eq(loaded["width"], CONTENT_WIDTH, "content width")
    check(MINIMUM_HEIGHT <= loaded["height"] < 768, f"content height within the output: {loaded}")
    check(shell.running(), "the shell keeps running")


def scenario_second_launch_hands_over(h):
    h.serve("profile/index.html")
    first = h.start_shell(wayland_env())
    h.report_where(lambda r: r.get("why") == "load", timeout=30)
    second = h.start_shell(wayland_env())
    check_eq(second.wait(timeout=30), 0, "exit status of the second launch")
    check("brought forward" in second.stderr(), f"what the second launch says: {second.stderr()!r}")
    check(first.running(), "the first process keeps running")
