#pragma once
// The voices of an engine as the render callback sees them.
//
// The render callback never waits for another thread: control calls reach it through a bounded
// single-producer single-consumer command queue, it owns a fixed set of voice slots, and it
// publishes each slot's position, meters and end state in atomics that status reads take without
// a lock. A voice's decoded audio lives in a VoiceStore of bounded size that the engine's decode
// worker keeps filled ahead of the play position. The render side never frees anything: stores are
// owned by the control side, which frees a retired one only after the render side has confirmed
// (through the applied command count) that it no longer points at it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace plenko_audio::engine {

// The level a meter shows for silence (and for anything quieter), in dB.
constexpr float silence_db = -125.0f;

// Wakes the one thread that writes to many stores (an engine's decode worker). A futex, so the
// render callback and control calls can wake it without a lock.
class Waker {
 public:
  // Read before looking for work, then passed to `wait`: a wake in between is never lost.
  std::uint32_t seen() const { return count_.load(std::memory_order_acquire); }
  void wait(std::uint32_t seen) const { count_.wait(seen, std::memory_order_acquire); }
  void wake() {
    count_.fetch_add(1, std::memory_order_release);
    count_.notify_one();
  }

 private:
  std::atomic<std::uint32_t> count_{0};
};

// How far behind its play position a voice keeps what it played (in samples), so that a rewrite
// of the output can play it again: more than the sound server ever holds ahead of the speaker
// (the output's 250 ms queue target), up to a 96 kHz device.
constexpr std::size_t kept_behind_samples = 2 * 32768;

// A voice's decoded samples (interleaved stereo floats at the device rate): the decoded head,
// kept whole, then a ring of fixed size that the writer fills ahead of the play position and the
// render callback empties. One writer (the decode worker) and one reader (the render callback).
// Positions are absolute sample indexes from the start of the voice.
class VoiceStore {
 public:
  // `ring_samples` 0: the head is the whole file. The render callback wakes the writer's waker
  // once fewer than `low_water_samples` are left to play and the writer has asked for room.
  VoiceStore(std::vector<float>&& head, std::size_t ring_samples, std::size_t low_water_samples,
             Waker* waker = nullptr);
  VoiceStore(const VoiceStore&) = delete;
  VoiceStore& operator=(const VoiceStore&) = delete;

  // Reader side (the render callback).
  // Samples written so far: everything below this index can be read.
  std::size_t written() const { return written_.load(std::memory_order_acquire); }
  // The contiguous run that starts at `index` (< written()).
  std::span<const float> run(std::size_t index, std::size_t written) const {
    if (index < head_size_) return {head_.data() + index, std::min(head_size_, written) - index};
    const std::size_t offset = (index - head_size_) % ring_size_;
    return {ring_.get() + offset, std::min(ring_size_ - offset, written - index)};
  }
  // Everything below `position` has been played: its room may be written again, all but the last
  // samples before the furthest position played, which a rewind may play again.
  void played_to(std::size_t position);
  // How many samples before `position` (a play position) are still held.
  std::size_t held_behind(std::size_t position) const {
    const std::size_t reach = played_.load(std::memory_order_relaxed);
    const std::size_t earliest = reach > head_size_ + kept_behind_ ? reach - kept_behind_ : 0;
    return position > earliest ? position - earliest : 0;
  }
  bool end_of_file() const { return end_of_file_.load(std::memory_order_acquire); }
  void count_dry_frames(std::size_t frames) {
    dry_frames_.fetch_add(frames, std::memory_order_relaxed);
  }

  // Writer side (the decode worker); it never waits here.
  // Whether `samples` (at most the ring) can be written at once. When they cannot, the render
  // callback wakes the waker once the voice has played down to its low-water mark.
  bool has_room(std::size_t samples);
  // Writes as much of `samples` as there is room for (whole frames); answers how many it wrote.
  std::size_t write_some(std::span<const float> samples);
  // Nothing more will be written (the file ended, or decoding failed).
  void finish();

  // Control side: the voice is gone; its writer drops it at its next look (woken for it).
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Memory held for samples, in bytes, and frames the voice could not play because its refill
  // was late.
  std::size_t bytes() const { return (head_.capacity() + ring_size_) * sizeof(float); }
  std::uint64_t dry_frames() const { return dry_frames_.load(std::memory_order_relaxed); }

 private:
  std::size_t room() const;

