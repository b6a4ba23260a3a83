#include "plenko_audio/decode.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include "plenko_testing/audio_fixtures.hpp"
#include "plenko_testing/test_support.hpp"

using namespace plenko_audio::decode;
namespace fx = plenko_test::audio;

namespace {

constexpr int kRate = 44100;

std::size_t frames_of(const std::vector<float>& s) {
  return s.size() / 2;
}

// A signal at 44.1 kHz from one aevalsrc expression per channel.
fx::Signal levels(std::vector<std::string> channels, std::string layout, double seconds) {
  return fx::Signal{std::move(channels), std::move(layout), kRate, seconds};
}

// Decodes a whole session chunk by chunk: prefix of `first` seconds, then `chunk` seconds a time.
std::vector<float> decode_in_chunks(const std::string& path, double first, double chunk) {
  auto head = decode_prefix(path, first);
  EXPECT_TRUE(head.has_value()) << head.error();
  if (!head) return {};
  std::vector<float> all = head->samples;
  int guard = 0;
  while (head->rest && ++guard < 10000) {
    auto next = decode_session_next_chunk(*head->rest, chunk);
    EXPECT_TRUE(next.has_value()) << next.error();
    if (!next) break;
    all.insert(all.end(), next->samples.begin(), next->samples.end());
    if (next->end_of_stream) head->rest.reset();
  }
  return all;
}

}  // namespace

// Per format: where the tone really starts after decoding (encoders and decoders of some lossy
// formats add delay: MP2 about 11 ms, AAC in ADTS about 23 ms; lossy pre-echo makes the first
// audible frame a few ms early) and how much longer than 5 s the decoded file may be (frame
// padding).
struct FormatCase {
  std::string format;
  std::uint64_t cue_min, cue_max;  // ms
  std::uint64_t extra_ms;          // decoded length beyond 5000 ms, at most
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.format;
}

class EveryFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, DecodesCuesAndProbes) {
  const auto& c = GetParam();
  fx::TempDir dir;
  const auto path = fx::make_audio_file(dir.path(), "tone", fx::format_named(c.format),
                                        fx::tone_after_silence(2.5, 5.0));
  ASSERT_FALSE(path.empty()) << "ffmpeg could not write " << c.format;

  auto whole = decode_prefix(path, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->rate, 44100u);
  EXPECT_FALSE(whole->rest.has_value());
  EXPECT_EQ(whole->cue, 0u);
  const std::size_t whole_frames = frames_of(whole->samples);
  EXPECT_GE(whole_frames, 5u * kRate);
  EXPECT_LE(whole_frames, 5u * kRate + c.extra_ms * kRate / 1000);
  // Silence decodes as silence, and the tone comes out at its level in opposite phase.
  EXPECT_LT(std::abs(whole->samples[kRate]), 0.001f);
  const std::size_t mid = 4 * kRate;
  float peak = 0;
  for (std::size_t i = mid; i < mid + 441; ++i)
    peak = std::max(peak, std::abs(whole->samples[2 * i]));
  EXPECT_NEAR(peak, 0.5f, 0.03f);
  EXPECT_NEAR(whole->samples[2 * mid], -whole->samples[2 * mid + 1], 0.03f);

  auto cued = decode_prefix_cued(path, true, 7.0, -50.0f);
  ASSERT_TRUE(cued.has_value()) << cued.error();
  EXPECT_GE(cued->cue, c.cue_min);
  EXPECT_LE(cued->cue, c.cue_max);
  const float threshold = std::pow(10.0f, -50.0f / 20.0f);
  EXPECT_TRUE(std::abs(cued->samples[0]) >= threshold || std::abs(cued->samples[1]) >= threshold);
  EXPECT_FALSE(cued->rest.has_value());
  // The cued head is the whole decode less its lead-in.
  const std::size_t lead_in = whole_frames - frames_of(cued->samples);
  EXPECT_EQ(lead_in * 1000 / kRate, cued->cue);
  EXPECT_TRUE(
      std::equal(cued->samples.begin(), cued->samples.end(), whole->samples.begin() + lead_in * 2));

