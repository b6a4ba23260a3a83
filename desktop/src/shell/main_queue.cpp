#include "main_queue.hpp"

#include <glib.h>

#include <exception>

#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {

void MainQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    queue->scheduled_ = false;
  }
  for (auto& task : batch) {
    try {
      task();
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
