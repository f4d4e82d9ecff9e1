// The start-up trace of benchmark builds. With SHELL_STARTUP_TRACE (a CMake option that only an
// end-to-end build accepts, and that bench/run.sh turns on), each step of the start-up writes one
// line to standard error:
//
//   shell-trace <step> <wall-clock ms since the epoch> <resident KiB> <processor ms>
//
// The benchmark driver reads the same wall clock just before it starts the program, so every step
// can be placed on one time line with the page's own clock; the process's resident size at each
// step shows which step made it grow, and the processor time it has used (all threads) shows what a
// step costs whatever else the machine is doing. Any other build compiles the steps to nothing, and
// no build reads anything at run time to decide. The benchmark's bare-engine baseline writes its
// steps with this same writer, so the driver reads one format from both programs.
#pragma once

#if defined(SHELL_STARTUP_TRACE)
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace base {

// The process's resident set in KiB (the second field of /proc/self/statm, in pages); 0 if unknown.
inline long resident_kib() noexcept {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  long size = 0;
  long resident = 0;
  if (std::sscanf(text, "%ld %ld", &size, &resident) != 2) return 0;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One write per step, so lines of several threads or processes sharing the descriptor never mix.
inline void trace_step(const char* step) noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  const long resident = resident_kib();
  char line[192];
  const int n = std::snprintf(line, sizeof line, "shell-trace %s %lld.%06ld %ld %.3f\n", step,
                              static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                              static_cast<long>(now.tv_nsec % 1000000), resident,
                              static_cast<double>(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1e6);
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(n));
    static_cast<void>(written);  // a trace that cannot be written is simply missing
  }
}

}  // namespace base

#define SHELL_TRACE_STEP(step) ::base::trace_step(step)
#else
#define SHELL_TRACE_STEP(step) static_cast<void>(0)
#endif

// Benchmark builds: a count of the shell's own callbacks that the main loop has run, by kind, so
// that the benchmark can show which of them run while a page sits idle. The counts are written to
// standard error as "shell-callbacks <tasks> <layout> <resize>" when the process gets SIGUSR1:
// posted tasks and timers, the window's layout handler, and the resize reports it schedules. The
// signal's handler is installed by the first callback counted, which also writes
// "shell-callbacks ready": until that line, no callback has run and every count is 0 (and SIGUSR1
// would still end the process, so the benchmark sends it only after the line).
#if defined(SHELL_STARTUP_TRACE)
#include <signal.h>

#include <atomic>

namespace base {

enum class ShellCallback { Task, Layout, Resize, Count };

inline std::atomic<unsigned long> shell_callbacks[static_cast<int>(ShellCallback::Count)];

// Async-signal-safe: formats the counts by hand and writes them in one call.
inline void write_shell_callbacks(int) noexcept {
  static constexpr char kPrefix[] = "shell-callbacks";
  char line[sizeof kPrefix + static_cast<int>(ShellCallback::Count) * 24];
  size_t n = 0;
  for (size_t i = 0; i + 1 < sizeof kPrefix; ++i) line[n++] = kPrefix[i];
  for (const auto& counter : shell_callbacks) {
    char digits[22];
    int at = sizeof digits;
    unsigned long count = counter.load(std::memory_order_relaxed);
    do {
      digits[--at] = static_cast<char>('0' + count % 10);
      count /= 10;
    } while (count != 0 && at > 0);
    line[n++] = ' ';
    for (int i = at; i < static_cast<int>(sizeof digits); ++i) line[n++] = digits[i];
  }
  line[n++] = '\n';
  const ssize_t written = write(STDERR_FILENO, line, n);
  static_cast<void>(written);
}

inline void count_shell_callback(ShellCallback kind) noexcept {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = write_shell_callbacks;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    static constexpr char kReady[] = "shell-callbacks ready\n";
    const ssize_t written = write(STDERR_FILENO, kReady, sizeof kReady - 1);
    static_cast<void>(written);
    return true;
  }();
  static_cast<void>(installed);
  shell_callbacks[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace base

#define SHELL_COUNT_CALLBACK(kind) ::base::count_shell_callback(::base::ShellCallback::kind)
#else
#define SHELL_COUNT_CALLBACK(kind) static_cast<void>(0)
#endif