  // A decode in chunks gives exactly the samples of the decode in one go.
  EXPECT_EQ(decode_in_chunks(path, 1.0, 2.0), whole->samples);

  auto probe = probe_audio_info(path);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->duration, whole_frames * 1000 / kRate);
}

INSTANTIATE_TEST_SUITE_P(
    Decode, EveryFormat,
    testing::Values(FormatCase{"mp3", 2495, 2505, 30}, FormatCase{"mp2", 2500, 2515, 30},
                    FormatCase{"wav_pcm", 2500, 2500, 0}, FormatCase{"wav_adpcm", 2500, 2500, 5},
                    FormatCase{"flac", 2500, 2500, 0}, FormatCase{"ogg_vorbis", 2490, 2505, 0},
                    FormatCase{"m4a", 2490, 2505, 30}, FormatCase{"aac", 2515, 2530, 50}),
    [](const auto& info) { return info.param.format; });

TEST(Decode, SecondsToFrames) {
  constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(seconds_to_frames(7.0, 44100), 308700u);
  EXPECT_EQ(seconds_to_frames(1.5 / 44100, 44100), 2u);  // halves round away from zero
  EXPECT_EQ(seconds_to_frames(1e30, 48000), kAll);
  for (double none : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(seconds_to_frames(none, 44100), kAll) << none;
}

// A head longer than the file holds the whole file; zero, negative and NaN mean the whole file.
TEST(Decode, PrefixLengths) {
  fx::TempDir dir;
  const auto path = fx::make_audio_file(dir.path(), "three", fx::format_named("wav_pcm"),
                                        fx::tone_after_silence(0, 3.0));
  for (double seconds : {7.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto head = decode_prefix(path, seconds);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(frames_of(head->samples), 3u * kRate) << seconds;
    EXPECT_FALSE(head->rest.has_value());
    EXPECT_EQ(head->cue, 0u);
  }
  // A short head ends on the first packet boundary at or past its length, and leaves a rest.
  auto head = decode_prefix(path, 1.0);
  ASSERT_TRUE(head.has_value());
  EXPECT_GE(frames_of(head->samples), 1u * kRate);
  EXPECT_LT(frames_of(head->samples), 1u * kRate + 16384);
  ASSERT_TRUE(head->rest.has_value());
  EXPECT_EQ(head->rest->name(), path.string());
  EXPECT_EQ(head->rest->rate(), 44100u);
  EXPECT_EQ(head->rest->skipped(), 0u);
  EXPECT_GT(head->rest->decoded(), 0u);
  EXPECT_GT(head->rest->decode_time().count(), 0);
}

// A head for a caller that converts it: at the caller's rate it is kept as decode_prefix keeps
// it; at another it goes to the sink in small pieces that join to decode_prefix's samples, and
// the rest continues where decode_prefix's would. A sink's error is the decode's error.
TEST(Decode, PrefixToASink) {
  fx::TempDir dir;
  const auto tone = fx::tone_after_silence(0.1, 3.0);
  for (const char* format : {"wav_pcm", "mp3", "flac"}) {
    SCOPED_TRACE(format);
    const auto path = fx::make_audio_file(dir.path(), format, fx::format_named(format), tone);
    ASSERT_FALSE(path.empty());
    for (double seconds : {1.0, 0.0}) {
      auto plain = decode_prefix(path, seconds);
      ASSERT_TRUE(plain.has_value()) << plain.error();
      std::vector<float> joined;
      std::size_t pieces = 0, largest = 0;
      auto sink = [&](std::span<const float> piece,
                      std::uint32_t rate) -> std::expected<void, std::string> {
        EXPECT_EQ(rate, 44100u);
        joined.insert(joined.end(), piece.begin(), piece.end());
        ++pieces;
        largest = std::max(largest, piece.size() / 2);
        return {};
      };
      auto streamed = decode_prefix_to(path, seconds, 48000, sink);
      ASSERT_TRUE(streamed.has_value()) << streamed.error();
      EXPECT_TRUE(streamed->samples.empty());
      EXPECT_EQ(streamed->rate, 44100u);
      EXPECT_EQ(joined, plain->samples) << seconds;
      EXPECT_GE(pieces, 2u);
      EXPECT_LE(largest, 4096u + 16384u);
      ASSERT_EQ(streamed->rest.has_value(), plain->rest.has_value());
      if (plain->rest) {
        auto a = decode_session_next_chunk(*plain->rest, 1.0);
        auto b = decode_session_next_chunk(*streamed->rest, 1.0);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->samples, b->samples);
      }

      pieces = 0;
      joined.clear();
      auto kept = decode_prefix_to(path, seconds, 44100, sink);
      ASSERT_TRUE(kept.has_value()) << kept.error();
      EXPECT_EQ(pieces, 0u);
      EXPECT_EQ(kept->samples, plain->samples);
    }
    auto refused = decode_prefix_to(path, 1.0, 48000, [](std::span<const float>, std::uint32_t) {
      return std::expected<void, std::string>(std::unexpected("resampler: no"));
    });
    EXPECT_EQ(refused.error(), "resampler: no");
  }
}

// Every sample type converts to the same float levels; mono is doubled; of 5.1 only the first
// two channels (front left, front right) are kept.
TEST(Decode, SampleTypesAndChannels) {
  fx::TempDir dir;
  struct Case {
    std::string codec;
    float tolerance;
  };
  for (const Case& c : {Case{"pcm_u8", 1.0f / 128}, Case{"pcm_s16le", 1e-4f},
                        Case{"pcm_s24le", 1e-6f}, Case{"pcm_s32le", 1e-6f}, Case{"pcm_f32le", 0},
                        Case{"pcm_f64le", 0}, Case{"flac", 1e-4f}}) {
    SCOPED_TRACE(c.codec);
    const fx::Format format{c.codec, c.codec == "flac" ? "flac" : "wav", {"-c:a", c.codec}};
    auto stereo =
        fx::make_audio_file(dir.path(), c.codec, format, levels({"0.5", "-0.25"}, "stereo", 0.5));
    ASSERT_FALSE(stereo.empty());
    auto head = decode_prefix(stereo, 0);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_NEAR(head->samples[100], 0.5f, c.tolerance);
    EXPECT_NEAR(head->samples[101], -0.25f, c.tolerance);
  }

  auto mono = fx::make_audio_file(dir.path(), "mono", fx::format_named("wav_pcm"),
                                  levels({"0.3*sin(n/10)"}, "mono", 0.5));
  auto head = decode_prefix(mono, 0);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(frames_of(head->samples), std::size_t{kRate / 2});
  for (std::size_t i = 0; i < frames_of(head->samples); ++i)
    ASSERT_EQ(head->samples[2 * i], head->samples[2 * i + 1]) << i;
  EXPECT_NEAR(head->samples[2 * 15], 0.3f * std::sin(1.5f), 1e-4f);

  auto surround =
      fx::make_audio_file(dir.path(), "surround", fx::format_named("flac"),
                          levels({"0.1", "0.2", "0.3", "0.4", "0.5", "0.6"}, "5.1", 0.5));
  head = decode_prefix(surround, 0);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(frames_of(head->samples), std::size_t{kRate / 2});
  EXPECT_NEAR(head->samples[200], 0.1f, 1e-4f);
  EXPECT_NEAR(head->samples[201], 0.2f, 1e-4f);
}

// The autocue cases, on 32-bit float WAV files so that levels and frames are exact.
class Autocue : public testing::Test {
 protected:
  std::string make(const std::string& stem, std::vector<std::string> channels, double seconds) {
    const fx::Format format{"wav_float", "wav", {"-c:a", "pcm_f32le"}};
    return fx::make_audio_file(dir_.path(), stem, format,
                               levels(std::move(channels), "stereo", seconds));
  }
  fx::TempDir dir_;
};

TEST_F(Autocue, FindsTheFirstFrameAtTheThreshold) {
  // |0.01| (-40 dB) from frame 110250 (2.5 s) on, the right channel only; just below -50 dB
  // before it.
  const auto path = make("quiet", {"if(gte(n,110250),0,0.003)", "if(gte(n,110250),-0.01,0)"}, 12);
  auto head = decode_prefix_cued(path, true, 7.0, -50.0f);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->cue, 2500u);
  EXPECT_EQ(head->samples[1], -0.01f);
  EXPECT_EQ(head->samples[0], 0.0f);
  // Topped up to the full head after the lead-in was dropped.
  EXPECT_GE(frames_of(head->samples), 7u * kRate);
  ASSERT_TRUE(head->rest.has_value());
  // And the rest continues exactly where the head stops.
  auto next = decode_session_next_chunk(*head->rest, 100.0);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->end_of_stream);
  EXPECT_EQ(frames_of(head->samples) + frames_of(next->samples), 12u * kRate - 110250u);
}

