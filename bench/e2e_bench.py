#!/usr/bin/env python3
"""End-to-end benchmark of the shell against a bare-engine baseline, in one run, on one machine.

Both programs load the same pages from the same loopback HTTPS server (the end-to-end tests' server)
under the X server and session bus that scripts/with-display.sh provides:

1. Start-up: process start to the loopback server holding the request of the page's first script,
   paired runs (one of each program in turn) under an empty session bus and under one with the
   usual desktop services, with the benchmark build's trace of each start-up step.
2. Memory: peak RSS (VmHWM) of the UI process, the web process and the network process, read from
   /proc while the program runs, once the page has loaded and painted.
3. Invocation round trips per second over each transport, sequential and concurrent, small and 1 MiB
   payloads, against the baseline's raw scheme handler and message handler.
4. The core's own cost: the Google Benchmark of the invocation pipeline, when its binary is given.

Writes report.md, chart.svg, startup-pairs.svg, startup-trace.svg and results.json into the output
directory. Only ratios between the two programs measured in the same run mean anything: absolute
figures follow the machine's load.
"""

import argparse
import datetime
import json
import os
import platform
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import server as e2e_server  # noqa: E402  (the end-to-end tests' loopback server)

PAGES = os.path.join(HERE, "pages")
MIB = 1024 * 1024
PROGRAMS = ("baseline", "shell")
# Round trips also run the baseline in the shape of the shell's invoke protocol (see pages/rt.js).
RT_PROGRAMS = ("baseline", "shaped", "shell")


class BenchError(RuntimeError):
    pass


class ReceiptQueue(queue.Queue):
    """The server's report queue, with the wall-clock time each report arrived at the server: the
    start-up figure ends when the server has the page's first request, as an outside observer sees
    it, not when the page says it sent it."""

    def put(self, item, block=True, timeout=None):
        origin, data = item
        if isinstance(data, dict):
            data["received"] = time.time() * 1000
        super().put((origin, data), block, timeout)


# The start-up trace of the benchmark build (base/startup_trace.h), the baseline's in the same format.
TRACE_PREFIX = b"shell-trace "


def read_trace(path):
    """The first trace line of each step in a program's log: {step: (wall-clock ms, resident KiB
    and processor ms of the process that wrote it)}."""
    steps = {}
    for line in (_read(path) or b"").splitlines():
        if not line.startswith(TRACE_PREFIX):
            continue
        parts = line[len(TRACE_PREFIX):].split()
        if len(parts) == 4:
            steps.setdefault(parts[0].decode(), (float(parts[1]), int(parts[2]), float(parts[3])))
    return steps


