#pragma once
// A clock that stands still until the test moves it on. A thread sleeping on it wakes when the
// test has moved it past the sleep's end; `sleeps` counts the sleeps begun, so a test can wait
// until a thread has finished its pass and is asleep again; `asleep` waits for that and tells
// when the sleepers will wake.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "plenko_core/clock.hpp"

namespace plenko_test {

class ManualClock final : public plenko_core::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool sleep_until(time_point deadline, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    const Sleeper me{deadline, &stop};
    sleepers_.push_back(&me);
    changed_.notify_all();
    const bool reached = moved_.wait(lock, stop, [&] { return now_ >= deadline; });
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &me));
    changed_.notify_all();
    return reached;
  }
  void advance(duration by) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    moved_.notify_all();
  }
  std::uint64_t sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Waits (up to `limit` of real time) until `threads` threads sleep on this clock with nothing
  // about to wake them: not due, not stopped. Gives the earliest of their deadlines, nothing
  // when they did not fall asleep in time.
  std::optional<time_point> asleep(
      std::size_t threads = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    std::optional<time_point> earliest;
    const bool settled = changed_.wait_for(lock, limit, [&] {
      std::size_t resting = 0;
      earliest.reset();
      for (const Sleeper* s : sleepers_) {
        if (s->deadline <= now_ || s->stop->stop_requested()) continue;
        ++resting;
        if (!earliest || s->deadline < *earliest) earliest = s->deadline;
      }
      return resting >= threads;
    });
    if (!settled) return std::nullopt;
    return earliest;
  }

 private:
  struct Sleeper {
    time_point deadline;
    const std::stop_token* stop;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable std::condition_variable changed_;
  mutable std::vector<const Sleeper*> sleepers_;
  mutable std::uint64_t sleeps_ = 0;
  // Starts well after the steady clock's epoch, like a machine that has been up a while.
  time_point now_{std::chrono::hours(1)};
};

}  // namespace plenko_test
