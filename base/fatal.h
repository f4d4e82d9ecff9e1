// The one way the shell fails fatally: a report on standard error naming the thread, the source
// location and the message, then abort(). No cleanup runs; no other non-zero exit exists.
#pragma once

#include <source_location>
#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// For failures that carry an error value: "<text>: <description>".
[[noreturn]] void fatal_with(std::string_view text, std::string_view description,
                             std::source_location where = std::source_location::current());

// Names the calling thread (at most 15 bytes are kept by the kernel; longer names are cut for the
// kernel but kept in full for our own reports).
void set_current_thread_name(std::string_view name);
std::string_view current_thread_name();

}  // namespace base
