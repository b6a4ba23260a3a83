// The render path on hand-made voices: mixing, fades, meters, the smoothed master gain, the final
// clamp and the integer output formats, one buffer at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <thread>

#include "plenko_audio/mix.hpp"

namespace {

using namespace plenko_audio::engine;

std::vector<float> constant(std::size_t frames, float left, float right) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    out.push_back(left);
    out.push_back(right);
  }
  return out;
}

// Voices installed through the command queue, as the engine does it.
struct Mixer {
  Voices voices{4};
  std::vector<std::unique_ptr<VoiceStore>> stores;
  float gain = 1.0f;
  float coefficient = gain_coefficient(48000);

  // A voice whose samples are all there (end of file), or one that expects more.
  Slot& add(const std::vector<float>& samples, bool end_of_file = true) {
    const auto index = static_cast<std::uint32_t>(stores.size());
    stores.push_back(std::make_unique<VoiceStore>(std::vector<float>(samples), 1024, 0));
    if (end_of_file) stores.back()->finish();
    voices.push({Command::Kind::Start, index, index, stores.back().get(), 1.0});
    voices.apply_commands();
    return voices.slot(index);
  }
  void fade(Slot& voice, double db_per_second) {
    const auto index = static_cast<std::uint32_t>(&voice - &voices.slot(0));
    voices.push({Command::Kind::Fade, index, voice.token, nullptr,
                 std::pow(10.0, db_per_second / (48000 * -20.0))});
  }
  std::vector<float> render(std::size_t samples, float target = 1.0f, std::uint16_t channels = 2) {
    std::vector<float> buffer(samples, 0.5f);  // not silence: mixing must clear it
    mix_into(voices, buffer.data(), samples, gain, coefficient, channels, target);
    return buffer;
  }
};

TEST(VoiceStore, RingWrapsAndHoldsNoMoreThanItsSize) {
  std::vector<float> head = {0, 1, 2, 3, 4, 5, 6};  // a lone last sample is no frame
  Waker waker;
  VoiceStore store(std::move(head), 8, 4, &waker);
  ASSERT_EQ(store.written(), 6u);
  std::vector<float> more;
  for (int i = 6; i < 50; ++i) more.push_back(float(i));
  // The writer can fill the ring only as far as the reader has played: it sleeps on its waker
  // until the reader has played down to the low-water mark.
  std::thread writer([&] {
    std::span<const float> rest(more);
    while (!rest.empty()) {
      const auto seen = waker.seen();
      if (!store.has_room(2)) {
        waker.wait(seen);
        continue;
      }
      rest = rest.subspan(store.write_some(rest));
    }
    store.finish();
  });
  std::vector<float> read;
  std::size_t position = 0;
  while (!(store.end_of_file() && position == store.written())) {
    const std::size_t written = store.written();
    ASSERT_LE(written, std::max<std::size_t>(position, 6) + 8);
    while (position < written) {
      auto run = store.run(position, written);
      read.insert(read.end(), run.begin(), run.end());
      position += run.size();
    }
    store.played_to(position);
    std::this_thread::yield();
  }
  writer.join();
  ASSERT_EQ(read.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read[i], float(i));
  EXPECT_EQ(store.bytes(), (7u + 8u) * sizeof(float));
}

