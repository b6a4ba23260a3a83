#pragma once
// How often a page whose web process ended may be loaded again: a few times within a short
// span, then no more, so a page that crashes at once on every load cannot keep the window busy.
#include <chrono>
#include <cstddef>
#include <deque>

namespace velunda_plenko_lib {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRestarts = 3;
  static constexpr std::chrono::seconds kSpan{120};

  // Records a crash at `now`; answers whether the page may be loaded again.
  bool allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kSpan) recent_.pop_front();
    if (recent_.size() >= kMaxRestarts) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace velunda_plenko_lib