# ---- processes and memory ------------------------------------------------------------------------


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def descendants(root):
    """Pids of every live descendant of `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = _read(f"/proc/{entry}/stat")
        if not stat:
            continue
        # The command name is in parentheses and may itself hold spaces or parentheses.
        fields = stat[stat.rfind(b")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def role_of(pid):
    cmdline = _read(f"/proc/{pid}/cmdline")
    if not cmdline:
        return None
    exe = os.path.basename(cmdline.split(b"\0")[0].decode(errors="replace"))
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(exe)


def vm_hwm_kib(pid):
    status = _read(f"/proc/{pid}/status")
    if not status:
        return None
    for line in status.decode().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return None


def resident_by_kind(pid, program):
    """Resident KiB of a process now, by what the pages belong to (from /proc/<pid>/smaps)."""
    kinds = {}
    name = None
    for line in (_read(f"/proc/{pid}/smaps") or b"").decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) >= 5 and "-" in fields[0] and ":" in fields[3]:
            path = fields[5] if len(fields) > 5 else ""
            if path == "[heap]":
                name = "heap (malloc)"
            elif path == "" or path.startswith("[anon") or path.startswith("[stack"):
                name = "anonymous (thread arenas, stacks, engine heaps)"
            elif path == program:
                name = "the program's own code and data"
            elif "ipc-extension" in path:
                name = "the web-process extension's code"
            elif "mesa_shader_cache" in path:
                name = "GL shader cache"
            elif ".so" in path:
                name = "shared libraries"
            else:
                name = "other files and shared memory"
        elif fields and fields[0] == "Rss:" and name:
            kinds[name] = kinds.get(name, 0) + int(fields[1])
    return kinds


def cpu_seconds(pid):
    """Processor time the process's live threads have run so far, to the nanosecond (the scheduler's
    own count in /proc/<pid>/task/*/schedstat); the clock-tick count of /proc/<pid>/stat, which
    also has the threads that ended, where the scheduler's is not available."""
    total, seen = 0, False
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        tasks = []
    for task in tasks:
        stat = _read(f"/proc/{pid}/task/{task}/schedstat")
        if stat:
            total += int(stat.split()[0])
            seen = True
    if seen:
        return total / 1e9
    stat = _read(f"/proc/{pid}/stat")
    if not stat:
        return None
    fields = stat[stat.rfind(b")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_by_role(pid):
    """Processor seconds of the UI process and, summed per role, of its engine processes."""
    totals = {"ui": cpu_seconds(pid) or 0.0}
    for child in descendants(pid):
        role = role_of(child)
        if role:
            totals[role] = totals.get(role, 0.0) + (cpu_seconds(child) or 0.0)
    return totals


class MemorySampler:
    """Keeps the largest VmHWM seen for the UI process and for each engine process role."""

    def __init__(self, pid, interval=0.1):
        self.pid = pid
        self.peak = {}
        self.web_processes = set()
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._interval = interval
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def sample(self):
        values = {"ui": vm_hwm_kib(self.pid)}
        for child in descendants(self.pid):
            role = role_of(child)
            if role:
                if role == "web":
                    self.web_processes.add(child)
                kib = vm_hwm_kib(child)
                if kib is not None:
                    values[role] = max(kib, values.get(role) or 0)
        with self._lock:
            for role, kib in values.items():
                if kib is not None:
                    self.peak[role] = max(kib, self.peak.get(role, 0))

    def _run(self):
        while not self._stop.wait(self._interval):
            self.sample()

    def stop(self):
        """Final reading (the caller does this while the program still runs), then stops."""
        self.sample()
        self._stop.set()
        self._thread.join()
        with self._lock:
            return dict(self.peak)


class Program:
    """One run of the shell or of the baseline, in its own process group."""

    def __init__(self, name, argv, env, log_dir, index):
        self.name = name
        self.log = os.path.join(log_dir, f"{name}-{index}.log")
        self._log = open(self.log, "wb")
        self.started = time.time()
        self.proc = subprocess.Popen(argv, env=env, stdout=self._log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.memory = MemorySampler(self.proc.pid)

    def check_running(self):
        if self.proc.poll() is not None:
            raise BenchError(f"{self.name} exited early with {self.proc.returncode}; see {self.log}")

    def stop(self):
        """Peak memory so far, then the end of the program and of every process it started."""
        peak = self.memory.stop() if self.proc.poll() is None else self.memory.peak
        family = descendants(self.proc.pid)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                continue
        # Engine helpers may sit in process groups of their own (the sandbox); they follow their
        # parent's death, but wait for that so the next run starts on a quiet machine.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in family):
            time.sleep(0.02)  # no event to await for another process group's exit
        for pid in family:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self._log.close()
        return peak


# ---- session buses -------------------------------------------------------------------------------

# The desktop services that GTK and the engine talk to on a desktop session's bus, where present:
# the accessibility bus launcher, the settings service and the desktop portal with its document and
# permission stores. A portal not installed on the system may be given as an unpacked package
# (BENCH_PORTAL_ROOT, see bench/run.sh).
DESKTOP_SERVICES = (
    ("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]),
    ("dconf-service", ["/usr/libexec/dconf-service"]),
    ("xdg-permission-store", ["/usr/libexec/xdg-permission-store"]),
    ("xdg-document-portal", ["/usr/libexec/xdg-document-portal"]),
    ("xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal"]),
)

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  {services}
</busconfig>
"""


class SessionBus:
    """A private session bus for the start-up runs. "empty": nothing runs on it and nothing can be
    started through it. "desktop": the usual services can be started on demand, as on a desktop,
    and the ones installed are already running (see DESKTOP_SERVICES)."""

    def __init__(self, kind, tmp):
        self.kind = kind
        self.dir = os.path.join(tmp, f"bus-{kind}")
        os.makedirs(self.dir)
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as fh:
            fh.write(BUS_CONFIG.format(dir=self.dir, services=(
                "<standard_session_servicedirs/>" if kind == "desktop" else "")))
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--nofork", "--print-address=1", f"--config-file={config}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise BenchError(f"the {kind} session bus did not start")
        self.services = []
        self.running = []
        if kind == "desktop":
            self._start_services()

    def _start_services(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        portal_root = os.environ.get("BENCH_PORTAL_ROOT")
        for name, argv in DESKTOP_SERVICES:
            program = argv[0]
            if not os.path.exists(program) and portal_root:
                program = os.path.join(portal_root, argv[0].lstrip("/"))
                env["LD_LIBRARY_PATH"] = os.path.join(portal_root, "usr/lib/x86_64-linux-gnu")
            if not os.path.exists(program):
                continue
            proc = subprocess.Popen([program] + argv[1:], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            self.services.append((name, proc))
        time.sleep(1.0)  # the services claim their names; none of them says when it is done
        self.running = [name for name, proc in self.services if proc.poll() is None]

    def close(self):
        for _, proc in self.services + [("dbus-daemon", self.daemon)]:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)


# ---- taking turns --------------------------------------------------------------------------------

# The round-trip figures in the order the page measures them, with the name of their count in the
# page's configuration.
RT_FIGURES = (("small-sequential", "small_sequential"), ("small-concurrent", "small_concurrent"),
              ("1mib-sequential", "big_sequential"), ("1mib-concurrent", "big_concurrent"))


def turn_order(config, first, second):
    """The slots (program, transport, figure, repetition) of two programs measuring side by side:
    both warm up, then each repetition of each figure runs in one and then in the other, the order
    alternating from one figure to the next."""
    slots, k = [], 0
    for transport in ("scheme", "post-message"):
        counts = config[transport]
        slots += [(first, transport, "warmup", -1), (second, transport, "warmup", -1)]
        for rep in range(config["repetitions"]):
            for figure, count in RT_FIGURES:
                if not counts[count]:
                    continue
                pair = (first, second) if k % 2 == 0 else (second, first)
                k += 1
                slots += [(name, transport, figure, rep) for name in pair]
    return slots


class Turns:
    """Whose turn it is: a page's /turn is answered once the next slot is its own, and the end mark
    of that slot gives the turn to the next."""

    def __init__(self):
        self._cond = threading.Condition()
        self._slots, self._at, self._closed = [], 0, False

    def reset(self, slots):
        with self._cond:
            self._slots, self._at, self._closed = list(slots), 0, False
            self._cond.notify_all()

    def close(self):
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def wait(self, slot, timeout):
        with self._cond:
            mine = lambda: self._at < len(self._slots) and self._slots[self._at] == slot  # noqa: E731
            return self._cond.wait_for(lambda: self._closed or mine(), timeout) and mine()

    def done(self, slot):
        with self._cond:
            if self._at < len(self._slots) and self._slots[self._at] == slot:
                self._at += 1
                self._cond.notify_all()


# ---- the bench ---------------------------------------------------------------------------------


class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="shell-bench-")
        self.runs = 0
        self.homes = {name: os.path.join(self.tmp, f"home-{name}") for name in RT_PROGRAMS}
        for home in self.homes.values():
            os.makedirs(home)
        e2e_server.PAGES = PAGES
        self.config = {
            "repetitions": args.repetitions,
            "scheme": {"warmup": 200, "small_sequential": args.calls,
                       "small_concurrent": args.calls, "big_sequential": args.big_calls,
                       "big_concurrent": args.big_concurrent},
            "post-message": {"warmup": 200, "small_sequential": args.calls,
                             "small_concurrent": args.calls,
                             "big_sequential": args.big_calls_pm,
                             "big_concurrent": args.big_concurrent_pm},
        }
        e2e_server.ROUTES["/bench-config"] = lambda handler, origin: handler.send_body(
            200, json.dumps(self.config), "application/json")
        e2e_server.ROUTES["/mark"] = self._mark
        e2e_server.ROUTES["/turn"] = self._turn
        self.turns = Turns()
        self.pair_runs = 0
        self.programs = {}  # the programs of the current run, by the name their pages give
        self.marks = []
        self.bus = None  # the session bus of the start-up runs; None: the caller's
        self.server = e2e_server.Server(args.cert, args.key,
                                        {"hub": args.hub_port, "remote": args.remote_port},
                                        "startup.html")
        self.server.reports = ReceiptQueue()
        self.server.headers_for["rt-pm.html"] = {"Content-Security-Policy": "connect-src 'self'"}
        self.url = f"https://127.0.0.1:{args.hub_port}/"

    @staticmethod
    def _query(handler):
        # In the query: the server has read the body before it calls a route.
        query = urllib.parse.parse_qs(urllib.parse.urlparse(handler.path).query)
        data = {k: v[0] for k, v in query.items()}
        data["rep"] = int(data.get("rep", 0))
        return data

    def _mark(self, handler, origin):
        # Read before answering: the page starts the figure once this answer arrives.
        data = self._query(handler)
        program = self.programs.get(data.get("who"))
        cpu = cpu_by_role(program.proc.pid) if program else {}
        self.marks.append((data, cpu))
        if data.get("phase") == "end":
            self.turns.done((data.get("who"), data.get("transport"), data.get("figure"),
                             data["rep"]))
        handler.send_body(200, "ok", "text/plain")

    def _turn(self, handler, origin):
        data = self._query(handler)
        slot = (data.get("who"), data.get("transport"), data.get("figure"), data["rep"])
        if self.turns.wait(slot, self.args.rt_timeout):
            handler.send_body(200, "ok", "text/plain")
        else:
            handler.send_body(503, f"no turn for {slot}", "text/plain")

    def close(self):
        self.turns.close()
        self.server.close()
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, name):
        # The same environment as the end-to-end tests (tests/e2e/harness.py), a home per program.
        home = self.homes[name]
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "GDK_BACKEND": "x11",
        })
        env.pop("SHELL_WEBVIEW_AUTOMATION", None)
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    def program_path(self, name):
        return os.path.realpath(self.args.shell if name == "shell" else self.args.baseline)

    def start(self, name, beside=False, paired=False):
        """Starts a program; `beside`: next to the one already started for the same run; `paired`:
        the first of two that take turns (the baseline's page beside the shell is the shaped one)."""
        argv = {"shell": [self.args.shell], "baseline": [self.args.baseline, self.url],
                "shaped": [self.args.baseline, "--shaped", self.url]}[name]
        if not beside:
            self.config["shaped"] = name == "shaped" or paired
            self.config["paired"] = paired
            # Reports of an earlier run must not be taken for this one's.
            while True:
                try:
                    self.server.reports.get_nowait()
                except queue.Empty:
                    break
            self.marks = []
            self.programs = {}
        self.runs += 1
        program = Program(name, argv, self.env(name), self.tmp, self.runs)
        # The page of the raw baseline calls itself "baseline", the shaped one "shaped".
        self.programs[name] = program
        return program

    def wait_report(self, program, kinds, timeout):
        deadline = time.monotonic() + timeout
        while True:
            program.check_running()
            left = deadline - time.monotonic()
            if left <= 0:
                raise BenchError(f"{program.name}: no {'/'.join(kinds)} report within {timeout}s; "
                                 f"see {program.log}")
            try:
                _, data = self.server.reports.get(timeout=min(left, 0.5))
            except queue.Empty:
                continue
            if isinstance(data, dict) and data.get("kind") in kinds:
                return data

    # -- 1 and 2: start-up and memory

    def startup_run(self, name):
        self.server.root_page = "startup.html"
        program = self.start(name)
        try:
            first = self.wait_report(program, ("first-script",), 60)
            if first["shell"] != (name == "shell"):
                raise BenchError(f"{name}: the page saw the wrong program (shell={first['shell']})")
            self.wait_report(program, ("loaded",), 60)
            time.sleep(self.args.settle)  # let the engine finish what loading started
            resident = {"ui": resident_by_kind(program.proc.pid, self.program_path(name))}
            for child in descendants(program.proc.pid):
                if role_of(child) == "web":
                    resident["web"] = resident_by_kind(child, "")
        finally:
            peak = program.stop()
        start = program.started * 1000
        trace = read_trace(program.log)
        steps = {step: t - start for step, (t, _, _) in trace.items()}
        trace_kib = {step: kib for step, (_, kib, _) in trace.items()}
        trace_cpu = {step: cpu for step, (_, _, cpu) in trace.items()}
        steps["navigation"] = first["navigationStart"] - start
        steps["first-script"] = first["t"] - start
        steps["request"] = first["received"] - start
        return {
            # Process start to the server holding the request the page's first script sent.
            "startup_ms": first["received"] - start,
            "script_ms": first["t"] - start,
            "to_navigation_ms": first["navigationStart"] - start,
            "navigation_to_script_ms": first["t"] - first["navigationStart"],
            "steps_ms": steps,
            "steps_rss_kib": trace_kib,
            "steps_cpu_ms": trace_cpu,
            "view": first.get("view"),
            "resident_kib": resident,
            "peak_kib": peak,
        }

    def startup(self):
        """Interleaved start-up runs under each session bus: {bus: {program: [run]}}, and the
        desktop services that were running on the desktop bus."""
        by_bus, services = {}, []
        for kind in self.args.buses:
            self.bus = SessionBus(kind, self.tmp)
            services = services or self.bus.running
            try:
                by_bus[kind] = self._startup_runs(kind)
            finally:
                self.bus.close()
                self.bus = None
        return {"buses": by_bus, "desktop_services": services}

    def _startup_runs(self, kind):
        runs = {name: [] for name in PROGRAMS}
        # One run of each first, not counted: it starts what the bus starts on demand, creates the
        # program's data directories and fills the file cache. The homes are kept across runs.
        for name in PROGRAMS:
            self.startup_run(name)
        for i in range(self.args.runs):
            order = PROGRAMS if i % 2 == 0 else tuple(reversed(PROGRAMS))
            for name in order:
                runs[name].append(self.startup_run(name))
            log(f"start-up run {i + 1}/{self.args.runs} ({kind} bus): " + ", ".join(
                f"{n} {runs[n][-1]['startup_ms']:.0f} ms" for n in PROGRAMS))
        return runs

    # -- 3: round trips

    def _attach_cpu(self, name, results):
        """Processor time of each of the program's processes between the marks around each
        measured figure."""
        begins = {}
        for data, cpu in self.marks:
            if data.get("who") != name:
                continue
            key = (data["transport"], data["figure"], data["rep"])
            if data["phase"] == "begin":
                begins[key] = cpu
                continue
            start = begins.pop(key, None)
            if start is None or data["transport"] not in results:
                continue
            for sample in results[data["transport"]]["samples"]:
                if (sample["figure"], sample["rep"]) == key[1:]:
                    sample["cpu_ms"] = {role: 1000 * (cpu[role] - start.get(role, 0.0))
                                        for role in cpu}

    def _collect(self, programs, timeout):
        """Both transports' reports of each program, until each has said it is done."""
        results = {name: {} for name in programs}
        done = set()
        deadline = time.monotonic() + timeout
        while len(done) < len(programs):
            for program in programs.values():
                program.check_running()
            if time.monotonic() > deadline:
                missing = sorted(set(programs) - done)
                raise BenchError(f"{', '.join(missing)}: round trips not done within {timeout}s; "
                                 f"see {', '.join(programs[m].log for m in missing)}")
            try:
                _, data = self.server.reports.get(timeout=0.5)
            except queue.Empty:
                continue
            if not isinstance(data, dict) or data.get("who") not in programs:
                continue
            if data.get("kind") == "rt-error":
                raise BenchError(f"{data['who']} {data['transport']}: {data['error']}")
            if data.get("kind") == "rt":
                results[data["who"]][data["transport"]] = data
            elif data.get("kind") == "rt-done":
                done.add(data["who"])
        return results

    def roundtrip_run(self, name):
        """One program alone: the raw baseline."""
        self.server.root_page = "rt.html"
        program = self.start(name)
        try:
            results = self._collect({name: program}, self.args.rt_timeout)[name]
        finally:
            peak = program.stop()
        self._attach_cpu(name, results)
        return {"transports": results, "peak_kib": peak}

    def roundtrip_pair_run(self):
        """The shell and the shaped baseline side by side, taking turns figure by figure: each
        repetition of a figure runs in one while the other waits, then in the other, seconds
        apart, so that a pair sees the same machine."""
        self.server.root_page = "rt.html"
        order = ("shaped", "shell") if self.pair_runs % 2 == 0 else ("shell", "shaped")
        self.pair_runs += 1
        self.turns.reset(turn_order(self.config, *order))
        programs = {}
        try:
            for name in order:
                programs[name] = self.start(name, beside=bool(programs), paired=True)
            results = self._collect(programs, 2 * self.args.rt_timeout)
        finally:
            self.turns.close()
            peaks = {name: program.stop() for name, program in programs.items()}
        out = {}
        for name in order:
            self._attach_cpu(name, results[name])
            out[name] = {"transports": results[name], "peak_kib": peaks[name]}
        return out

    def roundtrips(self):
        runs = {name: [] for name in RT_PROGRAMS}
        for i in range(self.args.rt_runs):
            for step in (("baseline", "pair") if i % 2 == 0 else ("pair", "baseline")):
                if step == "baseline":
                    runs["baseline"].append(self.roundtrip_run("baseline"))
                else:
                    for name, run in self.roundtrip_pair_run().items():
                        runs[name].append(run)
                log(f"round-trip run {i + 1}/{self.args.rt_runs}: {step} done")
        return runs

    # -- 4: the pipeline's micro benchmark

    def pipeline(self):
        if not self.args.pipeline_bench:
            return None
        out = subprocess.run([self.args.pipeline_bench, "--benchmark_format=json",
                              f"--benchmark_min_time={self.args.pipeline_min_time}"],
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise BenchError(f"pipeline bench failed: {out.stderr[-2000:]}")
        return json.loads(out.stdout)


def log(message):
    print(f"[bench] {message}", flush=True)


# ---- figures -------------------------------------------------------------------------------------


def summary(values):
    values = sorted(values)
    return {"min": values[0], "median": statistics.median(values), "max": values[-1],
            "n": len(values)}


def spread(values):
    """Summary with the quartiles, for distributions the report shows whole."""
    out = summary(values)
    if len(values) >= 4:
        q = statistics.quantiles(values, n=4)
        out.update({"q1": q[0], "q3": q[2]})
    else:
        out.update({"q1": out["min"], "q3": out["max"]})
    out["values"] = list(values)
    return out


# The start-up steps in the order they happen (see base/startup_trace.h and the baseline's own);
# (step, label, which programs trace it).
STEPS = (
    ("entry", "process entry (main)", PROGRAMS),
    ("settings", "settings thread joined", ("shell",)),
    ("toolkit", "toolkit initialised", PROGRAMS),
    ("app-startup", "application registered (startup)", ("shell",)),
    ("menu", "menu bar model and keys installed", ("shell",)),
    ("activate", "application activated", PROGRAMS),
    ("web-context", "web context, extension and network session", ("shell",)),
    ("certificate", "test certificate trusted (test builds)", ("shell",)),
    ("scripts", "start-up scripts added", ("shell",)),
    ("view", "webview created", PROGRAMS),
    ("load", "page load asked for", PROGRAMS),
    ("web-process", "web process launched", PROGRAMS),
    ("window", "window built and shown", PROGRAMS),
    ("extension", "extension loaded (web process)", ("shell",)),
    ("navigation", "navigation started (page clock)", PROGRAMS),
    ("document", "document's window object made (web process)", ("shell",)),
    ("document-ready", "extension's handler installed (web process)", ("shell",)),
    ("first-script", "page's first script runs (page clock)", PROGRAMS),
    ("request", "server has its first request", PROGRAMS),
)


def analyse_startup(runs):
    out = {}
    for name in PROGRAMS:
        rs = runs[name]
        steps, cpu = {}, {}
        for step, _, _ in STEPS:
            values = [r["steps_ms"][step] for r in rs if step in r.get("steps_ms", {})]
            if values:
                steps[step] = statistics.median(values)
            values = [r["steps_cpu_ms"][step] for r in rs if step in r.get("steps_cpu_ms", {})]
            if values:
                cpu[step] = statistics.median(values)
        out[name] = {
            "startup_ms": summary([r["startup_ms"] for r in rs]),
            "script_ms": summary([r["script_ms"] for r in rs]),
            "to_navigation_ms": summary([r["to_navigation_ms"] for r in rs]),
            "navigation_to_script_ms": summary([r["navigation_to_script_ms"] for r in rs]),
            "steps_ms": steps,
            "steps_cpu_ms": cpu,
            "views": sorted({json.dumps(r.get("view"), sort_keys=True) for r in rs}),
        }
    # Paired differences of the interleaved runs: run i of both programs saw the same load.
    pairs = [s["startup_ms"] - b["startup_ms"] for s, b in zip(runs["shell"], runs["baseline"])]
    out["paired_difference_ms"] = spread(pairs)
    out["paired_relative"] = (statistics.median(pairs) /
                              out["baseline"]["startup_ms"]["median"])
    return out


def analyse(startup, rt_runs):
    figures = {"startup": {}, "memory": {}, "roundtrips": {}, "faults": [],
               "desktop_services": startup["desktop_services"]}
    all_runs = {name: [] for name in PROGRAMS}
    for bus, runs in startup["buses"].items():
        figures["startup"][bus] = analyse_startup(runs)
        for name in PROGRAMS:
            all_runs[name] += runs[name]
    for name in PROGRAMS:
        runs = all_runs[name]
        figures["memory"][name] = {
            role: summary([r["peak_kib"][role] / 1024 for r in runs if role in r["peak_kib"]])
            for role in ("ui", "web", "network")
        }
        figures["memory"][name]["ui+web"] = summary(
            [(r["peak_kib"]["ui"] + r["peak_kib"]["web"]) / 1024 for r in runs
             if "ui" in r["peak_kib"] and "web" in r["peak_kib"]])
        figures["memory"][name + "_under_load"] = {
            role: summary([r["peak_kib"][role] / 1024 for r in rt_runs[name]
                           if role in r["peak_kib"]])
            for role in ("ui", "web", "network")
        } if rt_runs.get(name) else {}
    # What the resident memory is, by kind of page, once the page has loaded: median per program.
    breakdown = {}
    for role in ("ui", "web"):
        kinds = sorted({k for name in PROGRAMS for r in all_runs[name]
                        for k in r.get("resident_kib", {}).get(role, {})})
        breakdown[role] = {
            kind: {name: statistics.median([r["resident_kib"][role].get(kind, 0) / 1024
                                            for r in all_runs[name]
                                            if role in r.get("resident_kib", {})] or [0])
                   for name in PROGRAMS}
            for kind in kinds}
    figures["memory"]["breakdown"] = breakdown

    for name in RT_PROGRAMS:
        per = {}
        for run in rt_runs.get(name, []):
            for transport, r in run["transports"].items():
                if r["warmup"]["faults"]:
                    figures["faults"].append(f"{name} {transport} warm-up: {r['warmup']}")
                if name == "shell":
                    expected_warnings = 1 if transport == "post-message" else 0
                    if r["fallbackWarnings"] != expected_warnings:
                        figures["faults"].append(
                            f"shell {transport}: {r['fallbackWarnings']} fallback warnings, "
                            f"expected {expected_warnings}")
                    if r["callbacksLeft"]:
                        figures["faults"].append(
                            f"shell {transport}: {r['callbacksLeft']} callbacks left registered")
                for s in r["samples"]:
                    if s["faults"]:
                        figures["faults"].append(
                            f"{name} {transport} {s['figure']}: {s['faults']} of {s['n']} "
                            f"not as expected, first: {s['firstFault']}")
                    entry = per.setdefault(f"{transport}/{s['figure']}", {
                        "rates": [], "ms": [], "calls": 0, "ok": 0, "cpu_us": {}})
                    for role, ms in s.get("cpu_ms", {}).items():
                        entry["cpu_us"].setdefault(role, []).append(1000 * ms / s["n"])
                    entry["rates"].append(s["n"] / (s["ms"] / 1000))
                    entry["ms"].append(s["ms"] / s["n"])
                    entry["calls"] += s["n"]
                    entry["ok"] += s["ok"]
        figures["roundtrips"][name] = {
            key: {"per_second": summary(v["rates"]), "ms_per_call": summary(v["ms"]),
                  "calls": v["calls"], "answered_as_expected": v["ok"],
                  "cpu_us_per_call": {role: summary(us) for role, us in v["cpu_us"].items()}}
            for key, v in per.items()
        }
    # Paired ratios: each repetition of a figure in the shell against the same repetition in the
    # shaped baseline, which ran beside it, the two taking turns. The machine's load drifts over
    # seconds to minutes and moves both of a pair alike; the pooled medians above take each
    # program's good and bad moments wherever they fell.
    def rates(run):
        return {(f"{transport}/{sample['figure']}", sample["rep"]): sample["n"] / (sample["ms"] / 1000)
                for transport, r in run["transports"].items() for sample in r["samples"]}

    paired = {}
    for shell_run, shaped_run in zip(rt_runs.get("shell", []), rt_runs.get("shaped", [])):
        a, b = rates(shell_run), rates(shaped_run)
        for key in sorted(a.keys() & b.keys()):
            paired.setdefault(key[0], []).append(a[key] / b[key])
    figures["roundtrips_paired"] = {key: spread(v) for key, v in paired.items()}
    return figures


# ---- report ------------------------------------------------------------------------------------


def machine():
    def run(*cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.strip()
        except OSError:
            return ""

    cpu = ""
    for line in (_read("/proc/cpuinfo") or b"").decode().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem_kib = 0
    for line in (_read("/proc/meminfo") or b"").decode().splitlines():
        if line.startswith("MemTotal:"):
            mem_kib = int(line.split()[1])
    os_name = ""
    for line in (_read("/etc/os-release") or b"").decode().splitlines():
        if line.startswith("PRETTY_NAME="):
            os_name = line.split("=", 1)[1].strip('"')
    return {
        "cpu": cpu, "cpus": os.cpu_count(), "memory_gib": round(mem_kib / MIB, 1),
        "os": os_name, "kernel": platform.release(),
        "webkitgtk": run("pkg-config", "--modversion", "webkitgtk-6.0"),
        "gtk": run("pkg-config", "--modversion", "gtk4"),
    }


def load_average():
    return [round(x, 2) for x in os.getloadavg()]


TRANSPORT_NAMES = {"scheme": "custom scheme", "post-message": "post-message"}
BASELINE_EQUIVALENT = {"scheme": "raw scheme handler, answered at once",
                       "post-message": "message handler, answered by script evaluation"}


BUS_NAMES = {"empty": "empty session bus", "desktop": "session bus with desktop services"}
STARTUP_TARGET = 0.02  # median paired difference, as a fraction of the baseline's median
MEMORY_TARGET_MIB = 3.0  # UI + web process peak RSS over the baseline's
RT_TARGET = 0.95  # round trips per second, shell / shaped baseline


def targets(f):
    """Rows (label, shell, reference, reference name, ratio text, target text, met, raw ratio)."""
    rows = []
    for bus, st in f["startup"].items():
        s, b = st["shell"]["startup_ms"]["median"], st["baseline"]["startup_ms"]["median"]
        d = st["paired_difference_ms"]["median"]
        rows.append((f"Start-up, {BUS_NAMES.get(bus, bus)} (ms, median)", s, b, "baseline",
                     f"{d:+.1f} ms ({100 * st['paired_relative']:+.1f} %)",
                     f"paired difference <= {100 * STARTUP_TARGET:.0f} %",
                     st["paired_relative"] <= STARTUP_TARGET, f"{s / b:.3f}"))
    s, b = f["memory"]["shell"]["ui+web"]["median"], f["memory"]["baseline"]["ui+web"]["median"]
    rows.append(("UI + web process peak RSS, median (MiB)", s, b, "baseline", f"{s - b:+.1f} MiB",
                 f"<= +{MEMORY_TARGET_MIB:.0f} MiB", s - b <= MEMORY_TARGET_MIB, f"{s / b:.3f}"))
    rt = f["roundtrips"]
    for transport in ("scheme", "post-message"):
        for mode in ("sequential", "concurrent"):
            key = f"{transport}/small-{mode}"
            s, sh, b = (rt.get(p, {}).get(key) for p in ("shell", "shaped", "baseline"))
            if not s or not sh or not b:
                continue
            s, sh, b = (v["per_second"]["median"] for v in (s, sh, b))
            pair = f.get("roundtrips_paired", {}).get(key)
            if pair:
                # Judged by the paired ratio, as the start-up is by the paired difference.
                rows.append((f"Round trips/s, {TRANSPORT_NAMES[transport]}, {mode}", s, sh,
                             "shaped", f"{pair['median']:.3f} paired ({pair['n']} pairs; "
                             f"pooled {s / sh:.3f})", f"paired ratio >= {RT_TARGET:.2f}",
                             pair["median"] >= RT_TARGET, f"{s / b:.3f}"))
                continue
            rows.append((f"Round trips/s, {TRANSPORT_NAMES[transport]}, {mode}", s, sh, "shaped",
                         f"{s / sh:.3f}", f">= {RT_TARGET:.2f}", s / sh >= RT_TARGET,
                         f"{s / b:.3f}"))
    s = rt["shell"].get("scheme/1mib-sequential")
    b = rt["baseline"].get("scheme/1mib-sequential")
    if s and b:
        s, b = s["ms_per_call"]["median"], b["ms_per_call"]["median"]
        rows.append(("1 MiB raw body over the custom scheme (ms per call)", s, b, "baseline",
                     f"{s / b:.3f}", "<= 1.10", s / b <= 1.1, f"{s / b:.3f}"))
    return rows


def fmt(x, digits=1):
    return f"{x:,.{digits}f}"


def write_report(out_dir, info, f, pipeline, args, started, loads):
    rows = targets(f)
    lines = []
    add = lines.append
    add("# Shell against the bare engine")
    add("")
    add(f"Written by `bash bench/run.sh` on {started} (UTC). Both programs load the same pages from "
        "the same loopback HTTPS server under one private X server (Xvfb, software rendering); "
        "the baseline is bench/baseline/baseline.cpp, GTK 4 + WebKitGTK 6.0 and nothing else. "
        "Only the ratios mean something: absolute figures follow the machine's load.")
    add("")
    add(f"- Machine: {info['cpu']}, {info['cpus']} CPUs, {info['memory_gib']} GiB; {info['os']}, "
        f"Linux {info['kernel']}")
    add(f"- Engine: WebKitGTK {info['webkitgtk']} (webkitgtk-6.0), GTK {info['gtk']}")
    add(f"- Load average (1, 5, 15 min): {loads['before']} before, {loads['after']} after")
    services = ", ".join(f.get("desktop_services") or []) or "none found"
    add(f"- Runs: {args.runs} interleaved start-up runs per program under each session bus "
        f"({', '.join(BUS_NAMES.get(b, b) for b in f['startup'])}; desktop services running: "
        f"{services}), after one uncounted run of each; each program keeps its home across runs. "
        f"{args.rt_runs} round-trip runs per program (the raw baseline alone, the shaped "
        "baseline and the shell side by side taking turns), each measuring every figure "
        f"{args.repetitions} times: {args.calls:,} calls per small-payload figure, "
        f"{args.big_calls} (sequential) and {args.big_concurrent} (concurrent) per 1 MiB figure "
        f"over the scheme, {args.big_calls_pm} and {args.big_concurrent_pm} over post-message")
    add("")
    add("## Targets")
    add("")
    add("| Figure | Shell | Reference | Reference is | Shell against reference | Target | Met | "
        "Shell / raw baseline |")
    add("|---|---:|---:|---|---:|---:|:---:|---:|")
    for label, s, b, ref, ratio, target, met, raw in rows:
        add(f"| {label} | {fmt(s)} | {fmt(b)} | {ref} | {ratio} | {target} | "
            f"{'yes' if met else '**no**'} | {raw} |")
    add("")
    add("Start-up is judged by the paired difference (shell minus baseline, run by run, as a share "
        "of the baseline's median), memory by the UI and web processes' peak resident sets added "
        "up, and the small-payload round trips against the shaped baseline, run by run (section 3): "
        "the bare engine doing the invoke protocol's own work, since the transport is prescribed "
        "and its cost in the engine is not the shell's to remove. The raw baseline, the engine's "
        "physical limit, stays beside each figure.")
    add("")
    if f["faults"]:
        add("**Faults seen during the run:**")
        add("")
        for fault in f["faults"]:
            add(f"- {fault}")
        add("")
    add("![Shell against baseline](chart.svg)")
    add("")

    add("## 1. Start-up")
    add("")
    add("From just before the driver starts the program (its wall clock) to the moment the loopback "
        "server has the request that the page's first script sends: what an observer outside "
        "both programs sees. The page's own clock at its first script is beside it.")
    add("")
    add("| Session bus | Program | Start-up min | median | max | Page's first script, median | "
        "Start to navigation, median | Navigation to first script, median |")
    add("|---|---|---:|---:|---:|---:|---:|---:|")
    for bus, st in f["startup"].items():
        for name in PROGRAMS:
            s = st[name]
            add(f"| {BUS_NAMES.get(bus, bus)} | {name} | {fmt(s['startup_ms']['min'])} ms | "
                f"{fmt(s['startup_ms']['median'])} ms | {fmt(s['startup_ms']['max'])} ms | "
                f"{fmt(s['script_ms']['median'])} ms | {fmt(s['to_navigation_ms']['median'])} ms | "
                f"{fmt(s['navigation_to_script_ms']['median'])} ms |")
    add("")
    add("Paired differences (shell minus baseline, run by run; negative: the shell's page ran "
        "first), every pair in the picture below:")
    add("")
    add("| Session bus | Pairs | Median | Median / baseline median | Quartiles | Range | "
        "Shell first in |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    for bus, st in f["startup"].items():
        d = st["paired_difference_ms"]
        ahead = sum(1 for v in d["values"] if v < 0)
        add(f"| {BUS_NAMES.get(bus, bus)} | {d['n']} | {d['median']:+.1f} ms | "
            f"{100 * st['paired_relative']:+.1f} % | {d['q1']:+.1f} to {d['q3']:+.1f} ms | "
            f"{d['min']:+.1f} to {d['max']:+.1f} ms | {ahead} of {d['n']} |")
    add("")
    add("![Paired start-up differences](startup-pairs.svg)")
    add("")
    add("What the page saw of its view at its first script, in every run (the same in both "
        "programs, or the comparison would not be fair): " + "; ".join(
            f"{name}: {', '.join(st[name]['views'])}" for st in list(f["startup"].values())[:1]
            for name in PROGRAMS) + ".")
    add("")
    add("### The start-up, step by step")
    add("")
    add("Median time of each step from the process start, in ms (the benchmark build's trace on "
        "standard error, base/startup_trace.h; the baseline traces the same steps that it has). "
        "The shell asks for its page as soon as its webview exists, before it builds the window, "
        "so that the engine's web process starts while the window, its menu bar and the first "
        "rendering set-up are made; the baseline, like any program that loads once its window is "
        "shown, asks after.")
    add("")
    buses = list(f["startup"])
    def step_table(figure):
        # One row per traced step, one column per program under each bus; steps no run has left out.
        add("| Step | " + " | ".join(f"{name}, {bus} bus" for bus in buses for name in PROGRAMS)
            + " |")
        add("|---|" + "---:|" * (len(buses) * len(PROGRAMS)))
        for step, label, _ in STEPS:
            cells = []
            for bus in buses:
                for name in PROGRAMS:
                    v = f["startup"][bus][name][figure].get(step)
                    cells.append(fmt(v) if v is not None else "-")
            if any(c != "-" for c in cells):
                add(f"| {label} (`{step}`) | " + " | ".join(cells) + " |")

    step_table("steps_ms")
    add("")
    add("![Start-up steps](startup-trace.svg)")
    add("")
    add("Processor time (user + system, all threads) that the process tracing the step had used by "
        "then, median ms: the UI process, or the web process for the extension's steps. It tells "
        "what each step costs whatever the machine's load, where the wall clock above also tells "
        "what waited for what.")
    add("")
    step_table("steps_cpu_ms")
    add("")

    add("## 2. Memory")
    add("")
    add("Peak resident set (VmHWM) in MiB, read from /proc while the program runs; median over the "
        "start-up runs of both buses (the page loaded and painted, then a short settle), and under "
        "the load of the round-trip runs.")
    add("")
    add("| Process | Shell | Baseline | Difference | Shell under round-trip load | Baseline under "
        "round-trip load |")
    add("|---|---:|---:|---:|---:|---:|")
    for role, label in (("ui", "UI process"), ("web", "Web process"), ("ui+web", "UI + web"),
                        ("network", "Network process")):
        s = f["memory"]["shell"].get(role)
        b = f["memory"]["baseline"].get(role)
        if not s or not b:
            continue
        sl = f["memory"].get("shell_under_load", {}).get(role)
        bl = f["memory"].get("baseline_under_load", {}).get(role)
        add(f"| {label} | {fmt(s['median'])} | {fmt(b['median'])} | "
            f"{s['median'] - b['median']:+.1f} | {fmt(sl['median']) if sl else '-'} | "
            f"{fmt(bl['median']) if bl else '-'} |")
    add("")
    add("What the resident memory is once the page has loaded, by kind of page (from "
        "/proc/<pid>/smaps; MiB, median over the start-up runs). Kinds that differ by less than "
        "0.05 MiB are left out.")
    add("")
    add("| Process | Kind | Shell | Baseline | Difference |")
    add("|---|---|---:|---:|---:|")
    for role, label in (("ui", "UI"), ("web", "Web")):
        for kind, v in f["memory"]["breakdown"].get(role, {}).items():
            diff = v["shell"] - v["baseline"]
            if abs(diff) >= 0.05:
                add(f"| {label} | {kind} | {fmt(v['shell'], 2)} | {fmt(v['baseline'], 2)} | "
                    f"{diff:+.2f} |")
    add("")

    add("## 3. Invocation round trips")
    add("")
    add("Shell: `__SHELL_INTERNALS__.invoke('plugin:window|inner_size', payload)`; every answer is "
        "the refusal \"Command plugin:window|inner_size not allowed by ACL\", and each one is "
        "checked and counted. Baseline: the raw equivalents "
        f"({BASELINE_EQUIVALENT['scheme']}; {BASELINE_EQUIVALENT['post-message']}). Shaped: the "
        "baseline program with `--shaped` and a page that does the invoke protocol's work itself "
        "(random callback ids in a map, a promise, the payload replacer, the four request headers "
        "or the full message object; the handler reads the request headers and answers with the "
        "shell's four response headers): what the protocol costs in the bare engine, without the "
        "shell's code. Sequential awaits each call; concurrent starts them all at once. Small "
        "payload: a JSON object of about 70 bytes; 1 MiB: a `Uint8Array` (raw body over the "
        "scheme, a JSON array of numbers over post-message, in all three). Calls per second, "
        "median over all repetitions (min-max).")
    add("")
    add("| Transport | Figure | Baseline | Shaped | Shell | Shell / baseline | Shell / shaped | "
        "Shell answers checked |")
    add("|---|---|---:|---:|---:|---:|---:|---:|")
    rt = f["roundtrips"]

    def rate(program, key):
        v = rt.get(program, {}).get(key)
        if not v:
            return "-"
        p = v["per_second"]
        return f"{fmt(p['median'], 0)} ({fmt(p['min'], 0)}-{fmt(p['max'], 0)})"

    def ratio(a, b, key):
        va, vb = rt.get(a, {}).get(key), rt.get(b, {}).get(key)
        if not va or not vb:
            return "-"
        return f"{va['per_second']['median'] / vb['per_second']['median']:.3f}"

    for key in sorted(rt["baseline"], key=lambda k: (k.split("/")[0] != "scheme", k)):
        s = rt["shell"].get(key)
        if not s:
            continue
        transport, figure = key.split("/")
        add(f"| {TRANSPORT_NAMES[transport]} | {figure} | {rate('baseline', key)} | "
            f"{rate('shaped', key)} | {rate('shell', key)} | {ratio('shell', 'baseline', key)} | "
            f"{ratio('shell', 'shaped', key)} | {s['answered_as_expected']:,} / {s['calls']:,} |")
    add("")
    paired = f.get("roundtrips_paired", {})
    if paired:
        add("Shell against the shaped baseline, pair by pair. The two run side by side and take "
            "turns: each repetition of a figure runs in one program while the other waits, then in "
            "the other (the order alternating from one figure to the next), so the two halves of a "
            "pair are seconds apart and see the same machine. The small-payload targets are judged "
            "by the median of these ratios; the pooled medians above stay for reference.")
        add("")
        add("| Transport | Figure | Pairs | Median | Quartiles | Range | Shell ahead in |")
        add("|---|---|---:|---:|---:|---:|---:|")
        for key in sorted(paired, key=lambda k: (k.split("/")[0] != "scheme", k)):
            transport, figure = key.split("/")
            p = paired[key]
            ahead = sum(1 for v in p["values"] if v > 1)
            add(f"| {TRANSPORT_NAMES[transport]} | {figure} | {p['n']} | {p['median']:.3f} | "
                f"{p['q1']:.3f} to {p['q3']:.3f} | {p['min']:.3f} to {p['max']:.3f} | "
                f"{ahead} of {p['n']} |")
        add("")
    add("Processor time per call in microseconds (median over the repetitions), read from the "
        "scheduler's own count for every thread of each process (/proc/<pid>/task/*/schedstat) "
        "around each measured figure: where the work is done, whatever the machine's load.")
    add("")
    add("| Transport | Figure | UI baseline | UI shaped | UI shell | Web baseline | Web shaped | "
        "Web shell |")
    add("|---|---|---:|---:|---:|---:|---:|---:|")
    for key in sorted(rt["baseline"], key=lambda k: (k.split("/")[0] != "scheme", k)):
        if key not in rt["shell"]:
            continue
        transport, figure = key.split("/")
        cells = []
        for role in ("ui", "web"):
            for program in RT_PROGRAMS:
                c = rt.get(program, {}).get(key, {}).get("cpu_us_per_call", {}).get(role)
                cells.append(fmt(c["median"], 1) if c else "-")
        add(f"| {TRANSPORT_NAMES[transport]} | {figure} | " + " | ".join(cells) + " |")
    add("")

    add("## 4. The core's own cost")
    add("")
    if pipeline:
        add("The Google Benchmark of the invocation pipeline (bench/pipeline_bench.cpp), same "
            "build, for reference: the part of each round trip that is the shell's own code. A "
            "`_Cold` figure evicts the caches before each call (outside the timing), as the "
            "engine's work between two calls does in the running shell; the others run warm.")
        add("")
        add("| Benchmark | Time per iteration | CPU per iteration | Iterations |")
        add("|---|---:|---:|---:|")
        for b in pipeline.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            unit = b.get("time_unit", "ns")
            digits = 0 if unit == "ns" else 2  # a figure in ms would lose its digits
            add(f"| {b['name']} | {b['real_time']:,.{digits}f} {unit} | "
                f"{b['cpu_time']:,.{digits}f} {unit} | {b['iterations']:,} |")
    else:
        add("Not run (no pipeline benchmark binary was given).")
    add("")
    with open(os.path.join(out_dir, "report.md"), "w") as fh:
        fh.write("\n".join(lines))


