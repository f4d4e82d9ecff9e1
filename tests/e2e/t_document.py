"""A posted message speaks for its document, also across the back-forward cache: a page of the
other origin, which shares the hub's web process (both are on the same site), posts as it goes back
to a cached hub page, or the other way round, and the answers must run only in the document that
posted, never in the one shown by then. Hub pages restored from the cache keep their bridge on both
transports. A caller without the key costs the shell nothing, and its log stays short.

Scenario names stay short: the harness's temporary home holds the engine's bus-proxy socket, and a
Unix socket path longer than 107 bytes makes the web process fail to start."""

import json
import re
import threading
import time
import urllib.parse

import t_bridge  # noqa: F401  (its routes: /bridge/origins.js)
from t_sender import PROCEED  # and its route /sender/proceed, which waits for it
from harness import check, check_eq, memory_measuring_env, resident_mib, web_processes
from server import route

# Values that the pages of one scenario hand each other: name -> JSON text.
SHARED = {}
# Cacheable, so that the back-forward cache may keep the page.
CACHEABLE = {"Cache-Control": "private, max-age=0"}
POSTS_ONLY = {"Content-Security-Policy": "connect-src 'self'"}


@route("/document/shared")
def shared(handler, _origin):
    name = urllib.parse.urlparse(handler.path).query
    if handler.command == "POST":
        SHARED[name] = handler.request_body.decode()
        handler.send_body(200, "ok", "text/plain")
    else:
        handler.send_body(200, SHARED.get(name, "null"), "application/json")


@route("/document/stall")
def stall(handler, _origin):
    # Keeps the page that asked for it loading; the engine gives up on the request when it leaves.
    time.sleep(15)
    handler.send_body(404, "late", "text/plain")


def not_found(name):
    return f"Command {name} not found"


def back_and_forward(h, posts_only):
    server = h.serve("document/history_a.html")
    for page in ("document/history_a.html", "document/history_b.html"):
        server.headers_for[page] = dict(CACHEABLE, **(POSTS_ONLY if posts_only else {}))
    h.start_shell()
    for page, shown, name in (("a", "loaded", "a1"), ("b", "loaded", "b1"),
                              ("a", "restored", "a2"), ("b", "restored", "b2")):
        r = h.report(timeout=30)
        check("pageError" not in r, r.get("pageError"))
        check_eq((r["page"], r["shown"]), (page, shown), "the page shown")
        check_eq(r["calls"], {"invoked": {"err": not_found(name + "_invoked")},
                              "posted": {"err": not_found(name + "_posted")}},
                 f"page {page}'s calls once {shown}")


def scenario_history_scheme(h):
    back_and_forward(h, posts_only=False)


def scenario_history_posts(h):
    back_and_forward(h, posts_only=True)


def remote_goes_back(h, mode):
    SHARED.clear()
    SHARED["mode"] = json.dumps(mode)
    server = h.serve("document/hub_watch.html")
    server.headers_for["document/hub_watch.html"] = CACHEABLE
    h.start_shell()
    r = h.report(timeout=60)
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["shown"], "restored", "the hub page came back from the cache")
    check_eq(r["marker"], {"err": not_found("marker")}, "the hub page's own call")
    check_eq(r["ran"], [], "the hub page's callbacks run by the other page's posts")
    check_eq(r["strays"], [], "answers to the other page's posts in the hub page")
    check(len(json.loads(SHARED["ids"])) == 20, "the other page had the hub page's callback ids")


def scenario_remote_loading(h):
    remote_goes_back(h, "loading")


def scenario_remote_opened(h):
    remote_goes_back(h, "opened")


def scenario_hub_loading(h):
    SHARED.clear()
    server = h.serve("document/go_remote_watch.html")
    server.headers_for["document/remote_watch.html"] = CACHEABLE
    server.headers_for["document/hub_spray.html"] = POSTS_ONLY
    h.start_shell()
    r = h.report(timeout=60, where="remote")
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["shown"], "restored", "the other page came back from the cache")
    check_eq(r["marker"], {"err": "Command marker not allowed by ACL"}, "its own call")
    check_eq(r["ran"], [], "its callbacks run by the hub page's posts")
    check_eq(r["strays"], [], "answers to the hub page's posts in it")
    posted = [p for p in h.server.request_log() if p[2].startswith("/document/hub_spray")]
    check(posted, "the hub page was loaded")


MISMATCH = "invoke key mismatch: __SHELL_INVOKE_KEY__ was"
HELD_BACK = re.compile(r"^invoke key mismatch: (\d+) more were not shown", re.M)


def scenario_flood(h):
    h.serve("document/flood.html")
    shell = h.start_shell(memory_measuring_env())
    r = h.report(timeout=60)
    check("pageError" not in r, r.get("pageError"))
    sizes = r["sizes"]
    check(all(size < 16 * 1024 * 1024 for size in sizes), "the posts are within the limit")
    before = resident_mib(shell.pid)
    peak = [before]
    watching = threading.Event()

    def watch():
        while not watching.is_set():
            now = resident_mib(shell.pid)
            if now is not None:
                peak[0] = max(peak[0], now)
            watching.wait(0.05)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    PROCEED.release()
    try:
        r = h.report(timeout=120)
    finally:
        watching.set()
        watcher.join()
    check("pageError" not in r, r.get("pageError"))
    without_key = sizes[1]  # the decoder finds the key missing at the end of the text
    check_eq(r["answered"], [f"missing field `__SHELL_INVOKE_KEY__` at line 1 column {without_key}"],
             "what the shell said to the posts without a key")
    check_eq((r["first"], r["second"]), ({"err": not_found("after_small")},
                                         {"err": not_found("after_late")}), "the page's own calls")
    # The main loop kept answering the scheme while the posts came in. A post used to hold it for
    # about a second each; how long it takes now is the benchmark's to say, not this test's.
    print(f"scheme round trips during the flood: {r['trips']}, slowest {r['slowest']:.0f} ms; "
          f"the shell's peak: {peak[0] - before:.0f} MiB above {before:.0f} MiB")
    check(r["trips"] > 0, "no call over the scheme was answered during the flood")
    check(peak[0] - before < 256,
          f"the shell grew by {peak[0] - before:.0f} MiB while the posts came in")
    # 509 posts had a wrong key: ten lines a second at most, and a line with the count of the rest.
    log = shell.stderr()
    shown = log.count(MISMATCH)
    held_back = sum(int(n) for n in HELD_BACK.findall(log))
    check(shown <= 40, f"{shown} key-mismatch lines for 509 posts")
    check(held_back >= 400 and shown + held_back <= 509,
          f"{shown} lines shown and {held_back} said not shown, of 509")


def scenario_frames_gone(h):
    # 24 frames, each holding 16 MiB, post, are answered and are removed, one after another. What
    # the web process keeps for a posting frame's document must go with the frame: kept, the 24
    # would add 384 MiB.
    h.serve("document/frames_gone.html")
    shell = h.start_shell(memory_measuring_env())
    r = h.report(timeout=60)
    check("pageError" not in r, r.get("pageError"))
    (web,) = web_processes(shell.pid)
    before = resident_mib(web)
    PROCEED.release()
    r = h.report(timeout=120)
    check("pageError" not in r, r.get("pageError"))
    check_eq((r["frames"], r["heard"] >= 1), (24, True), "frames that posted and were answered")
    after = resident_mib(web)
    print(f"web process: {before:.0f} MiB before the frames, {after:.0f} MiB after")
    check(after - before < 160, f"the web process kept {after - before:.0f} MiB of removed frames")
