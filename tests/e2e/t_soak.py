"""Long use and faults: a page that makes many invocations on both transports, and the faults a
day of use brings while calls are in flight (navigation and reload, the page's process killed, a
server that closes connections and answers slowly, a page flooding the shell with bad messages, the
window closed). Each ends with nothing left behind: every call of a live document settled with its
refusal, no answer in a document that did not make the call, memory flat, and, once the window is
closed while calls are in flight (every scenario ends so), the shell's exit status 0 and nothing on
its standard error that does not belong there.

The core keeps no table of calls in flight (each answer travels in its own closure); what the
backend keeps per view (the scheme requests still waiting) and the web-process extension per
document (one binding) goes with them. So "nothing left behind" is shown by what a leak would
change: memory, and calls that never settle.

The test command runs the short form. `scripts/soak.sh` runs the full form (SOAK_SCALE=full) on a
release build, has each scenario write its figures into SOAK_OUT, and then writes the report and
its chart from them with `python3 t_soak.py --report DIR`.

Scenario names stay short: the harness's temporary home holds the engine's bus-proxy socket, and a
Unix socket path longer than 107 bytes makes the web process fail to start."""

import json
import re
import os
import queue
import signal
import socket
import sys
import threading
import time
import urllib.parse

from harness import (HUB, Failure, check, check_eq, memory_measuring_env, resident_mib,
                     web_processes)
from server import PAGES, route
from t_frame import popups, xclose

FULL = os.environ.get("SOAK_SCALE") == "full"
OUT = os.environ.get("SOAK_OUT")  # where the full run's figures go

# The soak: invocations per transport, alternately sequential and in concurrent bursts of `burst`,
# every `big_every`-th with a 1 MiB body. Memory is read after every burst; the readings compared
# (after the first burst and at the end) and, in the full run, every fifth wait until it settles.
SOAK = {"calls": 100_000 if FULL else 3_000, "burst": 1_000, "big_every": 200 if FULL else 30,
        "settle_every": 5 if FULL else 0}
# Documents left with calls in flight by reload and navigation, alternately.
CYCLES = 40 if FULL else 3
# Menu openings while the page floods the shell: the full run spreads them over a minute.
MENU_OPENINGS = 30 if FULL else 3
MENU_PAUSE = 1.5 if FULL else 0

# Each fault document first checks its own calls: this many per transport, every `CHECK_BIG`-th
# with a 1 MiB body. Then the fault comes with `IN_FLIGHT` calls per transport under way, every
# `IN_FLIGHT_BIG`-th with a 1 MiB body.
CHECK_CALLS, CHECK_BIG = 100, 10
IN_FLIGHT, IN_FLIGHT_BIG = 1_000, 50

# Memory a short run may add before a leak is assumed. Generous on purpose: what the short forms
# catch is a leak of what passes through the shell (each passes tens of 1 MiB bodies per
# transport), not the allocator's ups and downs. The full run's figures are judged in its report.
GROWTH_BOUND_MIB = 48


# ---- the processes' memory ----------------------------------------------------------------------


def memory(pid):
    """Resident memory in MiB of the shell (the UI process) and of its web processes: each, by
    pid, and their sum."""
    # A process that has just gone counts nothing.
    each = {str(p): resident_mib(p) or 0.0 for p in web_processes(pid)}
    return {"ui": resident_mib(pid) or 0.0, "web": sum(each.values()), "web_each": each}


def settled_memory(pid, still=1.0, most=10.0):
    """The processes' memory once it has stopped changing: the engine's collector and allocator
    give memory back a while after a burst, so a reading taken at once says more about when it was
    taken than about what is kept. Read every half second until nothing changed by half a MiB for
    `still` seconds, for `most` seconds at most (no event tells when)."""
    readings = [memory(pid)]
    need = int(still / 0.5) + 1
    started = time.monotonic()
    while time.monotonic() - started < most:
        time.sleep(0.5)
        readings.append(memory(pid))
        recent = readings[-need:]
        if len(recent) == need and all(abs(r[role] - recent[0][role]) < 0.5
                                       for r in recent for role in ("ui", "web")):
            break
    return readings[-1]


