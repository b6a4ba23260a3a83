/*
 * Plays audio files as voices in one mutex-guarded map, shared by the caller's threads, a detached
 * output thread that owns the stream, and a detached refill thread for a voice with audio left to
 * decode. A start takes a preloaded or freshly decoded head, converts it to the device rate,
 * inserts the voice and hands the remainder to the refill. Tokens tell a refill whether the cart's
 * voice is still its own, and a stop epoch cancels starts that were still decoding when a stop
 * came. Decoding and resampling run without the map lock.
 */
#include "plenko_audio/engine.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <new>
#include <thread>

#include "plenko_audio/mix.hpp"
#include "plenko_audio/resample.hpp"
#include "plenko_core/log.hpp"

namespace plenko_audio::engine {

// Held through a shared_ptr by both the engine and the detached output thread, so it stays valid
// whichever of them ends first. The mutex guards closed.
struct Engine::Shutdown {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

namespace {

using namespace std::chrono_literals;

constexpr double refill_ahead_seconds = 20.0;
// How long a refill sleeps when its voice is far enough ahead. A stopped or replaced voice is
// therefore noticed at the next wake-up, not at once.
constexpr auto refill_idle = 500ms;
constexpr double refill_chunk_seconds = 2.0;
// Caps the space reserved up front for a long or wrongly declared duration: at 48000 Hz, 360 s of
// stereo is 34,560,000 samples.
constexpr std::uint64_t reserve_limit_seconds = 360;
constexpr auto shutdown_slice = 200ms;

auto logger() {
  return plenko_core::log::get("plenko_audio::engine");
}

// At 48000 Hz this gives 96000 samples. A rate of 0 counts as 1, so the size is never zero.
std::size_t segment_samples(std::uint32_t rate) {
  // About one second of stereo per segment.
  return std::size_t{std::max<std::uint32_t>(rate, 1)} * 2;
}

using OpenResult = std::expected<Opened, std::string>;

// Opens the device, builds and starts the stream, reports the outcome once, then holds the
// stream until the engine is gone.
void run_output_thread(std::promise<OpenResult> status, std::optional<std::string> requested,
                       std::shared_ptr<Voices> voices,
                       std::shared_ptr<std::atomic<float>> master_gain,
                       std::shared_ptr<Engine::Shutdown> shutdown,
                       std::shared_ptr<output::Host> host) {
  // Declared outside the try block so that the stream outlives it and stays open during the wait
  // below.
  std::unique_ptr<output::Stream> stream;
  try {
    if (!host) host = output::default_host();
    auto target = devices::open_stereo_output(requested, host);
    if (!target) {
      status.set_value(std::unexpected(target.error()));
      return;
    }
    // The callback receives the shared voices and gain, which is how later map inserts and volume
    // changes reach the output without messages to this thread.
    auto render = make_render_callback(voices, master_gain, target->format, target->config.rate,
                                       target->config.channels);
    if (!render) {
      status.set_value(std::unexpected(fmt::format("unsupported output sample format: {}",
                                                   output::format_name(target->format))));
      return;
    }
    auto on_error = [](const std::string& error) {
      logger()->error("audio output stream error: {}", error);
    };
    auto built =
        target->device->build_output_stream(target->config, target->format, render, on_error);
    if (!built) {
      status.set_value(std::unexpected("build output stream: " + built.error()));
      return;
    }
    stream = std::move(*built);
    if (auto played = stream->play(); !played) {
      // The stream is destroyed before the failure is reported, so the caller does not get the
      // error while this stream still exists.
      stream.reset();
      status.set_value(std::unexpected("start output stream: " + played.error()));
      return;
    }
    // This releases the caller blocked in create. Each path sets the promise at most once, because
    // every failure above returns right after reporting.
    status.set_value(Opened{target->id, target->name, target->config.rate, target->match});
  } catch (const std::exception&) {
    // The promise breaks: the engine reports that the thread ended without a status.
    return;
  }
  std::unique_lock lock(shutdown->mutex);
  // The predicate is tested before the first wait, so a close that came earlier is not missed. A
  // timeout only repeats the loop.
  while (!shutdown->changed.wait_for(lock, shutdown_slice, [&] { return shutdown->closed; })) {
  }
  lock.unlock();
  stream.reset();
}

// The token check keeps a late refill from ending a newer voice that was started under the same
// cart id.
void mark_end_of_file(Voices& voices, const std::string& cart_id, std::uint64_t token) {
  std::lock_guard lock(voices.mutex);
  auto it = voices.map.find(cart_id);
  if (it != voices.map.end() && it->second.token == token) it->second.end_of_file = true;
}

// Everything one refill thread needs, owned by that thread. The shared voices keep the map alive
// even after the engine is destroyed, and the resampler is empty when the file already has the
// device rate.
struct Refill {
  std::shared_ptr<Voices> voices;
  std::string cart_id;
  std::uint64_t token;
  decode::DecodeSession rest;
  std::uint32_t rate;
  std::optional<resample::StreamResampler> resampler;
};

// Keeps about 20 s decoded ahead of the play position and ends with its voice.
void run_refill(Refill job) {
  auto& voices = *job.voices;
  const double rate = std::max<std::uint32_t>(job.rate, 1);
  for (;;) {
    // Stays null when enough audio is ready. Otherwise the shared pointer keeps the store alive
    // while decoding runs unlocked, even if the voice is removed meanwhile.
    std::shared_ptr<SampleStore> store;
    {
      std::lock_guard lock(voices.mutex);
      auto it = voices.map.find(job.cart_id);
      if (it == voices.map.end() || it->second.token != job.token) return;
      const auto& voice = it->second;
      std::size_t have = voice.samples->size();
      // Samples are interleaved stereo, hence the division by 2. With 2,880,000 samples stored and
      // position 960,000 at 48000 Hz, 20.0 s are ahead, which is not below the limit, so the
      // thread idles. The comparison avoids unsigned wrap-around when the position has reached the
      // end.
      double ahead = have > voice.position ? double(have - voice.position) / 2.0 / rate : 0.0;
      if (ahead < refill_ahead_seconds) store = voice.samples;
    }
    if (!store) {
      std::this_thread::sleep_for(refill_idle);
      continue;
    }
    bool end = false;
    try {
      auto chunk = decode::decode_session_next_chunk(job.rest, refill_chunk_seconds);
      if (!chunk) {
        logger()->warn("background refill for cart {} failed: {}", job.cart_id, chunk.error());
        mark_end_of_file(voices, job.cart_id, job.token);
        return;
      }
      end = chunk->end_of_stream;
      std::vector<float> samples = std::move(chunk->samples);
      if (job.resampler) {
        auto converted = job.resampler->process(samples);
        // The resampler is flushed only after the last chunk, because it carries its state from
        // one chunk to the next. A failed flush is turned into the same error path as a failed
        // conversion.
        if (converted && end) {
          auto tail = job.resampler->finish();
          if (tail)
            converted->insert(converted->end(), tail->begin(), tail->end());
          else
            converted = std::unexpected(tail.error());
        }
        if (!converted) {
          logger()->warn("background refill for cart {}: sample-rate conversion failed: {}",
                         job.cart_id, converted.error());
          mark_end_of_file(voices, job.cart_id, job.token);
          return;
        }
        samples = std::move(*converted);
      }
      // Staging happens without the lock. The samples are published below, once the voice is known
      // to be still this one.
      store->stage(samples);
    } catch (const std::bad_alloc&) {
      // Out of memory ends this voice where its decoded audio ends, not the whole program.
      logger()->warn("background refill for cart {} failed: out of memory", job.cart_id);
      mark_end_of_file(voices, job.cart_id, job.token);
      return;
    }
    {
      std::lock_guard lock(voices.mutex);
      auto it = voices.map.find(job.cart_id);
      // The voice may have been stopped or replaced during the decode, so the token is checked
      // again before anything is published.
      if (it == voices.map.end() || it->second.token != job.token) return;
      store->publish();
      // Set in the same locked section as the last publish, so a thread holding the lock cannot
      // see the final samples without the end mark, or the mark without the samples.
      if (end) it->second.end_of_file = true;
    }
    store->after_publish();
    if (end) return;
  }
}

}  // namespace

// Two absent settings match, but an absent setting differs from a present 0. Present values are
// compared exactly, with no tolerance.
bool same_autocue(const AutocueSetting& a, const AutocueSetting& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// Limits a gain to 0 through 4: 6 becomes 4 and -1 becomes 0. NaN and infinities become 1, since
// clamping would let NaN through.
float clamp_gain(float gain) {
  if (!std::isfinite(gain)) return 1.0f;
  return std::clamp(gain, 0.0f, 4.0f);
}

// Raises the process's soft limit to its hard limit, which needs no extra privilege, and returns
// the limit in force. With soft 1024 and hard 4096 the result is 4096; when both are equal nothing
// is written.
std::expected<std::uint64_t, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(fmt::format("read the open file limit: {}", std::strerror(errno)));
  }
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return std::unexpected(fmt::format("raise the open file limit: {}", std::strerror(errno)));
    }
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::create(
    std::optional<std::string> requested, std::size_t voice_limit) {
  return create(std::move(requested), voice_limit, nullptr);
}

// Blocks until the output thread has reported whether the device opened. A null host makes that
// thread use the default one.
std::expected<std::shared_ptr<Engine>, std::string> Engine::create(
    std::optional<std::string> requested, std::size_t voice_limit,
    std::shared_ptr<output::Host> host) {
  auto voices = std::make_shared<Voices>();
  auto master_gain = std::make_shared<std::atomic<float>>(1.0f);
  auto shutdown = std::make_shared<Shutdown>();
  std::promise<OpenResult> status;
  auto reported = status.get_future();
  try {
    std::thread(run_output_thread, std::move(status), requested, voices, master_gain, shutdown,
                std::move(host))
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot start the audio output thread: {}", e.what()));
  }
  OpenResult result;
  try {
    result = reported.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("audio thread exited before reporting status"));
  }
  if (!result) return std::unexpected(result.error());
  return std::shared_ptr<Engine>(new Engine(std::move(*result), std::move(requested), voice_limit,
                                            std::move(voices), std::move(master_gain),
                                            std::move(shutdown)));
}

