/*
 * Tests remote control over UDP: the command grammar, the stored settings and the live listener. A
 * datagram passes the sender rules, the UTF-8 check and the parser before the handler gets it on a
 * worker thread; what falls out on the way is at most logged, with repeats held back. The listener
 * tests send real datagrams over loopback to a port chosen by the system and wait on a queue
 * filled by the handler. As a dropped datagram gives no answer, they often send a valid command
 * after it and take its arrival as the sign that the earlier ones are done. The last tests cover
 * stopping, also from inside the handler and during a command.
 */
#include "plenko_core/udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "plenko_core/config.hpp"
#include "plenko_testing/test_support.hpp"

namespace udp = plenko_core::udp;
namespace ra = plenko_core::remote_access;
using plenko_core::config::Json;
using udp::UdpAction;
using udp::UdpCommand;

namespace {

using namespace std::chrono_literals;

// A logger made while a LogCatcher is attached resets the catcher's record pattern.
const bool kLoggersMade = (plenko_core::log::get("plenko_core::udp"),
                           plenko_core::log::get("plenko_core::remote_access"), true);

// Sends datagrams to 127.0.0.1 from a socket of its own.
class Sender {
 public:
  // From another loopback address, another sender.
  explicit Sender(const char* from = nullptr)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!from) return;
    // The port stays 0, so the system picks one and only the source address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  }
  ~Sender() { ::close(fd_); }
  void send(std::uint16_t port, std::string_view bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram goes out whole or not at all, so the count must equal the full size.
    ASSERT_EQ(
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
};

// Collects the commands that a listener hands on, with the name of the thread that ran them.
struct Received {
  // Guards all the fields below. The thread name and the sender are set in the same locked step
  // that queues the command, so once next() has returned the latest command they belong to it.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<UdpCommand> commands;
  std::string thread_name;
  std::string sender;

  // The handler keeps a pointer to this object, so a Received must outlive the listener. The tests
  // get that by declaring it before the server.
  udp::CommandHandler handler() {
    return [this](const UdpCommand& command, const ra::Address& from) {
      // Linux limits thread names to 16 bytes with the closing zero.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      thread_name = name;
      sender = ra::canonical(from);
      commands.push_back(command);
      cv.notify_all();
    };
  }

  // Takes the oldest command, waiting up to ten seconds. If none comes the result is empty and
  // fails the caller's comparison instead of hanging the test.
  std::optional<UdpCommand> next() {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 10s, [&] { return !commands.empty(); })) return std::nullopt;
    auto command = commands.front();
    commands.pop_front();
    return command;
  }
};

// Lists are numbered from 1 by letter: A is 1, C is 3 and P, the last one, is 16. Only a select
// carries a row.
UdpCommand play(std::uint32_t list) {
  return {std::nullopt, list, UdpAction::Play};
}
UdpCommand stop(std::uint32_t list) {
  return {std::nullopt, list, UdpAction::Stop};
}
UdpCommand select(std::uint32_t list, std::uint32_t row) {
  return {row, list, UdpAction::Select};
}

// The listeners' threads, as the remote-control hub owns them.
plenko_core::IoWorkers& workers() {
  // Static, so all tests share the same workers and these outlive every listener a test creates.
  // The name is the one that the handler's thread reports.
  static plenko_core::IoWorkers running("udp-remote");
  return running;
}

// Binds to port 0, which makes the system choose a free port; tests ask the server for the real
// one. Binding and listening are separate steps, so an occupied port is found before any listener
// exists.
udp::UdpServer start(ra::RemoteAccess senders, udp::CommandHandler handler,
                     plenko_core::log::Throttle::Clock clock = {}) {
  auto socket = udp::UdpServer::bind(0);
  EXPECT_TRUE(socket) << socket.error().message();
  auto server = udp::UdpServer::listen(workers(), std::move(*socket), std::move(senders),
                                       std::move(handler), std::move(clock));
  EXPECT_TRUE(server);
  return std::move(*server);
}

// A clock that moves only when the test moves it.
struct ManualClock {
  // Atomic because the listener reads the time on its own thread while the test moves it.
  std::atomic<std::int64_t> ms{0};
  plenko_core::log::Throttle::Clock clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms)); };
  }
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

}  // namespace