def check_flat(first, last, what, web=True):
    """The UI process, and each web process that both readings saw (a process that came or went
    meanwhile is a different one), kept no more than the bound. `web=False` compares the UI
    process only: for readings between which the document moved to another web process, where
    the one it left holds no document and what it keeps is the engine's to give back."""
    grew = last["ui"] - first["ui"]
    check(grew < GROWTH_BOUND_MIB,
          f"{what}: the UI process grew by {grew:.1f} MiB ({first['ui']:.1f} -> {last['ui']:.1f})")
    for pid in set(first["web_each"]) & set(last["web_each"]) if web else ():
        before, after = first["web_each"][pid], last["web_each"][pid]
        check(after - before < GROWTH_BOUND_MIB,
              f"{what}: web process {pid} grew by {after - before:.1f} MiB "
              f"({before:.1f} -> {after:.1f})")


# ---- what the routes below need to know of the run -----------------------------------------------


class Run:
    """The scenario that is running: the shell, what its pages are to do, what was recorded."""

    def __init__(self, first_page, config):
        self.first_page = first_page
        self.config = config
        self.pid = None
        self.reports = None         # the server's report queue
        self.steps = queue.Queue()  # what each new fault document does
        self.readings = []          # {"name", "calls", "ui", "web", "web_each"}
        self.drop_first = {}        # path -> when it was first asked for
        self.flood_stop = False
        self.lock = threading.Lock()


RUN = Run("/", {})


def _query(handler):
    parsed = urllib.parse.urlparse(handler.path)
    return {k: v[0] for k, v in urllib.parse.parse_qs(parsed.query).items()}


@route("/")
def _root(handler, _origin):
    """The hub's root: the scenario's first page."""
    handler.send_response(302)
    handler.send_header("Location", RUN.first_page)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


@route("/soak/page")
def _page(handler, _origin):
    """A soak page: pages/soak/page.html with the prelude inline and the page's script named. With
    transport=post the ipc scheme is blocked by content security policy, so the page's transport
    falls back to post-message; delay=S answers after S seconds; drop=S closes the connection
    without an answer for S seconds after the first request for this URL."""
    q = _query(handler)
    drop = float(q.get("drop", 0))
    if drop:
        with RUN.lock:
            first = RUN.drop_first.setdefault(handler.path, time.monotonic())
        if time.monotonic() - first < drop:
            close_without_answer(handler)
            return
    time.sleep(float(q.get("delay", 0)))
    with open(os.path.join(PAGES, "soak", "page.html")) as f:
        html = f.read()
    with open(os.path.join(PAGES, "soak", "prelude.js")) as f:
        html = html.replace("PRELUDE", f.read()).replace("SCRIPT", q["script"])
    extra = {}
    if q.get("transport") == "post":
        extra["Content-Security-Policy"] = "connect-src 'self'"
    handler.send_body(200, html, "text/html; charset=utf-8", extra)


@route("/soak/config")
def _config(handler, _origin):
    handler.send_body(200, json.dumps(RUN.config), "application/json")


@route("/soak/mark")
def _mark(handler, _origin):
    """Reads the processes' memory while the page waits for the answer, with no call in flight."""
    # Everything comes in the query: the server has read the body before it calls a route.
    q = _query(handler)
    settle = bool(q.get("settle"))
    reading = settled_memory(RUN.pid) if settle else memory(RUN.pid)
    reading.update(name=q["name"], calls=int(q["calls"]), settled=settle)
    with RUN.lock:
        RUN.readings.append(reading)
    RUN.reports.put(("hub", {"kind": "mark", "name": reading["name"], "calls": reading["calls"]}))
    handler.send_body(200, "ok", "text/plain")


@route("/soak/next")
def _next(handler, _origin):
    """What the fault document that asks does: the scenario's next step."""
    try:
        step = RUN.steps.get(timeout=30)
    except queue.Empty:
        step = {"name": "none", "then": "stay"}
    handler.send_body(200, json.dumps(step), "application/json")


@route("/soak/kill")
def _kill(handler, _origin):
    for child in web_processes(RUN.pid):
        os.kill(child, signal.SIGKILL)
    handler.send_body(200, "killed", "text/plain")


