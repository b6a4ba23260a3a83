#include "plenko_audio/engine.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "decode_worker.hpp"
#include "plenko_audio/mix.hpp"
#include "plenko_audio/resample.hpp"
#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"

namespace plenko_audio::engine {

namespace {

auto logger() {
  return plenko_core::log::get("plenko_audio::engine");
}

// Decoded audio comes and goes in blocks of megabytes (heads, rings, decoded steps), made and
// freed on different threads. glibc raises its mapping threshold to the largest block freed so
// far, after which such blocks come from the threads' arenas, whose freed memory mostly stays
// with the process: every start over a sounding cart then kept megabytes for good. A fixed
// threshold (glibc's own starting value) keeps every large block in a mapping of its own that
// goes back to the system when it is freed.
void give_large_blocks_back() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

std::size_t seconds_to_samples(double seconds, std::uint32_t rate) {
  if (!(seconds > 0.0)) return 0;
  return static_cast<std::size_t>(seconds * std::max<std::uint32_t>(rate, 1)) * 2;
}

}  // namespace

bool same_autocue(const AutocueSetting& a, const AutocueSetting& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

float clamp_gain(float gain) {
  if (!std::isfinite(gain)) return 1.0f;
  return std::clamp(gain, 0.0f, 4.0f);
}

std::expected<std::uint64_t, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(
        fmt::format("read the open file limit: {}", plenko_core::file_io::os_error_text(errno)));
  }
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return std::unexpected(
          fmt::format("raise the open file limit: {}", plenko_core::file_io::os_error_text(errno)));
    }
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::create(
    std::optional<std::string> requested, std::size_t voice_limit) {
  return create(std::move(requested), voice_limit, nullptr, VoiceWindow{});
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::create(
    std::optional<std::string> requested, std::size_t voice_limit,
    std::shared_ptr<output::Host> host) {
  return create(std::move(requested), voice_limit, std::move(host), VoiceWindow{});
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::create(
    std::optional<std::string> requested, std::size_t voice_limit,
    std::shared_ptr<output::Host> host, VoiceWindow window) {
  give_large_blocks_back();
  try {
    if (!host) host = output::default_host();
    auto target = devices::open_stereo_output(requested, host);
    if (!target) return std::unexpected(target.error());
    // Room for every slot to be started, faded and stopped before the render side next runs.
    auto voices =
        std::make_shared<Voices>(voice_limit, std::max<std::size_t>(256, voice_limit * 8));
    auto master_gain = std::make_shared<std::atomic<float>>(1.0f);
    auto render = make_render_callback(voices, master_gain, target->format, target->config.rate,
                                       target->config.channels);
    if (!render) {
      return std::unexpected(
          fmt::format("unsupported output sample format: {}", output::format_name(target->format)));
    }
    // One decoding thread per engine, made before the output so that a machine out of threads
    // fails the opening, not a later start.
    auto worker = std::make_unique<DecodeWorker>();
    auto failure = std::make_shared<OutputFailure>();
    auto on_error = [failure](const std::string& error) {
      logger()->error("audio output stream error: {}", error);
      failure->set(error);
    };
    auto built =
        target->device->build_output_stream(target->config, target->format, render, on_error);
    if (!built) return std::unexpected("build output stream: " + built.error());
    std::unique_ptr<output::Stream> stream = std::move(*built);
    stream->enable_rewrite(make_rewind_callback(voices));
    stream->enable_heard(make_heard_callback(voices));
    if (auto played = stream->play(); !played) {
      return std::unexpected("start output stream: " + played.error());
    }
    std::shared_ptr<Engine> engine(new Engine(
        Opened{target->id, target->name, target->config.rate, target->match}, std::move(requested),
        voice_limit, window, std::move(voices), std::move(master_gain)));
    engine->stream_ = std::move(stream);
    engine->failure_ = std::move(failure);
    engine->worker_ = std::move(worker);
    return engine;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("audio output: out of memory"));
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("audio output: no thread to decode on: {}", e.what()));
  }
}

