#pragma once
// One section of settings.json, read and written the same way by every owner: read with the
// defaults as fallback, checked, and written back as a whole through the settings lock, every
// other section kept. A section that does not fit gives its defaults silently (an unreadable
// file has been reported by the settings load already); a parse that wants to tell the operator
// about one member logs its own warning and answers a value.
//
//   const config::Section<UdpSettings> kUdp{"udp", udp_settings_from_json, to_stored};
//   UdpSettings now = config::load_section(kUdp);          // defaults when missing or unfit
//   auto saved = config::save_section(kUdp, changed);     // the value as stored, or the error
//
// With a `check`, save_section stores what the check answers (tidied) and nothing when it
// fails; load_section does not run it (a stored folder that has gone is still the setting).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plenko_core/config.hpp"

namespace plenko_core::config {

template <typename T>
struct Section {
  std::string_view key;
  std::expected<T, std::string> (*parse)(const Json& stored);
  Json (*to_json)(const T& value);
  std::expected<T, std::string> (*check)(const T& value) = nullptr;
};

// The stored section: nothing when settings.json, or the key in it, is missing or unreadable,
// or the document is not an object.
std::optional<Json> find_section(std::string_view key);

// Replaces the one section in settings.json under the settings lock.
std::expected<void, std::string> write_section(std::string_view key, Json value);

template <typename T>
T load_section(const Section<T>& section, T defaults = T{}) {
  auto stored = find_section(section.key);
  if (!stored) return defaults;
  auto parsed = section.parse(*stored);
  if (!parsed) return defaults;
  return std::move(*parsed);
}

template <typename T>
std::expected<T, std::string> save_section(const Section<T>& section, const T& value) {
  T stored = value;
  if (section.check) {
    auto checked = section.check(value);
    if (!checked) return std::unexpected(checked.error());
    stored = std::move(*checked);
  }
  if (auto written = write_section(section.key, section.to_json(stored)); !written) {
    return std::unexpected(written.error());
  }
  return stored;
}

}  // namespace plenko_core::config
