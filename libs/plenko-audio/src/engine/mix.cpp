/*
 * Mixes the playing voices into a device buffer and hands out the callbacks that an audio output
 * calls. A render call loads the target gain and runs mix_into, which applies queued commands,
 * adds each unfinished voice's stereo frames through mix_voice, closes the block in Voices, then
 * applies the smoothed gain and the clamp. F32 output is mixed straight into the device buffer,
 * while the integer formats go through a scratch buffer in pieces. The smoothed gain lives in the
 * callback's state and carries over from block to block. The rewind and heard callbacks act on the
 * Voices object they are given.
 */
#include "plenko_audio/mix.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plenko_audio::engine {
namespace {

constexpr double fade_floor = 0.001;  // -60 dB: a fade that reaches it is over
constexpr float meter_floor = 0.0001f;
// The glide in mix_into only approaches its target, so a gain this close is set equal to it. Later
// blocks can then take the constant-gain path.
constexpr float gain_settled = 0.00001f;
constexpr std::size_t scratch_samples = 16384;

// Not-a-number and infinities become silence: one NaN from a damaged float file would otherwise
// poison the output, and converting NaN to an integer is undefined.
inline float clamp_sample(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -1.0f, 1.0f);
}

inline float meter_db(float peak) {
  if (peak <= meter_floor) return silence_db;
  return std::max(20.0f * std::log10(peak), silence_db);
}

// A peak ignores values that are not finite: they are no level.
inline float peak_of(float peak, float x) {
  float a = std::fabs(x);
  return std::isfinite(a) && a > peak ? a : peak;
}

// `base`: the output frame the buffer starts at.
void mix_voice(Slot& voice, float* buffer, std::size_t frames, std::size_t stride,
               std::uint64_t base, bool& mixed) {
  float peak_left = 0.0f;
  float peak_right = 0.0f;
  std::size_t done = 0;
  VoiceStore& store = *voice.store;
  // One reading bounds the whole loop: samples the refill adds meanwhile wait for the next block.
  // Positions count samples, two to a frame.
  const std::size_t written = store.written();
  while (done < frames && voice.position + 2 <= written) {
    auto run = store.run(voice.position, written);
    std::size_t count = std::min(frames - done, run.size() / 2);
    const float* in = run.data();
    float* out = buffer + done * stride;
    if (voice.fading) {
      // The gain is multiplied after use, so a fade's first frame plays at its full starting gain
      // of 1.0. It is written back after the run, so the next run or block carries on from there.
      double gain = voice.fade.gain;
      const double step = voice.fade.step;
      for (std::size_t i = 0; i < count; ++i, in += 2, out += stride) {
        const float g = static_cast<float>(gain);
        const float l = in[0] * g;
        const float r = in[1] * g;
        gain *= step;
        out[0] += l;
        out[1] += r;
        peak_left = peak_of(peak_left, l);
        peak_right = peak_of(peak_right, r);
      }
      voice.fade.gain = gain;
    } else {
      for (std::size_t i = 0; i < count; ++i, in += 2, out += stride) {
        out[0] += in[0];
        out[1] += in[1];
        peak_left = peak_of(peak_left, in[0]);
        peak_right = peak_of(peak_right, in[1]);
      }
    }
    voice.position += count * 2;
    done += count;
  }
  if (done > 0) mixed = true;
  const bool end_of_file = store.end_of_file();
  // The end of file is read before the samples are looked at again, so a refill that writes its
  // last piece and then finishes is never taken as ended too early.
  const bool at_end = voice.position + 2 > store.written();
  // Only a shortfall with more data still to come counts as dry: 500 frames ready for a block of
  // 512 count 12, unless the file has ended there.
  if (done < frames && !(at_end && end_of_file)) store.count_dry_frames(frames - done);
  if (voice.fading) {
    // Frames the voice could not play (its refill is late) still count, so a fade ends on time.
    if (done < frames) voice.fade.gain *= std::pow(voice.fade.step, double(frames - done));
    if (voice.fade.gain <= fade_floor) {
      voice.finished = true;
      // A fade ends at the block's end, even when it crossed the floor earlier. If the file ran
      // out too, the nearer end below replaces this one.
      voice.finished_at = base + frames;
    }
  }
  if (at_end && end_of_file) {
    voice.finished = true;
    // Only played frames count here, because Voices::rewind uses this position. With base 4800 and
    // 100 last frames in a block of 480, it is 4900, and a rewind to 4800 takes the voice back 100
    // frames, not 480.
    voice.finished_at = base + done;
  }
  // This comes once the position is final: it frees ring room for the refill and may wake it.
  store.played_to(voice.position);
  voice.left_peak_db = meter_db(peak_left);
  voice.right_peak_db = meter_db(peak_right);
}

}  // namespace

// Gives the share of the remaining distance that the gain covers per frame, for a time constant of
// 3 ms. At 48000 Hz that is 144 frames and a coefficient of about 0.0069. A rate of 0 counts as 1
// to keep the divisor above zero.
float gain_coefficient(std::uint32_t rate) {
  const float r = static_cast<float>(std::max<std::uint32_t>(rate, 1));
  return 1.0f - std::exp(-1.0f / (0.003f * r));
}

