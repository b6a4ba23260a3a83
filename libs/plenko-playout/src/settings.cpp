/*
 * Reads and writes the audio and autocue sections of the settings document. Parsing is strict, but
 * an audio section that does not parse is logged and read as defaults, so playout can go on.
 * Writes change one section inside config::update and refuse a document that is not an object.
 * Audio settings are served from a cached parse, which is made again when the store hands out
 * another document.
 */
#include "plenko_playout/settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "plenko_core/config.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_section.hpp"
#include "plenko_core/settings_store.hpp"

namespace plenko_playout {
namespace {

namespace json_read = plenko_core::json_read;
namespace config = plenko_core::config;

constexpr const char* kTarget = "plenko_playout";
constexpr const char* kAudio = "audio";
constexpr const char* kAutocue = "autocue";
constexpr const char* kNotAnObject = "settings.json is not an object";

// Null is a valid value that means no device, and to_json writes it that way.
std::expected<std::optional<std::string>, std::string> device_member(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = json_read::as_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// One entry that does not read fails the whole map, and with it the section, rather than dropping
// a single route unnoticed.
std::expected<std::map<std::string, std::string>, std::string> routes_member(const Json& value) {
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [id, device] : value.items()) {
    auto text = json_read::as_string(device);
    if (!text) return std::unexpected(text.error());
    out.emplace(id, std::move(*text));
  }
  return out;
}

// Takes integers as well as fractions, so 1 reads as 1.0f. The range of the gain is not checked
// here.
std::expected<std::map<std::string, float>, std::string> volumes_member(const Json& value) {
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "a map"));
  std::map<std::string, float> out;
  for (const auto& [id, gain] : value.items()) {
    if (!gain.is_number()) return std::unexpected(json_read::invalid_type(gain, "f32"));
    out.emplace(id, gain.get<float>());
  }
  return out;
}

// The section of the document, or nothing when the document or the section is missing.
const Json* section_of(const Json& document, const char* key) {
  // The pointer returned points into the document and is valid only as long as that is.
  if (!document.is_object()) return nullptr;
  auto it = document.find(key);
  return it == document.end() ? nullptr : &*it;
}

AudioSettings read_audio_value(const Json& section) {
  auto read = AudioSettings::from_json(section);
  if (read) return std::move(*read);
  // Routes are read on every play: warn once per distinct fault, not on every read.
  static std::mutex warned_mutex;
  // Holds just the last fault: the faults A, A, B, A in a row give three warnings.
  static std::string warned;
  std::lock_guard lock(warned_mutex);
  if (warned != read.error()) {
    warned = read.error();
    plenko_core::log::get(kTarget)->warn(
        "the audio section of settings.json does not read ({}) — every list uses the system "
        "default device and level until it is stored again",
        read.error());
  }
  return {};
}

AudioSettings read_audio_section(const Json& document) {
  const Json* section = section_of(document, kAudio);
  return section ? read_audio_value(*section) : AudioSettings{};
}

// Unlike the store's own section writer, a document of another kind is refused rather than
// replaced: whatever it holds is kept for the operator to look at.
std::expected<void, std::string> replace_section(const char* key, const Json& value) {
  // Refuses early, before an update is begun. The document can change before the update runs, so
  // the callback checks again and passes its finding out through the flag.
  if (!config::load().is_object()) return std::unexpected(std::string(kNotAnObject));
  bool not_object = false;
  auto written = config::update([&](Json& document) {
    if (!document.is_object()) {
      not_object = true;
      return;
    }
    document[key] = value;
  });
  if (!written) return written;
  if (not_object) return std::unexpected(std::string(kNotAnObject));
  return {};
}

}  // namespace

Json f32_json(float value) {
  // Infinity and NaN have no decimal digits to shorten, so they are cast directly.
  if (!std::isfinite(value)) return Json(static_cast<double>(value));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return Json(static_cast<double>(value));
  // to_chars writes no terminating zero, which strtod needs, hence the string.
  return Json(std::strtod(std::string(buf, end).c_str(), nullptr));
}

// An empty result means no route, which the engine code turns into the system default device.
std::string AudioSettings::device_for_list(std::string_view list_id) const {
  auto it = list_device_ids.find(std::string(list_id));
  return it == list_device_ids.end() ? std::string() : it->second;
}

OrderedJson AudioSettings::to_json() const {
  OrderedJson routes = OrderedJson::object();
  for (const auto& [id, device] : list_device_ids) routes[id] = device;
  OrderedJson volumes = OrderedJson::object();
  for (const auto& [id, gain] : list_volumes) volumes[id] = f32_json(gain).get<double>();
  return {{"playoutDeviceId",
           playout_device_id ? OrderedJson(*playout_device_id) : OrderedJson(nullptr)},
          {"listDeviceIds", std::move(routes)},
          {"listVolumes", std::move(volumes)}};
}