Engine::Engine(Opened opened, std::optional<std::string> requested, std::size_t voice_limit,
               VoiceWindow window, std::shared_ptr<Voices> voices,
               std::shared_ptr<std::atomic<float>> master_gain)
    : opened_(std::move(opened)),
      requested_(std::move(requested)),
      voices_(std::move(voices)),
      master_gain_(std::move(master_gain)),
      voice_limit_(voice_limit),
      window_(window),
      slots_(voice_limit) {}

Engine::~Engine() {
  stop_epoch_.fetch_add(1);
  // No render callback runs once the stream is gone, so everything can be freed here.
  stream_.reset();
  {
    std::lock_guard lock(control_mutex_);
    for (auto& slot : slots_) {
      if (slot.store) slot.store->cancel();
    }
  }
  worker_.reset();
}

void Engine::OutputFailure::set(const std::string& text) {
  {
    std::lock_guard lock(mutex);
    if (failed.load()) return;
    error = text;
  }
  failed.store(true, std::memory_order_release);
}

std::optional<std::string> Engine::output_failure() const {
  if (!failure_ || !failure_->failed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(failure_->mutex);
  return failure_->error;
}

std::vector<CartStatusSnapshot> Engine::release_failed_output() {
  std::vector<CartStatusSnapshot> out;
  {
    std::lock_guard lock(control_mutex_);
    // Once the stream is closed no render callback can run, so nothing points at the stores.
    stream_.reset();
    const std::uint64_t rate = std::max<std::uint32_t>(opened_.rate, 1);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Control& voice = slots_[i];
      if (!voice.store) continue;
      CartStatusSnapshot status{voice.cart_id, "stopped", 0, voice.duration_ms};
      const Slot& shown = voices_->slot(i);
      if (shown.shown_token.load(std::memory_order_acquire) == voice.token) {
        status.position_ms = shown.shown_position.load(std::memory_order_relaxed) / 2 * 1000 / rate;
      }
      out.push_back(std::move(status));
      voice.store->cancel();
      voice = Control{};
    }
    carts_.clear();
    retired_.clear();
    overflow_.clear();
  }
  std::map<std::string, PreloadCacheEntry> gone;
  std::vector<float> spare;
  std::lock_guard lock(preload_mutex_);
  gone.swap(preloads_);
  spare.swap(spare_head_);
  return out;
}

void Engine::send(const Command& command) {
  ++sent_;
  while (!overflow_.empty() && voices_->push(overflow_.front())) overflow_.pop_front();
  if (!overflow_.empty() || !voices_->push(command)) overflow_.push_back(command);
}

void Engine::rewrite_output(output::RewriteFor what) {
  // A failed output has been closed.
  if (stream_) stream_->rewrite(what);
}

void Engine::collect_retired() {
  while (!overflow_.empty() && voices_->push(overflow_.front())) overflow_.pop_front();
  const std::uint64_t applied = voices_->applied();
  while (!retired_.empty() && retired_.front().after <= applied) retired_.pop_front();
}

void Engine::release_slot(std::size_t index) {
  Control& slot = slots_[index];
  send({Command::Kind::Stop, static_cast<std::uint32_t>(index), slot.token, nullptr, 1.0});
  slot.store->cancel();
  // The render side may still point at the store until it has applied the stop.
  retired_.push_back({sent_, std::move(slot.store)});
  carts_.erase(slot.cart_id);
  slot = Control{};
}

