"""Start-up: process start to the loopback server holding the request of the page's first script,
paired runs (one of each program in turn) under an empty session bus and under one with the usual
desktop services, with the benchmark build's trace of each start-up step."""

import itertools
import os
import signal
import statistics
import subprocess
import time
import json

from .common import (PROGRAMS, BenchError, descendants, log, read_bytes, resident_by_kind,
                     role_of, spread, summary)

# The start-up runs take the baseline with the shell's menu bar in turn too: the bare program is the
# target's reference, and the one that shows the same menu bar tells how much of the difference the
# menu bar alone makes (the same pair of references as the memory figure's).
STARTUP_PROGRAMS = ("baseline", "menubar", "shell")
STARTUP_NAMES = {"baseline": "baseline", "menubar": "baseline with menu bar", "shell": "shell"}
# Each reference's paired figures in a bus's analysis: (differences in ms, median over the
# reference's median).
PAIRED_KEYS = {"baseline": ("paired_difference_ms", "paired_relative"),
               "menubar": ("paired_menubar_ms", "paired_menubar_relative")}

# The start-up trace of the benchmark build (base/startup_trace.h), the baseline's in the same format.
TRACE_PREFIX = b"shell-trace "

BUS_NAMES = {"empty": "empty session bus", "desktop": "session bus with desktop services"}


def read_trace(path):
    """The first trace line of each step in a program's log: {step: (wall-clock ms, resident KiB
    and processor ms of the process that wrote it)}."""
    steps = {}
    for line in (read_bytes(path) or b"").splitlines():
        if not line.startswith(TRACE_PREFIX):
            continue
        parts = line[len(TRACE_PREFIX):].split()
        if len(parts) == 4:
            steps.setdefault(parts[0].decode(), (float(parts[1]), int(parts[2]), float(parts[3])))
    return steps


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
                env["LD_LIBRARY_PATH"] = ":".join(os.path.join(portal_root, d) for d in (
                    "usr/lib/x86_64-linux-gnu", "lib/x86_64-linux-gnu"))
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


# ---- the runs ----------------------------------------------------------------------------------


class StartupRuns:
    """The start-up runs of Bench (see driver.py)."""

    def startup_run(self, name):
        self.server.root_page = "startup.html"
        program = self.start(name)
        try:
            first = self.wait_reports(program, ("first-script", "loaded"), 60)["first-script"]
            if first["shell"] != (name == "shell"):
                raise BenchError(f"{name}: the page saw the wrong program (shell={first['shell']})")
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
        runs = {name: [] for name in STARTUP_PROGRAMS}
        # One run of each first, not counted: it starts what the bus starts on demand, creates the
        # program's data directories and fills the file cache. The homes are kept across runs.
        for name in STARTUP_PROGRAMS:
            self.startup_run(name)
        # Every order in turn, so that no program always follows the same one.
        orders = list(itertools.permutations(STARTUP_PROGRAMS))
        for i in range(self.args.runs):
            for name in orders[i % len(orders)]:
                runs[name].append(self.startup_run(name))
            log(f"start-up run {i + 1}/{self.args.runs} ({kind} bus): " + ", ".join(
                f"{n} {runs[n][-1]['startup_ms']:.0f} ms" for n in STARTUP_PROGRAMS))
        return runs


# ---- figures -------------------------------------------------------------------------------------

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


def startup_programs(runs_or_figures):
    """The programs a bus's runs (or figures) have, in the report's order: an earlier run's
    results have no baseline with menu bar."""
    return [name for name in STARTUP_PROGRAMS if runs_or_figures.get(name)]


def analyse_startup(runs):
    out = {}
    for name in startup_programs(runs):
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
    # Paired differences of the interleaved runs: run i of every program saw the same load.
    for reference, (key, relative) in PAIRED_KEYS.items():
        if reference not in out:
            continue
        pairs = [s["startup_ms"] - r["startup_ms"] for s, r in zip(runs["shell"], runs[reference])]
        out[key] = spread(pairs)
        out[relative] = statistics.median(pairs) / out[reference]["startup_ms"]["median"]
    return out