TEST(VoiceStore, CancelWakesTheWriterAndStopsItsWrites) {
  Waker waker;
  VoiceStore store({}, 4, 2, &waker);
  std::vector<float> more(64, 0.5f);
  EXPECT_EQ(store.write_some(more), 4u);
  const auto seen = waker.seen();
  EXPECT_FALSE(store.has_room(2));
  std::thread writer([&] { waker.wait(seen); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  store.cancel();
  writer.join();
  EXPECT_TRUE(store.cancelled());
  store.played_to(4);
  EXPECT_FALSE(store.has_room(2));
  EXPECT_EQ(store.write_some(more), 0u);
}

TEST(Mix, GainCoefficient) {
  EXPECT_NEAR(gain_coefficient(48000), 0.00692, 0.00001);
  EXPECT_NEAR(gain_coefficient(44100), 0.00753, 0.00001);
}

TEST(Mix, VoicesSumAndAreClampedAfterTheMasterGain) {
  Mixer m;
  m.add(constant(8, 1.0f, 0.25f), false);
  m.add(constant(8, 1.0f, 0.25f), false);
  auto out = m.render(8, 1.0f);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.5f);
  m.gain = 0.25f;
  out = m.render(2, 0.25f);
  EXPECT_EQ(out[0], 0.5f);  // 2.0 * 0.25: the clamp comes after the gain
}

TEST(Mix, FourChannelsFeedOnlyTheFirstTwo) {
  Mixer m;
  m.add(constant(4, 0.5f, -0.5f));
  auto out = m.render(16, 1.0f, 4);
  for (std::size_t frame = 0; frame < 4; ++frame) {
    EXPECT_EQ(out[frame * 4 + 0], 0.5f);
    EXPECT_EQ(out[frame * 4 + 1], -0.5f);
    EXPECT_EQ(out[frame * 4 + 2], 0.0f);
    EXPECT_EQ(out[frame * 4 + 3], 0.0f);
  }
}

TEST(Mix, MasterGainMovesSmoothlyWhileSoundingAndJumpsInSilence) {
  Mixer m;
  m.add(constant(48000, 1.0f, 1.0f), false);
  auto out = m.render(2048, 0.0f);
  EXPECT_NEAR(out[0], 0.99308f, 0.00001f);
  for (std::size_t i = 2; i < out.size(); i += 2) EXPECT_LT(out[i], out[i - 2]);
  EXPECT_GT(m.gain, 0.0f);

  Mixer quiet;
  quiet.render(64, 0.3f);
  EXPECT_EQ(quiet.gain, 0.3f);
}

TEST(Mix, FadeEndsAfterSixtyDecibels) {
  Mixer m;
  auto& v = m.add(constant(48000 * 4, 1.0f, 1.0f), false);
  m.fade(v, 20.0);
  std::size_t frames = 0;
  while (!v.finished && frames < 48000 * 4) {
    m.render(960);  // 480 frames, 10 ms
    frames += 480;
  }
  // -60 dB at 20 dB/s takes 3 s: it ends in the callback in which the gain crosses 0.001.
  EXPECT_EQ(frames, 48000u * 3 + 480);
}

TEST(Mix, FadeCountsFramesAVoiceCouldNotPlay) {
  Mixer m;
  auto& v = m.add(constant(480, 1.0f, 1.0f), false);
  m.fade(v, 20.0);
  std::size_t frames = 0;
  while (!v.finished && frames < 48000 * 4) {
    m.render(960);
    frames += 480;
  }
  EXPECT_EQ(frames, 48000u * 3 + 480);
  EXPECT_EQ(v.position, 960u);  // it ran dry after its 480 frames
}

TEST(Mix, VoiceThatRunsDryWaitsForMoreUnlessAtTheEnd) {
  Mixer m;
  auto& v = m.add(constant(3, 0.5f, 0.5f), false);
  auto out = m.render(8);
  EXPECT_EQ(out[4], 0.5f);
  EXPECT_EQ(out[6], 0.0f);  // the missing frame is silence
  EXPECT_FALSE(v.finished);
  auto more = constant(2, 0.25f, 0.25f);
  ASSERT_EQ(m.stores[0]->write_some(more), more.size());
  out = m.render(4);
  EXPECT_EQ(out[0], 0.25f);  // it continues where it stopped
  m.stores[0]->finish();
  m.render(4);
  EXPECT_TRUE(v.finished);
}

TEST(Mix, LastSampleWithEndOfFileFinishesInThatCallback) {
  Mixer m;
  auto& v = m.add(constant(4, 0.5f, 0.5f), true);
  m.render(8);
  EXPECT_TRUE(v.finished);
  auto out = m.render(8);  // a finished voice is not mixed any more
  EXPECT_EQ(out[0], 0.0f);
}

TEST(Mix, Meters) {
  struct Case {
    float left, right, left_db, right_db;
  } cases[] = {
      {0.0f, 0.0f, -125.0f, -125.0f},
      {1.0f, -1.0f, 0.0f, 0.0f},
      {0.0001f, 0.5f, -125.0f, 20.0f * std::log10(0.5f)},
  };
  for (const auto& c : cases) {
    Mixer m;
    auto& v = m.add(constant(64, c.left, c.right), false);
    m.render(128);
    EXPECT_FLOAT_EQ(v.left_db.load(), c.left_db);
    EXPECT_FLOAT_EQ(v.right_db.load(), c.right_db);
    m.render(128);  // nothing more to play: the meters fall to the floor
    EXPECT_EQ(v.left_db.load(), -125.0f);
  }
}

TEST(Mix, NonFiniteSamplesBecomeSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Mixer m;
  auto& v = m.add({nan, inf, 0.5f, -inf, 0.25f, 0.25f}, false);
  auto out = m.render(6);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f, 0.25f, 0.25f}));
  EXPECT_FLOAT_EQ(v.left_db.load(), 20.0f * std::log10(0.5f));
  EXPECT_FLOAT_EQ(v.right_db.load(), 20.0f * std::log10(0.25f));
  EXPECT_EQ(to_i16(nan), 0);
  EXPECT_EQ(to_u8(inf), 128);
}