def write_chart(out_dir, f):
    """Horizontal bars, one pair per figure: the baseline at 100 % and the shell relative to it,
    with the figure's target as a red tick where it has one."""
    # (label, shell, baseline, shaped or None, higher is better, target as a fraction of baseline)
    rows = []
    rt = f["roundtrips"]
    shaped = rt.get("shaped", {})
    for bus, st in f["startup"].items():
        b = st["baseline"]["startup_ms"]["median"]
        rows.append((f"Start-up, {BUS_NAMES.get(bus, bus)} (ms)", st["shell"]["startup_ms"]["median"],
                     b, None, False, 1 + STARTUP_TARGET))
    s, b = f["memory"]["shell"]["ui+web"]["median"], f["memory"]["baseline"]["ui+web"]["median"]
    rows.append(("UI + web process peak RSS (MiB)", s, b, None, False, (b + MEMORY_TARGET_MIB) / b))
    for transport in ("scheme", "post-message"):
        for mode in ("sequential", "concurrent"):
            key = f"{transport}/small-{mode}"
            if key not in rt["shell"] or key not in rt["baseline"]:
                continue
            b = rt["baseline"][key]["per_second"]["median"]
            sh = shaped[key]["per_second"]["median"] if key in shaped else None
            rows.append((f"Round trips/s, {TRANSPORT_NAMES[transport]}, {mode}",
                         rt["shell"][key]["per_second"]["median"], b, sh, True,
                         RT_TARGET * sh / b if sh else None))
    key = "scheme/1mib-sequential"
    if key in rt["shell"] and key in rt["baseline"]:
        rows.append(("1 MiB raw body over the custom scheme (ms per call)",
                     rt["shell"][key]["ms_per_call"]["median"],
                     rt["baseline"][key]["ms_per_call"]["median"],
                     shaped[key]["ms_per_call"]["median"] if key in shaped else None, False, 1.1))
    for role, label in (("web", "Web process peak RSS (MiB)"),
                        ("network", "Network process peak RSS (MiB)")):
        s, b = f["memory"]["shell"].get(role), f["memory"]["baseline"].get(role)
        if s and b:
            rows.append((label, s["median"], b["median"], None, False, None))
    for key, label, higher in (
            ("scheme/1mib-concurrent", "Round trips/s, 1 MiB, custom scheme, concurrent", True),
            ("post-message/1mib-sequential", "1 MiB over post-message (ms per call)", False)):
        s, b = f["roundtrips"]["shell"].get(key), f["roundtrips"]["baseline"].get(key)
        if s and b:
            unit = "per_second" if higher else "ms_per_call"
            sh = shaped[key][unit]["median"] if key in shaped else None
            rows.append((label, s[unit]["median"], b[unit]["median"], sh, higher, None))

    width, left, bar, gap = 1000, 400, 14, 22
    cap = 2.0  # bars longer than twice the baseline are cut and marked
    plot = width - left - 150
    height = 80 + sum((3 if r[3] is not None else 2) * bar + gap for r in rows) + 30
    x = lambda fraction: left + plot * min(fraction, cap) / cap  # noqa: E731
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#fff"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">'
           'Shell against the bare-engine baseline, same run (baseline = 100 %)</text>',
           f'<rect x="{left}" y="36" width="12" height="10" fill="#8a96a3"/>'
           f'<text x="{left + 16}" y="45">baseline</text>'
           f'<rect x="{left + 80}" y="36" width="12" height="10" fill="#c5cdd6"/>'
           f'<text x="{left + 96}" y="45">shaped baseline</text>'
           f'<rect x="{left + 210}" y="36" width="12" height="10" fill="#2f6db5"/>'
           f'<text x="{left + 226}" y="45">shell</text>'
           f'<line x1="{left + 280}" y1="34" x2="{left + 280}" y2="48" stroke="#c0392b" '
           'stroke-width="2"/>'
           f'<text x="{left + 286}" y="45">target</text>']
    y = 66
    for label, s, b, sh, higher, target in rows:
        out.append(f'<text x="{left - 8}" y="{y + bar - 2}" text-anchor="end">{escape(label)}</text>')
        out.append(f'<text x="{left - 8}" y="{y + 2 * bar}" text-anchor="end" fill="#777" '
                   f'font-size="10">{"higher" if higher else "lower"} is better</text>')
        bars = [(b, "#8a96a3")] + ([(sh, "#c5cdd6")] if sh is not None else []) + [(s, "#2f6db5")]
        for i, (value, colour) in enumerate(bars):
            dy = i * bar
            fraction = value / b if b else 0
            end = x(fraction)
            out.append(f'<rect x="{left}" y="{y + dy}" width="{end - left:.1f}" height="{bar - 2}" '
                       f'fill="{colour}"/>')
            if fraction > cap:
                out.append(f'<path d="M{end - 6:.1f} {y + dy - 1} l6 {bar / 2 - 1} l-6 {bar / 2 - 1}" '
                           'fill="#fff"/>')
            out.append(f'<text x="{x(cap) + 12:.1f}" y="{y + dy + bar - 4}" fill="#333">'
                       f'{value:,.1f} ({100 * fraction:.0f} %)</text>')
        if target:
            tx = x(target)
            out.append(f'<line x1="{tx:.1f}" y1="{y - 2}" x2="{tx:.1f}" y2="{y + len(bars) * bar}" '
                       'stroke="#c0392b" stroke-width="2"/>')
        y += len(bars) * bar + gap
    x100 = x(1.0)
    out.append(f'<line x1="{x100:.1f}" y1="58" x2="{x100:.1f}" y2="{y - gap + 4}" '
               'stroke="#555" stroke-dasharray="4 3"/>')
    out.append(f'<text x="{x100:.1f}" y="{y + 6}" text-anchor="middle" fill="#555">100 %</text>')
    out.append(f'<text x="{x(cap):.1f}" y="{y + 6}" text-anchor="middle" fill="#555">'
               f'{100 * cap:.0f} %</text>')
    out.append("</svg>")
    with open(os.path.join(out_dir, "chart.svg"), "w") as fh:
        fh.write("\n".join(out) + "\n")


