#include "base/rate_limit.h"

namespace base {

RateLimit::Verdict RateLimit::note(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Verdict verdict;
  if (!started_ || now - window_start_ >= window_) {
    // A new window: the one before it (if any event came in it) decides whether this one is quiet.
    flooded_ = started_ && now - window_start_ < 2 * window_ && in_window_ > per_window_;
    if (held_back_ > 0) verdict.held_back = held_back_;
    held_back_ = 0;
    started_ = true;
    window_start_ = now;
    in_window_ = 0;
  }
  ++in_window_;
  verdict.let_through = !flooded_ && in_window_ <= per_window_;
  if (!verdict.let_through) ++held_back_;
  return verdict;
}

}  // namespace base
