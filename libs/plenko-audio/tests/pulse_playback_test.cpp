// A tone file played by an engine through the real sound server comes out of the chosen sink
// only: every sink's monitor is recorded while it plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "plenko_audio/engine.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_audio;
using namespace std::chrono_literals;

struct Heard {
  float peak = 0.0f;
  std::size_t loud_frames = 0;
  double frequency = 0.0;  // from the zero crossings of the left channel in sounding blocks
};

// A loaded machine may delay the stream (an underrun leaves a gap), so the frequency is taken
// over 10 ms blocks that sound from start to end, never across a gap.
Heard analyse(const std::vector<float>& samples, std::uint32_t rate) {
  Heard h;
  const std::size_t block = rate / 100 * 2;
  std::size_t crossings = 0, sounding_blocks = 0;
  for (std::size_t start = 0; start + block <= samples.size(); start += block) {
    float block_peak = 0.0f;
    float quietest_cycle = 1.0f;
    for (std::size_t i = start; i < start + block; i += 2) {
      float a = std::max(std::fabs(samples[i]), std::fabs(samples[i + 1]));
      h.peak = std::max(h.peak, a);
      block_peak = std::max(block_peak, a);
      if (a > 0.05f) ++h.loud_frames;
    }
    // Every 1 ms cycle of a whole-block tone reaches its peak: look at 2 ms windows.
    for (std::size_t w = start; w + rate / 500 * 2 <= start + block; w += rate / 500 * 2) {
      float p = 0.0f;
      for (std::size_t i = w; i < w + rate / 500 * 2; i += 2)
        p = std::max(p, std::fabs(samples[i]));
      quietest_cycle = std::min(quietest_cycle, p);
    }
    if (block_peak < 0.1f || quietest_cycle < 0.1f) continue;
    ++sounding_blocks;
    // Each block counts the crossing from the frame before it, so no crossing is lost between
    // blocks whatever their phase.
    for (std::size_t i = std::max<std::size_t>(start, 2); i < start + block; i += 2) {
      if ((samples[i - 2] < 0.0f) != (samples[i] < 0.0f)) ++crossings;
    }
  }
  if (sounding_blocks > 0) {
    h.frequency = crossings / 2.0 / (double(sounding_blocks) * double(block / 2) / rate);
  }
  return h;
}

TEST(PulsePlayback, ToneComesOutOfTheChosenSinkOnly) {
  plenko_test::SoundServer server;
  ASSERT_TRUE(server.running()) << "the test sound server did not start";
  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  ASSERT_TRUE(
      plenko_test::make_wav(tone, "0.5*sin(2*PI*1000*t)", "0.5*sin(2*PI*1000*t)", 1.0, 44100));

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

  auto made = engine::Engine::create(std::string("pa:plenko_b"), 16);
  ASSERT_TRUE(made) << made.error();
  auto e = *made;
  EXPECT_EQ(e->opened().match, devices::DeviceMatch::ById);
  ASSERT_TRUE(e->play_file_buffered("tone", tone, 1000, 7.0, std::nullopt).value());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    for (const auto& s : e->drain_status()) stopped = stopped || s.status == "stopped";
  }
  EXPECT_TRUE(stopped);
  std::this_thread::sleep_for(200ms);

  for (std::size_t i = 0; i < recordings.size(); ++i) {
    auto heard = analyse(recordings[i]->stop(), sinks[i].rate);
    if (sinks[i].name == "plenko_b") {
      EXPECT_NEAR(heard.peak, 0.5f, 0.02f);
      EXPECT_NEAR(double(heard.loud_frames), 48000.0 * 0.94, 48000.0 * 0.05);
      EXPECT_NEAR(heard.frequency, 1000.0, 10.0);
    } else {
      EXPECT_LT(heard.peak, 0.001f) << sinks[i].name;
    }
  }
}

