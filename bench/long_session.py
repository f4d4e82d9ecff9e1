"""A long session: many invocations on each transport after as many warm-up calls, and the resident
memory of the shell's UI and web processes along the way.

Each transport gets `--warm-up` calls and then `--calls` more, alternately 1,000 in sequence and
1,000 at once (the soak pages of the end-to-end tests, tests/e2e/pages/soak/); the second document
blocks the custom scheme by content security policy, so its calls fall back to post-message. Memory
is read after every 1,000 calls with no call in flight, and every tenth reading (and the ones that
are compared) only once it has stopped changing. Growth is judged from the end of the warm-up to the
end of the transport's calls.

Run by bench/long_session.sh, which builds the shell and provides the display, the session bus and
the loopback server's settings; writes report.md, summary.md, figures.json and curve.svg into --out.
"""

import argparse
import datetime
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import t_soak  # noqa: E402  (its routes serve the soak pages)
from harness import Failure, Harness  # noqa: E402

BURST = 1_000
TRANSPORTS = ("scheme", "post")


def _status_kib(pid, fields):
    """Fields of /proc/<pid>/status in KiB (zero for a process that has gone)."""
    out = dict.fromkeys(fields, 0)
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name = line.split(":", 1)[0]
                if name in out:
                    out[name] = int(line.split()[1])
    except OSError:
        pass
    return out


def memory(pid):
    """The soak's reading (UI, web, each web process), with the UI and web resident sets split into
    anonymous memory (heaps, the engine's allocator) and file pages (libraries, fonts), which tells
    what moves."""
    reading = _soak_memory(pid)
    fields = ("RssAnon", "RssFile", "RssShmem")
    ui = _status_kib(pid, fields)
    web = dict.fromkeys(fields, 0)
    for child in reading["web_each"]:
        for k, v in _status_kib(int(child), fields).items():
            web[k] += v
    for role, kib in (("ui", ui), ("web", web)):
        reading[f"{role}_anon"] = kib["RssAnon"] / 1024
        reading[f"{role}_file"] = (kib["RssFile"] + kib["RssShmem"]) / 1024
    return reading


_soak_memory = t_soak.memory
t_soak.memory = memory  # the soak's routes read memory through this name


def run(calls, warm_up, big_every, settle_every, timeout):
    """Drives one shell through both transports; returns its readings and outcomes."""
    total = warm_up + calls
    h = Harness("long-session")
    try:
        shell = t_soak.begin(h, t_soak.page("soak", "scheme", next=t_soak.page("soak", "post")),
                             {"calls": total, "burst": BURST, "bigEvery": big_every,
                              "settleEvery": settle_every})
        done = {}
        while len(done) < len(TRANSPORTS):
            r = t_soak.next_report(h, ("soak-done", "mark"), timeout=timeout)
            if r["kind"] == "mark" and r["calls"] % 10_000 == 0:
                print(f"long session: {r['name']} {r['calls']:,}", flush=True)
            if r["kind"] == "soak-done":
                done[r["transport"]] = {k: r[k] for k in ("calls", "ms", "made", "ok", "faults",
                                                          "firstFault")}
        t_soak.close_and_check(h, shell)
        return {"readings": t_soak.RUN.readings, "transports": done}
    finally:
        h.close()


