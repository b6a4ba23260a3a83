#pragma once
// When a page whose web process ended is loaded again. A few crashes within a short span reload
// it at once; past that the page is given up and tried again after a pause that doubles with
// each crash that follows a retry closely, so a page that crashes on every load costs one load
// per pause while a passing fault heals without the operator. A retried page that then runs a
// full span is well again: its next crash counts from nothing.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>

namespace velunda_plenko_lib {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRestarts = 3;
  static constexpr std::chrono::seconds kSpan{120};
  static constexpr std::chrono::seconds kFirstPause{10};
  static constexpr std::chrono::seconds kLongestPause{300};

  struct Decision {
    bool reload = false;            // load the page again now
    std::chrono::seconds pause{0};  // given up: try again by itself after this
  };

  // Records a crash at `now` and answers what to do about it.
  Decision crashed(Clock::time_point now) {
    if (give_ups_ > 0 && now - retried_at_ >= kSpan) {
      give_ups_ = 0;
      recent_.clear();
    }
    if (give_ups_ > 0) return give_up();
    while (!recent_.empty() && now - recent_.front() >= kSpan) recent_.pop_front();
    if (recent_.size() >= kMaxRestarts) return give_up();
    recent_.push_back(now);
    return {.reload = true};
  }

  // A page given up is being loaded again, by the operator or when its pause ran out.
  void retried(Clock::time_point now) { retried_at_ = now; }

  // Crashes in a row that gave the page up; 0 while it reloads at once.
  int give_ups() const { return give_ups_; }

 private:
  Decision give_up() {
    ++give_ups_;
    auto pause = kFirstPause;
    for (int i = 1; i < give_ups_ && pause < kLongestPause; ++i) pause *= 2;
    return {.reload = false, .pause = std::min(pause, kLongestPause)};
  }

  std::deque<Clock::time_point> recent_;
  int give_ups_ = 0;
  Clock::time_point retried_at_{};
};

}  // namespace velunda_plenko_lib
