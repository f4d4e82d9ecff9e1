"""The page bridge in the real engine: the start-up scripts' globals, both invoke transports, the
refusals the page receives, the transport errors, iframes, the invoke key and drag regions.

Scenario names stay short: the harness's temporary home holds the engine's bus-proxy socket, and a
Unix socket path longer than 107 bytes makes the web process fail to start."""

import os
import shutil
import signal

from harness import HUB, REMOTE, check, check_eq
from server import route


@route("/bridge/origins.js")
def origins_script(handler, _origin):
    handler.send_body(200, f"window.ORIGINS = {{ hub: '{HUB}', remote: '{REMOTE}' }};",
                      "text/javascript")

READ_ONLY = {"type": None, "writable": False, "enumerable": False, "configurable": False,
             "accessor": False}


def read_only(kind):
    return dict(READ_ONLY, type=kind)


def scenario_globals(h):
    h.serve("bridge/globals.html")
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["keys"], ["plugins"], "Object.keys(__SHELL_INTERNALS__)")
    expected_members = {
        "postMessage": "function", "metadata": "object", "__SHELL_PATTERN__": "object",
        "ipc": "function", "convertFileSrc": "function", "transformCallback": "function",
        "unregisterCallback": "function", "runCallback": "function", "callbacks": "object",
        "invoke": "function",
    }
    for name, kind in expected_members.items():
        check_eq(r["members"][name], read_only(kind), f"__SHELL_INTERNALS__.{name}")
        check(r["membersKept"][name], f"__SHELL_INTERNALS__.{name} could be changed")
    check_eq(r["members"]["plugins"]["enumerable"], True, "plugins is a plain member")
    expected_globals = {
        "isShell": "boolean", "__SHELL_INTERNALS__": "object", "ipc": "object",
        "__internal_unstable_listeners_function_id__": "function",
        "__SHELL_EVENT_PLUGIN_INTERNALS__": "object",
    }
    for name, kind in expected_globals.items():
        check_eq(r["globals"][name], read_only(kind), f"window.{name}")
        check(r["globalsKept"][name], f"window.{name} could be changed")
    check_eq(r["isShell"], True, "isShell")
    check(r["ipcFrozen"], "window.ipc is frozen")
    check_eq(r["ipcKeys"], ["postMessage"], "window.ipc members")
    check(r["ipcDispatchFrozen"], "__SHELL_INTERNALS__.ipc is frozen")
    check_eq(r["print"]["writable"], True, "window.print stays writable")
    check_eq(r["print"]["type"], "function", "window.print")
    check_eq(r["metadata"], {"currentWindow": {"label": "main"}, "currentWebview": {"label": "main"}},
             "metadata")
    check_eq(r["pattern"], {"pattern": "brownfield"}, "pattern")
    check(r["patternFrozen"], "pattern is frozen")
    check_eq(r["prototypeFrozen"], False, "Object.prototype stays writable (freezing is off)")
    check_eq(r["path"], {"sep": "/", "delimiter": ":"}, "plugins.path")
    check_eq(r["pathDescriptor"], read_only("object"), "plugins.path")
    check_eq(r["eventInternals"], ["unregisterListener"], "event plugin internals")
    check_eq(r["unregisterListener"], read_only("function"), "unregisterListener")
    check(r["callbacksIsMap"], "callbacks is the registry map")
    check_eq(r["convertFileSrc"], [
        "asset://localhost/%2Fa%20b.png",
        "ipc://localhost/x",
        "asset://localhost/%2Fp%2F%C3%BC%3F%23%26.txt",
        "asset://localhost/",
    ], "convertFileSrc")


def acl(command):
    return f"Command {command} not allowed by ACL"