TEST_F(Autocue, AudibleFirstFrameOrAutocueOffKeepTheHead) {
  const auto path = make("loud", {"0.5", "0.5"}, 9);
  auto plain = decode_prefix(path, 7.0);
  ASSERT_TRUE(plain.has_value());
  for (bool on : {true, false}) {
    auto head = decode_prefix_cued(path, on, 7.0, -50.0f);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(head->cue, 0u);
    EXPECT_EQ(head->samples, plain->samples);
    EXPECT_TRUE(head->rest.has_value());
  }
  // Lead-in silence is kept when autocue is off.
  const auto late = make("late", {"if(gte(n,44100),0.5,0)", "0"}, 3);
  auto head = decode_prefix_cued(late, false, 7.0, -50.0f);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->cue, 0u);
  EXPECT_EQ(frames_of(head->samples), 3u * kRate);
}

// Without anything audible in the first 30 s, or in a short silent file, the search gives up and
// the file plays from its start.
TEST_F(Autocue, GivesUpOnLongOrCompleteSilence) {
  const auto long_silence = make("silent40", {"if(gte(n,1764000),0.5,0)", "0"}, 42);
  auto head = decode_prefix_cued(long_silence, true, 7.0, -50.0f);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->cue, 0u);
  EXPECT_GE(frames_of(head->samples), 7u * kRate);
  EXPECT_LT(frames_of(head->samples), 8u * kRate);
  EXPECT_EQ(head->samples[0], 0.0f);
  EXPECT_TRUE(head->rest.has_value());

  const auto silent = make("silent10", {"0", "0"}, 10);
  head = decode_prefix_cued(silent, true, 7.0, -50.0f);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->cue, 0u);
  EXPECT_GE(frames_of(head->samples), 7u * kRate);
  EXPECT_TRUE(head->rest.has_value());
}

