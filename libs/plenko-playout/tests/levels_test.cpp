// List faders: clamped, numbered, stored only when asked, reported; the operator's hold; and the
// autocue switch with its threshold range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "playout_fixtures.hpp"
#include "plenko_playout/levels.hpp"
#include "plenko_testing/manual_clock.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_playout;
using namespace std::chrono_literals;

// Every test gets its own home folder and, as each creates its own AudioState, fresh levels,
// sequence numbers and holds. Reported events go to the recorder, whose take() hands them over and
// empties it.
class LevelsTest : public ::testing::Test {
 protected:
  std::string settings_text() { return plenko_test::read_file(home.config() / "settings.json"); }
  plenko_test::TempHome home;
  plenko_test::PlayoutRecorder events;
  Reporter reporter = events.reporter();
};

TEST_F(LevelsTest, GainsAreClampedNumberedAndReported) {
  // The times before and after the construction bracket the moment the state was created, which
  // its sequence numbers are derived from.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  AudioState audio;
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Finite levels are clamped to 0 to 4. Values that are not finite become 1.0, so infinity does
  // not end up at the top of the fader.
  struct Case {
    float asked;
    float applied;
  } cases[] = {{5.2f, 4.0f},
               {-1.0f, 0.0f},
               {std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {std::numeric_limits<float>::infinity(), 1.0f},
               {0.75f, 0.75f}};
  std::uint64_t last = 0;
  for (const auto& c : cases) {
    auto applied = apply_level("a", false, reporter, audio, c.asked);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->volume, c.applied) << c.asked;
    if (last == 0) {
      // The first number is the creation time in milliseconds times 1000, plus 1: a state created
      // at 5000 ms starts with 5000001. Later levels count on by one, whatever value was asked
      // for.
      EXPECT_GE(applied->seq, std::uint64_t(before) * 1000 + 1);
      EXPECT_LE(applied->seq, std::uint64_t(after) * 1000 + 1);
    } else {
      EXPECT_EQ(applied->seq, last + 1);
    }
    last = applied->seq;
    // Emptied in every round, so the size of 1 shows that each level is reported exactly once.
    auto got = events.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<events::Volume>(got[0]), (events::Volume{"a", applied->seq, c.applied}));
  }
  EXPECT_EQ(AppliedVolume({0.8f, 7}).to_json().dump(), R"({"volume":0.8,"seq":7})");
}

TEST_F(LevelsTest, OnlyAStoredLevelIsWritten) {
  AudioState audio;
  ASSERT_TRUE(set_list_volume("a", false, reporter, audio, 2.0f));
  // A level that is not stored does not even create the file. The stored one below is written as
  // 4, the clamped value, and both calls are reported.
  EXPECT_FALSE(std::filesystem::exists(home.config() / "settings.json"));
  ASSERT_TRUE(set_list_volume("a", true, reporter, audio, 9.0f));
  EXPECT_EQ(load_audio_settings().list_volumes, (std::map<std::string, float>{{"a", 4.0f}}));
  EXPECT_EQ(events.count<events::Volume>(), 2u);
}

// The level follows the hand even when it cannot be stored: the store comes after the apply, so
// no level change on any list waits for the disk. The failure is the answer.
TEST_F(LevelsTest, FailedStoreKeepsTheAppliedLevelAndAnswersTheError) {
  AudioState audio;
  // Valid JSON but not an object, so the store is refused while everything before it works.
  plenko_test::write_file(home.config() / "settings.json", "[]");
  auto first = apply_level("a", false, reporter, audio, 1.0f);
  ASSERT_TRUE(first);
  events.take();
  EXPECT_EQ(apply_level("a", true, reporter, audio, 2.0f).error(),
            "settings.json is not an object");
  auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  // The level whose store failed was applied and reported and has used up a number, which is why
  // the next one is two past the first.
  EXPECT_EQ(std::get<events::Volume>(got[0]), (events::Volume{"a", first->seq + 1, 2.0f}));
  EXPECT_EQ(apply_level("a", false, reporter, audio, 1.0f)->seq, first->seq + 2);
}