void mix_into(Voices& voices, float* buffer, std::size_t samples, float& gain, float coefficient,
              std::uint16_t channels, float target) {
  const std::size_t stride = channels >= 3 ? channels : 2;
  // Voices add to the buffer, so it must start at zero. This also silences channels past the
  // second and any incomplete frame at the end.
  std::fill(buffer, buffer + samples, 0.0f);
  const std::size_t frames = samples / stride;
  bool mixed = false;
  voices.apply_commands();
  const std::uint64_t base = voices.rendered();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    Slot& voice = voices.slot(i);
    if (voice.finished || !voice.store) continue;
    mix_voice(voice, buffer, frames, stride, base, mixed);
  }
  // Called even when nothing was mixed, so the rendered position keeps counting through silence.
  // It must follow the loop because it records the positions and peaks that mix_voice leaves in
  // the slots.
  voices.end_block(frames);
  if (!mixed) {
    // With no sound to click, the gain jumps, and the next voice starts at the current volume
    // instead of gliding to it.
    gain = target;
    return;
  }
  if (std::fabs(target - gain) < gain_settled) {
    gain = target;
    for (std::size_t i = 0; i < samples; ++i) buffer[i] = clamp_sample(buffer[i] * target);
    return;
  }
  float g = gain;
  for (std::size_t start = 0; start < samples; start += stride) {
    // The gain moves once per frame, not per sample, so the channels of a frame stay in balance.
    g += (target - g) * coefficient;
    const std::size_t end = std::min(samples, start + stride);
    for (std::size_t i = start; i < end; ++i) buffer[i] = clamp_sample(buffer[i] * g);
  }
  if (std::fabs(target - g) < gain_settled) g = target;
  gain = g;
}

// Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767. The cast drops the fraction.
std::int16_t to_i16(float x) {
  float v = clamp_sample(x) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Silence sits at 32768, 1.0 gives 65535 and -1.0 gives 1.
std::uint16_t to_u16(float x) {
  float v = clamp_sample(x) * 32767.0f + 32768.0f;
  return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f));
}

std::uint8_t to_u8(float x) {
  float v = clamp_sample(x) * 127.0f + 128.0f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

namespace {

struct RenderState {
  std::shared_ptr<Voices> voices;
  std::shared_ptr<std::atomic<float>> master_gain;
  float gain;
  float coefficient;
  std::uint16_t channels;
  std::vector<float> scratch;
};

template <typename T, T (*convert)(float)>
void render_integer(RenderState& state, void* data, std::size_t samples) {
  const float target = state.master_gain->load(std::memory_order_relaxed);
  T* out = static_cast<T*>(data);
  // Render in whole frames so a long device buffer is mixed in pieces without allocating.
  const std::size_t stride = state.channels >= 3 ? state.channels : 2;
  // Rounded down to whole frames: with 6 channels, 16384 scratch samples give pieces of 16380.
  // Each piece is a block of its own to Voices, so commands can take effect between pieces.
  const std::size_t piece = state.scratch.size() / stride * stride;
  for (std::size_t start = 0; start < samples;) {
    std::size_t count = std::min(piece, samples - start);
    mix_into(*state.voices, state.scratch.data(), count, state.gain, state.coefficient,
             state.channels, target);
    for (std::size_t i = 0; i < count; ++i) out[start + i] = convert(state.scratch[i]);
    start += count;
  }
}

}  // namespace

output::RenderCallback make_render_callback(std::shared_ptr<Voices> voices,
                                            std::shared_ptr<std::atomic<float>> master_gain,
                                            output::SampleFormat format, std::uint32_t rate,
                                            std::uint16_t channels) {
  auto state = std::make_shared<RenderState>();
  state->voices = std::move(voices);
  state->master_gain = std::move(master_gain);
  // Starting at the current master gain avoids a glide from zero in the first block.
  state->gain = state->master_gain->load();
  state->coefficient = gain_coefficient(rate);
  state->channels = channels;
  using output::SampleFormat;
  switch (format) {
    case SampleFormat::F32:
      return [state](void* data, std::size_t samples) {
        const float target = state->master_gain->load(std::memory_order_relaxed);
        mix_into(*state->voices, static_cast<float*>(data), samples, state->gain,
                 state->coefficient, state->channels, target);
      };
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::U8:
      break;
    default:
      return nullptr;
  }
  // At least one frame must fit even with more channels than scratch_samples, or the piece length
  // in render_integer would be 0 and its loop would never end.
  state->scratch.assign(std::max<std::size_t>(scratch_samples, channels), 0.0f);
  if (format == SampleFormat::I16) {
    return [state](void* d, std::size_t n) { render_integer<std::int16_t, to_i16>(*state, d, n); };
  }
  if (format == SampleFormat::U16) {
    return [state](void* d, std::size_t n) { render_integer<std::uint16_t, to_u16>(*state, d, n); };
  }
  return [state](void* d, std::size_t n) { render_integer<std::uint8_t, to_u8>(*state, d, n); };
}

// The returned count can be lower than the one asked for, as a voice may no longer hold samples
// that far back.
output::RewindCallback make_rewind_callback(std::shared_ptr<Voices> voices) {
  return [voices = std::move(voices)](std::size_t frames) { return voices->rewind(frames); };
}

// The first call switches the shown positions and levels from the block last mixed to the one
// being heard.
output::HeardCallback make_heard_callback(std::shared_ptr<Voices> voices) {
  return [voices = std::move(voices)](std::uint64_t frames) { voices->heard(frames); };
}

}  // namespace plenko_audio::engine