def expected_refusals():
    expected = {
        "first": acl("plugin:window|inner_size"),
        "inner_size again": acl("plugin:window|inner_size"),
        "app_command": "Command do_something not found",
        "listen": acl("plugin:event|listen"),
        "unlisten": acl("plugin:event|unlisten"),
        "emit": acl("plugin:event|emit"),
        "emit_to": acl("plugin:event|emit_to"),
        "print": acl("plugin:webview|print"),
        "channel_no_header": "missing channel id header",
        "channel_abc": "missing channel id header",
        "channel_0": "data not found",
        "raw_1mib": acl("plugin:window|inner_size"),
        "json_1mib": acl("plugin:window|inner_size"),
        "array_buffer": acl("plugin:window|inner_size"),
    }
    for i in range(60):
        expected[f"concurrent_group_{i}"] = acl(f"plugin:window|cmd_{i}")
        expected[f"concurrent_app_{i}"] = f"Command app_cmd_{i} not found"
    return {name: {"err": text} for name, text in expected.items()}


def check_refusals(r):
    check("pageError" not in r, r.get("pageError"))
    expected = expected_refusals()
    for name, outcome in expected.items():
        check_eq(r["results"].get(name), outcome, name)
    check_eq(r["callbacksLeft"], 0, "callbacks left registered after every promise settled")


def scenario_refusals_over_scheme(h):
    h.serve("bridge/refusals.html")
    h.start_shell()
    r = h.report()
    check_refusals(r)
    check_eq(r["fetches"], len(expected_refusals()), "every invocation went over the ipc scheme")
    check_eq(r["posted"], [], "nothing was posted")
    check_eq(r["warn"], [], "console warnings")


FALLBACK_WARNING = "IPC custom protocol failed, Shell will now use the postMessage interface instead"


def scenario_refusals_over_post_message(h):
    server = h.serve("bridge/refusals.html")
    # The page's content security policy blocks the ipc scheme: the first fetch fails.
    server.headers_for["bridge/refusals.html"] = {"Content-Security-Policy": "connect-src 'self'"}
    h.start_shell()
    r = h.report()
    check_refusals(r)
    check_eq(r["fetchesAfterFirst"], 1, "the first invocation tried the scheme once")
    check_eq(r["fetches"], 1, "no later invocation of the page tried the scheme")
    check_eq(len(r["warn"]), 1, "one fallback warning")
    check_eq(r["warn"][0][0], FALLBACK_WARNING, "fallback warning")
    check(r["warn"][0][1].startswith("TypeError"), f"the warning carries the error: {r['warn'][0]}")
    check_eq(len(r["posted"]), len(expected_refusals()), "every invocation was posted")
    for message in r["posted"]:
        check_eq(message["options"].get("customProtocolIpcBlocked"), True,
                 f"customProtocolIpcBlocked of {message['cmd']}")
    check_eq(r["posted"][0]["options"], {"customProtocolIpcBlocked": True}, "options of the first")
    # An ArrayBuffer travels as a JSON array of its bytes on this transport.
    check([1, 2, 3] in [m["payload"] for m in r["posted"]], "ArrayBuffer payload as byte array")


def scenario_remote_main_frame(h):
    h.serve("bridge/navigate_remote.html")
    h.start_shell()
    r = h.report(where="remote")
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["href"], REMOTE + "/bridge/remote.html", "the main frame shows the other origin")
    check_eq(r["label"], "main", "metadata on the remote page")
    check_eq(r["app"], {"err": "Command do_something not allowed by ACL"}, "application command")
    check_eq(r["group"], {"err": acl("plugin:window|inner_size")}, "group command")
    check_eq(r["channel"], {"err": "data not found"}, "channel fetch (no grant needed)")


def scenario_iframes_post_own_url(h):
    h.serve("bridge/frames.html")
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    no_bridge = {"internals": "undefined", "ipc": "undefined", "isShell": "undefined",
                 "handler": "function"}
    for name in ("sameOrigin", "crossOrigin"):
        check_eq(r["frames"][name]["globals"], dict(no_bridge, name=name), f"{name} iframe globals")
    # The frame's own origin decides: the hub's origin is local, the other origin is remote. The
    # answer runs in the frame that posted, never in the top-level page.
    check_eq(r["frames"]["sameOrigin"]["answer"],
             {"err": "Command do_something not found", "topRan": False}, "same-origin iframe")
    check_eq(r["frames"]["crossOrigin"]["answer"],
             {"err": "Command do_something not allowed by ACL", "topRan": False},
             "cross-origin iframe")


