#include "plenko_audio/voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace plenko_audio::engine {

VoiceStore::VoiceStore(std::vector<float>&& head, std::size_t ring_samples,
                       std::size_t low_water_samples, Waker* waker)
    : head_(std::move(head)),
      head_size_(head_.size() & ~std::size_t{1}),
      ring_size_(ring_samples & ~std::size_t{1}),
      low_water_(low_water_samples),
      kept_behind_(std::min(kept_behind_samples, ring_size_ / 4) & ~std::size_t{1}),
      waker_(waker) {
  // Not zeroed: the writer touches every page before the reader can see it.
  if (ring_size_ > 0) ring_ = std::make_unique_for_overwrite<float[]>(ring_size_);
  written_.store(head_size_, std::memory_order_release);
  played_.store(0, std::memory_order_relaxed);
}

std::size_t VoiceStore::room() const {
  // The ring holds the samples from max(played - kept behind, end of head) onward.
  const std::size_t played_at = played_.load();
  const std::size_t played =
      std::max(played_at > kept_behind_ ? played_at - kept_behind_ : 0, head_size_);
  const std::size_t written = written_.load(std::memory_order_relaxed);
  return played + ring_size_ - written;
}

void VoiceStore::played_to(std::size_t position) {
  // A rewind moves the reader back but frees no room: the furthest position counts.
  if (position > played_.load(std::memory_order_relaxed)) played_.store(position);
  const std::size_t written = written_.load(std::memory_order_relaxed);
  const std::size_t ahead = written > position ? written - position : 0;
  if (ahead < low_water_ && writer_waiting_.load() && writer_waiting_.exchange(false) && waker_) {
    waker_->wake();
  }
}

bool VoiceStore::has_room(std::size_t samples) {
  samples = std::min(samples, ring_size_);
  if (cancelled()) return false;
  if (room() >= samples) return true;
  writer_waiting_.store(true);
  // Looked at again after asking: a reader that moved on before it saw the flag has made room
  // that this look sees.
  if (room() >= samples) {
    writer_waiting_.store(false);
    return true;
  }
  return false;
}

std::size_t VoiceStore::write_some(std::span<const float> samples) {
  samples = samples.first(samples.size() & ~std::size_t{1});
  std::size_t total = 0;
  while (!samples.empty() && ring_size_ > 0 && !cancelled()) {
    const std::size_t written = written_.load(std::memory_order_relaxed);
    std::size_t count = std::min(room(), samples.size());
    const std::size_t offset = (written - head_size_) % ring_size_;
    count = std::min(count, ring_size_ - offset) & ~std::size_t{1};
    if (count == 0) break;
    std::memcpy(ring_.get() + offset, samples.data(), count * sizeof(float));
    written_.store(written + count, std::memory_order_release);
    samples = samples.subspan(count);
    total += count;
  }
  return total;
}

void VoiceStore::finish() {
  end_of_file_.store(true, std::memory_order_release);
}

void VoiceStore::cancel() {
  cancelled_.store(true);
  if (waker_) waker_->wake();
}

Voices::Voices(std::size_t slots, std::size_t queue_capacity)
    : slot_count_(slots),
      slots_(std::make_unique<Slot[]>(slots)),
      queue_(std::make_unique<Command[]>(std::bit_ceil(std::max<std::size_t>(queue_capacity, 2)))),
      mask_(std::bit_ceil(std::max<std::size_t>(queue_capacity, 2)) - 1),
      block_end_(std::make_unique<std::uint64_t[]>(history_blocks)),
      history_(std::make_unique<Shown[]>(history_blocks * slots)) {}

bool Voices::push(const Command& command) {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
  queue_[tail & mask_] = command;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

void Voices::apply_commands() {
  const std::uint64_t tail = tail_.load(std::memory_order_acquire);
  std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail) return;
  for (; head != tail; ++head) apply(queue_[head & mask_]);
  head_.store(head, std::memory_order_release);
  applied_.store(head, std::memory_order_release);
}

