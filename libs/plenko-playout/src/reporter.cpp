#include <chrono>
#include <system_error>
#include <thread>

#include "plenko_playout/playout.hpp"

namespace plenko_playout {

void report_statuses(const AudioState& audio, const Reporter& reporter) {
  for (const auto& engine : all_engines(audio)) {
    for (auto& s : engine->drain_status()) {
      reporter(events::CartStatus{std::move(s.cart_id), std::move(s.status), s.position_ms,
                                  s.duration_ms, s.left_db, s.right_db});
    }
  }
}

std::expected<void, std::string> spawn_reporter(const std::shared_ptr<AudioState>& audio,
                                                Reporter reporter) {
  // The thread holds the state weakly: in the program the state lives as long as the process,
  // and a state that is gone has nothing left to report.
  std::weak_ptr<AudioState> weak = audio;
  try {
    std::thread([weak, reporter = std::move(reporter)] {
      for (;;) {
        std::shared_ptr<const plenko_core::Clock> clock;
        if (auto state = weak.lock()) {
          clock = state->clock;
        } else {
          return;
        }
        clock->sleep_for(std::chrono::milliseconds(75));
        auto state = weak.lock();
        if (!state) return;
        report_statuses(*state, reporter);
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

}  // namespace plenko_playout
