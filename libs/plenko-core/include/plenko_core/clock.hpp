#pragma once
// The time that holds, throttles and quiet periods are measured in. The program reads the
// steady clock; a test gives its own clock and moves it on instead of waiting.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace plenko_core {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Returns true once this clock has reached `deadline`, false as soon as `stop` is requested.
  // `time_point::max()` is never reached: only `stop` ends such a sleep.
  virtual bool sleep_until(time_point deadline, std::stop_token stop = {}) const = 0;
  bool sleep_for(duration span, std::stop_token stop = {}) const {
    return sleep_until(now() + span, std::move(stop));
  }
};

// The steady clock, shared.
std::shared_ptr<const Clock> steady_clock();

// A sleep on a clock that other threads cut short, for one sleeping thread at a time. A `wake` that
// comes while nobody sleeps is kept for the next sleep, so a waiter that checked its condition, let
// go of its lock and then sleeps never misses the change that came in between.
class Alarm {
 public:
  // Sleeps until `deadline` on `clock`, a `wake`, or `stop`; whoever wakes checks again.
  void sleep_until(const Clock& clock, Clock::time_point deadline, std::stop_token stop = {});
  void wake();

 private:
  std::mutex mutex_;
  std::optional<std::stop_source> sleeping_;
  bool woken_ = false;
};

}  // namespace plenko_core
