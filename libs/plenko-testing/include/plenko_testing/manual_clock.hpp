#pragma once
// A clock that stands still until the test moves it on.
#include <atomic>

#include "plenko_core/clock.hpp"

namespace plenko_test {

class ManualClock final : public plenko_core::Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void advance(duration by) { ticks_ += by.count(); }

 private:
  // Starts well after the steady clock's epoch, like a machine that has been up a while.
  std::atomic<duration::rep> ticks_{
      std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};

}  // namespace plenko_test
