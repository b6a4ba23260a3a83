#include <algorithm>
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

std::shared_ptr<std::mutex> AudioState::build_lock(const std::string& list_id) {
  std::lock_guard lock(builds_mutex_);
  auto& slot = builds_[list_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

namespace {

// Puts a new engine in the list's place. The heads preloaded on a replaced engine go with it,
// and carts still on it (a failed output the reporter has not drained yet, or a start that took
// the engine just before it was replaced) are no longer playing.
void install(AudioState& audio, const std::string& list_id, ListPlayer player,
             const Reporter& reporter) {
  ListPlayer replaced;
  {
    std::lock_guard lock(audio.players_mutex);
    const auto& opened = player.engine->opened();
    if (!opened.device_id.empty() && opened.match != plenko_audio::devices::DeviceMatch::Fallback) {
      audio.device_names[opened.device_id] = opened.device_name;
    }
    replaced = std::exchange(audio.players[list_id], std::move(player));
  }
  if (!replaced.engine) return;
  audio.heads.forget_list(list_id);
  std::vector<std::string> stopped;
  if (replaced.engine->output_failure()) {
    for (auto& status : replaced.engine->drain_status())
      stopped.push_back(std::move(status.cart_id));
  } else {
    stopped = replaced.engine->stop_all();
  }
  // Closing an output waits for its thread: done before the stops are told, outside every lock.
  replaced.engine.reset();
  for (auto& cart : stopped) reporter(events::CartStatus::stopped(std::move(cart)));
}

// How the operator knows the device the list asked for: its name where an engine of ours opened
// it, otherwise the route as stored.
std::string known_name(const AudioState& audio, const std::string& route) {
  std::lock_guard lock(audio.players_mutex);
  auto it = audio.device_names.find(route);
  return it == audio.device_names.end() ? route : it->second;
}

// Makes the list's engine on `route` with the stored level and puts it in the list's place.
std::expected<std::shared_ptr<Engine>, std::string> build(AudioState& audio,
                                                          const std::string& list_id,
                                                          const AudioSettings& stored,
                                                          const std::string& route,
                                                          const Reporter& reporter) {
  auto made =
      Engine::create(route.empty() ? std::nullopt : std::optional<std::string>(route), kVoices);
  if (!made) return std::unexpected("Playout: " + made.error());
  std::shared_ptr<Engine> engine = std::move(*made);

  auto level = stored.list_volumes.find(list_id);
  engine->set_volume(level == stored.list_volumes.end() ? 1.0f : level->second);

  const auto& opened = engine->opened();
  plenko_core::log::get(kTarget)->info("list {}: output open on \"{}\"", list_id,
                                       opened.device_name);
  ListPlayer player{route, opened.device_id, engine, {}};
  if (!opened.device_id.empty() && !route.empty() &&
      opened.match == plenko_audio::devices::DeviceMatch::ByName && opened.device_id != route) {
    player.store_id = opened.device_id;
  }
  const std::string requested = known_name(audio, route);
  install(audio, list_id, std::move(player), reporter);
  // Told once the carts of a replaced engine are reported stopped.
  if (auto fallback = engine->fallback_device()) {
    plenko_core::log::get(kTarget)->warn("list {}: requested \"{}\" but playing out of \"{}\"",
                                         list_id, route, fallback->second);
    reporter(events::PlayoutFallback{list_id, requested, fallback->second});
  }
  return engine;
}

}  // namespace

std::expected<std::shared_ptr<Engine>, std::string> engine_for_list(AudioState& audio,
                                                                    const std::string& list_id,
                                                                    const Reporter& reporter) {
  std::string route = load_audio_settings().device_for_list(list_id);
  if (auto engine = serving_engine(audio, list_id, route)) return engine;

  const auto build_lock = audio.build_lock(list_id);
  std::lock_guard build_guard(*build_lock);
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
  return build(audio, list_id, stored, route, reporter);
}

namespace {

bool present(const std::vector<plenko_audio::devices::AudioDeviceInfo>& devices,
             const std::string& route) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const auto& d) { return d.id == route || d.name == route; });
}

