// The lists' outputs as a service: opened side by side once the board is known, opened again as
// soon as one fails, back on a list's own card once it returns, and stopped with their threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "playout_fixtures.hpp"
#include "plenko_playout/audio_state.hpp"
#include "plenko_playout/outputs.hpp"
#include "plenko_playout/playout.hpp"

namespace {

using namespace plenko_playout;
using namespace std::chrono_literals;
using plenko_test::eventually;

class OutputsTest : public plenko_test::PlayoutTest {
 protected:
  std::optional<ListPlayer> player(const std::string& list) {
    std::lock_guard lock(audio->players_mutex);
    auto it = audio->players.find(list);
    if (it == audio->players.end()) return std::nullopt;
    return it->second;
  }
  // The id of the device the list's engine opened; empty while it has none.
  std::string opened(const std::string& list) {
    auto p = player(list);
    return p ? p->opened : "";
  }
  bool has(const events::PlayoutFallback& wanted) {
    return std::ranges::any_of(events_seen(), [&](const Event& e) {
      auto* f = std::get_if<events::PlayoutFallback>(&e);
      return f && *f == wanted;
    });
  }
  std::vector<Event> events_seen() {
    auto got = events.take();
    seen_.insert(seen_.end(), got.begin(), got.end());
    return seen_;
  }
  // Whether a 1 kHz tone at half level comes out of the sink once `fire` has run.
  bool heard_on(const std::string& sink, const std::function<void()>& fire) {
    plenko_test::MonitorRecording recording(sink, 48000, dir.path() / (sink + ".raw"));
    if (!recording.wait_recording()) return false;
    fire();
    return eventually([&] {
      auto samples = recording.samples();
      return std::ranges::any_of(samples, [](float s) { return std::fabs(s) > 0.4f; });
    });
  }

  std::shared_ptr<AudioState> audio = std::make_shared<AudioState>();
  ListOutputs outputs{audio, reporter, ListOutputs::Cadence{20ms, 50ms}};
  std::string tone_ = this->tone("tone", 20.0);

 private:
  std::vector<Event> seen_;
};

// Our threads: the watch, the openings, each engine's decoding and its sound-server connection.
std::vector<std::string> our_threads() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "list-watch" || name == "list-output" || name == "list-decode" ||
        name == "threaded-ml") {
      names.push_back(name);
    }
  }
  return names;
}

TEST_F(OutputsTest, EveryListedListOpensOnItsRouteWithoutAStart) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_a", "b": "pa:plenko_b",
                    "c": "Plenko Gamma"}, "listVolumes": {"b": 0.5}}})");
  outputs.open({"a", "b", "c", "d"});
  ASSERT_TRUE(eventually([&] { return outputs.idle() && !opened("d").empty(); }));
  EXPECT_EQ(opened("a"), "pa:plenko_a");
  EXPECT_EQ(opened("b"), "pa:plenko_b");
  EXPECT_EQ(opened("c"), "pa:plenko_c");
  EXPECT_EQ(opened("d"), "pa:plenko_a");  // no route: the system default
  // A route stored as a name becomes the id, written by the watch, not by a start.
  EXPECT_TRUE(
      eventually([] { return load_audio_settings().device_for_list("c") == "pa:plenko_c"; }));
  // The first start takes the open output.
  auto engine = player("b")->engine;
  ASSERT_TRUE(cart_play("cart", "b", tone_, 20000, reporter, *audio));
  EXPECT_EQ(player("b")->engine, engine);
  EXPECT_TRUE(engine->is_playing("cart"));
  EXPECT_EQ(events.count<events::PlayoutFallback>(), 0u);
}

// Before the board is loaded the lists with a stored route open; the board's load opens the rest
// and closes the outputs of lists that are not on it.
TEST_F(OutputsTest, RoutedListsOpenFirstAndTheBoardKeepsOnlyItsOwn) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_b", "gone": "pa:plenko_c",
                    "x": ""}}})");
  outputs.open_routed();
  ASSERT_TRUE(eventually([&] { return outputs.idle() && !opened("gone").empty(); }));
  EXPECT_EQ(opened("a"), "pa:plenko_b");
  EXPECT_EQ(opened("gone"), "pa:plenko_c");
  EXPECT_FALSE(player("x"));
  auto kept = player("a")->engine;

  outputs.open_board({"a", "b"});
  EXPECT_FALSE(player("gone"));
  ASSERT_TRUE(eventually([&] { return outputs.idle() && !opened("b").empty(); }));
  EXPECT_EQ(player("a")->engine, kept);
  EXPECT_EQ(opened("b"), "pa:plenko_a");
}