namespace {

std::string failed_output_text(const std::string& error) {
  return "the audio output has failed: " + error;
}

// A head at the device rate, with the decoding and the conversion its rest continues with.
struct DeviceHead {
  std::vector<float> samples;
  std::optional<resample::StreamResampler> resampler;
  std::optional<decode::DecodeSession> rest;
  std::uint64_t cue_ms = 0;
  std::uint32_t file_rate = 0;
};

// With no rest, the head is the whole file: the conversion ends with it.
std::expected<void, std::string> finish_if_whole(DeviceHead& head) {
  if (head.rest || !head.resampler) return {};
  auto tail = head.resampler->finish();
  if (!tail) return std::unexpected(tail.error());
  head.samples.insert(head.samples.end(), tail->begin(), tail->end());
  head.resampler.reset();
  return {};
}

// A cued head: the cue is searched for in the file's own samples, so the head is decoded whole
// at the file's rate first, into `spare`'s memory. Kept as it is at the device rate; otherwise
// converted into one buffer at the device rate, and the decoded one goes back to `spare`.
std::expected<DeviceHead, std::string> cued_head(const std::string& path, double seconds,
                                                 float level_db, std::uint32_t device_rate,
                                                 std::vector<float>& spare) {
  auto decoded = decode::decode_prefix_cued(path, true, seconds, level_db, &spare);
  if (!decoded) return std::unexpected(decoded.error());
  DeviceHead out;
  out.rest = std::move(decoded->rest);
  out.cue_ms = decoded->cue;
  out.file_rate = decoded->rate;
  if (decoded->rate == device_rate) {
    out.samples = std::move(decoded->samples);
    return out;
  }
  auto made = resample::StreamResampler::create(decoded->rate, device_rate);
  if (!made) return std::unexpected(made.error());
  out.resampler.emplace(std::move(*made));
  auto converted = out.resampler->process_into(decoded->samples, out.samples);
  if (!converted) return std::unexpected(converted.error());
  spare = std::move(decoded->samples);
  if (auto done = finish_if_whole(out); !done) return std::unexpected(done.error());
  return out;
}

// Room for a converted head: the head and a packet beyond it at the file's rate, converted, and
// the converter's bursts. Nothing for a head without a limit (the whole file).
std::size_t converted_room(double seconds, std::uint32_t file_rate, std::uint32_t device_rate) {
  constexpr std::uint64_t kPacketSlackFrames = 16384;
  constexpr std::uint64_t kBurstFrames = 4096;
  constexpr std::uint64_t kReserveLimitFrames = 60ull * 192000;
  const std::uint64_t frames = decode::seconds_to_frames(seconds, file_rate);
  if (frames > kReserveLimitFrames) return 0;
  return static_cast<std::size_t>((frames + kPacketSlackFrames) * device_rate /
                                      std::max<std::uint32_t>(file_rate, 1) +
                                  kBurstFrames) *
         2;
}

// A head without autocue. One at another rate is converted as it is decoded, straight into its
// buffer at the device rate; one at the device rate is decoded straight into its own. Either
// buffer is `spare`'s memory.
std::expected<DeviceHead, std::string> streamed_head(const std::string& path, double seconds,
                                                     std::uint32_t device_rate,
                                                     std::vector<float>& spare) {
  DeviceHead out;
  auto convert = [&](std::span<const float> piece,
                     std::uint32_t rate) -> std::expected<void, std::string> {
    if (!out.resampler) {
      auto made = resample::StreamResampler::create(rate, device_rate);
      if (!made) return std::unexpected(made.error());
      out.resampler.emplace(std::move(*made));
      out.samples = std::move(spare);
      out.samples.clear();
      out.samples.reserve(converted_room(seconds, rate, device_rate));
    }
    return out.resampler->process_into(piece, out.samples);
  };
  auto decoded = decode::decode_prefix_to(path, seconds, device_rate, convert, &spare);
  if (!decoded) return std::unexpected(decoded.error());
  out.rest = std::move(decoded->rest);
  out.file_rate = decoded->rate;
  if (decoded->rate == device_rate) {
    out.samples = std::move(decoded->samples);
  } else if (auto done = finish_if_whole(out); !done) {
    return std::unexpected(done.error());
  }
  return out;
}

// The head of a file at the device rate, written into `spare`'s memory where that has room. What
// is left of `spare` (a buffer the head did not need) stays there for the caller.
std::expected<DeviceHead, std::string> device_head(const std::string& path, double seconds,
                                                   const AutocueSetting& autocue,
                                                   std::uint32_t device_rate,
                                                   std::vector<float>& spare) {
  const float* room = spare.capacity() > 0 ? spare.data() : nullptr;
  auto head = autocue ? cued_head(path, seconds, *autocue, device_rate, spare)
                      : streamed_head(path, seconds, device_rate, spare);
  // A whole short file in the room of a long head would hold all of that room while cached.
  if (head && room && head->samples.data() == room &&
      head->samples.size() < head->samples.capacity() / 2)
    head->samples.shrink_to_fit();
  return head;
}

}  // namespace

