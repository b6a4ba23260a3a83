#pragma once
// One queue of work for the main loop, filled from any thread and run in the order it was
// filled. Everything that goes to the page (events and command answers) passes through it,
// so the page sees them in the order in which they were raised.
#include <deque>
#include <functional>
#include <mutex>

namespace velunda_plenko_lib {

class MainQueue {
 public:
  // Never blocks for longer than a short lock, so an emitting thread is never held up.
  void post(std::function<void()> task);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

// The program's one queue; never destroyed, since threads may still post while it ends.
MainQueue& main_queue();

}  // namespace velunda_plenko_lib