def growth(readings, transport, warm_up):
    """UI, web and summed growth of `transport` from the end of the warm-up to its last reading."""
    mine = [r for r in readings if r["name"] == transport]
    start = next(r for r in mine if r["calls"] == warm_up)
    end = mine[-1]
    out = {"start_calls": start["calls"], "end_calls": end["calls"]}
    for role in ("ui", "web"):
        out[f"{role}_start"], out[f"{role}_end"] = start[role], end[role]
        out[f"{role}_growth"] = end[role] - start[role]
        for kind in ("anon", "file"):
            out[f"{role}_{kind}_start"] = start[f"{role}_{kind}"]
            out[f"{role}_{kind}_end"] = end[f"{role}_{kind}"]
    out["sum_growth"] = out["ui_growth"] + out["web_growth"]
    # The second half of the measured calls, to tell growth that levels off from growth that goes on.
    # Single readings move by several MiB with the engine's collector, so the trend is also given
    # as the least-squares slope of the settled readings after the warm-up, over the measured
    # calls, and the band (lowest to highest settled reading) of the first and of the last fifth.
    measured = [r for r in mine if r["settled"] and r["calls"] >= warm_up]
    xs = [r["calls"] for r in measured]
    for role in ("ui", "web", "sum"):
        ys = [r["ui"] + r["web"] if role == "sum" else r[role] for r in measured]
        out[f"{role}_trend"] = slope(xs, ys) * (end["calls"] - warm_up)
    fifth = max(1, len(measured) // 5)
    for name, part in (("first", measured[:fifth]), ("last", measured[-fifth:])):
        sums = [r["ui"] + r["web"] for r in part]
        out[f"{name}_band"] = (min(sums), max(sums))
    return out


def slope(xs, ys):
    """Least-squares slope of ys over xs (0 for fewer than two points)."""
    n = len(xs)
    if n < 2:
        return 0.0
    mx, my = sum(xs) / n, sum(ys) / n
    var = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else 0.0


def write_chart(path, readings, warm_up):
    """UI + web resident memory against calls, one line per transport, settled readings only."""
    series = {t: [(r["calls"], r["ui"] + r["web"]) for r in readings
                  if r["name"] == t and r["settled"]] for t in TRANSPORTS}
    points = [p for s in series.values() for p in s]
    if not points:
        return
    width, height, left, right, top, bottom = 760, 360, 70, 20, 30, 50
    max_x = max(x for x, _ in points)
    low = min(y for _, y in points)
    high = max(y for _, y in points)
    low, high = low - 2, high + 2
    sx = lambda x: left + (width - left - right) * x / max_x  # noqa: E731
    sy = lambda y: top + (height - top - bottom) * (high - y) / (high - low)  # noqa: E731
    colours = {"scheme": "#1f77b4", "post": "#d62728"}
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<text x="{left}" y="18">UI + web resident memory (MiB, settled readings) over '
             f'calls; the warm-up ends at {warm_up:,}</text>',
             f'<line x1="{sx(warm_up):.1f}" y1="{top}" x2="{sx(warm_up):.1f}" '
             f'y2="{height - bottom}" stroke="#999" stroke-dasharray="4 3"/>']
    for i in range(5):
        y = low + (high - low) * i / 4
        parts.append(f'<text x="{left - 8}" y="{sy(y) + 4:.1f}" text-anchor="end">{y:.0f}</text>')
        parts.append(f'<line x1="{left}" y1="{sy(y):.1f}" x2="{width - right}" y2="{sy(y):.1f}" '
                     f'stroke="#eee"/>')
    for i in range(5):
        x = max_x * i / 4
        parts.append(f'<text x="{sx(x):.1f}" y="{height - bottom + 18}" '
                     f'text-anchor="middle">{x / 1000:.0f}k</text>')
    for n, (transport, s) in enumerate(series.items()):
        if not s:
            continue
        line = " ".join(f"{sx(x):.1f},{sy(y):.1f}" for x, y in s)
        parts.append(f'<polyline fill="none" stroke="{colours[transport]}" stroke-width="2" '
                     f'points="{line}"/>')
        parts.append(f'<text x="{width - right - 160}" y="{top + 16 + 16 * n}" '
                     f'fill="{colours[transport]}">{transport}</text>')
    parts.append(f'<text x="{(left + width) / 2:.0f}" y="{height - 12}" text-anchor="middle">'
                 f'calls on the transport</text></svg>')
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def every(n):
    """'every reading', 'every second reading', 'every 10th reading'."""
    words = {1: "every", 2: "every second", 3: "every third", 4: "every fourth", 5: "every fifth"}
    return words.get(n, f"every {n}th")


