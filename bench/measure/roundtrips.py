"""Invocation round trips per second over each transport, sequential and concurrent, small and 1 MiB
payloads, against the baseline's raw scheme handler and message handler, and against the baseline
doing the shell's invoke protocol itself (shaped), the shell and the shaped baseline taking
turns."""

import queue
import threading
import time

from .common import RT_PROGRAMS, BenchError, log, spread, summary

TRANSPORT_NAMES = {"scheme": "custom scheme", "post-message": "post-message"}
BASELINE_EQUIVALENT = {"scheme": "raw scheme handler, answered at once",
                       "post-message": "message handler, answered by script evaluation"}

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

    def current(self):
        """The slot whose turn it is, None once all have had theirs."""
        with self._cond:
            return self._slots[self._at] if self._at < len(self._slots) else None

    def done(self, slot):
        with self._cond:
            if self._at < len(self._slots) and self._slots[self._at] == slot:
                self._at += 1
                self._cond.notify_all()


# ---- the runs ----------------------------------------------------------------------------------


class RoundTripRuns:
    """The round-trip runs of Bench (see driver.py)."""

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
            out[name] = {"transports": results[name], "peak_kib": peaks[name], "first": order[0]}
        return out

    def roundtrips(self):
        runs = {name: [] for name in RT_PROGRAMS}
        for i in range(self.args.rt_runs):
            for step in (("baseline", "pair") if i % 2 == 0 else ("pair", "baseline")):
                measured = self._run_again_once_stalled(
                    f"round-trip run {i + 1}/{self.args.rt_runs} ({step})",
                    lambda step=step: ({"baseline": self.roundtrip_run("baseline")}
                                       if step == "baseline" else self.roundtrip_pair_run()))
                for name, run in measured.items():
                    runs[name].append(run)
                log(f"round-trip run {i + 1}/{self.args.rt_runs}: {step} done")
        return runs

    def _run_again_once_stalled(self, what, run):
        """A run that failed (a page that stopped taking its turns was seen once in a full
        benchmark's round trips) is started again, a pair as a whole and in the same order,
        instead of ending an hour's benchmark; what happened is kept in `rt_runs_again`. A second
        failure in a row ends the benchmark."""
        pair_runs = self.pair_runs
        try:
            return run()
        except BenchError as e:
            log(f"{what} started again: {e}")
            self.rt_runs_again.append({"run": what, "error": str(e)})
        # The same order again; starting the run drops the failed one's marks and queued reports.
        self.pair_runs = pair_runs
        return run()

# ---- figures -------------------------------------------------------------------------------------


def analyse_roundtrips(rt_runs, figures):
    """Round trips per program and figure, their faults, and the shell against the shaped
    baseline pair by pair, into figures."""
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
                    if s.get("leadInFaults"):
                        figures["faults"].append(
                            f"{name} {transport} {s['figure']} lead-in: {s['leadInFaults']} of "
                            f"{s['leadIn']} not as expected")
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

    # The same ratios split by the program that took the first turn of each figure in the run
    # (the one started first; runs take turns at it): an order effect shows as two groups.
    # Balanced over the order as well: the geometric mean of a repetition's ratio in a run and in
    # the next, which the other program started, one value per two pairs.
    paired, by_first, balanced = {}, {}, {}
    run_ratios = []
    for i, (shell_run, shaped_run) in enumerate(zip(rt_runs.get("shell", []),
                                                    rt_runs.get("shaped", []))):
        first = shell_run.get("first", "shaped" if i % 2 == 0 else "shell")
        a, b = rates(shell_run), rates(shaped_run)
        ratios = {key: a[key] / b[key] for key in a.keys() & b.keys()}
        run_ratios.append(ratios)
        for key in sorted(ratios):
            paired.setdefault(key[0], []).append(ratios[key])
            by_first.setdefault(key[0], {}).setdefault(first, []).append(ratios[key])
    for x, y in zip(run_ratios[0::2], run_ratios[1::2]):
        for key in sorted(x.keys() & y.keys()):
            balanced.setdefault(key[0], []).append((x[key] * y[key]) ** 0.5)
    figures["roundtrips_paired"] = {key: spread(v) for key, v in paired.items()}
    figures["roundtrips_paired_by_first"] = {
        key: {first: spread(v) for first, v in groups.items()} for key, groups in by_first.items()}
    figures["roundtrips_paired_balanced"] = {key: spread(v) for key, v in balanced.items()}
    return figures
