// The render path on hand-made voices: mixing, fades, meters, the smoothed master gain, the final
// clamp and the integer output formats, one buffer at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plenko_audio/mix.hpp"

namespace {

using namespace plenko_audio::engine;

std::shared_ptr<SampleStore> store_of(const std::vector<float>& samples,
                                      std::size_t segment = 96000) {
  auto store = std::make_shared<SampleStore>(segment);
  store->stage(samples);
  store->publish();
  store->after_publish();
  return store;
}

ActiveVoice& add_voice(Voices& voices, const std::string& id, const std::vector<float>& samples,
                       bool end_of_file = true, std::uint32_t rate = 48000) {
  auto& v = voices.map[id];
  v.samples = store_of(samples);
  v.rate = rate;
  v.end_of_file = end_of_file;
  return v;
}

std::vector<float> constant(std::size_t frames, float left, float right) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    out.push_back(left);
    out.push_back(right);
  }
  return out;
}

struct Mixer {
  Voices voices;
  float gain = 1.0f;
  float coefficient = gain_coefficient(48000);
  std::vector<float> render(std::size_t samples, float target = 1.0f, std::uint16_t channels = 2) {
    std::vector<float> buffer(samples, 0.5f);  // not silence: mixing must clear it
    mix_into(voices, buffer.data(), samples, gain, coefficient, channels, target);
    return buffer;
  }
};

TEST(SampleStore, StagesAcrossSegmentsAndGrowsItsTable) {
  SampleStore store(4);
  std::vector<float> first = {0, 1, 2, 3, 4, 5};
  store.stage(first);
  EXPECT_EQ(store.size(), 0u);  // nothing is visible before publish
  store.publish();
  store.after_publish();
  std::vector<float> more;
  for (int i = 6; i < 50; ++i) more.push_back(float(i));
  store.stage(more);
  store.publish();
  store.after_publish();
  ASSERT_EQ(store.size(), 50u);
  std::vector<float> read;
  for (std::size_t i = 0; i < store.size();) {
    auto run = store.run(i);
    ASSERT_LE(run.size(), 4u);
    read.insert(read.end(), run.begin(), run.end());
    i += run.size();
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read[i], float(i));
}

TEST(SampleStore, AdoptedHeadIsFollowedByStagedSegments) {
  SampleStore store(4);
  std::vector<float> head = {0, 1, 2, 3, 4, 5, 6};  // a lone last sample is no frame
  const float* kept = head.data();
  store.adopt_head(std::move(head));
  store.publish();
  ASSERT_EQ(store.size(), 6u);
  EXPECT_EQ(store.run(2).data(), kept + 2);  // played where it was decoded, not copied
  EXPECT_EQ(store.run(2).size(), 4u);
  std::vector<float> more = {6, 7, 8, 9, 10, 11};
  store.stage(more);
  store.publish();
  store.after_publish();
  ASSERT_EQ(store.size(), 12u);
  std::vector<float> read;
  for (std::size_t i = 0; i < store.size(); i += store.run(i).size()) {
    auto run = store.run(i);
    read.insert(read.end(), run.begin(), run.end());
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(read[i], float(i));
}

TEST(Mix, GainCoefficient) {
  EXPECT_NEAR(gain_coefficient(48000), 0.00692, 0.00001);
  EXPECT_NEAR(gain_coefficient(44100), 0.00753, 0.00001);
}

TEST(Mix, VoicesSumAndAreClampedAfterTheMasterGain) {
  Mixer m;
  add_voice(m.voices, "a", constant(8, 1.0f, 0.25f), false);
  add_voice(m.voices, "b", constant(8, 1.0f, 0.25f), false);
  auto out = m.render(8, 1.0f);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.5f);
  m.gain = 0.25f;
  out = m.render(2, 0.25f);
  EXPECT_EQ(out[0], 0.5f);  // 2.0 * 0.25: the clamp comes after the gain
}

TEST(Mix, FourChannelsFeedOnlyTheFirstTwo) {
  Mixer m;
  add_voice(m.voices, "a", constant(4, 0.5f, -0.5f));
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
  add_voice(m.voices, "a", constant(48000, 1.0f, 1.0f), false);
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
  auto& v = add_voice(m.voices, "a", constant(48000 * 4, 1.0f, 1.0f), false);
  v.fade = Fade{1.0, std::pow(10.0, 20.0 / (48000 * -20.0))};
  std::size_t frames = 0;
  while (!m.voices.map["a"].finished && frames < 48000 * 4) {
    m.render(960);  // 480 frames, 10 ms
    frames += 480;
  }
  // -60 dB at 20 dB/s takes 3 s: it ends in the callback in which the gain crosses 0.001.
  EXPECT_EQ(frames, 48000u * 3 + 480);
}

TEST(Mix, FadeCountsFramesAVoiceCouldNotPlay) {
  Mixer m;
  auto& v = add_voice(m.voices, "a", constant(480, 1.0f, 1.0f), false);
  v.fade = Fade{1.0, std::pow(10.0, 20.0 / (48000 * -20.0))};
  std::size_t frames = 0;
  while (!m.voices.map["a"].finished && frames < 48000 * 4) {
    m.render(960);
    frames += 480;
  }
  EXPECT_EQ(frames, 48000u * 3 + 480);
  EXPECT_EQ(m.voices.map["a"].position, 960u);  // it ran dry after its 480 frames
}

TEST(Mix, VoiceThatRunsDryWaitsForMoreUnlessAtTheEnd) {
  Mixer m;
  auto& v = add_voice(m.voices, "a", constant(3, 0.5f, 0.5f), false);
  auto out = m.render(8);
  EXPECT_EQ(out[4], 0.5f);
  EXPECT_EQ(out[6], 0.0f);  // the missing frame is silence
  EXPECT_FALSE(v.finished);
  auto more = constant(2, 0.25f, 0.25f);
  v.samples->stage(more);
  v.samples->publish();
  out = m.render(4);
  EXPECT_EQ(out[0], 0.25f);  // it continues where it stopped
  v.end_of_file = true;
  m.render(4);
  EXPECT_TRUE(v.finished);
}

TEST(Mix, LastSampleWithEndOfFileFinishesInThatCallback) {
  Mixer m;
  auto& v = add_voice(m.voices, "a", constant(4, 0.5f, 0.5f), true);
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
    auto& v = add_voice(m.voices, "a", constant(64, c.left, c.right), false);
    m.render(128);
    EXPECT_FLOAT_EQ(v.left_db, c.left_db);
    EXPECT_FLOAT_EQ(v.right_db, c.right_db);
    m.render(128);  // nothing more to play: the meters fall to the floor
    EXPECT_EQ(v.left_db, -125.0f);
  }
}

TEST(Mix, NonFiniteSamplesBecomeSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Mixer m;
  auto& v = add_voice(m.voices, "a", {nan, inf, 0.5f, -inf, 0.25f, 0.25f}, false);
  auto out = m.render(6);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f, 0.25f, 0.25f}));
  EXPECT_FLOAT_EQ(v.left_db, 20.0f * std::log10(0.5f));
  EXPECT_FLOAT_EQ(v.right_db, 20.0f * std::log10(0.25f));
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
  auto& v = add_voice(m.voices, "a", constant(4, 0.5f, 0.5f), false);
  v.left_db = 0.0f;
  auto out = m.render(1, 0.2f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.left_db, -125.0f);
  EXPECT_EQ(m.gain, 0.2f);
}

}  // namespace
