#pragma once
// An unbounded channel of empty save requests between the shared board (many senders) and the
// library writer (one receiver). Sending never blocks and never fails: a request to a receiver
// that is gone is dropped.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "plenko_core/clock.hpp"

namespace plenko_core::session {

namespace detail {
struct SaveQueue {
  std::mutex mutex;
  Alarm wake;
  std::size_t pending = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

class SaveSender {
 public:
  SaveSender() = default;  // sends nowhere
  explicit SaveSender(std::shared_ptr<detail::SaveQueue> queue);
  SaveSender(const SaveSender& other);
  SaveSender(SaveSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  SaveSender& operator=(SaveSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~SaveSender();

  void send() const;

 private:
  std::shared_ptr<detail::SaveQueue> queue_;
};

class SaveReceiver {
 public:
  enum class Wait { Request, Timeout, Closed };

  explicit SaveReceiver(std::shared_ptr<detail::SaveQueue> queue) : queue_(std::move(queue)) {}
  SaveReceiver(SaveReceiver&&) noexcept = default;
  SaveReceiver& operator=(SaveReceiver&&) noexcept = default;
  ~SaveReceiver();

  // Takes one request, waiting as long as it takes; Closed once every sender is gone and
  // nothing is pending, or as soon as `stop` is requested.
  Wait receive(std::stop_token stop = {}, const Clock& clock = *steady_clock());
  // The same, but gives up with Timeout once `clock` has run `timeout` on.
  Wait receive_for(std::chrono::milliseconds timeout, std::stop_token stop = {},
                   const Clock& clock = *steady_clock());

 private:
  Wait receive_until(Clock::time_point deadline, std::stop_token stop, const Clock& clock);

  std::shared_ptr<detail::SaveQueue> queue_;
};

std::pair<SaveSender, SaveReceiver> save_channel();

}  // namespace plenko_core::session
