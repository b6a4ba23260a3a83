/*
 * Keeps float samples in two tiers: one head vector taken over whole, then equal segments reached
 * through a pointer table. The writer calls adopt_head() first and stage() after it; stage()
 * leaves size_ and table_ alone, so staged samples stay out of the published size until publish()
 * runs. after_publish() then frees the outgrown table.
 */
#include "plenko_audio/voice.hpp"

#include <algorithm>
#include <cstring>

namespace plenko_audio::engine {

SampleStore::SampleStore(std::size_t segment_samples)
    : segment_(std::max<std::size_t>(2, segment_samples & ~std::size_t{1})) {}

SampleStore::~SampleStore() = default;

void SampleStore::ensure_table(std::size_t segments) {
  const std::size_t current = spare_ready_ ? spare_table_.capacity() : table_.capacity();
  if (segments <= current) return;
  // The render callback reads table_ meanwhile; only this writer changes it, so copying it here
  // is safe, and publish() swaps the larger copy in under the lock.
  std::vector<float*> larger;
  larger.reserve(std::max(segments, current * 2));
  larger.assign(table_.begin(), table_.end());
  spare_table_ = std::move(larger);
  spare_ready_ = true;
}

void SampleStore::adopt_head(std::vector<float>&& head) {
  if (staged_size_ != 0) {
    stage(head);
    return;
  }
  head_ = std::move(head);
  head_size_ = head_.size() & ~std::size_t{1};
  staged_size_ = head_size_;
}

void SampleStore::reserve(std::size_t samples) {
  ensure_table((samples + segment_ - 1) / segment_);
}

void SampleStore::stage(std::span<const float> samples) {
  std::size_t done = 0;
  while (done < samples.size()) {
    // The head is subtracted because segments hold only what follows it: with segments of 4, a
    // head of 6 and 8 staged, the next sample goes to offset 2.
    std::size_t offset = (staged_size_ - head_size_) % segment_;
    if (offset == 0) {
      // Make sure publish() can add every staged segment without growing the table.
      ensure_table(table_.size() + staged_segments_.size() + 1);
      // Both reserves and the allocation come before the first push_back, so running out of memory
      // throws with no segment half recorded.
      staged_segments_.reserve(staged_segments_.size() + 1);
      owned_.reserve(owned_.size() + 1);
      auto memory = std::make_unique_for_overwrite<float[]>(segment_);
      tail_ = memory.get();
      staged_segments_.push_back(tail_);
      owned_.push_back(std::move(memory));
    }
    std::size_t count = std::min(segment_ - offset, samples.size() - done);
    std::memcpy(tail_ + offset, samples.data() + done, count * sizeof(float));
    done += count;
    staged_size_ += count;
  }
}

void SampleStore::publish() {
  if (spare_ready_) {
    table_.swap(spare_table_);
    spare_ready_ = false;
  }
  for (float* segment : staged_segments_) table_.push_back(segment);
  staged_segments_.clear();
  size_ = staged_size_;
}

void SampleStore::after_publish() {
  if (!spare_ready_) spare_table_ = {};
}

}  // namespace plenko_audio::engine
