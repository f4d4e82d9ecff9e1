"""The native frame: the window's content size and minimum, the ways it closes and quits, the menu
bar with its keys and entries, and the About dialog. Real input through xdotool; what GTK shows is
read through the accessibility tree (AT-SPI)."""

import json
import os
import subprocess
import sys
import time

from harness import Failure, check, check_eq

CONTENT = (1280, 860)
MINIMUM = (360, 640)

# The menu bar's menus, in order, as keyboard navigation reaches them (F10 opens the first).
MENUS = ["Osterlin", "File", "Edit", "View", "Window"]

# The system's Python, which has the accessibility bindings (gi, Atspi).
SYSTEM_PYTHON = "/usr/bin/python3"


def xclose(window):
    subprocess.run([os.path.join(os.environ["SHELL_E2E_TOOLS"], "xclose"), window], check=True)


def start(h, page):
    """Serves pages/frame/<page>, starts the shell and returns (shell, window, load report)."""
    h.serve(f"frame/{page}")
    shell = h.start_shell()
    loaded = h.report_where(lambda r: r.get("why") == "load")
    window = h.window_of(shell)
    h.xdotool("windowfocus", "--sync", window)
    return shell, window, loaded


def popups(h, shell, window):
    """The shell's visible windows other than `window`: its open menus, its dialogs."""
    out = h.xdotool("search", "--onlyvisible", "--pid", shell.pid, check_rc=False)
    return [w for w in out.split() if w != window]


def await_new_popup(h, shell, window, seen, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        now = popups(h, shell, window)
        if len(now) == 1 and now[0] not in seen:
            seen.add(now[0])
            return
        if time.monotonic() > deadline:
            raise Failure(f"no menu opened (visible: {now})")
        time.sleep(0.05)  # polling the X server: there is no event to await from here


def choose(h, shell, window, menu, item):
    """Chooses the item-th entry (0-based, separators not counted) of a menu with the keyboard,
    each key once the menu it goes to is open."""
    seen = set()
    h.xdotool("key", "F10")  # opens the first menu with its first entry selected
    await_new_popup(h, shell, window, seen)
    for _ in range(MENUS.index(menu)):
        h.xdotool("key", "Right")
        await_new_popup(h, shell, window, seen)
    for _ in range(item):
        h.xdotool("key", "Down")
    h.xdotool("key", "Return")
    # The next key must reach the page, not the closing menu: wait until the menus are gone (a
    # window the entry opens, such as the About dialog, may stay).
    deadline = time.monotonic() + 10
    while seen & set(popups(h, shell, window)):
        if time.monotonic() > deadline:
            raise Failure("the menu did not close after its entry was chosen")
        time.sleep(0.05)  # polling the X server: there is no event to await from here


# ---- the accessibility tree -------------------------------------------------------------------

def atspi_tree(pid):
    """The shell's accessibility tree: [{depth, role, name}], read in a fresh process so
    nothing cached from an earlier look is returned."""
    out = subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__), "--atspi", str(pid)],
                         capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise Failure(f"reading the accessibility tree failed: {out.stderr.strip()}")
    return json.loads(out.stdout)


def await_tree(shell, predicate, what, timeout=15):
    deadline = time.monotonic() + timeout
    while True:
        tree = atspi_tree(shell.pid)
        if predicate(tree):
            return tree
        if time.monotonic() > deadline:
            raise Failure(f"{what}; the tree: {json.dumps(tree)[:3000]}")
        time.sleep(0.2)  # the tree is read, not awaited: it has no event to wait on from here


def subtree(tree, role, name):
    """The nodes under the first node of `role` named `name` (the node excluded)."""
    for i, node in enumerate(tree):
        if node["role"] == role and node["name"] == name:
            out = []
            for below in tree[i + 1:]:
                if below["depth"] <= node["depth"]:
                    break
                out.append(below)
            return out
    return None