def scenario_transport_errors(h):
    h.serve("bridge/transport_errors.html")
    shell = h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))

    def text_answer(status, text):
        return {"status": status, "type": "text/plain", "shellResponse": None, "text": text}

    expected = {
        "options": {"status": 200, "type": None, "shellResponse": None, "text": ""},
        "get": text_answer(405, "only POST and OPTIONS are allowed"),
        "put": text_answer(405, "only POST and OPTIONS are allowed"),
        "no_key": text_answer(500, "missing Shell-Invoke-Key header"),
        "no_callback": text_answer(500, "missing Shell-Callback header"),
        "callback_abc": text_answer(500, "Shell callback header value must be a numeric string"),
        "callback_2_32": text_answer(500, "Shell callback header value must be a numeric string"),
        "no_error": text_answer(500, "missing Shell-Error header"),
        "error_negative": text_answer(500, "Shell error header value must be a numeric string"),
        "unknown_type": text_answer(500, "unknown content type"),
        "html_type": text_answer(500, "content type text/html is not implemented"),
    }
    for name, answer in expected.items():
        check_eq(r["scheme"][name], answer, name)
    bad = r["scheme"]["bad_json_1mib"]
    check_eq((bad["status"], bad["shellResponse"]), (500, None), "malformed JSON body")
    # The parser stopped at the body's last byte ('[' + 2**19 times '1,' + ']'): every byte arrived.
    check(str(2 + (1 << 20)) in bad["text"], f"parser message position: {bad['text']!r}")

    check_eq(r["schemeMarker"], {"err": "Command marker_after_wrong_key not found"}, "scheme marker")
    # No HTTP answer at all: the request ends as a failed load, so that the engine lets go of it (and
    # its body) at once instead of keeping it until the page goes away.
    check_eq(r["wrongKeyFetch"], "failed", "a wrong key on the scheme is never answered")
    check_eq(r["postMarker"], {"err": "Command marker_after_wrong_post not found"}, "post marker")
    check_eq(r["wrongKeyPost"], "pending", "a wrong key by post-message is never answered")

    # Exactly the two undecodable messages reached console.error, in order; the non-string body
    # came first and produced nothing.
    check_eq(len(r["allErrors"]), 2, f"console.error calls: {r['allErrors']}")
    check("missing field `__SHELL_INVOKE_KEY__`" in r["errors"][0][0],
          f"first console.error: {r['errors'][0]}")
    check(r["errors"][1][0] != r["errors"][0][0], f"second console.error: {r['errors'][1]}")

    # One diagnostic line per wrong key on standard error, showing the value received, never the key.
    lines = [line for line in shell.stderr().splitlines() if "__SHELL_INVOKE_KEY__" in line]
    check_eq(len(lines), 2, f"key mismatch diagnostics: {lines}")
    for line in lines:
        check("wrongwrongwrongwrong" in line, f"diagnostic shows the value received: {line}")
        check(r["key"] not in line, "the diagnostic must not show the invoke key")


Z85 = set("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#")


def check_key(key):
    check(isinstance(key, str) and len(key) == 20 and set(key) <= Z85, f"invoke key form: {key!r}")


def scenario_key_not_in_sources(h):
    h.serve("bridge/key.html")
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_key(r["key"])
    reached = set(r["bridgePaths"])
    for path in ["__SHELL_INTERNALS__." + m for m in (
            "postMessage", "ipc", "convertFileSrc", "transformCallback", "unregisterCallback",
            "runCallback", "invoke")] + [
            "__SHELL_INTERNALS__.callbacks[entry]", "ipc.postMessage",
            "webkit.messageHandlers.ipc.postMessage", "print",
            "__internal_unstable_listeners_function_id__",
            "__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener"]:
        check(path in reached, f"the walk did not reach {path}: {sorted(reached)}")
    check_eq(r["leaking"], [], "function sources that show the invoke key")


