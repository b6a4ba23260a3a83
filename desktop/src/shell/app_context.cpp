#include "app_context.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velunda_plenko_lib {
namespace {

constexpr std::string_view kResourceRoot = "/web";

bool safe_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // The resource namespace has no "..", but a request must not be able to name files
  // outside the web assets (the window icon) either.
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c | 0x20); });
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = uri.substr(kOrigin.size());
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  // Percent escapes are decoded so that a file named with a blank is found; a decoded
  // NUL or slash would change which file is meant, so such a path finds nothing.
  char* decoded = g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), "/");
  if (decoded == nullptr) return std::nullopt;
  std::string path(decoded);
  g_free(decoded);
  if (path == "/") path = "/index.html";
  return path;
}

std::optional<Asset> AssetStore::get(std::string_view path) const {
  if (!safe_path(path)) return std::nullopt;
  std::string name = std::string(kResourceRoot) + std::string(path);
  GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  return Asset{bytes, content_type_for(path)};
}

bool AssetStore::complete() const {
  auto index = get("/index.html");
  if (!index) return false;
  g_bytes_unref(index->bytes);
  return true;
}

std::expected<AppContext, std::string> build_context() {
  AppContext context;
  if (!context.assets.complete()) return std::unexpected("the embedded web assets are missing");
  return context;
}

}  // namespace velunda_plenko_lib

namespace velunda_plenko_lib {

bool navigation_allowed(std::string_view uri) {
  auto starts = [&](std::string_view prefix) { return uri.substr(0, prefix.size()) == prefix; };
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (starts(std::string(kOrigin) + "/")) return true;
  // The origin must end where the address's authority ends: "https://www.korvane.com.evil"
  // is another host.
  if (starts(kNewsOrigin)) {
    auto rest = uri.substr(kNewsOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  }
  return false;
}

}  // namespace velunda_plenko_lib
