"""Idle cost: once the page has loaded and gone quiet, what the UI, web and network processes spend
in a window of time with the window shown, minimised and covered by another window, the shell
against the bare baseline on the same page (no timers, or a 1 s clock), in paired runs.

Minimising and covering need a window manager, which the private X server does not have: one is
started for these runs (openbox, from Debian's package; bench/run.sh installs it when it can). The
shell's own callbacks during each window come from its benchmark build's count
(base/startup_trace.h: "shell-callbacks <counts>" on standard error when it gets SIGUSR1)."""

import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import time

from .common import PROGRAMS, descendants, log, read_bytes, role_of, spread, summary

# (variant, page, label)
IDLE_VARIANTS = (("still", "idle.html", "page without timers"),
                 ("timer", "idle-timer.html", "page with a 1 s clock"))
# (state, label)
IDLE_STATES = (("shown", "window shown"), ("minimised", "window minimised"),
               ("covered", "window covered by another"))
ROLES = ("ui", "web", "network")
CALLBACKS_LINE = re.compile(rb"^shell-callbacks (\d+) (\d+) (\d+)$", re.M)
# The kinds of the shell's own callbacks that its benchmark build counts, in the order of its line.
CALLBACK_KINDS = ("tasks", "layout", "resize")
# The longest wait for the processes to go quiet, after load and after each change of state.
QUIET_LIMIT_S = 30
# The engine collects its script heap on a schedule of its own, in both programs alike: on these
# pages a first collection some seconds after load and the next about two minutes after that one.
# Which window a collection falls in depends on where the windows sit in that schedule, and the
# two programs' first collections come at different times after load (the shell's earlier):
# windows started after load alone put the shell's second collection in its minimised window and
# the baseline's between two windows, and the baseline's first in its shown window and the shell's
# before it. So both programs' windows start once the page's first collection is over (or, where
# none comes, at most COLLECTION_WAIT_S after the processes went quiet), and each run keeps when
# its collections started. The collector's marking helpers are the web process's threads of this
# name, started for a collection and ended a while after it.
COLLECTOR_THREAD = b"HeapHelper"
COLLECTION_WAIT_S = 45


def _x(*argv, timeout=10):
    """An X client's output, or None where it failed."""
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return out.stdout if out.returncode == 0 else None