TEST(Mix, IntegerConversions) {
  EXPECT_EQ(to_u8(0.0f), 128);
  EXPECT_EQ(to_u8(1.0f), 255);
  EXPECT_EQ(to_u8(-1.0f), 1);
  EXPECT_EQ(to_i16(1.0f), 32767);
  EXPECT_EQ(to_i16(-1.0f), -32767);
  EXPECT_EQ(to_i16(2.0f), 32767);
  EXPECT_EQ(to_i16(0.5f), 16383);
  EXPECT_EQ(to_u16(0.0f), 32768);
  EXPECT_EQ(to_u16(-1.0f), 1);
  EXPECT_EQ(to_u16(1.0f), 65535);
}

TEST(Mix, BufferShorterThanAFrameMixesNothing) {
  Mixer m;
  auto& v = m.add(constant(4, 0.5f, 0.5f), false);
  v.left_db.store(0.0f);
  auto out = m.render(1, 0.2f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.left_db.load(), -125.0f);
  EXPECT_EQ(m.gain, 0.2f);
}

}  // namespace

std::vector<float> ramp(std::size_t frames) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    out.push_back(float(i) / float(frames));
    out.push_back(-float(i) / float(frames));
  }
  return out;
}

std::vector<float> tail(const std::vector<float>& v, std::size_t samples) {
  return {v.end() - std::ptrdiff_t(samples), v.end()};
}

// A rewind renders the same frames again for the voices already sounding, and a change queued
// before it (a start, a stop, a fade) takes effect from the first rewound frame.
TEST(Mix, RewindPlaysTheSameFramesAgainWithTheQueuedChange) {
  Mixer m;
  auto& playing = m.add(ramp(4000), false);
  const auto first = m.render(200);
  ASSERT_EQ(m.voices.rewind(40), 40u);
  EXPECT_EQ(m.render(80), tail(first, 80));
  EXPECT_EQ(playing.position, 200u);

  // Started while 40 frames were queued: it begins at the first of them.
  m.render(200);
  m.stores.push_back(std::make_unique<VoiceStore>(constant(100, 0.25f, 0.25f), 0, 0));
  m.stores.back()->finish();
  m.voices.push({Command::Kind::Start, 1, 1, m.stores.back().get(), 1.0});
  ASSERT_EQ(m.voices.rewind(40), 40u);
  auto out = m.render(80);
  auto again = ramp(4000);
  for (std::size_t i = 0; i < 80; ++i) EXPECT_FLOAT_EQ(out[i], again[320 + i] + 0.25f) << i;

  // Stopped: silence from the first rewound frame.
  m.voices.push({Command::Kind::Stop, 0, 0, nullptr, 1.0});
  m.voices.push({Command::Kind::Stop, 1, 1, nullptr, 1.0});
  ASSERT_EQ(m.voices.rewind(40), 40u);
  EXPECT_EQ(m.render(80), std::vector<float>(80, 0.0f));
}

