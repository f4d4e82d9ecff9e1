// What the shell's web-process extension and the UI process agree on. Plain C++ without any
// engine type, so both sides include it.
#pragma once

namespace native::gtk::ipc_protocol {

// The user message that carries one `window.webkit.messageHandlers.ipc.postMessage(s)` call from
// the web process to the view: the body bytes, the URL of the frame whose window the handler
// belongs to, and whether that frame is the main frame.
inline constexpr char kMessageName[] = "tarnwick.ipc.post";
inline constexpr char kMessageType[] = "(aysb)";

}  // namespace native::gtk::ipc_protocol
