// Each list plays on its own sound card: players made on first use on the stored route, with the
// fallback to the default reported once, re-routing, and the legacy board-wide device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "playout_fixtures.hpp"
#include "plenko_core/settings_store.hpp"
#include "plenko_playout/audio_state.hpp"
#include "plenko_playout/levels.hpp"
#include "plenko_playout/playout.hpp"

namespace {

using namespace plenko_playout;
using namespace std::chrono_literals;
using plenko_test::PlayoutTest;

class RoutingTest : public PlayoutTest {
 protected:
  ListPlayer player(const std::string& list) {
    std::lock_guard lock(audio.players_mutex);
    return audio.players.at(list);
  }
  std::size_t players() {
    std::lock_guard lock(audio.players_mutex);
    return audio.players.size();
  }
  AudioState audio;
};

float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// The peak of the steady part of a sound: from 50 ms after it starts, for 500 ms (the master
// gain of a new engine glides to its level over the first few milliseconds).
float steady_peak(const std::vector<float>& samples, std::uint32_t rate) {
  std::size_t start = 0;
  while (start < samples.size() && std::fabs(samples[start]) < 0.01f) ++start;
  start += rate / 20 * 2;
  if (start >= samples.size()) return 0.0f;
  const std::size_t end = std::min(samples.size(), start + rate / 2 * 2);
  return peak(std::vector<float>(samples.begin() + start, samples.begin() + end));
}

TEST_F(RoutingTest, ToneReachesTheRoutedSinkOnlyAtTheStoredLevel) {
  const std::string tone = this->tone("tone", 1.0, 0.5);
  ASSERT_TRUE(set_list_audio_device("list-b", std::string("pa:plenko_b"), reporter, audio));
  // Stored before the list has an engine: its first engine starts at it.
  ASSERT_TRUE(set_list_volume("list-b", true, reporter, audio, 0.5f));

  struct Sink {
    std::string name;
    std::uint32_t rate;
  } sinks[] = {{"plenko_a", 48000}, {"plenko_b", 48000}, {"plenko_c", 44100}};
  std::vector<std::unique_ptr<plenko_test::MonitorRecording>> recordings;
  for (const auto& s : sinks) {
    recordings.push_back(std::make_unique<plenko_test::MonitorRecording>(
        s.name, s.rate, dir.path() / (s.name + ".raw")));
  }
  for (const auto& r : recordings) ASSERT_TRUE(r->wait_recording());

  ASSERT_TRUE(cart_play("cart", "list-b", tone, 1000, reporter, audio));
  EXPECT_EQ(player("list-b").opened, "pa:plenko_b");
  auto engine = player("list-b").engine;
  EXPECT_TRUE(plenko_test::eventually([&] {
    report_statuses(audio, reporter);
    return !engine->is_playing("cart");
  }));
  std::this_thread::sleep_for(200ms);
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const auto samples = recordings[i]->stop();
    const float heard = peak(samples);
    if (sinks[i].name == "plenko_b") {
      EXPECT_NEAR(steady_peak(samples, sinks[i].rate), 0.25f, 0.02f);
    } else {
      EXPECT_LT(heard, 0.001f) << sinks[i].name;
    }
  }
}

TEST_F(RoutingTest, ListWithoutRouteUsesTheDefaultAndKeepsItsPlayer) {
  write_settings(R"({"audio": {"listDeviceIds": {"b": ""}}})");
  auto a = engine_for_list(audio, "a", reporter);
  auto b = engine_for_list(audio, "b", reporter);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(player("a").requested, "");
  EXPECT_EQ(player("a").opened, "pa:plenko_a");
  EXPECT_EQ(player("b").requested, "");
  EXPECT_EQ(engine_for_list(audio, "a", reporter).value(), *a);
  EXPECT_NE(*a, *b);  // one engine per list
  EXPECT_EQ(events.take().size(), 0u);
}

TEST_F(RoutingTest, MissingDeviceFallsBackOnceWithOneWarningAndOneEvent) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:unplugged"}}})");
  plenko_test::LogCatcher log;
  auto first = engine_for_list(audio, "a", reporter);
  ASSERT_TRUE(first) << first.error();
  auto again = engine_for_list(audio, "a", reporter);
  EXPECT_EQ(again.value(), *first);
  auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<events::PlayoutFallback>(got[0]),
            (events::PlayoutFallback{"a", "pa:unplugged", "Plenko Alpha"}));
  const std::string warning =
      "list a: requested \"pa:unplugged\" but playing out of \"Plenko Alpha\"";
  const std::string text = log.text();
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning));
}

TEST_F(RoutingTest, AHandEditOfTheRouteBetweenTwoStartsIsHonoured) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_b"}}})");
  auto first = engine_for_list(audio, "a", reporter);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(player("a").opened, "pa:plenko_b");
  // The same number of bytes, written in place at once: only the file's times tell it changed.
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_c"}}})");
  auto second = engine_for_list(audio, "a", reporter);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(player("a").opened, "pa:plenko_c");
  // And once more after the file has settled and is read from memory.
  auto& store = plenko_core::config::settings_store();
  ASSERT_TRUE(plenko_test::eventually([&] { return store.document() == store.document(); }));
  ASSERT_EQ(engine_for_list(audio, "a", reporter).value(), *second);
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_b"}}})");
  auto third = engine_for_list(audio, "a", reporter);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(player("a").opened, "pa:plenko_b");
  EXPECT_EQ(events.take().size(), 0u);
}

