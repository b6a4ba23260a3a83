// The playback engine on a fake output host: starts, refills, preloads, fades, stops, the voice
// limit, status reports, the master gain and the integer output formats, with real files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plenko_audio/engine.hpp"
#include "plenko_audio/fake_output.hpp"
#include "plenko_audio/resample.hpp"
#include "plenko_testing/audio_fixtures.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_audio;
using namespace std::chrono_literals;
using engine::CartStatusSnapshot;
using engine::Engine;
using output::ConfigRange;
using output::FakeDeviceSpec;
using output::FakeHost;
using output::FakeStream;
using output::SampleFormat;

std::shared_ptr<FakeHost> fake_host(SampleFormat format = SampleFormat::F32,
                                    std::uint32_t rate = 48000, std::uint16_t channels = 2) {
  FakeDeviceSpec spec;
  spec.id = "fake:desk";
  spec.name = "Desk";
  spec.configs = {{channels, rate, rate, format}};
  return std::make_shared<FakeHost>(std::vector{spec}, 0);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(plenko_test::make_wav(dc_file_, "0.5", "-0.25", 3.0, 48000));
  }

  std::shared_ptr<Engine> open(std::shared_ptr<FakeHost> host, std::size_t limit = 16) {
    auto made = Engine::create(std::nullopt, limit, host);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }

  // Renders until the cart has finished (its refill may be behind: silence is not counted) and
  // returns the frames that carried sound.
  std::vector<float> play_out(Engine& e, FakeStream& stream, const std::string& cart) {
    std::vector<float> heard;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto buffer = stream.render<float>(4096);
      bool silent = true;
      for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
        if (buffer[i] != 0.0f || buffer[i + 1] != 0.0f) {
          heard.push_back(buffer[i]);
          heard.push_back(buffer[i + 1]);
          silent = false;
        }
      }
      auto status = e.drain_status();
      auto it = std::ranges::find(status, cart, &CartStatusSnapshot::cart_id);
      if (it == status.end() || it->status == "stopped") break;
      if (silent) std::this_thread::sleep_for(5ms);
    }
    return heard;
  }

  plenko_test::TempDir dir_;
  std::string dc_file_ = dir_.file("dc.wav");
};

TEST_F(EngineTest, OpensTheDeviceAndReportsHowItWasFound) {
  auto host = fake_host();
  auto e = open(host);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->opened().device_id, "fake:desk");
  EXPECT_EQ(e->opened().device_name, "Desk");
  EXPECT_EQ(e->opened().rate, 48000u);
  EXPECT_FALSE(e->fallback_device());
  ASSERT_TRUE(host->last_stream());
  EXPECT_TRUE(host->last_stream()->playing());

  auto fallback = Engine::create(std::string("Nowhere"), 16, host);
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->fallback_device(), std::pair(std::string("Nowhere"), std::string("Desk")));
}

TEST_F(EngineTest, OpeningFailures) {
  EXPECT_EQ(Engine::create(std::nullopt, 16, fake_host(SampleFormat::I32)).error(),
            "unsupported output sample format: I32");
  auto spec = [](auto change) {
    FakeDeviceSpec s;
    s.id = "fake:x";
    s.name = "X";
    change(s);
    return std::make_shared<FakeHost>(std::vector{s}, 0);
  };
  EXPECT_EQ(Engine::create(std::nullopt, 16, spec([](auto& s) { s.build_error = "busy"; })).error(),
            "build output stream: busy");
  EXPECT_EQ(Engine::create(std::nullopt, 16, spec([](auto& s) { s.play_error = "gone"; })).error(),
            "start output stream: gone");
  EXPECT_EQ(Engine::create(std::nullopt, 16, std::make_shared<FakeHost>()).error(),
            "no default audio output device");
}

TEST_F(EngineTest, PlaysAFileToItsEndWithTheRefillAndReportsItOnce) {
  auto host = fake_host();
  auto e = open(host);
  // A one-second head leaves two seconds for the refill thread.
  ASSERT_EQ(e->play_file_buffered("c1", dc_file_, 3000, 1.0, std::nullopt), true);
  EXPECT_TRUE(e->is_playing("c1"));
  auto heard = play_out(*e, *host->last_stream(), "c1");
  ASSERT_EQ(heard.size(), 3u * 48000 * 2);
  EXPECT_EQ(heard.front(), 0.5f);
  EXPECT_EQ(heard.back(), -0.25f);
  EXPECT_FALSE(e->is_playing("c1"));  // drained as "stopped" by play_out
  EXPECT_TRUE(e->drain_status().empty());
}

