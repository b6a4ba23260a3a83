// The Control API over real connections on 127.0.0.1 and ::1: replies, pushes, the client
// limit, allowed senders, restarts and hostile clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "../src/ws_api_internal.hpp"
#include "plenko_core/ws_api.hpp"
#include "plenko_testing/test_support.hpp"
#include "plenko_testing/ws_client.hpp"

// POSIX leaves the declaration of environ to the program; it hands this process's environment to
// the Python client started in the last test.
extern char** environ;

namespace {

using namespace plenko_core::ws_api;
using plenko_core::remote_access::AllowList;
using plenko_core::remote_access::RemoteAccess;
using plenko_core::remote_access::SenderRule;
using plenko_test::WsClient;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kFaders = "/audio/mixers/0/faders";
const std::string kWrongAuth = R"({"method":"auth","token":"guess"})";
// Replies are compared as whole strings, so the order of the members matters: they come in name
// order, "error" before "method" before "msgID". A request without a msgID is answered with null
// there.
const std::string kAuthFailed =
    R"({"error":{"code":1281,"message":"authentication failed"},"method":"auth","msgID":null,"success":false})";
const std::string kRightAuth = R"({"method":"auth","token":"s3cret"})";
const std::string kAuthenticated = R"({"method":"auth","msgID":null,"success":true})";

// Makes the record of one fader. A sel above 0 also supplies a cart named after that row, so sel 2
// gives "Cart 2"; with sel 0 there is no cart at all.
PushList list(std::string label, double level, std::uint32_t sel, std::uint32_t carts) {
  PushList l;
  l.label = std::move(label);
  l.colour = "#22c55e";
  l.level = level;
  l.sel = sel;
  l.carts = carts;
  if (sel > 0) l.cart = PushCart{"Cart " + std::to_string(sel), "Artist", 0, 60000};
  return l;
}

// Position in the vector sets the fader number, counted from 1: "Beds" is fader 2, and its gain of
// 0.5 is what reads as -6.0 dB. "Liners" covers the fader with nothing selected and no cart.
std::vector<PushList> three_lists() {
  return {list("Jingles", 1.0, 1, 3), list("Beds", 0.5, 2, 2), list("Liners", 4.0, 0, 0)};
}

plenko_core::board::Board small_board() {
  plenko_core::board::Board board;
  board.columns.push_back({"c1", "Jingles", std::nullopt, std::nullopt});
  board.cards.push_back(
      {"k1", "Intro", "c1", "Band", "/music/intro.mp3", 1234, true, 1000.0, std::nullopt});
  return board;
}

// Every text must be a valid rule, since the parse result is dereferenced without a check.
AllowList rules(std::initializer_list<const char*> texts) {
  AllowList out;
  for (const char* t : texts) out.push_back(*SenderRule::parse(t));
  return out;
}

RemoteAccess only(AllowList allow) {
  return RemoteAccess(
      std::move(allow), [](const auto&) { return false; },
      [] { return std::chrono::steady_clock::now(); });
}

// What the fake setters were asked to do.
struct Calls {
  // The setters run when the server handles a request, while the test thread reads the records, so
  // both sides take this lock.
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, FaderSet>> faders;
  std::vector<UiChanges> ui;
  std::vector<Json> libraries;
  // Kept from call to call, so the reply to one UI change also shows the changes made before it.
  plenko_core::ui::UiSettings switches;
};

// Installs setters that record what they are given and answer in a predictable way. The lambdas
// hold the shared pointer by value, so the records live as long as the setters do, even if the
// test lets go of its own pointer first.
void install_fakes(AppWsApi& api, const std::shared_ptr<Calls>& calls) {
  set_fader_setter(api, [calls](std::uint32_t n, const FaderSet& change) {
    std::lock_guard lock(calls->mutex);
    calls->faders.emplace_back(n, change);
  });
  set_ui_setter(
      api,
      [calls](const UiChanges& changes) -> std::expected<plenko_core::ui::UiSettings, std::string> {
        std::lock_guard lock(calls->mutex);
        calls->ui.push_back(changes);
        // Pairs are applied in order and the full settings returned; the server builds the reply's
        // payload from them.
        for (const auto& [which, value] : changes) calls->switches.set(which, value);
        return calls->switches;
      });
  set_library_setter(
      api,
      [calls](const Json& document) -> std::expected<Json, plenko_core::library::ReplaceError> {
        {
          std::lock_guard lock(calls->mutex);
          calls->libraries.push_back(document);
        }
        // The document itself picks the outcome: "problems" gives Invalid with that many entries,
        // "fail" gives Failed, and anything else succeeds. The document has been recorded by then,
        // so refused ones are counted too.
        if (document.contains("problems")) {
          std::vector<std::string> problems;
          // Counting starts at 1, so 3 yields "problem 1" to "problem 3", and 0 yields an Invalid
          // error with an empty list.
          for (int i = 1; i <= document["problems"].get<int>(); ++i) {
            problems.push_back(fmt::format("problem {}", i));
          }
          return std::unexpected(plenko_core::library::ReplaceError{
              plenko_core::library::ReplaceError::Invalid{problems}});
        }
        if (document.contains("fail")) {
          return std::unexpected(plenko_core::library::ReplaceError{
              plenko_core::library::ReplaceError::Failed{"disk full"}});
        }
        return Json{{"replaced", true}};
      });
}

// A running server on a free port.
struct Server {
  // An empty allow list lets the loopback senders of these tests in. Tests that need other limits
  // or waits pass their own rules and timing.
  explicit Server(const std::string& token = "s3cret",
                  RemoteAccess remote = RemoteAccess(AllowList{}), detail::Timing timing = {})
      : api(std::make_unique<AppWsApi>(std::move(remote))), port(plenko_test::free_port()) {
    // The timing has to be in place before apply, which starts the server that works with it.
    api->shared()->timing = timing;
    auto started = apply(*api, WsApiSettings{true, port, token});
    EXPECT_TRUE(started.has_value()) << started.error();
  }
  ~Server() {
    if (api) stop(*api);
  }
  // Returns the running server's state, or null when none runs. The shared pointer keeps that
  // state alive after server_mutex is released, so callers can lock clients_mutex without holding
  // both.
  std::shared_ptr<detail::Inner> inner() {
    std::lock_guard lock(api->shared()->server_mutex);
    return api->shared()->server ? api->shared()->server->inner : nullptr;
  }
  std::size_t clients() {
    // Needs a running server: the pointer is used without a null check.
    auto i = inner();
    std::lock_guard lock(i->clients_mutex);
    return i->clients.size();
  }
  std::unique_ptr<WsClient> client(const std::string& host = "127.0.0.1") {
    auto c = WsClient::open(host, port);
    // One round trip: the client is registered once it is answered.
    EXPECT_EQ(
        c->ask(R"({"method":"get","path":"/general/_api_version"})"),
        R"({"method":"get","msgID":null,"path":"/general/_api_version","payload":"1.0.0","success":true})");
    return c;
  }

