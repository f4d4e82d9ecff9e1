"""What every end-to-end scenario needs: the loopback server, the real shell under the X server
that the test command started, its exit status and output, and real input through xdotool."""

import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import time

from server import Server

HUB_PORT = int(os.environ.get("SHELL_E2E_HUB_PORT", "47801"))
REMOTE_PORT = int(os.environ.get("SHELL_E2E_REMOTE_PORT", "47802"))
HUB = f"https://127.0.0.1:{HUB_PORT}"
REMOTE = f"https://127.0.0.1:{REMOTE_PORT}"


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_eq(actual, expected, what=""):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def web_processes(pid):
    """The engine's web processes under `pid` (they run inside their sandbox's own process)."""
    parent, name = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/comm") as f:
                name[int(entry)] = f.read().strip()
        except OSError:
            continue

    def under(child):
        while child in parent and child > 1:
            child = parent[child]
            if child == pid:
                return True
        return False

    return [p for p, n in name.items() if n.startswith("WebKitWebProces") and under(p)]


def resident_mib(pid):
    """The resident size of a process in MiB, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def memory_measuring_env():
    """Environment of a shell whose resident memory a scenario measures. Under AddressSanitizer
    freed memory waits in a quarantine (256 MiB by default) before it is used again, which reads as
    growth; a small one keeps the resident figures meaningful."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0:quarantine_size_mb=16"}


class Shell:
    """One run of the shell binary."""

    def __init__(self, harness, env, stdout_closed=False):
        self.harness = harness
        log_dir = harness.tmp
        self.stdout_path = os.path.join(log_dir, f"stdout-{harness.runs}.txt")
        self.stderr_path = os.path.join(log_dir, f"stderr-{harness.runs}.txt")
        harness.runs += 1
        stdout = subprocess.DEVNULL
        self._out = None
        if not stdout_closed:
            self._out = open(self.stdout_path, "wb")
            stdout = self._out
        self._err = open(self.stderr_path, "wb")
        cmd = [harness.binary]
        if stdout_closed:
            # Close descriptor 1 in the child before exec: the shell must start regardless.
            cmd = ["/bin/sh", "-c", 'exec "$0" >&-', harness.binary]
        self.proc = subprocess.Popen(cmd, env=env, stdout=stdout, stderr=self._err,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid

    def wait(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the shell did not exit within {timeout}s")

    def running(self):
        return self.proc.poll() is None

    def stderr(self):
        self._err.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def kill(self):
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        for f in (self._out, self._err):
            if f:
                f.close()


class Harness:
    def __init__(self, name):
        self.name = name
        self.binary = os.environ["SHELL_BIN"]
        self.cert = os.environ["SHELL_E2E_CERT"]
        self.key = os.environ["SHELL_E2E_KEY"]
        # Kept short: the engine puts a bus socket under $HOME/.cache, and a Unix socket path has
        # to fit in 108 bytes or the web process cannot start.
        self.tmp = tempfile.mkdtemp(prefix="e2e-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.server = None
        self.shells = []
        self.runs = 0

    # ---- server ---------------------------------------------------------------------------

    def serve(self, root_page):
        """Starts both origins; "/" on the hub origin serves pages/<root_page>."""
        self.server = Server(self.cert, self.key, {"hub": HUB_PORT, "remote": REMOTE_PORT},
                             root_page)
        return self.server

    def report(self, timeout=20, where=None):
        """The next report a page posted (its JSON), optionally only from origin `where`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no report from the page within {timeout}s")
            try:
                origin, data = self.server.reports.get(timeout=left)
            except queue.Empty:
                continue
            if where is None or origin == where:
                return data

    def report_where(self, predicate, timeout=20):
        """The first report for which predicate(report) holds; others are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            left = max(0.01, deadline - time.monotonic())
            if time.monotonic() > deadline:
                raise Failure(f"no matching report within {timeout}s")
            data = self.report(timeout=left)
            if predicate(data):
                return data

    # ---- shell ----------------------------------------------------------------------------

    def env(self, extra=None):
        env = dict(os.environ)
        env["HOME"] = self.home
        env["XDG_DATA_HOME"] = os.path.join(self.home, ".local/share")
        env["XDG_CACHE_HOME"] = os.path.join(self.home, ".cache")
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        env["XDG_DOWNLOAD_DIR"] = os.path.join(self.home, "Downloads")
        env.pop("SHELL_WEBVIEW_AUTOMATION", None)
        # Leak checking stays on in the unit tests and fuzzers, which cover our own code; at the
        # shell's exit it would only report what GTK and the engine keep until the process ends.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        # Software rendering: Xvfb has no GPU, and the shell's behaviour does not depend on one.
        env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
        env.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
        env.setdefault("GDK_BACKEND", "x11")
        if extra:
            env.update(extra)
        return env

    def slow_double_clicks(self):
        """Gives the shell a double-click time long enough that presses at one place are one
        sequence however slowly the test gets them in: a scenario then waits for the page between
        presses instead of racing the desktop's interval. A new sequence starts with a press of
        another button (moving the pointer away is not enough: the toolkit's count after such a
        move is not the one a user sees)."""
        folder = os.path.join(self.home, ".config", "gtk-4.0")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-double-click-time=20000\n")

    def start_shell(self, env=None, stdout_closed=False):
        shell = Shell(self, self.env(env), stdout_closed=stdout_closed)
        self.shells.append(shell)
        return shell

    # ---- X11 ------------------------------------------------------------------------------

    def xdotool(self, *args, check_rc=True):
        out = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                             timeout=20)
        if check_rc and out.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))} failed: {out.stderr.strip()}")
        return out.stdout.strip()

    def window_of(self, shell, timeout=20, name=None):
        """The X window id of the shell's main window, once it is mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(shell.running(), f"the shell exited early: {shell.stderr()}")
            args = ["search", "--onlyvisible", "--pid", shell.pid]
            if name:
                args = ["search", "--onlyvisible", "--name", name]
            out = self.xdotool(*args, check_rc=False)
            ids = [line for line in out.splitlines() if line.strip()]
            if ids:
                return ids[-1]
            time.sleep(0.1)  # polling the X server: there is no event to await from here
        raise Failure("the shell's window did not appear")

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def screenshot(self, name):
        path = os.path.join(self.tmp, f"{name}.png")
        subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=30)
        return path

    # ---- teardown -------------------------------------------------------------------------

    def close(self, keep=False):
        for shell in self.shells:
            shell.kill()
        if self.server:
            self.server.close()
        if not keep:
            shutil.rmtree(self.tmp, ignore_errors=True)


def js_report_snippet(origin=HUB):
    """A page-side helper that posts a JSON report to the server."""
    return (f"function report(data) {{ return fetch('{origin}/report', "
            "{method: 'POST', body: JSON.stringify(data)}); }")


def dumps(value):
    return json.dumps(value, sort_keys=True)
