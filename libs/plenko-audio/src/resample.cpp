/*
 * Passes audio through unchanged behind a streaming interface: create accepts just equal, non-zero
 * rates, so process can copy its samples and finish has nothing held back to return.
 */
#include "plenko_audio/resample.hpp"

#include <fmt/format.h>

namespace plenko_audio::resample {

// Complete at this point so that the destructor and moves below can delete a Core through
// unique_ptr.
class Core {};

StreamResampler::StreamResampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                 std::unique_ptr<Core> core)
    : input_rate_(input_rate), output_rate_(output_rate), core_(std::move(core)) {}
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;
StreamResampler::~StreamResampler() = default;

std::expected<StreamResampler, std::string> StreamResampler::create(std::uint32_t input_rate,
                                                                    std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0 || input_rate != output_rate)
    return std::unexpected(fmt::format("cannot convert {} Hz to {} Hz", input_rate, output_rate));
  return StreamResampler(input_rate, output_rate, nullptr);
}

std::expected<std::vector<float>, std::string> StreamResampler::process(
    std::span<const float> samples) {
  input_frames_ += samples.size() / 2;
  // Clearing the lowest bit keeps whole pairs: 5 samples count as 2 frames and give back 4.
  return std::vector<float>(samples.begin(), samples.begin() + (samples.size() & ~std::size_t{1}));
}

std::expected<std::vector<float>, std::string> StreamResampler::finish() {
  return std::vector<float>{};
}

}  // namespace plenko_audio::resample