// What a list shows of a cart follows what the sink plays, not what is queued ahead of it (a
// quarter of a second): its position never runs ahead of the time since the play call, and it is
// "stopped" only once its end has been played. Load only makes both later.
TEST(PulsePlayback, StatusFollowsWhatTheSinkPlays) {
  plenko_test::SoundServer server;
  ASSERT_TRUE(server.running()) << "the test sound server did not start";
  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  ASSERT_TRUE(
      plenko_test::make_wav(tone, "0.5*sin(2*PI*1000*t)", "0.5*sin(2*PI*1000*t)", 0.4, 48000));
  auto made = engine::Engine::create(std::string("pa:plenko_a"), 16);
  ASSERT_TRUE(made) << made.error();
  auto e = *made;
  // One block of the output, and the play position's own uncertainty.
  constexpr double slack_ms = 40.0;
  const auto called = std::chrono::steady_clock::now();
  ASSERT_TRUE(e->play_file_buffered("tone", tone, 400, 7.0, std::nullopt).value());
  auto since_call = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - called)
        .count();
  };
  std::optional<double> stopped_after;
  std::uint64_t furthest = 0;
  while (!stopped_after && since_call() < 10000.0) {
    std::this_thread::sleep_for(5ms);
    for (const auto& s : e->drain_status()) {
      const double now = since_call();
      if (s.status == "stopped") {
        stopped_after = now;
      } else {
        EXPECT_LE(double(s.position_ms), now + slack_ms);
        furthest = std::max(furthest, s.position_ms);
      }
    }
  }
  ASSERT_TRUE(stopped_after);
  EXPECT_GE(*stopped_after, 400.0 - slack_ms);
  EXPECT_GT(furthest, 0u);  // it was seen playing
}

// A list never moves to another sink: when its sink goes away, the stream fails and says so.
TEST(PulsePlayback, RemovedSinkEndsTheStreamWithAnError) {
  plenko_test::SoundServer server;
  ASSERT_TRUE(server.running()) << "the test sound server did not start";
  auto made = engine::Engine::create(std::string("Plenko Gamma"), 16);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)->opened().device_id, "pa:plenko_c");
  EXPECT_EQ((*made)->opened().rate, 44100u);
  plenko_core::log::get("plenko_audio::engine");
  plenko_test::LogCatcher log;
  ASSERT_EQ(std::system("pactl unload-module $(pactl list short modules | "
                        "awk '/sink_name=plenko_c/ {print $1}') >/dev/null 2>&1"),
            0);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (log.text().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(log.text().find("error plenko_audio::engine: audio output stream error: "),
            std::string::npos);
}

}  // namespace

namespace {

// A sink is offered and opened with its own channels: a four-channel sink gets the cart on its
// first two channels and silence on the others, and a one-channel sink is not offered at all.
TEST(PulsePlayback, FourChannelSinkHearsTheCartOnItsFirstTwoChannelsOnly) {
  plenko_test::SoundServer server;
  ASSERT_TRUE(server.running()) << "the test sound server did not start";
  // The map named: without one, PipeWire's sink has four auxiliary channels.
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=plenko_quad channels=4 "
                        "channel_map=front-left,front-right,rear-left,rear-right "
                        "format=float32le rate=48000 sink_properties=device.description=Quad "
                        ">/dev/null 2>&1"),
            0);
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=plenko_mono channels=1 "
                        "format=float32le rate=48000 sink_properties=device.description=Mono "
                        ">/dev/null 2>&1"),
            0);
  auto listed = devices::list_output_devices();
  auto has = [&](const std::string& id) {
    return std::ranges::any_of(listed, [&](const auto& d) { return d.id == id; });
  };
  EXPECT_TRUE(has("pa:plenko_quad"));
  EXPECT_FALSE(has("pa:plenko_mono"));
  EXPECT_EQ(devices::open_stereo_output(std::string("pa:plenko_mono")).error(),
            "output device has no configuration with 2 or more channels");

  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  ASSERT_TRUE(
      plenko_test::make_wav(tone, "0.5*sin(2*PI*1000*t)", "0.25*sin(2*PI*1000*t)", 0.5, 48000));
  plenko_test::MonitorRecording recording("plenko_quad", 48000, dir.path() / "quad.raw", 4);
  ASSERT_TRUE(recording.wait_recording());
  auto made = engine::Engine::create(std::string("pa:plenko_quad"), 16);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE((*made)->play_file_buffered("tone", tone, 500, 7.0, std::nullopt).value());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    for (const auto& s : (*made)->drain_status()) stopped = stopped || s.status == "stopped";
  }
  EXPECT_TRUE(stopped);
  std::this_thread::sleep_for(200ms);
  auto samples = recording.stop();
  float peak[4] = {};
  for (std::size_t i = 0; i + 3 < samples.size(); i += 4) {
    for (int c = 0; c < 4; ++c) peak[c] = std::max(peak[c], std::fabs(samples[i + c]));
  }
  EXPECT_NEAR(peak[0], 0.5f, 0.02f);
  EXPECT_NEAR(peak[1], 0.25f, 0.02f);
  EXPECT_EQ(peak[2], 0.0f);
  EXPECT_EQ(peak[3], 0.0f);
}

}  // namespace