def dump_atspi(pid):
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    nodes = []

    def walk(node, depth):
        try:
            nodes.append({"depth": depth, "role": node.get_role_name(), "name": node.get_name()})
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    walk(child, depth + 1)
        except Exception:  # a node that went away while it was read
            pass

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, 0)
        except Exception:
            pass
    print(json.dumps(nodes))


# ---- scenarios ----------------------------------------------------------------------------------

def scenario_content_size_at_start(h):
    shell, window, loaded = start(h, "size.html")
    check_eq((loaded["width"], loaded["height"]), CONTENT, "content size at start")
    # The menu bar comes on top of the content, not out of it.
    geometry = h.geometry(window)
    check_eq(geometry["WIDTH"], CONTENT[0], "window width")
    check(geometry["HEIGHT"] > CONTENT[1], f"the window must be taller than its content: {geometry}")


def scenario_resize_keeps_minimum(h):
    shell, window, loaded = start(h, "size.html")
    chrome = h.geometry(window)["HEIGHT"] - CONTENT[1]

    h.xdotool("windowsize", window, 200, 300)
    # Without a window manager the undersized size reaches the page for a moment before GTK puts
    # the window back to its minimum; the size it settles at is the minimum content size.
    settled = h.report_where(lambda r: r["why"] == "resize" and r["width"] >= MINIMUM[0]
                             and r["height"] >= MINIMUM[1])
    check_eq((settled["width"], settled["height"]), MINIMUM, "content size after the resize")
    geometry = h.geometry(window)
    check_eq((geometry["WIDTH"], geometry["HEIGHT"]), (MINIMUM[0], MINIMUM[1] + chrome),
             "window size after the resize")

    # No maximum: a larger size is taken as it is.
    h.xdotool("windowsize", window, 1700, 1100)
    grown = h.report_where(lambda r: r["why"] == "resize" and r["width"] == 1700)
    check_eq((grown["width"], grown["height"]), (1700, 1100 - chrome), "content size after growing")


def scenario_ctrl_w_exits_zero(h):
    shell, window, _ = start(h, "size.html")
    h.xdotool("key", "ctrl+w")
    check_eq(shell.wait(), 0, "exit status after Ctrl+W")


def scenario_close_entry_exits_zero(h):
    shell, window, _ = start(h, "size.html")
    choose(h, shell, window, "File", 0)  # Close Window
    check_eq(shell.wait(), 0, "exit status after File > Close Window")


def scenario_ctrl_q_exits_zero(h):
    shell, window, _ = start(h, "size.html")
    h.xdotool("key", "ctrl+q")
    check_eq(shell.wait(), 0, "exit status after Ctrl+Q")


def scenario_menu_bar_menus(h):
    # The entries of each menu, their keys and actions are checked in-process (gtk_frame_test):
    # GTK does not put open popover menus into the accessibility tree.
    shell, window, _ = start(h, "size.html")
    tree = await_tree(shell, lambda t: subtree(t, "menu bar", "GtkPopoverMenuBar"),
                      "the window has no menu bar")
    check_eq((tree[0]["role"], tree[0]["name"]), ("application", "Osterlin"),
             "the application as assistive technology lists it")
    bar = subtree(tree, "menu bar", "GtkPopoverMenuBar")
    top = min(node["depth"] for node in bar)
    check_eq([n["name"] for n in bar if n["depth"] == top and n["role"] == "menu item"], MENUS,
             "menus of the menu bar")


