#pragma once
// The nine UI switches with which a remote controller restricts what the operator's front end
// offers. The native part only keeps, stores and reports them.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plenko_core::ui {

// Numbered as stored and reported; the name on the wire is the key.
enum class UiSwitch : std::size_t {
  ShowConfiguration = 0,
  AllowAddTrack,
  AllowDragndrop,
  AllowDrop,
  AllowModifyingLists,
  BoardAlwaysLocked,
  AllowImport,
  ShowMixer,
  AllowAutoNext,
};

inline constexpr std::size_t kSwitchCount = 9;

// The switch whose key is exactly the text (case and underscores included).
std::optional<UiSwitch> switch_from_name(std::string_view name);
std::string_view switch_name(UiSwitch which);

// A JSON boolean unchanged; a number equal to 0 or 1 as false or true; anything else nothing.
std::optional<bool> switch_value(const nlohmann::json& value);

struct UiSettings {
  bool show_configuration = true;
  bool allow_add_track = true;
  bool allow_dragndrop = true;
  bool allow_drop = true;
  bool allow_modifying_lists = true;
  bool board_always_locked = false;
  bool allow_import = true;
  bool show_mixer = true;
  bool allow_auto_next = true;

  bool operator==(const UiSettings&) const = default;

  bool get(UiSwitch which) const;
  void set(UiSwitch which, bool value);

  // The `ui` section as stored; never fails. Values of the wrong kind keep their defaults and
  // leave a warning record.
  static UiSettings from_json(const nlohmann::json* section);
  // The nine keys in switch order.
  nlohmann::ordered_json to_json() const;
};

}  // namespace plenko_core::ui
