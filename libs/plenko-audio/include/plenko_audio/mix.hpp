#pragma once
// The render side of an engine: mixing the voices into a device buffer with fades, meters, the
// smoothed master gain and the final clamp, and the conversions to the integer formats.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "plenko_audio/output.hpp"
#include "plenko_audio/voice.hpp"

namespace plenko_audio::engine {

// The one-pole smoothing step per frame for a 3 ms time constant at `rate` Hz.
float gain_coefficient(std::uint32_t rate);

// Applies the queued commands, then mixes the voices into `buffer` (`samples` interleaved samples
// of `channels` channels; the voices feed channels 1 and 2). `gain` is the gain applied last and
// moves towards `target`. Takes no lock and allocates nothing.
void mix_into(Voices& voices, float* buffer, std::size_t samples, float& gain, float coefficient,
              std::uint16_t channels, float target);

// One mixed sample in the device's integer formats; a sample that is not finite is silence.
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);
std::uint8_t to_u8(float x);

// The render callback of a stream of `format` (F32, I16, U16 or U8) over the engine's voices
// and master gain. The integer formats mix through a float buffer sized up front for
// `max_samples` (larger device buffers are rendered in pieces), so rendering never allocates.
output::RenderCallback make_render_callback(std::shared_ptr<Voices> voices,
                                            std::shared_ptr<std::atomic<float>> master_gain,
                                            output::SampleFormat format, std::uint32_t rate,
                                            std::uint16_t channels);

// The rewind callback of a stream over the engine's voices (see Voices::rewind).
output::RewindCallback make_rewind_callback(std::shared_ptr<Voices> voices);

// The heard callback of a stream over the engine's voices (see Voices::heard).
output::HeardCallback make_heard_callback(std::shared_ptr<Voices> voices);

}  // namespace plenko_audio::engine