// The list's player while it plays out of the system default in place of its own device.
std::optional<ListPlayer> fallback_player(const AudioState& audio, const std::string& list_id) {
  std::lock_guard lock(audio.players_mutex);
  auto it = audio.players.find(list_id);
  if (it == audio.players.end() || it->second.requested.empty() ||
      it->second.engine->output_failure() ||
      it->second.engine->opened().match != plenko_audio::devices::DeviceMatch::Fallback) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace

bool awaits_own_device(const AudioState& audio, const std::string& list_id,
                       const std::vector<plenko_audio::devices::AudioDeviceInfo>& devices) {
  auto player = fallback_player(audio, list_id);
  return player && !player->engine->sounding() && present(devices, player->requested);
}

bool return_to_own_device(AudioState& audio, const std::string& list_id, const Reporter& reporter) {
  const auto build_lock = audio.build_lock(list_id);
  std::lock_guard build_guard(*build_lock);
  auto player = fallback_player(audio, list_id);
  if (!player || player->engine->sounding()) return false;
  const AudioSettings stored = load_audio_settings();
  const std::string route = stored.device_for_list(list_id);
  // A new route is opened by the list's next use.
  if (!serves(*player, route)) return false;
  auto made =
      Engine::create(route.empty() ? std::nullopt : std::optional<std::string>(route), kVoices);
  if (!made) {
    plenko_core::log::get(kTarget)->warn("list {}: \"{}\" is back but did not open: {}", list_id,
                                         route, made.error());
    return false;
  }
  std::shared_ptr<Engine> engine = std::move(*made);
  // Gone again meanwhile: the list stays where it plays.
  if (engine->opened().match == plenko_audio::devices::DeviceMatch::Fallback) return false;
  auto level = stored.list_volumes.find(list_id);
  engine->set_volume(level == stored.list_volumes.end() ? 1.0f : level->second);
  // A start that came while the device opened keeps its cart: the list moves with its next use.
  if (player->engine->sounding()) return false;
  const auto& opened = engine->opened();
  plenko_core::log::get(kTarget)->info("list {}: \"{}\" is back — playing out of it again", list_id,
                                       opened.device_name);
  ListPlayer back{route, opened.device_id, std::move(engine), {}};
  if (opened.match == plenko_audio::devices::DeviceMatch::ByName && opened.device_id != route) {
    back.store_id = opened.device_id;
  }
  install(audio, list_id, std::move(back), reporter);
  return true;
}

std::vector<std::string> lists_on_fallback(const AudioState& audio) {
  std::vector<std::string> out;
  std::lock_guard lock(audio.players_mutex);
  for (const auto& [id, player] : audio.players) {
    if (!player.requested.empty() && !player.engine->output_failure() &&
        player.engine->opened().match == plenko_audio::devices::DeviceMatch::Fallback) {
      out.push_back(id);
    }
  }
  return out;
}

std::vector<std::string> lists_with_failed_output(const AudioState& audio) {
  std::vector<std::string> out;
  std::lock_guard lock(audio.players_mutex);
  for (const auto& [id, player] : audio.players) {
    if (player.engine->output_failure()) out.push_back(id);
  }
  return out;
}

void store_matched_routes(AudioState& audio) {
  std::vector<std::pair<std::string, ListPlayer>> due;
  {
    std::lock_guard lock(audio.players_mutex);
    for (auto& [id, player] : audio.players) {
      if (player.store_id.empty()) continue;
      due.emplace_back(id, player);
      player.store_id.clear();
    }
  }
  for (const auto& [id, player] : due) {
    upgrade_stored_route(audio, id, player.requested, player.store_id);
  }
}

void release_silent_players_except(AudioState& audio, const std::vector<std::string>& list_ids) {
  std::vector<std::shared_ptr<Engine>> released;
  std::vector<std::string> lists;
  {
    std::lock_guard lock(audio.players_mutex);
    for (auto it = audio.players.begin(); it != audio.players.end();) {
      if (std::ranges::find(list_ids, it->first) != list_ids.end() ||
          it->second.engine->sounding()) {
        ++it;
        continue;
      }
      lists.push_back(it->first);
      released.push_back(std::move(it->second.engine));
      it = audio.players.erase(it);
    }
  }
  for (const auto& id : lists) audio.heads.forget_list(id);
  // Closing an output waits for its thread: outside the lock.
  released.clear();
}

void release_players(AudioState& audio) {
  std::map<std::string, ListPlayer> players;
  {
    std::lock_guard lock(audio.players_mutex);
    players.swap(audio.players);
  }
  for (auto& [id, player] : players) {
    player.engine->stop_all();
    audio.heads.forget_list(id);
  }
  // Each engine ends its threads as it goes, one list after the other.
  players.clear();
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