std::expected<bool, std::string> Engine::play_file_buffered(
    const std::string& cart_id, const std::string& path, std::uint64_t duration_ms,
    double prefix_seconds, const AutocueSetting& autocue, std::vector<std::string>* replaced) {
  const std::uint64_t epoch = stop_epoch_.load();
  std::optional<PreloadCacheEntry> cached;
  {
    std::lock_guard lock(preload_mutex_);
    if (auto node = preloads_.extract(path)) cached = std::move(node.mapped());
  }
  if (cached) {
    if (auto* failed = std::get_if<PreloadFailed>(&*cached)) {
      return std::unexpected(failed->error);
    }
  }

  try {
    const std::uint32_t rate = opened_.rate;
    DeviceHead head;
    auto* ready = cached ? std::get_if<PreloadReady>(&*cached) : nullptr;
    if (ready && same_autocue(ready->autocue, autocue)) {
      // Converted to the device rate when it was preloaded.
      head.samples = std::move(ready->samples);
      head.resampler = std::move(ready->resampler);
      head.rest = std::move(ready->rest);
      head.cue_ms = ready->cue_ms;
    } else {
      if (ready) keep_spare_head(std::move(ready->samples));
      cached.reset();
      std::vector<float> spare = take_spare_head();
      auto decoded = device_head(path, prefix_seconds, autocue, rate, spare);
      keep_spare_head(std::move(spare));
      if (!decoded) return std::unexpected(decoded.error());
      head = std::move(*decoded);
    }
    cached.reset();

    const std::uint64_t voice_duration = duration_ms > head.cue_ms ? duration_ms - head.cue_ms : 0;
    std::size_t ring = 0;
    if (head.rest) {
      // A short file needs no more room than its own length.
      const double seconds = std::min(window_.ring_seconds, double(voice_duration / 1000 + 1));
      ring = std::max(seconds_to_samples(seconds, rate),
                      seconds_to_samples(window_.chunk_seconds, rate) * 2);
      ring = std::max<std::size_t>(ring, 2);
    }
    const std::size_t chunk = seconds_to_samples(window_.chunk_seconds, rate);
    // The writer must find room for a step whenever it is woken.
    const std::size_t low_water = std::min(seconds_to_samples(window_.low_water_seconds, rate),
                                           ring > chunk ? ring - chunk : 0);
    auto store =
        std::make_shared<VoiceStore>(std::move(head.samples), ring, low_water, &worker_->waker());
    if (!head.rest) store->finish();
    std::string id_copy = cart_id;  // made here so that nothing below allocates under the lock
    if (replaced) replaced->reserve(replaced->size() + voice_limit_);

    std::uint64_t token = 0;
    {
      std::lock_guard lock(control_mutex_);
      collect_retired();
      if (stop_epoch_.load() != epoch) return false;
      if (auto failed = output_failure()) return std::unexpected(failed_output_text(*failed));
      if (replaced) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
          if (!slots_[i].store || slots_[i].cart_id == cart_id) continue;
          replaced->push_back(slots_[i].cart_id);
          release_slot(i);
        }
      }
      auto existing = carts_.find(cart_id);
      std::size_t index = 0;
      if (existing != carts_.end()) {
        index = existing->second;
        Control& old = slots_[index];
        old.store->cancel();
        retired_.push_back({sent_ + 1, std::move(old.store)});
      } else {
        if (carts_.size() >= voice_limit_) {
          return std::unexpected(std::string("no player slot available"));
        }
        while (slots_[index].store) ++index;
        carts_.emplace(cart_id, index);
      }
      token = start_tokens_.fetch_add(1);
      // A start over a sounding voice replaces it in the same slot: the render side lets go of
      // the old store when it applies this command.
      send({Command::Kind::Start, static_cast<std::uint32_t>(index), token, store.get(), 1.0});
      slots_[index] = Control{std::move(id_copy), store, token, voice_duration, false};
      // Sounds now rather than behind the audio already queued for the device.
      rewrite_output(output::RewriteFor::Start);
    }
    if (head.rest) {
      try {
        worker_->add_refill(Refill{store, cart_id, std::move(*head.rest), std::move(head.resampler),
                                   chunk, window_.chunk_seconds});
      } catch (const std::bad_alloc&) {
        // The voice is already sounding: it plays its head and ends instead of waiting forever
        // for a refill that never comes while the caller is told that the start failed.
        logger()->warn("background refill for cart {} failed: out of memory", cart_id);
        store->finish();
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("{}: not enough memory to start the cart", path));
  }
}

