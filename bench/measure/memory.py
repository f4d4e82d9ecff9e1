"""Memory: peak RSS (VmHWM) of the UI process, the web process and the network process, read from
/proc while the program runs (common.MemorySampler), once the page has loaded and painted, and what
the resident memory is made of, by kind of page (/proc/<pid>/smaps).

The programs run in paired rounds, one run of each in turn, the order changing from round to round
as the start-up runs' does: the shell, the baseline with the shell's standard menu bar (the fair
reference: the same page and the same menu bar, nothing of the shell's own) and the bare
baseline."""

import itertools
import statistics

from .common import log, spread, summary

# In the order of the report's columns.
MEMORY_PROGRAMS = ("shell", "menubar", "baseline")
MEMORY_NAMES = {"shell": "shell", "menubar": "baseline with menu bar", "baseline": "bare baseline"}
ROLES = ("ui", "web", "network")


class MemoryRuns:
    """The memory runs of Bench (see driver.py)."""

    def memory(self):
        """{program: [run]}, run i of every program in the same round."""
        runs = {name: [] for name in MEMORY_PROGRAMS}
        # One run of each first, not counted, as for the start-up: data directories and file cache.
        for name in MEMORY_PROGRAMS:
            self.startup_run(name)
        orders = list(itertools.permutations(MEMORY_PROGRAMS))
        for i in range(self.args.memory_runs):
            for name in orders[i % len(orders)]:
                runs[name].append(self.startup_run(name))
            log(f"memory round {i + 1}/{self.args.memory_runs}: " + ", ".join(
                f"{n} {ui_web_mib(runs[n][-1]):.1f} MiB" for n in MEMORY_PROGRAMS
                if ui_web_mib(runs[n][-1]) is not None))
        return runs


def ui_web_mib(run):
    peak = run["peak_kib"]
    if "ui" not in peak or "web" not in peak:
        return None
    return (peak["ui"] + peak["web"]) / 1024


def analyse_memory(memory_runs, rt_runs, figures):
    """Peaks of the paired memory runs ({program: [run]}; an earlier run's results have only the
    start-up runs of the shell and the bare baseline, which were paired too), the paired
    differences of the shell's UI + web peak against each reference, peaks under the load of the
    round trips, and the resident breakdown, into figures["memory"]."""
    programs = [name for name in MEMORY_PROGRAMS if memory_runs.get(name)]
    memory = figures["memory"]
    memory["programs"] = programs
    # The page's own report of its size: the comparison is fair only if every program gave it the
    # same room.
    memory["page_sizes"] = {
        name: sorted({f"{r['view']['width']} x {r['view']['height']}" for r in memory_runs[name]
                      if isinstance(r.get("view"), dict) and "width" in r["view"]})
        for name in programs}
    for name in programs:
        runs = memory_runs[name]
        memory[name] = {
            role: summary([r["peak_kib"][role] / 1024 for r in runs if role in r["peak_kib"]])
            for role in ROLES
        }
        memory[name]["ui+web"] = summary(
            [v for v in (ui_web_mib(r) for r in runs) if v is not None])
    for name in ("shell", "baseline"):
        memory[name + "_under_load"] = {
            role: summary([r["peak_kib"][role] / 1024 for r in rt_runs[name]
                           if role in r["peak_kib"]])
            for role in ROLES
        } if rt_runs.get(name) else {}
    # Shell minus reference, round by round: both saw the same moment of the machine.
    memory["paired"] = {}
    for reference in programs:
        if reference == "shell":
            continue
        pairs = [ui_web_mib(s) - ui_web_mib(r)
                 for s, r in zip(memory_runs["shell"], memory_runs[reference])
                 if ui_web_mib(s) is not None and ui_web_mib(r) is not None]
        if pairs:
            memory["paired"][reference] = spread(pairs)
    # What the resident memory is, by kind of page, once the page has loaded: median per program.
    breakdown = {}
    for role in ("ui", "web"):
        kinds = sorted({k for name in programs for r in memory_runs[name]
                        for k in r.get("resident_kib", {}).get(role, {})})
        breakdown[role] = {
            kind: {name: statistics.median([r["resident_kib"][role].get(kind, 0) / 1024
                                            for r in memory_runs[name]
                                            if role in r.get("resident_kib", {})] or [0])
                   for name in programs}
            for kind in kinds}
    memory["breakdown"] = breakdown
