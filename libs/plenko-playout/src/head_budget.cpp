/*
 * Keeps the books on which heads are held per list and path and how many bytes they take, and
 * picks the ones to give up when a limit is passed. order_ runs from the least recently kept head
 * to the newest, index_ points into it, and bytes_ is the sum of its entries; all three change
 * together under mutex_. keep returns the evicted heads so that the caller can act on them.
 */
#include "plenko_playout/head_budget.hpp"

#include <algorithm>

namespace plenko_playout {

// The caller holds mutex_. The index goes first because its key is built from strings inside the
// list node.
void HeadBudget::erase(std::list<Entry>::iterator it) {
  bytes_ -= it->bytes;
  index_.erase(Key{it->head.list_id, it->head.path});
  order_.erase(it);
}

std::vector<HeadBudget::Head> HeadBudget::keep(const std::string& list_id, const std::string& path,
                                               std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(Key{list_id, path});
  if (found != index_.end()) {
    auto it = found->second;
    bytes_ -= it->bytes;
    it->bytes = bytes;
    bytes_ += bytes;
    // splice relinks the node without invalidating iterators, so index_ stays correct and the
    // taken count survives.
    order_.splice(order_.end(), order_, it);
  } else {
    order_.push_back(Entry{Head{list_id, path}, bytes, 0});
    index_.emplace(Key{list_id, path}, std::prev(order_.end()));
    bytes_ += bytes;
  }
  std::vector<Head> evicted;
  auto it = order_.begin();
  // Goes from the oldest on and stops once both limits hold: with a limit of 100 bytes, untaken
  // heads of 40, 40 and 50 lose the first and stay at 90. Taken heads are passed over, so the
  // total can remain above the limit.
  while ((bytes_ > limits_.bytes || order_.size() > limits_.heads) && it != order_.end()) {
    // The newest head always stays, even alone over the budget: it was asked for just now.
    if (it->taken > 0 || std::next(it) == order_.end()) {
      ++it;
      continue;
    }
    evicted.push_back(it->head);
    auto next = std::next(it);
    erase(it);
    it = next;
  }
  return evicted;
}

void HeadBudget::take(const std::string& list_id, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(Key{list_id, path});
  if (found != index_.end()) ++found->second->taken;
}

void HeadBudget::release(const std::string& list_id, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(Key{list_id, path});
  // Drops the whole entry, however often it was taken.
  if (found != index_.end()) erase(found->second);
}

void HeadBudget::forget_list(const std::string& list_id) {
  std::lock_guard lock(mutex_);
  for (auto it = order_.begin(); it != order_.end();) {
    auto next = std::next(it);
    if (it->head.list_id == list_id) erase(it);
    it = next;
  }
}

void HeadBudget::forget_paths(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (auto it = order_.begin(); it != order_.end();) {
    auto next = std::next(it);
    if (std::find(paths.begin(), paths.end(), it->head.path) != paths.end()) erase(it);
    it = next;
  }
}

std::size_t HeadBudget::heads() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::uint64_t HeadBudget::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace plenko_playout