// Stores of one list racing each other: the level with the last sequence number is what stays.
TEST_F(LevelsTest, ConcurrentStoresKeepTheLastLevel) {
  AudioState audio;
  std::vector<std::thread> movers;
  // Four threads store five times each, every thread with a level of its own from 0.1 to 0.4, so
  // the file shows which thread came last.
  for (int t = 0; t < 4; ++t) {
    movers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(apply_level("a", true, reporter, audio, 0.1f * static_cast<float>(t + 1)));
      }
    });
  }
  for (auto& m : movers) m.join();
  float last = -1.0f;
  std::uint64_t last_seq = 0;
  // Events may reach the recorder in another order than their numbers were given out, so the
  // newest level is the one with the highest number, not the last in the list.
  for (const auto& e : events.take()) {
    const auto& v = std::get<events::Volume>(e);
    if (v.seq > last_seq) {
      last_seq = v.seq;
      last = v.volume;
    }
  }
  EXPECT_EQ(load_audio_settings().list_volumes.at("a"), last);
}

TEST_F(LevelsTest, OperatorHoldsWhileDraggingForUnderASecond) {
  AudioState audio;
  auto clock = std::make_shared<plenko_test::ManualClock>();
  audio.clock = clock;
  const auto start = clock->now();
  EXPECT_FALSE(audio.operator_holds("a"));
  EXPECT_FALSE(audio.operator_touched_since("a", start));
  // Setting a level without storing it is what a drag looks like. It marks this list alone, so b
  // stays free.
  ASSERT_TRUE(set_list_volume("a", false, reporter, audio, 0.5f));
  EXPECT_TRUE(audio.operator_holds("a"));
  EXPECT_FALSE(audio.operator_holds("b"));
  clock->advance(999ms);
  EXPECT_TRUE(audio.operator_holds("a")) << "just under a second";
  // The comparison is strict: a touch at exactly the given time is not after it. Asked from one
  // millisecond earlier, the same touch counts.
  EXPECT_FALSE(audio.operator_touched_since("a", start)) << "the clock has not moved since";
  clock->advance(1ms);
  EXPECT_TRUE(audio.operator_touched_since("a", start - 1ms));
  EXPECT_FALSE(audio.operator_touched_since("a", clock->now()));
  EXPECT_FALSE(audio.operator_holds("a")) << "a second on";
  ASSERT_TRUE(set_list_volume("a", false, reporter, audio, 0.5f));
  // The storing call ends the drag, so the hold is gone at once and does not run out its second.
  ASSERT_TRUE(set_list_volume("a", true, reporter, audio, 0.5f));
  EXPECT_FALSE(audio.operator_holds("a"));
  // A remote level is not the operator's hand.
  clock->advance(1ms);
  const auto now = clock->now();
  ASSERT_TRUE(apply_level("a", false, reporter, audio, 0.5f));
  EXPECT_FALSE(audio.operator_touched_since("a", now));
}

TEST_F(LevelsTest, AutocueThresholdMustLieBetweenMinus70AndMinus40) {
  plenko_test::write_file(home.config() / "settings.json",
                          R"({"autocue": {"enabled": true, "thresholdDb": -55}})");
  AudioState audio;
  EXPECT_EQ(get_autocue_settings(audio).value(), (AutocueSettings{true, -55.0f}));
  // Both ends belong to the range. Each accepted value must show up in memory and, read back
  // separately, in the file.
  for (float ok : {-70.0f, -40.0f}) {
    ASSERT_TRUE(set_autocue_settings(false, audio, ok)) << ok;
    EXPECT_EQ(get_autocue_settings(audio).value(), (AutocueSettings{false, ok}));
    EXPECT_EQ(load_autocue_settings(), (AutocueSettings{false, ok}));
  }
  // NaN compares false with both limits, so tests for "too low" and "too high" alone would let it
  // through.
  for (float bad : {-39.5f, -71.0f, std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(set_autocue_settings(true, audio, bad).error(),
              "autocue level must be between -70 and -40 dB")
        << bad;
  }
  // The refused calls asked for enabled as true, and neither that nor the threshold was taken
  // over: the last accepted pair remains.
  EXPECT_EQ(get_autocue_settings(audio).value(), (AutocueSettings{false, -40.0f}));
  EXPECT_EQ(AutocueSettings({true, -60.0f}).to_json().dump(),
            R"({"enabled":true,"thresholdDb":-60.0})");
}

TEST_F(LevelsTest, AutocueWriteFailureKeepsTheCopyInMemory) {
  AudioState audio;
  plenko_test::write_file(home.config() / "settings.json", "7");
  // Unlike a list level, which stays applied when its store fails, these settings change in memory
  // only if the write succeeds.
  EXPECT_EQ(set_autocue_settings(true, audio, -50.0f).error(), "settings.json is not an object");
  EXPECT_EQ(get_autocue_settings(audio).value(), AutocueSettings{});
}

}  // namespace