std::expected<void, std::string> Engine::preload(const std::string& path, double prefix_seconds,
                                                 const AutocueSetting& autocue) {
  if (auto failed = output_failure()) return std::unexpected(failed_output_text(*failed));
  {
    std::lock_guard lock(preload_mutex_);
    auto it = preloads_.find(path);
    if (it != preloads_.end()) {
      auto* ready = std::get_if<PreloadReady>(&it->second);
      if (ready && same_autocue(ready->autocue, autocue)) return {};
    }
  }
  std::optional<PreloadCacheEntry> old;
  auto store = [&](PreloadCacheEntry entry) {
    std::lock_guard lock(preload_mutex_);
    auto it = preloads_.find(path);
    if (it == preloads_.end()) {
      preloads_.emplace(path, std::move(entry));
    } else {
      old = std::move(it->second);
      it->second = std::move(entry);
      if (auto* replaced = std::get_if<PreloadReady>(&*old)) keep_spare(replaced->samples);
    }
  };
  // Decoded and converted on the engine's worker, below the render thread's priority, between
  // the refill steps of sounding voices. The caller waits for it.
  const std::uint32_t device_rate = opened_.rate;
  std::expected<PreloadReady, std::string> ready = std::unexpected(std::string());
  auto prepare = [&] {
    std::vector<float> spare = take_spare_head();
    auto head = device_head(path, prefix_seconds, autocue, device_rate, spare);
    keep_spare_head(std::move(spare));
    if (!head) {
      ready = std::unexpected(head.error());
      return;
    }
    ready = PreloadReady{std::move(head->samples), std::move(head->rest),     autocue, head->cue_ms,
                         head->file_rate,          std::move(head->resampler)};
  };
  auto ran = worker_->run([&] {
    try {
      prepare();
    } catch (const std::bad_alloc&) {
      ready = std::unexpected(fmt::format("{}: out of memory", path));
    }
  });
  if (!ran) ready = std::unexpected(ran.error());
  if (!ready) {
    store(PreloadFailed{ready.error()});
    return std::unexpected(ready.error());
  }
  store(std::move(*ready));
  return {};
}

void Engine::stop(const std::string& cart_id) {
  stop_epoch_.fetch_add(1);
  std::lock_guard lock(control_mutex_);
  collect_retired();
  if (auto it = carts_.find(cart_id); it != carts_.end()) {
    release_slot(it->second);
    rewrite_output(output::RewriteFor::Change);
  }
}

bool Engine::end_voice(const std::string& cart_id) {
  std::lock_guard lock(control_mutex_);
  collect_retired();
  auto it = carts_.find(cart_id);
  if (it == carts_.end()) return false;
  release_slot(it->second);
  rewrite_output(output::RewriteFor::Change);
  return true;
}

std::vector<std::string> Engine::stop_all() {
  stop_epoch_.fetch_add(1);
  std::vector<std::string> ids;
  std::lock_guard lock(control_mutex_);
  collect_retired();
  ids.reserve(carts_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].store) continue;
    ids.push_back(slots_[i].cart_id);
    release_slot(i);
  }
  if (!ids.empty()) rewrite_output(output::RewriteFor::Change);
  return ids;
}

bool Engine::fade_out(const std::string& cart_id, float ramp_db_per_second) {
  const double ramp =
      std::isfinite(ramp_db_per_second) ? std::clamp(double(ramp_db_per_second), 3.0, 50.0) : 20.0;
  std::lock_guard lock(control_mutex_);
  collect_retired();
  auto it = carts_.find(cart_id);
  if (it == carts_.end()) return false;
  Control& voice = slots_[it->second];
  const Slot& shown = voices_->slot(it->second);
  const bool finished = shown.shown_token.load(std::memory_order_acquire) == voice.token &&
                        shown.shown_finished.load(std::memory_order_acquire);
  if (!voice.fading && !finished) {
    // The render side ignores it too when the voice has finished meanwhile.
    const double rate = std::max<std::uint32_t>(opened_.rate, 1);
    send({Command::Kind::Fade, static_cast<std::uint32_t>(it->second), voice.token, nullptr,
          std::pow(10.0, ramp / (rate * -20.0))});
    voice.fading = true;
    rewrite_output(output::RewriteFor::Change);
  }
  return true;
}

