// Every cart started on an open list is heard from its first sample, on whichever sound server
// runs the tests: a burst at full level from sample 0 is started again and again while the sink's
// monitor is recorded, once with a recorder that lowers the sink's latency and once with one that
// leaves the sink (and PipeWire's graph) at what our own stream asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "plenko_audio/engine.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/onset.hpp"
#include "plenko_testing/sound_server.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_audio;
using namespace std::chrono_literals;

constexpr std::uint32_t rate = 48000;
constexpr int starts = 30;
constexpr std::size_t clipped_frames = 240;  // 5 ms
// The most a lost start could lose and still be lined up: a quantum of PipeWire's graph at the
// latency our stream asks for is 117 ms.
constexpr std::size_t search_frames = rate / 4;

std::string describe(const std::vector<plenko_test::Onset>& onsets) {
  std::string text;
  for (const auto& o : onsets) {
    text += o.lost ? std::to_string(*o.lost) : std::string("?");
    text += ' ';
  }
  return text;
}

// Waits until the list shows the cart stopped: its end has been played.
bool wait_heard_to_the_end(engine::Engine& e) {
  return plenko_test::eventually(
      [&] {
        for (const auto& s : e.drain_status())
          if (s.status == "stopped") return true;
        return false;
      },
      10s);
}

TEST(StartIntegrity, EveryStartOnAnOpenListKeepsItsFirstSample) {
  plenko_test::SoundServer server;
  ASSERT_TRUE(server.running()) << "the test sound server did not start";
  plenko_test::TempDir dir;
  const std::string burst = dir.file("burst.wav");
  const std::string clipped = dir.file("clipped.wav");
  ASSERT_TRUE(plenko_test::make_wav(burst, plenko_test::burst_expression(),
                                    plenko_test::burst_expression(), 0.1, rate));
  ASSERT_TRUE(plenko_test::make_wav(clipped, plenko_test::burst_expression(clipped_frames),
                                    plenko_test::burst_expression(clipped_frames), 0.1, rate));
  auto made = engine::Engine::create(std::string("pa:plenko_a"), 16);
  ASSERT_TRUE(made) << made.error();
  auto e = *made;
  ASSERT_TRUE(e->preload(burst, 7.0, std::nullopt));

  struct Recorder {
    const char* what;
    int latency_ms;
  } recorders[] = {{"a recorder at 5 ms", 5}, {"a recorder at the sink's own latency", 150}};
  for (const auto& r : recorders) {
    SCOPED_TRACE(r.what);
    plenko_test::MonitorRecording recording("plenko_a", rate, dir.path() / "monitor.raw", 2,
                                            r.latency_ms);
    ASSERT_TRUE(recording.wait_recording());
    for (int i = 0; i < starts; ++i) {
      ASSERT_TRUE(e->play_file_buffered("burst", burst, 100, 7.0, std::nullopt).value());
      ASSERT_TRUE(wait_heard_to_the_end(*e));
      // Starts land at every phase of the server's cycle.
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 37) % 110));
    }
    // The controls, fresh paplays of the burst: whole ones (on PipeWire they keep their start, so
    // the recording keeps a whole start whole; on a PulseAudio null sink even they lose some: see
    // the list a failure prints), then one that lacks its first 5 ms, which the recording must show
    // lacking at least that much.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(std::system(("paplay --device=plenko_a " + burst).c_str()), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + i * 37));
    }
    ASSERT_EQ(std::system(("paplay --device=plenko_a " + clipped).c_str()), 0);
    std::this_thread::sleep_for(300ms);
    const auto onsets = plenko_test::find_onsets(recording.stop(), search_frames);
    ASSERT_GE(onsets.size(), std::size_t(starts + 1)) << describe(onsets);
    for (int i = 0; i < starts; ++i) {
      EXPECT_EQ(onsets[i].lost, std::optional<std::size_t>(0))
          << "start " << i << " of: " << describe(onsets);
    }
    ASSERT_TRUE(onsets.back().lost) << "the control start is not the burst";
    EXPECT_GE(*onsets.back().lost, clipped_frames);
  }
}

}  // namespace