  std::unique_ptr<AppWsApi> api;
  std::uint16_t port;
};

// Uses the server's own serialiser, so tests that expect this text check which fader is sent, to
// whom and in what wrapping, rather than how a node is spelled.
std::string node_text(std::uint32_t n, const PushList& l) {
  return detail::compact_text(detail::fader_node(n, l));
}

// After messages that must go unanswered, the next reply is the one to this request.
void expect_next_reply_is_marker(WsClient& client) {
  // The msgID is echoed, so neither a late reply to an earlier request nor a push that should not
  // have been sent can pass for this one.
  EXPECT_EQ(
      client.ask(R"({"method":"get","path":"/general/_systemfrequency","msgID":"marker"})"),
      R"({"method":"get","msgID":"marker","path":"/general/_systemfrequency","payload":48000,"success":true})");
}

// Polls for things the server does on its own threads. The condition is tried once more after the
// limit, so a change during the last sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// A bare TCP connection to the IPv4 listener from the given loopback address: -1 on failure.
int connect_from(std::uint16_t port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// Reads what arrives until the peer ends the connection or the time runs out; whether it ended.
bool read_until_end(int fd, std::string& got, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The deadline is fixed at the start and each poll gets what is left of it, so data that
    // trickles in cannot stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll simply goes round again; the check above ends the loop once
    // the time is used up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly end and a negative result a reset or other error; both count as the
    // connection having ended.
    if (n <= 0) return true;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs one long list of requests over a single connection, in order, because later rows rely on
// earlier ones. The set before the auth is refused with 1280, the sets after it go through, and a
// wrong token sent afterwards does not take the authentication away again. The checks at the end
// count what reached the setters, so a row added here may change those numbers.
TEST(WsApiServer, EveryRequestKindIsAnsweredExactly) {
  Server server;
  auto calls = std::make_shared<Calls>();
  install_fakes(*server.api, calls);
  // The true says that the library could be read; only then does a get return its document.
  library_changed(*server.api, small_board(), true);
  const auto lists = three_lists();
  push_snapshot(*server.api, lists);
  auto client = server.client();

  const std::string doc = detail::compact_text(small_board().to_document());
  const std::string ui_all =
      R"({"allow_add_track":true,"allow_auto_next":true,"allow_dragndrop":true,"allow_drop":true,)"
      R"("allow_import":true,"allow_modifying_lists":true,"board_always_locked":false,)"
      R"("show_configuration":true,"show_mixer":true})";
  // The payload is inserted as raw JSON text, so a string payload must bring its own quotes.
  // Doubled braces are fmt's way of writing a single one.
  auto ok = [](const std::string& method, const std::string& path, const std::string& payload) {
    return fmt::format(R"({{"method":"{}","msgID":null,"path":"{}","payload":{},"success":true}})",
                       method, path, payload);
  };
  auto err = [](int code, const std::string& message, const std::string& method,
                const std::string& path) {
    return fmt::format(
        R"({{"error":{{"code":{},"message":"{}"}},"method":"{}","msgID":null,"path":"{}","success":false}})",
        code, message, method, path);
  };
  const std::string bad_params = "invalid params";
  const std::string f2 = kFaders + "/2/";

  struct Case {
    std::string request;
    std::string reply;
  };
  // Paths are echoed as sent, but not treated alike everywhere. A get takes a trailing slash after
  // a fader number and also "03" for fader 3, yet refuses "/3/fader/". A subscribe is the other
  // way round: it takes "/3/fader/" and refuses "/03". A path that cannot be read or subscribed to
  // gives 1203, while a set with an unsuitable target or value mostly gives -32602, an unknown UI
  // switch being the exception with 1203.
  const std::vector<Case> cases = {
      // Reading.
      {R"({"method":"get","path":"/general/","msgID":7})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":7,"path":"/general/","success":false})"},
      {R"({"method":"get","path":"/general/_maxwebsockets"})",
       ok("get", "/general/_maxwebsockets", "10")},
      {R"({"method":"get","path":"/general/_activewebsockets"})",
       ok("get", "/general/_activewebsockets", "1")},
      {R"({"method":"get","path":"/audio/mixers/0/faders/3/"})",
       ok("get", kFaders + "/3/", node_text(3, lists[2]))},
      {R"({"method":"get","path":"/audio/mixers/0/faders/03"})",
       ok("get", kFaders + "/03", node_text(3, lists[2]))},
      {R"({"method":"get","path":"/audio/mixers/0/faders/2/fader"})",
       ok("get", f2 + "fader", "-6.0")},
      {R"({"method":"get","path":"/audio/mixers/0/faders/2/meter/_input"})",
       err(1203, "invalid path", "get", f2 + "meter/_input")},
      {R"({"method":"get","path":"/audio/mixers/0/faders/3/fader/"})",
       err(1203, "invalid path", "get", kFaders + "/3/fader/")},
      {R"({"method":"get","path":"/audio/mixers/0/faders/9"})",
       err(1203, "invalid path", "get", kFaders + "/9")},
      {R"({"method":"get","path":"/plenko/ui"})", ok("get", "/plenko/ui", ui_all)},
      {R"({"method":"get","path":"/plenko/ui/board_always_locked/"})",
       ok("get", "/plenko/ui/board_always_locked/", "false")},
      {R"({"method":"get","path":"/plenko/ui/nope"})",
       err(1203, "invalid path", "get", "/plenko/ui/nope")},
      {R"({"method":"get","path":"/plenko/library"})", ok("get", "/plenko/library", doc)},
      {R"({"method":"get","path":"/plenko"})",
       ok("get", "/plenko", fmt::format(R"({{"library":{},"ui":{}}})", doc, ui_all))},
      {R"({"method":"get","path":"/nowhere"})", err(1203, "invalid path", "get", "/nowhere")},
      {R"({"method":"get"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"success":false})"},
      {R"({"method":"GET","path":"/general","msgID":{"a":[1]}})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"GET","msgID":{"a":[1]},"path":"/general","success":false})"},
      {R"([1,2])",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"","msgID":null,"success":false})"},
      {R"({"method":5,"path":7,"msgID":1.5})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"","msgID":1.5,"success":false})"},
      // Changing needs the token.
      {R"({"method":"set","path":"/plenko/ui/show_mixer","payload":false})",
       err(1280, "authentication required", "set", "/plenko/ui/show_mixer")},
      {R"({"method":"auth","token":"S3CRET"})",
       R"({"error":{"code":1281,"message":"authentication failed"},"method":"auth","msgID":null,"success":false})"},
      {R"({"method":"auth","token":"s3cret","msgID":"a"})",
       R"({"method":"auth","msgID":"a","success":true})"},
      {R"({"method":"auth","token":"wrong"})",
       R"({"error":{"code":1281,"message":"authentication failed"},"method":"auth","msgID":null,"success":false})"},
      // Faders.
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":-100})",
       ok("set", f2 + "fader", "-100")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":-6})",
       ok("set", f2 + "fader", "-6")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":0.0})",
       ok("set", f2 + "fader", "0.0")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/sel","payload":2})",
       ok("set", f2 + "sel", "2")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/40/on","payload":true})",
       ok("set", kFaders + "/40/on", "true")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/sel","payload":2.0})",
       err(-32602, bad_params, "set", f2 + "sel")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/sel","payload":-1})",
       err(-32602, bad_params, "set", f2 + "sel")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/on","payload":1})",
       err(-32602, bad_params, "set", f2 + "on")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/label","payload":"x"})",
       err(-32602, bad_params, "set", f2 + "label")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2/fader/","payload":1})",
       err(-32602, bad_params, "set", f2 + "fader/")},
      {R"({"method":"set","path":"/audio/mixers/0/faders/2","payload":1})",
       err(-32602, bad_params, "set", kFaders + "/2")},
      {R"({"method":"set","path":"/general","payload":1})",
       err(-32602, bad_params, "set", "/general")},
      {R"({"method":"set","path":"/plenko/ui/no_such_switch","payload":true})",
       err(1203, "invalid path", "set", "/plenko/ui/no_such_switch")},
      // UI switches.
      {R"({"method":"set","path":"/plenko/ui","payload":{"show_mixer":2}})",
       err(-32602, bad_params, "set", "/plenko/ui")},
      {R"({"method":"set","path":"/plenko/ui","payload":{"nope":true}})",
       err(-32602, bad_params, "set", "/plenko/ui")},
      {R"({"method":"set","path":"/plenko/ui","payload":[]})",
       err(-32602, bad_params, "set", "/plenko/ui")},
      {R"({"method":"set","path":"/plenko/ui/show_mixer","payload":"off"})",
       err(-32602, bad_params, "set", "/plenko/ui/show_mixer")},
      {R"({"method":"set","path":"/plenko/ui/","payload":{"show_mixer":0,"allow_drop":true}})",
       ok("set", "/plenko/ui/",
          R"({"allow_add_track":true,"allow_auto_next":true,"allow_dragndrop":true,"allow_drop":true,)"
          R"("allow_import":true,"allow_modifying_lists":true,"board_always_locked":false,)"
          R"("show_configuration":true,"show_mixer":false})")},
      {R"({"method":"set","path":"/plenko/ui/board_always_locked","payload":1})",
       ok("set", "/plenko/ui/board_always_locked", "true")},
      {R"({"method":"set","path":"/plenko/ui","payload":{}})",
       ok("set", "/plenko/ui",
          R"({"allow_add_track":true,"allow_auto_next":true,"allow_dragndrop":true,"allow_drop":true,)"
          R"("allow_import":true,"allow_modifying_lists":true,"board_always_locked":true,)"
          R"("show_configuration":true,"show_mixer":false})")},
      // The library.
      {R"({"method":"set","path":"/plenko/library","payload":{"columns":[],"cards":[]}})",
       ok("set", "/plenko/library", R"({"replaced":true})")},
      {R"({"method":"set","path":"/plenko/library/","payload":{"problems":3}})",
       R"({"error":{"code":-32602,"details":["problem 1","problem 2","problem 3"],"message":"invalid library: 3 problems, the first: problem 1"},"method":"set","msgID":null,"path":"/plenko/library/","success":false})"},
      {R"({"method":"set","path":"/plenko/library","payload":{"problems":1}})",
       R"({"error":{"code":-32602,"details":["problem 1"],"message":"invalid library: problem 1"},"method":"set","msgID":null,"path":"/plenko/library","success":false})"},
      {R"({"method":"set","path":"/plenko/library","payload":{"problems":0}})",
       R"({"error":{"code":-32602,"details":[],"message":"invalid library: 0 problems, the first: "},"method":"set","msgID":null,"path":"/plenko/library","success":false})"},
      {R"({"method":"set","path":"/plenko/library","payload":{"fail":1}})",
       err(-32603, "the library could not be stored: disk full", "set", "/plenko/library")},
      // Subscriptions.
      {R"({"method":"subscribe","path":"/audio/mixers/0/faders/17"})",
       err(1203, "invalid path", "subscribe", kFaders + "/17")},
      {R"({"method":"subscribe","path":"/audio/mixers/0/faders/03"})",
       err(1203, "invalid path", "subscribe", kFaders + "/03")},
      {R"({"method":"subscribe","path":"/general/nope"})",
       err(1203, "invalid path", "subscribe", "/general/nope")},
      {R"({"method":"subscribe","path":"/plenko/ui/nope"})",
       err(1203, "invalid path", "subscribe", "/plenko/ui/nope")},
      {R"({"method":"subscribe","path":"/"})", err(1203, "invalid path", "subscribe", "/")},
      {R"({"method":"subscribe"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"subscribe","msgID":null,"success":false})"},
      {R"({"method":"subscribe","path":"/audio/mixers/0/faders/3/fader/"})",
       R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/3/fader/","success":true})"},
      {R"({"method":"subscribe","path":"/plenko/ui"})",
       R"({"method":"subscribe","msgID":null,"path":"/plenko/ui","success":true})"},
      {R"({"method":"subscribe","path":"/plenko/ui/"})",
       R"({"method":"subscribe","msgID":null,"path":"/plenko/ui/","success":true})"},
      {R"({"method":"subscribe","path":"/general/_uptime"})",
       R"({"method":"subscribe","msgID":null,"path":"/general/_uptime","success":true})"},
      {R"({"method":"unsubscribe","path":"/general/_uptime"})",
       R"({"method":"unsubscribe","msgID":null,"path":"/general/_uptime","success":true})"},
  };
  // ask waits for the reply, so each request is finished before the next one is sent.
  for (const auto& c : cases) EXPECT_EQ(client->ask(c.request), c.reply) << c.request;