// NaN (from a float WAV) is never audible, whatever the threshold.
TEST_F(Autocue, NotANumberIsNeverAudible) {
  const auto path = make("nan", {"if(lt(n,441),0/0,0.5)", "if(lt(n,441),0/0,0.5)"}, 1);
  auto plain = decode_prefix(path, 7.0);
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(std::isnan(plain->samples[0])) << "the fixture should start with NaN";
  auto head = decode_prefix_cued(path, true, 7.0, -120.0f);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->cue, 10u);
  EXPECT_EQ(head->samples[0], 0.5f);
}

TEST(Decode, ErrorsNameTheFile) {
  fx::TempDir dir;
  const std::string missing = (dir.path() / "missing.wav").string();
  const std::string text = (dir.path() / "notes.mp3").string();
  const std::string empty = (dir.path() / "empty.wav").string();
  plenko_test::write_file(text, "These are not the sounds you are looking for.\n");
  plenko_test::write_file(empty, "");
  // A picture has a stream, but no audio one.
  const std::string picture = (dir.path() / "red.png").string();
  ASSERT_EQ(fx::run_program({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=red:s=16x16",
                             "-frames:v", "1", picture}),
            0);
  // A named pipe nobody writes to must not hang the caller.
  const std::string pipe = (dir.path() / "pipe.wav").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A WAV file with a valid header and no samples.
  const std::string no_samples = (dir.path() / "nothing.wav").string();
  ASSERT_EQ(fx::run_program({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "aevalsrc=0:s=44100:d=0.001", "-frames:a", "0", no_samples}),
            0);

  // The platform's own reason follows the colon where the file is not audio at all.
  struct Case {
    std::string path;
    std::string error;
    bool platform_reason_follows = false;
  };
  const std::string unrecognized = "unrecognized audio format for ";
  const Case cases[] = {
      {missing, "open " + missing + ": No such file or directory"},
      {text, unrecognized + text + ": ", true},
      {empty, unrecognized + empty + ": ", true},
      {dir.path().string(), unrecognized + dir.path().string() + ": Is a directory"},
      {pipe, unrecognized + pipe + ": ", true},
      {picture, "no decodable audio track in " + picture},
      {no_samples, no_samples + ": no audio samples decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const std::string& error :
         {decode_prefix(c.path, 7.0).error(), decode_prefix_cued(c.path, true, 7.0, -50.0f).error(),
          probe_audio_info(c.path).error()}) {
      if (c.platform_reason_follows) {
        EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
    }
  }
}

// A file cut short (a copy that did not finish) plays up to where it stops, without an error.
TEST(Decode, TruncatedFilesEndWhereTheyStop) {
  fx::TempDir dir;
  for (const char* name : {"wav_pcm", "mp3", "flac", "m4a"}) {
    SCOPED_TRACE(name);
    const auto path = fx::make_audio_file(dir.path(), name, fx::format_named(name),
                                          fx::tone_after_silence(0, 4.0));
    ASSERT_FALSE(path.empty());
    const auto full = probe_audio_info(path);
    ASSERT_TRUE(full.has_value()) << full.error();
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
    auto head = decode_prefix(path, 0);
    if (std::string(name) == "m4a") {
      // MP4 keeps its index at the end: a cut file may not open at all, but fails cleanly.
      if (!head) {
        EXPECT_NE(head.error().find(path.string()), std::string::npos) << head.error();
        continue;
      }
    }
    ASSERT_TRUE(head.has_value()) << head.error();
    const auto cut = probe_audio_info(path);
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_GT(cut->duration, full->duration * 4 / 10);
    EXPECT_LT(cut->duration, full->duration * 8 / 10);
    EXPECT_EQ(cut->duration, frames_of(head->samples) * 1000 / kRate);
  }
}

// Paths are file names only: a name that looks like an FFmpeg protocol is not followed, and a
// playlist or concatenation file never makes the decoder open the files it names.
TEST(Decode, NeverOpensOtherFilesOrAddresses) {
  EXPECT_EQ(decode_prefix("concat:/etc/passwd|/etc/hostname", 1.0).error(),
            "open concat:/etc/passwd|/etc/hostname: No such file or directory");

  fx::TempDir dir;
  ASSERT_FALSE(fx::make_audio_file(dir.path(), "real", fx::format_named("wav_pcm"),
                                   fx::tone_after_silence(0, 1.0))
                   .empty());
  const auto concat = dir.path() / "list.ffconcat";
  plenko_test::write_file(concat, "ffconcat version 1.0\nfile 'real.wav'\n");
  const auto playlist = dir.path() / "list.m3u8";
  plenko_test::write_file(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                        (dir.path() / "real.wav").string() + "\n#EXT-X-ENDLIST\n");
  for (const auto& path : {concat, playlist}) {
    EXPECT_FALSE(decode_prefix(path, 1.0).has_value()) << path;
    EXPECT_FALSE(probe_audio_info(path).has_value()) << path;
  }
}

// Title and artist: container tags first, trimmed of Unicode white space; blank ones do not count.
TEST(Decode, ProbeTitleAndArtist) {
  fx::TempDir dir;
  struct Case {
    std::string format;
    std::vector<std::string> metadata;
    std::optional<std::string> title, artist;
  };
  const Case cases[] = {
      {"mp3",
       {"-id3v2_version", "3", "-metadata", "title=\u3000 Morning News\u00a0", "-metadata",
        "artist=Anna Berg"},
       "Morning News",
       "Anna Berg"},
      {"mp3", {"-id3v2_version", "3", "-metadata", "title=   "}, std::nullopt, std::nullopt},
      {"ogg_vorbis",
       {"-metadata", "title=Jingle", "-metadata", "artist=Station"},
       "Jingle",
       "Station"},
      {"m4a", {"-metadata", "title=Weather", "-metadata", "artist= Desk "}, "Weather", "Desk"},
      {"flac", {"-metadata", "artist=Only Artist"}, std::nullopt, "Only Artist"},
      {"wav_pcm", {}, std::nullopt, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " " + std::to_string(i));
    auto path =
        fx::make_audio_file(dir.path(), "tags" + std::to_string(i++), fx::format_named(c.format),
                            fx::tone_after_silence(0, 1.0), c.metadata);
    ASSERT_FALSE(path.empty());
    auto probe = probe_audio_info(path);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->title, c.title);
    EXPECT_EQ(probe->artist, c.artist);
  }
}