TEST_F(RoutingTest, RouteStoredAsANameIsUpgradedToTheDeviceId) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "Plenko Studio B"}}})");
  plenko_test::LogCatcher log;
  auto engine = engine_for_list(audio, "a", reporter);
  ASSERT_TRUE(engine) << engine.error();
  // Never written by the start that made the engine: later, by the outputs' watch.
  EXPECT_EQ(load_audio_settings().device_for_list("a"), "Plenko Studio B");
  store_matched_routes(audio);
  EXPECT_EQ(load_audio_settings().device_for_list("a"), "pa:plenko_b");
  EXPECT_EQ(player("a").requested, "Plenko Studio B");
  EXPECT_EQ(engine_for_list(audio, "a", reporter).value(), *engine);
  store_matched_routes(audio);
  EXPECT_NE(
      log.text().find("list a: stored device \"Plenko Studio B\" replaced by its ID pa:plenko_b"),
      std::string::npos);
}

TEST_F(RoutingTest, ReRoutingStopsTheListsCartsAndMovesItsNextPlay) {
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(set_list_audio_device("a", std::string("pa:plenko_b"), reporter, audio));
  ASSERT_TRUE(cart_play("cart", "a", tone, 5000, reporter, audio));
  auto old_engine = player("a").engine;

  // The same route again keeps the player and its cart.
  ASSERT_TRUE(set_list_audio_device("a", std::string("pa:plenko_b"), reporter, audio));
  EXPECT_EQ(player("a").engine, old_engine);
  EXPECT_TRUE(old_engine->is_playing("cart"));
  EXPECT_TRUE(events.take().empty());

  plenko_test::LogCatcher log;
  // A settings file seen by a reader at the moment the stopped status arrives.
  std::string route_when_reported;
  Reporter checking([&](Event e) {
    route_when_reported = load_audio_settings().device_for_list("a");
    reporter(std::move(e));
  });
  ASSERT_TRUE(set_list_audio_device("a", std::string("pa:plenko_c"), checking, audio));
  EXPECT_FALSE(old_engine->is_playing("cart"));
  EXPECT_EQ(players(), 0u);
  auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<events::CartStatus>(got[0]), events::CartStatus::stopped("cart"));
  EXPECT_EQ(route_when_reported, "pa:plenko_c");
  const std::string text = log.text();
  EXPECT_NE(text.find("list a re-routed — stopped cart"), std::string::npos) << text;

  ASSERT_TRUE(cart_play("cart", "a", tone, 5000, reporter, audio));
  EXPECT_EQ(player("a").opened, "pa:plenko_c");
  // Back to the default: the entry goes.
  ASSERT_TRUE(set_list_audio_device("a", std::string(""), reporter, audio));
  EXPECT_TRUE(load_audio_settings().list_device_ids.empty());
}

TEST_F(RoutingTest, FailedRouteWriteTouchesNoPlayer) {
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(cart_play("cart", "a", tone, 5000, reporter, audio));
  write_settings("[]");
  EXPECT_EQ(set_list_audio_device("a", std::string("pa:plenko_b"), reporter, audio).error(),
            "settings.json is not an object");
  EXPECT_TRUE(player("a").engine->is_playing("cart"));
  EXPECT_TRUE(events.take().empty());
}

TEST_F(RoutingTest, TwoConcurrentFirstPlaysMakeOneEngine) {
  const std::string tone = this->tone("tone", 1.0);
  std::vector<std::thread> starts;
  for (int i = 0; i < 4; ++i) {
    starts.emplace_back([&, i] {
      EXPECT_TRUE(cart_play("cart" + std::to_string(i), "a", tone, 1000, reporter, audio));
    });
  }
  for (auto& t : starts) t.join();
  EXPECT_EQ(players(), 1u);
  // The list sounds one cart: the start that came last.
  auto engine = player("a").engine;
  int playing = 0;
  for (int i = 0; i < 4; ++i) playing += engine->is_playing("cart" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(playing, 1);
}

TEST_F(RoutingTest, LegacyDeviceMovesOntoListsWithoutARoute) {
  struct Case {
    std::string audio_section;
    std::vector<std::string> lists;
    std::uint64_t count;
    std::map<std::string, std::string> routes;  // afterwards
    bool written;
  } cases[] = {
      {R"({"playoutDeviceId": "pa:plenko_b", "listDeviceIds": {"b": ""}})",
       {"a", "b", "c"},
       2,
       {{"a", "pa:plenko_b"}, {"b", ""}, {"c", "pa:plenko_b"}},
       true},
      // Every list already routed: nothing moves, but the legacy key still goes.
      {R"({"playoutDeviceId": "pa:plenko_b", "listDeviceIds": {"a": "pa:plenko_c"}})",
       {"a"},
       0,
       {{"a", "pa:plenko_c"}},
       true},
      {R"({"playoutDeviceId": "", "listDeviceIds": {}})", {"a"}, 0, {}, false},
      {R"({"listDeviceIds": {}})", {"a"}, 0, {}, false},
  };
  for (const auto& c : cases) {
    const std::string before = R"({"audio": )" + c.audio_section + "}";
    write_settings(before);
    auto count = adopt_legacy_playout_default(audio, c.lists);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, c.count) << c.audio_section;
    if (!c.written) {
      EXPECT_EQ(settings_text(), before);
      continue;
    }
    const auto after = load_audio_settings();
    EXPECT_EQ(after.list_device_ids, c.routes) << c.audio_section;
    EXPECT_FALSE(after.playout_device_id);
    EXPECT_NE(settings_text().find("\"playoutDeviceId\": null"), std::string::npos);
  }
}

}  // namespace