TEST_F(EngineTest, StatusReportsPositionDurationAndMeters) {
  auto host = fake_host();
  auto e = open(host);
  ASSERT_TRUE(e->play_file_buffered("c1", dc_file_, 3000, 7.0, std::nullopt).value());
  host->last_stream()->render<float>(96000);
  auto status = e->drain_status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].cart_id, "c1");
  EXPECT_EQ(status[0].status, "playing");
  EXPECT_EQ(status[0].position_ms, 1000u);
  EXPECT_EQ(status[0].duration_ms, 3000u);
  EXPECT_FLOAT_EQ(status[0].left_db, 20.0f * std::log10(0.5f));
  EXPECT_FLOAT_EQ(status[0].right_db, 20.0f * std::log10(0.25f));
}

// Started from a head decoded on the spot, or from a preloaded head that was converted when it
// was preloaded: the rest continues the same conversion either way.
TEST_F(EngineTest, ConvertsAFileToTheDeviceRate) {
  const std::string file = dir_.file("44k.wav");
  ASSERT_TRUE(plenko_test::make_wav(file, "0.5", "0.5", 2.5, 44100));
  for (bool preloaded : {false, true}) {
    auto host = fake_host();
    auto e = open(host);
    if (preloaded) {
      ASSERT_TRUE(e->preload(file, 1.0, std::nullopt));
    }
    ASSERT_TRUE(e->play_file_buffered("c1", file, 2500, 1.0, std::nullopt).value());
    EXPECT_EQ(e->drop_preloads({file}), 0u);
    auto heard = play_out(*e, *host->last_stream(), "c1");
    // ceil(110250 * 48000 / 44100) frames, whatever the head and chunk sizes were.
    EXPECT_NEAR(double(heard.size() / 2), 120000.0, 2.0) << preloaded;
  }
}

TEST_F(EngineTest, VoiceLimitCountsUndrainedFinishedVoicesButNotAReplacement) {
  auto host = fake_host();
  auto e = open(host, 2);
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  ASSERT_TRUE(e->play_file_buffered("b", dc_file_, 3000, 7.0, std::nullopt).value());
  EXPECT_EQ(e->play_file_buffered("c", dc_file_, 3000, 7.0, std::nullopt).error(),
            "no player slot available");
  host->last_stream()->render<float>(48000);
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  auto status = e->drain_status();
  auto a = std::ranges::find(status, std::string("a"), &CartStatusSnapshot::cart_id);
  ASSERT_NE(a, status.end());
  EXPECT_EQ(a->position_ms, 0u);  // replaced: back to the start

  host->last_stream()->render<float>(3 * 48000 * 2);  // both play to their end
  EXPECT_EQ(e->play_file_buffered("c", dc_file_, 3000, 7.0, std::nullopt).error(),
            "no player slot available");
  status = e->drain_status();
  EXPECT_EQ(status.size(), 2u);
  for (const auto& s : status) EXPECT_EQ(s.status, "stopped");
  EXPECT_TRUE(e->play_file_buffered("c", dc_file_, 3000, 7.0, std::nullopt).value());
}

TEST_F(EngineTest, StopAndStopAll) {
  auto host = fake_host();
  auto e = open(host);
  EXPECT_TRUE(e->stop_all().empty());
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  ASSERT_TRUE(e->play_file_buffered("b", dc_file_, 3000, 7.0, std::nullopt).value());
  e->stop("a");
  e->stop("not here");
  EXPECT_FALSE(e->is_playing("a"));
  EXPECT_TRUE(e->is_playing("b"));
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  auto ids = e->stop_all();
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(e->drain_status().empty());
  auto out = host->last_stream()->render<float>(64);
  EXPECT_EQ(out[0], 0.0f);
}

