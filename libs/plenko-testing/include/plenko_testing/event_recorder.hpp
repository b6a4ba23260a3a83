/*
 * Hands out a sink whose callback appends each event and the calling thread's id to two vectors
 * under one mutex, so equal indexes belong to one delivery until take() empties both.
 */
#pragma once
// Records every board event with the thread it arrived on.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plenko_core/event.hpp"

namespace plenko_test {

class EventRecorder {
 public:
  plenko_core::session::EventSink sink() {
    // Captures a bare pointer, so the recorder must outlive the sink.
    return plenko_core::session::EventSink([this](plenko_core::session::Event e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      threads_.push_back(std::this_thread::get_id());
    });
  }
  std::vector<plenko_core::session::Event> take() {
    std::lock_guard lock(mutex_);
    threads_.clear();
    return std::exchange(events_, {});
  }
  // Read these before take(), which clears them.
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<plenko_core::session::Event> events_;
  std::vector<std::thread::id> threads_;
};

}  // namespace plenko_test
