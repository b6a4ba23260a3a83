#pragma once
// Holds back repeats of a log line so that a flood of one event cannot fill the disk: the first
// line of each kind about each sender is written at once, later ones at most once per interval,
// each telling how many were held back since the one before.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plenko_core::log {

class Throttle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Without a clock, the steady clock.
  explicit Throttle(std::chrono::milliseconds every = std::chrono::seconds(1), Clock clock = {});

  // Nothing when a line of this kind about this sender is to be held back now; otherwise the
  // number held back since the last one written.
  std::optional<std::uint64_t> due(std::string_view sender, std::string_view kind);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point written;
    std::uint64_t held = 0;
  };
  std::chrono::milliseconds every_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Seen> seen_;
};

// " (N more since the last report)", or nothing when none were held back.
std::string held_back_note(std::uint64_t held);

}  // namespace plenko_core::log
