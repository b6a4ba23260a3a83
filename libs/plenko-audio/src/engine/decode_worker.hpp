#pragma once
// The one background decoding thread of an engine: it keeps every voice's ring filled ahead of
// its play position and runs the engine's preloads, in turn, below the render thread's priority.
// It sleeps on one waker that the render callback rings when a voice runs low,
// and that new work and cancelled voices ring too.
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "plenko_audio/decode.hpp"
#include "plenko_audio/resample.hpp"
#include "plenko_audio/voice.hpp"

namespace plenko_audio::engine {

// The rest of a sounding voice's file, decoded into its store step by step.
struct Refill {
  std::shared_ptr<VoiceStore> store;
  std::string cart_id;
  decode::DecodeSession rest;
  std::optional<resample::StreamResampler> resampler;
  std::size_t chunk_samples = 0;
  double chunk_seconds = 2.0;
};

class DecodeWorker {
 public:
  // Starts the thread; throws std::system_error when none can be made.
  DecodeWorker();
  // Stops the thread and waits for it: work not yet begun is dropped.
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // What the stores this worker fills wake it with.
  Waker& waker() { return waker_; }

  // Takes the voice over until its file ends, its decoding fails or it is cancelled.
  void add_refill(Refill refill);
  // Runs `job` on the worker between refill steps and waits for it to end; an error when the
  // worker stopped before it ran.
  std::expected<void, std::string> run(std::function<void()> job);

 private:
  struct Filling {
    Refill job;
    std::vector<float> pending;  // decoded, not yet written for want of room
    std::size_t pending_at = 0;
    bool ended = false;  // the last of the file is in `pending`
  };

  void loop(std::stop_token stop);
  // One step for every voice that has room; answers whether any step was taken.
  bool serve_refills();
  // Decodes the voice's next step into its pending samples; false when the voice is over.
  bool decode_step(Filling& filling);

  Waker waker_;
  std::mutex mutex_;
  std::deque<Refill> incoming_;
  std::deque<std::packaged_task<void()>> jobs_;
  std::vector<Filling> filling_;  // the worker's own
  std::jthread thread_;           // last: started once everything above exists
};

}  // namespace plenko_audio::engine
