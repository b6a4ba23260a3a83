#pragma once
// List faders (a linear master gain from 0 to 4 per list) and the autocue setting.
#include <cstdint>
#include <expected>
#include <string>

#include "plenko_playout/audio_state.hpp"

namespace plenko_playout {

struct AppliedVolume {
  float volume = 1.0f;  // the gain really applied
  std::uint64_t seq = 0;

  bool operator==(const AppliedVolume&) const = default;
  // {"volume", "seq"}.
  OrderedJson to_json() const;
};

// Clamps, stores when `persist`, applies to the list's engine, numbers and reports one change.
std::expected<AppliedVolume, std::string> apply_level(const std::string& list_id, bool persist,
                                                      const Reporter& reporter, AudioState& audio,
                                                      float volume);
// The operator's move: notes it (a move that does not store holds the fader), then applies it.
std::expected<AppliedVolume, std::string> set_list_volume(const std::string& list_id, bool persist,
                                                          const Reporter& reporter,
                                                          AudioState& audio, float volume);

std::expected<AutocueSettings, std::string> get_autocue_settings(AudioState& audio);
// Refuses a threshold outside -70 to -40 dB; stores the section, then the in-memory copy.
std::expected<void, std::string> set_autocue_settings(bool enabled, AudioState& audio,
                                                      float threshold_db);

}  // namespace plenko_playout