TEST(UdpParse, Grammar) {
  // Blanks around a command are dropped, Unicode ones included, but none may stand inside it.
  // Letter case does not matter. A row starts at 1, may have leading zeros and must fit 32 bits:
  // 4294967295 passes and 4294967296 does not.
  struct Case {
    std::string text;
    std::optional<UdpCommand> command;
  } cases[] = {
      {"PLAYA", play(1)},
      {"playa", play(1)},
      {"  PLAYA \n", play(1)},
      {" playb\r\n", play(2)},
      {"\u3000PlayC\u2028", play(3)},
      {"StopP", stop(16)},
      {"STOPP", stop(16)},
      {"SELECTC12", select(3, 12)},
      {"selecta03", select(1, 3)},
      {"SELECTA0000000000004294967295", select(1, 4294967295u)},
      {"PLAY A", std::nullopt},
      {"PLAYA1", std::nullopt},
      {"PLAYQ", std::nullopt},
      {"PLAY", std::nullopt},
      {"STOP", std::nullopt},
      {"STO", std::nullopt},
      {"", std::nullopt},
      {"PLAY1", std::nullopt},
      {"PLAYÄ", std::nullopt},
      {"SELECT", std::nullopt},
      {"SELECTC", std::nullopt},
      {"SELECTC0", std::nullopt},
      {"SELECTC-1", std::nullopt},
      {"SELECTC1.5", std::nullopt},
      {"SELECTC99999999999", std::nullopt},
      {"SELECTA4294967296", std::nullopt},
      {"SELECT A 3", std::nullopt},
      {"SELECTPLAYA", std::nullopt},
      {"SELEC", std::nullopt},
      {"PAUSEA", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(udp::parse_command(c.text), c.command) << c.text;
  EXPECT_EQ(udp::action_word(UdpAction::Select), "select");
  EXPECT_EQ(udp::action_word(UdpAction::Play), "play");
  EXPECT_EQ(udp::action_word(UdpAction::Stop), "stop");
}

TEST(UdpSettingsTest, LoadFallsBackToDefaultsSilentlyAndSaveMerges) {
  plenko_test::TempHome home;
  auto path = home.config() / "settings.json";
  struct Case {
    // Expected values are port, then enabled; empty braces mean the defaults. One missing or bad
    // field discards the whole section, so a good port of 9300 without "enabled" is not kept. The
    // array form [port, enabled] is read as well, and unknown fields such as "x" are ignored.
    std::string file;
    udp::UdpSettings expected;
  } cases[] = {
      {R"({"udp": {"port": 9300, "enabled": false, "x": 1}})", {9300, false}},
      {R"({"udp": [9400, true]})", {9400, true}},
      {R"({"udp": {"port": 9300}})", {}},
      {R"({"udp": {"port": 70000, "enabled": true}})", {}},
      {R"({"udp": {"port": -1, "enabled": true}})", {}},
      {R"({"udp": {"port": 9300, "enabled": "yes"}})", {}},
      {R"({"udp": [9400]})", {}},
      {R"({"udp": null})", {}},
      {R"({"ui": {}})", {}},
  };
  for (const auto& c : cases) {
    plenko_test::write_file(path, c.file);
    plenko_test::LogCatcher logs;
    EXPECT_EQ(udp::load_settings(), c.expected) << c.file;
    EXPECT_EQ(logs.text(), "") << c.file;
  }
  EXPECT_EQ(udp::udp_settings_from_json(Json{{"port", 9300}, {"enabled", true}}),
            (udp::UdpSettings{9300, true}));
  EXPECT_EQ(udp::udp_settings_from_json(Json::parse(R"({"port": 9300})")).error(),
            "missing field `enabled`");
  // A port has to fit 16 bits, so 65535 is the highest. Loading hides this error behind the
  // defaults, while the parser itself reports it.
  EXPECT_EQ(udp::udp_settings_from_json(Json::parse(R"({"port": 70000, "enabled": true})")).error(),
            "invalid value: integer `70000`, expected u16");

  plenko_test::write_file(path, R"({"ui": {"a": true}})");
  ASSERT_TRUE(udp::save_settings({9300, false}));
  EXPECT_EQ(plenko_test::read_file(path),
            "{\n  \"udp\": {\n    \"enabled\": false,\n    \"port\": 9300\n  },\n  \"ui\": {\n"
            "    \"a\": true\n  }\n}");
  EXPECT_EQ(udp::load_settings(), (udp::UdpSettings{9300, false}));
  // Here the port comes first, whereas the file written above has its keys sorted.
  EXPECT_EQ(udp::to_json({9251, true}).dump(), R"({"port":9251,"enabled":true})");
}

TEST(UdpServer, HandsOnCommandsFromAllowedSendersAndIgnoresTheRest) {
  plenko_test::LogCatcher logs;
  Received received;
  // This clock is never moved, so all the datagrams fall into the same instant for the log limit,
  // however slow the machine is.
  ManualClock time;
  auto server = start(ra::RemoteAccess{ra::AllowList{}}, received.handler(), time.clock());
  const auto port = server.port();
  ASSERT_NE(port, 0);
  Sender sender;

  sender.send(port, "PLAYA");
  sender.send(port, " playb\r\n");
  // The newline, quote, backslash, escape character and direction mark must be logged in escaped
  // form, so that a datagram cannot split or disguise a log line.
  sender.send(port, "PLAY A\n\"x\\\x1b\u202e");
  sender.send(port, "\xff\xfePLAYC");
  // 300 bytes: only the first 256 count, and they hold a valid command.
  sender.send(port, "STOPC" + std::string(251, ' ') + "garbage that would spoil it");
  // 300 bytes whose cut splits "é" in two: not UTF-8 any more.
  sender.send(port, "STOPD" + std::string(250, ' ') + "\xc3\xa9" + std::string(43, 'x'));
  // The length is given because a plain literal would end at the zero byte and send an empty
  // datagram. It is the second unrecognized command, so its warning is held back.
  sender.send(port, std::string_view("\0", 1));
  sender.send(port, "selecta03");
  sender.send(port, "StopP");

  // The queue keeps the order of sending. That stop(3) follows play(2) shows that the two bad
  // datagrams between them never reached the handler.
  EXPECT_EQ(received.next(), play(1));
  EXPECT_EQ(received.next(), play(2));
  EXPECT_EQ(received.next(), stop(3));
  EXPECT_EQ(received.next(), select(1, 3));
  EXPECT_EQ(received.next(), stop(16));
  EXPECT_EQ(received.thread_name, "udp-remote");

  // Stopping first puts the "stopped" line into the log before the text is read.
  server.stop();
  const auto text = logs.text();
  EXPECT_NE(
      text.find(fmt::format("info plenko_core::udp: udp server listening on 0.0.0.0:{}\n", port)),
      std::string::npos);
  EXPECT_NE(text.find("warning plenko_core::udp: udp: ignoring unrecognized command "
                      "\"PLAY A\\n\\\"x\\\\\\u{1b}\\u{202e}\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ignoring unrecognized command \"\\0\""), std::string::npos) << text;
  // The second of each kind within a second is held back.
  EXPECT_EQ(count(text, "warning plenko_core::udp: udp: ignoring non-UTF-8 datagram\n"), 1u);
  EXPECT_EQ(
      count(text, fmt::format("info plenko_core::udp: udp server on port {} stopped\n", port)), 1u);
}

TEST(UdpServer, AFloodFromOneSenderIsLoggedAboutOnceASecondPerKindAndEveryCommandActs) {
  plenko_test::LogCatcher logs;
  Received received;
  ManualClock time;
  auto server = start(ra::RemoteAccess{ra::AllowList{}}, received.handler(), time.clock());
  Sender flood;
  // In step with the handler, so that no datagram is lost to a full receive buffer.
  const auto round = [&](int rounds) {
    // The valid command goes last in each round. Once it has arrived, the two bad datagrams before
    // it have been dealt with and their log lines, if any, are written.
    for (int i = 0; i < rounds; ++i) {
      flood.send(server.port(), "PLAYQ");
      flood.send(server.port(), "\xff");
      flood.send(server.port(), "PLAYA");
      ASSERT_EQ(received.next(), play(1));
    }
  };
  round(50);
  const std::string unrecognized = "warning plenko_core::udp: udp: ignoring unrecognized command";
  const std::string not_utf8 = "warning plenko_core::udp: udp: ignoring non-UTF-8 datagram";
  EXPECT_EQ(count(logs.text(), unrecognized), 1u) << logs.text();
  EXPECT_EQ(count(logs.text(), not_utf8), 1u);
  // Another sender's first line is not held back by the flood.
  Sender other("127.0.0.2");
  other.send(server.port(), "PLAYQ");
  // Again a valid command as a marker: when it arrives, the warning about the PLAYQ before it is
  // already in the log.
  other.send(server.port(), "PLAYB");
  EXPECT_EQ(received.next(), play(2));
  EXPECT_EQ(received.sender, "127.0.0.2");
  EXPECT_EQ(count(logs.text(), unrecognized), 2u);

  // A second on, the next of each kind says how many were held back.
  time.ms = 1000;
  // Of the 50 bad datagrams of each kind one was logged and 49 were held back, which is the number
  // this round's lines carry. The other sender's line is not part of it, as the count is kept per
  // sender.
  round(1);
  const auto text = logs.text();
  EXPECT_NE(text.find(unrecognized + " \"PLAYQ\" (49 more since the last report)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(not_utf8 + " (49 more since the last report)\n"), std::string::npos) << text;
  // The three are the flood's first line, the other sender's line and the one with the count.
  EXPECT_EQ(count(text, unrecognized), 3u);
  EXPECT_EQ(received.sender, "127.0.0.1");
}

TEST(UdpServer, DatagramsFromARefusedSenderReachNeitherParserNorHandler) {
  plenko_test::LogCatcher logs;
  Received received;
  // Rules that do not admit 127.0.0.1, and a this-computer answer that does not either.
  std::atomic<int> asked{0};
  ra::RemoteAccess refusing(
      {*ra::SenderRule::parse("10.0.0.*")},
      [&](const ra::Address&) {
        // Counts the datagrams judged so far. A refused one leaves no command behind, so this is
        // how the test knows that all three have been handled.
        ++asked;
        return false;
      },
      [] { return std::chrono::steady_clock::now(); });
  // The server gets a copy, yet the replace() further down takes effect on it: copies share their
  // rules.
  auto server = start(refusing, received.handler());
  Sender sender;
  sender.send(server.port(), "PLAYA");
  sender.send(server.port(), "not a command");
  sender.send(server.port(), "\xff");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (asked < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(asked.load(), 3);

  // Once the rules admit loopback, the next datagram goes through: the three before it did not.
  refusing.replace({*ra::SenderRule::parse("127.0.0.*")});
  sender.send(server.port(), "STOPB");
  // Had the earlier PLAYA been let through, play(1) would come out of the queue first.
  EXPECT_EQ(received.next(), stop(2));
  server.stop();
  // After stop() no handler runs any more, so the queue can be read without its lock.
  EXPECT_TRUE(received.commands.empty());

  const auto text = logs.text();
  // Three refusals give one line, as repeats from the same sender are held back here too.
  EXPECT_EQ(count(text, "UDP: refused 127.0.0.1 — not an allowed sender"), 1u) << text;
  // Both the parser's and the UTF-8 warning contain this word, so its absence shows that refused
  // bytes were not even looked at.
  EXPECT_EQ(text.find("ignoring"), std::string::npos) << text;
}

TEST(UdpServer, StopsPromptlyAndTheSamePortCanBeBoundAgain) {
  plenko_test::LogCatcher logs;
  Received received;
  auto server = start(ra::RemoteAccess{ra::AllowList{}}, received.handler());
  const auto port = server.port();

  // The running listener holds the port, so a second bind must fail instead of sharing it.
  auto taken = udp::UdpServer::bind(port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), std::errc::address_in_use);

  server.stop();
  server.stop();  // a second stop does nothing
  EXPECT_EQ(count(logs.text(), fmt::format("udp server on port {} stopped", port)), 1u);
  EXPECT_EQ(logs.text().find("did not stop"), std::string::npos);

  auto again = udp::UdpServer::bind(port);
  ASSERT_TRUE(again) << again.error().message();
  auto restarted = udp::UdpServer::listen(workers(), std::move(*again),
                                          ra::RemoteAccess{ra::AllowList{}}, received.handler());
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->port(), port);
  // The sender is gone at the end of this statement, but its datagram already waits at the
  // receiving socket.
  Sender().send(port, "PLAYP");
  EXPECT_EQ(received.next(), play(16));

  // Replacing a listener stops the old one first.
  udp::UdpServer other = start(ra::RemoteAccess{ra::AllowList{}}, received.handler());
  const auto other_port = other.port();
  // The assignment stops the listener that other held and then takes over the restarted one, port
  // included.
  other = std::move(*restarted);
  EXPECT_EQ(count(logs.text(), fmt::format("udp server on port {} stopped", other_port)), 1u);
  EXPECT_EQ(other.port(), port);
}

TEST(UdpServer, HandlerMayStopItsOwnListener) {
  plenko_test::LogCatcher logs;
  std::mutex mutex;
  std::condition_variable cv;
  // Optional, so that the handler can destroy the server from inside.
  std::optional<udp::UdpServer> server;
  bool stopped = false;
  int calls = 0;
  std::uint16_t port = 0;
  {
    // The handler takes the same mutex, so it cannot reset the server before it is stored and its
    // port is read.
    std::lock_guard lock(mutex);
    server.emplace(
        start(ra::RemoteAccess{ra::AllowList{}}, [&](const UdpCommand&, const ra::Address&) {
          std::lock_guard lock(mutex);
          ++calls;
          // This destroys the listener on the thread that is running its handler, so the stop must
          // not wait for this very call. The lines below still use the captures, so the handler
          // itself has to live until the call returns.
          server.reset();
          stopped = true;
          cv.notify_all();
        }));
    port = server->port();
  }
  Sender sender;
  sender.send(port, "PLAYA");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return stopped; }));
  lock.unlock();
  // The port is free as soon as the handler has stopped its listener.
  auto again = udp::UdpServer::bind(port);
  EXPECT_TRUE(again);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(count(logs.text(), fmt::format("udp server on port {} stopped", port)), 1u);
}