void Engine::set_volume(float gain) {
  master_gain_->store(clamp_gain(gain));
  // Heard now rather than after the audio already queued for the device.
  std::lock_guard lock(control_mutex_);
  if (!carts_.empty()) rewrite_output(output::RewriteFor::Change);
}

bool Engine::is_playing(const std::string& cart_id) const {
  std::lock_guard lock(control_mutex_);
  return carts_.contains(cart_id);
}

bool Engine::sounding() const {
  std::lock_guard lock(control_mutex_);
  return !carts_.empty();
}

std::vector<CartStatusSnapshot> Engine::drain_status() {
  if (output_failure()) return release_failed_output();
  std::vector<CartStatusSnapshot> out;
  const std::uint64_t rate = std::max<std::uint32_t>(opened_.rate, 1);
  std::lock_guard lock(control_mutex_);
  collect_retired();
  out.reserve(carts_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Control& voice = slots_[i];
    if (!voice.store) continue;
    const Slot& shown = voices_->slot(i);
    CartStatusSnapshot status{voice.cart_id, "playing", 0, voice.duration_ms};
    bool finished = false;
    // Until the render side has taken the voice in, it is at its start.
    if (shown.shown_token.load(std::memory_order_acquire) == voice.token) {
      finished = shown.shown_finished.load(std::memory_order_acquire);
      status.position_ms = shown.shown_position.load(std::memory_order_relaxed) / 2 * 1000 / rate;
      status.left_db = shown.left_db.load(std::memory_order_relaxed);
      status.right_db = shown.right_db.load(std::memory_order_relaxed);
    }
    if (finished) status.status = "stopped";
    out.push_back(std::move(status));
    if (finished) release_slot(i);
  }
  return out;
}

std::optional<VoiceMemory> Engine::voice_memory(const std::string& cart_id) const {
  std::lock_guard lock(control_mutex_);
  auto it = carts_.find(cart_id);
  if (it == carts_.end()) return std::nullopt;
  const VoiceStore& store = *slots_[it->second].store;
  return VoiceMemory{store.bytes(), store.dry_frames()};
}

std::size_t Engine::drop_preloads(const std::vector<std::string>& paths) {
  std::vector<std::map<std::string, PreloadCacheEntry>::node_type> gone;
  gone.reserve(paths.size());
  std::lock_guard lock(preload_mutex_);
  for (const auto& path : paths) {
    if (auto node = preloads_.extract(path)) {
      if (auto* ready = std::get_if<PreloadReady>(&node.mapped())) keep_spare(ready->samples);
      gone.push_back(std::move(node));
    }
  }
  return gone.size();
}

void Engine::keep_spare(std::vector<float>& samples) {
  // The room of a long head of a hi-res file at most; anything larger goes back to the system.
  constexpr std::size_t kLargestSpare = 16 * 1024 * 1024 / sizeof(float);
  if (samples.capacity() > spare_head_.capacity() && samples.capacity() <= kLargestSpare)
    spare_head_.swap(samples);
}

void Engine::keep_spare_head(std::vector<float>&& samples) {
  if (samples.capacity() == 0) return;
  std::vector<float> smaller;
  std::lock_guard lock(preload_mutex_);
  keep_spare(samples);
  smaller.swap(samples);  // freed after the lock
}

std::vector<float> Engine::take_spare_head() {
  std::lock_guard lock(preload_mutex_);
  return std::exchange(spare_head_, {});
}

std::optional<std::pair<std::string, std::string>> Engine::fallback_device() const {
  if (opened_.match != devices::DeviceMatch::Fallback) return std::nullopt;
  return std::pair(requested_.value_or(""), opened_.device_name);
}

}  // namespace plenko_audio::engine