// Audio already rendered for the device but not yet heard is rendered again after a start, a stop
// or a fade, so that the change sounds from the first frame not yet heard: the layer rewinds the
// render side by what it still holds and renders again.
TEST_F(EngineTest, StartStopAndFadeRewriteWhatIsQueued) {
  auto host = fake_host();
  auto e = open(host);
  auto& stream = *host->last_stream();
  auto rewind = stream.rewind_callback();
  ASSERT_TRUE(rewind);
  stream.render<float>(960);  // 10 ms already queued, silent
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  EXPECT_EQ(stream.rewrites(), 1u);
  EXPECT_EQ(rewind(480), 480u);
  auto out = stream.render<float>(960);
  EXPECT_EQ(out[0], 0.5f);  // the start is in the first rewound frame
  EXPECT_EQ(out[959], -0.25f);

  stream.render<float>(960);
  EXPECT_TRUE(e->fade_out("a", 50.0f));
  EXPECT_EQ(stream.rewrites(), 2u);
  EXPECT_EQ(rewind(480), 480u);
  out = stream.render<float>(960);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_LT(out[958], 0.5f * 0.99f);  // fading from the first rewound frame

  e->stop("a");
  EXPECT_EQ(stream.rewrites(), 3u);
  EXPECT_EQ(rewind(480), 480u);
  EXPECT_EQ(stream.render<float>(960), std::vector<float>(960, 0.0f));
  e->stop("a");  // nothing playing: nothing to rewrite
  EXPECT_TRUE(e->stop_all().empty());
  e->set_volume(0.5f);
  EXPECT_EQ(stream.rewrites(), 3u);
  // Only the start needs its rewrite to begin past the play position.
  EXPECT_EQ(stream.start_rewrites(), 1u);
}

// A level change is heard from the first frame not yet heard too, not after the queued audio.
TEST_F(EngineTest, LevelChangeRewritesWhatIsQueued) {
  auto host = fake_host();
  auto e = open(host);
  auto& stream = *host->last_stream();
  auto rewind = stream.rewind_callback();
  ASSERT_TRUE(rewind);
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  EXPECT_EQ(stream.rewrites(), 1u);
  stream.render<float>(960);
  e->set_volume(0.5f);
  EXPECT_EQ(stream.rewrites(), 2u);
  EXPECT_EQ(rewind(480), 480u);
  auto out = stream.render<float>(960);
  EXPECT_LT(out[0], 0.5f);            // on its way down from the first rewound frame
  EXPECT_LT(out[958], 0.5f * 0.55f);  // and near the new level 10 ms later
  EXPECT_GT(out[958], 0.5f * 0.45f);
}

