/*
 * Carries save requests from any number of senders to one receiver as a count, not as messages.
 * The shared queue also counts the live senders, which tells the receiver when no more requests
 * can come, and notes whether the receiver is still there, so that later requests are dropped.
 * These fields are changed under the queue's mutex.
 */
#include "plenko_core/save_channel.hpp"

namespace plenko_core::session {

SaveSender::SaveSender(std::shared_ptr<detail::SaveQueue> queue) : queue_(std::move(queue)) {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
}

SaveSender::SaveSender(const SaveSender& other) : SaveSender(other.queue_) {}

SaveSender::~SaveSender() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // A sleeping receiver has to look again, as this may have been the last sender.
  queue_->wake.wake();
}

void SaveSender::send() const {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return;
    ++queue_->pending;
  }
  queue_->wake.wake();
}

SaveReceiver::~SaveReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->pending = 0;
}

SaveReceiver::Wait SaveReceiver::receive(std::stop_token stop, const Clock& clock) {
  return receive_until(Clock::time_point::max(), std::move(stop), clock);
}

SaveReceiver::Wait SaveReceiver::receive_for(std::chrono::milliseconds timeout,
                                             std::stop_token stop, const Clock& clock) {
  return receive_until(clock.now() + timeout, std::move(stop), clock);
}

SaveReceiver::Wait SaveReceiver::receive_until(Clock::time_point deadline, std::stop_token stop,
                                               const Clock& clock) {
  for (;;) {
    {
      std::lock_guard lock(queue_->mutex);
      if (stop.stop_requested()) return Wait::Closed;
      if (queue_->pending > 0) {
        --queue_->pending;
        return Wait::Request;
      }
      // Tested after pending, so requests left by the last sender are still delivered.
      if (queue_->senders == 0) return Wait::Closed;
    }
    if (clock.now() >= deadline) return Wait::Timeout;
    queue_->wake.sleep_until(clock, deadline, stop);
  }
}

std::pair<SaveSender, SaveReceiver> save_channel() {
  auto queue = std::make_shared<detail::SaveQueue>();
  return {SaveSender(queue), SaveReceiver(queue)};
}

}  // namespace plenko_core::session