std::size_t Voices::rewind(std::size_t frames) {
  std::size_t samples = std::min<std::uint64_t>(frames, rendered_) * 2;
  for (std::size_t i = 0; i < slot_count_; ++i) {
    const Slot& slot = slots_[i];
    if (!slot.store) continue;
    // A voice that holds everything from its start can always go back to it.
    const std::size_t held = slot.store->held_behind(slot.position);
    if (held < slot.position) samples = std::min(samples, held & ~std::size_t{1});
  }
  rendered_ -= samples / 2;
  for (std::size_t i = 0; i < slot_count_; ++i) {
    Slot& slot = slots_[i];
    if (!slot.store) continue;
    // A voice that ended part of the way through the rewound frames goes back only by the part
    // it played: all the way back, it would play its last frames twice.
    std::size_t back = samples;
    if (slot.finished) {
      if (slot.finished_at <= rendered_) continue;
      back = std::min<std::uint64_t>(back, (slot.finished_at - rendered_) * 2);
    }
    slot.position -= std::min(slot.position, back);
    slot.finished = false;
    if (slot.fading) {
      slot.fade.gain = std::min(1.0, slot.fade.gain / std::pow(slot.fade.step, double(back / 2)));
    }
  }
  // Blocks past the rewound position are mixed again.
  while (kept_ > 0 && block_end_[(oldest_ + kept_ - 1) % history_blocks] > rendered_) --kept_;
  return samples / 2;
}

void Voices::end_block(std::size_t frames) {
  rendered_ += frames;
  if (kept_ == history_blocks) {
    // The output has not said what is heard for longer than the ring reaches: the oldest goes.
    oldest_ = (oldest_ + 1) % history_blocks;
    --kept_;
  }
  const std::size_t at = (oldest_ + kept_) % history_blocks;
  ++kept_;
  block_end_[at] = rendered_;
  Shown* shown = &history_[at * slot_count_];
  for (std::size_t i = 0; i < slot_count_; ++i) {
    const Slot& slot = slots_[i];
    shown[i] = {slot.token, slot.position, slot.left_peak_db, slot.right_peak_db, slot.finished};
    if (!follow_heard_) show(i, shown[i]);
  }
}

void Voices::heard(std::uint64_t frames) {
  follow_heard_ = true;
  // The oldest block that ends past what is heard is the one being played; without one, the
  // last block mixed.
  while (kept_ > 1 && block_end_[oldest_] <= frames) {
    oldest_ = (oldest_ + 1) % history_blocks;
    --kept_;
  }
  if (kept_ == 0) return;
  const Shown* shown = &history_[oldest_ * slot_count_];
  for (std::size_t i = 0; i < slot_count_; ++i) show(i, shown[i]);
}

void Voices::show(std::size_t index, const Shown& shown) {
  Slot& slot = slots_[index];
  // The figures before the token: a reader that sees a voice's token sees its figures.
  slot.shown_position.store(shown.position, std::memory_order_relaxed);
  slot.left_db.store(shown.left_db, std::memory_order_relaxed);
  slot.right_db.store(shown.right_db, std::memory_order_relaxed);
  slot.shown_finished.store(shown.finished, std::memory_order_release);
  slot.shown_token.store(shown.token, std::memory_order_release);
}

void Voices::apply(const Command& command) {
  if (command.slot >= slot_count_) return;
  Slot& slot = slots_[command.slot];
  switch (command.kind) {
    case Command::Kind::Start:
      slot.store = command.store;
      slot.token = command.token;
      slot.fading = false;
      slot.fade = {};
      slot.position = 0;
      slot.finished = false;
      slot.left_peak_db = silence_db;
      slot.right_peak_db = silence_db;
      break;
    case Command::Kind::Stop:
      if (slot.token != command.token) break;
      slot.store = nullptr;
      slot.token = no_token;
      break;
    case Command::Kind::Fade:
      if (slot.token != command.token || slot.fading || slot.finished) break;
      slot.fading = true;
      slot.fade = {1.0, command.step};
      break;
  }
}

}  // namespace plenko_audio::engine
