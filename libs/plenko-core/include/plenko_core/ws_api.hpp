#pragma once
// The WebSocket Control API: control surfaces and automation systems on allowed machines read
// the board as a mixer (faders 1 to 16), the general facts, the library and the UI switches,
// subscribe to changes, and, once they have presented the access token, move faders, set UI
// switches and replace the library. Changes are made by setters that the control hub installs;
// this module turns requests into setter calls and the hub's state into pushes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plenko_core/board.hpp"
#include "plenko_core/library.hpp"
#include "plenko_core/remote_access.hpp"
#include "plenko_core/ui_settings.hpp"

namespace plenko_core::ws_api {

using Json = nlohmann::json;

// The section "wsApi" of settings.json.
struct WsApiSettings {
  bool enabled = false;
  std::uint16_t port = 9252;
  // Empty: no client can authenticate, so the API is read-only.
  std::string token;
  bool operator==(const WsApiSettings&) const = default;
};

// Members in the order port, enabled, token (the settings command's result).
nlohmann::ordered_json to_json(const WsApiSettings& settings);
// An object with `port` and `enabled` required and `token` optional, or [port, enabled] /
// [port, enabled, token].
std::expected<WsApiSettings, std::string> ws_api_settings_from_json(const Json& value);

// The defaults (off, 9252, no token) when the section is missing or does not read.
WsApiSettings load_settings();
std::expected<void, std::string> save_settings(const WsApiSettings& settings);

// One fader change a client asked for.
struct FaderOn {
  bool on = false;
};
struct FaderSel {
  std::uint64_t row = 0;
};
struct FaderLevel {
  double level = 0.0;  // linear gain
};
using FaderSet = std::variant<FaderOn, FaderSel, FaderLevel>;

// The armed cart of one list, as the hub reports it.
struct PushCart {
  std::string label;
  std::string artist;
  std::uint64_t elapsed = 0;   // ms
  std::uint64_t duration = 0;  // ms
};

// One list as the hub reports it at every push; the n-th record is fader n.
struct PushList {
  std::string label;
  std::string colour;  // "#rrggbb"
  double level = 1.0;  // linear gain
  bool on = false;
  std::uint32_t sel = 0;  // armed row, 1-based; 0 without an armed cart
  std::uint32_t carts = 0;
  std::optional<double> meter_left;  // dB
  std::optional<double> meter_right;
  std::optional<PushCart> cart;
};

using UiChanges = std::vector<std::pair<ui::UiSwitch, bool>>;
using UiSetter = std::function<std::expected<ui::UiSettings, std::string>(const UiChanges&)>;
using FaderSetter = std::function<void(std::uint32_t fader, const FaderSet& change)>;
using LibrarySetter =
    std::function<std::expected<Json, library::ReplaceError>(const Json& document)>;

namespace detail {
struct Shared;
}

// The Control API of one hub: the setter slots, the library and UI state served to clients and
// the running server, if any. Lives as long as the hub.
class AppWsApi {
 public:
  explicit AppWsApi(remote_access::RemoteAccess remote);
  ~AppWsApi();
  AppWsApi(const AppWsApi&) = delete;
  AppWsApi& operator=(const AppWsApi&) = delete;

  const std::shared_ptr<detail::Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<detail::Shared> shared_;
};

// A running server sees a new setter with its next request.
void set_ui_setter(AppWsApi& api, UiSetter setter);
void set_fader_setter(AppWsApi& api, FaderSetter setter);
void set_library_setter(AppWsApi& api, LibrarySetter setter);

// Starts, restarts or stops the server as the settings say; a failure is
// "WebSocket API port {port}: {why}" and is kept as the last error until the next apply.
std::expected<void, std::string> apply(AppWsApi& api, const WsApiSettings& settings);
void stop(AppWsApi& api);
bool is_running(const AppWsApi& api);
std::optional<std::string> last_error(const AppWsApi& api);

// The hub's state. While no server runs, push_snapshot only keeps the tree, which the next
// start serves from its first client on; the UI switches and the library are kept across
// restarts.
void push_snapshot(AppWsApi& api, const std::vector<PushList>& lists);
void ui_changed(AppWsApi& api, const ui::UiSettings& switches);
void library_changed(AppWsApi& api, const board::Board& board, bool readable);
// The same with the library's document text already written (BoardTexts::document).
void library_changed(AppWsApi& api, std::shared_ptr<const std::string> document, bool readable);

}  // namespace plenko_core::ws_api