  {
    std::lock_guard lock(calls->mutex);
    // These are the five accepted fader sets; the ones answered with -32602 did not get this far.
    ASSERT_EQ(calls->faders.size(), 5u);
    // A level in dB becomes a gain of 10^(dB/20): -6 gives 10^-0.3, about 0.501, and 0.0 gives
    // 1.0. By that rule -100 would be 0.00001, but it is taken as silence and gives exactly 0.
    EXPECT_EQ(std::get<FaderLevel>(calls->faders[0].second).level, 0.0);
    EXPECT_NEAR(std::get<FaderLevel>(calls->faders[1].second).level, std::pow(10.0, -0.3), 1e-12);
    EXPECT_EQ(std::get<FaderLevel>(calls->faders[2].second).level, 1.0);
    EXPECT_EQ(calls->faders[3].first, 2u);
    EXPECT_EQ(std::get<FaderSel>(calls->faders[3].second).row, 2u);
    // Fader 40 is not among the three pushed lists; the server passes its number on and leaves the
    // judgement to the setter.
    EXPECT_EQ(calls->faders[4].first, 40u);
    EXPECT_TRUE(std::get<FaderOn>(calls->faders[4].second).on);
    // Rejected UI payloads never reach the setter; the object's pairs come in name order.
    ASSERT_EQ(calls->ui.size(), 3u);
    // An empty object is a valid change: the setter is called with no pairs and its settings are
    // sent back.
    EXPECT_TRUE(calls->ui[2].empty());
    EXPECT_EQ(calls->ui[0], (UiChanges{{plenko_core::ui::UiSwitch::AllowDrop, true},
                                       {plenko_core::ui::UiSwitch::ShowMixer, false}}));
    // One accepted document and four that the setter refused.
    EXPECT_EQ(calls->libraries.size(), 5u);
  }
  auto inner = server.inner();
  // Declared after the server, so the lock is let go before the Server destructor stops it.
  std::lock_guard lock(inner->clients_mutex);
  ASSERT_EQ(inner->clients.size(), 1u);
  // Subscriptions are kept without their trailing slash, so "/plenko/ui" and "/plenko/ui/" are one
  // entry. The unsubscribed _uptime path is gone, and the refused paths left nothing behind.
  EXPECT_EQ(inner->clients.begin()->second.subscriptions,
            (std::vector<std::string>{kFaders + "/3/fader", "/plenko/ui"}));
}

// Follows one API object from having nothing to offer to being fully equipped: first without
// token, library or setters, then with each of them added. Every gap has its own message, so a
// client can tell a missing feature from a failed one.
TEST(WsApiServer, MissingSettersUnreadableLibraryAndNoTokenGiveTheirErrors) {
  Server server("");
  auto client = server.client();
  // The UI switches could be read at this point, but a get of /plenko needs both halves, so the
  // missing library fails the whole request.
  EXPECT_EQ(
      client->ask(R"({"method":"get","path":"/plenko"})"),
      R"({"error":{"code":-32603,"message":"the library is not available yet"},"method":"get","msgID":null,"path":"/plenko","success":false})");
  // With no token nobody can authenticate, so nothing can be set.
  EXPECT_EQ(
      client->ask(R"({"method":"auth","token":""})"),
      R"({"error":{"code":1280,"message":"authentication required"},"method":"auth","msgID":null,"success":false})");
  // With no token configured the answer is 1280, not the 1281 of a wrong token, whether or not the
  // request contains one.
  EXPECT_EQ(
      client->ask(R"({"method":"auth"})"),
      R"({"error":{"code":1280,"message":"authentication required"},"method":"auth","msgID":null,"success":false})");

  // Passing false marks the library as unreadable even though a board is supplied; the later call
  // with true lifts that again.
  library_changed(*server.api, small_board(), false);
  EXPECT_EQ(
      client->ask(R"({"method":"get","path":"/plenko/library"})"),
      R"({"error":{"code":-32603,"message":"library.json could not be read at startup; a set replaces it"},"method":"get","msgID":null,"path":"/plenko/library","success":false})");
  library_changed(*server.api, small_board(), true);
  EXPECT_EQ(client->ask(R"({"method":"get","path":"/plenko/library"})"),
            R"({"method":"get","msgID":null,"path":"/plenko/library","payload":)" +
                detail::compact_text(small_board().to_document()) + R"(,"success":true})");

  // A restart with a token: the setter slots are still empty.
  ASSERT_TRUE(apply(*server.api, WsApiSettings{true, server.port, "t"}));
  // The restart closed the earlier connection, so a new client is needed, and it has to
  // authenticate itself.
  auto authed = server.client();
  EXPECT_EQ(authed->ask(R"({"method":"auth","token":"t"})"),
            R"({"method":"auth","msgID":null,"success":true})");
  // The requests are valid and authenticated, so the empty setter slot is the one thing left to
  // stop them.
  const std::pair<const char*, const char*> missing[] = {
      {R"({"method":"set","path":"/plenko/ui/show_mixer","payload":true})",
       R"({"error":{"code":-32603,"message":"this Control API cannot change the UI switches"},"method":"set","msgID":null,"path":"/plenko/ui/show_mixer","success":false})"},
      {R"({"method":"set","path":"/audio/mixers/0/faders/1/on","payload":true})",
       R"({"error":{"code":-32603,"message":"this Control API cannot move faders"},"method":"set","msgID":null,"path":"/audio/mixers/0/faders/1/on","success":false})"},
      {R"({"method":"set","path":"/plenko/library","payload":{}})",
       R"({"error":{"code":-32603,"message":"this Control API cannot replace the library"},"method":"set","msgID":null,"path":"/plenko/library","success":false})"},
  };
  for (const auto& [request, reply] : missing) EXPECT_EQ(authed->ask(request), reply);

  // A setter installed while the server runs serves the very next request; one that throws
  // is answered with the failure and the client is still served.
  auto calls = std::make_shared<Calls>();
  install_fakes(*server.api, calls);
  EXPECT_EQ(
      authed->ask(R"({"method":"set","path":"/audio/mixers/0/faders/1/on","payload":true})"),
      R"({"method":"set","msgID":null,"path":"/audio/mixers/0/faders/1/on","payload":true,"success":true})");
  set_ui_setter(*server.api,
                [](const UiChanges&) -> std::expected<plenko_core::ui::UiSettings, std::string> {
                  throw std::runtime_error("no room");
                });
  EXPECT_EQ(
      authed->ask(R"({"method":"set","path":"/plenko/ui/show_mixer","payload":true})"),
      R"({"error":{"code":-32603,"message":"changing the UI switches failed: no room"},"method":"set","msgID":null,"path":"/plenko/ui/show_mixer","success":false})");
  // A returned error reads "could not be stored", while the exception above was reported as
  // "failed"; the two kinds of failure stay distinguishable in the reply.
  set_ui_setter(*server.api,
                [](const UiChanges&) -> std::expected<plenko_core::ui::UiSettings, std::string> {
                  return std::unexpected("settings.json is read-only");
                });
  EXPECT_EQ(
      authed->ask(R"({"method":"set","path":"/plenko/ui/show_mixer","payload":true})"),
      R"({"error":{"code":-32603,"message":"the UI switches could not be stored: settings.json is read-only"},"method":"set","msgID":null,"path":"/plenko/ui/show_mixer","success":false})");
  set_library_setter(*server.api,
                     [](const Json&) -> std::expected<Json, plenko_core::library::ReplaceError> {
                       throw std::runtime_error("bad_alloc");
                     });
  EXPECT_EQ(
      authed->ask(R"({"method":"set","path":"/plenko/library","payload":{}})"),
      R"({"error":{"code":-32603,"message":"replacing the library failed: bad_alloc"},"method":"set","msgID":null,"path":"/plenko/library","success":false})");
  expect_next_reply_is_marker(*authed);

  // Texts for clients that are gone are dropped.
  detail::send_to(*server.inner(), 999, "lost");
}

