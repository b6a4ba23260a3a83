#pragma once
// The two settings.json sections that playout keeps: `audio` (every list's output device and
// stored fader level, and the legacy board-wide device) and `autocue`.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plenko_playout {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct AudioSettings {
  std::optional<std::string> playout_device_id;        // legacy board-wide device
  std::map<std::string, std::string> list_device_ids;  // list id -> device id; "" is no route
  std::map<std::string, float> list_volumes;           // list id -> linear gain

  bool operator==(const AudioSettings&) const = default;

  // The list's stored route; empty means the system default.
  std::string device_for_list(std::string_view list_id) const;

  // Keys playoutDeviceId (null when absent), listDeviceIds, listVolumes.
  OrderedJson to_json() const;
  // An object, or an array of up to the three values in key order; every key is optional.
  static std::expected<AudioSettings, std::string> from_json(const Json& value);
};

struct AutocueSettings {
  bool enabled = false;
  float threshold_db = -60.0f;

  bool operator==(const AutocueSettings&) const = default;

  // {"enabled", "thresholdDb"}.
  OrderedJson to_json() const;
  // An object with both keys, or the array [enabled, thresholdDb].
  static std::expected<AutocueSettings, std::string> from_json(const Json& value);
};

// A 32-bit float as the JSON number that prints as its own shortest text (0.8f as 0.8).
Json f32_json(float value);

// Never fail: a missing file, section or a section that does not read gives the defaults. An
// `audio` section that is there but does not read is logged once, naming what was wrong, so that
// the next write over it does not erase the routes silently.
AudioSettings load_audio_settings();
inline AudioSettings get_audio_settings() {
  return load_audio_settings();
}
AutocueSettings load_autocue_settings();

// Replace the section and keep every other one; "settings.json is not an object" when the file
// holds JSON of another kind.
std::expected<void, std::string> save_audio_settings(const AudioSettings& settings);
std::expected<void, std::string> save_autocue_settings(const AutocueSettings& settings);

// Reads the `audio` section, lets `edit` change it and writes it back, inside the settings
// store's one locked update so no other section's writer is lost in between. `edit` answers
// whether it changed anything; nothing is written when it did not. It may run twice.
std::expected<void, std::string> edit_audio_settings(
    const std::function<bool(AudioSettings&)>& edit);

}  // namespace plenko_playout
