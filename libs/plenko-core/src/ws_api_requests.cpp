// What one text message of a Control API client asks for, and its one reply.
#include <cmath>
#include <exception>
#include <limits>
#include <variant>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "plenko_core/log.hpp"
#include "ws_api_internal.hpp"

namespace plenko_core::ws_api::detail {
namespace {

// Turns a parsed client message into a call on the shared server state and queues the answer
// through send_to. handle_incoming picks the handler by method: reads copy values out under the
// mutex that guards them, auth marks the client's record, and set is refused until that mark is
// there. Fader changes run on the calling thread, while UI and library changes go to the setter
// pool and answer from there, so their replies can come after those of later requests. Paths are
// matched as text, partly with trailing slashes cut and partly as sent.
constexpr std::string_view kFaderPrefix = "/audio/mixers/0/faders/";
// Library replacements and UI changes touch files; a handful at once is plenty.
constexpr int kSetterThreads = 4;

// One message taken apart. Text members that are missing or not strings are empty, and a missing
// msgID or payload is null, so the handlers need no further presence checks.
struct Request {
  std::string method;
  std::string path;
  // Sent back unchanged in the reply, whatever JSON type it has. As setter replies may come out of
  // order, this is what lets a client match them.
  Json msg_id;
  Json payload;
  std::string token;
};

// What goes into the reply's "error" object; details appears there only when it is set.
struct ApiError {
  int code;
  std::string message;
  std::optional<Json> details;
};

ApiError invalid_path() {
  return {1203, "invalid path", std::nullopt};
}
ApiError invalid_params() {
  return {-32602, "invalid params", std::nullopt};
}
ApiError internal(std::string message) {
  return {-32603, std::move(message), std::nullopt};
}

// A member of the wrong type counts as missing: {"method": 5} gives an empty method, which
// handle_incoming answers as an unknown one.
std::string string_member(const Json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent member and an explicit null give the same result, so the handlers cannot tell them
// apart.
Json any_member(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it != request.end() ? *it : Json(nullptr);
}

// Cuts all trailing slashes, so "/plenko/ui//" becomes "/plenko/ui" and "/" becomes empty. The
// result points into the caller's text and must not outlive it.
std::string_view trim_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// An absent payload leaves the key out, while a JSON null payload writes "payload":null;
// reply_text depends on the second. The path is left out when empty, and success is true exactly
// when there is no error.
Json envelope(const Request& request, const std::optional<Json>& payload,
              const std::optional<ApiError>& error) {
  Json reply = Json::object();
  if (error) {
    Json e{{"code", error->code}, {"message", error->message}};
    if (error->details) e["details"] = *error->details;
    reply["error"] = std::move(e);
  }
  reply["method"] = request.method;
  reply["msgID"] = request.msg_id;
  if (!request.path.empty()) reply["path"] = request.path;
  if (payload) reply["payload"] = *payload;
  reply["success"] = !error.has_value();
  return reply;
}

void reply(Inner& inner, std::uint32_t client, const Request& request,
           const std::optional<Json>& payload, const std::optional<ApiError>& error = {}) {
  send_to(inner, client, compact_text(envelope(request, payload, error)));
}

// A successful reply whose payload is already text (the library): its envelope is written with
// a null payload and the text put in its place. "payload" is always the last key but one.
void reply_text(Inner& inner, std::uint32_t client, const Request& request,
                std::string_view payload) {
  constexpr std::string_view kTail = R"("payload":null,"success":true})";
  std::string text = compact_text(envelope(request, Json(nullptr), std::nullopt));
  // Cuts the 30 bytes of kTail but keeps the comma before them. With the payload {"a":1} the text
  // then ends in ,"payload":{"a":1},"success":true}. A new envelope key that sorts after "payload"
  // would make this cut the wrong bytes, so kTail has to change along with the envelope.
  text.resize(text.size() - kTail.size());
  text.reserve(text.size() + payload.size() + kTail.size());
  text += R"("payload":)";
  // Inserted without escaping or checking, so the caller must pass complete JSON text.
  text += payload;
  text += R"(,"success":true})";
  send_to(inner, client, std::move(text));
}

void reply_error(Inner& inner, std::uint32_t client, const Request& request, ApiError error) {
  reply(inner, client, request, std::nullopt, std::move(error));
}

// An unsigned 32-bit decimal number: an optional "+", leading zeros allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot wrap, however long the text is. "4294967295" passes and "4294967296"
    // is refused at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

struct UiWhole {};
struct UiOne {
  ui::UiSwitch which;
};
// Kept apart from NotUi so that a wrong name below /plenko/ui/ is answered as an invalid path; as
// NotUi, a set would fall through to the fader parsing and be answered as invalid params.
struct UiUnknown {};
struct NotUi {};
using UiPath = std::variant<UiWhole, UiOne, UiUnknown, NotUi>;

// Expects a path already cut by trim_slashes: "/plenko/ui/" has to arrive as "/plenko/ui" to mean
// the whole set. "/plenko/uix" lacks the slash of the prefix and is NotUi.
UiPath ui_path(std::string_view trimmed) {
  if (trimmed == "/plenko/ui") return UiWhole{};
  constexpr std::string_view prefix = "/plenko/ui/";
  if (!trimmed.starts_with(prefix)) return NotUi{};
  if (auto which = ui::switch_from_name(trimmed.substr(prefix.size()))) return UiOne{*which};
  return UiUnknown{};
}

// All or nothing: one unknown name or one value that is no switch value rejects the whole object,
// so no part of a bad request reaches the setter. An empty object is valid and gives an empty list
// of changes.
std::optional<UiChanges> ui_changes(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  UiChanges changes;
  for (const auto& [name, value] : payload.items()) {
    auto which = ui::switch_from_name(name);
    auto flag = ui::switch_value(value);
    if (!which || !flag) return std::nullopt;
    changes.emplace_back(*which, *flag);
  }
  return changes;
}

// Checks the payload's type against the property and converts it; nothing means a wrong type or a
// property that cannot be set.
std::optional<FaderSet> fader_set(std::string_view property, const Json& payload) {
  if (property == "fader") {
    if (!payload.is_number()) return std::nullopt;
    const double db = payload.get<double>();
    // Decibels become a linear factor: 0 gives 1.0, -20 gives 0.1. The formula never reaches zero,
    // so -100 and below are taken as silence, exactly 0.0. There is no upper limit here.
    return FaderLevel{db <= -100.0 ? 0.0 : std::pow(10.0, db / 20.0)};
  }
  if (property == "sel") {
    // Negative numbers and numbers with a fraction are refused here, so the conversion below
    // cannot wrap or round.
    if (!payload.is_number_unsigned()) return std::nullopt;
    return FaderSel{payload.get<std::uint64_t>()};
  }
  if (property == "on") {
    if (!payload.is_boolean()) return std::nullopt;
    return FaderOn{payload.get<bool>()};
  }
  return std::nullopt;
}

// Gives a value for both kinds of error, which is why handle_library_set dereferences the result
// without a test. A storage failure is an internal error; an invalid library is the client's, with
// the full list of problems in details and only the first in the message.
std::optional<ApiError> library_error(const library::ReplaceError& error) {
  if (const auto* failed = std::get_if<library::ReplaceError::Failed>(&error.error)) {
    return internal(fmt::format("the library could not be stored: {}", failed->message));
  }
  const auto& problems = std::get<library::ReplaceError::Invalid>(error.error).problems;
  std::string message =
      problems.size() == 1
          ? fmt::format("invalid library: {}", problems.front())
          : fmt::format("invalid library: {} problems, the first: {}", problems.size(),
                        problems.empty() ? std::string() : problems.front());
  return ApiError{-32602, std::move(message), Json(problems)};
}

std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs a setter on the pool; the reply is queued when it ends. A setter that throws, or that
// cannot be queued, is answered with `failure` and the reason.
void run_setter(const std::shared_ptr<Inner>& inner, std::uint32_t client, const Request& request,
                const char* failure, std::function<void(const Request&)> work) {
  // The caller's request lives on the stack of handle_incoming and is gone by the time the task
  // runs, so the task needs its own copy. It is shared between the work and the failure reply.
  auto shared_request = std::make_shared<const Request>(request);
  auto failed = [inner, client, shared_request, failure](const std::string& why) {
    reply_error(*inner, client, *shared_request, internal(fmt::format("{}: {}", failure, why)));
  };
  // Locked only for the time of the post and not captured by the task, which holds the Inner but
  // never the pool.
  auto pool = inner->pool.lock();
  if (!pool) return failed("the server is shutting down");
  boost::asio::post(*pool, [shared_request, work = std::move(work), failed = std::move(failed)] {
    try {
      work(*shared_request);
    } catch (...) {
      // The text is taken once and used for both the log and the reply. The reply has its own try
      // because an exception that leaves a pool task would end the program.
      const std::string why = what_of(std::current_exception());
      log::get(kTarget)->error("control api: a setter failed: {}", why);
      try {
        failed(why);
      } catch (...) {
      }
    }
  });
}

// Digests are compared instead of the texts so the time taken tells nothing about the token.
bool token_matches(const std::string& expected, const std::string& given) {
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char b[EVP_MAX_MD_SIZE];
  unsigned int a_size = 0;
  unsigned int b_size = 0;
  if (EVP_Digest(expected.data(), expected.size(), a, &a_size, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(given.data(), given.size(), b, &b_size, EVP_sha256(), nullptr) != 1 ||
      a_size != b_size) {
    return false;
  }
  // Runs through all the bytes whatever they hold, where memcmp may stop at the first difference.
  // Hashing first gives both sides the same length, so the length of the token does not show
  // either.
  return CRYPTO_memcmp(a, b, a_size) == 0;
}

// Needs no authentication. The order of the tests matters: the UI and library paths are compared
// with trailing slashes cut, the /general and single fader paths as sent.
void handle_get(Inner& inner, std::uint32_t client, const Request& request) {
  const std::string_view path = request.path;
  const std::string_view trimmed = trim_slashes(path);
  const UiPath ui = ui_path(trimmed);
  if (std::holds_alternative<UiWhole>(ui)) {
    std::lock_guard lock(inner.ui->mutex);
    const Json payload = ui_json(inner.ui->switches);
    return reply(inner, client, request, payload);
  }
  if (const auto* one = std::get_if<UiOne>(&ui)) {
    bool value;
    {
      std::lock_guard lock(inner.ui->mutex);
      value = inner.ui->switches.get(one->which);
    }
    return reply(inner, client, request, Json(value));
  }
  if (std::holds_alternative<UiUnknown>(ui))
    return reply_error(inner, client, request, invalid_path());
  if (trimmed == "/plenko" || trimmed == "/plenko/library") {
    // Yields ready-made text, which goes out through reply_text without being parsed and written
    // again.
    auto payload = library_get(inner, trimmed);
    if (payload) return reply_text(inner, client, request, *payload);
    return reply_error(inner, client, request,
                       {payload.error()["code"].get<int>(),
                        payload.error()["message"].get<std::string>(), std::nullopt});
  }
  if (path == "/general") return reply(inner, client, request, general_json(inner));
  if (path.starts_with("/general/")) {
    const Json general = general_json(inner);
    // 9 is the length of "/general/"; the rest is looked up as one member name, so "/general/a/b"
    // asks for a member called "a/b".
    auto member = general.find(std::string(path.substr(9)));
    if (member == general.end()) return reply_error(inner, client, request, invalid_path());
    return reply(inner, client, request, *member);
  }
  if (trimmed == kFadersPath) {
    Json tree;
    {
      std::lock_guard lock(inner.tree_mutex);
      // Copied so that the tree is free for other threads while the reply is turned into text.
      tree = inner.tree;
    }
    return reply(inner, client, request, tree);
  }
  std::optional<Json> found;
  if (auto n = parse_fader_node(path)) {
    std::lock_guard lock(inner.tree_mutex);
    // The parsed number is written out again for the lookup, so ".../faders/03" and
    // ".../faders/+3" both find the node "3".
    auto node = inner.tree.find(std::to_string(*n));
    if (node != inner.tree.end()) found = *node;
  } else if (auto property = parse_fader_path(path)) {
    std::lock_guard lock(inner.tree_mutex);
    auto node = inner.tree.find(std::to_string(property->first));
    if (node != inner.tree.end() && node->is_object()) {
      auto member = node->find(property->second);
      if (member != node->end()) found = *member;
    }
  }
  if (!found) return reply_error(inner, client, request, invalid_path());
  reply(inner, client, request, *found);
}

void handle_ui_set(const std::shared_ptr<Inner>& inner, std::uint32_t client,
                   const Request& request, UiChanges changes, std::optional<ui::UiSwitch> one) {
  // A copy of the setter, so the slot's mutex is not held while it runs, and a setter installed
  // later does not affect a change already queued.
  UiSetter setter = inner->ui->setter.get();
  if (!setter) {
    return reply_error(*inner, client, request,
                       internal("this Control API cannot change the UI switches"));
  }
  run_setter(inner, client, request, "changing the UI switches failed",
             [inner, client, setter = std::move(setter), changes = std::move(changes),
              one](const Request& request) {
               auto result = setter(changes);
               if (!result) {
                 return reply_error(*inner, client, request,
                                    internal(fmt::format("the UI switches could not be stored: {}",
                                                         result.error())));
               }
               // Answers with the settings the setter returned, not with what was asked for: the
               // one switch for a single path, the whole set otherwise.
               const Json payload = one ? Json(result->get(*one)) : ui_json(*result);
               reply(*inner, client, request, payload);
             });
}

void handle_library_set(const std::shared_ptr<Inner>& inner, std::uint32_t client,
                        const Request& request) {
  LibrarySetter setter = inner->library->setter.get();
  if (!setter) {
    return reply_error(*inner, client, request,
                       internal("this Control API cannot replace the library"));
  }
  run_setter(inner, client, request, "replacing the library failed",
             [inner, client, setter = std::move(setter)](const Request& request) {
               auto result = setter(request.payload);
               if (result) return reply(*inner, client, request, *result);
               reply_error(*inner, client, request, *library_error(result.error()));
             });
}

void handle_set(const std::shared_ptr<Inner>& inner, std::uint32_t client, const Request& request) {
  bool authenticated = false;
  {
    std::lock_guard lock(inner->clients_mutex);
    auto it = inner->clients.find(client);
    // A client already removed from the map counts as not authenticated. The flag is copied out so
    // that clients_mutex is free again before any reply or setter call.
    authenticated = it != inner->clients.end() && it->second.authenticated;
  }
  // Tested before the path is looked at, so a client without the token gets the same answer for
  // valid and invalid paths.
  if (!authenticated) {
    return reply_error(*inner, client, request, {1280, "authentication required", std::nullopt});
  }
  const std::string_view trimmed = trim_slashes(request.path);
  const UiPath ui = ui_path(trimmed);
  if (std::holds_alternative<UiWhole>(ui)) {
    auto changes = ui_changes(request.payload);
    if (!changes) return reply_error(*inner, client, request, invalid_params());
    return handle_ui_set(inner, client, request, std::move(*changes), std::nullopt);
  }
  if (const auto* one = std::get_if<UiOne>(&ui)) {
    auto flag = ui::switch_value(request.payload);
    if (!flag) return reply_error(*inner, client, request, invalid_params());
    return handle_ui_set(inner, client, request, {{one->which, *flag}}, one->which);
  }
  if (std::holds_alternative<UiUnknown>(ui))
    return reply_error(*inner, client, request, invalid_path());
  if (trimmed == "/plenko/library") return handle_library_set(inner, client, request);

  // Uses the path as sent: ".../faders/3/fader/" yields the property "fader/", which fader_set
  // does not know, so it ends as invalid params.
  auto target = parse_fader_path(request.path);
  if (!target) return reply_error(*inner, client, request, invalid_params());
  auto change = fader_set(target->second, request.payload);
  if (!change) return reply_error(*inner, client, request, invalid_params());
  FaderSetter setter = inner->fader->get();
  if (!setter) {
    return reply_error(*inner, client, request, internal("this Control API cannot move faders"));
  }
  try {
    // Called directly on the thread that read the message, so the reply below is queued only after
    // it has returned.
    setter(target->first, *change);
  } catch (...) {
    // The hub's fader setter reports nothing back; a failure inside it is its own to log.
    log::get(kTarget)->error("control api: the fader setter failed: {}",
                             what_of(std::current_exception()));
  }
  // Echoes the payload as the client sent it, not the converted level: a fader set to -150 is
  // answered with -150, though the setter was given 0.0.
  reply(*inner, client, request, request.payload);
}

void handle_auth(Inner& inner, std::uint32_t client, const Request& request) {
  // An empty token would otherwise match a client that sends none.
  if (inner.token.empty()) {
    return reply_error(inner, client, request, {1280, "authentication required", std::nullopt});
  }
  if (!token_matches(inner.token, request.token)) {
    {
      // The transport slows and bounds the guessing once this reply is on its way.
      std::lock_guard lock(inner.clients_mutex);
      auto it = inner.clients.find(client);
      // The count belongs to the connection and is not reset by a right token. The transport
      // compares it with the count it saw last, so each wrong token must raise it by one.
      if (it != inner.clients.end()) ++it->second.wrong_tokens;
    }
    return reply_error(inner, client, request, {1281, "authentication failed", std::nullopt});
  }
  {
    std::lock_guard lock(inner.clients_mutex);
    auto it = inner.clients.find(client);
    if (it != inner.clients.end()) it->second.authenticated = true;
  }
  reply(inner, client, request, std::nullopt);
}

// Decides whether a path may be subscribed to, going by what exists at this moment: a fader counts
// only while its node is in the tree.
bool names_something(Inner& inner, std::string_view trimmed) {
  if (trimmed == "/general" || trimmed == "/plenko" || trimmed == "/plenko/ui" ||
      trimmed == "/plenko/library" || trimmed == kFadersPath) {
    return true;
  }
  if (trimmed.starts_with("/general/")) {
    return general_json(inner).contains(std::string(trimmed.substr(9)));
  }
  if (trimmed.starts_with("/plenko/ui/")) return std::holds_alternative<UiOne>(ui_path(trimmed));
  if (!trimmed.starts_with(kFaderPrefix)) return false;
  std::string_view rest = trimmed.substr(kFaderPrefix.size());
  const auto slash = rest.find('/');
  // Without a slash this is the whole rest, as substr accepts npos for the length: "3" gives the
  // key "3" alone, "3/fader" the key "3" and the member "fader".
  const std::string key(rest.substr(0, slash));
  std::lock_guard lock(inner.tree_mutex);
  auto node = inner.tree.find(key);
  if (node == inner.tree.end()) return false;
  if (slash == std::string_view::npos) return true;
  return node->is_object() && node->contains(std::string(rest.substr(slash + 1)));
}

// The path is stored without trailing slashes, so "/general/" and "/general" are the same
// subscription. Subscribing twice keeps one entry, and unsubscribing from a path not in the list
// still succeeds.
void handle_subscription(Inner& inner, std::uint32_t client, const Request& request,
                         bool subscribe) {
  const std::string trimmed(trim_slashes(request.path));
  // Done before clients_mutex is taken, so the tree_mutex used inside is never held together with
  // it here.
  if (trimmed.empty() || !names_something(inner, trimmed)) {
    return reply_error(inner, client, request, invalid_path());
  }
  {
    std::lock_guard lock(inner.clients_mutex);
    auto it = inner.clients.find(client);
    if (it != inner.clients.end()) {
      auto& list = it->second.subscriptions;
      if (subscribe) {
        if (std::find(list.begin(), list.end(), trimmed) == list.end()) list.push_back(trimmed);
      } else {
        std::erase(list, trimmed);
      }
    }
  }
  reply(inner, client, request, std::nullopt);
}

}  // namespace

std::shared_ptr<boost::asio::thread_pool> make_setter_pool() {
  return std::make_shared<boost::asio::thread_pool>(kSetterThreads);
}

void join_setter_pool(boost::asio::thread_pool& pool) {
  // Waits for the tasks already queued as well as the running ones, since the pool is not stopped
  // first. It must not be called from a setter, which would then wait for itself.
  pool.join();
}

// Accepts a fader's number with at most one slash after it: ".../faders/3" and ".../faders/3/"
// give 3, while ".../faders/3//" and ".../faders/3/on" give nothing.
std::optional<std::uint32_t> parse_fader_node(std::string_view path) {
  if (!path.starts_with(kFaderPrefix) || path.size() == kFaderPrefix.size()) return std::nullopt;
  std::string_view rest = path.substr(kFaderPrefix.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  return parse_u32(rest);
}

// Splits at the first slash after the number, so ".../faders/3/on" gives 3 and "on". The property
// is everything behind that slash and is not checked here; the callers decide whether it exists.
std::optional<std::pair<std::uint32_t, std::string>> parse_fader_path(std::string_view path) {
  if (!path.starts_with(kFaderPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kFaderPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto n = parse_u32(rest.substr(0, slash));
  const std::string_view property = rest.substr(slash + 1);
  if (!n || property.empty()) return std::nullopt;
  return std::pair{*n, std::string(property)};
}

void handle_incoming(const std::shared_ptr<Inner>& inner, std::uint32_t client,
                     std::string_view text) {
  auto parsed = parse_request(text);
  // Text that cannot be parsed is dropped without an answer, and the connection stays open. Valid
  // JSON that is not an object gets past this and is answered as an unknown method.
  if (!parsed) return;
  Request request{string_member(*parsed, "method"), string_member(*parsed, "path"),
                  any_member(*parsed, "msgID"), any_member(*parsed, "payload"),
                  string_member(*parsed, "token")};
  if (request.method == "get") return handle_get(*inner, client, request);
  if (request.method == "set") return handle_set(inner, client, request);
  if (request.method == "auth") return handle_auth(*inner, client, request);
  if (request.method == "subscribe") return handle_subscription(*inner, client, request, true);
  if (request.method == "unsubscribe") return handle_subscription(*inner, client, request, false);
  reply_error(*inner, client, request, invalid_path());
}

}  // namespace plenko_core::ws_api::detail
