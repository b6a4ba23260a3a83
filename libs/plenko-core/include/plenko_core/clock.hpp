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
  // Returns true once this clock has reached `deadline`, false as soon as `stop` is requested.
  virtual bool sleep_until(time_point deadline, std::stop_token stop = {}) const = 0;
  bool sleep_for(duration span, std::stop_token stop = {}) const {
    return sleep_until(now() + span, std::move(stop));
  }
};

// The steady clock, shared.
std::shared_ptr<const Clock> steady_clock();

}  // namespace plenko_core
