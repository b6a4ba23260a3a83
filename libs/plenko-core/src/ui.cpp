#include "plenko_core/ui.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "plenko_core/config.hpp"
#include "plenko_core/log.hpp"

namespace plenko_core::ui {
namespace {

constexpr const char* kTarget = "plenko_core::ui";
constexpr const char* kSection = "ui";

constexpr std::array<std::string_view, kSwitchCount> kNames = {
    "show_configuration",    "allow_add_track",     "allow_dragndrop", "allow_drop",
    "allow_modifying_lists", "board_always_locked", "allow_import",    "show_mixer",
    "allow_auto_next"};

constexpr std::array<bool UiSettings::*, kSwitchCount> kMembers = {
    &UiSettings::show_configuration,    &UiSettings::allow_add_track,
    &UiSettings::allow_dragndrop,       &UiSettings::allow_drop,
    &UiSettings::allow_modifying_lists, &UiSettings::board_always_locked,
    &UiSettings::allow_import,          &UiSettings::show_mixer,
    &UiSettings::allow_auto_next};

UiSwitch switch_at(std::size_t i) {
  return static_cast<UiSwitch>(i);
}

}  // namespace

std::optional<UiSwitch> switch_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (kNames[i] == name) return switch_at(i);
  }
  return std::nullopt;
}

std::string_view switch_name(UiSwitch which) {
  return kNames[static_cast<std::size_t>(which)];
}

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
  return this->*kMembers[static_cast<std::size_t>(which)];
}

void UiSettings::set(UiSwitch which, bool value) {
  this->*kMembers[static_cast<std::size_t>(which)] = value;
}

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
    auto it = section->find(kNames[i]);
    if (it == section->end()) continue;
    if (auto value = switch_value(*it)) {
      settings.set(switch_at(i), *value);
    } else {
      log->warn("settings.json: {}.{} is {}, not true/false or 1/0 — it keeps {}", kSection,
                kNames[i], it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                settings.get(switch_at(i)));
    }
  }
  return settings;
}

nlohmann::ordered_json UiSettings::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kSwitchCount; ++i) j[std::string(kNames[i])] = get(switch_at(i));
  return j;
}

std::expected<void, std::string> save(const UiSettings& settings) {
  return config::save_merged(config::Json{{kSection, config::Json(settings.to_json())}});
}

UiControl::UiControl(UiSettings settings, Store store)
    : current_(settings), store_(std::move(store)) {}

std::shared_ptr<UiControl> UiControl::from_settings() {
  const config::Json doc = config::load();
  const config::Json* section = nullptr;
  if (doc.is_object()) {
    if (auto it = doc.find(kSection); it != doc.end()) section = &*it;
  }
  return std::make_shared<UiControl>(UiSettings::from_json(section), save);
}

UiSettings UiControl::get() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::expected<UiSettings, std::string> UiControl::set(const std::vector<Change>& changes,
                                                      const session::EventSink& events) {
  std::lock_guard lock(mutex_);
  UiSettings next = current_;
  for (const auto& [which, value] : changes) next.set(which, value);
  if (next == current_) return current_;
  auto log = log::get(kTarget);
  if (auto stored = store_(next); !stored) {
    log->warn("ui switches: not changed — they could not be stored: {}", stored.error());
    return std::unexpected(stored.error());
  }
  current_ = next;
  const UiSettings defaults;
  std::string differing;
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (next.get(switch_at(i)) == defaults.get(switch_at(i))) continue;
    if (!differing.empty()) differing += ", ";
    differing += fmt::format("{}={}", kNames[i], next.get(switch_at(i)) ? 1 : 0);
  }
  log->info("ui switches: {}", differing.empty() ? "all at their defaults" : differing);
  events(session::events::Ui{next});
  return next;
}

}  // namespace plenko_core::ui
