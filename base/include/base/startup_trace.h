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
