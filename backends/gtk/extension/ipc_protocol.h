// What the shell's web-process extension and the UI process agree on. Plain C++ without any
// engine type, so both sides include it.
#pragma once

namespace native::gtk::ipc_protocol {

// Web process -> view: one `window.webkit.messageHandlers.ipc.postMessage(s)` call. The body
// bytes; the URL of the frame the handler belongs to; the serialised security origin of the
// document the handler was made for ("null" when opaque), recorded before any script of that
// document ran; whether that document was still its frame's current one at the call; and the
// handler's binding, which names that document in the answer.
inline constexpr char kPostMessageName[] = "tarnwick.ipc.post";
inline constexpr char kPostMessageType[] = "(aysstb)";

// View -> web process: a script to evaluate in the document of a binding, if that document is
// still its frame's current one; dropped otherwise.
inline constexpr char kAnswerMessageName[] = "tarnwick.ipc.answer";
inline constexpr char kAnswerMessageType[] = "(ts)";

}  // namespace native::gtk::ipc_protocol
