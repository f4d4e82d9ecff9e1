/*
 * Writes a fatal report to standard error and aborts, and keeps the per-thread name that the
 * report starts with. The name lives in thread-local storage, so setting and reading it needs no
 * lock.
 */
#include "base/fatal.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base {
namespace {
// The kernel keeps 15 bytes of a thread's name; reports want the whole one.
thread_local std::string g_thread_name;

void write_all(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A short write resumes after the bytes already taken; an error or a zero count ends the loop,
    // so a broken descriptor cannot delay the abort forever.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  g_thread_name.assign(name);
  // The system keeps at most 15 characters (Linux) or 63 (macOS, which names only the calling
  // thread).
  std::string kernel_name(name.substr(0, 15));
#if defined(__APPLE__)
  pthread_setname_np(kernel_name.c_str());
#else
  pthread_setname_np(pthread_self(), kernel_name.c_str());
#endif
}

void set_current_thread_report_name(std::string_view name) {
  g_thread_name.assign(name);
}

std::string_view current_thread_name() {
  if (g_thread_name.empty()) {
    // Room for the kernel's 15 bytes and the terminator. The result is cached, so a kernel name
    // changed later by other means is not noticed. The returned view lasts only until this thread
    // is renamed or ends.
    char buf[16] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) g_thread_name = buf;
    if (g_thread_name.empty()) g_thread_name = "<unnamed>";
  }
  return g_thread_name;
}

void fatal(std::string_view message, SourceLocation where) {
  std::string report = "thread '";
  report += current_thread_name();
  report += "' panicked at ";
  report += where.file;
  report += ':';
  report += std::to_string(where.line);
  report += ':';
  report += std::to_string(where.column);
  report += ":\n";
  report += message;
  report += '\n';
  write_all(report);
  std::abort();
}

void fatal_with(std::string_view text, std::string_view description, SourceLocation where) {
  std::string message(text);
  message += ": ";
  message += description;
  // Passing `where` on makes the report name the original caller, not this line.
  fatal(message, where);
}

}  // namespace base