// A head at another rate is converted as it is decoded. What plays, head and rest joined, is
// exactly the conversion of the whole file in one go, preloaded or decoded at the start; a head
// at the device rate plays the decoded samples unchanged.
TEST_F(EngineTest, PlaysExactlyTheWholeFileAtTheDeviceRate) {
  const std::string wav44 = dir_.file("varied44.wav");
  const std::string wav48 = dir_.file("varied48.wav");
  // Never silent on both sides at once, so that play_out keeps every frame.
  const std::string left = "0.3+0.2*sin(2*PI*440*t)", right = "-0.3+0.1*sin(2*PI*1000*t)";
  ASSERT_TRUE(plenko_test::make_wav(wav44, left, right, 2.5, 44100));
  ASSERT_TRUE(plenko_test::make_wav(wav48, left, right, 2.5, 48000));
  const auto mp3 = plenko_test::audio::make_audio_file(
      dir_.path(), "tone44", plenko_test::audio::format_named("mp3"),
      plenko_test::audio::tone_after_silence(0.2, 2.0, 44100));
  ASSERT_FALSE(mp3.empty());
  struct Case {
    std::string file;
    double head_seconds;  // 0: the head is the whole file
    bool preloaded;
    engine::AutocueSetting autocue = std::nullopt;  // the files start loud: the cue is 0
  };
  for (const Case& c : {Case{wav44, 1.0, false}, Case{wav44, 1.0, true}, Case{wav48, 1.0, true},
                        Case{mp3.string(), 0.0, false}, Case{mp3.string(), 0.0, true},
                        Case{wav44, 1.0, true, -50.0f}, Case{wav48, 1.0, false, -50.0f}}) {
    SCOPED_TRACE(fmt::format("{} head {} s preloaded {} autocue {}", c.file, c.head_seconds,
                             c.preloaded, c.autocue.has_value()));
    auto whole = decode::decode_prefix(c.file, 0.0);
    ASSERT_TRUE(whole) << whole.error();
    std::vector<float> expected = whole->samples;
    if (whole->rate != 48000) {
      auto resampler = resample::StreamResampler::create(whole->rate, 48000);
      ASSERT_TRUE(resampler) << resampler.error();
      auto converted = resampler->process(whole->samples);
      ASSERT_TRUE(converted) << converted.error();
      auto tail = resampler->finish();
      ASSERT_TRUE(tail) << tail.error();
      expected = std::move(*converted);
      expected.insert(expected.end(), tail->begin(), tail->end());
    }

    auto host = fake_host();
    auto e = open(host);
    // A head dropped first leaves its room to the next one, which must not change a sample.
    ASSERT_TRUE(e->preload(dc_file_, 7.0, std::nullopt));
    ASSERT_EQ(e->drop_preloads({dc_file_}), 1u);
    if (c.preloaded) {
      ASSERT_TRUE(e->preload(c.file, c.head_seconds, c.autocue));
    }
    ASSERT_TRUE(e->play_file_buffered("c", c.file, 2500, c.head_seconds, c.autocue).value());
    EXPECT_EQ(e->drop_preloads({c.file}), 0u);
    std::vector<float> heard;
    if (c.head_seconds > 0) {
      heard = play_out(*e, *host->last_stream(), "c");
    } else {
      // The whole file is the head: one render call takes it all, and silence after it.
      heard = host->last_stream()->render<float>(expected.size() + 2048);
      for (std::size_t i = expected.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
      heard.resize(expected.size());
    }
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(heard[i], expected[i]) << i;
  }
}

// A head decoded after a long one left the cache is written into that one's memory, and a short
// head there does not keep the long one's room while it plays.
TEST_F(EngineTest, AShortHeadInTheRoomOfALongOneHoldsItsOwnSize) {
  const std::string long_file = dir_.file("long.wav");
  const std::string short_file = dir_.file("short.wav");
  ASSERT_TRUE(plenko_test::make_wav(long_file, "0.5", "-0.5", 10.0, 48000));
  ASSERT_TRUE(plenko_test::make_wav(short_file, "0.25", "-0.125", 0.5, 48000));
  for (engine::AutocueSetting autocue :
       {engine::AutocueSetting{}, engine::AutocueSetting{-50.0f}}) {
    SCOPED_TRACE(autocue.has_value());
    auto host = fake_host();
    auto e = open(host);
    ASSERT_TRUE(e->preload(long_file, 7.0, autocue));
    ASSERT_EQ(e->drop_preloads({long_file}), 1u);
    ASSERT_TRUE(e->play_file_buffered("s", short_file, 500, 7.0, autocue).value());
    auto memory = e->voice_memory("s");
    ASSERT_TRUE(memory);
    EXPECT_LE(memory->bytes, 24000u * 2 * sizeof(float) * 2);
    auto heard = play_out(*e, *host->last_stream(), "s");
    ASSERT_EQ(heard.size(), 24000u * 2);
    for (std::size_t i = 0; i < heard.size(); i += 2) {
      ASSERT_EQ(heard[i], 0.25f) << i;
      ASSERT_EQ(heard[i + 1], -0.125f) << i;
    }
  }
}

TEST_F(EngineTest, FailedPreloadIsReturnedOnceThenDecodedAgain) {
  auto host = fake_host();
  auto e = open(host);
  const std::string later = dir_.file("later.wav");
  auto error = e->preload(later, 7.0, std::nullopt);
  ASSERT_FALSE(error);
  std::filesystem::copy_file(dc_file_, later);
  EXPECT_EQ(e->play_file_buffered("c", later, 3000, 7.0, std::nullopt).error(), error.error());
  EXPECT_TRUE(e->play_file_buffered("c", later, 3000, 7.0, std::nullopt).value());
}

TEST_F(EngineTest, PreloadedHeadIsUsedOnceAndOnlyWithTheSameAutocue) {
  auto host = fake_host();
  auto e = open(host);
  const std::string a = dir_.file("a.wav");
  const std::string b = dir_.file("b.wav");
  std::filesystem::copy_file(dc_file_, a);
  std::filesystem::copy_file(dc_file_, b);
  ASSERT_TRUE(e->preload(a, 7.0, -50.0f));
  ASSERT_TRUE(e->preload(b, 7.0, -50.0f));
  ASSERT_TRUE(e->preload(b, 7.0, -50.0f));  // already there
  std::filesystem::remove(a);
  std::filesystem::remove(b);
  // The same setting plays from the cache (the file is gone); the cache then forgets it.
  EXPECT_TRUE(e->play_file_buffered("a", a, 3000, 7.0, -50.0f).value());
  EXPECT_FALSE(e->play_file_buffered("a", a, 3000, 7.0, -50.0f));
  // Another setting decodes again, and the cached head is dropped.
  EXPECT_FALSE(e->play_file_buffered("b", b, 3000, 7.0, std::nullopt));
  EXPECT_EQ(e->drop_preloads({a, b}), 0u);
}

TEST_F(EngineTest, DropPreloadsCountsWhatItRemoved) {
  auto e = open(fake_host());
  ASSERT_TRUE(e->preload(dc_file_, 7.0, std::nullopt));
  EXPECT_EQ(e->drop_preloads({dc_file_, dir_.file("other.wav")}), 1u);
}

TEST_F(EngineTest, FadeRamps) {
  struct Case {
    float ramp;
    double db_per_second;
  } cases[] = {{std::nanf(""), 20.0}, {1.0f, 3.0}, {100.0f, 50.0}, {12.0f, 12.0}};
  for (const auto& c : cases) {
    auto host = fake_host();
    auto e = open(host);
    ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
    EXPECT_TRUE(e->fade_out("a", c.ramp));
    EXPECT_TRUE(e->fade_out("a", 50.0f));  // already fading: keeps its first ramp
    auto out = host->last_stream()->render<float>(48000 * 2);
    const double want = 0.5 * std::pow(10.0, -c.db_per_second * (47999.0 / 48000.0) / 20.0);
    EXPECT_NEAR(out[out.size() - 2], want, want * 0.001) << c.ramp;
  }
  auto e = open(fake_host());
  EXPECT_FALSE(e->fade_out("nothing", 20.0f));
}

TEST_F(EngineTest, FadeEndsTheVoice) {
  auto host = fake_host();
  auto e = open(host);
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  ASSERT_TRUE(e->fade_out("a", 50.0f));
  host->last_stream()->render<float>(2 * 48000 * 2);  // 60 dB at 50 dB/s: 1.2 s
  auto status = e->drain_status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].status, "stopped");
  EXPECT_FALSE(e->is_playing("a"));
}