namespace {

using namespace plenko_playout;
using namespace std::chrono_literals;

class OutputFailureTest : public RoutingTest {
 protected:
  // Plays a long tone on list "a", routed to plenko_b, and breaks its output the given way.
  std::weak_ptr<Engine> play_then_break(const std::function<void()>& break_it) {
    require(set_list_audio_device("a", std::string("pa:plenko_b"), reporter, audio));
    require(cart_play("first", "a", tone_, 10000, reporter, audio));
    auto engine = player("a").engine;
    EXPECT_EQ(player("a").opened, "pa:plenko_b");
    break_it();
    EXPECT_TRUE(plenko_test::eventually([&] { return engine->output_failure().has_value(); }));
    return engine;
  }

  // Whether a 1 kHz tone at half level comes out of the sink within a few seconds.
  bool heard_on(const std::string& sink, const std::function<void()>& fire) {
    plenko_test::MonitorRecording recording(sink, 48000, dir.path() / (sink + ".raw"));
    if (!recording.wait_recording()) return false;
    fire();
    std::this_thread::sleep_for(700ms);
    return peak(recording.stop()) > 0.4f;
  }

  std::string tone_ = this->tone("tone", 10.0);

  static void remove_sink_b() { ASSERT_TRUE(plenko_test::unload_sink("plenko_b")); }

 private:
  static void require(const std::expected<void, std::string>& ok) { ASSERT_TRUE(ok) << ok.error(); }
};

// The list's sink is removed while a cart plays on it: the cart is reported stopped, the failed
// engine and its buffers go, and the next start plays out of the default with the fallback notice,
// which names the lost card as the operator knows it.
TEST_F(OutputFailureTest, ARemovedSinkFallsBackToTheDefaultOnTheNextStart) {
  auto failed = play_then_break([&] { remove_sink_b(); });
  report_statuses(audio, reporter);
  ASSERT_FALSE(events.statuses().empty());
  EXPECT_EQ(events.statuses().back().cell_id, "first");
  EXPECT_EQ(events.statuses().back().state, "stopped");
  events.take();

  bool played = false;
  EXPECT_TRUE(heard_on("plenko_a", [&] {
    played = cart_play("second", "a", tone_, 10000, reporter, audio).has_value();
  }));
  EXPECT_TRUE(played);
  EXPECT_EQ(player("a").opened, "pa:plenko_a");
  auto got = events.take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::get<events::PlayoutFallback>(got[0]),
            (events::PlayoutFallback{"a", "Plenko Studio B", "Plenko Alpha"}));
  EXPECT_TRUE(failed.expired());
}

// The list's sink goes and comes back before the next start: that start opens the list's own
// sink again, without a notice, and is heard there; the carts of the failed output that the
// reporter had not drained yet are reported stopped.
TEST_F(OutputFailureTest, ASinkThatCameBackIsOpenedAgain) {
  auto failed = play_then_break([&] { remove_sink_b(); });
  plenko_test::load_sink("plenko_b", "PlenkoB");
  bool played = false;
  EXPECT_TRUE(heard_on("plenko_b", [&] {
    played = cart_play("second", "a", tone_, 10000, reporter, audio).has_value();
  }));
  EXPECT_TRUE(played);
  EXPECT_EQ(player("a").opened, "pa:plenko_b");
  EXPECT_EQ(events.count<events::PlayoutFallback>(), 0u);
  ASSERT_FALSE(events.statuses().empty());
  EXPECT_EQ(events.statuses().front(), events::CartStatus::stopped("first"));
  EXPECT_TRUE(failed.expired());
}

// With no sound server at all the start fails with the output's error: never "playing".
TEST_F(OutputFailureTest, NoServerLeftFailsTheStart) {
  play_then_break([&] { server.stop(); });
  auto started = cart_play("second", "a", tone_, 10000, reporter, audio);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Playout: ")) << started.error();
  report_statuses(audio, reporter);
  for (const auto& s : events.statuses()) EXPECT_EQ(s.state, "stopped") << s.cell_id;
}

}  // namespace
