// How often something may be written: a log line that outside input can cause as often as it likes
// must not fill the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace base {

// Lets through at most `per_window` events in each window (one second by default). In a window
// after one that had more, none is let through: the first event of each window then only reports
// how many the windows before it held back, so that a flood writes one line per window.
// Thread-safe.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Verdict {
    bool let_through = false;
    // Events held back since the last report, to be reported now; 0 when there is nothing to say.
    std::uint64_t held_back = 0;
  };

  explicit RateLimit(unsigned per_window, Clock::duration window = std::chrono::seconds(1))
      : per_window_(per_window), window_(window) {}

  Verdict note(Clock::time_point now);

 private:
  const unsigned per_window_;
  const Clock::duration window_;
  std::mutex mutex_;
  bool started_ = false;
  Clock::time_point window_start_;
  std::uint64_t in_window_ = 0;
  std::uint64_t held_back_ = 0;
  bool flooded_ = false;  // the last window that ended had more than per_window_
};

}  // namespace base