TEST_F(EngineTest, MasterGain) {
  EXPECT_EQ(engine::clamp_gain(std::nanf("")), 1.0f);
  EXPECT_EQ(engine::clamp_gain(-1.0f), 0.0f);
  EXPECT_EQ(engine::clamp_gain(10.0f), 4.0f);
  EXPECT_EQ(engine::clamp_gain(0.5f), 0.5f);

  auto host = fake_host();
  auto e = open(host);
  e->set_volume(0.5f);
  auto stream = host->last_stream();
  stream->render<float>(64);  // nothing sounds: the gain jumps
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  auto out = stream->render<float>(4);
  EXPECT_EQ(out[0], 0.25f);
}

TEST_F(EngineTest, IntegerOutputFormats) {
  struct Case {
    SampleFormat format;
    std::vector<int> want;  // left, right of the first frame, then channel 3
  } cases[] = {
      {SampleFormat::I16, {16383, -8191, 0}},
      {SampleFormat::U16, {49151, 24576, 32768}},
      {SampleFormat::U8, {191, 96, 128}},
  };
  for (const auto& c : cases) {
    auto host = fake_host(c.format, 48000, 3);
    auto e = open(host);
    ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
    auto stream = host->last_stream();
    std::vector<int> got;
    if (c.format == SampleFormat::I16) {
      auto out = stream->render<std::int16_t>(30, 99);
      got = {out[0], out[1], out[2]};
    } else if (c.format == SampleFormat::U16) {
      auto out = stream->render<std::uint16_t>(30, 99);
      got = {out[0], out[1], out[2]};
    } else {
      auto out = stream->render<std::uint8_t>(30, 99);
      got = {out[0], out[1], out[2]};
    }
    EXPECT_EQ(got, c.want) << output::format_name(c.format);
  }
}

