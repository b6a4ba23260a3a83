#pragma once
// The worker threads of the commands that must not run on the main thread. A task that waits
// for long holds one thread only: when no thread is idle, a new one starts, up to a fixed bound.
// Idle threads end after a while. Every thread is owned and joined: by `stop`, or by the
// destructor.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace velunda_plenko_lib {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads,
                    std::chrono::milliseconds idle_life = std::chrono::seconds(30));
  // Waits for the running tasks to end; the tasks still queued are dropped, which answers their
  // calls as ended without an answer.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task; it runs as soon as a thread is free. Throws std::system_error when no
  // thread can be started and none is running. After `stop`, the task is dropped.
  void run(std::function<void()> task);

  // Drops the queued tasks, takes no more, and joins the threads whose tasks end within
  // `patience`; answers whether every thread was joined. Call before the process ends.
  bool stop(std::chrono::milliseconds patience);

  std::size_t threads() const;
  // Threads waiting for a task (some may have been woken for one already).
  std::size_t idle_threads() const;

 private:
  void work(std::thread::id self);
  // Joins the threads that ended by themselves; called with the lock held.
  void reap(std::unique_lock<std::mutex>& lock);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_life_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  bool stopping_ = false;
  std::deque<std::function<void()>> queue_;
  std::list<std::jthread> workers_;
  std::vector<std::thread::id> retired_;
  std::size_t threads_ = 0;  // running work loops
  std::size_t idle_ = 0;
  std::size_t done_since_trim_ = 0;  // tasks finished since the allocator last gave memory back
};

// The pool of the page's commands.
TaskPool& command_pool();

}  // namespace velunda_plenko_lib
