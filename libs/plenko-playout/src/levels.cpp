/*
 * Applies list volumes to the players, reports them and optionally stores them, and keeps the
 * autocue settings. A volume change gets its sequence number under volume_mutex, and that number
 * later decides which of several waiting changes may be stored. set_list_volume also records the
 * time of the operator's change, which operator_holds and operator_touched_since read; apply_level
 * alone leaves that record as it is.
 */
#include "plenko_playout/levels.hpp"

#include <cmath>

namespace plenko_playout {

OrderedJson AppliedVolume::to_json() const {
  return {{"volume", f32_json(volume).get<double>()}, {"seq", seq}};
}

std::expected<AppliedVolume, std::string> apply_level(const std::string& list_id, bool persist,
                                                      const Reporter& reporter, AudioState& audio,
                                                      float volume) {
  const float gain = plenko_audio::engine::clamp_gain(volume);
  std::uint64_t seq = 0;
  {
    // Held across the apply, so changes on all lists go out in sequence order; never across the
    // store, which waits for the disk.
    std::lock_guard sequence(audio.volume_mutex);
    {
      std::lock_guard players(audio.players_mutex);
      auto it = audio.players.find(list_id);
      // A list without a player skips this step but still gets a sequence number, a report and, if
      // asked for, a stored level.
      if (it != audio.players.end()) it->second.engine->set_volume(gain);
    }
    seq = ++audio.volume_seq;
  }
  // The level is on air: told before it is stored, whether or not the store succeeds.
  reporter(events::Volume{list_id, seq, gain});
  if (persist) {
    std::lock_guard settings(audio.settings_mutex);
    // A list not seen before starts at 0, below the first sequence number, 1. If changes 5 and 6
    // race and 6 is stored first, 5 finds 6 here and leaves the file alone.
    auto& stored_seq = audio.stored_volume_seq[list_id];
    // A later change of the list was stored while this one waited: it stays.
    if (stored_seq < seq) {
      auto written = edit_audio_settings([&](AudioSettings& stored) {
        stored.list_volumes[list_id] = gain;
        return true;
      });
      if (!written) return std::unexpected(written.error());
      // Moves on only after a successful write, so a failed one does not count as stored.
      stored_seq = seq;
    }
  }
  return AppliedVolume{gain, seq};
}

std::expected<AppliedVolume, std::string> set_list_volume(const std::string& list_id, bool persist,
                                                          const Reporter& reporter,
                                                          AudioState& audio, float volume) {
  {
    std::lock_guard lock(audio.operator_levels_mutex);
    // A change that is not persisted marks the level as held, and a persisted one ends the hold.
    // The record is made before the level is applied, so it is already visible when the change is
    // reported.
    audio.operator_levels[list_id] = OperatorLevel{audio.clock->now(), !persist};
  }
  return apply_level(list_id, persist, reporter, audio, volume);
}

bool AudioState::operator_holds(const std::string& list_id) const {
  std::lock_guard lock(operator_levels_mutex);
  auto it = operator_levels.find(list_id);
  // A hold lapses one second after the last change, even if no persisted change ever ends it.
  return it != operator_levels.end() && it->second.holding &&
         clock->now() - it->second.time < std::chrono::seconds(1);
}

bool AudioState::operator_touched_since(const std::string& list_id,
                                        std::chrono::steady_clock::time_point instant) const {
  std::lock_guard lock(operator_levels_mutex);
  auto it = operator_levels.find(list_id);
  return it != operator_levels.end() && it->second.time > instant;
}

std::expected<AutocueSettings, std::string> get_autocue_settings(AudioState& audio) {
  std::lock_guard lock(audio.autocue_mutex);
  return audio.autocue;
}

std::expected<void, std::string> set_autocue_settings(bool enabled, AudioState& audio,
                                                      float threshold_db) {
  // The finite test is needed for NaN, which compares false with both bounds and would pass. The
  // bounds themselves are allowed.
  if (!std::isfinite(threshold_db) || threshold_db < -70.0f || threshold_db > -40.0f) {
    return std::unexpected(std::string("autocue level must be between -70 and -40 dB"));
  }
  const AutocueSettings settings{enabled, threshold_db};
  // Saved first, so a failed save leaves the settings in memory unchanged. The mutex is not held
  // during the save.
  if (auto saved = save_autocue_settings(settings); !saved) return saved;
  std::lock_guard lock(audio.autocue_mutex);
  audio.autocue = settings;
  return {};
}

}  // namespace plenko_playout
