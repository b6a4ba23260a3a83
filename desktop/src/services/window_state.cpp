/*
 * Converts the main window's state to and from one flat JSON object. Loading judges each key by
 * itself, so a missing or mistyped value falls back without spoiling the others, while an
 * unreadable file or one that is not an object gives no state. Saving writes the same keys. Both
 * functions take the path as an argument and keep nothing between calls.
 */
#include "window_state.hpp"

#include <algorithm>
#include <limits>

#include "plenko_core/config.hpp"
#include "plenko_core/json_text.hpp"
#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {
namespace {

constexpr const char* kTarget = "velunda_plenko_lib::window_state";
// Far beyond any screen, so that a damaged file cannot ask for a huge window.
constexpr int kLargest = 32768;

// A number with a fraction, such as 1280.0, does not count as an integer here. The range is
// checked while the value is still a long long, so the cast to int cannot cut it.
std::optional<int> whole(const plenko_core::config::Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<long long>();
  if (v < -kLargest || v > kLargest) return std::nullopt;
  return static_cast<int>(v);
}

bool flag(const plenko_core::config::Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::expected<std::filesystem::path, std::string> window_state_path() {
  auto dir = plenko_core::config::config_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kWindowStateFile;
}

std::optional<WindowState> load_window_state(const std::filesystem::path& path, int min_width,
                                             int min_height) {
  auto read = plenko_core::config::load_json_checked(path);
  if (!read) {
    plenko_core::log::get(kTarget)->warn("{} — the window opens at its default size", read.error());
    return std::nullopt;
  }
  // No error and no document is the case of a missing file, so it passes without a warning.
  if (!*read) return std::nullopt;
  const auto& doc = **read;
  if (!doc.is_object()) {
    plenko_core::log::get(kTarget)->warn("{}: not an object — the window opens at its default size",
                                         path.string());
    return std::nullopt;
  }
  WindowState state;
  // A rejected size becomes the minimum: with min_width 1280, a stored 900 and a stored 40000 both
  // give 1280, while 1500 stays. The minimum must not exceed kLargest, or std::clamp is undefined.
  state.width = std::clamp(whole(doc, "width").value_or(min_width), min_width, kLargest);
  state.height = std::clamp(whole(doc, "height").value_or(min_height), min_height, kLargest);
  state.x = whole(doc, "x");
  state.y = whole(doc, "y");
  // Half a position cannot place the window, so one bad coordinate drops both.
  if (!state.x || !state.y) state.x = state.y = std::nullopt;
  state.maximized = flag(doc, "maximized");
  state.fullscreen = flag(doc, "fullscreen");
  return state;
}

std::expected<void, std::string> save_window_state(const std::filesystem::path& path,
                                                   const WindowState& state) {
  plenko_core::config::Json doc = plenko_core::config::Json::object();
  doc["width"] = state.width;
  doc["height"] = state.height;
  if (state.x && state.y) {
    doc["x"] = *state.x;
    doc["y"] = *state.y;
  }
  doc["maximized"] = state.maximized;
  doc["fullscreen"] = state.fullscreen;
  // The same modes as settings.json: the folder and its files are the user's alone.
  return plenko_core::config::save_json(path, doc, {.dir_mode = 0700, .file_mode = 0600});
}

}  // namespace velunda_plenko_lib
