#pragma once
// The worker threads of the commands that must not run on the main thread. A task that waits
// for long (a file dialog open for minutes, a slow mail server) holds one thread only: when no
// thread is idle, a new one starts, up to a limit high enough that waiting tasks never hold up
// the others. Idle threads end after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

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
  // thread can be started and none is running.
  void run(std::function<void()> task);

  std::size_t threads() const;

 private:
  void work();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_life_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  bool stopping_ = false;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// The pool of the page's commands; lives as long as the process.
TaskPool& command_pool();

}  // namespace velunda_plenko_lib
