#include "task_pool.hpp"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"

namespace velunda_plenko_lib {
namespace {
// Enough for the few commands that wait (a dialog, a mail server) beside the quick ones.
constexpr std::size_t kCommandThreads = 16;
// A burst of at least this many tasks (a large library's preloads are one command a cart) leaves
// the allocator holding the memory of their short-lived allocations, hundreds of megabytes for
// a hundred thousand carts; it is given back to the system once the pool has nothing left to do.
constexpr std::size_t kBurstTasks = 256;
}  // namespace

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_life)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_life_(idle_life) {}

TaskPool::~TaskPool() {
  std::deque<std::function<void()>> dropped;
  std::list<std::jthread> workers;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
    workers.swap(workers_);
  }
  workers.clear();  // joins
}

void TaskPool::run(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  reap(lock);
  queue_.push_back(std::move(task));
  // An idle thread already woken for an earlier task is still counted idle until it takes that
  // task: only as many queued tasks as there are idle threads have one waiting for them.
  if (queue_.size() <= idle_ || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    auto& worker = workers_.emplace_back();
    worker = std::jthread([this] { work(std::this_thread::get_id()); });
  } catch (const std::system_error&) {
    workers_.pop_back();
    --threads_;
    if (threads_ == 0) {
      queue_.pop_back();
      throw;
    }
    // A running thread takes the task when it is done with its own.
  }
}

bool TaskPool::stop(std::chrono::milliseconds patience) {
  std::deque<std::function<void()>> dropped;
  std::list<std::jthread> workers;
  bool all = false;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    all = ended_.wait_for(lock, patience, [this] { return threads_ == 0; });
    if (!all) return false;
    workers.swap(workers_);
    retired_.clear();
  }
  workers.clear();  // joins
  return true;
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t TaskPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void TaskPool::reap(std::unique_lock<std::mutex>&) {
  for (auto id : retired_) {
    auto it = std::find_if(workers_.begin(), workers_.end(),
                           [id](const std::jthread& t) { return t.get_id() == id; });
    if (it != workers_.end()) {
      it->join();
      workers_.erase(it);
    }
  }
  retired_.clear();
}

void TaskPool::work(std::thread::id self) {
  plenko_core::set_thread_name("command-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woken =
          wake_.wait_for(lock, idle_life_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken || queue_.empty()) {
        --threads_;
        if (!stopping_) retired_.push_back(self);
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
    ++done_since_trim_;
    if (queue_.empty() && idle_ + 1 == threads_ && done_since_trim_ >= kBurstTasks) {
      done_since_trim_ = 0;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    }
  }
}

TaskPool& command_pool() {
  // Stopped, not destroyed, before the process ends: a task still waiting on the operator then
  // is simply cut off by the end.
  static TaskPool* pool = new TaskPool(kCommandThreads);
  return *pool;
}

}  // namespace velunda_plenko_lib
