#pragma once
// The time that holds, throttles and quiet periods are measured in. The program reads the
// steady clock; a test gives its own clock and moves it on instead of waiting.
#include <chrono>
#include <memory>
#include <stop_token>

namespace plenko_core {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Returns once this clock has reached `deadline`.
  virtual void sleep_until(time_point deadline) const = 0;
  // The same, but returns false at once when `stop` is requested, so an owned thread that
  // sleeps on the clock can be joined without waiting out its sleep.
  virtual bool sleep_until(time_point deadline, std::stop_token stop) const = 0;
  void sleep_for(duration span) const { sleep_until(now() + span); }
  bool sleep_for(duration span, std::stop_token stop) const {
    return sleep_until(now() + span, std::move(stop));
  }
};

// The steady clock, shared.
std::shared_ptr<const Clock> steady_clock();

}  // namespace plenko_core
