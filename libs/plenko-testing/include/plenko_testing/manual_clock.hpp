#pragma once
// A clock that stands still until the test moves it on. A thread sleeping on it wakes when the
// test has moved it past the sleep's end; `sleeps` counts the sleeps begun, so a test can wait
// until a thread has finished its pass and is asleep again.
#include <condition_variable>
#include <cstdint>
#include <mutex>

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
    return moved_.wait(lock, stop, [&] { return now_ >= deadline; });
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

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable std::uint64_t sleeps_ = 0;
  // Starts well after the steady clock's epoch, like a machine that has been up a while.
  time_point now_{std::chrono::hours(1)};
};

}  // namespace plenko_test
