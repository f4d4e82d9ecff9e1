"""The report: the targets table, report.md section by section, and the machine it ran on. The
pictures are drawn by charts.py."""

import os
import platform
import subprocess

from .common import MIB, PROGRAMS, RT_PROGRAMS, read_bytes
from .idle import (CALLBACK_KINDS, COLLECTION_WAIT_S, IDLE_STATES, IDLE_VARIANTS, QUIET_LIMIT_S,
                   analyse_idle, idle_met)
from .memory import MEMORY_NAMES, analyse_memory
from .roundtrips import BASELINE_EQUIVALENT, TRANSPORT_NAMES, analyse_roundtrips
from .startup import (BUS_NAMES, PAIRED_KEYS, STARTUP_NAMES, STEPS, analyse_startup,
                      startup_programs)

STARTUP_TARGET = 0.02  # median paired difference, as a fraction of the baseline's median
# UI + web peak RSS over the baseline with menu bar, median of the paired differences.
MEMORY_TARGET_MIB = 2.0
RT_TARGET = 0.95  # round trips per second, shell / shaped baseline


def analyse(startup, rt_runs, memory_runs=None, idle_runs=None):
    figures = {"startup": {}, "memory": {}, "roundtrips": {}, "faults": [],
               "desktop_services": startup["desktop_services"]}
    all_runs = {name: [] for name in PROGRAMS}
    for bus, runs in startup["buses"].items():
        figures["startup"][bus] = analyse_startup(runs)
        for name in PROGRAMS:
            all_runs[name] += runs[name]
    # Results of a run before the memory had runs of its own: the start-up runs, paired as well.
    analyse_memory(memory_runs or all_runs, rt_runs, figures)
    analyse_roundtrips(rt_runs, figures)
    if idle_runs:
        figures["idle"] = analyse_idle(idle_runs)
    return figures