// Accepts an object, or an array with the members in the order device, routes, volumes. Missing
// members keep their defaults: an array of one device name and one route map leaves the volumes
// empty. Unknown keys of an object are ignored, but an array of more than three elements is an
// error.
std::expected<AudioSettings, std::string> AudioSettings::from_json(const Json& value) {
  AudioSettings out;
  const Json* device = nullptr;
  const Json* routes = nullptr;
  const Json* volumes = nullptr;
  if (value.is_object()) {
    auto member = [&](const char* key) -> const Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    device = member("playoutDeviceId");
    routes = member("listDeviceIds");
    volumes = member("listVolumes");
  } else if (value.is_array()) {
    if (value.size() > 3) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct AudioSettings with 3 elements", value.size()));
    }
    if (value.size() > 0) device = &value[0];
    if (value.size() > 1) routes = &value[1];
    if (value.size() > 2) volumes = &value[2];
  } else {
    return std::unexpected(json_read::invalid_type(value, "struct AudioSettings"));
  }
  if (device) {
    auto read = device_member(*device);
    if (!read) return std::unexpected(read.error());
    out.playout_device_id = std::move(*read);
  }
  if (routes) {
    auto read = routes_member(*routes);
    if (!read) return std::unexpected(read.error());
    out.list_device_ids = std::move(*read);
  }
  if (volumes) {
    auto read = volumes_member(*volumes);
    if (!read) return std::unexpected(read.error());
    out.list_volumes = std::move(*read);
  }
  return out;
}

OrderedJson AutocueSettings::to_json() const {
  return {{"enabled", enabled}, {"thresholdDb", f32_json(threshold_db).get<double>()}};
}

// Unlike the audio section, both members are required: an object with only "enabled" is refused,
// and an array must have exactly two elements.
std::expected<AutocueSettings, std::string> AutocueSettings::from_json(const Json& value) {
  const Json* enabled = nullptr;
  const Json* threshold = nullptr;
  if (value.is_object()) {
    auto it = value.find("enabled");
    if (it == value.end()) return std::unexpected(json_read::missing_field("enabled"));
    enabled = &*it;
    it = value.find("thresholdDb");
    if (it == value.end()) return std::unexpected(json_read::missing_field("thresholdDb"));
    threshold = &*it;
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct AutocueSettings with 2 elements", value.size()));
    }
    enabled = &value[0];
    threshold = &value[1];
  } else {
    return std::unexpected(json_read::invalid_type(value, "struct AutocueSettings"));
  }
  auto on = json_read::as_bool(*enabled);
  if (!on) return std::unexpected(on.error());
  if (!threshold->is_number()) return std::unexpected(json_read::invalid_type(*threshold, "f32"));
  return AutocueSettings{*on, threshold->get<float>()};
}

AudioSettings load_audio_settings() {
  // Read on every start: parsed once for each document the settings store holds.
  static std::mutex parsed_mutex;
  // Holding the parsed document keeps its address from being reused, so equal pointers do mean the
  // same document.
  static std::shared_ptr<const Json> parsed_from;
  static AudioSettings parsed;
  auto document = config::settings_store().document();
  std::lock_guard lock(parsed_mutex);
  if (document != parsed_from) {
    parsed = read_audio_section(*document);
    parsed_from = std::move(document);
  }
  // The copy is made while the lock is still held, so another thread cannot replace the cached
  // value halfway through.
  return parsed;
}

AutocueSettings load_autocue_settings() {
  static const config::Section<AutocueSettings> kSection{
      kAutocue, AutocueSettings::from_json,
      [](const AutocueSettings& value) { return Json(value.to_json()); }};
  return config::load_section(kSection);
}

// Replaces the whole audio section with what the caller holds. To change a part of it, use
// edit_audio_settings, which starts from the stored values.
std::expected<void, std::string> save_audio_settings(const AudioSettings& settings) {
  return replace_section(kAudio, Json(settings.to_json()));
}

std::expected<void, std::string> save_autocue_settings(const AutocueSettings& settings) {
  return replace_section(kAutocue, Json(settings.to_json()));
}

// Calls `edit` on a preview and, if that returns true, again on the document being written. The
// callback must therefore set any captured result afresh on each call, as
// adopt_legacy_playout_default does with its count. Success does not tell whether something
// changed; the callback has to note that itself.
std::expected<void, std::string> edit_audio_settings(
    const std::function<bool(AudioSettings&)>& edit) {
  // A first look outside the store's lock: nothing to change means nothing is written (and an
  // unreadable file is not set aside for a write that never happens).
  const Json current = config::load();
  if (!current.is_object()) return std::unexpected(std::string(kNotAnObject));
  // A section that does not read is edited as defaults, so an accepted edit replaces it.
  AudioSettings preview = read_audio_section(current);
  if (!edit(preview)) return {};
  bool not_object = false;
  auto written = config::update([&](Json& document) {
    if (!document.is_object()) {
      not_object = true;
      return;
    }
    // Read again from the document in hand, because it may have changed since the preview. If
    // `edit` now returns false, the section is left as it is.
    AudioSettings settings = read_audio_section(document);
    if (edit(settings)) document[kAudio] = Json(settings.to_json());
  });
  if (!written) return written;
  if (not_object) return std::unexpected(std::string(kNotAnObject));
  return {};
}

}  // namespace plenko_playout
