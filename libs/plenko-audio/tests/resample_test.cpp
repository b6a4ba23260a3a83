#include "plenko_audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using plenko_audio::resample::StreamResampler;

namespace {

std::vector<float> tone(std::size_t frames, double rate, double hz) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
    s[2 * i + 1] = -s[2 * i];
  }
  return s;
}

// Feeds `input` in pieces of the given sizes (cycled) and returns everything that comes out.
std::vector<float> convert(StreamResampler& r, const std::vector<float>& input,
                           const std::vector<std::size_t>& piece_frames) {
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    std::size_t n = std::min(piece_frames[i % piece_frames.size()] * 2, input.size() - at);
    auto piece = r.process(std::span(input).subspan(at, n));
    EXPECT_TRUE(piece.has_value()) << piece.error();
    if (!piece) return out;
    out.insert(out.end(), piece->begin(), piece->end());
    at += n;
  }
  auto tail = r.finish();
  EXPECT_TRUE(tail.has_value()) << tail.error();
  if (!tail) return out;
  out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

std::uint64_t expected_frames(std::uint64_t in, std::uint64_t from, std::uint64_t to) {
  return (in * to + from - 1) / from;
}

}  // namespace

TEST(StreamResampler, ZeroRatesAreRefused) {
  EXPECT_EQ(StreamResampler::create(0, 48000).error(), "cannot convert 0 Hz to 48000 Hz");
  EXPECT_EQ(StreamResampler::create(44100, 0).error(), "cannot convert 44100 Hz to 0 Hz");
}

TEST(StreamResampler, EqualRatesPassThrough) {
  auto r = StreamResampler::create(48000, 48000);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_passthrough());
  std::vector<float> five{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  auto out = r->process(five);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(r->input_frames(), 2u);
  EXPECT_TRUE(r->finish()->empty());
}

// The joined pieces are exactly ceil(in * out / in_rate) frames long, whatever the piece sizes.
TEST(StreamResampler, ExactLengthOverAnyPieces) {
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {44100, 48000, 44100, {44100}},
      {44100, 48000, 44100, {1, 333, 1023, 1024, 1025, 7000}},
      {44100, 48000, 1, {1}},
      {48000, 44100, 48000, {4096, 17}},
      {22050, 48000, 30000, {500}},
      {96000, 44100, 96001, {2048}},
      {8000, 192000, 8001, {100, 3000}},
      {192000, 8000, 192001, {9999}},
      {32000, 48000, 777, {777}},  // less than one step: everything comes from finish()
      // Steep down-conversion: the flush has to push silence through the converter's decimation
      // stages, far longer than the delay it reports.
      {48000, 8000, 1, {1}},
      {96000, 8000, 100000, {2048}},
      {176400, 11025, 4097, {4097}},
      {384000, 48000, 1024, {1024}},
      {384000, 8000, 5000, {1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", " << c.frames << " frames");
    auto r = StreamResampler::create(c.from, c.to);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto out = convert(*r, tone(c.frames, c.from, 440), c.pieces);
    EXPECT_EQ(out.size() / 2, expected_frames(c.frames, c.from, c.to));
    EXPECT_EQ(out.size() % 2, 0u);
  }
}

TEST(StreamResampler, SingleFrameGivesTwoFrames) {
  auto r = StreamResampler::create(44100, 48000);
  auto out = convert(*r, std::vector<float>{0.5f, 0.5f}, {1});
  EXPECT_EQ(out.size(), 4u);
}

TEST(StreamResampler, PieceSmallerThanAStepWaitsForFinish) {
  auto r = StreamResampler::create(44100, 48000);
  auto piece = r->process(tone(500, 44100, 440));
  ASSERT_TRUE(piece.has_value());
  EXPECT_TRUE(piece->empty());
  auto tail = r->finish();
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->size() / 2, expected_frames(500, 44100, 48000));
}

// An impulse lands where its time says: the converter's delay never shows at the start.
TEST(StreamResampler, OutputIsAlignedWithInput) {
  for (std::size_t at : {0u, 1000u, 30000u}) {
    SCOPED_TRACE(at);
    std::vector<float> in(44100 * 2, 0.0f);
    in[at * 2] = in[at * 2 + 1] = 1.0f;
    auto r = StreamResampler::create(44100, 48000);
    auto out = convert(*r, in, {4410});
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i)
      if (std::abs(out[i * 2]) > std::abs(out[peak * 2])) peak = i;
    EXPECT_NEAR(static_cast<double>(peak), at * 48000.0 / 44100.0, 1.0);
  }
}

// Pieces of different sizes give the same samples as one piece: the seams are inaudible.
TEST(StreamResampler, PiecesEqualOneGo) {
  auto input = tone(20000, 44100, 1000);
  auto whole = StreamResampler::create(44100, 48000);
  auto pieces = StreamResampler::create(44100, 48000);
  auto a = convert(*whole, input, {20000});
  auto b = convert(*pieces, input, {3, 1500, 64});
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
  // And the tone survives with its level: compare the middle's peak to the input's.
  float peak = 0;
  for (std::size_t i = a.size() / 4; i < a.size() * 3 / 4; ++i) peak = std::max(peak, a[i]);
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}
