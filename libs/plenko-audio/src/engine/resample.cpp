#include "plenko_audio/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace plenko_audio::resample {

namespace {

// Input frames per converter step: every call into the converter is exactly this long.
constexpr std::size_t kStepFrames = 1024;

struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

}  // namespace

class Core {
 public:
  Core(soxr_t soxr, std::uint32_t input_rate, std::uint32_t output_rate)
      : soxr_(soxr),
        input_rate_(input_rate),
        output_rate_(output_rate),
        // libsoxr aligns its output with its input by itself; whatever delay it reports up
        // front is still skipped so that no frame before the first input frame comes out.
        frames_to_skip_(static_cast<std::uint64_t>(std::llround(soxr_delay(soxr)))),
        // The converter hands out bursts of up to about two steps' worth; room for that keeps a
        // step to one call in practice (run() copes with less).
        step_output_((max_step_output() + 1) * 2),
        silence_(kStepFrames * 2, 0.0f) {}

  // Whole frames received but not yet taken by the converter.
  std::vector<float> pending;

  std::size_t need() const { return kStepFrames; }

  // Output frames that converting `input_frames` can give at most, with the converter's bursts.
  std::size_t output_room(std::size_t input_frames) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(input_frames) * output_rate_ /
                                    input_rate_) +
           max_step_output();
  }
  std::uint64_t frames_produced() const { return frames_produced_; }

  // One converter step over `frames` input frames. Appends the converted frames to `result` and
  // returns the input frames used.
  std::expected<std::size_t, std::string> run(const float* input, std::size_t frames,
                                              std::vector<float>& result) {
    std::size_t used = 0;
    // The converter takes the whole step in one call unless its output buffer fills up; a call
    // that neither takes input nor gives output means it is stuck, which ends the step.
    for (int calls = 0; used < frames; ++calls) {
      std::size_t idone = 0, odone = 0;
      if (soxr_error_t e = soxr_process(soxr_.get(), input + used * 2, frames - used, &idone,
                                        step_output_.data(), step_output_.size() / 2, &odone)) {
        return std::unexpected(fmt::format("resampler: {}", e));
      }
      append(odone, result);
      used += idone;
      if (idone == 0 && odone == 0) {
        if (calls > 0) return std::unexpected("resampler: the converter made no progress");
      }
    }
    return used;
  }

  // A partial step: the first `real` frames of `input` followed by silence to a full step.
  std::expected<void, std::string> run_partial(const float* input, std::size_t real,
                                               std::vector<float>& result) {
    std::vector<float> step(kStepFrames * 2, 0.0f);
    std::copy_n(input, real * 2, step.begin());
    auto used = run(step.data(), kStepFrames, result);
    if (!used) return std::unexpected(used.error());
    return {};
  }

  std::expected<void, std::string> run_silence(std::vector<float>& result) {
    auto used = run(silence_.data(), kStepFrames, result);
    if (!used) return std::unexpected(used.error());
    return {};
  }

  // Silence steps the flush may need at most to bring out `missing` more frames. The converter's
  // reported delay leaves out the latency of its decimation stages (at 384 kHz to 8 kHz about
  // 60 steps' worth), so a margin of output frames, counted at the input rate, covers that too.
  std::uint64_t flush_step_limit(std::uint64_t missing) const {
    constexpr double kLatencyMarginFrames = 8192;
    const double out_frames = static_cast<double>(missing) +
                              std::max(soxr_delay(soxr_.get()), 0.0) + kLatencyMarginFrames;
    const double in_frames = out_frames * input_rate_ / output_rate_;
    return static_cast<std::uint64_t>(std::ceil(in_frames / kStepFrames)) + 4;
  }

  void set_frames_produced(std::uint64_t n) { frames_produced_ = n; }

 private:
  // Output frames of two steps, rounded up, with a margin.
  std::size_t max_step_output() const {
    return static_cast<std::size_t>(
               (static_cast<std::uint64_t>(kStepFrames) * output_rate_ + input_rate_ - 1) /
               input_rate_) *
               2 +
           16;
  }

  void append(std::size_t frames, std::vector<float>& result) {
    std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_to_skip_));
    frames_to_skip_ -= skip;
    result.insert(result.end(), step_output_.begin() + skip * 2, step_output_.begin() + frames * 2);
    frames_produced_ += frames - skip;
  }

  std::unique_ptr<soxr, SoxrDeleter> soxr_;
  std::uint32_t input_rate_;
  std::uint32_t output_rate_;
  std::uint64_t frames_to_skip_;
  std::uint64_t frames_produced_ = 0;
  std::vector<float> step_output_;
  std::vector<float> silence_;
};

