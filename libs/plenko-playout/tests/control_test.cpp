// The remote control end to end in one process: a loaded board, playout on the private sound
// server, the UDP listener and the Control API server, driven by real datagrams and real
// WebSocket clients over 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "playout_fixtures.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_core/session.hpp"
#include "plenko_playout/control.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_testing/manual_clock.hpp"
#include "plenko_testing/ws_client.hpp"

namespace {

using namespace plenko_playout;
using namespace std::chrono_literals;
using control::Control;
using nlohmann::json;
using plenko_core::remote_access::RemoteAccess;
using plenko_test::eventually;
using plenko_test::WsClient;

// Port 0 makes the kernel pick an unused port, and getsockname reads the number back. The socket
// is closed before returning so that the listener under test can bind that number itself.
std::uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Sends from a fresh socket over loopback and returns without waiting for the receiver. UDP gives
// no answer, so callers poll the log, the board or the recorded events to learn that a command has
// been handled.
void send_datagram(std::uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Fader 1's node in an update; empty when the message has none.
json fader1(const json& message) {
  // Absolute path of the node inside the whole message. Built once, as every message read while
  // waiting passes through here.
  static const json::json_pointer node("/payload/audio/mixers/0/faders/1");
  // An empty object rather than null, because callers chain value("sel", 0) or value("on", false)
  // on the result and json::value throws on anything that is not an object.
  if (message.value("method", "") != "update" || !message.contains(node)) return json::object();
  return message.at(node);
}

// Largest absolute sample. An empty recording gives 0, so a poll on a recording that has no
// samples yet reads as silence and simply tries again.
float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// Fixture with the whole remote control in one process. SetUp only writes files and picks ports;
// start() brings the threads up, so a test can first swap the clock or choose the sender rules.
// TearDown undoes start() in the order its threads need.
class RemoteControl : public plenko_test::PlayoutTest {
 protected:
  void SetUp() override {
    PlayoutTest::SetUp();
    // Fresh ports for each test, written into the settings below. start() passes no port on, so
    // settings.json is how the listeners learn them.
    udp_port = free_udp_port();
    ws_port = plenko_test::free_port();
    tone_path = tone("jingle", 3.0, 0.5);
    // On disk, so the board takes it as present, but no audio: its start fails.
    const std::string broken_path = dir.file("broken.wav");
    plenko_test::write_file(broken_path, "not a wave file");
    // List la is sent to the sink plenko_b, which lets the sound test record plenko_a beside it
    // and expect silence there. List lb gets no device.
    write_settings(json{{"udp", {{"port", udp_port}, {"enabled", true}}},
                        {"wsApi", {{"port", ws_port}, {"enabled", true}, {"token", "t0ken"}}},
                        {"audio", {{"listDeviceIds", {{"la", "pa:plenko_b"}}}}}}
                       .dump());
    // Rows follow position: c1, c2 and c3 are rows 1 to 3 of list la, and c4 is the first row of
    // lb. c2 claims 90000 ms although its tone lasts 3 s, so an update showing 90000 must have
    // taken it from the library. c3 is marked as missing, which makes selecting it a refusal.
    const json cards = json::array({{{"id", "c1"},
                                     {"label", "Jingle"},
                                     {"column", "la"},
                                     {"artist", "Band"},
                                     {"filePath", tone_path},
                                     {"durationMs", 3000},
                                     {"position", 1000}},
                                    {{"id", "c2"},
                                     {"label", "Bed"},
                                     {"column", "la"},
                                     {"artist", "Other Band"},
                                     {"filePath", tone_path},
                                     {"durationMs", 90000},
                                     {"position", 2000}},
                                    {{"id", "c3"},
                                     {"label", "Gone"},
                                     {"column", "la"},
                                     {"artist", ""},
                                     {"filePath", "/nowhere.wav"},
                                     {"durationMs", 5},
                                     {"exists", false},
                                     {"position", 3000}},
                                    {{"id", "c4"},
                                     {"label", "Broken"},
                                     {"column", "lb"},
                                     {"artist", ""},
                                     {"filePath", broken_path},
                                     {"durationMs", 5},
                                     {"position", 1000}}});
    plenko_test::write_file(home.config() / "library.json",
                            json{{"columns", json::array({{{"id", "la"}, {"name", "Jingles"}},
                                                          {{"id", "lb"}, {"name", "Beds"}}})},
                                 {"cards", cards}}
                                .dump());
  }

  // The order matters. The hub exists before the sink and the reporter that call it, the board is
  // loaded and handed to the hub before anything listens, and serve comes last, so the first
  // datagram or client finds a complete state. A failed ASSERT in here leaves start() but not the
  // test that called it.
  void start(std::optional<RemoteAccess> senders = std::nullopt) {
    auto [saves, receiver] = plenko_core::session::save_channel();
    requests.emplace(std::move(receiver));
    board = std::make_shared<plenko_core::session::BoardState>(std::move(saves));
    // Given sender rules replace the ones that create() would set up, which is how a test can
    // refuse even loopback.
    hub = senders ? std::make_shared<Control>(board, *senders) : Control::create(board);
    sink = plenko_core::session::EventSink([this](plenko_core::session::Event e) {
      // The hub sees the event before it is moved into the list, and outside the lock, so the
      // mutex is not held while hub code runs.
      hub->observe_board(e);
      std::lock_guard lock(board_events_mutex);
      board_events.push_back(std::move(e));
    });
    auto record = events.reporter();
    // Each playout event goes to the hub, then to the board's on-air notes, and last to the
    // recorder. The recorder must be last because it takes the event by move while s still points
    // into it. A test that finds a cart status recorded can therefore rely on the board having
    // been told.
    hub_reporter = Reporter([this, record](Event e) {
      hub->observe_playout(e);
      if (auto* s = std::get_if<events::CartStatus>(&e)) {
        // Any state other than "stopped" counts as playing.
        if (s->state == "stopped") {
          plenko_core::session::note_stopped(*board, sink, s->cell_id);
        } else {
          plenko_core::session::note_playing(*board, s->cell_id);
        }
      }
      record(std::move(e));
    });
    auto loaded = plenko_core::session::board_load(*board);
    ASSERT_TRUE(loaded) << loaded.error();
    hub->board_loaded(*loaded);
    ui = plenko_core::ui::UiControl::from_settings();
    auto reporter_thread = spawn_reporter(audio, hub_reporter);
    ASSERT_TRUE(reporter_thread);
    reporting = std::move(*reporter_thread);
    control::serve(hub, audio, sink, hub_reporter, ui);
  }

  void TearDown() override {
    // No hub means start() was not reached, so no thread has to be ended.
    if (!hub) return;
    hub->close();
    (void)cart_stop_all(hub_reporter, *audio);
    // Assigning an empty jthread requests a stop of the old one and joins it, so this line returns
    // only once that thread has ended.
    reporting = std::jthread();
    // Every thread that holds the hub (the "control-api" thread, remote starts) has ended once
    // the fixture holds the last reference; the reporter thread ends with the playout state.
    EXPECT_TRUE(eventually([&] { return hub.use_count() == 1; }, 10s));
    audio.reset();
    std::this_thread::sleep_for(200ms);
  }

  // Id of the cart armed in a list, or an empty string when the list has none. With no select
  // sent, list la answers c1, its first row.
  std::string armed(const std::string& list) {
    auto selection = board->effective_selection();
    return selection.count(list) ? selection.at(list) : "";
  }

  // Uses EXPECT, not ASSERT, since ASSERT needs a function that returns void. A failed connection
  // is reported here and the client is still returned.
  std::unique_ptr<WsClient> client() {
    auto c = WsClient::open("127.0.0.1", ws_port);
    EXPECT_FALSE(c->error) << c->error.message();
    return c;
  }
  // A client that has authenticated with the token from the settings, as the tests that send "set"
  // use. The reply is compared as raw text, which also fixes its key order and the null msgID.
  std::unique_ptr<WsClient> writer() {
    auto c = client();
    EXPECT_EQ(c->ask(R"({"method":"auth","token":"t0ken"})"),
              R"({"method":"auth","msgID":null,"success":true})");
    return c;
  }

  // Messages until one satisfies `match`; nothing when none came in time. One wait for all
  // of them: a read that runs out of time leaves the client's stream unusable.
  static std::optional<json> until(WsClient& c, const std::function<bool(const json&)>& match) {
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole search: if other messages take 3 s, the next read gets the
    // remaining 7 s. Messages that do not match are dropped, so a later call cannot find them
    // again.
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      auto text = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      if (!text) return std::nullopt;
      auto message = json::parse(*text);
      if (match(message)) return message;
    }
    return std::nullopt;
  }

  // Copies out the events of one type under the lock, because the sink may append from other
  // threads. The list is left as it is, so a second call returns the same events again.
  template <typename T>
  std::vector<T> board_events_of() {
    std::vector<T> out;
    std::lock_guard lock(board_events_mutex);
    for (const auto& e : board_events) {
      if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
    }
    return out;
  }

  // take() empties the recorder, so this also discards the events of other types recorded so far,
  // and the next call sees only what came after it.
  std::vector<events::RemotePlay> remote_plays() {
    std::vector<events::RemotePlay> out;
    for (const auto& e : events.take()) {
      if (auto* r = std::get_if<events::RemotePlay>(&e)) out.push_back(*r);
    }
    return out;
  }

  std::uint16_t udp_port = 0;
  std::uint16_t ws_port = 0;
  std::string tone_path;
  // Receiving end of the board's save channel, held for as long as the fixture lives. The tests do
  // not read from it.
  std::optional<plenko_core::session::SaveReceiver> requests;
  std::shared_ptr<plenko_core::session::BoardState> board;
  // TearDown waits until this is the last reference, so a test must not keep a copy of its own.
  std::shared_ptr<Control> hub;
  // Created with the fixture rather than in start(), so that a test can replace its clock before
  // any thread uses it.
  std::shared_ptr<AudioState> audio = std::make_shared<AudioState>();
  std::shared_ptr<plenko_core::ui::UiControl> ui;
  std::jthread reporting;
  plenko_core::session::EventSink sink;
  Reporter hub_reporter;
  // Guards board_events, which the sink fills while the test thread reads.
  std::mutex board_events_mutex;
  std::vector<plenko_core::session::Event> board_events;
};

TEST_F(RemoteControl, SelectByDatagramReachesASubscriberAsOneUpdateWithTheCart) {
  start();
  auto c = client();
  ASSERT_EQ(
      c->ask(R"({"method":"subscribe","path":"/audio/mixers/0/faders/1"})"),
      R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/1","success":true})");
  // Lower case is sent here and upper case below; both are understood. The letter picks the list,
  // A being list 1, and the digits pick the row counted from 1, which is the number that "sel"
  // reports.
  send_datagram(udp_port, "selecta2");
  auto update = until(*c, [](const json& m) { return fader1(m).value("sel", 0) == 2; });
  ASSERT_TRUE(update) << "no update with the new selection";
  const json node = fader1(*update);
  EXPECT_EQ(
      node["_cart"],
      (json{{"artist", "Other Band"}, {"duration", 90000}, {"elapsed", 0}, {"label", "Bed"}}));
  EXPECT_EQ(armed("la"), "c2");
  ASSERT_FALSE(board_events_of<plenko_core::session::events::Selection>().empty());

  // Rows that name nothing, or a cart whose file is known to be missing, arm nothing.
  plenko_test::LogCatcher log;
  // Row 9 lies beyond the three carts of la, row 3 is c3 with its missing file, and P is list 16
  // where the library has two lists.
  for (const char* text : {"SELECTA9", "SELECTA3", "SELECTP1"}) send_datagram(udp_port, text);
  // Waiting for the line of the last datagram is enough: the earlier two have been handled by
  // then, so one copy of the log holds all three lines.
  ASSERT_TRUE(eventually([&] { return log.text().find("names no list") != std::string::npos; }));
  const std::string text = log.text();
  EXPECT_NE(text.find("udp: list 1, row 9 is out of range"), std::string::npos) << text;
  EXPECT_NE(text.find("udp: list 1, row 3 references a missing file"), std::string::npos) << text;
  EXPECT_NE(text.find("udp: list 16 names no list"), std::string::npos) << text;
  EXPECT_EQ(armed("la"), "c2");
}

TEST_F(RemoteControl, AFloodOfDatagramsLogsEachKindOfLineOnceASecondWhileEveryCommandActs) {
  start();
  plenko_test::LogCatcher log;
  // STOPP addresses a list that does not exist, so it changes nothing on air but asks for two
  // kinds of log line each time. Twenty of them would give forty lines without the limit.
  for (int i = 0; i < 20; ++i) send_datagram(udp_port, "STOPP");
  // Handled in order: once the select is carried out, the flood before it is too.
  send_datagram(udp_port, "SELECTA2");
  ASSERT_TRUE(eventually([&] { return armed("la") == "c2"; }));
  const std::string text = log.text();
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  // The line break is part of the search text so that whole line ends are matched. The select line
  // is counted too: it must appear although the stop lines before it used up their own second.
  EXPECT_EQ(count("udp: stop list=16\n"), 1u) << text;
  EXPECT_EQ(count("udp: list 16 names no list\n"), 1u) << text;
  EXPECT_EQ(count("udp: select list=1 row=2\n"), 1u) << text;
}

TEST_F(RemoteControl, PlayByDatagramSoundsOnTheListsSinkAndSubscribersSeeItOnAir) {
  start();
  auto c = client();
  ASSERT_EQ(
      c->ask(R"({"method":"subscribe","path":"/audio/mixers/0/faders/1"})"),
      R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/1","success":true})");
  // Both recorders must be running before the cart starts. The one on plenko_a is the counterpart:
  // it shows that the sound went to the list's own sink and nowhere near the other.
  plenko_test::MonitorRecording b("plenko_b", 48000, dir.path() / "b.raw");
  plenko_test::MonitorRecording a("plenko_a", 48000, dir.path() / "a.raw");
  ASSERT_TRUE(b.wait_recording());
  ASSERT_TRUE(a.wait_recording());

  send_datagram(udp_port, "PLAYA");
  auto on = until(*c, [](const json& m) { return fader1(m).value("on", false); });
  ASSERT_TRUE(on) << "the list was never reported on air";
  // The board learns of it through the fixture's reporter, on another thread than the client's
  // update, hence the separate wait.
  EXPECT_TRUE(eventually([&] { return board->is_on_air("c1"); }));
  EXPECT_TRUE(eventually([&] { return peak(b.samples()) > 0.3f; }, 10s))
      << "the cart never sounded on the list's sink";
  // The armed cart cannot be changed while it plays.
  plenko_test::LogCatcher log;
  // Must arrive while the 3 s tone still sounds, or the select would be accepted.
  send_datagram(udp_port, "SELECTA2");
  EXPECT_TRUE(eventually([&] {
    return log.text().find("udp: select refused — a cart in list 1 is playing") !=
           std::string::npos;
  }));
  send_datagram(udp_port, "STOPA");
  EXPECT_TRUE(eventually([&] { return !board->is_on_air("c1"); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(peak(b.stop()), 0.3f);
  EXPECT_LT(peak(a.stop()), 0.001f);
  // A play event without an error stands for a start that was asked for. A failure would follow as
  // a second event.
  EXPECT_EQ(remote_plays().front(), (events::RemotePlay{"c1", std::nullopt}));
}

TEST_F(RemoteControl, AFailedRemoteStartIsReportedAfterItsStartAndLogged) {
  start();
  plenko_test::LogCatcher log;
  send_datagram(udp_port, "PLAYB");
  // One fire gives two events: the start without an error, then the same cart again with the
  // reason. Waiting for both avoids reading between them.
  ASSERT_TRUE(eventually([&] { return events.count<events::RemotePlay>() >= 2; }));
  // Also empties the recorder, so the last wait of this test counts the events of the second fire
  // alone.
  auto plays = remote_plays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0], (events::RemotePlay{"c4", std::nullopt}));
  EXPECT_EQ(plays[1].cell_id, "c4");
  ASSERT_TRUE(plays[1].error.has_value());
  EXPECT_NE(log.text().find("udp: cart c4 could not start: " + *plays[1].error), std::string::npos)
      << log.text();
  // A failed start holds nothing back: the next fire tries again.
  send_datagram(udp_port, "PLAYB");
  EXPECT_TRUE(eventually([&] { return events.count<events::RemotePlay>() >= 2; }));
}

TEST_F(RemoteControl, FaderSetOverTheApiChangesTheLevelAndStoresIt400msAfterTheLastMove) {
  // The throttle, the store delay and the reporter's cadence run on a clock the test moves.
  auto clock = std::make_shared<plenko_test::ManualClock>();
  // Must come before start(), whose threads take their time from this clock.
  audio->clock = clock;
  start();
  // Moves the clock on to `until`, stopping at each wake of the "control-api" and reporter
  // threads, so that every pass they make happens at its own time.
  const auto run_clock_to = [&](plenko_test::ManualClock::time_point until) {
    for (;;) {
      // Waits until both threads sleep on the clock and gives the earliest time at which one is
      // due. With a target of 399 ms and a wake due at 50 ms, the clock first goes to 50, both
      // threads settle again, and so on until no wake lies before 399. One single jump would make
      // all those passes happen at 399.
      const auto wakes = clock->asleep(2);
      ASSERT_TRUE(wakes) << "the control-api and reporter threads never came to rest";
      const auto next = std::min(*wakes, until);
      // A wake that is already due needs no move of the clock; the loop just waits for the thread
      // to come to rest again.
      if (next > clock->now()) clock->advance(next - clock->now());
      // Returns as soon as the target is reached. Threads due at that very moment may still be
      // working, so callers wait for asleep(2) or poll for the result.
      if (next == until) return;
    }
  };
  // Reads settings.json afresh on each call and gives nothing while no level for la is stored. A
  // missing "audio" is no error: operator[] adds it as null, and contains() on null is false.
  const auto stored_level = [&]() -> std::optional<double> {
    auto s = json::parse(settings_text());
    if (!s["audio"].contains("listVolumes") || !s["audio"]["listVolumes"].contains("la")) {
      return std::nullopt;
    }
    return s["audio"]["listVolumes"]["la"].get<double>();
  };

  auto c = writer();
  // Taken before the request. The clock stands still until the test moves it, so the fader move
  // carries exactly this time.
  const auto sent = clock->now();
  EXPECT_EQ(
      c->ask(R"({"method":"set","path":"/audio/mixers/0/faders/1/fader","payload":-6})"),
      R"({"method":"set","msgID":null,"path":"/audio/mixers/0/faders/1/fader","payload":-6,"success":true})");
  // Arrives without any move of the clock: the first level is applied at once and only the store
  // waits.
  ASSERT_TRUE(eventually([&] { return events.count<events::Volume>() >= 1; }));
  auto volumes = events.take();
  const auto& volume = std::get<events::Volume>(volumes.back());
  EXPECT_EQ(volume.list_id, "la");
  // The API speaks decibels and the playout a linear gain: -6 dB is 10^(-6/20), about 0.501.
  EXPECT_NEAR(volume.volume, std::pow(10.0, -6.0 / 20.0), 1e-5);
  EXPECT_NEAR(hub->level("la"), volume.volume, 1e-7);

  // One millisecond short of the delay. Waiting for both threads to rest afterwards gives a store
  // that came too early the chance to show up in the file.
  run_clock_to(sent + control::kStoreDelay - 1ms);
  ASSERT_TRUE(clock->asleep(2));
  EXPECT_EQ(stored_level(), std::nullopt) << "stored before the fader had rested 400 ms";
  run_clock_to(sent + control::kStoreDelay);
  ASSERT_TRUE(eventually([&] { return stored_level().has_value(); }));
  EXPECT_NEAR(*stored_level(), volume.volume, 1e-6);

  // A level past the fader's top is taken as its top; a fader without a list only logs.
  plenko_test::LogCatcher log;
  // 30 dB would be a gain of about 31.6; the top is 4.0, roughly 12 dB. Moving the clock on by the
  // level interval lets the throttle release this move.
  c->ask(R"({"method":"set","path":"/audio/mixers/0/faders/1/fader","payload":30})");
  run_clock_to(clock->now() + control::kLevelInterval);
  ASSERT_TRUE(eventually([&] { return hub->level("la") == 4.0f; }));
  c->ask(R"({"method":"set","path":"/audio/mixers/0/faders/9/fader","payload":-6})");
  EXPECT_TRUE(eventually(
      [&] { return log.text().find("control api: fader 9 names no list") != std::string::npos; }));
}

TEST_F(RemoteControl, LibraryOverTheApiIsCheckedWithItsProblemsOrInstalledWithItsReport) {
  start();
  auto c = writer();
  const std::string before = plenko_test::read_file(home.config() / "library.json");
  // Two separate mistakes in one upload, a colour that is not one and a repeated id. Both must
  // come back in one answer, each with its place counted from 0, and the stored file must stay
  // byte for byte the same.
  const auto refused = json::parse(c->ask(
      R"({"method":"set","path":"/plenko/library","payload":{"columns":[{"id":"a","color":"red"},{"id":"a"}]}})"));
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error"]["details"],
            json::array({"columns[0] (id \"a\"): \"color\" must be a colour such as \"#0d47a1\"",
                         "columns[1] (id \"a\"): the id is already used by columns[0]"}));
  EXPECT_EQ(plenko_test::read_file(home.config() / "library.json"), before);

  // The card has neither label nor duration. The tone of 3.0 s is what gives the 3000 ms checked
  // below.
  const json library = {
      {"columns", json::array({{{"id", "news"}, {"name", "News"}}})},
      {"cards", json::array({{{"id", "n1"}, {"column", "news"}, {"filePath", tone_path}}})}};
  const auto done = json::parse(
      c->ask(R"({"method":"set","path":"/plenko/library","payload":)" + library.dump() + "}"));
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_EQ(done["payload"]["columns"], 1);
  EXPECT_EQ(done["payload"]["cards"], 1);
  const auto stored = json::parse(plenko_test::read_file(home.config() / "library.json"));
  ASSERT_EQ(stored["cards"].size(), 1u);
  EXPECT_EQ(stored["cards"][0]["id"], "n1");
  EXPECT_EQ(stored["cards"][0]["durationMs"], 3000);  // filled in from the file
  const auto boards = board_events_of<plenko_core::session::events::Board>();
  ASSERT_FALSE(boards.empty());
  EXPECT_EQ(json::parse(boards.back().texts->payload)["columns"][0]["id"], "news");
  // The Control API serves the new library.
  const auto got = json::parse(c->ask(R"({"method":"get","path":"/plenko/library"})"));
  EXPECT_EQ(got["payload"]["columns"][0]["id"], "news");
}

TEST_F(RemoteControl, UiSwitchesSetOverTheApiReachTheBoardEvents) {
  start();
  auto c = writer();
  const auto reply =
      json::parse(c->ask(R"({"method":"set","path":"/plenko/ui/show_mixer","payload":false})"));
  ASSERT_EQ(reply["success"], true) << reply.dump();
  // Read without waiting, so the event has to be out before the reply is sent. The switch is then
  // checked in its three places: the event, the copy in memory and settings.json.
  auto uis = board_events_of<plenko_core::session::events::Ui>();
  ASSERT_EQ(uis.size(), 1u);
  EXPECT_FALSE(uis[0].settings.show_mixer);
  EXPECT_FALSE(ui->get().show_mixer);
  EXPECT_EQ(json::parse(settings_text())["ui"]["show_mixer"], false);
}

TEST_F(RemoteControl, ASenderTheRulesRefuseChangesNothingAndGetsNothing) {
  // Loopback refused too: no address counts as this computer.
  start(RemoteAccess(
      {}, [](const auto&) { return false; }, [] { return std::chrono::steady_clock::now(); }));
  plenko_test::LogCatcher log;
  send_datagram(udp_port, "SELECTA2");
  send_datagram(udp_port, "PLAYA");
  ASSERT_TRUE(
      eventually([&] { return log.text().find("UDP: refused 127.0.0.1") != std::string::npos; }));
  // Something that must not happen cannot be polled for, so a wrongly accepted command gets 300 ms
  // to show itself. c1 is what la has armed without any select.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(armed("la"), "c1");
  EXPECT_TRUE(remote_plays().empty());

  WsClient c("127.0.0.1", ws_port);
  // handshake() gives the error, so true means that the connection failed.
  EXPECT_TRUE(c.handshake());  // hung up on before the handshake
}

TEST_F(RemoteControl, SettingsAreStoredAndAppliedAndAHeldUdpPortFailsAfterTheRetries) {
  start();
  // The UDP remote moves to a new port: the old one is free again.
  const auto moved = free_udp_port();
  ASSERT_TRUE(hub->apply_udp_settings({moved, true}));
  EXPECT_EQ(hub->udp_settings(), (plenko_core::udp::UdpSettings{moved, true}));
  send_datagram(moved, "SELECTA2");
  EXPECT_TRUE(eventually([&] { return armed("la") == "c2"; }));

  // Keeps a port bound while the hub tries to take it, so every attempt must fail until the socket
  // is closed after the call.
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t length = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length);
  const auto held = ntohs(a.sin_port);
  const auto tried = std::chrono::steady_clock::now();
  auto failed = hub->apply_udp_settings({held, true});
  ::close(holder);
  ASSERT_FALSE(failed);
  // rfind with position 0 tests the start of the text. What follows is the system's own wording
  // and is left open.
  EXPECT_EQ(failed.error().rfind(fmt::format("UDP port {}: ", held), 0), 0u) << failed.error();
  // An immediate failure would return far sooner, so the elapsed time proves that the hub kept
  // trying before it gave up.
  EXPECT_GE(std::chrono::steady_clock::now() - tried, 450ms);
  EXPECT_EQ(hub->udp_settings().port, held);  // stored, though not listening