// A title that only the ID3v2 tag holds (inside a WAV file's "id3 " chunk) is found there.
TEST(Decode, ProbeTitleFromId3v2InWav) {
  fx::TempDir dir;
  const auto path = fx::make_audio_file(dir.path(), "id3", fx::format_named("wav_pcm"),
                                        fx::tone_after_silence(0, 1.0));
  {
    TagLib::RIFF::WAV::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    file.ID3v2Tag()->setTitle(TagLib::String("  Traffic \u2003", TagLib::String::UTF8));
    file.ID3v2Tag()->setArtist(TagLib::String("Road Desk", TagLib::String::UTF8));
    ASSERT_TRUE(
        file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
  }
  auto probe = probe_audio_info(path);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->title, "Traffic");
  EXPECT_EQ(probe->artist, "Road Desk");
  EXPECT_EQ(probe->duration, 1000u);
}

// Damaged packets: AAC frames whose payload is overwritten keep their headers, so the demuxer
// still finds them and the decoder fails on each one.
class DamagedPackets : public testing::Test {
 protected:
  // Writes a 5 s ADTS file and damages the frames for which `bad(index, count)` is true.
  std::string make(const std::string& stem, const std::function<bool(int, int)>& bad,
                   int* frame_count = nullptr) {
    auto path = fx::make_audio_file(dir_.path(), stem, fx::format_named("aac"),
                                    fx::tone_after_silence(0, 5.0));
    std::string data = plenko_test::read_file(path);
    const auto frames = adts_frames(data);
    const int count = static_cast<int>(frames.size());
    for (int i = 0; i < count; ++i)
      if (bad(i, count))
        for (std::size_t j = frames[i].first + 7; j < frames[i].first + frames[i].second; ++j)
          data[j] = static_cast<char>(0xFF);
    plenko_test::write_file(path, data);
    if (frame_count) *frame_count = count;
    return path.string();
  }
  // Where each ADTS frame starts and how long it is.
  static std::vector<std::pair<std::size_t, std::size_t>> adts_frames(const std::string& data) {
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (std::size_t at = 0; at + 7 <= data.size();) {
      const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
      if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) break;
      const std::size_t length = ((b[3] & 3u) << 11) | (b[4] << 3) | (b[5] >> 5);
      if (length < 7) break;
      frames.emplace_back(at, length);
      at += length;
    }
    return frames;
  }
  fx::TempDir dir_;
};

