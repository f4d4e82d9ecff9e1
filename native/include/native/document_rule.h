// Who a posted message speaks for, and where its answer may run: the document rule that every
// backend carries out with what its engine offers.
//
// - A message speaks for the document that posted it: the document whose global object owns the
//   handler function that was called. It is classified by that document's security origin, as
//   recorded when its global object was made, before any of its scripts ran.
// - It is current only if that document is the one its frame shows at the moment of posting. A
//   function kept from an earlier document, or from a frame that has moved on, is not trusted.
// - An answer is evaluated only in the document that posted, and only if that document is still
//   its frame's current one when the answer arrives; otherwise it is dropped. It never runs in
//   whatever the frame shows by then.
// - A document restored from the back-forward cache is current again, with its own global object:
//   its earlier posts stay answered only in it.
// - "Current" is decided where the engine knows it, out of the page's reach: each document's
//   global object gets a token when it is made, kept in a script world of the shell's own (the page
//   cannot read, change or remove it, whether by removing listeners, by `document.open()` or by
//   leaving before its load finished), and a document is its frame's current one when the token
//   of the frame's current global object is the document's own. A global object that the engine
//   keeps for the next document of the frame (an initial empty document replaced by its first
//   real one) keeps its token: for the page it is the same window, with the same handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace native::document_rule {

// The document's token, a property of the global object of the shell's own script world (a
// positive integer that is never used twice in one web process).
inline constexpr std::string_view kTokenName = "documentToken";

// A token that names no document (the frame's current global object has none yet).
inline constexpr std::uint64_t kNoDocument = 0;

// Whether a message or an answer of the document `posting` may be taken or run when the frame's
// current global object carries `frame_current`.
constexpr bool is_current(std::uint64_t posting, std::uint64_t frame_current) {
  return posting != kNoDocument && posting == frame_current;
}

// Installs `window.webkit.messageHandlers.ipc` in a new global object of the page's world, where
// the engine has no message handler of its own that can tell documents apart. Called with the
// native function bound to this document, which takes the posted value and, for a string, its
// length in UTF-16 code units (no fewer than its UTF-8 bytes: a post that is too long is known
// before it is copied); answers whether it installed it (false when the window already has a
// `webkit` member). Frozen and read-only, so that the page can neither replace the handler nor its
// method.
inline constexpr std::string_view kInstallHandlerScript = R"JS(
(function (post) {
  'use strict';
  if ('webkit' in window) {
    return false;
  }
  const postMessage = function (s) {
    post(s, typeof s === 'string' ? s.length : 0);
  };
  const ipc = Object.freeze({ postMessage: postMessage });
  const messageHandlers = Object.freeze({ ipc: ipc });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: messageHandlers }) });
  return true;
})
)JS";

// For a frame of another origin than the top-level document's: camera, microphone and screen
// capture are refused at once, in the frame's own realm, as if the user had said no. The engines
// name only the top-level page when they ask for capture, so a prompt could not say who asks.
inline constexpr std::string_view kRefuseCaptureScript = R"JS(
(function () {
  'use strict';
  if (typeof MediaDevices !== 'function') return;
  const refuse = function () {
    return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  };
  for (const name of ['getUserMedia', 'getDisplayMedia']) {
    if (name in MediaDevices.prototype)
      Object.defineProperty(MediaDevices.prototype, name,
                            { value: refuse, writable: false, configurable: false });
  }
})();
)JS";

// ---- Where the engine names frames, not documents
// ------------------------------------------------
//
// An engine whose message handlers and script evaluation address a frame (whatever document it
// shows by then) carries the rule out in a script world of the shell's own: a handler of that world
// only, a script in every frame that makes each document's token when its global object is made,
// hands the page's posts to the handler with that token, and evaluates an answer only where the
// token is the one the answer names. The page's world and the shell's share the document, so they
// speak through events on its window, dispatched and heard at once; the page cannot read the
// token, nor deliver an answer to a document that did not post.

// The shell's script world.
inline constexpr std::string_view kWorldName = "tarnwick-documents";

// The page's world hands a post to the shell's world (the post in `detail`).
inline constexpr std::string_view kPostEvent = "tarnwick-ipc-post";
// The shell's world hands an answer to the page's world (`detail`: see answer_event_detail).
inline constexpr std::string_view kAnswerEvent = "tarnwick-ipc-answer";

// The shell's world, in every frame, at document start. The handler `ipc` of that world takes
// `{ token, body }`.
inline constexpr std::string_view kWorldScript = R"JS(
(function () {
  'use strict';
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const token = Array.from(words, (word) => word.toString(16).padStart(8, '0')).join('');
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  window.addEventListener('tarnwick-ipc-post', function (event) {
    if (typeof event.detail === 'string') post({ token: token, body: event.detail });
  }, true);
  Object.defineProperty(window, 'deliverAnswer', {
    value: function (expected, detail) {
      if (expected !== token) return false;
      window.dispatchEvent(new CustomEvent('tarnwick-ipc-answer', { detail: detail }));
      return true;
    },
  });
})();
)JS";

// The page's world, in every frame, at document start: carries out the answers the shell's world
// hands it, as the callback scripts would.
inline constexpr std::string_view kPageAnswerScript = R"JS(
(function () {
  'use strict';
  const parse = JSON.parse;
  const report = console.error.bind(console);
  window.addEventListener('tarnwick-ipc-answer', function (event) {
    if (typeof event.detail !== 'string') return;
    const answer = parse(event.detail);
    if (answer.kind === 'error') {
      report(answer.message);
    } else if (answer.kind === 'callback') {
      window.__SHELL_INTERNALS__.runCallback(answer.id, answer.value);
    }
  }, true);
})();
)JS";

// A callback answer's parts. The core answers a call with a script that calls the bridge's
// callback, "window.__SHELL_INTERNALS__.runCallback(<id>, <JSON>)": its id, and the JSON text of
// the value (a view into the script). nullopt for any other script.
struct CallbackAnswer {
  std::uint32_t id;
  std::string_view value;
};
std::optional<CallbackAnswer> callback_answer(std::string_view script);

// A function that does what a callback answer's script does, called with its id and its value. An
// engine whose script interface compiles every script it evaluates makes it once per document, in
// the page's world, and calls it for each callback answer of that document. It is the document's
// own script: a page function called straight from the engine's interface runs with no calling
// script of the page, and whatever it posts then names another window as its source.
inline constexpr std::string_view kRunCallbackScript =
    "(function (id, value) { window.__SHELL_INTERNALS__.runCallback(id, value); })";

// The `detail` of the answer event for an answer script the core made: a callback script
// ("window.__SHELL_INTERNALS__.runCallback(<id>, <JSON>)") becomes
// {"kind":"callback","id":<id>,"value":<JSON>}, a console error script ("console.error(<JSON
// string>)") {"kind":"error","message":<JSON string>}; nullopt for anything else.
std::optional<std::string> answer_event_detail(std::string_view script);

// The script, for the shell's world of the posting frame, that delivers `detail` if the frame
// still shows the document of `token`.
std::string deliver_answer_script(std::string_view token, std::string_view detail);

}  // namespace native::document_rule
