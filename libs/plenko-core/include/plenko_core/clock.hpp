#pragma once
// The time that holds, throttles and quiet periods are measured in. The program reads the
// steady clock; a test gives its own clock and moves it on instead of waiting.
#include <chrono>
#include <memory>

namespace plenko_core {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Returns once this clock has reached `deadline`.
  virtual void sleep_until(time_point deadline) const = 0;
  void sleep_for(duration span) const { sleep_until(now() + span); }
};

// The steady clock, shared.
std::shared_ptr<const Clock> steady_clock();

}  // namespace plenko_core
