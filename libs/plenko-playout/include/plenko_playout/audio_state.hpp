#pragma once
// The playout state of the whole board: one player (a mixing engine on the list's output device)
// per list, the operator's fader moves, the starts still decoding, the in-memory autocue setting,
// the volume sequence and the bound on preloaded heads. Made once at set-up and shared.
//
// Lock order: a list's build, volume sequence, settings, players; the builds, operator-level,
// decoding and autocue locks are taken alone. The players lock is never held while an engine is
// made or decodes, nor while the reporter runs; no lock but the settings lock is held while
// settings are written.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plenko_audio/devices.hpp"
#include "plenko_audio/engine.hpp"
#include "plenko_core/clock.hpp"
#include "plenko_playout/event.hpp"
#include "plenko_playout/head_budget.hpp"
#include "plenko_playout/settings.hpp"

namespace plenko_playout {

using plenko_audio::engine::Engine;

struct ListPlayer {
  std::string requested;  // the list's route when the engine was made; empty: system default
  std::string opened;     // the id of the device the engine really opened
  std::shared_ptr<Engine> engine;
  // The device id to store in place of a route that named the device, once the engine is made:
  // written later, never by the start that made the engine.
  std::string store_id;
};

struct OperatorLevel {
  std::chrono::steady_clock::time_point time;  // the operator's last fader move on the list
  bool holding = false;                        // that move did not store (still dragging)
};

class AudioState {
 public:
  explicit AudioState(HeadLimits heads = {});
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  // A start of the cart has not returned yet.
  bool is_decoding(const std::string& cell_id) const;
  // Decoding, or a voice of some engine has it (also one that ended but was not reported yet).
  bool is_active(const std::string& cell_id) const;
  // The operator is dragging the list's fader: a move that did not store, under a second ago.
  bool operator_holds(const std::string& list_id) const;
  // The operator moved the list's fader after `instant`.
  bool operator_touched_since(const std::string& list_id,
                              std::chrono::steady_clock::time_point instant) const;

  // Owned by the routing.
  mutable std::mutex players_mutex;
  std::map<std::string, ListPlayer> players;
  // The names of the devices the lists' engines opened, by id: a device that went away is still
  // named to the operator by its name.
  std::map<std::string, std::string> device_names;
  // One build lock per list: the lists' outputs open side by side, each list's one at a time.
  std::shared_ptr<std::mutex> build_lock(const std::string& list_id);
  // Serialises read-change-write of the `audio` section by routing and levels.
  std::mutex settings_mutex;
  // Under the settings lock: the sequence number of each list's last stored level, so a slower
  // store of an older level never overwrites a newer one.
  std::map<std::string, std::uint64_t> stored_volume_seq;

  // What the operator's fader hold and the reporter's cadence are timed by; tests set their own
  // before use.
  std::shared_ptr<const plenko_core::Clock> clock = plenko_core::steady_clock();

  // Owned by the levels.
  mutable std::mutex operator_levels_mutex;
  std::map<std::string, OperatorLevel> operator_levels;
  mutable std::mutex volume_mutex;
  std::uint64_t volume_seq = 0;
  mutable std::mutex autocue_mutex;
  AutocueSettings autocue;

  // Owned by cart playout.
  mutable std::mutex decoding_mutex;
  std::map<std::string, std::uint64_t> decoding;
  HeadBudget heads;

 private:
  std::mutex builds_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> builds_;
};

// ---- players and routing -------------------------------------------------------------------

// The list's engine on its stored route, made on first use (or again once its output failed); a
// fallback to the system default is logged and reported once, when the engine is made, naming
// the requested device by its name where an engine of this process opened it before.
std::expected<std::shared_ptr<Engine>, std::string> engine_for_list(AudioState& audio,
                                                                    const std::string& list_id,
                                                                    const Reporter& reporter);
// A snapshot of every player's engine, in no defined order.
std::vector<std::shared_ptr<Engine>> all_engines(const AudioState& audio);
// Stores the list's route (absent or empty: the system default) and stops every player that no
// longer serves its list, reporting the carts stopped.
std::expected<void, std::string> set_list_audio_device(const std::string& list_id,
                                                       const std::optional<std::string>& device_id,
                                                       const Reporter& reporter, AudioState& audio);
// Whether the list plays out of the system default in place of its own device, silent, while
// that device is among `present` (the ids and names of the devices there now).
bool awaits_own_device(const AudioState& audio, const std::string& list_id,
                       const std::vector<plenko_audio::devices::AudioDeviceInfo>& present);
// Moves such a list back onto its own device; answers whether it did. A list that sounds
// meanwhile stays where it is.
bool return_to_own_device(AudioState& audio, const std::string& list_id, const Reporter& reporter);
// The lists whose engine opened the system default in place of their own device.
std::vector<std::string> lists_on_fallback(const AudioState& audio);
// The lists whose output failed.
std::vector<std::string> lists_with_failed_output(const AudioState& audio);
// Stores the device ids that routes stored as names matched when their engines were made.
void store_matched_routes(AudioState& audio);
// Takes out the players of the lists not named that no cart sounds on; their engines stop.
void release_silent_players_except(AudioState& audio, const std::vector<std::string>& list_ids);
// Takes every player out and stops its engine (its decoding and output threads end); the carts
// still on them are not reported.
void release_players(AudioState& audio);
// Replaces a route stored as a device name by the id it matched; failures are only logged.
void upgrade_stored_route(AudioState& audio, const std::string& list_id, const std::string& stored,
                          const std::string& device_id);
// Moves the legacy board-wide device onto the listed lists that have no route; answers how many.
std::expected<std::uint64_t, std::string> adopt_legacy_playout_default(
    AudioState& audio, const std::vector<std::string>& list_ids);

}  // namespace plenko_playout