def scenario_key_differs_per_run(h):
    h.serve("bridge/key.html")
    keys = []
    for _ in range(2):
        shell = h.start_shell()
        keys.append(h.report()["key"])
        shell.kill()
    for key in keys:
        check_key(key)
    check(keys[0] != keys[1], f"two runs, one key: {keys}")


def scenario_callbacks_event_bus(h):
    h.serve("bridge/callbacks.html")
    h.start_shell()
    r = h.report()
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["withoutRegistry"], {"returned": "undefined"}, "delivery without a registry")
    check_eq(r["registryBefore"], "undefined", "no registry in a fresh page")
    check_eq(r["unregisterWithoutRegistry"], "ok", "unregisterListener without a registry")
    check_eq(r["calls"], [
        {"name": "two", "data": {"event": "x", "payload": {"n": 5}, "id": 2}},
        {"name": "one", "data": {"event": "x", "payload": {"n": 5}, "id": 1}},
    ], "deliveries")
    check(r["sameObject"], "one event object is handed to every callback")
    check(r["entryKept"], "unregisterListener keeps the registry entry")
    check_eq(r["handlerRegistered"], {"one": False, "two": True}, "page callbacks after unregister")
    warning = f"[SHELL] Couldn't find callback id {r['unregisteredId']}."
    check_eq(len(r["deliverToUnregistered"]), 1, "one warning for an unregistered listener")
    check(r["deliverToUnregistered"][0].startswith(warning + " "), r["deliverToUnregistered"])
    check_eq(r["once"]["runs"], 1, "a one-shot callback runs once")
    check_eq(len(r["once"]["warning"]), 1, "the second run warns")
    check(r["once"]["warning"][0].startswith(f"[SHELL] Couldn't find callback id {r['once']['id']}. "),
          r["once"]["warning"])
    check(r["bareRemoved"], "a one-shot registration without a function removes itself")
    check(r["idsAreU32"], "callback ids are 32-bit unsigned integers")
    check(r["idsDistinct"] >= 49, "callback ids are random")


def scenario_stale_iframe_handler(h):
    h.serve("bridge/navigate_stale.html")
    h.start_shell()
    r = h.report(where="remote")
    check("pageError" not in r, r.get("pageError"))
    check_eq(r["freshAnswer"], {"err": "Command fresh_call not allowed by ACL"},
             "the kept function while its document is shown")
    check_eq(r["markerAnswer"], {"err": "Command marker_call not allowed by ACL"}, "marker")
    # Had it been forwarded, the frame's new (hub) URL would have made it local: "not found".
    check_eq(r["staleAnswer"], "pending", "the kept function after the iframe navigated")


START_DRAGGING = "plugin:window|start_dragging"
TOGGLE_MAXIMIZE = "plugin:window|internal_toggle_maximize"

# Element id, point inside it (fraction of its box), whether a press there is a drag-region press.
DRAG_CASES = [
    ("plain", (0.2, 0.2), False),
    ("true", (0.2, 0.2), True),
    ("true-child", (0.5, 0.5), False),
    ("empty", (0.5, 0.5), True),
    ("deep", (0.5, 0.95), True),
    ("deep-child", (0.5, 0.5), True),
    ("deep-button", (0.5, 0.5), False),
    ("deep-button-true", (0.5, 0.5), True),
    ("deep-false", (0.1, 0.1), False),
    ("deep-false-child", (0.5, 0.5), False),
    ("deep-tabindex", (0.5, 0.5), False),
    ("deep-tabindex-negative", (0.5, 0.5), True),
    ("deep-role", (0.5, 0.5), False),
    ("deep-other", (0.5, 0.5), True),
    ("deep-other-button", (0.5, 0.5), True),
    ("deep-ce-false", (0.5, 0.5), True),
]


