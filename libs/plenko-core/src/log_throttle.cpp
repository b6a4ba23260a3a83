#include "plenko_core/log_throttle.hpp"

#include <fmt/format.h>

namespace plenko_core::log {
namespace {

// Senders and kinds remembered, past which those quiet for a while are forgotten (the allowed
// senders may be a whole network).
constexpr std::size_t kRemembered = 1024;
constexpr int kQuietIntervals = 10;

}  // namespace

Throttle::Throttle(std::chrono::milliseconds every, Clock clock)
    : every_(every), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::uint64_t> Throttle::due(std::string_view sender, std::string_view kind) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (seen_.size() >= kRemembered) {
    std::erase_if(seen_, [&](const auto& entry) {
      return now - entry.second.written >= every_ * kQuietIntervals;
    });
  }
  auto [it, first] = seen_.try_emplace({std::string(sender), std::string(kind)}, Seen{now, 0});
  if (first) return 0;
  Seen& seen = it->second;
  if (now - seen.written < every_) {
    ++seen.held;
    return std::nullopt;
  }
  const auto held = seen.held;
  seen = Seen{now, 0};
  return held;
}

std::string held_back_note(std::uint64_t held) {
  if (held == 0) return {};
  return fmt::format(" ({} more since the last report)", held);
}

}  // namespace plenko_core::log