// A card unplugged mid-cart: the cart stops, the list is at once on the system default with the
// notice naming the card, and it is back on its own card, without any start, as soon as the card
// returns.
TEST_F(OutputsTest, ACardLostMidCartIsNamedAndTheListReturnsToItOnceItIsBack) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_b"}}})");
  outputs.open({"a"});
  ASSERT_TRUE(eventually([&] { return outputs.idle() && opened("a") == "pa:plenko_b"; }));
  ASSERT_TRUE(cart_play("first", "a", tone_, 20000, reporter, *audio));

  ASSERT_TRUE(plenko_test::unload_sink("plenko_b"));
  EXPECT_TRUE(eventually([&] {
    return has(events::PlayoutFallback{"a", "Plenko Studio B", "Plenko Alpha"});
  }));
  EXPECT_EQ(opened("a"), "pa:plenko_a");
  // The cart was told stopped first.
  auto seen = events_seen();
  auto stopped = std::ranges::find_if(seen, [](const Event& e) {
    auto* s = std::get_if<events::CartStatus>(&e);
    return s && *s == events::CartStatus::stopped("first");
  });
  auto told = std::ranges::find_if(
      seen, [](const Event& e) { return std::holds_alternative<events::PlayoutFallback>(e); });
  EXPECT_LT(stopped - seen.begin(), told - seen.begin());

  plenko_test::load_sink("plenko_b", "PlenkoB");
  ASSERT_TRUE(eventually([&] { return opened("a") == "pa:plenko_b"; }));
  EXPECT_TRUE(heard_on(
      "plenko_b", [&] { EXPECT_TRUE(cart_play("second", "a", tone_, 20000, reporter, *audio)); }));
  // The stored route never changed.
  EXPECT_EQ(load_audio_settings().device_for_list("a"), "pa:plenko_b");
}

// A cart on air on the system default is not cut when the list's card returns: the list moves
// once it is silent.
TEST_F(OutputsTest, AListSoundingOnTheDefaultMovesBackOnlyOnceSilent) {
  write_settings(R"({"audio": {"listDeviceIds": {"a": "pa:plenko_b"}}})");
  ASSERT_TRUE(plenko_test::unload_sink("plenko_b"));
  outputs.open({"a"});
  ASSERT_TRUE(eventually([&] { return outputs.idle() && opened("a") == "pa:plenko_a"; }));
  ASSERT_TRUE(cart_play("bed", "a", tone_, 20000, reporter, *audio));
  auto fallback = player("a")->engine;

  plenko_test::load_sink("plenko_b", "PlenkoB");
  // Several looks for the card go by while the bed plays.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(player("a")->engine, fallback);
  EXPECT_TRUE(fallback->is_playing("bed"));

  ASSERT_TRUE(cart_stop("bed", reporter, *audio));
  EXPECT_TRUE(eventually([&] { return opened("a") == "pa:plenko_b"; }));
}

// An output that does not open at all is tried again; the start meanwhile fails as it did.
TEST_F(OutputsTest, AServerThatIsGoneFailsTheStartAndIsTriedAgain) {
  outputs.open({"a"});
  ASSERT_TRUE(eventually([&] { return outputs.idle() && !opened("a").empty(); }));
  server.stop();
  auto started = cart_play("cart", "a", tone_, 20000, reporter, *audio);
  // The failure may not be seen yet: then the start fails on the dead stream's engine instead.
  if (started) {
    ASSERT_TRUE(eventually([&] { return player("a")->engine->output_failure().has_value(); }));
    started = cart_play("cart", "a", tone_, 20000, reporter, *audio);
  }
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Playout: ")) << started.error();
}

TEST_F(OutputsTest, StopEndsEveryEngineWithItsThreads) {
  write_settings(R"({"audio": {"listDeviceIds": {"b": "pa:plenko_b", "c": "pa:plenko_c"}}})");
  outputs.open({"a", "b", "c"});
  ASSERT_TRUE(eventually([&] { return outputs.idle() && !opened("c").empty(); }));
  ASSERT_TRUE(cart_play("cart", "b", tone_, 20000, reporter, *audio));
  std::vector<std::weak_ptr<Engine>> engines;
  for (const auto& e : all_engines(*audio)) engines.push_back(e);
  ASSERT_EQ(engines.size(), 3u);
  EXPECT_FALSE(our_threads().empty());

  outputs.stop();
  for (const auto& e : engines) EXPECT_TRUE(e.expired());
  EXPECT_TRUE(all_engines(*audio).empty());
  EXPECT_EQ(our_threads(), std::vector<std::string>{});
  // Nothing opens afterwards.
  outputs.open({"a"});
  EXPECT_TRUE(outputs.idle());
  EXPECT_TRUE(all_engines(*audio).empty());
}

}  // namespace
