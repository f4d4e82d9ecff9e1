#!/usr/bin/env python3
"""End-to-end benchmark of the shell against a bare-engine baseline, in one run, on one machine.

Both programs load the same pages from the same loopback HTTPS server (the end-to-end tests' server)
under the X server and session bus that scripts/with-display.sh provides:

1. Start-up: process start to the loopback server holding the request of the page's first script,
   paired runs (one of each program in turn) under an empty session bus and under one with the
   usual desktop services, with the benchmark build's trace of each start-up step
   (measure/startup.py).
2. Memory: peak RSS (VmHWM) of the UI process, the web process and the network process, read from
   /proc while the program runs, once the page has loaded and painted, in paired rounds of the
   shell, the baseline with the shell's menu bar and the bare baseline (measure/memory.py).
3. Idle: once the page has loaded and gone quiet, the processor time and context switches of the
   UI, web and network processes with the window shown, minimised and covered, on a page without
   timers and one with a 1 s clock, and the shell's own callbacks meanwhile (measure/idle.py).
4. Invocation round trips per second over each transport, sequential and concurrent, small and 1 MiB
   payloads, against the baseline's raw scheme handler and message handler (measure/roundtrips.py).
5. The core's own cost: the Google Benchmark of the invocation pipeline, when its binary is given.

Writes report.md, chart.svg, startup-pairs.svg, startup-trace.svg and results.json into the output
directory (measure/report.py, measure/charts.py). Only ratios between the two programs measured in
the same run mean anything: absolute figures follow the machine's load.
"""

import argparse
import datetime
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from measure.charts import (write_chart, write_idle, write_memory_pairs,  # noqa: E402
                            write_startup_pairs, write_startup_trace)
from measure.common import BenchError, log  # noqa: E402
from measure.driver import Bench  # noqa: E402
from measure.report import analyse, load_average, machine, targets, write_report  # noqa: E402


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
    p.add_argument("--runs", type=int, default=12,
                   help="start-up runs per program and session bus (paired: one of each in turn)")
    p.add_argument("--buses", default="empty,desktop", type=lambda v: v.split(","),
                   help="session buses of the start-up runs: empty, desktop, or both")
    p.add_argument("--settle", type=float, default=0.5, help="seconds after load before reading memory")
    p.add_argument("--memory-runs", type=int, default=8,
                   help="memory rounds (one run of the shell, the baseline with menu bar and the "
                   "bare baseline each, in turn)")
    p.add_argument("--idle-pairs", type=int, default=2,
                   help="idle runs per program and page (paired: one of each in turn)")
    p.add_argument("--idle-seconds", type=float, default=60, help="length of each idle window")
    p.add_argument("--idle-settle", type=float, default=1,
                   help="seconds after a window's change of state before waiting for the "
                   "processes to go quiet again, and then its idle window")
    p.add_argument("--rt-runs", type=int, default=3, help="round-trip runs per program")
    p.add_argument("--rt-timeout", type=float, default=240)
    p.add_argument("--repetitions", type=int, default=3, help="measurements of each figure per run")
    p.add_argument("--calls", type=int, default=2000, help="calls per small-payload figure")
    p.add_argument("--lead-in", type=float, default=0.1,
                   help="untimed calls before each measured figure, as a share of its calls")
    p.add_argument("--big-calls", type=int, default=100)
    p.add_argument("--big-concurrent", type=int, default=50)
    p.add_argument("--big-calls-pm", type=int, default=10)
    p.add_argument("--big-concurrent-pm", type=int, default=10)
    p.add_argument("--skip", action="append", default=[],
                   choices=["startup", "memory", "idle", "roundtrips"])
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
        figures = analyse(raw["startup"], raw["roundtrips"], raw.get("memory"), raw.get("idle"))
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
    durations = {}

    def section(name, measure):
        """Runs one section unless skipped, and keeps how long it took."""
        if name in args.skip:
            return None
        begun = time.monotonic()
        result = measure()
        durations[name] = round(time.monotonic() - begun)
        log(f"{name}: {durations[name]} s")
        return result

    measured = {}
    try:
        for name, measure in (("startup", bench.startup), ("memory", bench.memory),
                              ("idle", bench.idle), ("roundtrips", bench.roundtrips),
                              ("pipeline", bench.pipeline)):
            measured[name] = section(name, measure)
    except BenchError as e:
        log(f"failed: {e}")
        # The sections measured before are kept with the logs, to be run again only for the rest.
        kept = os.path.join(bench.tmp, "results-before-the-failure.json")
        with open(kept, "w") as fh:
            json.dump({"machine": machine(), "started": started, "args": vars(args),
                       "failed": str(e), "durations_s": durations, **measured}, fh, indent=1)
        log(f"what was measured before the failure: {kept}")
        bench.args.keep = True
        bench.close()
        return 1
    loads["after"] = load_average()
    bench.close()

    raw = {"machine": machine(), "started": started, "loads": loads, "args": vars(args),
           **measured, "roundtrip_runs_again": bench.rt_runs_again, "durations_s": durations}
    with open(os.path.join(args.out, "results.json"), "w") as fh:
        json.dump(raw, fh, indent=1)
    if raw["startup"] is None or raw["roundtrips"] is None:
        log("partial run: results.json written, no report")
        return 0
    figures = analyse(raw["startup"], raw["roundtrips"], raw["memory"], raw["idle"])
    write_outputs(args, raw, figures, raw["pipeline"], started, loads)
    return 0


def write_outputs(args, raw, figures, pipeline, started, loads):
    with open(os.path.join(args.out, "figures.json"), "w") as fh:
        json.dump(figures, fh, indent=1)
    args.durations_s = raw.get("durations_s")
    write_report(args.out, raw["machine"], figures, pipeline, args, started, loads)
    write_chart(args.out, figures)
    write_startup_pairs(args.out, figures)
    write_memory_pairs(args.out, figures)
    write_idle(args.out, figures)
    write_startup_trace(args.out, figures)
    for label, s, b, ref, ratio, target, met, _ in targets(figures):
        log(f"{label}: shell {s:,.1f}, {ref} {b:,.1f}, {ratio} (target {target}) "
            f"{'met' if met else 'NOT MET'}")
    for fault in figures["faults"]:
        log(f"fault: {fault}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
