// The one way the shell fails fatally: a report on standard error naming the thread, the source
// location and the message, then abort(). No cleanup runs; no other non-zero exit exists.
#pragma once

#include <string_view>

namespace base {

// Where a fatal failure was raised. (std::source_location is not usable with every compiler we
// build with, so the compiler builtins are used directly.)
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
#if defined(__clang__)
                                          unsigned column = __builtin_COLUMN()
#else
                                          unsigned column = 0
#endif
  ) {
    return {file, line, column};
  }
};

[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

// For failures that carry an error value: "<text>: <description>".
[[noreturn]] void fatal_with(std::string_view text, std::string_view description,
                             SourceLocation where = SourceLocation::current());

// Names the calling thread (at most 15 bytes are kept by the kernel; longer names are cut for the
// kernel but kept in full for our own reports).
void set_current_thread_name(std::string_view name);
// Names the calling thread for our own reports only. The main thread's kernel name is the
// process's name (what process lists and `pgrep` show), which must stay the program's.
void set_current_thread_report_name(std::string_view name);
std::string_view current_thread_name();

}  // namespace base