class WindowManager:
    """A window manager on the private X server for the idle runs, so that a window can be
    minimised and covered; `error` says why there is none."""

    def __init__(self):
        self.proc, self.name, self.error = None, None, None
        program = shutil.which("openbox")
        if not program:
            self.error = ("no window manager (openbox) is installed: bench/run.sh installs it when "
                          "run as root (apt-get install openbox)")
            return
        missing = [tool for tool in ("xdotool", "xmessage") if not shutil.which(tool)]
        if missing:
            self.error = f"{' and '.join(missing)} not installed (packages xdotool, x11-utils)"
            return
        self.proc = subprocess.Popen([program, "--sm-disable"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            if "window id" in (_x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK") or ""):
                self.name = "openbox"
                return
            time.sleep(0.1)  # the window manager says it runs only through this root property
        self.error = "openbox did not start on the private X server"
        self.stop()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)


def window_of(pid, timeout=10):
    """The X window of a program's shown window, by the process id GTK puts on it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = (_x("xdotool", "search", "--onlyvisible", "--pid", str(pid)) or "").split()
        if ids:
            return ids[-1]
        time.sleep(0.2)  # the window is mapped a moment after the page has painted
    return None


def _stat_cpu_ms(pid):
    stat = read_bytes(f"/proc/{pid}/stat")
    if not stat:
        return 0.0
    fields = stat[stat.rfind(b")") + 2:].split()
    return 1000 * (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _switches(status_path):
    out = [0, 0]
    for line in (read_bytes(status_path) or b"").decode().splitlines():
        if line.startswith("voluntary_ctxt_switches:"):
            out[0] = int(line.split()[1])
        elif line.startswith("nonvoluntary_ctxt_switches:"):
            out[1] = int(line.split()[1])
    return out


def counters(pid):
    """Processor ms (utime + stime of /proc/<pid>/stat, which keeps the threads that ended) and the
    context switches of each thread (voluntary, involuntary; /proc/<pid>/task/<tid>/status) of the
    UI process and, per role, of its engine processes; "ui-main": the UI process's main thread,
    whose switches are its main loop's wake-ups."""
    pids = {"ui": [pid]}
    for child in descendants(pid):
        role = role_of(child)
        if role:
            pids.setdefault(role, []).append(child)
    out = {}
    for role, members in pids.items():
        cpu, threads = 0.0, {}
        for member in members:
            cpu += _stat_cpu_ms(member)
            try:
                tasks = os.listdir(f"/proc/{member}/task")
            except OSError:
                tasks = []
            for task in tasks:
                threads[int(task)] = _switches(f"/proc/{member}/task/{task}/status")
        out[role] = {"cpu_ms": cpu, "threads": threads}
    out["ui-main"] = {"cpu_ms": 0.0, "threads": {pid: _switches(f"/proc/{pid}/task/{pid}/status")}}
    return out


def difference(after, before):
    """What each role used between two readings. A thread's switches count from its first reading
    in the window (0 for a thread started meanwhile); those of a thread that ended meanwhile, after
    the first reading, are not seen, so the figure is a lower bound where threads ended."""
    out = {}
    for role, now in after.items():
        then = before.get(role, {"cpu_ms": 0.0, "threads": {}})
        vol = invol = 0
        for tid, (v, i) in now["threads"].items():
            v0, i0 = then["threads"].get(tid, (0, 0))
            vol, invol = vol + v - v0, invol + i - i0
        out[role] = {"cpu_ms": now["cpu_ms"] - then["cpu_ms"], "voluntary": vol,
                     "involuntary": invol}
    return out


def shell_callbacks(program, timeout=3):
    """The shell's own callbacks run so far, by kind (all 0 until the first one has run, see the
    module's comment); None for a program that does not count them or a count that did not come."""
    text = read_bytes(program.log) or b""
    if program.name != "shell":
        return None
    if b"shell-callbacks ready" not in text:
        return {kind: 0 for kind in CALLBACK_KINDS}
    seen = len(CALLBACKS_LINE.findall(text))
    os.kill(program.proc.pid, signal.SIGUSR1)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = CALLBACKS_LINE.findall(read_bytes(program.log) or b"")
        if len(found) > seen:
            return dict(zip(CALLBACK_KINDS, (int(v) for v in found[-1])))
        time.sleep(0.05)  # the count arrives in the program's log, which has no other signal
    return None


class CollectionWatch:
    """When the program's web process started collecting its script heap (time.monotonic()): a
    sample, every 0.25 s, that finds one of its collector's helper threads new, a second or more
    after the last new one. The helpers end some seconds after a collection; one that found them
    still running would not be seen (none did in these runs: each started a new set)."""

    def __init__(self, pid):
        self.starts = []
        self._pid = pid
        self._seen = set()
        self._last_new = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        web, rescan = [], 0.0
        while not self._stop.wait(0.25):
            now = time.monotonic()
            if now >= rescan:  # a new web process is rare; looking through /proc is not cheap
                web = [c for c in descendants(self._pid) if role_of(c) == "web"]
                rescan = now + 2
            new = False
            for child in web:
                try:
                    tasks = os.listdir(f"/proc/{child}/task")
                except OSError:
                    continue
                for task in tasks:
                    if (child, task) in self._seen:
                        continue
                    comm = read_bytes(f"/proc/{child}/task/{task}/comm") or b""
                    if comm.startswith(COLLECTOR_THREAD):
                        self._seen.add((child, task))
                        new = True
            if new:
                if self._last_new is None or now - self._last_new > 1:
                    self.starts.append(now)
                self._last_new = now

    def wait_first(self, limit):
        """Seconds waited until the first collection had started (0: before the call), or None
        when none started within `limit`."""
        if self.starts:
            return 0.0
        started = time.monotonic()
        while not self.starts:
            if time.monotonic() - started >= limit:
                return None
            time.sleep(0.25)
        return time.monotonic() - started

    def stop(self):
        self._stop.set()
        self._thread.join()
        return list(self.starts)


def collection_places(run):
    """Where each of a run's collections started: "before" the first window, a state's name, or
    "between" two windows (runs from before they were kept: an empty list)."""
    windows = run.get("windows_s") or {}
    places = []
    for start in run.get("collections_s") or []:
        place = next((state for state, (a, b) in windows.items() if a <= start < b), None)
        if place is None:
            first = min((a for a, _ in windows.values()), default=0)
            place = "before" if start < first else "between"
        places.append(place)
    return places


class IdleRuns:
    """The idle runs of Bench (see driver.py)."""

    def idle(self):
        wm = WindowManager()
        if wm.error:
            log(f"idle: {wm.error}; minimised and covered are not measured")
        runs = {variant: {name: [] for name in PROGRAMS} for variant, _, _ in IDLE_VARIANTS}
        try:
            for variant, page, _ in IDLE_VARIANTS:
                for i in range(self.args.idle_pairs):
                    for name in (PROGRAMS if i % 2 == 0 else tuple(reversed(PROGRAMS))):
                        runs[variant][name].append(self.idle_run(name, page, wm))
                    log(f"idle {variant} pair {i + 1}/{self.args.idle_pairs}: " + ", ".join(
                        f"{n} shown {total_cpu(runs[variant][n][-1], 'shown'):.0f} ms, "
                        f"collections {'/'.join(collection_places(runs[variant][n][-1])) or 'none'}"
                        for n in PROGRAMS))
        finally:
            wm.stop()
        return {"window_manager": wm.name, "error": wm.error, "seconds": self.args.idle_seconds,
                "settle_s": self.args.idle_settle, "runs": runs}

    def _wait_quiet(self, program):
        """Seconds until the program's three processes have used at most 2 % of one processor for
        3 s in a row (a page that has loaded may still be decoding, laying out and caching), at
        most QUIET_LIMIT_S; None if it never got that quiet."""
        started = time.monotonic()
        window, limit = 3.0, 60.0
        while time.monotonic() - started < QUIET_LIMIT_S:
            before = counters(program.proc.pid)
            time.sleep(window)
            program.check_running()
            used = difference(counters(program.proc.pid), before)
            if total_cpu_ms(used) <= limit:
                return time.monotonic() - started
        return None

    def _visibility(self, current):
        """The page's visibility after the reports that have arrived."""
        while True:
            try:
                _, data = self.server.reports.get_nowait()
            except queue.Empty:
                return current
            if isinstance(data, dict) and data.get("kind") == "visibility":
                current = data.get("state")

    def idle_run(self, name, page, wm):
        self.server.root_page = page
        program = self.start(name)
        collections = CollectionWatch(program.proc.pid)
        cover = None
        windows = {}
        try:
            first = self.wait_reports(program, ("first-script", "loaded"), 60)["first-script"]
            quiet = self._wait_quiet(program)
            waited = collections.wait_first(COLLECTION_WAIT_S)
            if waited:
                self._wait_quiet(program)  # what the collection set going is over too
            origin = time.monotonic()
            window = window_of(program.proc.pid) if not wm.error else None
            visibility = first.get("view", {}).get("visibility")
            states = {}
            for state, _ in IDLE_STATES:
                if state != "shown" and window is None:
                    states[state] = {"error": wm.error or "the program's window was not found"}
                    continue
                changed = counters(program.proc.pid)
                if state == "minimised":
                    _x("xdotool", "windowminimize", "--sync", window)
                elif state == "covered":
                    _x("xdotool", "windowactivate", "--sync", window)
                    cover = subprocess.Popen(
                        ["xmessage", "-geometry", "1920x1200+0+0", "a window covering the program"],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, start_new_session=True)
                    time.sleep(1)  # mapped and raised by the window manager, which has no reply
                # A change of state may set off work that lasts some seconds (a window restored
                # and covered at once is painted over and over for a while, in either program):
                # the window measures what stays once that is over, so it starts when the
                # processes have gone quiet again, by the same rule as after load. What the
                # change cost until then is kept beside it.
                time.sleep(self.args.idle_settle)
                settled = self._wait_quiet(program)
                program.check_running()
                settling = {"seconds": settled, "cpu_ms": total_cpu_ms(
                    difference(counters(program.proc.pid), changed))}
                visibility = self._visibility(visibility)
                callbacks_before = shell_callbacks(program)
                time.sleep(0.2)  # the count's signal woke the program: not part of the window
                before = counters(program.proc.pid)
                opened = time.monotonic() - origin
                time.sleep(self.args.idle_seconds)
                program.check_running()
                used = difference(counters(program.proc.pid), before)
                windows[state] = [opened, time.monotonic() - origin]
                callbacks_after = shell_callbacks(program)
                callbacks = ({k: callbacks_after[k] - callbacks_before[k] for k in CALLBACK_KINDS}
                             if callbacks_before is not None and callbacks_after is not None
                             else None)
                states[state] = {"used": used, "callbacks": callbacks, "settling": settling,
                                 "visibility": self._visibility(visibility)}
                visibility = states[state]["visibility"]
        finally:
            if cover and cover.poll() is None:
                os.killpg(cover.pid, signal.SIGTERM)
                cover.wait()
            starts = collections.stop()
            program.stop()
        return {"quiet_after_s": quiet, "window": window, "states": states,
                "collection_wait_s": waited, "windows_s": windows,
                "collections_s": [t - origin for t in starts]}


def total_cpu(run, state):
    used = run["states"].get(state, {}).get("used", {})
    return total_cpu_ms(used)


def total_cpu_ms(used, roles=ROLES):
    return sum(used[r]["cpu_ms"] for r in roles if r in used)


def total_switches(used, roles=ROLES):
    return sum(used[r]["voluntary"] + used[r]["involuntary"] for r in roles if r in used)


def analyse_idle(idle):
    """Per variant and state: medians per program and role, the paired differences (shell minus
    baseline, run i against run i) of the processor time and context switches of the three
    processes together, and the shell's own callbacks in every window."""
    out = {"window_manager": idle["window_manager"], "error": idle["error"],
           "seconds": idle["seconds"], "settle_s": idle.get("settle_s"), "variants": {}}
    for variant, _, _ in IDLE_VARIANTS:
        runs = idle["runs"].get(variant)
        if not runs:
            continue
        states = {}
        for state, _ in IDLE_STATES:
            measured = {name: [r["states"][state] for r in runs[name]
                               if "used" in r["states"].get(state, {})] for name in PROGRAMS}
            if not all(measured.values()):
                errors = {r["states"].get(state, {}).get("error") for name in PROGRAMS
                          for r in runs[name]} - {None}
                states[state] = {"error": "; ".join(sorted(errors)) or "not measured"}
                continue
            programs = {}
            for name in PROGRAMS:
                ms = measured[name]
                programs[name] = {
                    role: {"cpu_ms": summary([m["used"].get(role, {}).get("cpu_ms", 0)
                                              for m in ms]),
                           "switches": summary([total_switches(m["used"], (role,)) for m in ms])}
                    for role in ROLES + ("ui-main",)}
                programs[name]["total"] = {
                    "cpu_ms": summary([total_cpu_ms(m["used"]) for m in ms]),
                    "switches": summary([total_switches(m["used"]) for m in ms])}
                programs[name]["callbacks"] = [m["callbacks"] for m in ms]
                # Seconds from the change of state until quiet again (None: not within the limit)
                # and the processor time spent until then; runs from before it was kept have
                # neither.
                settling = [m["settling"] for m in ms if "settling" in m]
                programs[name]["settling"] = {
                    "seconds": [x["seconds"] for x in settling],
                    "cpu_ms": summary([x["cpu_ms"] for x in settling]) if settling else None}
                programs[name]["visibility"] = sorted({str(m["visibility"]) for m in ms})
            pairs = list(zip(measured["shell"], measured["baseline"]))
            states[state] = {
                "programs": programs,
                "paired_cpu_ms": spread([
                    total_cpu_ms(s["used"]) - total_cpu_ms(b["used"])
                    for s, b in pairs]),
                "paired_switches": spread([total_switches(s["used"]) - total_switches(b["used"])
                                           for s, b in pairs]),
            }
        out["variants"][variant] = {
            "states": states,
            "quiet_after_s": {name: [r["quiet_after_s"] for r in runs[name]] for name in PROGRAMS},
            "collections": {name: [collection_places(r) for r in runs[name]] for name in PROGRAMS},
            "collection_wait_s": {name: [r.get("collection_wait_s") for r in runs[name]]
                                  for name in PROGRAMS},
        }
    return out


# What one reading can tell apart: /proc/<pid>/stat counts processor time in clock ticks.
CPU_RESOLUTION_MS = 1000 / os.sysconf("SC_CLK_TCK")


def idle_met(state):
    """The shell spends no more than the baseline within the paired spread: the median of the
    paired differences (shell minus baseline) is no larger than half their range (for processor
    time, plus one clock tick, the unit it is counted in), for processor time and context switches
    alike. With two pairs this asks that the shell spent no more in at least one of them."""
    def within(d, resolution):
        return d["median"] <= (d["max"] - d["min"]) / 2 + resolution

    return (within(state["paired_cpu_ms"], CPU_RESOLUTION_MS)
            and within(state["paired_switches"], 0))