  std::vector<float> head_;
  std::size_t head_size_ = 0;  // whole frames of head_
  std::unique_ptr<float[]> ring_;
  std::size_t ring_size_ = 0;
  std::size_t low_water_ = 0;
  std::size_t kept_behind_ = 0;  // of the ring
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> played_{0};
  std::atomic<bool> end_of_file_{false};
  std::atomic<bool> cancelled_{false};
  // The writer says in `writer_waiting_` that it wants room before it sleeps on its waker.
  std::atomic<bool> writer_waiting_{false};
  Waker* waker_ = nullptr;
  std::atomic<std::uint64_t> dry_frames_{0};
};

struct Fade {
  double gain = 1.0;
  double step = 1.0;
};

constexpr std::uint64_t no_token = ~std::uint64_t{0};

// One voice slot. The first group belongs to the render callback alone; the second is what it
// publishes for status reads.
struct Slot {
  VoiceStore* store = nullptr;
  std::uint64_t token = no_token;
  bool fading = false;
  Fade fade;
  std::size_t position = 0;  // index of the next sample; always even
  bool finished = false;
  std::uint64_t finished_at = 0;    // the output frame the voice ended at
  float left_peak_db = silence_db;  // the meters of the last block mixed
  float right_peak_db = silence_db;

  // The voice the figures below belong to (no_token: none yet); stored last when a voice is
  // installed, so a reader that sees its token sees that voice's figures.
  std::atomic<std::uint64_t> shown_token{no_token};
  std::atomic<std::uint64_t> shown_position{0};
  std::atomic<float> left_db{silence_db};
  std::atomic<float> right_db{silence_db};
  std::atomic<bool> shown_finished{false};
};

// What a control call asks of the render callback.
struct Command {
  enum class Kind : std::uint8_t { Start, Stop, Fade };
  Kind kind = Kind::Stop;
  std::uint32_t slot = 0;
  std::uint64_t token = no_token;
  VoiceStore* store = nullptr;  // Start
  double step = 1.0;            // Fade
};

// What a slot shows for status reads after one mixed block.
struct Shown {
  std::uint64_t token = no_token;
  std::size_t position = 0;
  float left_db = silence_db;
  float right_db = silence_db;
  bool finished = false;
};

// The render side of an engine: its slots and the queue that feeds them.
class Voices {
 public:
  explicit Voices(std::size_t slots, std::size_t queue_capacity = 1024);
  Voices(const Voices&) = delete;
  Voices& operator=(const Voices&) = delete;

  // Producer side (one thread at a time): false when the queue is full.
  bool push(const Command& command);
  // Commands the render side has applied so far (every push counts one).
  std::uint64_t applied() const { return applied_.load(std::memory_order_acquire); }

  // Render side.
  void apply_commands();
  // Steps every voice back by up to `frames` frames, as far as all of them still hold what they
  // played, so that the next mix plays those frames again; gives the frames stepped back. A voice
  // started more recently starts over from its beginning, a fade begun more recently from full
  // level, a voice that ended within them plays what it played of them again, and one that ended
  // before them stays ended. Commands still queued are not applied: they take effect from the
  // rewound position.
  std::size_t rewind(std::size_t frames);
  // Output frames mixed so far, less those a rewind stepped back.
  std::uint64_t rendered() const { return rendered_; }
  // Closes a mixed block of `frames` frames. Until the output first says what is heard, each slot
  // shows at once what the block left it with; from then on, what the block being heard left it
  // with (a sound server queues a quarter of a second ahead of the speaker).
  void end_block(std::size_t frames);
  // The output has played `frames` of the frames mixed.
  void heard(std::uint64_t frames);
  std::size_t size() const { return slot_count_; }
  Slot& slot(std::size_t index) { return slots_[index]; }
  const Slot& slot(std::size_t index) const { return slots_[index]; }

 private:
  void apply(const Command& command);
  void show(std::size_t index, const Shown& shown);

  std::size_t slot_count_;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Command[]> queue_;
  std::size_t mask_;
  // Render side: the blocks mixed but not yet heard, oldest first, as a ring of `history_blocks`
  // entries, each the frame the block ends at and what every slot showed after it.
  static constexpr std::size_t history_blocks = 128;
  std::unique_ptr<std::uint64_t[]> block_end_;
  std::unique_ptr<Shown[]> history_;
  std::size_t oldest_ = 0;
  std::size_t kept_ = 0;
  std::uint64_t rendered_ = 0;
  bool follow_heard_ = false;
  // Producer and consumer indexes on their own cache lines.
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> applied_{0};
};

}  // namespace plenko_audio::engine