def scenario_drag_regions(h):
    # Presses at one place are one click sequence however slowly they come; each sequence below is
    # started by a middle-button click, which ends the previous count, and every press waits for the
    # page's report of it. Nothing depends on the desktop's double-click interval.
    h.slow_double_clicks()
    h.serve("bridge/drag.html")
    shell = h.start_shell()
    rects = h.report()["rects"]
    window = h.window_of(shell)

    # Where the page's client area lies on the screen: move the pointer into the window and let the
    # page say where it arrived.
    geometry = h.geometry(window)
    h.xdotool("mousemove", geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + geometry["HEIGHT"] // 2)
    client = h.report_where(lambda r: "pointer" in r)["pointer"]
    location = dict(kv.split(":") for kv in h.xdotool("getmouselocation").split()[:2])
    offset = (int(location["x"]) - client[0], int(location["y"]) - client[1])

    def point(element, at):
        left, top, width, height = rects[element]
        return (round(offset[0] + left + width * at[0]), round(offset[1] + top + height * at[1]))

    def next_press():
        return h.report_where(lambda r: "seq" in r)

    def new_sequence_at(element, at):
        # Only the primary button drags: the middle click itself invokes nothing.
        h.xdotool("mousemove", *point(element, at), "click", 2)
        check_eq(next_press()["invoked"], [], f"middle click on {element}")

    def press(*actions):
        h.xdotool(*actions)
        return next_press()

    for element, at, drag in DRAG_CASES:
        new_sequence_at(element, at)
        r = press("click", 1)
        check_eq((r["target"], r["downDetail"]), (element, 1), f"press target for {element}")
        check_eq((r["prevented"], r["invoked"]), (drag, [START_DRAGGING] if drag else []),
                 f"press on {element}: default prevented, invocations")

    # A double press and release at one point maximises; the first press of it starts a drag.
    new_sequence_at("dbl", (0.1, 0.5))
    first, second = press("click", 1), press("click", 1)
    check_eq((first["downDetail"], first["invoked"]), (1, [START_DRAGGING]), "first press")
    check_eq((second["downDetail"], second["prevented"], second["invoked"]),
             (2, False, [TOGGLE_MAXIMIZE]), "double press and release in place")

    # Moving between the second press and its release cancels the maximise.
    new_sequence_at("dbl", (0.5, 0.5))
    first = press("click", 1)
    second = press("mousedown", 1, "mousemove_relative", "--", 12, 0, "mouseup", 1)
    check_eq(first["invoked"], [START_DRAGGING], "first press")
    check_eq((second["downDetail"], second["invoked"]), (2, []), "double press, moved, released")

    # A double press outside any drag region does nothing.
    new_sequence_at("plain", (0.7, 0.7))
    for detail in (1, 2):
        r = press("click", 1)
        check_eq((r["downDetail"], r["invoked"]), (detail, []), "double press outside a drag region")

    # Every invocation was refused; the page saw rejected promises only.
    h.xdotool("key", "a")
    rejections = h.report_where(lambda r: "rejections" in r)["rejections"]
    check_eq(set(rejections), {acl(START_DRAGGING), acl(TOGGLE_MAXIMIZE)}, "refusals")


def scenario_missing_extension_fatal(h):
    # The executable alone, without the web-process extension beside it: the window cannot get its
    # ipc message handler, so setting the app up fails and the process aborts.
    lonely = os.path.join(h.tmp, "bin", "tarnwick")
    os.makedirs(os.path.dirname(lonely))
    shutil.copy2(h.binary, lonely)
    h.binary = lonely
    h.serve("bridge/globals.html")
    shell = h.start_shell()
    check_eq(shell.wait(), -signal.SIGABRT, "exit by abort")
    check("Failed to setup app: the web process extension libtarnwick-ipc-extension.so was not "
          "found next to the executable" in shell.stderr(), shell.stderr()[-2000:])
