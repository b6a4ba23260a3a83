#pragma once
// One queue of work for the main loop, filled from any thread and run in the order it was
// filled. Everything that goes to the page (events and command answers) passes through it,
// so the page sees them in the order in which they were raised.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velunda_plenko_lib {

class MainQueue {
  struct Slot;

 public:
  // A place kept in the queue for work that is not ready yet: nothing posted after the place
  // was taken runs before it is filled. Copies share the place; the first fill counts. A place
  // dropped unfilled is freed empty, so the queue never stalls behind it.
  class Place {
   public:
    void fill(std::function<void()> task) const;

   private:
    friend class MainQueue;
    struct Hold;
    std::shared_ptr<Hold> hold_;
  };

  // Never blocks for longer than a short lock, so an emitting thread is never held up.
  void post(std::function<void()> task);
  Place reserve();

 private:
  static int drain(void* self);
  void fill(const std::shared_ptr<Slot>& slot, std::function<void()> task);
  // With the lock held: schedules a drain when the head is ready and none is scheduled.
  bool wake_locked();

  std::mutex mutex_;
  std::deque<std::shared_ptr<Slot>> tasks_;
  bool scheduled_ = false;
};

// The program's one queue; never destroyed, since threads may still post while it ends.
MainQueue& main_queue();

}  // namespace velunda_plenko_lib