TEST(WsApiServer, InvalidJsonDeepNestingAndBinaryGetNoReplyAndPingsArePonged) {
  Server server;
  auto client = server.client();
  // Deep nesting past what strangers may send.
  ASSERT_EQ(client->ask(kRightAuth), kAuthenticated);
  client->send("{not json");
  // 1e400 is well-formed JSON but too large for a double, so the parser rejects it and the message
  // counts as unreadable.
  client->send(R"({"method":"get","path":"/general","payload":1e400})");
  client->send(std::string(100000, '[') + std::string(100000, ']'));
  // The content would be a valid request as text; sent in a binary frame, it goes unanswered.
  client->send_binary(R"({"method":"get","path":"/general"})");
  client->ping("hello");
  expect_next_reply_is_marker(*client);
  // Checked after the marker reply: the ping was sent before that request, and the client had to
  // read on to reach the reply.
  ASSERT_EQ(client->pongs, std::vector<std::string>{"hello"});
  EXPECT_EQ(server.clients(), 1u);
}

TEST(WsApiServer, PushesCarryOnlyWhatChangedAndWhatEachClientSubscribedTo) {
  Server server;
  auto lists = three_lists();
  // Before any client: the tree changes, nothing is sent and nothing counts as pushed.
  push_snapshot(*server.api, lists);
  // Four clients with different interests: one fader, all faders together with /plenko, one UI
  // switch, and nothing. The same pushes are then checked from each point of view.
  auto fader2 = server.client();
  auto everything = server.client("::1");
  auto ui = server.client();
  auto quiet = server.client();
  EXPECT_EQ(
      fader2->ask(R"({"method":"subscribe","path":"/audio/mixers/0/faders/2"})"),
      R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/2","success":true})");
  // Subscribing twice succeeds both times but must not double the updates; a second copy would
  // turn up in place of the next expected text.
  EXPECT_EQ(
      fader2->ask(R"({"method":"subscribe","path":"/audio/mixers/0/faders/2"})"),
      R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/2","success":true})");
  EXPECT_EQ(
      everything->ask(R"({"method":"subscribe","path":"/audio/mixers/0/faders"})"),
      R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders","success":true})");
  EXPECT_EQ(everything->ask(R"({"method":"subscribe","path":"/plenko"})"),
            R"({"method":"subscribe","msgID":null,"path":"/plenko","success":true})");
  EXPECT_EQ(ui->ask(R"({"method":"subscribe","path":"/plenko/ui/show_mixer"})"),
            R"({"method":"subscribe","msgID":null,"path":"/plenko/ui/show_mixer","success":true})");

  // The first push that reaches clients carries every member.
  push_snapshot(*server.api, lists);
  // Wraps fader entries in the nested path of the tree; the six closing braces match the six
  // objects opened before them.
  const auto update = [](const std::string& inside) {
    return R"({"method":"update","payload":{"audio":{"mixers":{"0":{"faders":{)" + inside +
           "}}}}}}";
  };
  EXPECT_EQ(fader2->next(), update(R"("2":)" + node_text(2, lists[1])));
  EXPECT_EQ(everything->next(),
            update(R"("1":)" + node_text(1, lists[0]) + R"(,"2":)" + node_text(2, lists[1]) +
                   R"(,"3":)" + node_text(3, lists[2])));

  // The same records again send nothing; a level step below 0.1 dB sends only _volume; a new
  // armed row sends sel and the cart.
  push_snapshot(*server.api, lists);
  // In dB, 0.5 is -6.0206 and 0.5001 is -6.0189. Both are shown as -6.0, so the rounded fader
  // value has not changed, while the exact _volume has.
  lists[1].level = 0.5001;
  push_snapshot(*server.api, lists);
  EXPECT_EQ(fader2->next(), update(R"("2":{"_volume":0.5001})"));
  EXPECT_EQ(everything->next(), update(R"("2":{"_volume":0.5001})"));
  // The cart is sent as a whole although just its label differs; fader members that did not change
  // are left out.
  lists[1].sel = 1;
  lists[1].cart->label = "Cart 1";
  push_snapshot(*server.api, lists);
  const std::string changed_sel =
      R"("2":{"_cart":{"artist":"Artist","duration":60000,"elapsed":0,"label":"Cart 1"},"sel":1})";
  EXPECT_EQ(fader2->next(), update(changed_sel));
  EXPECT_EQ(everything->next(), update(changed_sel));

  // The last list removed: nothing is pushed about it, and it can no longer be read.
  lists.pop_back();
  // From here on the vector holds two lists, and every later push in this test works with those.
  push_snapshot(*server.api, lists);
  EXPECT_EQ(
      everything->ask(R"({"method":"get","path":"/audio/mixers/0/faders/3"})"),
      R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/audio/mixers/0/faders/3","success":false})");

  // UI switches: the same switches send nothing; show_mixer off reaches /plenko and
  // /plenko/ui/show_mixer subscribers only.
  ui_changed(*server.api, plenko_core::ui::UiSettings{});
  plenko_core::ui::UiSettings off;
  off.show_mixer = false;
  ui_changed(*server.api, off);
  const std::string ui_update =
      R"({"method":"update","payload":{"plenko":{"ui":{"show_mixer":false}}}})";
  EXPECT_EQ(ui->next(), ui_update);
  EXPECT_EQ(everything->next(), ui_update);

  // The library goes whole to /plenko subscribers, once per change, never when unreadable.
  library_changed(*server.api, small_board(), true);
  library_changed(*server.api, small_board(), true);
  // One update for two identical calls: a second copy would come before the marker reply further
  // down.
  EXPECT_EQ(everything->next(), R"({"method":"update","payload":{"plenko":{"library":)" +
                                    detail::compact_text(small_board().to_document()) + "}}}");
  // The board really differs from the last one pushed, so it is the false that holds the update
  // back, not the lack of a change.
  auto other = small_board();
  other.columns[0].name = "Beds";
  library_changed(*server.api, other, false);

  // Whatever was not expected above would come before these replies.
  for (auto* c : {fader2.get(), everything.get(), ui.get(), quiet.get()}) {
    expect_next_reply_is_marker(*c);
  }
  // The trailing slash makes no difference here either: this removes the subscription made without
  // it, and the next fader change reaches the other subscriber alone.
  EXPECT_EQ(
      fader2->ask(R"({"method":"unsubscribe","path":"/audio/mixers/0/faders/2/"})"),
      R"({"method":"unsubscribe","msgID":null,"path":"/audio/mixers/0/faders/2/","success":true})");
  lists[1].on = true;
  push_snapshot(*server.api, lists);
  EXPECT_EQ(everything->next(), update(R"("2":{"on":true})"));
  expect_next_reply_is_marker(*fader2);
}

