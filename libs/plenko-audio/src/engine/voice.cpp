#include "plenko_audio/voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace plenko_audio::engine {

VoiceStore::VoiceStore(std::vector<float>&& head, std::size_t ring_samples,
                       std::size_t low_water_samples)
    : head_(std::move(head)),
      head_size_(head_.size() & ~std::size_t{1}),
      ring_size_(ring_samples & ~std::size_t{1}),
      low_water_(low_water_samples),
      kept_behind_(std::min(kept_behind_samples, ring_size_ / 4) & ~std::size_t{1}) {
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
  if (ahead < low_water_ && writer_waiting_.load() && writer_waiting_.exchange(false)) {
    wake_.fetch_add(1);
    wake_.notify_one();
  }
}

bool VoiceStore::wait_for_room(std::size_t samples) {
  samples = std::min(samples, ring_size_);
  for (;;) {
    if (cancelled()) return false;
    if (room() >= samples) return true;
    const std::uint32_t seen = wake_.load();
    writer_waiting_.store(true);
    // Checked again after saying that we wait: a reader that moved on before it saw the flag
    // has made room that this look sees.
    if (cancelled() || room() >= samples) {
      writer_waiting_.store(false);
      continue;
    }
    wake_.wait(seen);
  }
}

bool VoiceStore::write(std::span<const float> samples) {
  samples = samples.first(samples.size() & ~std::size_t{1});
  while (!samples.empty()) {
    if (ring_size_ == 0) return false;
    if (!wait_for_room(std::min<std::size_t>(samples.size(), 2))) return false;
    const std::size_t written = written_.load(std::memory_order_relaxed);
    std::size_t count = std::min(room(), samples.size());
    const std::size_t offset = (written - head_size_) % ring_size_;
    count = std::min(count, ring_size_ - offset);
    std::memcpy(ring_.get() + offset, samples.data(), count * sizeof(float));
    written_.store(written + count, std::memory_order_release);
    samples = samples.subspan(count);
  }
  return true;
}

void VoiceStore::finish() {
  end_of_file_.store(true, std::memory_order_release);
}

void VoiceStore::cancel() {
  cancelled_.store(true);
  wake_.fetch_add(1);
  wake_.notify_all();
}

Voices::Voices(std::size_t slots, std::size_t queue_capacity)
    : slot_count_(slots),
      slots_(std::make_unique<Slot[]>(slots)),
      queue_(std::make_unique<Command[]>(std::bit_ceil(std::max<std::size_t>(queue_capacity, 2)))),
      mask_(std::bit_ceil(std::max<std::size_t>(queue_capacity, 2)) - 1) {}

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
  std::size_t samples = frames * 2;
  for (std::size_t i = 0; i < slot_count_; ++i) {
    const Slot& slot = slots_[i];
    if (!slot.store) continue;
    // A voice that holds everything from its start can always go back to it.
    const std::size_t held = slot.store->held_behind(slot.position);
    if (held < slot.position) samples = std::min(samples, held & ~std::size_t{1});
  }
  for (std::size_t i = 0; i < slot_count_; ++i) {
    Slot& slot = slots_[i];
    if (!slot.store) continue;
    slot.position -= std::min(slot.position, samples);
    slot.finished = false;
    if (slot.fading) {
      slot.fade.gain =
          std::min(1.0, slot.fade.gain / std::pow(slot.fade.step, double(samples / 2)));
    }
  }
  return samples / 2;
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
      slot.shown_position.store(0, std::memory_order_relaxed);
      slot.left_db.store(silence_db, std::memory_order_relaxed);
      slot.right_db.store(silence_db, std::memory_order_relaxed);
      slot.shown_finished.store(false, std::memory_order_relaxed);
      slot.shown_token.store(command.token, std::memory_order_release);
      break;
    case Command::Kind::Stop:
      if (slot.token != command.token) break;
      slot.store = nullptr;
      slot.token = no_token;
      slot.shown_token.store(no_token, std::memory_order_release);
      break;
    case Command::Kind::Fade:
      if (slot.token != command.token || slot.fading || slot.finished) break;
      slot.fading = true;
      slot.fade = {1.0, command.step};
      break;
  }
}

}  // namespace plenko_audio::engine
