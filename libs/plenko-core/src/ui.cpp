/*
 * Holds the user interface's on/off switches and converts them between names, JSON and struct
 * members. One table ties each switch to its key and member, and lookups, parsing, output and
 * logging all go through it. UiControl guards the current values with a mutex: a change is made on
 * a copy, stored, and only then put in place and announced.
 */
#include "plenko_core/ui.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "plenko_core/log.hpp"
#include "plenko_core/settings_section.hpp"

namespace plenko_core::ui {
namespace {

constexpr const char* kTarget = "plenko_core::ui";
constexpr const char* kSection = "ui";

// Each switch's key and member, in switch order.
struct SwitchEntry {
  std::string_view name;
  bool UiSettings::*member;
};
// `get` and `set` index this table with the enum's value, so a new switch needs its entry at the
// matching position. Too few entries still compile and leave a null member pointer at the end.
constexpr std::array<SwitchEntry, kSwitchCount> kSwitches = {{
    {"show_configuration", &UiSettings::show_configuration},
    {"allow_add_track", &UiSettings::allow_add_track},
    {"allow_dragndrop", &UiSettings::allow_dragndrop},
    {"allow_drop", &UiSettings::allow_drop},
    {"allow_modifying_lists", &UiSettings::allow_modifying_lists},
    {"board_always_locked", &UiSettings::board_always_locked},
    {"allow_import", &UiSettings::allow_import},
    {"show_mixer", &UiSettings::show_mixer},
    {"allow_auto_next", &UiSettings::allow_auto_next},
}};

UiSwitch switch_at(std::size_t i) {
  return static_cast<UiSwitch>(i);
}

}  // namespace

std::optional<UiSwitch> switch_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (kSwitches[i].name == name) return switch_at(i);
  }
  return std::nullopt;
}

std::string_view switch_name(UiSwitch which) {
  return kSwitches[static_cast<std::size_t>(which)].name;
}

// Accepts true, false and numbers equal to 0 or 1, so 1.0 is true. The number 2, the string "1"
// and null give no value.
std::optional<bool> switch_value(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    const double n = value.get<double>();
    if (n == 0.0) return false;
    if (n == 1.0) return true;
  }
  return std::nullopt;
}

bool UiSettings::get(UiSwitch which) const {
  return this->*kSwitches[static_cast<std::size_t>(which)].member;
}

void UiSettings::set(UiSwitch which, bool value) {
  this->*kSwitches[static_cast<std::size_t>(which)].member = value;
}

// Starts from the defaults and overrides only what the section sets well: a missing key leaves its
// switch alone silently, a bad value does so with a warning. A null `section` gives plain
// defaults.
UiSettings UiSettings::from_json(const nlohmann::json* section) {
  UiSettings settings;
  if (!section) return settings;
  auto log = log::get(kTarget);
  if (!section->is_object()) {
    log->warn("settings.json: \"{}\" is not an object — every UI switch keeps its default",
              kSection);
    return settings;
  }
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    auto it = section->find(kSwitches[i].name);
    if (it == section->end()) continue;
    if (auto value = switch_value(*it)) {
      settings.set(switch_at(i), *value);
    } else {
      // The replacing error handler matters: by default `dump` throws on a string that is not
      // valid UTF-8.
      log->warn("settings.json: {}.{} is {}, not true/false or 1/0 — it keeps {}", kSection,
                kSwitches[i].name,
                it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                settings.get(switch_at(i)));
    }
  }
  return settings;
}

nlohmann::ordered_json UiSettings::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kSwitchCount; ++i)
    j[std::string(kSwitches[i].name)] = get(switch_at(i));
  return j;
}

namespace {

// Reports no error of its own, because `from_json` falls back to defaults for whatever it cannot
// read.
std::expected<UiSettings, std::string> parse_stored(const config::Json& stored) {
  return UiSettings::from_json(&stored);
}

config::Json stored_form(const UiSettings& settings) {
  return config::Json(settings.to_json());
}

constexpr config::Section<UiSettings> kStored{kSection, parse_stored, stored_form};

}  // namespace

std::expected<void, std::string> save(const UiSettings& settings) {
  if (auto saved = config::save_section(kStored, settings); !saved) {
    return std::unexpected(saved.error());
  }
  return {};
}

UiControl::UiControl(UiSettings settings, Store store)
    : current_(settings), store_(std::move(store)) {}

std::shared_ptr<UiControl> UiControl::from_settings() {
  return std::make_shared<UiControl>(config::load_section(kStored), save);
}

UiSettings UiControl::get() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// The lock is held through storing and announcing, so events go out in the order the changes took
// effect. Returns the switches as they stand afterwards.
std::expected<UiSettings, std::string> UiControl::set(const std::vector<Change>& changes,
                                                      const session::EventSink& events) {
  std::lock_guard lock(mutex_);
  UiSettings next = current_;
  // Applied in order, so the last change wins when a switch is named twice.
  for (const auto& [which, value] : changes) next.set(which, value);
  // Setting switches to the values they already have writes nothing and sends no event.
  if (next == current_) return current_;
  auto log = log::get(kTarget);
  // Stored before `current_` changes: on failure the values in memory stay as they were, and no
  // event is sent.
  if (auto stored = store_(next); !stored) {
    log->warn("ui switches: not changed — they could not be stored: {}", stored.error());
    return std::unexpected(stored.error());
  }
  current_ = next;
  const UiSettings defaults;
  std::string differing;
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    // Only switches that differ from their defaults are logged, as name=1 or name=0.
    if (next.get(switch_at(i)) == defaults.get(switch_at(i))) continue;
    if (!differing.empty()) differing += ", ";
    differing += fmt::format("{}={}", kSwitches[i].name, next.get(switch_at(i)) ? 1 : 0);
  }
  log->info("ui switches: {}", differing.empty() ? "all at their defaults" : differing);
  events(session::events::Ui{next});
  return next;
}

}  // namespace plenko_core::ui