TEST(WsApiServer, TheEleventhClientGetsAnEmptyCloseFrameAndTheTenOthersCarryOn) {
  Server server;
  std::vector<std::unique_ptr<WsClient>> ten;
  // Five clients on each listener: the limit of ten counts both listeners together.
  for (int i = 0; i < 10; ++i) ten.push_back(server.client(i % 2 ? "::1" : "127.0.0.1"));
  WsClient eleventh("127.0.0.1", server.port);
  // handshake returns an error, so false means it succeeded. The refused client gets a full
  // WebSocket upgrade first and learns of the limit from the Close frame that follows.
  ASSERT_FALSE(eleventh.handshake());
  EXPECT_FALSE(eleventh.next());
  // The connection is dropped right after the frame: the client's answer may find it gone.
  EXPECT_TRUE(eleventh.error);
  EXPECT_FALSE(eleventh.timed_out);
  // An empty Close frame has no status code in it, which the client reports as none.
  EXPECT_EQ(eleventh.reason().code,
            static_cast<std::uint16_t>(plenko_test::websocket::close_code::none));
  EXPECT_TRUE(eleventh.reason().reason.empty());
  for (auto& c : ten) expect_next_reply_is_marker(*c);
  EXPECT_EQ(
      ten[0]->ask(R"({"method":"get","path":"/general/_activewebsockets"})"),
      R"({"method":"get","msgID":null,"path":"/general/_activewebsockets","payload":10,"success":true})");

  ten.back()->close();
  ten.pop_back();
  // The server notices the closed connection on its own thread, so its place is free a little
  // later, not as soon as close returns.
  ASSERT_TRUE(wait_until([&] { return server.clients() == 9; }));
  ten.push_back(server.client());
  EXPECT_EQ(server.clients(), 10u);
  // Ids are never reused: ten first, the refused one used none, the newcomer is 11.
  auto inner = server.inner();
  std::lock_guard lock(inner->clients_mutex);
  // The map is sorted by id, so its last entry is the newest client.
  EXPECT_EQ(inner->clients.rbegin()->first, 11u);
}

// Speaks the protocol over a plain socket, because a WebSocket client would answer the Close frame
// by itself and hide whether the server waits for that answer.
TEST(WsApiServer, TheEleventhClientsConnectionEndsRightAfterItsCloseFrame) {
  Server server;
  std::vector<std::unique_ptr<WsClient>> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(server.client());
  // A client that does not answer the Close frame: the server does not wait for it. Timed from
  // the frame's arrival; the best of a few tries, so one slow moment of a busy machine does not
  // count, while waiting for the answer would fail every try.
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // The length is given because the second byte is zero: 0x88 is a final Close frame, 0x00 its
  // empty payload.
  const std::string close_frame("\x88\x00", 2);
  auto best = std::chrono::milliseconds::max();
  // Stops at the first try under 100 ms; up to three are made.
  for (int attempt = 0; attempt < 3 && best >= 100ms; ++attempt) {
    const int fd = connect_from(server.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(upgrade.size()));
    std::string got;
    const auto framed_in_time = [&] {
      pollfd p{fd, POLLIN, 0};
      // The response headers and the frame may arrive together or in pieces, so the bytes are
      // collected until the two are seen next to each other.
      while (got.find("\r\n\r\n" + close_frame) == std::string::npos) {
        if (::poll(&p, 1, 5000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      return true;
    };
    ASSERT_TRUE(framed_in_time()) << got;
    const auto framed = std::chrono::steady_clock::now();
    std::string after;
    ASSERT_TRUE(read_until_end(fd, after, 3s)) << "the connection outlived its Close frame";
    best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - framed));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
    // The frame is the last thing received, and the check after it finds no bytes before the end
    // either.
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + close_frame)) << got;
    EXPECT_TRUE(after.empty());
    ::close(fd);
  }
  EXPECT_LT(best, 100ms);
  for (auto& c : ten) expect_next_reply_is_marker(*c);
}

TEST(WsApiServer, OneSendersUnfinishedHandshakesNeitherLockOthersOutNorLast) {
  Server server;
  // 32 connections from one address that never start their handshake: a few hold places, the
  // rest are hung up on, and a client from another address is served meanwhile.
  std::vector<int> silent;
  // The descriptors stay open on this side, so any connection that ends was ended by the server.
  for (int i = 0; i < 32; ++i) {
    const int fd = connect_from(server.port, "127.0.0.1");
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  auto other = WsClient::open("127.0.0.1", server.port, "127.0.0.2");
  expect_next_reply_is_marker(*other);
  // Nor do they last: every one of them is ended by the server, the held ones after the
  // handshake time, and the sender is served again while it still holds them open.
  for (int fd : silent) {
    std::string got;
    // The limit applies to each connection separately, but all were opened at about the same time,
    // so most of the waiting is done on the first ones still held.
    EXPECT_TRUE(read_until_end(fd, got, 15s));
    EXPECT_TRUE(got.empty());
  }
  expect_next_reply_is_marker(*server.client("127.0.0.1"));
  for (int fd : silent) ::close(fd);
}

TEST(WsApiServer, AMessageOfEightyThousandObjectsDoesNotHoldUpOtherClients) {
  Server server;
  auto heavy = server.client();
  auto other = server.client();
  // Strangers may not send this much.
  ASSERT_EQ(heavy->ask(kRightAuth), kAuthenticated);
  std::string objects = "[";
  // Gives "[{},{},...]" with 80,000 empty objects, 240,001 bytes: small enough to be accepted
  // after authentication, but with very many values to build if it were parsed wastefully.
  for (int i = 0; i < 80'000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  // The other client's request waits behind the heavy message on the same listener; read in
  // one pass it is answered at once. The best of a few tries, as above.
  auto best = std::chrono::milliseconds::max();
  for (int attempt = 0; attempt < 3 && best >= 100ms; ++attempt) {
    // The heavy message goes out first so that the marker request queues up behind it. Its own
    // reply is read at the end of the round; left unread, it would be mistaken for the reply to
    // the next try.
    heavy->send(objects);
    const auto sent = std::chrono::steady_clock::now();
    expect_next_reply_is_marker(*other);
    best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - sent));
    // Not a request: answered as an unknown one.
    EXPECT_NE(heavy->next().value_or("").find(R"("message":"invalid path")"), std::string::npos);
  }
  EXPECT_LT(best, 100ms);
  expect_next_reply_is_marker(*heavy);
}

TEST(WsApiServer, ConnectionsThatNeverFinishTheirHandshakeAreCapped) {
  Server server;
  // 32 connections from one sender that send nothing: it holds its share of the IPv4
  // listener's handshake places and a further connection of its own is turned away.
  std::vector<int> silent;
  for (int i = 0; i < 32; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    silent.push_back(fd);
  }
  WsClient turned_away("127.0.0.1", server.port);
  // True means an error: the connection is ended before any upgrade takes place.
  EXPECT_TRUE(turned_away.handshake());
  // The other listener has its own places.
  expect_next_reply_is_marker(*server.client("::1"));
  for (int fd : silent) ::close(fd);
  // Closing the sockets frees the places once the server notices, so the handshake is tried again
  // until it works. Each try needs a new client, because a refused connection cannot be used
  // again.
  ASSERT_TRUE(wait_until([&] {
    WsClient again("127.0.0.1", server.port);
    return !again.handshake();
  }));
}