Engine::Engine(Opened opened, std::optional<std::string> requested, std::size_t voice_limit,
               std::shared_ptr<Voices> voices, std::shared_ptr<std::atomic<float>> master_gain,
               std::shared_ptr<Shutdown> shutdown)
    : shutdown_(std::move(shutdown)),
      opened_(std::move(opened)),
      requested_(std::move(requested)),
      voices_(std::move(voices)),
      master_gain_(std::move(master_gain)),
      voice_limit_(voice_limit) {}

// Emptying the map makes each refill thread return at its next token check. The output thread is
// told to close but is not joined, so the stream may still exist for a moment after this returns.
Engine::~Engine() {
  stop_epoch_.fetch_add(1);
  VoiceMap gone;
  {
    std::lock_guard lock(voices_->mutex);
    gone.swap(voices_->map);
  }
  {
    // Setting closed under the mutex prevents the output thread from testing the old value and
    // then missing the notification.
    std::lock_guard lock(shutdown_->mutex);
    shutdown_->closed = true;
  }
  shutdown_->changed.notify_all();
}

// Returns true once the voice is in the map, false when a stop came during preparation, and an
// error when the start failed. A cart that is already playing is replaced, but only after the new
// head is ready, so a failed start leaves the old voice in place.
std::expected<bool, std::string> Engine::play_file_buffered(const std::string& cart_id,
                                                            const std::string& path,
                                                            std::uint64_t duration_ms,
                                                            double prefix_seconds,
                                                            const AutocueSetting& autocue) {
  // Read before any slow work, so that a stop during decoding can be detected before the insert.
  // The counter is shared by all carts, so stopping another cart cancels this start too.
  const std::uint64_t epoch = stop_epoch_.load();
  std::optional<PreloadCacheEntry> cached;
  {
    std::lock_guard lock(preload_mutex_);
    // Extracting consumes the preload: its decode session can serve only one voice. A cached
    // failure is also reported once, after which the next start decodes the file again.
    if (auto node = preloads_.extract(path)) cached = std::move(node.mapped());
  }
  if (cached) {
    if (auto* failed = std::get_if<PreloadFailed>(&*cached)) {
      return std::unexpected(failed->error);
    }
  }

  try {
    std::vector<float> samples;
    std::optional<decode::DecodeSession> rest;
    std::uint64_t cue_ms = 0;
    std::uint32_t file_rate = 0;
    auto* ready = cached ? std::get_if<PreloadReady>(&*cached) : nullptr;
    // A preload made with another cue setting is dropped and the file is decoded anew. The prefix
    // length is not compared.
    if (ready && same_autocue(ready->autocue, autocue)) {
      samples = std::move(ready->samples);
      rest = std::move(ready->rest);
      cue_ms = ready->cue_ms;
      file_rate = ready->rate;
    } else {
      cached.reset();
      auto head = decode::decode_prefix_cued(path, autocue.has_value(), prefix_seconds,
                                             autocue.value_or(0.0f));
      if (!head) return std::unexpected(head.error());
      samples = std::move(head->samples);
      rest = std::move(head->rest);
      cue_ms = head->cue;
      file_rate = head->rate;
    }
    cached.reset();

    const std::uint32_t rate = opened_.rate;
    std::optional<resample::StreamResampler> resampler;
    if (file_rate != rate) {
      auto made = resample::StreamResampler::create(file_rate, rate);
      if (!made) return std::unexpected(made.error());
      resampler.emplace(std::move(*made));
      auto converted = resampler->process(samples);
      if (!converted) return std::unexpected(converted.error());
      // With nothing left to decode, the head is the whole file and the resampler is flushed here.
      // Otherwise the resampler moves to the refill, which continues from its state and flushes it
      // at the end.
      if (!rest) {
        auto tail = resampler->finish();
        if (!tail) return std::unexpected(tail.error());
        converted->insert(converted->end(), tail->begin(), tail->end());
      }
      samples = std::move(*converted);
    }

    // The cue point is cut from the length: 180000 ms with a cue at 1500 ms leaves 178500. A cue
    // at or past the end gives 0 instead of wrapping around.
    const std::uint64_t voice_duration = duration_ms > cue_ms ? duration_ms - cue_ms : 0;
    auto store = std::make_shared<SampleStore>(segment_samples(rate));
    if (rest) {
      std::uint64_t seconds = std::min(voice_duration / 1000, reserve_limit_seconds);
      store->reserve(static_cast<std::size_t>(seconds * rate * 2));
    }
    // The head is published before the voice enters the map, so whoever finds the voice there also
    // finds its first samples.
    store->adopt_head(std::move(samples));
    store->publish();
    store->after_publish();

    // The map node is made here so that inserting it under the lock allocates nothing.
    VoiceMap staging;
    auto& voice = staging[cart_id];
    voice.samples = store;
    voice.duration_ms = voice_duration;
    voice.rate = rate;
    voice.end_of_file = !rest;
    auto node = staging.extract(staging.begin());

    // Declared outside the lock so that the replaced voice's node is destroyed after the mutex is
    // released.
    VoiceMap::node_type replaced;
    std::uint64_t token = 0;
    {
      std::lock_guard lock(voices_->mutex);
      // Checked under the map lock. A stop that raises the epoch later must still take this lock,
      // and will then find the inserted voice and remove it.
      if (stop_epoch_.load() != epoch) return false;
      auto existing = voices_->map.find(cart_id);
      // The limit applies only to new cart ids, since a replacement does not raise the number of
      // voices.
      if (existing == voices_->map.end() && voices_->map.size() >= voice_limit_) {
        return std::unexpected(std::string("no player slot available"));
      }
      token = start_tokens_.fetch_add(1);
      node.mapped().token = token;
      if (existing != voices_->map.end()) replaced = voices_->map.extract(existing);
      voices_->map.insert(std::move(node));
    }
    // The refill starts after the insert because it returns as soon as it finds no voice with its
    // token.
    if (rest) {
      try {
        std::thread(run_refill,
                    Refill{voices_, cart_id, token, std::move(*rest), rate, std::move(resampler)})
            .detach();
      } catch (const std::system_error& e) {
        logger()->warn("background refill for cart {} failed: {}", cart_id, e.what());
        mark_end_of_file(*voices_, cart_id, token);
      } catch (const std::bad_alloc&) {
        // The voice is already sounding: it plays its head and ends instead of waiting forever
        // for a refill that never comes while the caller is told that the start failed.
        logger()->warn("background refill for cart {} failed: out of memory", cart_id);
        mark_end_of_file(*voices_, cart_id, token);
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("{}: not enough memory to start the cart", path));
  }
}

// Decodes a head ahead of time and caches it by path. A ready entry with the same cue setting is
// kept, while a cached failure is tried again. Decoding runs unlocked, so of two overlapping calls
// for one path the later store wins.
std::expected<void, std::string> Engine::preload(const std::string& path, double prefix_seconds,
                                                 const AutocueSetting& autocue) {
  {
    std::lock_guard lock(preload_mutex_);
    auto it = preloads_.find(path);
    if (it != preloads_.end()) {
      auto* ready = std::get_if<PreloadReady>(&it->second);
      if (ready && same_autocue(ready->autocue, autocue)) return {};
    }
  }
  auto head =
      decode::decode_prefix_cued(path, autocue.has_value(), prefix_seconds, autocue.value_or(0.0f));
  // Takes the replaced entry out of the lambda, so its samples and session are freed after the
  // preload lock is released.
  std::optional<PreloadCacheEntry> old;
  auto store = [&](PreloadCacheEntry entry) {
    std::lock_guard lock(preload_mutex_);
    auto it = preloads_.find(path);
    if (it == preloads_.end()) {
      preloads_.emplace(path, std::move(entry));
    } else {
      old = std::move(it->second);
      it->second = std::move(entry);
    }
  };
  if (!head) {
    store(PreloadFailed{head.error()});
    return std::unexpected(head.error());
  }
  store(PreloadReady{std::move(head->samples), std::move(head->rest), autocue, head->cue,
                     head->rate});
  return {};
}

// The epoch is raised before the lock is taken, so a start already under way either has its voice
// extracted here or sees the new epoch and gives up. An unknown id removes nothing but still
// raises the epoch.
void Engine::stop(const std::string& cart_id) {
  stop_epoch_.fetch_add(1);
  VoiceMap::node_type gone;
  std::lock_guard lock(voices_->mutex);
  gone = voices_->map.extract(cart_id);
  // `gone` is declared before the lock, so its samples are freed after the lock is released.
}

std::vector<std::string> Engine::stop_all() {
  stop_epoch_.fetch_add(1);
  // Swapping keeps the lock short; the ids are collected and the samples freed after it is
  // released.
  VoiceMap gone;
  {
    std::lock_guard lock(voices_->mutex);
    gone.swap(voices_->map);
  }
  std::vector<std::string> ids;
  ids.reserve(gone.size());
  for (const auto& [id, voice] : gone) ids.push_back(id);
  return ids;
}

// Returns whether the cart has a voice, even one that is already fading or finished. A running
// fade keeps its first ramp.
bool Engine::fade_out(const std::string& cart_id, float ramp_db_per_second) {
  const double ramp =
      std::isfinite(ramp_db_per_second) ? std::clamp(double(ramp_db_per_second), 3.0, 50.0) : 20.0;
  std::lock_guard lock(voices_->mutex);
  auto it = voices_->map.find(cart_id);
  if (it == voices_->map.end()) return false;
  auto& voice = it->second;
  if (!voice.fade && !voice.finished) {
    const double rate = std::max<std::uint32_t>(voice.rate, 1);
    // The factor lowers the gain by the ramp's decibels over rate multiplications. At 20 dB/s and
    // 48000 Hz it is 10^(-20/960000), about 0.999952, and 48000 steps bring the gain from 1.0 to
    // 0.1.
    voice.fade = Fade{1.0, std::pow(10.0, ramp / (rate * -20.0))};
  }
  return true;
}

void Engine::set_volume(float gain) {
  master_gain_->store(clamp_gain(gain));
}

// A finished voice still counts until drain_status removes it.
bool Engine::is_playing(const std::string& cart_id) const {
  std::lock_guard lock(voices_->mutex);
  return voices_->map.contains(cart_id);
}

// Reports each voice and removes the finished ones, so a voice that ends by itself shows as
// stopped in one call only. Calling it also frees the slots that finished voices hold.
std::vector<CartStatusSnapshot> Engine::drain_status() {
  std::vector<CartStatusSnapshot> out;
  // Made before the lock so that the usual count of voices is copied without growing it.
  out.reserve(std::min<std::size_t>(voice_limit_, 64));
  VoiceMap finished;
  {
    std::lock_guard lock(voices_->mutex);
    for (auto it = voices_->map.begin(); it != voices_->map.end();) {
      const auto& voice = it->second;
      const std::uint64_t rate = std::max<std::uint32_t>(voice.rate, 1);
      out.push_back({it->first, voice.finished ? "stopped" : "playing",
                     std::uint64_t(voice.position / 2) * 1000 / rate, voice.duration_ms,
                     voice.left_db, voice.right_db});
      if (voice.finished) {
        // The next iterator is taken first because extracting the node makes the current one
        // unusable for walking this map. The node moves to a map that outlives the lock, so the
        // samples are freed outside it.
        auto next = std::next(it);
        finished.insert(voices_->map.extract(it));
        it = next;
      } else {
        ++it;
      }
    }
  }
  return out;
}

std::size_t Engine::drop_preloads(const std::vector<std::string>& paths) {
  // Declared before the lock, so the dropped entries are freed after it is released. The result
  // counts entries actually removed: unknown paths and repeats add nothing.
  std::vector<std::map<std::string, PreloadCacheEntry>::node_type> gone;
  gone.reserve(paths.size());
  std::lock_guard lock(preload_mutex_);
  for (const auto& path : paths) {
    if (auto node = preloads_.extract(path)) gone.push_back(std::move(node));
  }
  return gone.size();
}

// Gives the requested name and the opened device's name, but only when the device match was a
// fallback. The first is empty if no device was requested.
std::optional<std::pair<std::string, std::string>> Engine::fallback_device() const {
  if (opened_.match != devices::DeviceMatch::Fallback) return std::nullopt;
  return std::pair(requested_.value_or(""), opened_.device_name);
}

}  // namespace plenko_audio::engine
