/*
 * Sleeps until a steady-clock deadline, a stop request or a call to wake. During a sleep, wake
 * stops the source the clock is waiting on. Otherwise it leaves a flag that makes the next sleep
 * return at once.
 */
#include "plenko_core/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace plenko_core {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(time_point deadline, std::stop_token stop) const override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // With no deadline only a stop can end the wait, hence false.
    if (deadline == time_point::max()) {
      never.wait(lock, stop, [] { return false; });
      return false;
    }
    never.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

void Alarm::sleep_until(const Clock& clock, Clock::time_point deadline, std::stop_token stop) {
  std::stop_source cut;
  {
    std::lock_guard lock(mutex_);
    if (woken_) {
      woken_ = false;
      return;
    }
    // Set under the lock, so a wake arriving before the clock starts waiting still cuts this
    // sleep.
    sleeping_ = cut;
  }
  {
    std::stop_callback forward(stop, [&cut] { cut.request_stop(); });
    clock.sleep_until(deadline, cut.get_token());
  }
  std::lock_guard lock(mutex_);
  sleeping_.reset();
  woken_ = false;
}

void Alarm::wake() {
  std::lock_guard lock(mutex_);
  if (sleeping_) {
    sleeping_->request_stop();
  } else {
    woken_ = true;
  }
}

}  // namespace plenko_core
