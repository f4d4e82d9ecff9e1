"""The shell as a package installs it: `cmake --install` of the test build into a temporary prefix,
and the program run from there, away from its build tree.

The install tree must hold everything the program finds at run time (its web-process extension,
without which the page has no post-message path) and what a desktop needs to show it (a launcher
entry whose program, icon and window class are the installed program's own)."""

import configparser
import os
import shutil
import subprocess

from harness import check, check_eq

PACKAGE = "tarnwick"
DESKTOP_ID = "app.velquor.mobile"


def build_dir():
    """The build tree of the program under test: the directory above it that holds the cache."""
    d = os.path.dirname(os.path.realpath(os.environ["SHELL_BIN"]))
    while not os.path.isfile(os.path.join(d, "CMakeCache.txt")):
        check(d != "/", f"no build tree above {os.environ['SHELL_BIN']}")
        d = os.path.dirname(d)
    return d


def install(h):
    prefix = os.path.join(h.tmp, "prefix")
    out = subprocess.run([shutil.which("cmake") or "cmake", "--install", build_dir(),
                          "--prefix", prefix], capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, f"cmake --install failed: {out.stdout}{out.stderr}")
    return prefix


def desktop_entry(prefix):
    path = os.path.join(prefix, "share/applications", DESKTOP_ID + ".desktop")
    check(os.path.isfile(path), f"no launcher entry at {path}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def xprop(window, name):
    """The values of an X window's text property, or None when the window has none."""
    out = subprocess.run(["xprop", "-id", window, name], capture_output=True, text=True,
                         timeout=20).stdout
    if "=" not in out:
        return None
    return tuple(part.strip().strip('"') for part in out.split("=", 1)[1].split(","))


def scenario_installed_program(h):
    prefix = install(h)
    binary = os.path.join(prefix, "bin", PACKAGE)
    extension = os.path.join(prefix, "lib", PACKAGE, "web-extensions",
                             f"lib{PACKAGE}-ipc-extension.so")
    check(os.access(binary, os.X_OK), f"no installed program at {binary}")
    check(os.path.isfile(extension), f"no installed web-process extension at {extension}")
    check(not os.path.exists(os.path.join(prefix, "bin", "web-extensions")),
          "the extension must not sit next to the installed program (that is the build layout)")
    h.binary = binary  # every run below is the installed program

    server = h.serve("package/bridge.html")
    shell = h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["isShell"], True, "the start-up scripts ran")
    check_eq(r["answer"], {"err": "Command plugin:window|inner_size not allowed by ACL"},
             "answer over the ipc scheme")
    check_eq((r["fetches"], r["posted"]), (1, 0), "the call went over the scheme")
    check_eq(r["handler"], "function", "the extension's message handler")

    # The launcher entry belongs to this program and this window.
    entry = desktop_entry(prefix)
    check_eq(entry["Exec"], PACKAGE, "Exec")
    check(os.path.isfile(os.path.join(prefix, "share/icons/hicolor/scalable/apps",
                                      entry["Icon"] + ".svg")),
          f"no scalable icon named {entry['Icon']}")
    for size in (16, 32, 48, 128, 256):
        check(os.path.isfile(os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps",
                                          entry["Icon"] + ".png")),
              f"no {size}x{size} icon named {entry['Icon']}")
    window = h.window_of(shell)
    instance, klass = xprop(window, "WM_CLASS") or (None, None)
    check_eq(instance, PACKAGE, "WM_CLASS instance")
    check_eq(entry["StartupWMClass"], klass, "StartupWMClass against the window's WM_CLASS")
    # The application id names the launcher entry (on Wayland it is the window's app id, which
    # desktops match to <id>.desktop; on X11 GTK shows it as this property).
    check_eq(xprop(window, "_GTK_APPLICATION_ID"), (DESKTOP_ID,), "the window's application id")
    # The window carries the entry's icon itself (an X11 desktop shows no other).
    check(xprop(window, "_NET_WM_ICON"), "the window has no icon (_NET_WM_ICON)")
    shell.kill()

    # With the scheme blocked, the call goes through the extension's post-message path.
    server.headers_for["package/bridge.html"] = {"Content-Security-Policy": "connect-src 'self'"}
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["answer"], {"err": "Command plugin:window|inner_size not allowed by ACL"},
             "answer over the post-message path")
    check_eq(r["posted"], 1, "the call was posted")
