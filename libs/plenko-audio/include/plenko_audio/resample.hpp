#pragma once
// Streaming sample-rate conversion of interleaved stereo float audio.
//
// A cart's audio arrives in pieces (the decoded head, then refill chunks). One StreamResampler
// converts all pieces of one file so that, joined, they equal the conversion of the whole file in
// one go: the converter's delay never appears at the start, and after finish() the output holds
// exactly ceil(input frames * output rate / input rate) frames.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plenko_audio::resample {

// The converter with its bookkeeping (delay still to skip, frames produced). Internal.
class Core;

class StreamResampler {
 public:
  // Fails with "cannot convert {I} Hz to {O} Hz" for a zero rate, and with
  // "cannot convert {I} Hz to {O} Hz: {reason}" when the converter refuses the rates.
  // Equal rates make a passthrough resampler.
  static std::expected<StreamResampler, std::string> create(std::uint32_t input_rate,
                                                            std::uint32_t output_rate);

  StreamResampler(StreamResampler&&) noexcept;
  StreamResampler& operator=(StreamResampler&&) noexcept;
  ~StreamResampler();

  // Converts the next piece (interleaved stereo; a lone last sample of an odd piece is ignored).
  // Input that does not fill a whole converter step waits for the next call, so the result may
  // be empty. Fails with "resampler: {reason}".
  std::expected<std::vector<float>, std::string> process(std::span<const float> samples);
  // The same, appending to `out`: a caller that reserved room for the whole result converts
  // without any copy of its own.
  std::expected<void, std::string> process_into(std::span<const float> samples,
                                                std::vector<float>& out);

  // The rest of the conversion; call once, after the last process().
  std::expected<std::vector<float>, std::string> finish();

  bool is_passthrough() const { return core_ == nullptr; }
  std::uint32_t input_rate() const { return input_rate_; }
  std::uint32_t output_rate() const { return output_rate_; }
  // Input frames received by process() so far.
  std::uint64_t input_frames() const { return input_frames_; }

 private:
  StreamResampler(std::uint32_t input_rate, std::uint32_t output_rate, std::unique_ptr<Core> core);
  std::expected<std::vector<float>, std::string> finish_converting();

  std::uint32_t input_rate_ = 0;
  std::uint32_t output_rate_ = 0;
  std::uint64_t input_frames_ = 0;
  std::unique_ptr<Core> core_;  // null for passthrough
};

}  // namespace plenko_audio::resample