TEST(WsApiServer, RefusedSendersAreHungUpOnBeforeTheHandshake) {
  plenko_test::LogCatcher logs;
  Server server("s3cret", only(rules({"10.0.0.*"})));
  WsClient refused("127.0.0.1", server.port);
  // The TCP connection itself succeeds, because the kernel completes it before the server can look
  // at the address. The refusal shows in the handshake.
  ASSERT_FALSE(refused.error) << refused.error.message();
  EXPECT_TRUE(refused.handshake());
  EXPECT_NE(logs.text().find("Control API: refused 127.0.0.1 — not an allowed sender"),
            std::string::npos);
}

TEST(WsApiServer, ASenderRemovedFromTheRulesIsDisconnectedAndOthersStay) {
  plenko_test::LogCatcher logs;
  auto access = only(rules({"127.0.0.1", "::1"}));
  Server server("s3cret", access);
  auto v4 = server.client("127.0.0.1");
  auto v6 = server.client("::1");
  // The server was given a copy of access, and the replacement still reaches it: copies share
  // their rules. The new rules are applied to connections that are already open, not just to new
  // ones.
  access.replace(rules({"::1"}));
  EXPECT_FALSE(v4->next());
  EXPECT_TRUE(v4->closed_by_server()) << v4->error.message();
  expect_next_reply_is_marker(*v6);
  EXPECT_NE(logs.text().find("warning plenko_core::ws_api: Control API: 127.0.0.1 is no longer an "
                             "allowed sender — connection closed"),
            std::string::npos);
  EXPECT_TRUE(wait_until([&] { return server.clients() == 1; }));
}

// Takes one AppWsApi through its whole life on a single port: a failed start, a good one, a
// restart with a new token, a stop, a start with IPv6 blocked, and a start straight after a stop.
// The steps build on each other, since each needs the port in the state the previous one left
// behind.
TEST(WsApiServer, StartsRestartsAndStopsAsItsSettingsSay) {
  plenko_test::LogCatcher logs;
  AppWsApi api{RemoteAccess(AllowList{})};
  const auto port = plenko_test::free_port();

  // The port is taken on IPv4: the server does not run and says why.
  {
    // The address is left at zero, so the socket takes the port on all IPv4 addresses and the
    // server cannot bind its own.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    auto failed = apply(api, WsApiSettings{true, port, "t"});
    ::close(holder);
    const std::string expected = fmt::format("WebSocket API port {}: Address already in use", port);
    ASSERT_FALSE(failed);
    // The same text is returned by apply and kept for last_error; the successful start below
    // clears it.
    EXPECT_EQ(failed.error(), expected);
    EXPECT_EQ(last_error(api), expected);
    EXPECT_FALSE(is_running(api));
  }
  // Uptime is whole seconds since the start; a loaded machine may stretch any pause, so it is
  // checked against the time that really passed.
  const auto uptime = [](WsClient& client) {
    const auto reply = client.ask(R"({"method":"get","path":"/general/_uptime"})");
    const auto at = reply.find(R"("payload":)");
    // The 10 is the length of "payload": with its quotes and colon. stol reads the digits and
    // stops at the comma after them; a reply without a payload gives -1, which fails the lower
    // bound.
    return at == std::string::npos ? -1L : std::stol(reply.substr(at + 10));
  };
  const auto seconds_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t)
        .count();
  };
  // Taken before apply, so the span measured here is at least as long as the server's own and can
  // serve as the upper bound for its uptime.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(apply(api, WsApiSettings{true, port, "t"}));
  EXPECT_TRUE(is_running(api));
  EXPECT_FALSE(last_error(api));

  auto first = WsClient::open("::1", port);
  EXPECT_EQ(first->ask(R"({"method":"auth","token":"t"})"),
            R"({"method":"auth","msgID":null,"success":true})");
  // A little over a second, so that the count of whole seconds has reached 1.
  std::this_thread::sleep_for(1100ms);
  {
    const auto up = uptime(*first);
    EXPECT_GE(up, 1);
    EXPECT_LE(up, seconds_since(started));
  }

  // A restart on the same port: old clients are closed, the new server starts from nothing.
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(apply(api, WsApiSettings{true, port, "t2"}));
  EXPECT_FALSE(first->next());
  EXPECT_TRUE(first->closed_by_server()) << first->error.message();
  auto second = WsClient::open("127.0.0.1", port);
  // The count is 1 although the first client object still exists: the restart dropped its
  // connection.
  EXPECT_NE(second->ask(R"({"method":"get","path":"/general"})").find(R"("_activewebsockets":1,)"),
            std::string::npos);
  {
    const auto up = uptime(*second);
    EXPECT_GE(up, 0);
    EXPECT_LE(up, seconds_since(restarted));
  }
  // The old token stops working with the restart.
  EXPECT_EQ(
      second->ask(R"({"method":"auth","token":"t"})"),
      R"({"error":{"code":1281,"message":"authentication failed"},"method":"auth","msgID":null,"success":false})");

  // Stopped: the clients are closed and the port is free again.
  ASSERT_TRUE(apply(api, WsApiSettings{false, port, "t2"}));
  EXPECT_FALSE(is_running(api));
  EXPECT_FALSE(second->next());
  // Waits for a refused connection, the sign that the IPv4 listener is gone.
  ASSERT_TRUE(wait_until([&] {
    WsClient late("127.0.0.1", port);
    return late.error == boost::asio::error::connection_refused;
  }));

  // Only IPv4 free: the server still runs, on IPv4 alone.
  const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  // IPV6_V6ONLY keeps this socket off the IPv4 side of the port, so only the server's IPv6
  // listener is blocked.
  const int one = 1;
  ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // The closed ::1 connection above may linger in TIME_WAIT on this port.
  ::setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  b.sin6_port = htons(port);
  // The stopped server lets go of its listeners on their own threads.
  ASSERT_TRUE(
      wait_until([&] { return ::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0; }));
  ASSERT_EQ(::listen(v6, 1), 0);
  // The two families are not treated alike: with IPv4 taken the start failed above, with IPv6
  // taken it succeeds.
  ASSERT_TRUE(apply(api, WsApiSettings{true, port, ""}));
  EXPECT_TRUE(is_running(api));
  auto v4 = WsClient::open("127.0.0.1", port);
  expect_next_reply_is_marker(*v4);
  ::close(v6);
  // The blocking IPv6 socket was closed just before, so the next start has both families again, as
  // the client on ::1 confirms.
  stop(api);
  EXPECT_FALSE(is_running(api));
  // Started again at once on the same port: the stopped listeners are waited for.
  ASSERT_TRUE(apply(api, WsApiSettings{true, port, ""}));
  expect_next_reply_is_marker(*WsClient::open("::1", port));
  stop(api);
  // The token never reaches the log.
  EXPECT_EQ(logs.text().find("t2"), std::string::npos);
}

// The fader tree belongs to the API object, not to a running server, so what is pushed while it is
// stopped is what the next start serves.
TEST(WsApiServer, TheFadersPushedBeforeAStartAreServedFromItsFirstClient) {
  AppWsApi api{RemoteAccess(AllowList{})};
  const auto port = plenko_test::free_port();
  const auto lists = three_lists();
  push_snapshot(api, lists);
  ASSERT_TRUE(apply(api, WsApiSettings{true, port, ""}));
  auto client = WsClient::open("127.0.0.1", port);
  // Fader 3 can be subscribed to only because the lists pushed before the start are already known.
  EXPECT_EQ(
      client->ask(R"({"method":"subscribe","path":"/audio/mixers/0/faders/3"})"),
      R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/3","success":true})");

  // Stopped, the board shrinks; started again, the new server serves the newest tree.
  stop(api);
  // One list instead of three: after the restart fader 1 is still served and fader 2 has become an
  // invalid path.
  push_snapshot(api, {lists[0]});
  ASSERT_TRUE(apply(api, WsApiSettings{true, port, ""}));
  auto later = WsClient::open("127.0.0.1", port);
  EXPECT_EQ(
      later->ask(R"({"method":"get","path":"/audio/mixers/0/faders/1/label"})"),
      R"({"method":"get","msgID":null,"path":"/audio/mixers/0/faders/1/label","payload":"Jingles","success":true})");
  EXPECT_EQ(
      later->ask(R"({"method":"get","path":"/audio/mixers/0/faders/2"})"),
      R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/audio/mixers/0/faders/2","success":false})");
  stop(api);
}

