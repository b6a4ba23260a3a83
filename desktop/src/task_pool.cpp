#include "task_pool.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_life)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_life_(idle_life) {}

TaskPool::~TaskPool() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  dropped.swap(queue_);
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void TaskPool::run(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ > 0 || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
    if (threads_ == 0) {
      queue_.pop_back();
      throw;
    }
    // A running thread takes the task when it is done with its own.
  }
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woken =
          wake_.wait_for(lock, idle_life_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken || queue_.empty()) {
        --threads_;
        ended_.notify_all();
        return;
      }
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      plenko_core::log::get("velunda_plenko_lib::commands")->error("a task failed: {}", e.what());
    } catch (...) {
      plenko_core::log::get("velunda_plenko_lib::commands")->error("a task failed");
    }
    task = nullptr;
    lock.lock();
  }
}

TaskPool& command_pool() {
  // Never destroyed: its detached threads may still be running when the process ends.
  static TaskPool* pool = new TaskPool(64);
  return *pool;
}

}  // namespace velunda_plenko_lib
