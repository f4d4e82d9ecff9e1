"""The learner's profile and the process around it: one process per profile (a second launch brings
the first forward and stops), private folders, a missing or unwritable home, the process's name,
and a window that fits a small or scaled screen."""

import os
import select
import signal
import stat
import subprocess
import time

from harness import Failure, check, check_eq

CONTENT = (1280, 860)
MINIMUM = (360, 640)


def loaded(h):
    return h.report_where(lambda r: r.get("why") == "load")


def profile_env(root):
    """The environment of a profile under `root` (a home of its own)."""
    return {"HOME": root, "XDG_DATA_HOME": os.path.join(root, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(root, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(root, ".config")}


def program(h):
    return os.path.basename(h.binary)


def root_window():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=20)
    for line in out.stdout.splitlines():
        if "Window id:" in line:
            return str(int(line.split("Window id:")[1].split()[0], 16))
    raise Failure(f"no root window: {out.stdout} {out.stderr}")


def scenario_second_launch_brings_first_forward(h):
    h.serve("profile/index.html")
    first = h.start_shell()
    window = h.window_of(first)
    if not loaded(h)["focused"]:
        h.xdotool("windowfocus", "--sync", window)
        h.report_where(lambda r: r.get("why") == "focus")
    # The learner works elsewhere (with the pointer off the window, whose keyboard focus would
    # otherwise follow it); then launches the shell again.
    h.xdotool("mousemove", "--sync", 1900, 1190)
    h.xdotool("windowfocus", "--sync", root_window())
    h.report_where(lambda r: r.get("why") == "blur")

    second = h.start_shell()
    check_eq(second.wait(timeout=30), 0, "exit status of the second launch")
    check("already running" in second.stderr() and "brought forward" in second.stderr(),
          f"the second launch says why it stops: {second.stderr()!r}")
    h.report_where(lambda r: r.get("why") == "focus")  # the first window has the keyboard again
    check(first.running(), "the first process keeps running")
    out = h.xdotool("search", "--onlyvisible", "--pid", second.pid, check_rc=False)
    check_eq(out, "", "windows of the second launch")

    # Without a session bus the profile's lock alone stops the second copy, which says why.
    third = h.start_shell({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(h.tmp, "nobus")})
    check_eq(third.wait(timeout=30), 0, "exit status of a launch without a session bus")
    check("already running for the profile" in third.stderr(),
          f"the launch without a bus says why it stops: {third.stderr()!r}")

    # Another profile (another home) on the same session bus is a process of its own.
    other = os.path.join(h.tmp, "other")
    os.makedirs(other)
    h.start_shell(profile_env(other))
    loaded(h)
    check(first.running(), "the first process keeps running")


def scenario_profile_folders_are_private(h):
    data = os.path.join(h.home, ".local/share", program(h))
    cache = os.path.join(h.home, ".cache", program(h))
    # A folder left by an earlier version, open to everyone.
    os.makedirs(data, mode=0o755)
    os.chmod(data, 0o755)
    h.serve("profile/index.html")
    shell = h.start_shell()
    check_eq(loaded(h)["cookie"], "session=kept", "the page's cookie")
    cookies = os.path.join(data, "cookies.sqlite")
    deadline = time.monotonic() + 20
    while not os.path.exists(cookies):  # written by the engine's network process, in its time
        check(time.monotonic() < deadline, f"no cookie database in {os.listdir(data)}")
        time.sleep(0.1)
    h.xdotool("key", "--window", h.window_of(shell), "ctrl+q")
    check_eq(shell.wait(), 0, "exit status")
    open_to_others = []
    for top in (data, cache):
        check(os.path.isdir(top), f"{top} was not made")
        for folder, dirs, files in os.walk(top):
            for name in [""] + dirs + files:
                path = os.path.join(folder, name)
                mode = os.lstat(path).st_mode
                if not stat.S_ISLNK(mode) and mode & 0o077:
                    open_to_others.append(f"{path} {oct(mode & 0o777)}")
    check_eq(open_to_others, [], "profile entries others can reach")


def scenario_missing_home_is_reported(h):
    missing = os.path.join(h.tmp, "no-such-home")
    h.serve("profile/index.html")
    shell = h.start_shell(profile_env(missing))
    rc = shell.wait(timeout=60)
    check_eq(rc, -signal.SIGABRT, f"exit of a start on a missing home ({shell.stderr()!r})")
    check(f"the home folder {missing} does not exist" in shell.stderr(),
          f"the report names the folder: {shell.stderr()!r}")
    check(not os.path.exists(missing), "the missing home was made")


def scenario_unwritable_profile_is_said_once(h):
    # The data folder cannot be made (a file has its name; a read-only home does the same to a
    # user other than root): the shell runs without keeping anything and says so, once.
    blocker = os.path.join(h.home, ".local/share", program(h))
    os.makedirs(os.path.dirname(blocker))
    open(blocker, "w").close()
    h.serve("profile/index.html")
    shell = h.start_shell()
    loaded(h)
    lines = [line for line in shell.stderr().splitlines() if "cannot write the profile" in line]
    check_eq(len(lines), 1, f"lines about the profile in {shell.stderr()!r}")
    check(blocker in lines[0], f"the line names the folder: {lines}")
    check(shell.running(), "the shell keeps running")


def scenario_process_keeps_its_name(h):
    h.serve("profile/index.html")
    shell = h.start_shell()
    loaded(h)
    with open(f"/proc/{shell.pid}/comm") as f:
        check_eq(f.read().strip(), program(h)[:15], "the process's name")
    found = subprocess.run(["pgrep", "-x", program(h)[:15]], capture_output=True, text=True)
    check(str(shell.pid) in found.stdout.split(), f"pgrep finds the shell: {found.stdout!r}")


# ---- a small screen -----------------------------------------------------------------------------


class Display:
    """An X server of its own with one screen of the given size."""

    def __init__(self, width, height):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], max(0.0, deadline - time.monotonic()))
            check(ready, "the X server of the scenario did not start")
            chunk = os.read(read, 16)
            check(chunk, "the X server of the scenario did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                              env=env, timeout=20).stdout.strip()

    def close(self):
        self.proc.kill()
        self.proc.wait()


def scenario_window_fits_small_screens(h):
    h.serve("frame/size.html")
    # (screen in pixels, scale, the content the window opens with in logical pixels)
    cases = [((1366, 768), 1, (CONTENT[0], None)),
             ((1600, 1000), 2, (800, MINIMUM[1]))]  # 800 x 500 logical: the minimum height wins
    for (width, height), scale, (content_width, content_height) in cases:
        display = Display(width, height)
        try:
            shell = h.start_shell({"DISPLAY": display.name, "GDK_SCALE": str(scale)})
            report = h.report_where(lambda r: r.get("why") == "load")
            where = f"{width}x{height} at scale {scale}"
            check_eq(report["width"], content_width, f"content width on {where}")
            if content_height is not None:
                check_eq(report["height"], content_height, f"content height on {where}")
            deadline = time.monotonic() + 20
            ids = []
            while not ids:
                check(time.monotonic() < deadline, f"no window on {where}")
                ids = display.xdotool("search", "--onlyvisible", "--pid", shell.pid).split()
            out = display.xdotool("getwindowgeometry", "--shell", ids[-1])
            geometry = {k: int(v) for k, v in (line.split("=", 1) for line in out.splitlines())
                        if k in ("WIDTH", "HEIGHT")}
            check(geometry["WIDTH"] <= width, f"the window is wider than {where}: {geometry}")
            if content_height is None:
                check(geometry["HEIGHT"] <= height and report["height"] >= MINIMUM[1],
                      f"the window does not fit {where}: {geometry}, content {report}")
            shell.kill()
        finally:
            display.close()