def machine():
    def run(*cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.strip()
        except OSError:
            return ""

    cpu = ""
    for line in (read_bytes("/proc/cpuinfo") or b"").decode().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem_kib = 0
    for line in (read_bytes("/proc/meminfo") or b"").decode().splitlines():
        if line.startswith("MemTotal:"):
            mem_kib = int(line.split()[1])
    os_name = ""
    for line in (read_bytes("/etc/os-release") or b"").decode().splitlines():
        if line.startswith("PRETTY_NAME="):
            os_name = line.split("=", 1)[1].strip('"')
    return {
        # The CPUs the run could use (a run confined with taskset has fewer than the machine).
        "cpu": cpu, "cpus": len(os.sched_getaffinity(0)), "cpus_online": os.cpu_count(),
        "memory_gib": round(mem_kib / MIB, 1),
        "os": os_name, "kernel": platform.release(),
        "webkitgtk": run("pkg-config", "--modversion", "webkitgtk-6.0"),
        "gtk": run("pkg-config", "--modversion", "gtk4"),
    }


def load_average():
    return [round(x, 2) for x in os.getloadavg()]


def targets(f):
    """Rows (label, shell, reference, reference name, ratio text, target text, met, raw ratio)."""
    rows = []
    for bus, st in f["startup"].items():
        s, b = st["shell"]["startup_ms"]["median"], st["baseline"]["startup_ms"]["median"]
        d = st["paired_difference_ms"]["median"]
        # Beside it, the same pairs against the baseline that shows the shell's menu bar.
        menu = (f"; baseline with menu bar {st['paired_menubar_ms']['median']:+.1f} ms "
                f"({100 * st['paired_menubar_relative']:+.1f} %) paired"
                if "paired_menubar_ms" in st else "")
        rows.append((f"Start-up, {BUS_NAMES.get(bus, bus)} (ms, median)", s, b, "baseline",
                     f"{d:+.1f} ms ({100 * st['paired_relative']:+.1f} %){menu}",
                     f"paired difference <= {100 * STARTUP_TARGET:.0f} %",
                     st["paired_relative"] <= STARTUP_TARGET, f"{s / b:.3f}"))
    memory = f["memory"]
    s, bare = memory["shell"]["ui+web"]["median"], memory["baseline"]["ui+web"]["median"]
    bare_pair = memory.get("paired", {}).get("baseline")
    menu_pair = memory.get("paired", {}).get("menubar")
    if menu_pair:
        # Judged against the baseline that shows the same menu bar, pair by pair.
        b = memory["menubar"]["ui+web"]["median"]
        rows.append(("UI + web process peak RSS, shell minus baseline with menu bar (MiB)", s, b,
                     "baseline with menu bar",
                     f"{menu_pair['median']:+.1f} MiB paired ({menu_pair['n']} pairs); bare "
                     f"baseline {bare_pair['median']:+.1f} MiB paired",
                     f"median of paired differences <= +{MEMORY_TARGET_MIB:.0f} MiB",
                     menu_pair["median"] <= MEMORY_TARGET_MIB, f"{s / bare:.3f}"))
    else:
        d = bare_pair["median"] if bare_pair else s - bare
        rows.append(("UI + web process peak RSS, median (MiB)", s, bare, "baseline",
                     f"{d:+.1f} MiB", f"<= +{MEMORY_TARGET_MIB:.0f} MiB (against the baseline "
                     "with menu bar, not measured here)", False, f"{s / bare:.3f}"))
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
    idle = f.get("idle")
    for variant, _, label in IDLE_VARIANTS if idle else ():
        states = idle["variants"].get(variant, {}).get("states", {})
        measured = {k: v for k, v in states.items() if "programs" in v}
        if not measured:
            continue
        # The state where the shell spent most beyond the baseline stands for the page.
        worst = max(measured, key=lambda k: measured[k]["paired_cpu_ms"]["median"])
        st = measured[worst]
        s = st["programs"]["shell"]["total"]["cpu_ms"]["median"]
        b = st["programs"]["baseline"]["total"]["cpu_ms"]["median"]
        missing = [k for k in states if k not in measured]
        rows.append((f"Idle, {label}: processor ms per {idle['seconds']:.0f} s, UI + web + "
                     f"network (most in: {dict(IDLE_STATES)[worst]})", s, b, "baseline",
                     f"{st['paired_cpu_ms']['median']:+.1f} ms, "
                     f"{st['paired_switches']['median']:+.0f} switches paired "
                     f"({st['paired_cpu_ms']['n']} pairs)"
                     + (f"; not measured: {', '.join(missing)}" if missing else ""),
                     "within the paired spread in every state",
                     all(idle_met(v) for v in measured.values()) and not missing,
                     f"{s / b:.3f}" if b else "-"))
    if idle:
        counts = [c for v in idle["variants"].values() for st in v["states"].values()
                  if "programs" in st for c in st["programs"]["shell"]["callbacks"]]
        if counts:
            known = [c for c in counts if c is not None]
            by_kind = {k: sum(c[k] for c in known) for k in CALLBACK_KINDS}
            total = sum(by_kind.values())
            rows.append(("Idle: the shell's own callbacks run in the idle windows (count)",
                         total, 0, "none", f"{len(known)} of {len(counts)} windows counted; "
                         + ", ".join(f"{k} {v}" for k, v in by_kind.items()),
                         "0", len(known) == len(counts) and total == 0, "-"))
    return rows


def fmt(x, digits=1):
    return f"{x:,.{digits}f}"


def settling_text(p):
    """Seconds until quiet again after the change of state (each run; "-" where it never got
    quiet) and the median processor time until then."""
    settling = p.get("settling") or {}
    if not settling.get("cpu_ms"):
        return "-"
    seconds = ", ".join("-" if s is None else f"{s:.0f}" for s in settling["seconds"])
    return f"{seconds}; {settling['cpu_ms']['median']:,.0f}"


def write_idle_section(add, f):
    idle = f.get("idle")
    add("## 3. Idle")
    add("")
    if not idle:
        add("Not measured in this run.")
        add("")
        return
    # Pages whose runs kept where their collections fell (runs from before that have none).
    aligned = [(label, idle["variants"][variant]) for variant, _, label in IDLE_VARIANTS
               if any(any(runs) for runs in
                      idle["variants"].get(variant, {}).get("collections", {}).values())]
    add(f"Once the page has loaded and gone quiet (the three processes together under 2 % of one "
        "processor for 3 s)"
        + (" and its first collection of the script heap is over (see the last table)"
           if aligned else "")
        + f", {idle['seconds']:.0f} s with the window shown, then minimised, then "
        "shown again and covered by another window filling the screen, "
        + ("each once the processes have gone quiet again after the change, by the same rule (at "
           f"least {idle['settle_s']:g} s after it, at most {QUIET_LIMIT_S} s: a window restored "
           "and covered at once may be painted over and over for some seconds, and the window "
           "measures what stays after that). The last column has the seconds that took in each "
           "run (- where the processes never got that quiet, as a page with a clock may not) and "
           "the processor time of the three processes from the change until then. "
           if idle.get("settle_s") is not None else "each after a few seconds' settle. ")
        + "Processor time: utime + stime of /proc/<pid>/stat, ms; context switches: "
        "voluntary + involuntary, per thread from /proc/<pid>/task/*/status (a thread that ended "
        "in the window counts up to its first reading, so the figure is a lower bound there); the "
        "UI main thread's switches are its main loop's wake-ups. The shell's own callbacks (the "
        "benchmark build's count), as tasks/layout/resize: its posted tasks and timers, its "
        "handler of the window's layout, and the size reports that handler schedules. Medians over "
        "the runs; each run of the shell is paired with the baseline's run next to it, the order "
        "alternating.")
    add("")
    if idle.get("error"):
        add(f"**Window manager:** {idle['error']}; the states that need one are not measured.")
    else:
        add(f"Window manager: {idle['window_manager']} (started for these runs only); the "
            "page's visibility in each state is what the page itself reported.")
    add("")
    for variant, _, label in IDLE_VARIANTS:
        v = idle["variants"].get(variant)
        if not v:
            continue
        add(f"### {label.capitalize()}")
        add("")
        add("| State | Program | Page sees | CPU ms UI | web | network | all three | Switches UI "
            "| web | network | all three | UI main-loop wake-ups | Shell's own callbacks "
            "| Quiet again after: s, CPU ms |")
        add("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for state, state_label in IDLE_STATES:
            st = v["states"].get(state, {})
            if "programs" not in st:
                add(f"| {state_label} | - | not measured: {st.get('error', '-')} |"
                    + " - |" * 11)
                continue
            for name in PROGRAMS:
                p = st["programs"][name]
                cpu = [fmt(p[r]["cpu_ms"]["median"], 0) for r in ("ui", "web", "network", "total")]
                sw = [fmt(p[r]["switches"]["median"], 0)
                      for r in ("ui", "web", "network", "total", "ui-main")]
                calls = p["callbacks"]
                calls_text = ("-" if all(c is None for c in calls) else ", ".join(
                    "?" if c is None else "/".join(str(c[k]) for k in CALLBACK_KINDS)
                    for c in calls))
                add(f"| {state_label} | {name} | {', '.join(p['visibility'])} | "
                    + " | ".join(cpu + sw) + f" | {calls_text} | {settling_text(p)} |")
        add("")
    add("Shell minus baseline, pair by pair (the three processes together; met: the median of "
        "the paired differences is within their spread, no larger than half their range, plus one "
        "clock tick for the processor time, for both figures):")
    add("")
    add("| Page | State | Pairs | CPU ms, median | range | Switches, median | range | Met |")
    add("|---|---|---:|---:|---:|---:|---:|:---:|")
    for variant, _, label in IDLE_VARIANTS:
        for state, state_label in IDLE_STATES:
            st = idle["variants"].get(variant, {}).get("states", {}).get(state, {})
            if "programs" not in st:
                continue
            c, w = st["paired_cpu_ms"], st["paired_switches"]
            add(f"| {label} | {state_label} | {c['n']} | {c['median']:+.1f} | "
                f"{c['min']:+.1f} to {c['max']:+.1f} | {w['median']:+.0f} | "
                f"{w['min']:+.0f} to {w['max']:+.0f} | {'yes' if idle_met(st) else '**no**'} |")
    add("")
    if aligned:
        add("Collections of the web process's script heap (its collector's marking helpers at "
            "work), where each started, run by run. The engine collects on its own schedule in "
            "both programs, and each run's windows start once the page's first collection after "
            "load is over (at most "
            f"{COLLECTION_WAIT_S} s after the processes went quiet; the wait is beside it), so "
            "that the windows sit at the same point of that schedule in both programs:")
        add("")
        add("| Page | Program | Waited for the first collection, s | Collections, run by run |")
        add("|---|---|---|---|")
        for label, v in aligned:
            for name in PROGRAMS:
                waits = ", ".join("none within the limit" if w is None else f"{w:.1f}"
                                  for w in v["collection_wait_s"][name])
                runs = "; ".join(", ".join(places) or "none" for places in v["collections"][name])
                add(f"| {label} | {name} | {waits} | {runs} |")
        add("")
    add("![Idle cost](idle.svg)")
    add("")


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
    online = info.get("cpus_online", info["cpus"])
    cpus = (f"{info['cpus']} CPUs" if online == info["cpus"] else
            f"{info['cpus']} of its {online} CPUs (the run was confined to them)")
    add(f"- Machine: {info['cpu']}, {cpus}, {info['memory_gib']} GiB; {info['os']}, "
        f"Linux {info['kernel']}")
    add(f"- Engine: WebKitGTK {info['webkitgtk']} (webkitgtk-6.0), GTK {info['gtk']}")
    add(f"- Load average (1, 5, 15 min): {loads['before']} before, {loads['after']} after")
    durations = getattr(args, "durations_s", None)
    if durations:
        add("- Time taken: " + ", ".join(f"{name} {seconds / 60:.1f} min"
                                         for name, seconds in durations.items()))
    services = ", ".join(f.get("desktop_services") or []) or "none found"
    with_menubar = any("menubar" in st for st in f["startup"].values())
    three = ("(the shell, the baseline and the baseline with menu bar, every order in turn) "
             if with_menubar else "")
    add(f"- Runs: {args.runs} interleaved start-up runs per program {three}under each session bus "
        f"({', '.join(BUS_NAMES.get(b, b) for b in f['startup'])}; desktop services running: "
        f"{services}), after one uncounted run of each; each program keeps its home across runs. "
        + (f"{args.memory_runs} memory rounds (the shell, the baseline with menu bar and the bare "
           "baseline, one run each in turn). " if getattr(args, "memory_runs", None) else "")
        + (f"{args.idle_pairs} idle pairs per page ({args.idle_seconds:.0f} s per window state). "
           if getattr(args, "idle_pairs", None) and f.get("idle") else "")
        + f"{args.rt_runs} round-trip runs per program (the raw baseline alone, the shaped "
        "baseline and the shell side by side taking turns), each measuring every figure "
        f"{args.repetitions} times: {args.calls:,} calls per small-payload figure, "
        f"{args.big_calls} (sequential) and {args.big_concurrent} (concurrent) per 1 MiB figure "
        f"over the scheme, {args.big_calls_pm} and {args.big_concurrent_pm} over post-message"
        + (f", each after an untimed lead-in of {args.lead_in:.0%} as many of the same "
           "calls" if getattr(args, "lead_in", 0) else ""))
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
        "up, shell minus the baseline with the shell's menu bar, round by round (section 2), and "
        "the small-payload round trips against the shaped baseline, run by run (section 4): "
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
        for name in startup_programs(st):
            s = st[name]
            add(f"| {BUS_NAMES.get(bus, bus)} | {STARTUP_NAMES[name]} | "
                f"{fmt(s['startup_ms']['min'])} ms | "
                f"{fmt(s['startup_ms']['median'])} ms | {fmt(s['startup_ms']['max'])} ms | "
                f"{fmt(s['script_ms']['median'])} ms | {fmt(s['to_navigation_ms']['median'])} ms | "
                f"{fmt(s['navigation_to_script_ms']['median'])} ms |")
    add("")
    if with_menubar:
        add("Paired differences (shell minus each baseline, run by run, the three programs taking "
            "turns in every order; negative: the shell's page ran first), every pair in the "
            "picture below. The target is judged against the bare baseline; the baseline with the "
            "shell's menu bar (bench/baseline/baseline.cpp --menu-bar, as in the memory rounds) "
            "shows how much of the difference the menu bar alone makes.")
    else:
        add("Paired differences (shell minus baseline, run by run; negative: the shell's page ran "
            "first), every pair in the picture below:")
    add("")
    add("| Session bus | Reference | Pairs | Median | Median / reference median | Quartiles | "
        "Range | Shell first in |")
    add("|---|---|---:|---:|---:|---:|---:|---:|")
    for bus, st in f["startup"].items():
        for reference, (key, relative_key) in PAIRED_KEYS.items():
            if key not in st:
                continue
            d, relative = st[key], st[relative_key]
            ahead = sum(1 for v in d["values"] if v < 0)
            add(f"| {BUS_NAMES.get(bus, bus)} | {STARTUP_NAMES[reference]} | {d['n']} | "
                f"{d['median']:+.1f} ms | {100 * relative:+.1f} % | "
                f"{d['q1']:+.1f} to {d['q3']:+.1f} ms | {d['min']:+.1f} to {d['max']:+.1f} ms | "
                f"{ahead} of {d['n']} |")
    add("")
    add("![Paired start-up differences](startup-pairs.svg)")
    add("")
    add("What the page saw of its view at its first script, in every run (the same in both "
        "programs, or the comparison would not be fair): " + "; ".join(
            f"{STARTUP_NAMES[name]}: {', '.join(st[name]['views'])}"
            for st in list(f["startup"].values())[:1] for name in startup_programs(st)) + ".")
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
    columns = [(bus, name) for bus in buses for name in startup_programs(f["startup"][bus])]

    def step_table(figure):
        # One row per traced step, one column per program under each bus; steps no run has left out.
        add("| Step | " + " | ".join(f"{STARTUP_NAMES[name]}, {bus} bus" for bus, name in columns)
            + " |")
        add("|---|" + "---:|" * len(columns))
        for step, label, _ in STEPS:
            cells = []
            for bus, name in columns:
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
    memory = f["memory"]
    programs = memory["programs"]
    add("Peak resident set (VmHWM) in MiB, read from /proc while the program runs, once the page "
        "has loaded and painted and after a short settle; median over "
        f"{memory['shell']['ui+web']['n']} rounds of one run of each program, the order changing "
        "from round to round (after one uncounted run of each). The baseline with menu bar is "
        "the bare program showing the shell's standard menu bar (the same menus, entries, titles and keys, built the plain GTK 4 way: "
        "bench/baseline/baseline.cpp --menu-bar) above a page of the same size: the same thing "
        "on screen, nothing of the shell's own. Under load: the round-trip runs.")
    sizes = memory.get("page_sizes", {})
    if sizes:
        add("")
        add("The page's size as the page itself reported it: " + "; ".join(
            f"{MEMORY_NAMES[n]} {', '.join(sizes[n]) or 'not reported'}" for n in programs)
            + ".")
    add("")
    add("| Process | " + " | ".join(MEMORY_NAMES[n].capitalize() for n in programs)
        + " | Shell under round-trip load | Bare baseline under round-trip load |")
    add("|---|" + "---:|" * (len(programs) + 2))
    for role, label in (("ui", "UI process"), ("web", "Web process"), ("ui+web", "UI + web"),
                        ("network", "Network process")):
        cells = [memory[n].get(role) for n in programs]
        if not all(cells):
            continue
        sl = memory.get("shell_under_load", {}).get(role)
        bl = memory.get("baseline_under_load", {}).get(role)
        add(f"| {label} | " + " | ".join(fmt(c["median"]) for c in cells)
            + f" | {fmt(sl['median']) if sl else '-'} | {fmt(bl['median']) if bl else '-'} |")
    add("")
    add("The shell's UI + web peak minus each reference's, round by round (the two runs of a round "
        "a few seconds apart, on the same machine), every pair in the picture below:")
    add("")
    add("| Reference | Pairs | Median | Quartiles | Range | Shell below in |")
    add("|---|---:|---:|---:|---:|---:|")
    for reference, d in memory.get("paired", {}).items():
        below = sum(1 for v in d["values"] if v < 0)
        add(f"| {MEMORY_NAMES[reference]} | {d['n']} | {d['median']:+.2f} MiB | "
            f"{d['q1']:+.2f} to {d['q3']:+.2f} MiB | {d['min']:+.2f} to {d['max']:+.2f} MiB | "
            f"{below} of {d['n']} |")
    add("")
    add("![Memory, shell minus each baseline](memory-pairs.svg)")
    add("")
    reference = "menubar" if "menubar" in programs else "baseline"
    add("What the difference is made of: the resident memory once the page has loaded, by kind of "
        "page (from /proc/<pid>/smaps; MiB, median over the rounds). Kinds that differ from the "
        f"{MEMORY_NAMES[reference]} by less than 0.05 MiB are left out.")
    add("")
    add("| Process | Kind | " + " | ".join(MEMORY_NAMES[n].capitalize() for n in programs)
        + f" | Shell minus {MEMORY_NAMES[reference]} |")
    add("|---|---|" + "---:|" * (len(programs) + 1))
    for role, label in (("ui", "UI"), ("web", "Web")):
        for kind, v in memory["breakdown"].get(role, {}).items():
            diff = v["shell"] - v[reference]
            if abs(diff) >= 0.05:
                add(f"| {label} | {kind} | " + " | ".join(fmt(v[n], 2) for n in programs)
                    + f" | {diff:+.2f} |")
    add("")

    write_idle_section(add, f)

    add("## 4. Invocation round trips")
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
            "pair are seconds apart and see the same machine"
            + ("; each program's timed calls follow its own untimed lead-in of the same calls, "
               "not whatever ran before its turn" if getattr(args, "lead_in", 0) else "")
            + ". The small-payload targets are judged "
            "by the median of these ratios; the pooled medians above stay for reference. The "
            "column before the last splits the ratios by the program that took the first turn of "
            "each figure, the one started first in its run (runs take turns at it): two medians "
            "far apart show an order effect. The last column takes both orders alike: the geometric mean of a "
            "repetition's ratio in one run and in the next, which the other program started "
            "(one value per two pairs; their count in brackets).")
        add("")
        by_first = f.get("roundtrips_paired_by_first", {})
        balanced = f.get("roundtrips_paired_balanced", {})
        add("| Transport | Figure | Pairs | Median | Quartiles | Range | Shell ahead in | "
            "Median, shaped first / shell first | Median, both orders |")
        add("|---|---|---:|---:|---:|---:|---:|---:|---:|")
        for key in sorted(paired, key=lambda k: (k.split("/")[0] != "scheme", k)):
            transport, figure = key.split("/")
            p = paired[key]
            ahead = sum(1 for v in p["values"] if v > 1)
            groups = by_first.get(key, {})
            split = " / ".join(f"{groups[first]['median']:.3f}" if first in groups else "-"
                               for first in ("shaped", "shell"))
            add(f"| {TRANSPORT_NAMES[transport]} | {figure} | {p['n']} | {p['median']:.3f} | "
                f"{p['q1']:.3f} to {p['q3']:.3f} | {p['min']:.3f} to {p['max']:.3f} | "
                f"{ahead} of {p['n']} | {split} | "
                + (f"{balanced[key]['median']:.3f} ({balanced[key]['n']})" if key in balanced
                   else "-") + " |")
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

    add("## 5. The core's own cost")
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
    add("## 6. Long session")
    add("")
    # Written by a measurement of its own (bench/long_session*), not by this run: shown as found.
    summary_path = os.path.join(out_dir, "long-session", "summary.md")
    if os.path.exists(os.path.join(out_dir, "long-session", "report.md")):
        add("The long-session measurement's report: [long-session/report.md]"
            "(long-session/report.md).")
        add("")
    summary_text = read_bytes(summary_path)
    if summary_text:
        add(summary_text.decode(errors="replace").strip())
    else:
        add("No long-session summary (long-session/summary.md) was found beside this report.")
    add("")
    add("Earlier runs and how their figures moved: [history.md](history.md).")
    add("")
    with open(os.path.join(out_dir, "report.md"), "w") as fh:
        fh.write("\n".join(lines))