@route("/soak/flood")
def _flood(handler, _origin):
    handler.send_body(200, json.dumps({"stop": RUN.flood_stop}), "application/json")


@route("/soak/slow")
def _slow(handler, _origin):
    time.sleep(2)
    handler.send_body(200, "slow answer", "text/plain")


@route("/soak/drop")
def _drop(handler, _origin):
    close_without_answer(handler)


@route("/soak/cut")
def _cut(handler, _origin):
    """The headers and a part of the body, then the connection closes."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Length", "100000")
    handler.end_headers()
    handler.wfile.write(b"partial")
    close_without_answer(handler)


def close_without_answer(handler):
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


# ---- helpers ------------------------------------------------------------------------------------


def page(script, transport="scheme", **params):
    query = dict(script=script, transport=transport, **params)
    return "/soak/page?" + urllib.parse.urlencode(query)


def begin(h, first_page, config=None):
    """Serves the soak pages with `first_page` as the hub's root and starts the shell."""
    global RUN
    RUN = Run(first_page, config or {})
    RUN.reports = h.serve("soak/page.html").reports
    shell = h.start_shell(memory_measuring_env())
    RUN.pid = shell.pid
    return shell


def next_report(h, kinds, timeout):
    """The next report of one of `kinds`; a page error or a stuck call fails at once."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failure(f"no {'/'.join(kinds)} report within {timeout}s")
        r = h.report(timeout=left)
        check("pageError" not in r, r.get("pageError"))
        if r.get("kind") == "stuck":
            raise Failure(f"calls that never settled: {r}")
        if r.get("kind") in kinds:
            return r


def check_settled(r, what):
    """Every call the document made settled with its refusal, and nothing strayed into it."""
    check_eq(r["faults"], 0, f"{what}: calls not answered as expected (first: {r['firstFault']})")
    check_eq(r["ok"], r["made"], f"{what}: calls answered as expected")
    check_eq(r["pending"], 0, f"{what}: calls still waiting")
    check_eq(r["callbacksLeft"], 0, f"{what}: callbacks left registered")
    check_eq(r["strayCount"], 0, f"{what}: answers for calls this document never made "
             f"({r['strays']})")
    check_eq(r["otherWarnings"], [], f"{what}: console warnings")


# The engine's bus proxy (it runs in a sandbox of its own, so its process number is low) says
# this when the shell's exit closes the bus under it while it is still passing a connection on: on
# a busy machine, a web process that the last navigation started may still be connecting then.
# It is the engine's teardown, not the shell's; any other line of the proxy still counts.
ENGINE_TEARDOWN = re.compile(r"^\*\* \(process:\d+\): WARNING \*\*: [\d:.]+: "
                             r"Error writing credentials to socket: .*Broken pipe$")


def close_and_check(h, shell, allowed=()):
    """Closes the window as a window manager would; the shell must exit 0 with nothing on its
    standard error but lines that contain one of `allowed` (and the engine's teardown line)."""
    xclose(h.window_of(shell))
    check_eq(shell.wait(timeout=30), 0, f"exit status; stderr: {shell.stderr()[-3000:]}")
    unexpected = [line for line in shell.stderr().splitlines()
                  if line.strip() and not any(a in line for a in allowed)
                  and not ENGINE_TEARDOWN.match(line)]
    check_eq(unexpected[:20], [], "lines on the shell's standard error")


def reading(name):
    return next(r for r in RUN.readings if r["name"] == name)


def lowest_of(readings, name):
    """The lowest of a document's settled readings (`name`, `name #2`, ...), process by process.
    The engine's collector may keep the garbage of a document that has gone for many seconds, all
    of it (about 100 MiB after 1,000 calls in flight per transport), and a settled reading does not
    tell whether it has run; what a document leaves behind is in every one of its readings."""
    mine = [r for r in readings if r["name"] == name or r["name"].startswith(name + " #")]
    if not mine:
        return None
    pids = {pid for r in mine for pid in r["web_each"]}
    return {"name": name, "ui": min(r["ui"] for r in mine), "web": min(r["web"] for r in mine),
            "web_each": {pid: min(r["web_each"][pid] for r in mine if pid in r["web_each"])
                         for pid in pids}}


def lowest(name):
    return lowest_of(RUN.readings, name)


class figures:
    """The figures of one scenario, for the full run's report: written when the scenario ends,
    whether it passed or not (then with what failed)."""

    def __init__(self, name):
        self.name = name
        self.data = {}
        self.started = time.monotonic()

    def __enter__(self):
        return self.data

    def __exit__(self, kind, error, _tb):
        if OUT:
            self.data["seconds"] = time.monotonic() - self.started
            self.data["failure"] = None if error is None else f"{kind.__name__}: {error}"
            os.makedirs(OUT, exist_ok=True)
            with open(os.path.join(OUT, f"{self.name}.json"), "w") as f:
                json.dump(self.data, f, indent=1)
        return False


# ---- the soak -----------------------------------------------------------------------------------


def scenario_soak(h):
    calls = SOAK["calls"]
    with figures("soak") as out:
        out["soak"] = SOAK
        shell = begin(h, page("soak", "scheme", next=page("soak", "post")),
                      {"calls": calls, "burst": SOAK["burst"], "bigEvery": SOAK["big_every"],
                       "settleEvery": SOAK["settle_every"]})
        out["readings"] = RUN.readings
        # Progress shows with every reading of memory; the time allowed is per burst.
        done = {}
        while len(done) < 2:
            r = next_report(h, ("soak-done", "mark"), timeout=120)
            if r["kind"] == "soak-done":
                done[r["transport"]] = r
                out.setdefault("transports", {})[r["transport"]] = {
                    k: r[k] for k in ("calls", "ms", "made", "ok", "faults", "firstFault")}
        for transport, r in done.items():
            check_settled(r, transport)
            check_eq(r["made"], calls + 1, f"{transport}: calls made (one before the soak)")
            check_eq(r["fallbackWarnings"], 1 if transport == "post" else 0,
                     f"{transport}: the transport's warnings on leaving the scheme")
        for transport in done:
            mine = [x for x in RUN.readings if x["name"] == transport]
            first = next(x for x in mine if x["calls"] == SOAK["burst"])
            check_eq(mine[-1]["calls"], calls, f"{transport}: calls at the last reading")
            check_flat(first, mine[-1], f"{transport}: after {calls:,} calls")
        close_and_check(h, shell)


# ---- faults -------------------------------------------------------------------------------------


def step(name, then, settle=False, **more):
    """One document's part: its check, then the fault `then` with calls in flight."""
    return dict(name=name, then=then, settle=settle, check=CHECK_CALLS, checkBig=CHECK_BIG,
                burst=IN_FLIGHT, bigEvery=IN_FLIGHT_BIG, **more)


def run_steps(h, steps, timeout=60):
    """Starts the shell on the fault page with `steps` queued; returns it with a function that
    waits for the next document's report and checks that all its calls settled as expected."""
    shell = begin(h, page("faults"))
    for s in steps:
        RUN.steps.put(s)

    def next_step(name):
        r = next_report(h, ("step",), timeout)
        check_eq(r["name"], name, "the step the page reported")
        check_settled(r, name)
        return r

    return shell, next_step


def close_while_calling(h, shell, next_step, last, allowed=()):
    """The scenario's last document reports (step `last`, whose fault is "close") and keeps
    calling on both transports; the window is closed meanwhile. The shell exits 0, and nothing is
    answered after the view is gone: an answer to a request the engine has dropped, or to a
    destroyed view, shows as a critical warning or a sanitizer report."""
    r = next_step(last)
    calling = next_report(h, ("calling",), 30)
    check(calling["pending"] > 0, f"calls in flight when the window closes: {calling}")
    close_and_check(h, shell, allowed)
    return r


def scenario_navigation(h):
    # Reloaded and navigated away from, alternately, each time with 1,000 calls in flight on each
    # transport; each new document checks its own calls. The first reading compared is the third
    # document's, once the process has been through documents left with calls in flight: before
    # that its heap has not yet grown to what such bursts need, and the comparison would show that
    # growth instead of what the documents leave behind. Both ends are the lowest of three
    # readings: a reading taken before the collector has run would hide a leak at the first end
    # as much as it would make one up at the last.
    with figures("navigation") as out:
        out["cycles"] = CYCLES
        steps = [step(f"cycle {i}", "reload" if i % 2 == 0 else "navigate", settle=i == 2,
                      readings=3 if i == 2 else 1, to=page("faults", n=i)) for i in range(CYCLES)]
        steps.append(step("last", "close", settle=True, readings=3))
        shell, next_step = run_steps(h, steps)
        out["readings"] = RUN.readings
        for s in steps[:-1]:
            next_step(s["name"])
        close_while_calling(h, shell, next_step, "last")
        check_flat(lowest("cycle 2"), lowest("last"),
                   f"after {CYCLES - 2} more documents left with calls in flight")


def scenario_killed(h):
    # The page's process is killed twice during bursts on both transports: the shell loads the page
    # again each time (a third death within a minute would leave its own page instead), and each
    # new document, in a new process, gets exactly its own answers.
    with figures("killed") as out:
        shell, next_step = run_steps(h, [step("first", "kill", settle=True), step("second", "kill"),
                                         step("last", "close", settle=True)])
        out["readings"] = RUN.readings
        next_step("first")
        next_step("second")
        close_while_calling(h, shell, next_step, "last")
        check_flat(reading("first"), reading("last"), "after two processes were killed")


def scenario_server_trouble(h):
    # Calls on both transports while the hub answers the page's own requests slowly, closes them
    # without an answer and cuts them off halfway; then navigations with calls in flight, first to
    # a page the hub answers after two seconds, then to one whose connections it closes for a
    # while (the shell shows its own page, and tries again by itself); then the window closes
    # while calls are in flight.
    #
    # Memory: the web process is compared from the end of the first document's bursts (the heap
    # has grown to what they need) to the second document, the last one it holds. The shell's own
    # page is another origin, so the document after it is in another web process; the one left
    # behind holds no document and may keep the garbage of the last one for as long as nothing
    # in it allocates, so from there on only the UI process is compared.
    with figures("trouble") as out:
        slow, dropped = page("faults", delay=2, n=1), page("faults", drop=1.5, n=2)
        shell, next_step = run_steps(h, [
            step("trouble", "navigate", settle=True, to=slow, trouble=True),
            step("after slow", "navigate", settle=True, readings=3, to=dropped),
            step("after drop", "close", settle=True)])
        out["readings"] = RUN.readings
        r = next_step("trouble")
        check_eq(r["slow"], ["answered: slow answer"], "requests answered slowly")
        check_eq(r["dropped"], ["failed: TypeError"], "requests closed without an answer")
        check_eq(r["cut"], ["failed: TypeError"], "answers cut off halfway")
        check_eq(next_step("after slow")["href"], HUB + slow, "the page answered slowly")
        last = close_while_calling(h, shell, next_step, "after drop")
        check_eq(last["href"], HUB + dropped, "the page whose connections closed")
        asked = [p for _, m, p in h.server.request_log() if m == "GET" and p == dropped]
        out["asked"] = len(asked)
        check(len(asked) >= 2, f"the page whose connections closed was asked for again: {asked}")
        check_flat(reading("trouble: after"), lowest("after slow"),
                   "after the server's trouble and a navigation with calls in flight")
        check_flat(reading("trouble: after"), reading("after drop"),
                   "after a page the hub did not answer", web=False)


# A point on the menu bar's first menu ("Osterlin"), in the window's coordinates: the menu bar
# runs along the window's top edge, above the page.
MENU_BAR_FIRST = (30, 12)


def open_menu(h, shell, window, guard=30):
    """Opens the menu bar's first menu with a click, waits for it and closes it again with
    Escape; returns how long it took to appear. The guard only stops a hang. (A click, not F10:
    F10 pressed soon after Escape closed the menu may find the menu bar still active, and toggle
    it off instead of opening a menu.)"""
    h.xdotool("windowfocus", "--sync", window)
    started = time.monotonic()
    h.xdotool("mousemove", "--window", window, *MENU_BAR_FIRST, "click", 1)
    while not popups(h, shell, window):
        if time.monotonic() - started > guard:
            raise Failure(f"no menu opened within {guard}s")
        time.sleep(0.02)  # polling the X server: there is no event to await from here
    took = time.monotonic() - started
    h.xdotool("key", "Escape")
    while popups(h, shell, window):
        if time.monotonic() - started > 2 * guard:
            raise Failure("the menu did not close")
        time.sleep(0.02)
    return took


def scenario_flood(h):
    # The page posts malformed and oversized messages as fast as it can while the user opens the
    # menu: it opens every time while the flood goes on (the flood stops only once the test is
    # done with the menu), every message that has an answer gets exactly one, and nothing is kept.
    with figures("flood") as out:
        shell, next_step = run_steps(
            h, [step("flood", "close", settle=True, flood=True, readingsAfter=3)], timeout=120)
        out["readings"] = RUN.readings
        window = h.window_of(shell)
        next_report(h, ("flooding",), 60)
        out["menu_seconds"] = times = []
        for _ in range(MENU_OPENINGS):
            times.append(open_menu(h, shell, window))
            time.sleep(MENU_PAUSE)
        RUN.flood_stop = True
        r = next_step("flood")
        sent = r["sent"]
        out.update(flood_ms=r["floodMs"], sent=sent, batches=r["batches"],
                   answers_after_ms=r["markerMs"], errors=r["errors"],
                   expected_errors=r["expectedErrors"])
        check_eq(r["errors"], r["expectedErrors"],
                 f"console errors for the flood's messages {sent}")
        check_eq(r["errorTexts"].get("message is larger than 16777216 bytes"), sent["oversized"],
                 f"answers to oversized messages among {r['errorTexts']}")
        check_flat(reading("flood"), lowest("flood: after"), "after the flood")
        # A diagnostic line per message with a wrong key, ten a second at most; past that, a line a
        # second with the count of those not shown (the last second's count comes with the next).
        log = shell.stderr()
        shown = sum(1 for line in log.splitlines() if "wrongwrongwrongwrong" in line)
        held_back = sum(int(n) for n in re.findall(r"^invoke key mismatch: (\d+) more were not shown",
                                                   log, re.M))
        seconds = r["floodMs"] / 1000
        check(0 < shown <= 10 * (seconds + 2),
              f"{shown} diagnostic lines for {sent['wrongKey']} wrong keys in {seconds:.0f} s")
        check(shown + held_back <= sent["wrongKey"],
              f"{shown} lines and {held_back} not shown for {sent['wrongKey']} wrong keys")
        calling = next_report(h, ("calling",), 30)
        check(calling["pending"] > 0, f"calls in flight when the window closes: {calling}")
        close_and_check(h, shell, allowed=["wrongwrongwrongwrong", "more were not shown"])


# ---- the full run's report ----------------------------------------------------------------------


def _load(folder, name):
    path = os.path.join(folder, f"{name}.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def _mib(value):
    return f"{value:,.1f}"


def _outcome(data):
    if data is None:
        return "not run"
    return "passed" if data["failure"] is None else f"**failed**: {data['failure']}"


def write_report(out, figures_dir):
    """report.md and memory.svg in `out`, from the figures the full run wrote in `figures_dir`."""
    soak = _load(figures_dir, "soak")
    lines = ["# Soak and faults: the full run", ""]
    add = lines.append
    info = _load(figures_dir, "run") or {}
    add(f"Written by `bash scripts/soak.sh` on {info.get('date', '?')} (UTC): a release build "
        "without sanitizers, under a private X server (Xvfb, software rendering), pages from the "
        "end-to-end tests' loopback server. Resident memory (VmRSS) of the shell's UI process and "
        "of its web process, read from /proc with no call in flight, after waiting for it to "
        "settle (the engine gives memory back a while after a burst).")
    add("")
    add(f"- Machine: {info.get('machine', '?')}; load average before and after: "
        f"{info.get('load_before', '?')}, {info.get('load_after', '?')}")
    add(f"- Engine: WebKitGTK {info.get('webkitgtk', '?')}, GTK {info.get('gtk', '?')}")
    add("")
    add("## Soak")
    add("")
    if soak and soak.get("readings"):
        s = soak["soak"]
        add(f"One page makes {s['calls']:,} invocations on each transport (the custom scheme, then "
            "post-message after the page's content security policy blocks the scheme), "
            f"alternately {s['burst']:,} in sequence and {s['burst']:,} at once; every "
            f"{s['big_every']}th call has a 1 MiB body. Each call is one of three commands, each "
            "with the refusal it must get.")
        add("")
        add("Time runs from the first call to the last, the memory readings included (calls/s "
            "is therefore a lower bound).")
        add("")
        add("| Transport | Calls | As expected | Time | Calls/s | UI at 1,000 | UI at the end | "
            "UI change | Web at 1,000 | Web at the end | Web change |")
        add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for transport, t in (soak.get("transports") or {}).items():
            mine = [r for r in soak["readings"] if r["name"] == transport]
            first = next((r for r in mine if r["calls"] == s["burst"]), None)
            last = mine[-1] if mine else None
            if not first or not last:
                continue
            add(f"| {transport} | {t['calls']:,} | {t['ok']:,} of {t['made']:,} | "
                f"{t['ms'] / 1000:,.0f} s | {t['calls'] / (t['ms'] / 1000):,.0f} | "
                f"{_mib(first['ui'])} MiB | {_mib(last['ui'])} MiB | "
                f"{last['ui'] - first['ui']:+,.1f} MiB | {_mib(first['web'])} MiB | "
                f"{_mib(last['web'])} MiB | {last['web'] - first['web']:+,.1f} MiB |")
        add("")
        add(f"Outcome: {_outcome(soak)}")
        add("")
        add("![Resident memory over calls](memory.svg)")
        add("")
        write_chart(os.path.join(out, "memory.svg"), soak)
    else:
        add("Not run.")
        add("")

    add("## Faults")
    add("")
    add("Each fault document first checks its own calls (100 on each transport, every 10th with a "
        "1 MiB body); each fault comes with 1,000 calls in flight on each transport (every 50th "
        "with a 1 MiB body); every scenario ends by closing the window while calls keep coming "
        "(exit status 0, nothing on standard error that does not belong). Memory is compared "
        "between the first and the last document of a scenario, each read once its process has "
        "been through the same load (for navigation, from the third document on; for the server's "
        "trouble, from the end of the first document's bursts to the next document, which is the "
        "last one in that web process; a document read three times counts with the lowest of "
        "its readings, since the collector may keep a gone document's garbage for a while: both "
        "ends for navigation, the last for the server's trouble); "
        "web is the sum over the shell's web processes, and a "
        "process that is new by the last reading (after a kill, or a navigation to the shell's "
        "own page and back) is not compared.")
    add("")
    add("| Scenario | What it does | Time | UI first | UI last | Web first | Web last | Outcome |")
    add("|---|---|---:|---:|---:|---:|---:|---|")
    navigation = _load(figures_dir, "navigation") or {}
    rows = [("navigation", f"{navigation.get('cycles', CYCLES)} documents left by reload and "
             "navigation", "cycle 2", "last"),
            ("killed", "the web process killed twice during bursts", "first", "last"),
            ("trouble", "slow, dropped and cut answers from the hub; slow and failed "
             "navigations", "trouble: after", "after slow"),
            ("flood", "a minute of malformed and oversized messages", "flood", "flood: after")]
    for name, what, a, b in rows:
        data = _load(figures_dir, name)
        if data is None:
            add(f"| {name} | {what} | - | - | - | - | - | not run |")
            continue
        readings = data.get("readings", [])
        compared = (lowest_of(readings, a), lowest_of(readings, b))
        cells = [_mib(r[role]) + " MiB" if r else "-" for role in ("ui", "web") for r in compared]
        add(f"| {name} | {what} | {data['seconds']:,.0f} s | {' | '.join(cells)} | "
            f"{_outcome(data)} |")
    add("")
    flood = _load(figures_dir, "flood")
    if flood and flood.get("menu_seconds"):
        times = sorted(flood["menu_seconds"])
        add("### The menu during the flood")
        add("")
        add(f"The menu bar's first menu opened with a click {len(times)} times while the page "
            f"flooded the shell for {flood.get('flood_ms', 0) / 1000:,.0f} s: fastest "
            f"{times[0]:.2f} s, median {times[len(times) // 2]:.2f} s, slowest {times[-1]:.2f} s "
            f"(target: within a second; {'met' if times[-1] <= 1 else '**not met**'}). Measured "
            "from the click to the menu's window being visible, polled every 20 ms.")
        if flood.get("sent"):
            add("")
            add(f"Messages posted: {json.dumps(flood['sent'])}, in {flood.get('batches', 0):,} "
                f"batches; console errors in answer {flood.get('errors', 0):,} (expected "
                f"{flood.get('expected_errors', 0):,}); the last answer arrived "
                f"{flood.get('answers_after_ms', 0) / 1000:,.1f} s after the flood stopped.")
        add("")
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write("\n".join(lines))


def write_chart(path, soak):
    """A line chart per transport: UI and web resident memory over calls (settled readings as
    lines, every reading as a dot)."""
    panels = [t for t in ("scheme", "post") if any(r["name"] == t for r in soak["readings"])]
    width, height, left, top, gap = 1000, 420, 70, 50, 60
    panel_w = (width - left - 30 - gap * (len(panels) - 1)) / max(1, len(panels))
    plot_h = height - top - 70
    values = [r[k] for r in soak["readings"] for k in ("ui", "web")]
    low = max(0, min(values) // 50 * 50 - 50)
    high = (max(values) // 50 + 1) * 50
    colours = {"ui": "#2f6db5", "web": "#c0392b"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#fff"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">'
           'Resident memory over calls (MiB)</text>']
    for role, label, x in (("ui", "UI process", left), ("web", "web process", left + 120)):
        out.append(f'<rect x="{x}" y="{height - 22}" width="14" height="4" '
                   f'fill="{colours[role]}"/><text x="{x + 20}" y="{height - 16}">{label}</text>')
    out.append(f'<text x="{left + 260}" y="{height - 16}" fill="#555">lines: readings after '
               'memory settled; dots: every reading</text>')
    y_of = lambda v: top + plot_h * (1 - (v - low) / (high - low))  # noqa: E731
    for i, transport in enumerate(panels):
        x0 = left + i * (panel_w + gap)
        mine = [r for r in soak["readings"] if r["name"] == transport]
        most = max(r["calls"] for r in mine)
        x_of = lambda c: x0 + panel_w * c / most  # noqa: E731
        title = "custom scheme" if transport == "scheme" else "post-message"
        out.append(f'<text x="{x0 + panel_w / 2}" y="{top - 12}" text-anchor="middle" '
                   f'font-weight="bold">{title}</text>')
        out.append(f'<rect x="{x0}" y="{top}" width="{panel_w}" height="{plot_h}" fill="none" '
                   'stroke="#999"/>')
        step_mib = 50 if high - low <= 400 else 100
        v = low
        while v <= high:
            out.append(f'<line x1="{x0}" y1="{y_of(v):.1f}" x2="{x0 + panel_w}" y2="{y_of(v):.1f}" '
                       'stroke="#eee"/>')
            if i == 0:
                out.append(f'<text x="{x0 - 6}" y="{y_of(v) + 4:.1f}" text-anchor="end">'
                           f'{v:.0f}</text>')
            v += step_mib
        for k in range(5):
            c = most * k / 4
            out.append(f'<text x="{x_of(c):.1f}" y="{top + plot_h + 16}" text-anchor="middle">'
                       f'{c:,.0f}</text>')
        out.append(f'<text x="{x0 + panel_w / 2}" y="{top + plot_h + 34}" text-anchor="middle" '
                   'fill="#555">calls</text>')
        settled = [r for r in mine if r.get("settled")]
        for role, colour in colours.items():
            points = " ".join(f"{x_of(r['calls']):.1f},{y_of(r[role]):.1f}" for r in settled)
            if points:
                out.append(f'<polyline points="{points}" fill="none" stroke="{colour}" '
                           'stroke-width="2"/>')
            for r in mine:
                out.append(f'<circle cx="{x_of(r["calls"]):.1f}" cy="{y_of(r[role]):.1f}" r="2" '
                           f'fill="{colour}" fill-opacity="0.35"/>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    # python3 t_soak.py --report DIR: report.md and memory.svg in DIR from DIR/figures/*.json.
    if len(sys.argv) == 3 and sys.argv[1] == "--report":
        write_report(sys.argv[2], os.path.join(sys.argv[2], "figures"))
    else:
        print(__doc__)
        sys.exit(2)