TEST(UdpServer, AFailingHandlerDoesNotEndTheListener) {
  plenko_test::LogCatcher logs;
  Received received;
  auto handler = received.handler();
  auto server = start(ra::RemoteAccess{ra::AllowList{}},
                      [&](const UdpCommand& command, const ra::Address& from) {
                        // PLAYA addresses list 1 and throws, PLAYB addresses list 2 and goes
                        // through.
                        if (command.list == 1) throw std::runtime_error("no board yet");
                        handler(command, from);
                      });
  Sender sender;
  sender.send(server.port(), "PLAYA");
  sender.send(server.port(), "PLAYB");
  EXPECT_EQ(received.next(), play(2));
  // PLAYB was handled after the failure, so by now the error has been logged.
  EXPECT_NE(logs.text().find("udp: command handler failed: no board yet"), std::string::npos);
}

TEST(UdpServer, AStopWhileACommandIsInHandFreesThePortAtOnceAndWaitsForTheCommand) {
  plenko_test::LogCatcher logs;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  int calls = 0;
  auto server =
      start(ra::RemoteAccess{ra::AllowList{}}, [&](const UdpCommand&, const ra::Address&) {
        std::unique_lock lock(mutex);
        ++calls;
        entered = true;
        cv.notify_all();
        // The wait gives up the mutex, so the test can see entered and set release while the
        // command stays in hand.
        cv.wait(lock, [&] { return release; });
      });
  const auto port = server.port();
  Sender().send(port, "PLAYA");
  {
    std::unique_lock lock(mutex);
    // Without this wait the stop could come before the datagram is read, and no command would be
    // in hand.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }

  std::atomic<bool> returned{false};
  // stop() blocks until the command ends, and the command ends only when this test releases it, so
  // the call needs a thread of its own.
  std::jthread stopping([&] {
    server.stop();
    returned = true;
  });
  // The socket is closed while the command is still in hand: a restart binds at once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::expected<udp::UdpSocket, std::error_code> again = std::unexpected(std::error_code());
  // Each turn tries to bind and fails as long as the old socket is open. The deadline keeps a
  // socket that never closes from hanging the test.
  while (!(again = udp::UdpServer::bind(port)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(again);
  // The port is free but the command is still held, so stop() must not have returned yet.
  EXPECT_FALSE(returned.load());
  if (again) Sender().send(port, "PLAYB");  // reaches the new socket, never the stopped listener

  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the handler cannot miss the change between testing release and going
    // to sleep.
    release = true;
  }
  cv.notify_all();
  stopping.join();
  EXPECT_TRUE(returned.load());
  // Still one call: the PLAYB sent after the stop began did not reach the old handler.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(count(logs.text(), fmt::format("udp server on port {} stopped", port)), 1u);
  EXPECT_EQ(logs.text().find("did not stop"), std::string::npos);
}
