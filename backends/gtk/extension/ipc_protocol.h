// What the shell's web-process extension and the UI process agree on. Plain C++ without any
// engine type, so both sides include it.
#pragma once

namespace native::gtk::ipc_protocol {

// UI process -> extension, once, when the web process starts: the largest message body, in bytes,
// that is copied to the UI process at all.
inline constexpr char kInitializationType[] = "(t)";

// Web process -> view: one `window.webkit.messageHandlers.ipc.postMessage(s)` call. The body
// bytes (empty when the document was not current, or the body is over the limit); the URL of the
// frame the handler belongs to; the serialised security origin of the document the handler was
// made for ("null" when opaque), recorded before any script of that document ran; the document's
// token, which names it in the answer; whether that document was its frame's current one at the
// call; the body's length in bytes; and whether the extension waits for a reply to it.
//
// The view replies to a post that asks once it has taken the body: that confirms the post and every
// one before it. The extension keeps only so many posts on their way at a time, so that a page
// posting faster than the UI process takes its posts fills no queue of copies there.
inline constexpr char kPostMessageName[] = "tarnwick.ipc.post";
inline constexpr char kPostMessageType[] = "(aysstbtb)";
inline constexpr char kPostTakenName[] = "tarnwick.ipc.taken";

// View -> web process: a script to evaluate in the document of a token, if that document is still
// its frame's current one; dropped otherwise.
inline constexpr char kAnswerMessageName[] = "tarnwick.ipc.answer";
inline constexpr char kAnswerMessageType[] = "(ts)";

// View -> web process: an answer that calls the page bridge's callback
// (native::document_rule::callback_answer), as its id and the JSON text of its value, for the
// document of a token; carried out under the same condition. The extension makes the call itself:
// evaluating the answer's script would compile a new script for every answer.
inline constexpr char kCallbackMessageName[] = "tarnwick.ipc.callback";
inline constexpr char kCallbackMessageType[] = "(tus)";

}  // namespace native::gtk::ipc_protocol