def write_report(out, data, args):
    rows, parts, summary = [], [], []
    for t in TRANSPORTS:
        g = data["growth"].get(t)
        o = data["transports"].get(t, {})
        if not g:
            continue
        met = g["sum_trend"] < 2.0
        floor = g["last_band"][0] - g["first_band"][0]
        level = "rises" if floor >= 2.0 else "levels off"
        rows.append(
            f"| {t} | {o.get('ok', 0):,} of {o.get('made', 0):,} | {o.get('ms', 0) / 1000:.0f} s | "
            f"{g['ui_start']:.1f} -> {g['ui_end']:.1f} | {g['web_start']:.1f} -> {g['web_end']:.1f} | "
            f"{g['sum_growth']:+.1f} | **{g['sum_trend']:+.1f}** | "
            f"{g['first_band'][0]:.1f} to {g['first_band'][1]:.1f} | "
            f"{g['last_band'][0]:.1f} to {g['last_band'][1]:.1f} | {floor:+.1f} ({level}) | "
            f"{'yes' if met else '**no**'} |")
        parts.append(f"| {t} | " + " | ".join(
            f"{g[f'{role}_{kind}_end'] - g[f'{role}_{kind}_start']:+.1f}"
            for role in ("ui", "web") for kind in ("anon", "file")) + " |")
        summary.append(
            f"- {t}: UI + web {g['sum_trend']:+.1f} MiB by the trend of the settled readings over "
            f"{args.calls:,} calls after {args.warm_up:,} warm-up calls ({g['sum_growth']:+.1f} "
            f"last reading against the first; UI {g['ui_trend']:+.1f}, web {g['web_trend']:+.1f}); "
            f"band of the first fifth {g['first_band'][0]:.1f} to {g['first_band'][1]:.1f} MiB, of "
            f"the last fifth {g['last_band'][0]:.1f} to {g['last_band'][1]:.1f} MiB (lowest reading "
            f"{floor:+.1f} MiB: {level}); trend under +2 MiB: {'met' if met else 'not met'}")
    body = '' if not args.big_every else f", every {args.big_every}-th with a 1 MiB body"
    text = f"""# Long session

Written by `bash bench/long_session.sh` on {data['date']} (UTC), commit {data['commit']}: a release
build without sanitizers under a private X server, pages from the end-to-end tests' loopback server.
Each transport makes {args.warm_up:,} warm-up calls and then {args.calls:,} more, alternately
{BURST:,} in sequence and {BURST:,} at once{body}; the post-message document blocks the custom
scheme by content security policy, so its calls fall back to post-message. Memory (VmRSS, MiB) is
read after every {BURST:,} calls with no call in flight, {every(args.settle_every)} reading once
it has stopped changing (the settled readings); growth counts from the end of the warm-up.

The web process's resident size moves by several MiB from one reading to the next as its
collector and allocator take and give back memory, so one reading against another says little. The
goal is judged by the trend: the least-squares slope of the settled UI + web readings after the
warm-up, times the measured calls. The bands (lowest to highest settled reading) of the first and of
the last fifth of the measured calls show whether the level still rises: the lowest reading of a
band is what is left after the collector has run, so a level that keeps rising moves it up.

- Machine: {data['machine']}; load average before and after: {data['load_before']}, {data['load_after']}
- Time: {data['seconds'] / 60:.0f} min

| Transport | As expected | Time | UI after warm-up -> end | Web after warm-up -> end | UI + web, last - first | UI + web, trend | Band, first fifth | Band, last fifth | Lowest, last - first fifth | Trend under +2 MiB |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:---:|
{chr(10).join(rows)}

What moved, from the end of the warm-up to the last reading (MiB): anonymous memory (heaps, the
engine's allocator) and file pages (libraries, fonts, shared memory) of each process.

| Transport | UI anonymous | UI file | Web anonymous | Web file |
|---|---:|---:|---:|---:|
{chr(10).join(parts)}

![UI + web resident memory over calls](curve.svg)
"""
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write(text)
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write("\n".join(summary) + "\n")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--calls", type=int, default=200_000)
    p.add_argument("--warm-up", type=int, default=100_000)
    p.add_argument("--big-every", type=int, default=0,
                   help="every n-th call carries a 1 MiB body (0: none)")
    p.add_argument("--settle-every", type=int, default=2)
    p.add_argument("--out", required=True)
    p.add_argument("--commit", default="")
    args = p.parse_args(argv[1:])
    if args.warm_up % BURST or args.calls % BURST:
        p.error(f"--calls and --warm-up must be multiples of {BURST}")
    load_before = " ".join(open("/proc/loadavg").read().split()[:3])
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")
    t0 = time.monotonic()
    try:
        data = run(args.calls, args.warm_up, args.big_every, args.settle_every, timeout=300)
    except Failure as e:
        print(f"long session: failed: {e}")
        return 1
    data["growth"] = {t: growth(data["readings"], t, args.warm_up) for t in data["transports"]}
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "?")
    mem = next(int(line.split()[1]) for line in open("/proc/meminfo")
               if line.startswith("MemTotal")) / 1048576
    data.update(date=started, commit=args.commit, seconds=time.monotonic() - t0,
                machine=f"{cpu}, {len(os.sched_getaffinity(0))} CPUs, {mem:.1f} GiB",
                load_before=load_before,
                load_after=" ".join(open("/proc/loadavg").read().split()[:3]))
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "figures.json"), "w") as f:
        json.dump(data, f, indent=1)
    write_chart(os.path.join(args.out, "curve.svg"), data["readings"], args.warm_up)
    write_report(args.out, data, args)
    for line in open(os.path.join(args.out, "summary.md")):
        print("long session:", line.rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