TEST(Mix, RewindTakesBackAFadeAndAnEnd) {
  Mixer m;
  auto& fading = m.add(constant(48000, 1.0f, 1.0f), false);
  m.render(200);
  m.fade(fading, 50.0);
  const auto faded = m.render(200);
  ASSERT_EQ(m.voices.rewind(50), 50u);
  const auto again = m.render(100);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(again[i], tail(faded, 100)[i]) << i;
  // A fade that began within the rewound frames starts again from full level there.
  ASSERT_EQ(m.voices.rewind(150), 150u);
  const auto restarted = m.render(300);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_FLOAT_EQ(restarted[i], faded[i]) << i;

  // Ended 10 frames into the 20 rewound: those 10 frames again, then silence as before.
  Mixer ended;
  auto& v = ended.add(constant(90, 0.5f, 0.5f), true);
  const auto first = ended.render(200);
  ASSERT_TRUE(v.finished);
  ASSERT_EQ(ended.voices.rewind(20), 20u);
  EXPECT_FALSE(v.finished);
  EXPECT_EQ(ended.render(40), tail(first, 40));
  EXPECT_TRUE(v.finished);

  // Ended before the rewound frames: it stays ended rather than play its end twice.
  Mixer earlier;
  auto& e = earlier.add(constant(50, 0.5f, 0.5f), true);
  earlier.render(200);
  ASSERT_EQ(earlier.voices.rewind(20), 20u);
  EXPECT_TRUE(e.finished);
  EXPECT_EQ(earlier.render(40), std::vector<float>(40, 0.0f));
}

// Once the output says how far it has played, a voice shows the position, meters and end of the
// block being heard, not of the last one mixed: a sound server holds a quarter of a second.
TEST(Mix, ShowsTheBlockBeingHeard) {
  Mixer m;
  auto samples = constant(100, 0.5f, 0.5f);
  const auto quieter = constant(200, 0.25f, 0.25f);
  samples.insert(samples.end(), quieter.begin(), quieter.end());
  auto& v = m.add(samples, true);
  const float loud_db = 20.0f * std::log10(0.5f);
  const float quiet_db = 20.0f * std::log10(0.25f);
  m.render(200);                             // frames 0 to 100
  EXPECT_EQ(v.shown_position.load(), 200u);  // shown at once until the output says what is heard
  m.voices.heard(0);
  for (int block = 0; block < 3; ++block) m.render(200);  // to frame 400; the voice ends at 300
  ASSERT_TRUE(v.finished);
  struct Case {
    std::uint64_t heard;
    std::size_t position;
    float db;
    bool finished;
  };
  for (const Case& c : {Case{50, 200, loud_db, false}, Case{100, 400, quiet_db, false},
                        Case{299, 600, quiet_db, true}, Case{5000, 600, quiet_db, true}}) {
    m.voices.heard(c.heard);
    EXPECT_EQ(v.shown_token.load(), v.token) << c.heard;
    EXPECT_EQ(v.shown_position.load(), c.position) << c.heard;
    EXPECT_FLOAT_EQ(v.left_db.load(), c.db) << c.heard;
    EXPECT_EQ(v.shown_finished.load(), c.finished) << c.heard;
  }

  // A rewind drops the blocks it takes back: a voice started then shows once its block is heard.
  m.voices.push({Command::Kind::Stop, 0, v.token, nullptr, 1.0});
  ASSERT_EQ(m.voices.rewind(50), 50u);  // back to frame 350
  m.render(100);                        // 350 to 400: the stop
  m.voices.heard(360);
  EXPECT_EQ(v.shown_token.load(), no_token);
}

// A voice's ring keeps only a little of what it played: a rewind goes no further than every voice
// still holds, and the writer never overwrites what a rewind may need.
TEST(Mix, RewindStopsWhereARingNoLongerHoldsThePlayedAudio) {
  Mixer m;
  m.stores.push_back(std::make_unique<VoiceStore>(constant(10, 0.1f, 0.1f), 400, 0));
  VoiceStore& store = *m.stores.back();
  m.voices.push({Command::Kind::Start, 0, 0, &store, 1.0});
  const std::vector<float> more = ramp(300);
  std::vector<float> before;
  for (std::size_t fed = 0; fed < 420; fed += 20) {
    ASSERT_EQ(store.write_some({more.data() + fed, 20}), 20u);
    before = m.render(20);
  }
  ASSERT_EQ(m.voices.slot(0).position, 420u);
  // The ring keeps a quarter of itself behind the furthest position played: 100 samples.
  ASSERT_EQ(m.voices.rewind(1000), 50u);
  const auto again = m.render(100);
  EXPECT_EQ(tail(again, 20), before);
  EXPECT_EQ(m.voices.rewind(1000), 50u);  // once more, no further back than before
}