// A device buffer larger than the float buffer of the integer formats is mixed in pieces of whole
// frames: every frame carries the voice on channels 1 and 2 and silence on channel 3.
TEST_F(EngineTest, LargeIntegerBufferIsMixedWhole) {
  auto host = fake_host(SampleFormat::I16, 48000, 3);
  auto e = open(host);
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 7.0, std::nullopt).value());
  auto out = host->last_stream()->render<std::int16_t>(3 * 20000 + 2, 99);
  for (std::size_t frame = 0; frame < 20000; ++frame) {
    ASSERT_EQ(out[frame * 3], 16383) << frame;
    ASSERT_EQ(out[frame * 3 + 1], -8191) << frame;
    ASSERT_EQ(out[frame * 3 + 2], 0) << frame;
  }
  auto status = e->drain_status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].position_ms, 20000u * 1000 / 48000);
}

TEST_F(EngineTest, StreamErrorsAreLogged) {
  auto host = fake_host();
  auto e = open(host);
  plenko_test::LogCatcher log;
  host->last_stream()->raise_error("device unplugged");
  EXPECT_NE(
      log.text().find("error plenko_audio::engine: audio output stream error: device unplugged"),
      std::string::npos);
}

// The engine owns its stream: when its destruction returns, the stream is released and no
// render callback runs any more, even while a device thread is rendering.
TEST_F(EngineTest, DestructionReleasesTheStreamBeforeItReturns) {
  auto host = fake_host();
  auto e = open(host);
  auto stream = host->last_stream();
  ASSERT_TRUE(e->play_file_buffered("a", dc_file_, 3000, 1.0, std::nullopt).value());
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    while (!done) stream->render<float>(512);
  });
  std::this_thread::sleep_for(20ms);
  e.reset();
  EXPECT_TRUE(stream->released());
  EXPECT_TRUE(stream->render<float>(64).empty());
  done = true;
  renderer.join();
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
  auto raised = engine::raise_open_file_limit();
  ASSERT_TRUE(raised) << raised.error();
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  EXPECT_EQ(*raised, limit.rlim_cur);
}

}  // namespace

namespace {

// The file is a named pipe: the start blocks in its head decode until the test writes the file,
// so a stop can be placed exactly inside the decode.
TEST_F(EngineTest, StopDuringTheHeadDecodeCancelsTheStart) {
  auto e = open(fake_host());
  const std::string pipe = dir_.file("pipe.wav");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The test holds a writing end, so the decoder's reads wait for data instead of ending.
  const int fd = ::open(pipe.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::expected<bool, std::string> started = std::unexpected(std::string("not run"));
  std::thread starter([&] { started = e->play_file_buffered("c", pipe, 3000, 7.0, std::nullopt); });
  // Once a second descriptor of this process names the pipe, the decoder holds it open.
  auto open_count = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec) == pipe) ++count;
    }
    return count;
  };
  for (int i = 0; i < 2000 && open_count() < 2; ++i) std::this_thread::sleep_for(5ms);
  e->stop("some other cart");
  const std::string bytes = plenko_test::read_file(dc_file_);
  for (std::size_t done = 0; done < bytes.size();) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  starter.join();
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(*started);
  EXPECT_FALSE(e->is_playing("c"));
  e->stop("c");  // a stop after a completed start is another matter
  EXPECT_TRUE(e->play_file_buffered("c", dc_file_, 3000, 7.0, std::nullopt).value());
}

}  // namespace

namespace {

TEST_F(EngineTest, AutocueSkipsTheLeadInAndShortensTheDuration) {
  const std::string file = dir_.file("lead-in.wav");
  ASSERT_TRUE(
      plenko_test::make_wav(file, "if(gte(t,1.5),0.5,0)", "if(gte(t,1.5),0.5,0)", 3.0, 48000));
  struct Case {
    std::uint64_t duration_ms, voice_ms;
  } cases[] = {{3000, 1500}, {1000, 0}};
  for (const auto& c : cases) {
    auto host = fake_host();
    auto e = open(host);
    ASSERT_TRUE(e->play_file_buffered("a", file, c.duration_ms, 7.0, -50.0f).value());
    auto out = host->last_stream()->render<float>(4);
    EXPECT_EQ(out[0], 0.5f);  // the cue point is the first audible frame
    auto status = e->drain_status();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].duration_ms, c.voice_ms);
  }
}

}  // namespace

