"""Who a caller is: a posted message speaks for the document that posted it, by that document's
security origin, and only while that document is its frame's current one. Each scenario is an
attempt to pass for another caller, which must end remote or dropped, and agree with the scheme.

Scenario names stay short: the harness's temporary home holds the engine's bus-proxy socket, and a
Unix socket path longer than 107 bytes makes the web process fail to start."""

import threading

import t_bridge  # noqa: F401  (its routes: /bridge/origins.js)
from harness import HUB, check, check_eq, memory_measuring_env, resident_mib
from server import route

# Lets a page go on only when the test has read what it needed: one release per request.
PROCEED = threading.Semaphore(0)


@route("/sender/proceed")
def proceed(handler, _origin):
    PROCEED.acquire(timeout=30)
    handler.send_body(200, "go", "text/plain")


LOCAL = "Command greet not found"
REMOTE = "Command greet not allowed by ACL"


def scenario_frame_kinds(h):
    h.serve("sender/frame_kinds.html")
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    expected = {
        # Documents of the hub's origin without a URL of their own: the hub.
        "srcdoc": (HUB, LOCAL),
        "blank": (HUB, LOCAL),
        "blob": (HUB, LOCAL),
        "javascript": (HUB, LOCAL),
        # Opaque origins, at a hub URL or beside it: nobody's, so remote.
        "sandboxed": ("null", REMOTE),
        "data": ("null", REMOTE),
    }
    for name, (origin, answer) in expected.items():
        frame = r["frames"][name]
        check_eq(frame["origin"], origin, f"{name} frame's origin")
        check_eq(frame["posted"], answer, f"{name} frame by post-message")
        check_eq(frame["fetched"], {"status": 200, "shellResponse": "error",
                                    "body": f'"{answer}"'}, f"{name} frame over the scheme")


def scenario_leaving_frame(h):
    h.serve("sender/leaving_frame_top.html")
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["frameAt"], HUB + "/sender/landing.html", "the frame went to the hub URL")
    check_eq(r["markers"], [{"err": "Command marker_one not found"},
                            {"err": "Command marker_two not found"}], "this page's own calls")
    check_eq(r["ran"], [], "answers to the leaving frame's posts in this page")
    check_eq(r["landed"], [], "answers to the leaving frame's posts in the hub document after it")


def scenario_leaving_top(h):
    h.serve("sender/go_leaving_top.html")
    h.start_shell()
    r = h.report(where="hub")
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["href"], HUB + "/sender/landed_top.html", "the hub page replaced the leaving page")
    check_eq(r["markers"], [{"err": "Command marker_one not found"},
                            {"err": "Command marker_two not found"}], "the hub page's own calls")
    stray = [w for w in r["warnings"] if any(str(i) in w for i in range(4001, 4005))]
    check_eq(stray, [], "answers to the leaving page's posts in the hub page")


def scenario_wrong_key_bodies(h):
    h.serve("sender/wrong_key_bodies.html")
    shell = h.start_shell(memory_measuring_env())
    check("pageError" not in h.report(), "page ready")
    before = resident_mib(shell.pid)
    PROCEED.release()
    r = h.report(timeout=60)
    check("pageError" not in r, r.get("pageError"))
    after = resident_mib(shell.pid)
    check(None not in (before, after), "the shell is still running")
    # 60 bodies of 8 MiB from a caller without the key: none is answered, and none is kept (kept,
    # they came to 480 MiB of the shell's memory).
    check_eq(r["wrong"], ["failed"], "wrong-key requests")
    check(after - before < 64, f"the shell grew by {after - before:.0f} MiB for unanswered bodies")
    PROCEED.release()
    r = h.report(timeout=60)
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["overScheme"], {"status": 413, "text": "request body is larger than 16777216 bytes"},
             "a body over the limit, with the key")
    check_eq(r["overPost"], ["message is larger than 16777216 bytes"],
             "a message over the limit, with the key")


def scenario_capture_other_site(h):
    h.serve("sender/capture_top.html")
    shell = h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["capture"], {"error": "NotAllowedError"}, "a frame of another site asking")
    prompts = h.xdotool("search", "--name", "Camera and Microphone", check_rc=False)
    check_eq(prompts, "", "a prompt was shown")
    check(shell.running(), "the shell keeps running")