// A stream that never seems to end stops at the read limit. Every read counts, the one that finds
// the end of the file too: 499999 packets read to their end in 500000 reads, one packet more does
// not. The padding is valid frames that hold no audio, as cheap to read as packets get.
TEST_F(DamagedPackets, ReadLimitCountsTheFinalRead) {
  const auto path = fx::make_audio_file(dir_.path(), "endless", fx::format_named("aac"),
                                        fx::tone_after_silence(0, 1.0));
  const std::string real = plenko_test::read_file(path);
  const std::size_t real_frames = adts_frames(real).size();
  // AAC LC, 44.1 kHz, stereo, 8 bytes long, one raw data block holding only its end element.
  const std::string empty_frame("\xFF\xF1\x50\x80\x01\x1F\xFC\xE0", 8);
  auto pad_to = [&](std::size_t packets) {
    std::string data = real;
    data.reserve(real.size() + (packets - real_frames) * empty_frame.size());
    for (std::size_t i = real_frames; i < packets; ++i) data += empty_frame;
    plenko_test::write_file(path, data);
  };
  pad_to(499999);
  auto whole = probe_audio_info(path);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_GE(whole->duration, 1000u);
  pad_to(500000);
  EXPECT_EQ(
      probe_audio_info(path).error(),
      path.string() +
          ": exceeded 500000 packets without reaching end of stream — likely a malformed file");
}