namespace {

// Callers on several threads start, preload, fade, stop and drain while the device renders and
// refill threads append: nothing is lost or freed under another thread, and a final stop of all
// carts leaves a silent, empty engine.
TEST_F(EngineTest, ConcurrentCallersWhileRendering) {
  auto host = fake_host();
  auto e = open(host, 4);
  auto stream = host->last_stream();
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    while (!done) stream->render<float>(512);
  });
  const std::string carts[] = {"a", "b", "c", "d", "e"};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string& cart = carts[(i + t) % 5];
        switch ((i * 7 + t) % 6) {
          case 0:
          case 1: {
            auto started = e->play_file_buffered(cart, dc_file_, 3000, 0.25, std::nullopt);
            if (!started && started.error() != "no player slot available") ++failures;
            break;
          }
          case 2:
            if (!e->preload(dc_file_, 0.25, std::nullopt)) ++failures;
            break;
          case 3:
            e->fade_out(cart, 50.0f);
            e->set_volume(float(i % 5) / 2.0f);
            break;
          case 4:
            e->stop(cart);
            e->drop_preloads({dc_file_});
            break;
          default:
            for (const auto& s : e->drain_status()) {
              if (s.status != "playing" && s.status != "stopped") ++failures;
            }
            if (i % 12 == 5) e->stop_all();
            break;
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  e->stop_all();
  done = true;
  renderer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(e->drain_status().empty());
  for (float x : stream->render<float>(256)) ASSERT_EQ(x, 0.0f);
}

}  // namespace

namespace {

// A voice holds its head and a ring of fixed size whatever the file's length: the ring is
// refilled ahead of the play position as it plays, no frame comes out dry, and every sample of
// the file comes out once, in order.
TEST_F(EngineTest, VoiceMemoryStaysWithinItsWindowWhileALongFilePlays) {
  constexpr double seconds = 20.0;
  const std::string file = dir_.file("long.wav");
  ASSERT_TRUE(plenko_test::make_wav(file, "0.1+0.8*t/20", "-0.1-0.8*t/20", seconds, 48000));
  auto whole = decode::decode_prefix(file, 0.0);
  ASSERT_TRUE(whole) << whole.error();

  auto host = fake_host();
  const engine::VoiceWindow window{6.0, 3.0, 0.5};
  auto made = Engine::create(std::nullopt, 16, host, window);
  ASSERT_TRUE(made) << made.error();
  auto e = *made;
  ASSERT_TRUE(e->play_file_buffered("long", file, 20000, 2.0, std::nullopt).value());
  auto stream = host->last_stream();

  // Head (2 s, with the decoder's slack) and ring (6 s): far below the file's 20 s.
  const std::size_t bound = std::size_t((3.0 + window.ring_seconds) * 48000 * 2 * sizeof(float));
  std::vector<float> heard;
  std::size_t most = 0;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t call = 0;; ++call) {
    // Twice real time (1024 frames every 10.7 ms): the refill, on its own thread, has a
    // second or more to answer each wake-up even on a busy machine.
    std::this_thread::sleep_until(started + call * 10667us);
    auto memory = e->voice_memory("long");
    ASSERT_TRUE(memory);
    most = std::max(most, memory->bytes);
    ASSERT_EQ(memory->dry_frames, 0u) << "at call " << call;
    auto buffer = stream->render<float>(2048);
    heard.insert(heard.end(), buffer.begin(), buffer.end());
    auto status = e->drain_status();
    ASSERT_EQ(status.size(), 1u);
    if (status[0].status == "stopped") break;
    ASSERT_LT(call, 48000u * 30 / 1024) << "the voice never ended";
  }
  EXPECT_LE(most, bound);
  ASSERT_GE(heard.size(), whole->samples.size());
  for (std::size_t i = 0; i < whole->samples.size(); ++i) {
    ASSERT_EQ(heard[i], whole->samples[i]) << "sample " << i;
  }
  for (std::size_t i = whole->samples.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f);
}

}  // namespace

namespace {

// The process's threads by name, from /proc.
std::map<std::string, std::size_t> thread_names() {
  std::map<std::string, std::size_t> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) ++names[name];
  }
  return names;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& [name, count] : thread_names()) n += count;
  return n;
}

