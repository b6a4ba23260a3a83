/*
 * Runs tasks on GLib's main loop in the order their slots joined the queue. post adds a ready slot
 * and reserve an empty one that its Place fills later; once the head is ready, one drain is
 * scheduled, which runs slots up to the first unfilled one. The mutex guards the queue and the
 * filling of slots, but tasks run outside it and may post again.
 */
#include "main_queue.hpp"

#include <glib.h>

#include <exception>

#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {

// Ready with no task means a place given up, which drain skips.
struct MainQueue::Slot {
  std::function<void()> task;
  bool ready = false;
};

// Shared by the copies of a Place. When the last copy goes, the destructor fills the slot with
// nothing, which has no effect if it was filled before.
struct MainQueue::Place::Hold {
  Hold(MainQueue* q, std::shared_ptr<Slot> s) : queue(q), slot(std::move(s)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { queue->fill(slot, {}); }

  MainQueue* queue;
  std::shared_ptr<Slot> slot;
};

void MainQueue::Place::fill(std::function<void()> task) const {
  hold_->queue->fill(hold_->slot, std::move(task));
}

// After reserving A and posting B nothing is scheduled, as A heads the queue unfilled; filling A
// schedules the drain that runs A, then B.
bool MainQueue::wake_locked() {
  if (scheduled_ || tasks_.empty() || !tasks_.front()->ready) return false;
  scheduled_ = true;
  return true;
}

void MainQueue::post(std::function<void()> task) {
  auto slot = std::make_shared<Slot>(Slot{std::move(task), true});
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(slot));
    wake = wake_locked();
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

MainQueue::Place MainQueue::reserve() {
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(slot);
  }
  Place place;
  place.hold_ = std::make_shared<Place::Hold>(this, std::move(slot));
  return place;
}

void MainQueue::fill(const std::shared_ptr<Slot>& slot, std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (slot->ready) return;
    slot->task = std::move(task);
    slot->ready = true;
    wake = wake_locked();
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::shared_ptr<Slot>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    // Stops at a place not yet filled: its filling schedules the rest.
    while (!queue->tasks_.empty() && queue->tasks_.front()->ready) {
      batch.push_back(std::move(queue->tasks_.front()));
      queue->tasks_.pop_front();
    }
    // Cleared under the same lock that emptied the queue, so a later post schedules a new drain
    // and no task is stranded.
    queue->scheduled_ = false;
  }
  for (auto& slot : batch) {
    if (!slot->task) continue;
    // An exception must not pass into GLib's C code, nor keep the rest of the batch from running.
    try {
      slot->task();
    } catch (const std::exception& e) {
      plenko_core::log::get("velunda_plenko_lib::shell")
          ->error("main loop task failed: {}", e.what());
    } catch (...) {
      plenko_core::log::get("velunda_plenko_lib::shell")->error("main loop task failed");
    }
  }
  return G_SOURCE_REMOVE;
}

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue();
  return *queue;
}

}  // namespace velunda_plenko_lib
