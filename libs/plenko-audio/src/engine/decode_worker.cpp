#include "decode_worker.hpp"

#include <new>
#include <utility>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"

namespace plenko_audio::engine {
namespace {

auto logger() {
  return plenko_core::log::get("plenko_audio::engine");
}

}  // namespace

DecodeWorker::DecodeWorker() : thread_([this](std::stop_token stop) { loop(std::move(stop)); }) {}

DecodeWorker::~DecodeWorker() {
  thread_.request_stop();
  waker_.wake();
  thread_.join();
}

void DecodeWorker::add_refill(Refill refill) {
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(refill));
  }
  waker_.wake();
}

std::expected<void, std::string> DecodeWorker::run(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  auto done = task.get_future();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(task));
  }
  waker_.wake();
  try {
    done.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the audio output was closed"));
  }
  return {};
}

void DecodeWorker::loop(std::stop_token stop) {
  // At the program's own priority. The render thread runs above it where the system allows
  // (real-time, or a raised nice value), so decoding does not make a render late; below the rest
  // of the machine, the worker
  // waited for a core most of the time on a busy machine, which made preloads several times
  // slower than the decoding itself and left voices' refills late.
  plenko_core::set_thread_name("list-decode");
  while (!stop.stop_requested()) {
    const std::uint32_t seen = waker_.seen();
    std::optional<std::packaged_task<void()>> job;
    {
      std::lock_guard lock(mutex_);
      while (!incoming_.empty()) {
        filling_.push_back(Filling{std::move(incoming_.front()), {}, 0, false});
        incoming_.pop_front();
      }
      if (!jobs_.empty()) {
        job.emplace(std::move(jobs_.front()));
        jobs_.pop_front();
      }
    }
    // A step for every voice, then one job: a queue of preloads never starves a sounding voice,
    // and a voice that starts never holds a preload up for longer than one round.
    bool worked = serve_refills();
    if (job) {
      (*job)();
      worked = true;
    }
    if (!worked) waker_.wait(seen);
  }
  // Whatever was left goes with the thread: the stores stay with their voices.
  std::lock_guard lock(mutex_);
  filling_.clear();
  incoming_.clear();
  jobs_.clear();
}

bool DecodeWorker::serve_refills() {
  bool worked = false;
  for (std::size_t i = 0; i < filling_.size();) {
    Filling& f = filling_[i];
    VoiceStore& store = *f.job.store;
    bool over = store.cancelled();
    if (!over && f.pending_at == f.pending.size() && !f.ended) {
      // Waiting for room is not decoding time: the session's time limit counts only the decode.
      if (store.has_room(f.job.chunk_samples)) {
        worked = true;
        over = !decode_step(f);
      }
    }
    if (!over && f.pending_at < f.pending.size() && store.has_room(2)) {
      worked = true;
      std::span<const float> rest(f.pending);
      f.pending_at += store.write_some(rest.subspan(f.pending_at));
    }
    if (!over && f.ended && f.pending_at == f.pending.size()) {
      store.finish();
      over = true;
    }
    if (over) {
      filling_.erase(filling_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return worked;
}

bool DecodeWorker::decode_step(Filling& f) {
  Refill& job = f.job;
  try {
    auto chunk = decode::decode_session_next_chunk(job.rest, job.chunk_seconds);
    if (!chunk) {
      logger()->warn("background refill for cart {} failed: {}", job.cart_id, chunk.error());
      job.store->finish();
      return false;
    }
    f.ended = chunk->end_of_stream;
    std::vector<float> samples = std::move(chunk->samples);
    if (job.resampler) {
      auto converted = job.resampler->process(samples);
      if (converted && f.ended) {
        auto tail = job.resampler->finish();
        if (tail)
          converted->insert(converted->end(), tail->begin(), tail->end());
        else
          converted = std::unexpected(tail.error());
      }
      if (!converted) {
        logger()->warn("background refill for cart {}: sample-rate conversion failed: {}",
                       job.cart_id, converted.error());
        job.store->finish();
        return false;
      }
      samples = std::move(*converted);
    }
    f.pending = std::move(samples);
    f.pending_at = 0;
    return true;
  } catch (const std::bad_alloc&) {
    // Out of memory ends this voice where its decoded audio ends, not the whole program.
    logger()->warn("background refill for cart {} failed: out of memory", job.cart_id);
    job.store->finish();
    return false;
  }
}

}  // namespace plenko_audio::engine
