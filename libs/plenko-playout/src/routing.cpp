#include <chrono>
#include <utility>

#include "plenko_core/log.hpp"
#include "plenko_playout/audio_state.hpp"

namespace plenko_playout {
namespace {

constexpr const char* kTarget = "plenko_playout";
constexpr std::size_t kVoices = 16;

std::uint64_t seq_start() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms) * 1000;
}

// A player still serves its list while the stored route is what it was made for, or the id of
// the device it opened (a name upgraded to its id).
bool serves(const ListPlayer& player, const std::string& route) {
  return route == player.requested || (!player.opened.empty() && route == player.opened);
}

// The list's engine while it serves the route and its output works: a failed output is made
// again, as if the list were used for the first time.
std::shared_ptr<Engine> serving_engine(AudioState& audio, const std::string& list_id,
                                       const std::string& route) {
  std::lock_guard lock(audio.players_mutex);
  auto it = audio.players.find(list_id);
  if (it != audio.players.end() && serves(it->second, route) &&
      !it->second.engine->output_failure()) {
    return it->second.engine;
  }
  return nullptr;
}

}  // namespace

AudioState::AudioState(HeadLimits limits)
    : volume_seq(seq_start()), autocue(load_autocue_settings()), heads(limits) {}

std::expected<std::shared_ptr<Engine>, std::string> engine_for_list(AudioState& audio,
                                                                    const std::string& list_id,
                                                                    const Reporter& reporter) {
  std::string route = load_audio_settings().device_for_list(list_id);
  if (auto engine = serving_engine(audio, list_id, route)) return engine;

  std::lock_guard build(audio.build_mutex);
  // Looked at again: the route may have changed while this start waited.
  const AudioSettings stored = load_audio_settings();
  route = stored.device_for_list(list_id);
  // Another start or preload of this list may have made it while this one waited.
  if (auto engine = serving_engine(audio, list_id, route)) return engine;
  {
    std::lock_guard lock(audio.players_mutex);
    auto it = audio.players.find(list_id);
    if (it != audio.players.end()) {
      if (auto failure = it->second.engine->output_failure()) {
        plenko_core::log::get(kTarget)->warn(
            "list {}: its audio output failed ({}) — opening it again", list_id, *failure);
      }
    }
  }

  auto made =
      Engine::create(route.empty() ? std::nullopt : std::optional<std::string>(route), kVoices);
  if (!made) return std::unexpected("Playout: " + made.error());
  std::shared_ptr<Engine> engine = std::move(*made);

  auto level = stored.list_volumes.find(list_id);
  engine->set_volume(level == stored.list_volumes.end() ? 1.0f : level->second);

  if (auto fallback = engine->fallback_device()) {
    plenko_core::log::get(kTarget)->warn("list {}: requested \"{}\" but playing out of \"{}\"",
                                         list_id, route, fallback->second);
    reporter(events::PlayoutFallback{list_id, route, fallback->second});
  }

  const auto& opened = engine->opened();
  ListPlayer replaced;
  {
    std::lock_guard lock(audio.players_mutex);
    auto& slot = audio.players[list_id];
    replaced = std::exchange(slot, ListPlayer{route, opened.device_id, engine});
  }
  // The heads preloaded on a replaced engine go with it, and carts still on it (a failed output
  // the reporter has not drained yet) are no longer playing.
  if (replaced.engine) {
    audio.heads.forget_list(list_id);
    if (replaced.engine->output_failure()) {
      for (auto& status : replaced.engine->drain_status()) {
        reporter(events::CartStatus::stopped(std::move(status.cart_id)));
      }
    }
  }
  if (!opened.device_id.empty() && !route.empty() &&
      opened.match == plenko_audio::devices::DeviceMatch::ByName && opened.device_id != route) {
    upgrade_stored_route(audio, list_id, route, opened.device_id);
  }
  return engine;
}

std::vector<std::shared_ptr<Engine>> all_engines(const AudioState& audio) {
  std::lock_guard lock(audio.players_mutex);
  std::vector<std::shared_ptr<Engine>> engines;
  engines.reserve(audio.players.size());
  for (const auto& [id, player] : audio.players) engines.push_back(player.engine);
  return engines;
}

void upgrade_stored_route(AudioState& audio, const std::string& list_id, const std::string& stored,
                          const std::string& device_id) {
  std::lock_guard lock(audio.settings_mutex);
  bool changed = false;
  auto written = edit_audio_settings([&](AudioSettings& settings) {
    auto it = settings.list_device_ids.find(list_id);
    // The operator may have routed the list elsewhere meanwhile.
    changed = it != settings.list_device_ids.end() && it->second == stored;
    if (changed) it->second = device_id;
    return changed;
  });
  auto log = plenko_core::log::get(kTarget);
  if (!written) {
    log->warn("list {}: could not store the ID of \"{}\": {}", list_id, stored, written.error());
  } else if (changed) {
    log->info("list {}: stored device \"{}\" replaced by its ID {}", list_id, stored, device_id);
  }
}

std::expected<void, std::string> set_list_audio_device(const std::string& list_id,
                                                       const std::optional<std::string>& device_id,
                                                       const Reporter& reporter,
                                                       AudioState& audio) {
  std::vector<std::string> stopped;
  std::vector<std::string> released_lists;
  std::vector<std::shared_ptr<Engine>> released;
  {
    std::lock_guard settings_lock(audio.settings_mutex);
    AudioSettings routes;
    auto written = edit_audio_settings([&](AudioSettings& settings) {
      if (!device_id || device_id->empty()) {
        settings.list_device_ids.erase(list_id);
      } else {
        settings.list_device_ids[list_id] = *device_id;
      }
      routes = settings;
      return true;
    });
    if (!written) return written;

    std::lock_guard players_lock(audio.players_mutex);
    for (auto it = audio.players.begin(); it != audio.players.end();) {
      if (serves(it->second, routes.device_for_list(it->first))) {
        ++it;
        continue;
      }
      for (auto& cart : it->second.engine->stop_all()) {
        plenko_core::log::get(kTarget)->info("list {} re-routed — stopped {}", it->first, cart);
        stopped.push_back(std::move(cart));
      }
      released_lists.push_back(it->first);
      // Released after the locks: closing an output waits for its thread.
      released.push_back(std::move(it->second.engine));
      it = audio.players.erase(it);
    }
  }
  for (const auto& id : released_lists) audio.heads.forget_list(id);
  released.clear();
  for (auto& cart : stopped) reporter(events::CartStatus::stopped(std::move(cart)));
  return {};
}

std::expected<std::uint64_t, std::string> adopt_legacy_playout_default(
    AudioState& audio, const std::vector<std::string>& list_ids) {
  std::lock_guard lock(audio.settings_mutex);
  std::uint64_t count = 0;
  std::string device;
  auto written = edit_audio_settings([&](AudioSettings& settings) {
    count = 0;
    device = settings.playout_device_id.value_or("");
    if (device.empty()) return false;
    settings.playout_device_id.reset();
    for (const auto& id : list_ids) {
      if (settings.list_device_ids.emplace(id, device).second) ++count;
    }
    return true;
  });
  if (!written) return std::unexpected(written.error());
  if (device.empty()) return 0;
  plenko_core::log::get(kTarget)->info(
      "migrated the board-wide playout device \"{}\" onto {} list(s)", device, count);
  return count;
}

}  // namespace plenko_playout