def scenario_about_name_and_version(h):
    shell, window, _ = start(h, "size.html")
    choose(h, shell, window, "Osterlin", 0)  # About Osterlin
    about = h.window_of(shell, name="About Osterlin")
    tree = await_tree(shell, lambda t: subtree(t, "frame", "About Osterlin"),
                      "no About frame in the accessibility tree")
    # GTK leaves the dialog's unset parts (copyright, comments, website) out of the tree.
    shown = [n["name"] for n in subtree(tree, "frame", "About Osterlin") if n["role"] == "label"]
    h.screenshot("about")
    check_eq(shown, ["Osterlin", "1.0.0"], "texts the About dialog shows")

    # Closing the dialog is not closing the application.
    xclose(about)
    await_tree(shell, lambda t: subtree(t, "frame", "About Osterlin") is None,
               "the About dialog did not close")
    check(shell.running(), "closing the About dialog ended the shell")
    h.xdotool("windowfocus", "--sync", window)
    h.xdotool("key", "ctrl+w")
    check_eq(shell.wait(), 0, "exit status")


def edit_state(h, predicate, what):
    try:
        return h.report_where(lambda r: r.get("why") == "input" and predicate(r), timeout=10)
    except Failure:
        raise Failure(f"the fields never showed {what}")


def scenario_clipboard_keys(h):
    shell, window, loaded = start(h, "edit.html")
    check_eq(loaded["focused"], "source", "focused field")
    # The source field is focused with its text selected; typing goes on around the keys.
    h.xdotool("key", "ctrl+c")
    h.xdotool("key", "Tab")
    h.xdotool("type", "x:")
    h.xdotool("key", "ctrl+v")
    pasted = edit_state(h, lambda r: r["target"] == "x:copied_from source", "the pasted text")
    # The page saw the keys, in the order they were pressed.
    keys = [k for k in pasted["keys"] if k.startswith("ctrl+")]
    check_eq(keys, ["ctrl+c", "ctrl+v"], "control keys the page saw")

    h.xdotool("key", "ctrl+a")
    h.xdotool("key", "ctrl+x")
    edit_state(h, lambda r: r["target"] == "", "the field emptied by Ctrl+X")
    h.xdotool("key", "ctrl+z")
    edit_state(h, lambda r: r["target"] == "x:copied_from source", "the cut undone by Ctrl+Z")
    h.xdotool("key", "shift+ctrl+z")
    edit_state(h, lambda r: r["target"] == "", "the cut redone by Shift+Ctrl+Z")
    h.xdotool("key", "shift+Tab")
    h.xdotool("key", "ctrl+a")
    h.xdotool("key", "ctrl+v")
    edit_state(h, lambda r: r["source"] == "x:copied_from source",
               "the cut text pasted over the source")


def scenario_page_keeps_ctrl_h_and_ctrl_m(h):
    # Hide and Minimize have entries but no keys on Linux: a text field gets Ctrl+H and Ctrl+M.
    shell, window, _ = start(h, "edit.html")
    h.xdotool("key", "Tab")
    h.report_where(lambda r: r.get("why") == "focusin" and r["focused"] == "target", timeout=10)
    h.xdotool("key", "ctrl+h", "ctrl+m")
    h.xdotool("type", "k")
    typed = edit_state(h, lambda r: r["target"] == "k", "the key typed after Ctrl+H and Ctrl+M")
    check_eq([k for k in typed["keys"] if k.startswith("ctrl+")], ["ctrl+h", "ctrl+m"],
             "control keys the page saw")
    check_eq(popups(h, shell, window), [], "windows the keys opened")
    check(window in h.xdotool("search", "--onlyvisible", "--pid", shell.pid).split(),
          "the window is still shown")


def scenario_edit_menu_entries(h):
    shell, window, _ = start(h, "edit.html")
    choose(h, shell, window, "Edit", 3)  # Copy, with the source's text selected
    h.xdotool("key", "Tab")
    h.report_where(lambda r: r.get("why") == "focusin" and r["focused"] == "target", timeout=10)
    choose(h, shell, window, "Edit", 4)  # Paste
    edit_state(h, lambda r: r["target"] == "copied_from source", "the text pasted from the menu")
    choose(h, shell, window, "Edit", 0)  # Undo
    edit_state(h, lambda r: r["target"] == "", "the paste undone from the menu")


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "--atspi":
    dump_atspi(int(sys.argv[2]))