// One damaged byte can make the decoder stop early in a frame and fail on what is left of it, with
// an error other than "invalid data": that is still one damaged packet, not a failed file.
TEST_F(DamagedPackets, DamageFoundInTheRestOfAPacketIsSkipped) {
  const auto path = fx::make_audio_file(dir_.path(), "flipped", fx::format_named("aac"),
                                        fx::tone_after_silence(1.0, 12.0));
  std::string data = plenko_test::read_file(path);
  const auto frames = adts_frames(data);
  ASSERT_GT(frames.size(), 241u);
  data[frames[241].first + 307] = 0x2a;
  plenko_test::write_file(path, data);
  auto head = decode_prefix(path, 0);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_GT(frames_of(head->samples), 11u * kRate);
}

TEST_F(DamagedPackets, OnlyDamagedFailsOnTheHundredAndFirst) {
  int count = 0;
  const auto path = make(
      "all", [](int, int) { return true; }, &count);
  ASSERT_GT(count, 101);
  EXPECT_EQ(decode_prefix(path, 7.0).error(),
            path + ": 100 consecutive decode errors — likely a malformed file");
  EXPECT_EQ(probe_audio_info(path).error(),
            path + ": 100 consecutive decode errors — likely a malformed file");
}

TEST_F(DamagedPackets, AHundredInARowThenAGoodOneRecovers) {
  plenko_test::LogCatcher log;
  int count = 0;
  const auto path = make(
      "hundred", [](int i, int) { return i >= 10 && i < 110; }, &count);
  ASSERT_GT(count, 120);
  auto head = decode_prefix(path, 0);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_GT(frames_of(head->samples), 0u);
  const std::string warning = fmt::format(
      "warning plenko_audio::decode: {}: skipped 100 undecodable packet(s) ({} decoded OK out of "
      "{} "
      "read) — recovered and reached a clean end-of-stream, likely just a few damaged packets",
      path, count - 100, count + 1);
  EXPECT_NE(log.text().find(warning), std::string::npos) << log.text();
}

TEST_F(DamagedPackets, EndingWhileFailingIsReportedAsTruncated) {
  plenko_test::LogCatcher log;
  const auto path = make("tail", [](int i, int n) { return i >= n - 3; });
  // Decoded in chunks: the warning comes once, with the chunk that reaches the end.
  auto head = decode_prefix(path, 1.0);
  ASSERT_TRUE(head.has_value()) << head.error();
  ASSERT_TRUE(head->rest.has_value());
  EXPECT_EQ(log.text().find("skipped"), std::string::npos);
  for (;;) {
    auto next = decode_session_next_chunk(*head->rest, 2.0);
    ASSERT_TRUE(next.has_value()) << next.error();
    if (next->end_of_stream) break;
  }
  EXPECT_EQ(head->rest->skipped(), 3u);
  EXPECT_EQ(head->rest->consecutive_errors(), 3u);
  EXPECT_NE(log.text().find(": skipped 3 undecodable packet(s) ("), std::string::npos);
  EXPECT_NE(log.text().find(" — end-of-stream was reached while still failing, likely truncated "
                            "or partially corrupt"),
            std::string::npos)
      << log.text();
}