def write_startup_pairs(out_dir, f):
    """Every paired start-up difference as a dot, one line per session bus, with the median, the
    quartiles and the 2 % band of the target."""
    buses = list(f["startup"])
    values = [v for st in f["startup"].values() for v in st["paired_difference_ms"]["values"]]
    span = max(50.0, max(abs(v) for v in values) * 1.1)
    width, left, right, row = 900, 230, 40, 70
    height = 70 + row * len(buses) + 40
    x = lambda v: left + (width - left - right) * (v + span) / (2 * span)  # noqa: E731
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#fff"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">'
           'Start-up, shell minus baseline, pair by pair (ms; left: the shell first)</text>']
    y = 60
    for bus in buses:
        st = f["startup"][bus]
        d = st["paired_difference_ms"]
        band = STARTUP_TARGET * st["baseline"]["startup_ms"]["median"]
        out.append(f'<rect x="{x(-span):.1f}" y="{y - 18}" width="{x(band) - x(-span):.1f}" '
                   f'height="36" fill="#e3f1e3"/>')
        out.append(f'<text x="{left - 10}" y="{y + 4}" text-anchor="end">'
                   f'{escape(BUS_NAMES.get(bus, bus))}</text>')
        out.append(f'<rect x="{x(d["q1"]):.1f}" y="{y - 10}" width="{x(d["q3"]) - x(d["q1"]):.1f}" '
                   'height="20" fill="none" stroke="#2f6db5"/>')
        for i, v in enumerate(d["values"]):
            out.append(f'<circle cx="{x(v):.1f}" cy="{y + ((i % 5) - 2) * 3}" r="3" '
                       'fill="#2f6db5" fill-opacity="0.6"/>')
        out.append(f'<line x1="{x(d["median"]):.1f}" y1="{y - 16}" x2="{x(d["median"]):.1f}" '
                   f'y2="{y + 16}" stroke="#c0392b" stroke-width="2"/>')
        out.append(f'<text x="{x(d["median"]):.1f}" y="{y + 30}" text-anchor="middle" '
                   f'fill="#c0392b">median {d["median"]:+.1f}</text>')
        y += row
    for tick in (-span, -span / 2, 0, span / 2, span):
        out.append(f'<line x1="{x(tick):.1f}" y1="40" x2="{x(tick):.1f}" y2="{y - 20}" '
                   f'stroke="#bbb" stroke-dasharray="{"none" if tick == 0 else "3 3"}"/>')
        out.append(f'<text x="{x(tick):.1f}" y="{y}" text-anchor="middle" fill="#555">'
                   f'{tick:+.0f}</text>')
    out.append(f'<text x="{left}" y="{y + 25}" fill="#555">dots: pairs; box: quartiles; red: '
               'median; green: where the target (within 2 % of the baseline\'s median) is met'
               '</text>')
    out.append("</svg>")
    with open(os.path.join(out_dir, "startup-pairs.svg"), "w") as fh:
        fh.write("\n".join(out) + "\n")


