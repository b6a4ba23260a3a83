// The section "wsApi" of settings.json.
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "plenko_core/json_read.hpp"
#include "plenko_core/settings_section.hpp"
#include "plenko_core/ws_api.hpp"

namespace plenko_core::ws_api {
namespace {

// Checks run in the order port, enabled, token and stop at the first failure, so input with
// several bad fields reports the port's error. A null `token` pointer means the field was absent
// and leaves an empty token.
std::expected<WsApiSettings, std::string> settings_of(const Json& port, const Json& enabled,
                                                      const Json* token) {
  auto p = json_read::as_u16(port);
  if (!p) return std::unexpected(p.error());
  auto e = json_read::as_bool(enabled);
  if (!e) return std::unexpected(e.error());
  WsApiSettings settings{*e, *p, {}};
  if (token) {
    auto t = json_read::as_string(*token);
    if (!t) return std::unexpected(t.error());
    settings.token = std::move(*t);
  }
  return settings;
}

Json stored_form(const WsApiSettings& settings) {
  return Json{{"enabled", settings.enabled}, {"port", settings.port}, {"token", settings.token}};
}

// Loading and saving both go through this one section, so the reader and writer have to agree:
// what `stored_form` writes must be accepted by `ws_api_settings_from_json`.
const config::Section<WsApiSettings> kSection{"wsApi", ws_api_settings_from_json, stored_form};

}  // namespace

// An ordered_json keeps insertion order, so the fields come out as port, enabled, token; a plain
// nlohmann json would sort them by name.
nlohmann::ordered_json to_json(const WsApiSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["port"] = settings.port;
  out["enabled"] = settings.enabled;
  out["token"] = settings.token;
  return out;
}

// Takes an object by field name or an array by position: [8080, true] gives port 8080, enabled,
// and an empty token. Extra object fields are ignored, while extra array elements are an error.
std::expected<WsApiSettings, std::string> ws_api_settings_from_json(const Json& value) {
  if (value.is_object()) {
    auto port = value.find("port");
    if (port == value.end()) return std::unexpected(json_read::missing_field("port"));
    auto enabled = value.find("enabled");
    // Both required fields are looked up before either is converted, so a missing "enabled" is
    // reported even when the port has the wrong type.
    if (enabled == value.end()) return std::unexpected(json_read::missing_field("enabled"));
    auto token = value.find("token");
    return settings_of(*port, *enabled, token == value.end() ? nullptr : &*token);
  }
  if (value.is_array()) {
    if (value.size() < 2) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct WsApiSettings with 3 elements", value.size()));
    }
    if (value.size() > 3) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return settings_of(value[0], value[1], value.size() == 3 ? &value[2] : nullptr);
  }
  return std::unexpected(json_read::invalid_type(value, "struct WsApiSettings"));
}

WsApiSettings load_settings() {
  return config::load_section(kSection);
}

std::expected<void, std::string> save_settings(const WsApiSettings& settings) {
  auto saved = config::save_section(kSection, settings);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace plenko_core::ws_api
