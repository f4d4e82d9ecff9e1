"""The program driver: one loopback HTTPS server (the end-to-end tests' own) that both programs load
their pages from, a home per program, and starting, awaiting and stopping the programs. What is
measured lives in the modules named after it; Bench gathers their runs."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from .common import PAGES, ROOT, RT_PROGRAMS, BenchError, Program, ReceiptQueue, cpu_by_role
from .idle import IdleRuns
from .memory import MemoryRuns
from .roundtrips import RoundTripRuns, Turns
from .startup import StartupRuns

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import server as e2e_server  # noqa: E402  (the end-to-end tests' loopback server)


class Bench(StartupRuns, MemoryRuns, IdleRuns, RoundTripRuns):
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="shell-bench-")
        self.runs = 0
        self.homes = {name: os.path.join(self.tmp, f"home-{name}")
                      for name in RT_PROGRAMS + ("menubar",)}
        for home in self.homes.values():
            os.makedirs(home)
        e2e_server.PAGES = PAGES
        self.config = {
            "repetitions": args.repetitions,
            "lead_in": args.lead_in,
            "scheme": {"warmup": 200, "small_sequential": args.calls,
                       "small_concurrent": args.calls, "big_sequential": args.big_calls,
                       "big_concurrent": args.big_concurrent},
            "post-message": {"warmup": 200, "small_sequential": args.calls,
                             "small_concurrent": args.calls,
                             "big_sequential": args.big_calls_pm,
                             "big_concurrent": args.big_concurrent_pm},
        }
        e2e_server.ROUTES["/bench-config"] = lambda handler, origin: handler.send_body(
            200, json.dumps(self.config), "application/json")
        e2e_server.ROUTES["/mark"] = self._mark
        e2e_server.ROUTES["/turn"] = self._turn
        self.turns = Turns()
        self.pair_runs = 0
        self.rt_runs_again = []  # round-trip runs started again, and why (roundtrips.py)
        self.programs = {}  # the programs of the current run, by the name their pages give
        self.marks = []
        self.bus = None  # the session bus of the start-up runs; None: the caller's
        self.server = e2e_server.Server(args.cert, args.key,
                                        {"hub": args.hub_port, "remote": args.remote_port},
                                        "startup.html")
        self.server.reports = ReceiptQueue()
        self.server.headers_for["rt-pm.html"] = {"Content-Security-Policy": "connect-src 'self'"}
        self.url = f"https://127.0.0.1:{args.hub_port}/"

    @staticmethod
    def _query(handler):
        # In the query: the server has read the body before it calls a route.
        query = urllib.parse.parse_qs(urllib.parse.urlparse(handler.path).query)
        data = {k: v[0] for k, v in query.items()}
        data["rep"] = int(data.get("rep", 0))
        return data

    def _mark(self, handler, origin):
        # Read before answering: the page starts the figure once this answer arrives.
        data = self._query(handler)
        program = self.programs.get(data.get("who"))
        cpu = cpu_by_role(program.proc.pid) if program else {}
        self.marks.append((data, cpu))
        if data.get("phase") == "end":
            self.turns.done((data.get("who"), data.get("transport"), data.get("figure"),
                             data["rep"]))
        handler.send_body(200, "ok", "text/plain")

    def _turn(self, handler, origin):
        data = self._query(handler)
        slot = (data.get("who"), data.get("transport"), data.get("figure"), data["rep"])
        if self.turns.wait(slot, self.args.rt_timeout):
            handler.send_body(200, "ok", "text/plain")
        else:
            # Whose turn it still is names the program that stalled.
            handler.send_body(503, f"no turn for {slot}: the turn is still {self.turns.current()}",
                              "text/plain")

    def close(self):
        self.turns.close()
        self.server.close()
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, name):
        # The same environment as the end-to-end tests (tests/e2e/harness.py), a home per program.
        home = self.homes[name]
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "GDK_BACKEND": "x11",
        })
        env.pop("SHELL_WEBVIEW_AUTOMATION", None)
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    def program_path(self, name):
        return os.path.realpath(self.args.shell if name == "shell" else self.args.baseline)

    def start(self, name, beside=False, paired=False):
        """Starts a program; `beside`: next to the one already started for the same run; `paired`:
        the first of two that take turns (the baseline's page beside the shell is the shaped one)."""
        argv = {"shell": [self.args.shell], "baseline": [self.args.baseline, self.url],
                "shaped": [self.args.baseline, "--shaped", self.url],
                "menubar": [self.args.baseline, "--menu-bar", self.url]}[name]
        if not beside:
            self.config["shaped"] = name == "shaped" or paired
            self.config["paired"] = paired
            # Reports of an earlier run must not be taken for this one's.
            while True:
                try:
                    self.server.reports.get_nowait()
                except queue.Empty:
                    break
            self.marks = []
            self.programs = {}
        self.runs += 1
        program = Program(name, argv, self.env(name), self.tmp, self.runs)
        # The page of the raw baseline calls itself "baseline", the shaped one "shaped".
        self.programs[name] = program
        return program

    def wait_reports(self, program, kinds, timeout):
        """One report of each kind, {kind: report}: a page's reports travel on requests of their
        own, which may reach the server in either order."""
        seen = {}
        while len(seen) < len(kinds):
            data = self.wait_report(program, tuple(k for k in kinds if k not in seen), timeout)
            seen[data["kind"]] = data
        return seen

    def wait_report(self, program, kinds, timeout):
        deadline = time.monotonic() + timeout
        while True:
            program.check_running()
            left = deadline - time.monotonic()
            if left <= 0:
                raise BenchError(f"{program.name}: no {'/'.join(kinds)} report within {timeout}s; "
                                 f"see {program.log}")
            try:
                _, data = self.server.reports.get(timeout=min(left, 0.5))
            except queue.Empty:
                continue
            if isinstance(data, dict) and data.get("kind") in kinds:
                # A report that an earlier run's page made and the server took in late (on a busy
                # machine, after that program had gone): this run's page made its reports after
                # this program started, on the same wall clock.
                made = data.get("navigationStart", data.get("t"))
                if made is not None and made < program.started * 1000:
                    continue
                return data


    # -- 4: the pipeline's micro benchmark

    def pipeline(self):
        if not self.args.pipeline_bench:
            return None
        out = subprocess.run([self.args.pipeline_bench, "--benchmark_format=json",
                              f"--benchmark_min_time={self.args.pipeline_min_time}"],
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise BenchError(f"pipeline bench failed: {out.stderr[-2000:]}")
        return json.loads(out.stdout)