// Sixteen voices refilling and preloads beside them run on the engine's one decoding thread: the
// process has as many threads with sixteen voices as with none, every voice plays its whole file,
// and the thread is gone with the engine.
TEST_F(EngineTest, OneDecodingThreadServesEveryVoiceAndPreload) {
  const std::string file = dir_.file("ramp.wav");
  ASSERT_TRUE(plenko_test::make_wav(file, "0.01+0.04*t/3", "0.02*sin(2*PI*50*t)", 3.0, 48000));
  auto whole = decode::decode_prefix(file, 0.0);
  ASSERT_TRUE(whole) << whole.error();
  const std::size_t decoders_before = thread_names()["list-decode"];

  auto host = fake_host();
  auto made = Engine::create(std::nullopt, 16, host, engine::VoiceWindow{2.0, 1.5, 0.25});
  ASSERT_TRUE(made) << made.error();
  auto e = std::move(*made);
  auto stream = host->last_stream();
  // The thread names itself once it runs.
  ASSERT_TRUE(plenko_test::eventually(
      [&] { return thread_names()["list-decode"] == decoders_before + 1; }));
  const std::size_t idle_threads = thread_count();

  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(e->play_file_buffered(fmt::format("c{}", i), file, 3000, 1.0, std::nullopt));
  }
  std::size_t most_threads = 0;
  std::vector<std::thread> preloaders;
  for (int i = 0; i < 4; ++i) {
    preloaders.emplace_back(
        [&, i] { EXPECT_TRUE(e->preload(i % 2 ? file : dc_file_, 0.5 + i, std::nullopt)); });
  }
  // Rendered as fast as the voices are fed, until all have ended: a late refill only inserts
  // silence, so what comes out in all must be sixteen times the file whatever the scheduling.
  double heard = 0.0;
  std::set<std::string> ended;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ended.size() < 16) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ended.size() << " voices ended";
    most_threads = std::max(most_threads, thread_count());
    bool silent = true;
    for (float x : stream->render<float>(2048)) {
      heard += x;
      silent = silent && x == 0.0f;
    }
    for (const auto& status : e->drain_status()) {
      if (status.status == "stopped") ended.insert(status.cart_id);
    }
    if (silent) std::this_thread::sleep_for(1ms);
  }
  double played = 0.0;
  for (float x : whole->samples) played += x;
  EXPECT_NEAR(heard, 16 * played, std::fabs(played) * 1e-4);
  for (auto& t : preloaders) t.join();
  // The preloaders are the test's own threads, gone before the last look.
  EXPECT_EQ(thread_count(), idle_threads);
  EXPECT_LE(most_threads, idle_threads + 4);
  e.reset();
  EXPECT_EQ(thread_names()["list-decode"], decoders_before);
}

// An output that fails plays nothing any more: its voices are reported stopped once, the stream
// and every voice and head are let go, and starts and preloads fail with the output's error.
TEST_F(EngineTest, AFailedOutputStopsItsVoicesFreesThemAndRefusesWork) {
  const std::string file = dir_.file("long.wav");
  ASSERT_TRUE(plenko_test::make_wav(file, "0.5", "0.5", 10.0, 48000));
  auto host = fake_host();
  auto e = open(host);
  auto stream = host->last_stream();
  ASSERT_TRUE(e->play_file_buffered("a", file, 10000, 1.0, std::nullopt).value());
  ASSERT_TRUE(e->play_file_buffered("b", dc_file_, 3000, 1.0, std::nullopt).value());
  ASSERT_TRUE(e->preload(file, 1.0, std::nullopt));
  stream->render<float>(4800);
  EXPECT_FALSE(e->output_failure());

  stream->raise_error("Entity killed");
  EXPECT_EQ(e->output_failure(), "Entity killed");
  auto stopped = e->drain_status();
  ASSERT_EQ(stopped.size(), 2u);
  for (const auto& s : stopped) {
    EXPECT_EQ(s.status, "stopped") << s.cart_id;
    EXPECT_EQ(s.position_ms, 50u) << s.cart_id;
  }
  EXPECT_TRUE(stream->released());
  EXPECT_FALSE(e->is_playing("a"));
  EXPECT_FALSE(e->voice_memory("a"));
  EXPECT_EQ(e->drop_preloads({file}), 0u);
  EXPECT_TRUE(e->drain_status().empty());

  const std::string refused = "the audio output has failed: Entity killed";
  EXPECT_EQ(e->play_file_buffered("c", dc_file_, 3000, 1.0, std::nullopt).error(), refused);
  EXPECT_EQ(e->preload(dc_file_, 1.0, std::nullopt).error(), refused);
  EXPECT_TRUE(e->drain_status().empty());
}

}  // namespace
