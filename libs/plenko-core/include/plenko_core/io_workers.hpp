#pragma once
// Threads that run one asynchronous I/O context for their owner: started together, named, and
// joined when the owner stops them or goes away, so no work outlives whoever started it.
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace plenko_core {

class IoWorkers {
 public:
  // Starts `threads` threads named `name`. Throws std::system_error when none can be started.
  IoWorkers(std::string name, std::size_t threads = 1);
  ~IoWorkers();
  IoWorkers(const IoWorkers&) = delete;
  IoWorkers& operator=(const IoWorkers&) = delete;

  boost::asio::io_context& context() { return context_; }
  boost::asio::io_context::executor_type executor() { return context_.get_executor(); }
  const std::string& name() const { return name_; }

  // Lets the work still queued finish and joins the threads; a second call does nothing. Pending
  // operations (a receive, a timer) must be cancelled first. Must not be called from one of the
  // threads.
  void stop();

 private:
  std::string name_;
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::jthread> threads_;
};

}  // namespace plenko_core
