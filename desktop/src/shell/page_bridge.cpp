/*
 * Makes the script that links the page to the native side, and the texts and checks for what
 * passes between them. The token from new_bridge_token is written into the script, which sends it
 * with each command; accept_message compares it before giving out a PageCall. The reply built by
 * answer_text settles the page's promise. Events go the other way: event_batch_text packs them,
 * and event_delivery_body hands the batch to the page with the token as key.
 */
#include "page_bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "app_context.hpp"

namespace velunda_plenko_lib {

// Gives 32 random bytes as 64 hexadecimal digits, and throws if the system cannot supply them.
std::string new_bridge_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from what it has.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the page's token");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // Two digits per byte keep the length fixed: 5 becomes "05".
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string bridge_script(std::string_view token) {
  // The token is hexadecimal digits only, so it cannot end the string it stands in.
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      throw std::invalid_argument("the bridge token must be hexadecimal");
    }
  }
  // fmt turns each doubled brace into a single one; the two plain {} take the token and the
  // handler name, in that order. Without the message handler the script ends before it defines
  // anything. The token stays inside the closure, and the two window properties cannot be
  // replaced. dispatch walks a copy of the listener list, so a listener may remove itself or
  // others during an event, and those removed are skipped.
  return fmt::format(R"JS((function () {{
  'use strict';
  var token = '{}';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.{};
  if (!port) return;
  var post = port.postMessage.bind(port);
  var listeners = new Map();
  var text = function (e) {{
    return typeof e === 'string' ? e : String((e && e.message) || e);
  }};
  function invoke(cmd, args) {{
    try {{
      var message = {{ token: token, cmd: String(cmd), args: args === undefined || args === null ? {{}} : args }};
      return post(message).then(
        function (answer) {{
          var parsed = JSON.parse(answer);
          if (parsed.ok) return parsed.value;
          throw parsed.error;
        }},
        function (e) {{
          throw text(e);
        }}
      );
    }} catch (e) {{
      return Promise.reject(text(e));
    }}
  }}
  function listen(event, callback) {{
    if (typeof callback !== 'function') return Promise.reject('listen needs a callback function');
    var name = String(event);
    var entry = {{ callback: callback }};
    var list = listeners.get(name);
    if (!list) listeners.set(name, (list = []));
    list.push(entry);
    return Promise.resolve(function unlisten() {{
      var current = listeners.get(name);
      var at = current ? current.indexOf(entry) : -1;
      if (at >= 0) current.splice(at, 1);
    }});
  }}
  function dispatch(name, payloadText) {{
    var list = listeners.get(name);
    if (!list || !list.length) return;
    var payload;
    try {{
      payload = JSON.parse(payloadText);
    }} catch (e) {{
      console.error('event ' + name + ': payload is not JSON', e);
      return;
    }}
    list.slice().forEach(function (entry) {{
      if (list.indexOf(entry) < 0) return;
      try {{
        entry.callback({{ event: name, payload: payload }});
      }} catch (e) {{
        console.error('event ' + name + ': listener failed', e);
      }}
    }});
  }}
  // Events come in batches, in the order they were raised; each goes out on its own.
  function deliver(key, batch) {{
    if (key !== token) return false;
    var events = JSON.parse(batch);
    for (var i = 0; i < events.length; i++) dispatch(events[i][0], events[i][1]);
    return true;
  }}
  var fixed = function (value) {{
    return {{ value: value, enumerable: false, configurable: false, writable: false }};
  }};
  Object.defineProperty(window, '__PLENKO_BRIDGE__', fixed(Object.freeze({{ invoke: invoke, listen: listen }})));
  Object.defineProperty(window, '__PLENKO_DELIVER__', fixed(deliver));
}})();
)JS",
                     token, kMessageHandler);
}

// The body of a function whose arguments must be named key and batch. It returns false, and does
// not throw, where the bridge script has not run; a wrong key also gives false.
std::string_view event_delivery_body() {
  return "return typeof __PLENKO_DELIVER__ === 'function' && __PLENKO_DELIVER__(key, "
         "batch);";
}

// One drag-leave event with the payload null becomes [["drag-leave","null"]].
std::string event_batch_text(const std::vector<PageEvent>& events) {
  // The payloads go as strings, each parsed on its own by the page: one that is not JSON
  // loses only itself.
  Json batch = Json::array();
  for (const auto& event : events) batch.push_back(Json::array({event.name, event.payload}));
  return batch.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_secret(std::string_view a, std::string_view b) {
  // Token lengths are fixed and no secret, so this early return gives nothing away. Below, diff
  // stays 0 only if every pair of bytes is equal.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool own_page(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Gives nothing at the first check that fails, without a reason. An empty token is refused up
// front, since a message with an empty token would match it.
std::optional<PageCall> accept_message(std::string_view message_json, std::string_view token,
                                       std::string_view page_uri) {
  if (token.empty() || !own_page(page_uri)) return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, which the object check
  // turns away.
  Json message = Json::parse(message_json, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto key = message.find("token");
  if (key == message.end() || !key->is_string() ||
      !same_secret(key->get_ref<const std::string&>(), token)) {
    return std::nullopt;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  PageCall call{cmd->get<std::string>(), Json::object()};
  auto args = message.find("args");
  // Missing or null args leave the empty object; any other JSON type is passed on, so commands
  // must check its shape.
  if (args != message.end() && !args->is_null()) call.args = std::move(*args);
  return call;
}

// On success the text must already be JSON, since it goes in unquoted: 42 gives
// {"ok":true,"value":42}. An error is plain text and is quoted and escaped here, with invalid
// UTF-8 replaced so that dump does not throw.
std::string answer_text(bool ok, std::string_view text) {
  if (ok) return fmt::format(R"({{"ok":true,"value":{}}})", text);
  Json error = std::string(text);
  return fmt::format(R"({{"ok":false,"error":{}}})",
                     error.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// "drag-enter" passes; "Drag", "drag_over" and "drag2" do not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

}  // namespace velunda_plenko_lib
