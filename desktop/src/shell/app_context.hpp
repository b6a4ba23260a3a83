#pragma once
// The fixed description of the application that the shell needs before it opens anything: the
// product, its one window and the store of embedded web assets.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace velunda_plenko_lib {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Plenko";
  int width = 1280;
  int height = 800;
  int min_width = 1280;
  int min_height = 800;
};

struct AppConfig {
  std::string product_name = "Velunda Plenko";
  std::string identifier = "com.korvane.velunda.plenko";
  WindowConfig window;
};

// The page's origin: every asset is served under it, and only a page from it reaches the
// commands.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost";

// One embedded file: its bytes (kept alive by the resource) and its content type.
struct Asset {
  GBytes* bytes = nullptr;  // owned: release with g_bytes_unref
  std::string content_type;
};

class AssetStore {
 public:
  // Exact-path lookup of "/index.html", "/assets/x.js", ...; nothing for any other path.
  std::optional<Asset> get(std::string_view path) const;
  // The store is usable: the entry document is there.
  bool complete() const;
};

// The content type of a file by its extension, the way the web view must be told it.
std::string content_type_for(std::string_view path);

// The path of an app://localhost/... address, without query or fragment; nothing for any
// address outside the origin.
std::optional<std::string> asset_path_of(std::string_view uri);

struct AppContext {
  AppConfig config;
  AssetStore assets;
};

// Fails when the embedded assets are missing, which only a broken build gives.
std::expected<AppContext, std::string> build_context();

}  // namespace velunda_plenko_lib

namespace velunda_plenko_lib {

// The one outside site that a frame of ours may show: the maker's, where the news page lives
// (the front end's news page address must stay on it).
inline constexpr std::string_view kNewsOrigin = "https://www.korvane.com";

// Whether the web view may go to `uri`: our own pages, the blank documents of new frames, and
// the news page. Everything else (a link, a dropped file, a remote page) stays out.
bool navigation_allowed(std::string_view uri);

}  // namespace velunda_plenko_lib
