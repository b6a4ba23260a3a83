/*
 * Drains the status events of the engines and passes them to a Reporter, from one thread that
 * wakes about every 75 ms. The thread ends on a stop request or when the AudioState is gone.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "plenko_core/thread_name.hpp"
#include "plenko_playout/playout.hpp"

namespace plenko_playout {

void report_statuses(const AudioState& audio, const Reporter& reporter) {
  // all_engines returns its own references, so the players' mutex is not held while the reporter
  // runs.
  for (const auto& engine : all_engines(audio)) {
    for (auto& s : engine->drain_status()) {
      reporter(events::CartStatus{std::move(s.cart_id), std::move(s.status), s.position_ms,
                                  s.duration_ms, s.left_db, s.right_db});
    }
  }
}

std::expected<std::jthread, std::string> spawn_reporter(const std::shared_ptr<AudioState>& audio,
                                                        Reporter reporter) {
  // The thread holds the state weakly: a state that is gone has nothing left to report.
  std::weak_ptr<AudioState> weak = audio;
  try {
    return std::jthread([weak, reporter = std::move(reporter)](std::stop_token stop) {
      plenko_core::set_thread_name("playout-report");
      for (;;) {
        // Only the clock is held through the sleep, so the state can go away meanwhile; the lock
        // after the sleep notices that.
        std::shared_ptr<const plenko_core::Clock> clock;
        if (auto state = weak.lock()) {
          clock = state->clock;
        } else {
          return;
        }
        if (!clock->sleep_for(std::chrono::milliseconds(75), stop)) return;
        auto state = weak.lock();
        if (!state) return;
        report_statuses(*state, reporter);
      }
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
}

}  // namespace plenko_playout
