"""The pictures of the report (SVG, written by hand: no plotting library is needed)."""

import os

from .idle import IDLE_STATES, IDLE_VARIANTS
from .memory import MEMORY_NAMES
from .report import MEMORY_TARGET_MIB, RT_TARGET, STARTUP_TARGET
from .roundtrips import TRANSPORT_NAMES
from .startup import BUS_NAMES, PROGRAMS, STEPS, startup_programs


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
    reference = "menubar" if "menubar" in f["memory"] else "baseline"
    s, b = f["memory"]["shell"]["ui+web"]["median"], f["memory"][reference]["ui+web"]["median"]
    rows.append(("UI + web peak RSS against " + MEMORY_NAMES[reference] + " (MiB)", s, b, None,
                 False, (b + MEMORY_TARGET_MIB) / b))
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
    out = svg_open(width, height,
                   'Shell against the bare-engine baseline, same run (baseline = 100 %)') + [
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


def _write_pairs(path, title, rows, span, digits, legend, legend_x):
    """Paired differences, one line per row (label, differences, target band's right edge or
    None): every pair as a dot, with the median, the quartiles and the band where the target is
    met."""
    width, left, right, row = 900, 230, 40, 70
    height = 70 + row * len(rows) + 40
    x = lambda v: left + (width - left - right) * (v + span) / (2 * span)  # noqa: E731
    out = svg_open(width, height, title)
    y = 60
    for label, d, band in rows:
        if band is not None:
            out.append(f'<rect x="{x(-span):.1f}" y="{y - 18}" width="{x(band) - x(-span):.1f}" '
                       'height="36" fill="#e3f1e3"/>')
        out.append(f'<text x="{left - 10}" y="{y + 4}" text-anchor="end">{escape(label)}</text>')
        out.append(f'<rect x="{x(d["q1"]):.1f}" y="{y - 10}" width="{x(d["q3"]) - x(d["q1"]):.1f}" '
                   'height="20" fill="none" stroke="#2f6db5"/>')
        for i, v in enumerate(d["values"]):
            out.append(f'<circle cx="{x(v):.1f}" cy="{y + ((i % 5) - 2) * 3}" r="3" '
                       'fill="#2f6db5" fill-opacity="0.6"/>')
        out.append(f'<line x1="{x(d["median"]):.1f}" y1="{y - 16}" x2="{x(d["median"]):.1f}" '
                   f'y2="{y + 16}" stroke="#c0392b" stroke-width="2"/>')
        out.append(f'<text x="{x(d["median"]):.1f}" y="{y + 30}" text-anchor="middle" '
                   f'fill="#c0392b">median {d["median"]:+.{digits + 1}f}</text>')
        y += row
    for tick in (-span, -span / 2, 0, span / 2, span):
        out.append(f'<line x1="{x(tick):.1f}" y1="40" x2="{x(tick):.1f}" y2="{y - 20}" '
                   f'stroke="#bbb" stroke-dasharray="{"none" if tick == 0 else "3 3"}"/>')
        out.append(f'<text x="{x(tick):.1f}" y="{y}" text-anchor="middle" fill="#555">'
                   f'{tick:+.{digits}f}</text>')
    out.append(f'<text x="{legend_x}" y="{y + 25}" fill="#555">{legend}</text>')
    out.append("</svg>")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


def write_startup_pairs(out_dir, f):
    """Every paired start-up difference, one line per session bus, with the 2 % band of the
    target."""
    values = [v for st in f["startup"].values() for v in st["paired_difference_ms"]["values"]]
    values += [v for st in f["startup"].values()
               for v in st.get("paired_menubar_ms", {}).get("values", [])]
    span = max(50.0, max(abs(v) for v in values) * 1.1)
    rows = []
    for bus, st in f["startup"].items():
        rows.append((BUS_NAMES.get(bus, bus), st["paired_difference_ms"],
                     STARTUP_TARGET * st["baseline"]["startup_ms"]["median"]))
        # The same runs against the baseline with the shell's menu bar: no target of its own.
        if "paired_menubar_ms" in st:
            rows.append((f"{bus} bus, menu-bar baseline", st["paired_menubar_ms"], None))
    _write_pairs(os.path.join(out_dir, "startup-pairs.svg"),
                 "Start-up, shell minus each baseline, pair by pair (ms; left: the shell first)",
                 rows, span, 0, "dots: pairs; box: quartiles; red: median; green: where the target "
                 "(within 2 % of the bare baseline) is met", 230)


def write_memory_pairs(out_dir, f):
    """The shell's UI + web peak minus each reference's, every round, one line per reference,
    with the band where the target is met against the baseline with menu bar."""
    paired = f["memory"].get("paired", {})
    if not paired:
        return
    values = [v for d in paired.values() for v in d["values"]]
    span = max(4.0, max(abs(v) for v in values) * 1.1)
    rows = [(f"against the {MEMORY_NAMES[reference]}", d,
             MEMORY_TARGET_MIB if reference == "menubar" else None)
            for reference, d in paired.items()]
    _write_pairs(os.path.join(out_dir, "memory-pairs.svg"),
                 "UI + web peak RSS, shell minus baseline, round by round (MiB)", rows, span, 1,
                 "dots: rounds; box: quartiles; red: median; green: where the target (at most "
                 f"+{MEMORY_TARGET_MIB:.0f} MiB over the baseline with menu bar) is met", 20)


def write_idle(out_dir, f):
    """Processor time of the three processes together in each idle window, shell beside baseline,
    one group of bars per page and state (median ms, the paired runs' range as a whisker)."""
    idle = f.get("idle")
    if not idle:
        return
    groups = []
    for variant, _, label in IDLE_VARIANTS:
        for state, state_label in IDLE_STATES:
            st = idle["variants"].get(variant, {}).get("states", {}).get(state, {})
            if "programs" in st:
                groups.append((f"{label}, {state_label}", st["programs"]))
    if not groups:
        return
    top = max(p[n]["total"]["cpu_ms"]["max"] for _, p in groups for n in PROGRAMS)
    top = max(top * 1.15, 10)
    width, left, right, bar, gap = 1000, 330, 120, 14, 16
    height = 70 + len(groups) * (2 * bar + gap) + 40
    x = lambda v: left + (width - left - right) * v / top  # noqa: E731
    colours = {"baseline": "#8a96a3", "shell": "#2f6db5"}
    out = svg_open(width, height, f'Idle: processor ms per {idle["seconds"]:.0f} s, UI + web + '
                   'network (median, range)') + [
           f'<rect x="{left}" y="36" width="12" height="10" fill="{colours["baseline"]}"/>'
           f'<text x="{left + 16}" y="45">bare baseline</text>'
           f'<rect x="{left + 120}" y="36" width="12" height="10" fill="{colours["shell"]}"/>'
           f'<text x="{left + 136}" y="45">shell</text>']
    y = 62
    for label, programs in groups:
        out.append(f'<text x="{left - 8}" y="{y + bar + 4}" text-anchor="end">'
                   f'{escape(label)}</text>')
        for i, name in enumerate(("baseline", "shell")):
            c = programs[name]["total"]["cpu_ms"]
            dy = y + i * bar
            out.append(f'<rect x="{left}" y="{dy}" width="{x(c["median"]) - left:.1f}" '
                       f'height="{bar - 2}" fill="{colours[name]}"/>')
            out.append(f'<line x1="{x(c["min"]):.1f}" y1="{dy + bar / 2 - 1}" '
                       f'x2="{x(c["max"]):.1f}" y2="{dy + bar / 2 - 1}" stroke="#333"/>')
            out.append(f'<text x="{x(top) + 8:.1f}" y="{dy + bar - 3}" fill="#333">'
                       f'{c["median"]:,.0f} ms</text>')
        y += 2 * bar + gap
    for tick in range(5):
        v = top * tick / 4
        out.append(f'<line x1="{x(v):.1f}" y1="56" x2="{x(v):.1f}" y2="{y - gap + 4}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{x(v):.1f}" y="{y + 10}" text-anchor="middle" fill="#555">'
                   f'{v:,.0f}</text>')
    out.append("</svg>")
    with open(os.path.join(out_dir, "idle.svg"), "w") as fh:
        fh.write("\n".join(out) + "\n")


def write_startup_trace(out_dir, f):
    """The start-up steps on a time line, one row per step and one panel per session bus: where
    each program was at each step (median ms from the process start)."""
    buses = list(f["startup"])
    end = max(v for bus in buses for name in startup_programs(f["startup"][bus])
              for v in f["startup"][bus][name]["steps_ms"].values())
    end = max(end * 1.08, 1)
    width, left, right, row, panel_gap = 1000, 330, 30, 17, 40
    rows = [(step, label) for step, label, _ in STEPS]
    panel = row * len(rows) + 30
    height = 60 + len(buses) * (panel + panel_gap)
    x = lambda v: left + (width - left - right) * v / end  # noqa: E731
    colours = {"shell": "#2f6db5", "baseline": "#8a96a3", "menubar": "#d08b2c"}
    out = svg_open(width, height, 'Start-up steps, median ms from the process start', font_size=11,
                   title_y=20) + [
           f'<circle cx="{left}" cy="38" r="4" fill="{colours["baseline"]}"/>'
           f'<text x="{left + 8}" y="42">baseline</text>'
           f'<circle cx="{left + 90}" cy="38" r="4" fill="{colours["shell"]}"/>'
           f'<text x="{left + 98}" y="42">shell</text>'
           f'<circle cx="{left + 160}" cy="38" r="4" fill="{colours["menubar"]}"/>'
           f'<text x="{left + 168}" y="42">baseline with menu bar (no figures)</text>']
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
            # The baseline with menu bar first, so that the others' figures are drawn over it.
            for name in sorted(startup_programs(f["startup"][bus]), key=lambda n: n != "menubar"):
                v = f["startup"][bus][name]["steps_ms"].get(step)
                if v is None:
                    continue
                out.append(f'<circle cx="{x(v):.1f}" cy="{y}" r="4" fill="{colours[name]}"/>')
                if name == "menubar":
                    continue  # its figures are in the report's table; here they would overlap
                anchor, dx = ("start", 7) if name == "shell" else ("end", -7)
                out.append(f'<text x="{x(v) + dx:.1f}" y="{y + 4}" text-anchor="{anchor}" '
                           f'fill="{colours[name]}" font-size="10">{v:.0f}</text>')
        y0 += panel + panel_gap
    out.append("</svg>")
    with open(os.path.join(out_dir, "startup-trace.svg"), "w") as fh:
        fh.write("\n".join(out) + "\n")


def svg_open(width, height, title, font_size=12, title_y=22):
    """The opening of a chart: the drawing, its white ground and its title (`title` is markup)."""
    return [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'font-family="sans-serif" font-size="{font_size}">',
            f'<rect width="{width}" height="{height}" fill="#fff"/>',
            f'<text x="{width / 2}" y="{title_y}" text-anchor="middle" font-size="15" '
            f'font-weight="bold">{title}</text>']


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

