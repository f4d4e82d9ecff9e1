"""Memory: peak RSS (VmHWM) of the UI process, the web process and the network process, read from
/proc while the program runs (common.MemorySampler), once the page has loaded and painted, and what
the resident memory is made of, by kind of page (/proc/<pid>/smaps)."""

import statistics

from .common import PROGRAMS, summary


def analyse_memory(all_runs, rt_runs, figures):
    """Peaks of the start-up runs of every bus (all_runs: {program: [run]}), peaks under the load of
    the round trips, and the resident breakdown, into figures["memory"]."""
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
