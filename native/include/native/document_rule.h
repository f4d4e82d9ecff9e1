// Who a posted message speaks for, and where its answer may run: the document rule that every
// backend carries out with what its engine offers.
//
// - A message speaks for the document that posted it: the document whose global object owns the
//   handler function that was called. It is classified by that document's security origin, as
//   recorded when its global object was made, before any of its scripts ran.
// - It is current only if that document is the one its frame shows at the moment of posting. A
//   function kept from an earlier document, or from a frame that has moved on, speaks for no one.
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
// native function bound to this document; answers whether it installed it (false when the window
// already has a `webkit` member). Frozen and read-only, so that the page can neither replace the
// handler nor its method.
inline constexpr std::string_view kInstallHandlerScript = R"JS(
(function (post) {
  'use strict';
  if ('webkit' in window) {
    return false;
  }
  const ipc = Object.freeze({ postMessage: post });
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

}  // namespace native::document_rule