  // The Control API goes off and comes back read-only.
  ASSERT_TRUE(hub->apply_settings({false, ws_port, ""}));
  EXPECT_FALSE(hub->running());
  ASSERT_TRUE(hub->apply_settings({true, ws_port, ""}));
  EXPECT_TRUE(hub->running());
  EXPECT_EQ(hub->error(), std::nullopt);
  auto c = client();
  EXPECT_EQ(json::parse(c->ask(R"({"method":"auth","token":""})"))["success"], false);

  // Sender rules: a bad one stores nothing.
  EXPECT_EQ(hub->apply_remote_settings({{" 10.0.0.* ", "nope"}}).error(),
            "not an address rule: nope");
  EXPECT_TRUE(hub->remote_settings().allow.empty());
  ASSERT_TRUE(hub->apply_remote_settings({{" 10.0.0.* ", "  "}}));
  EXPECT_EQ(hub->remote_settings().allow, std::vector<std::string>{"10.0.0.*"});
}

// ---- the hub's own rules, without the network -------------------------------------------------

TEST(ControlWiden, FloatsTravelAsTheirShortestText) {
  // A plain conversion of 0.8f to double gives 0.800000011920929, and that is what a client would
  // read. widen gives the double that the shortest decimal text of the float stands for, so exact
  // comparison with 0.8 holds.
  EXPECT_EQ(control::widen(0.8f), 0.8);
  EXPECT_EQ(control::widen(1.0f), 1.0);
  EXPECT_EQ(control::widen(-125.0f), -125.0);
  EXPECT_EQ(control::widen(0.501187f), 0.501187);
  EXPECT_EQ(control::default_colour(0), "#ef4444");
  EXPECT_EQ(control::default_colour(9), "#f97316");
}

}  // namespace
