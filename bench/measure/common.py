"""What every measurement shares: the processes of a program run and what /proc says of them,
the summaries of a series of figures, and the driver's log."""

import os
import queue
import signal
import statistics
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # bench/
ROOT = os.path.dirname(HERE)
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


def log(message):
    print(f"[bench] {message}", flush=True)


# ---- processes and memory ------------------------------------------------------------------------


def read_bytes(path):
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
        stat = read_bytes(f"/proc/{entry}/stat")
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
    cmdline = read_bytes(f"/proc/{pid}/cmdline")
    if not cmdline:
        return None
    exe = os.path.basename(cmdline.split(b"\0")[0].decode(errors="replace"))
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(exe)


def vm_hwm_kib(pid):
    status = read_bytes(f"/proc/{pid}/status")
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
    for line in (read_bytes(f"/proc/{pid}/smaps") or b"").decode(errors="replace").splitlines():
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
        stat = read_bytes(f"/proc/{pid}/task/{task}/schedstat")
        if stat:
            total += int(stat.split()[0])
            seen = True
    if seen:
        return total / 1e9
    stat = read_bytes(f"/proc/{pid}/stat")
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
