#pragma once
// The main window's size, position, maximised and full-screen state, kept across starts in a
// file of its own beside settings.json. Visibility is not kept: the window always starts
// hidden and the page shows it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velunda_plenko_lib {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // none: let the window system place the window
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
};

inline constexpr const char* kWindowStateFile = "window-state.json";

std::expected<std::filesystem::path, std::string> window_state_path();

// Nothing when there is no file; a file that does not read is logged and ignored. Sizes below
// the minimum are raised to it.
std::optional<WindowState> load_window_state(const std::filesystem::path& path, int min_width,
                                             int min_height);
std::expected<void, std::string> save_window_state(const std::filesystem::path& path,
                                                   const WindowState& state);

}  // namespace velunda_plenko_lib