def write_startup_trace(out_dir, f):
    """The start-up steps on a time line, one row per step and one panel per session bus: where
    each program was at each step (median ms from the process start)."""
    buses = list(f["startup"])
    end = max(v for bus in buses for name in PROGRAMS
              for v in f["startup"][bus][name]["steps_ms"].values())
    end = max(end * 1.08, 1)
    width, left, right, row, panel_gap = 1000, 330, 30, 17, 40
    rows = [(step, label) for step, label, _ in STEPS]
    panel = row * len(rows) + 30
    height = 60 + len(buses) * (panel + panel_gap)
    x = lambda v: left + (width - left - right) * v / end  # noqa: E731
    colours = {"shell": "#2f6db5", "baseline": "#8a96a3"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="#fff"/>',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="15" font-weight="bold">'
           'Start-up steps, median ms from the process start</text>',
           f'<circle cx="{left}" cy="38" r="4" fill="{colours["baseline"]}"/>'
           f'<text x="{left + 8}" y="42">baseline</text>'
           f'<circle cx="{left + 90}" cy="38" r="4" fill="{colours["shell"]}"/>'
           f'<text x="{left + 98}" y="42">shell</text>']
    y0 = 70
    step_ms = max(100, int(end / 10) // 100 * 100)
    for bus in buses:
        out.append(f'<text x="10" y="{y0 - 8}" font-size="13" font-weight="bold">'
                   f'{escape(BUS_NAMES.get(bus, bus))}</text>')
        for t in range(0, int(end) + 1, step_ms):
            out.append(f'<line x1="{x(t):.1f}" y1="{y0 - 4}" x2="{x(t):.1f}" '
                       f'y2="{y0 + row * len(rows)}" stroke="#e4e4e4"/>')
            out.append(f'<text x="{x(t):.1f}" y="{y0 + row * len(rows) + 14}" '
                       f'text-anchor="middle" fill="#555">{t}</text>')
        for i, (step, label) in enumerate(rows):
            y = y0 + i * row + row / 2
            out.append(f'<text x="{left - 8}" y="{y + 4}" text-anchor="end">{escape(label)}</text>')
            for name in PROGRAMS:
                v = f["startup"][bus][name]["steps_ms"].get(step)
                if v is None:
                    continue
                out.append(f'<circle cx="{x(v):.1f}" cy="{y}" r="4" fill="{colours[name]}"/>')
                anchor, dx = ("start", 7) if name == "shell" else ("end", -7)
                out.append(f'<text x="{x(v) + dx:.1f}" y="{y + 4}" text-anchor="{anchor}" '
                           f'fill="{colours[name]}" font-size="10">{v:.0f}</text>')
        y0 += panel + panel_gap
    out.append("</svg>")
    with open(os.path.join(out_dir, "startup-trace.svg"), "w") as fh:
        fh.write("\n".join(out) + "\n")


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# ---- entry -------------------------------------------------------------------------------------


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--shell", help="the shell binary of an end-to-end build")
    p.add_argument("--baseline", help="the bare-engine baseline binary")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--hub-port", type=int, help="the port the shell was built for")
    p.add_argument("--remote-port", type=int)
    p.add_argument("--pipeline-bench", help="the pipeline's Google Benchmark binary (optional)")
    p.add_argument("--pipeline-min-time", default="0.2")
    p.add_argument("--out", required=True)
    p.add_argument("--runs", type=int, default=20,
                   help="start-up runs per program and session bus (paired: one of each in turn)")
    p.add_argument("--buses", default="empty,desktop", type=lambda v: v.split(","),
                   help="session buses of the start-up runs: empty, desktop, or both")
    p.add_argument("--settle", type=float, default=0.5, help="seconds after load before reading memory")
    p.add_argument("--rt-runs", type=int, default=3, help="round-trip runs per program")
    p.add_argument("--rt-timeout", type=float, default=240)
    p.add_argument("--repetitions", type=int, default=3, help="measurements of each figure per run")
    p.add_argument("--calls", type=int, default=2000, help="calls per small-payload figure")
    p.add_argument("--big-calls", type=int, default=100)
    p.add_argument("--big-concurrent", type=int, default=50)
    p.add_argument("--big-calls-pm", type=int, default=10)
    p.add_argument("--big-concurrent-pm", type=int, default=10)
    p.add_argument("--skip", action="append", default=[], choices=["startup", "roundtrips"])
    p.add_argument("--keep", action="store_true", help="keep the logs and homes of the runs")
    p.add_argument("--from-results", metavar="JSON",
                   help="write the report again from an earlier run's results.json, measuring nothing")
    args = p.parse_args(argv)

    if args.from_results:
        with open(args.from_results) as fh:
            raw = json.load(fh)
        recorded = argparse.Namespace(**raw["args"])
        recorded.out = args.out
        os.makedirs(args.out, exist_ok=True)
        figures = analyse(raw["startup"], raw["roundtrips"])
        write_outputs(recorded, raw, figures, raw["pipeline"], raw["started"], raw["loads"])
        return 0

    missing = [name for name in ("shell", "baseline", "cert", "key", "hub_port", "remote_port")
               if getattr(args, name) is None]
    if missing:
        p.error("required: " + ", ".join("--" + m.replace("_", "-") for m in missing))
    os.makedirs(args.out, exist_ok=True)
    started = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M")
    loads = {"before": load_average()}
    bench = Bench(args)
    log(f"logs in {bench.tmp}; load average {loads['before']}")
    try:
        startup_runs = bench.startup() if "startup" not in args.skip else None
        rt_runs = bench.roundtrips() if "roundtrips" not in args.skip else None
        pipeline = bench.pipeline()
    except BenchError as e:
        log(f"failed: {e}")
        bench.args.keep = True
        bench.close()
        return 1
    loads["after"] = load_average()
    bench.close()

    raw = {"machine": machine(), "started": started, "loads": loads, "args": vars(args),
           "startup": startup_runs,
           "roundtrips": rt_runs, "pipeline": pipeline}
    with open(os.path.join(args.out, "results.json"), "w") as fh:
        json.dump(raw, fh, indent=1)
    if startup_runs is None or rt_runs is None:
        log("partial run: results.json written, no report")
        return 0
    figures = analyse(startup_runs, rt_runs)
    write_outputs(args, raw, figures, pipeline, started, loads)
    return 0


def write_outputs(args, raw, figures, pipeline, started, loads):
    with open(os.path.join(args.out, "figures.json"), "w") as fh:
        json.dump(figures, fh, indent=1)
    write_report(args.out, raw["machine"], figures, pipeline, args, started, loads)
    write_chart(args.out, figures)
    write_startup_pairs(args.out, figures)
    write_startup_trace(args.out, figures)
    for label, s, b, ref, ratio, target, met, _ in targets(figures):
        log(f"{label}: shell {s:,.1f}, {ref} {b:,.1f}, {ratio} (target {target}) "
            f"{'met' if met else 'NOT MET'}")
    for fault in figures["faults"]:
        log(f"fault: {fault}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