// Fills a library document to about `bytes` bytes.
plenko_core::board::Board big_board(std::size_t bytes) {
  plenko_core::board::Board board = small_board();
  // One long label is enough to set the document's size; the rest of the board adds little to it.
  board.cards.front().label = std::string(bytes, 'x');
  return board;
}

TEST(WsApiServer, FloodingAndDeeplyNestingClientsAreHeldInCheckWhileOthersAreServed) {
  plenko_test::LogCatcher logs;
  Server server;
  auto good = server.client();

  // A client that asks and asks but never reads: its reading is paused (what it asks waits
  // unanswered, so its replies cannot pile up); meanwhile the good client is answered.
  plenko_test::WsClient flooder("127.0.0.1", server.port);
  ASSERT_FALSE(flooder.handshake());
  // The reply is left unread on purpose: from here on nothing is read from this connection.
  flooder.send(R"({"method":"subscribe","path":"/plenko"})");
  // Without a round trip there is no reply to show that the client is registered, so the server's
  // own count is watched.
  ASSERT_TRUE(wait_until([&] { return server.clients() == 2; }));
  std::atomic<bool> stop_flood{false};
  std::thread flood([&] {
    const std::string request = R"({"method":"get","path":"/general"})";
    while (!stop_flood && !flooder.error) flooder.send(request);
  });
  // Gives the flood time to fill the buffers. send may then block inside the thread, where setting
  // stop_flood alone cannot end it.
  std::this_thread::sleep_for(300ms);
  expect_next_reply_is_marker(*good);

  auto nester = server.client();
  ASSERT_EQ(nester->ask(kRightAuth), kAuthenticated);
  // Two kinds of nesting: 400,000 bytes of brackets, and 150 arrays inside an otherwise ordinary
  // object. Neither is answered, and the connection stays usable.
  nester->send(std::string(200000, '[') + std::string(200000, ']'));
  nester->send(R"({"a":)" + std::string(150, '[') + std::string(150, ']') + "}");
  expect_next_reply_is_marker(*nester);

  // Libraries well past the cap in all: each replaces the one the flooder has not been sent, so
  // it stays connected and its unsent texts stay bounded.
  constexpr int kLibraries = 20;
  for (int i = 0; i < kLibraries; ++i) {
    // Each document is a little over 1 MiB, so twenty of them come to more than 20 MiB if they
    // were all queued for the flooder.
    auto board = big_board(1 << 20);
    // A different artist each time makes every board a change; identical ones would be pushed once
    // and test nothing.
    board.cards.front().artist = std::to_string(i);
    library_changed(*server.api, board, true);
  }
  {
    auto inner = server.inner();
    std::lock_guard lock(inner->clients_mutex);
    ASSERT_EQ(inner->clients.size(), 3u);
    for (const auto& [id, client] : inner->clients) {
      // The bound is the pause threshold plus 3 MiB, far below the size of all twenty libraries,
      // so it holds only if waiting ones are replaced.
      EXPECT_LT(client.sender->bytes(), detail::kPauseReadingBytes + (std::size_t{3} << 20));
    }
  }
  expect_next_reply_is_marker(*good);
  expect_next_reply_is_marker(*nester);
  EXPECT_EQ(server.clients(), 3u);
  // The flooder's writer is stuck behind the paused reading until the server lets it go.
  stop_flood = true;
  // Stopping comes before the join: it ends the flooder's connection and so releases a blocked
  // send. Joining first could wait forever.
  stop(*server.api);
  flood.join();
  // The flooder was slowed down, not dropped for failing to read.
  EXPECT_EQ(logs.text().find("does not read what it is sent"), std::string::npos);
}

const std::string kSubscribeFaders = R"({"method":"subscribe","path":"/audio/mixers/0/faders"})";
const std::string kSubscribedFaders =
    R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders","success":true})";

TEST(WsApiServer, ClientsThatAnswerNothingAreDroppedAndFreeTheirPlacesWhileIdleOnesThatAnswerStay) {
  detail::Timing timing;
  // Short enough for several idle periods to pass during the test.
  timing.idle_limit = 3s;
  Server server("s3cret", RemoteAccess(AllowList{}), timing);
  push_snapshot(*server.api, three_lists());
  auto idle = server.client();
  ASSERT_EQ(idle->ask(kSubscribeFaders), kSubscribedFaders);
  // Nine that finish their handshake and then neither read nor answer: every place is taken.
  std::vector<int> silent;
  for (int i = 0; i < 9; ++i) {
    silent.push_back(plenko_test::silent_client(server.port));
    ASSERT_GE(silent.back(), 0);
  }
  ASSERT_TRUE(wait_until([&] { return server.clients() == 10; }));

  // The idle client reads, and so answers the pings, but sends nothing itself.
  std::optional<std::string> pushed;
  // Pings are answered while a read is in progress, so a thread keeps one open. It returns with
  // the first text message, the push near the end, and pings do not end it.
  std::thread reader([&] { pushed = idle->next(60s); });
  for (int fd : silent) {
    std::string got;
    EXPECT_TRUE(read_until_end(fd, got, 30s)) << "a client that answers nothing stayed";
    // 0x89 is the first byte of a final ping frame, searched for in the raw bytes these sockets
    // received.
    EXPECT_NE(got.find('\x89'), std::string::npos) << "it was never pinged";
    ::close(fd);
  }
  // Only the idle client is left; the nine places are free again.
  ASSERT_TRUE(wait_until([&] { return server.clients() == 1; }));
  expect_next_reply_is_marker(*server.client());
  // Several idle limits long without a word from the idle client beyond its pongs.
  EXPECT_TRUE(wait_until([&] { return idle->pings >= 4; }, 60s));
  auto lists = three_lists();
  lists[0].on = true;
  push_snapshot(*server.api, lists);
  // pushed is written by the reader thread, so it may be read only after the join. The join also
  // makes sure that two threads do not use the idle client at once.
  reader.join();
  ASSERT_TRUE(pushed.has_value()) << idle->error.message();
  EXPECT_NE(pushed->find(R"("on":true)"), std::string::npos) << *pushed;
  expect_next_reply_is_marker(*idle);
}

// The kernel's view of the server's end of a connection: its timer kind ("02" is keepalive) and
// how long until it fires, in hundredths of a second.
std::optional<std::pair<std::string, long>> tcp_timer(std::uint16_t local, std::uint16_t remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Skips the heading line of the table.
  std::getline(table, line);
  // The table gives ports as four upper-case hex digits after the address, so the end of the field
  // identifies a port.
  const std::string ends = fmt::format(":{:04X}", local);
  const std::string other = fmt::format(":{:04X}", remote);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sl, from, to, state, queues, timer;
    fields >> sl >> from >> to >> state >> queues >> timer;
    // Both ends of this local connection are in the table, with their ports swapped. Matching
    // local and remote in this order picks the server's end.
    if (from.ends_with(ends) && to.ends_with(other) && timer.size() > 3) {
      // The field is kind, colon, hex time: "02:00000BB8" gives "02" and 0xBB8, 3000 hundredths or
      // 30 seconds.
      return std::pair{timer.substr(0, 2), std::stol(timer.substr(3), nullptr, 16)};
    }
  }
  return std::nullopt;
}

TEST(WsApiServer, AcceptedConnectionsKeepTcpAliveAsASecondLine) {
  Server server;
  const int fd = plenko_test::silent_client(server.port);
  ASSERT_GE(fd, 0);
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  // Asks for the port the kernel gave to this client, which is the remote port in the server's
  // row.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length), 0);
  const auto timer = tcp_timer(server.port, ntohs(mine.sin_port));
  ASSERT_TRUE(timer.has_value());
  EXPECT_EQ(timer->first, "02");
  EXPECT_LE(timer->second, 30 * 100);  // probed after 30 s of silence, not the system's 2 hours
  ::close(fd);
}

