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
  queue_->wake.notify_all();
}

void SaveSender::send() const {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return;
    ++queue_->pending;
  }
  queue_->wake.notify_all();
}

SaveReceiver::~SaveReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->pending = 0;
}

SaveReceiver::Wait SaveReceiver::receive(std::stop_token stop) {
  std::unique_lock lock(queue_->mutex);
  queue_->wake.wait(lock, stop, [&] { return queue_->pending > 0 || queue_->senders == 0; });
  if (stop.stop_requested() || queue_->pending == 0) return Wait::Closed;
  --queue_->pending;
  return Wait::Request;
}

SaveReceiver::Wait SaveReceiver::receive_for(std::chrono::milliseconds timeout,
                                              std::stop_token stop) {
  std::unique_lock lock(queue_->mutex);
  const bool woken = queue_->wake.wait_for(
      lock, stop, timeout, [&] { return queue_->pending > 0 || queue_->senders == 0; });
  if (stop.stop_requested()) return Wait::Closed;
  if (!woken) return Wait::Timeout;
  if (queue_->pending == 0) return Wait::Closed;
  --queue_->pending;
  return Wait::Request;
}

std::pair<SaveSender, SaveReceiver> save_channel() {
  auto queue = std::make_shared<detail::SaveQueue>();
  return {SaveSender(queue), SaveReceiver(queue)};
}

}  // namespace plenko_core::session
