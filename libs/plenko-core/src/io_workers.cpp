#include "plenko_core/io_workers.hpp"

#include <exception>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"

namespace plenko_core {

IoWorkers::IoWorkers(std::string name, std::size_t threads)
    : name_(std::move(name)), guard_(context_.get_executor()) {
  if (threads == 0) threads = 1;
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        set_thread_name(name_);
        for (;;) {
          try {
            context_.run();
            return;
          } catch (const std::exception& e) {
            // One failing handler must not take the others' thread away.
            log::get("plenko_core::io")->error("{}: {}", name_, e.what());
          }
        }
      });
    }
  } catch (const std::system_error&) {
    if (threads_.empty()) throw;
  }
}

IoWorkers::~IoWorkers() {
  stop();
}

void IoWorkers::stop() {
  // What is queued still runs, so no handler is left holding what it was given; the threads end
  // once nothing is left. The owner cancels its pending operations first.
  guard_.reset();
  threads_.clear();  // joins
}

}  // namespace plenko_core