TEST(WsApiServer, StrangersAreHeldToSmallMessagesUntilTheyPresentTheToken) {
  const std::string ask = R"({"method":"get","path":"/general/_api_version"})";
  const std::string answer =
      R"({"method":"get","msgID":null,"path":"/general/_api_version","payload":"1.0.0","success":true})";
  // White space after a JSON value is allowed, so the padding changes the size of the message and
  // not its meaning. bytes must be at least the length of the request, or the unsigned subtraction
  // would wrap round.
  const auto padded = [&](std::size_t bytes) { return ask + std::string(bytes - ask.size(), ' '); };
  // The first two cases sit on either side of the limit: exactly kStrangerMessageMax is answered,
  // one byte more is not. With an empty token nobody can authenticate, and the small limit does
  // not apply, as the last case shows.
  struct Case {
    const char* token;
    bool authenticate;
    std::size_t bytes;
    bool answered;
  } cases[] = {
      {"s3cret", false, detail::kStrangerMessageMax, true},
      {"s3cret", false, detail::kStrangerMessageMax + 1, false},
      {"s3cret", true, std::size_t{1} << 20, true},
      {"", false, std::size_t{1} << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("token \"{}\", {} bytes", c.token, c.bytes));
    // A new server for every case, so neither a token nor a closed connection carries over.
    Server server(c.token);
    auto client = server.client();
    if (c.authenticate) {
      ASSERT_EQ(client->ask(kRightAuth), kAuthenticated);
    }
    client->send(padded(c.bytes));
    const auto reply = client->next();
    if (c.answered) {
      EXPECT_EQ(reply, answer);
    } else {
      // As for any message past the limit: a Close frame saying it was too big.
      EXPECT_FALSE(reply.has_value());
      EXPECT_TRUE(client->closed_by_server()) << client->error.message();
      EXPECT_EQ(client->reason().code,
                static_cast<std::uint16_t>(plenko_test::websocket::close_code::too_big));
    }
  }
}

// How long from a wrong token until the client's next request is answered.
std::chrono::milliseconds held_after_wrong_token(WsClient& client) {
  const auto sent = std::chrono::steady_clock::now();
  // The refusal itself is not held back; the wait falls on whatever the connection asks next,
  // which is why the time is taken after the marker reply.
  EXPECT_EQ(client.ask(kWrongAuth), kAuthFailed);
  expect_next_reply_is_marker(client);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               sent);
}

TEST(WsApiServer, WrongTokensAreSlowedPerConnectionAndAddressAndARightOneIsNotHeldBack) {
  detail::Timing timing;
  timing.first_wrong_token_wait = 200ms;
  Server server("s3cret", RemoteAccess(AllowList{}), timing);
  auto first = server.client();
  auto second = server.client();
  auto elsewhere = WsClient::open("127.0.0.1", server.port, "127.0.0.2");
  // The wait doubles with every wrong token from the address, whichever connection sent it.
  const std::pair<WsClient*, std::chrono::milliseconds> guesses[] = {
      {first.get(), 200ms}, {first.get(), 400ms}, {second.get(), 800ms}, {elsewhere.get(), 200ms}};
  for (const auto& [client, wait] : guesses) {
    // Only a lower bound is checked, since a busy machine may add any delay.
    EXPECT_GE(held_after_wrong_token(*client), wait);
  }
  // The address's guesses do not touch a right token on a connection of its own.
  Server held("s3cret", RemoteAccess(AllowList{}), [] {
    detail::Timing t;
    // With both waits at an hour, a request that is held back cannot be answered during the test,
    // so a prompt answer proves that it was not held.
    t.first_wrong_token_wait = t.longest_wrong_token_wait = 1h;
    return t;
  }());
  auto guesser = held.client();
  EXPECT_EQ(guesser->ask(kWrongAuth), kAuthFailed);
  auto owner = held.client();
  // The owner connects from the same address as the guesser, and after its wrong token.
  EXPECT_EQ(owner->ask(kRightAuth), kAuthenticated);
  expect_next_reply_is_marker(*owner);
  EXPECT_FALSE(guesser->next(300ms).has_value());
}

TEST(WsApiServer, AConnectionIsClosedAfterItsTenthWrongTokenIsAnswered) {
  plenko_test::LogCatcher logs;
  detail::Timing timing;
  // Both waits are cut to a millisecond, so ten guesses take almost no time; this test is about
  // their number.
  timing.first_wrong_token_wait = timing.longest_wrong_token_wait = 1ms;
  Server server("s3cret", RemoteAccess(AllowList{}), timing);
  auto client = server.client();
  // The limit is inclusive: the last allowed guess still gets its refusal, and the connection ends
  // after that reply.
  for (std::uint32_t i = 1; i <= detail::kWrongTokensPerConnection; ++i) {
    EXPECT_EQ(client->ask(kWrongAuth), kAuthFailed) << i;
  }
  EXPECT_FALSE(client->next().has_value());
  EXPECT_TRUE(client->closed_by_server()) << client->error.message();
  EXPECT_NE(
      logs.text().find("Control API: 127.0.0.1 presented 10 wrong tokens — connection closed"),
      std::string::npos)
      << logs.text();
  // The closed client leaves the server's list a little after its Close frame has arrived.
  ASSERT_TRUE(wait_until([&] { return server.clients() == 0; }));
  // A new connection may still present the right token.
  auto again = server.client();
  EXPECT_EQ(again->ask(kRightAuth), kAuthenticated);
}

TEST(WsApiServer, AnUninvolvedClientGetsInWhileEightAddressesHoldEveryOtherHandshakePlace) {
  Server server;
  std::vector<int> silent;
  for (int address = 2; address <= 9; ++address) {
    const std::string from = fmt::format("127.0.0.{}", address);
    for (int i = 0; i < 4; ++i) {
      silent.push_back(connect_from(server.port, from.c_str()));
      ASSERT_GE(silent.back(), 0);
    }
    // A fifth is hung up on: the four before it hold their places.
    const int fifth = connect_from(server.port, from.c_str());
    std::string got;
    // The server ends the fifth connection at once or nearly so; the four held by the same address
    // stay open.
    EXPECT_TRUE(read_until_end(fifth, got, 5s));
    ::close(fifth);
  }
  // A ninth address that holds nothing yet still finds a place.
  auto uninvolved = WsClient::open("127.0.0.1", server.port, "127.0.0.10");
  EXPECT_FALSE(uninvolved->error) << uninvolved->error.message();
  expect_next_reply_is_marker(*uninvolved);
  for (int fd : silent) ::close(fd);
}

// An independent client, Python's websockets package, speaks to the server end to end.
TEST(WsApiServer, AnIndependentClientCanReadSubscribeAndSet) {
  Server server("smoke-token");
  auto calls = std::make_shared<Calls>();
  install_fakes(*server.api, calls);
  push_snapshot(*server.api, three_lists());
  std::atomic<bool> pushing{true};
  // Pushes run during the whole script, so its replies and the updates it subscribed to are mixed
  // on one connection.
  std::thread pusher([&] {
    auto lists = three_lists();
    while (pushing) {
      // Switching between 1.0 and 0.5 makes every snapshot a change; an unchanged one would send
      // nothing.
      lists[0].level = lists[0].level == 1.0 ? 0.5 : 1.0;
      push_snapshot(*server.api, lists);
      std::this_thread::sleep_for(60ms);
    }
  });
  const std::string script =
      std::string(PLENKO_SOURCE_DIR) + "/libs/plenko-core/tests/ws_api_smoke.py";
  const std::string port = std::to_string(server.port);
  const char* python = "/usr/bin/python3";
  // The list must end with a null pointer. posix_spawn asks for non-const pointers, hence the
  // casts, and the strings behind them have to outlive the call.
  std::vector<char*> argv{const_cast<char*>(python), const_cast<char*>(script.c_str()),
                          const_cast<char*>(port.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means that the child was started.
  ASSERT_EQ(::posix_spawn(&pid, python, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The thread uses the server and the flag, so it has to end before either is destroyed.
  pushing = false;
  pusher.join();
  // An exit status has a meaning only if the script ended by itself; one killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::lock_guard lock(calls->mutex);
  // The script makes exactly one fader change, on fader 1; its exit status reports on everything
  // it checked itself.
  ASSERT_EQ(calls->faders.size(), 1u);
  EXPECT_EQ(calls->faders[0].first, 1u);
}

}  // namespace
