"""The smoke test of the shell: the program, built with the loopback frontend (SHELL_E2E=ON), loads
tests/smoke/page.html from the end-to-end tests' loopback server. The page reports which transport
its invocations took, what became of a wrong invoke key and the refusal texts it received, then
calls window.close(). The invocations must have gone through the shell's own scheme: a page that
fell back to post-message fails the test, which prints the transport either way.

On macOS (the app bundle's program) the shell runs under SHELL_WEBVIEW_AUTOMATION=true, the one
case in which a page's window.close() closes the window, and the process must then exit with status
0. CFFIXED_USER_HOME keeps WebKit's data store in a temporary home (macOS takes the home folder from
the user database, not from $HOME).

On Linux the same page runs in the test command against the Linux shell without that variable
(with it the engine waits for a driver and never loads the page): the page's window.close() is
refused there, and the window is closed as a user closes it, through the window manager's close
request (the end-to-end tests' xclose tool); the process must then exit with status 0.

On a failure the test server's request log is printed, so that a page that never loaded can be
told from a page that failed.

Environment: SHELL_BIN (the program), SHELL_E2E_CERT, SHELL_E2E_KEY, SHELL_E2E_HUB_PORT, as for
the end-to-end tests, whose harness and server this reuses; on Linux SHELL_E2E_TOOLS (xclose)."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import HUB, Failure, Harness, check, check_eq  # noqa: E402
from server import route  # noqa: E402

Z85 = set("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#")
FALLBACK_WARNING = "IPC custom protocol failed, Shell will now use the postMessage interface instead"


# The failing twin (--seed-fallback): the page is served with a content security policy that
# keeps its fetches to its own origin, so the scheme cannot be reached and the page falls back
# to post-message, as it would where the scheme is blocked as mixed content. The check must fail.
SEED_FALLBACK = "--seed-fallback" in sys.argv


@route("/")
def _page(handler, _origin):
    with open(os.path.join(HERE, "page.html"), "rb") as f:
        extra = {"Content-Security-Policy": "connect-src 'self'"} if SEED_FALLBACK else None
        handler.send_body(200, f.read(), "text/html; charset=utf-8", extra)


def acl(command):
    return {"err": f"Command {command} not allowed by ACL"}


def check_report(r):
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["loaded"], HUB + "/", "page URL")
    check_eq(r["refusals"], {
        "group": acl("plugin:window|inner_size"),
        "app": {"err": "Command do_something not found"},
        "channel": {"err": "data not found"},
        "large": acl("plugin:window|inner_size"),
    }, "refusal texts")
    check_eq(r["posted"], {"err": "Command posted_call not found"}, "a message posted by hand")

    key = r["key"]
    check(isinstance(key, str) and len(key) == 20 and set(key) <= Z85, f"invoke key form: {key!r}")
    check_eq(r["markerAnswer"], {"err": "Command marker_after_wrong_key not found"}, "marker")
    # No HTTP answer: the request ends as a failed load, so that WebKit lets go of it.
    check_eq(r["wrongKeyFetch"], "failed", "a wrong key on the scheme is never answered")
    check_eq(r["wrongKeyPost"], "pending", "a wrong key by post-message is never answered")

    # The shell's own scheme carried every invocation: a page that fell back to post-message
    # could not reach the scheme (blocked as mixed content, or refused by CORS), which the shell
    # must not cause on any platform.
    fallback = [w for w in r["warnings"] if w and w[0] == FALLBACK_WARNING]
    check(not fallback, f"the page fell back from the scheme to post-message: {fallback}")
    check_eq(r["transport"], "ipc-scheme", "transport")
    check_eq(r["warnings"], [], "console warnings")


def close_window(h, shell):
    """The user's close, through the window manager (Linux)."""
    xclose = os.path.join(os.environ["SHELL_E2E_TOOLS"], "xclose")
    subprocess.run([xclose, h.window_of(shell)], check=True, timeout=30)


def main():
    linux = sys.platform.startswith("linux")
    h = Harness("smoke")
    ok = False
    caught = False
    try:
        h.serve("page.html")  # "/" is the route above
        if linux:
            shell = h.start_shell()
        else:
            shell = h.start_shell({"SHELL_WEBVIEW_AUTOMATION": "true",
                                   "CFFIXED_USER_HOME": h.home})
        # The first start of WebKit's processes on a fresh machine is slow.
        report = h.report(timeout=120)
        print(f"transport: {report.get('transport')} ({report.get('fetches')} ipc fetches); "
              f"wrong key on the scheme: {report.get('wrongKeyFetch')}")
        check_report(report)
        if linux:
            close_window(h, shell)
            check_eq(shell.wait(timeout=60), 0, "exit status after the window's close")
        else:
            check_eq(shell.wait(timeout=60), 0, "exit status after window.close()")
        ok = True
    except Failure as e:
        print(f"FAILED: {e}")
        if SEED_FALLBACK and "fell back from the scheme to post-message" in str(e):
            print("the seeded fallback was caught, as it must be")
            caught = True
    finally:
        if not ok and not caught:
            print("--- the test server's request log (origin, method, path) ---")
            log = h.server.request_log() if h.server else []
            for entry in log:
                print(" ".join(entry))
            if not log:
                print("(no request: the page never loaded)")
            for shell in h.shells:
                print(f"--- shell stderr ({shell.stderr_path}) ---")
                print(shell.stderr()[-4000:])
            print(f"(artifacts kept in {h.tmp})")
        h.close(keep=not ok and not caught)
    if SEED_FALLBACK:
        print(f"smoke twin: {'caught the fallback' if caught else 'MISSED the fallback'}")
        return 0 if caught else 1
    print(f"smoke: {'passed' if ok else 'failed'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
