#pragma once
// The voices of an engine as the render callback and the refill threads share them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plenko_audio::engine {

// A voice's decoded samples (interleaved stereo floats) in segments of about one second.
// A long file never lives in one growing vector: appending never copies what is already there,
// and what the voices lock guards stays constant-time work.
//
// One writer at a time (the start, then the voice's refill thread) stages samples outside the
// voices lock and makes them visible with publish() under it; the render callback reads only
// below the published size, under the same lock.
class SampleStore {
 public:
  explicit SampleStore(std::size_t segment_samples);
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // Published samples (read under the voices lock).
  std::size_t size() const { return size_; }
  std::size_t segment_samples() const { return segment_; }
  // The contiguous published run that starts at `index` (< size()): its first sample and length.
  std::span<const float> run(std::size_t index) const {
    if (index < head_size_) return {head_.data() + index, std::min(head_size_, size_) - index};
    std::size_t segment = (index - head_size_) / segment_;
    std::size_t offset = index - head_size_ - segment * segment_;
    std::size_t length = std::min(segment_ - offset, size_ - index);
    return {table_[segment] + offset, length};
  }

  // Writer side, outside the voices lock. May throw std::bad_alloc; nothing is published then.
  // The decoded head becomes the first piece as it is, without a copy: a start is not held up
  // by copying seconds of audio. Only before anything else is staged.
  void adopt_head(std::vector<float>&& head);
  void reserve(std::size_t samples);
  void stage(std::span<const float> samples);
  // Under the voices lock: constant-time.
  void publish();
  // Writer side again, after the lock is released: frees what publish() retired.
  void after_publish();

 private:
  void ensure_table(std::size_t segments);

  std::size_t segment_;
  std::vector<float> head_;    // read by the render callback
  std::size_t head_size_ = 0;  // whole frames of head_
  std::vector<float*> table_;  // read by the render callback
  std::size_t size_ = 0;       // published length
  // Writer-only state.
  std::vector<float*> staged_segments_;
  std::vector<float*> spare_table_;  // a larger table for publish() to swap in, or the retired one
  bool spare_ready_ = false;
  float* tail_ = nullptr;  // the segment that holds staged_size_ when it is not at a boundary
  std::vector<std::unique_ptr<float[]>> owned_;
  std::size_t staged_size_ = 0;
};

struct Fade {
  double gain = 1.0;
  double step = 1.0;
};

struct ActiveVoice {
  std::optional<Fade> fade;
  std::shared_ptr<SampleStore> samples;
  std::size_t position = 0;  // index of the next sample; always even
  std::uint64_t duration_ms = 0;
  std::uint64_t token = 0;
  std::uint32_t rate = 0;
  float left_db = -125.0f;
  float right_db = -125.0f;
  bool finished = false;
  bool end_of_file = false;
};

using VoiceMap = std::map<std::string, ActiveVoice>;

struct Voices {
  std::mutex mutex;
  VoiceMap map;
};

}  // namespace plenko_audio::engine