StreamResampler::StreamResampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                 std::unique_ptr<Core> core)
    : input_rate_(input_rate), output_rate_(output_rate), core_(std::move(core)) {}
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;
StreamResampler::~StreamResampler() = default;

std::expected<StreamResampler, std::string> StreamResampler::create(std::uint32_t input_rate,
                                                                    std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0)
    return std::unexpected(fmt::format("cannot convert {} Hz to {} Hz", input_rate, output_rate));
  if (input_rate == output_rate) return StreamResampler(input_rate, output_rate, nullptr);

  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: a voice's refill already runs on its own thread, and up to 16 voices per list
  // must not fight over the cores.
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t soxr = soxr_create(input_rate, output_rate, 2, &error, &io, &quality, &runtime);
  if (error || !soxr) {
    if (soxr) soxr_delete(soxr);
    return std::unexpected(fmt::format("cannot convert {} Hz to {} Hz: {}", input_rate, output_rate,
                                       error ? error : "converter not created"));
  }
  return StreamResampler(input_rate, output_rate,
                         std::make_unique<Core>(soxr, input_rate, output_rate));
}

std::expected<std::vector<float>, std::string> StreamResampler::process(
    std::span<const float> samples) {
  std::vector<float> result;
  auto done = process_into(samples, result);
  if (!done) return std::unexpected(done.error());
  return result;
}

std::expected<void, std::string> StreamResampler::process_into(std::span<const float> samples,
                                                               std::vector<float>& out) {
  const std::size_t frames = samples.size() / 2;
  input_frames_ += frames;
  try {
    if (!core_) {
      out.insert(out.end(), samples.begin(), samples.begin() + frames * 2);
      return {};
    }
    const std::size_t step = core_->need();
    auto& pending = core_->pending;
    const std::size_t room = core_->output_room(pending.size() / 2 + frames) * 2;
    if (out.capacity() - out.size() < room)
      out.reserve(std::max(out.size() + room, out.capacity() + out.capacity() / 2));
    std::size_t used = 0;
    // Only a step's remainder waits in `pending`: whole steps go to the converter from the input.
    if (!pending.empty()) {
      used = std::min(frames, step - pending.size() / 2);
      pending.insert(pending.end(), samples.begin(), samples.begin() + used * 2);
      if (pending.size() / 2 < step) return {};
      auto ran = core_->run(pending.data(), step, out);
      if (!ran) return std::unexpected(ran.error());
      pending.clear();
    }
    while (frames - used >= step) {
      auto ran = core_->run(samples.data() + used * 2, step, out);
      if (!ran) return std::unexpected(ran.error());
      used += *ran;
    }
    pending.insert(pending.end(), samples.begin() + used * 2, samples.begin() + frames * 2);
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected("resampler: out of memory");
  }
}

std::expected<std::vector<float>, std::string> StreamResampler::finish() {
  if (!core_) return std::vector<float>{};
  try {
    return finish_converting();
  } catch (const std::bad_alloc&) {
    return std::unexpected("resampler: out of memory");
  }
}

std::expected<std::vector<float>, std::string> StreamResampler::finish_converting() {
  const auto target = static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(input_frames_) * output_rate_ + input_rate_ - 1) /
      input_rate_);
  std::vector<float> result;
  auto& pending = core_->pending;
  if (!pending.empty()) {
    auto done = core_->run_partial(pending.data(), pending.size() / 2, result);
    if (!done) return std::unexpected(done.error());
    pending.clear();
  }
  // Push silence through until the converter has given out every frame of the stream; the
  // limit only guards against a converter that stops producing.
  const std::uint64_t limit =
      core_->flush_step_limit(target - std::min(target, core_->frames_produced()));
  for (std::uint64_t steps = 0; core_->frames_produced() < target; ++steps) {
    if (steps >= limit) return std::unexpected("resampler: the flush did not reach the end");
    auto done = core_->run_silence(result);
    if (!done) return std::unexpected(done.error());
  }
  const std::uint64_t excess =
      std::min<std::uint64_t>(core_->frames_produced() - target, result.size() / 2);
  result.resize(result.size() - excess * 2);
  core_->set_frames_produced(target);
  return result;
}

}  // namespace plenko_audio::resample
