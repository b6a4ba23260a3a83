// The output layer on libpulse's threaded main loop. Every host owns one connection with its own
// main-loop thread; a stream keeps the connection of the host that built it, so every engine
// renders on a thread of its own and one slow list never delays another.
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "plenko_audio/output_pulse.hpp"

namespace plenko_audio::output {
namespace {

constexpr std::string_view id_prefix = "pa:";
constexpr pa_usec_t connect_limit_us = 3'000'000;
constexpr pa_usec_t stream_limit_us = 3'000'000;
constexpr pa_usec_t operation_limit_us = 3'000'000;
constexpr pa_usec_t start_limit_us = 3'000'000;
// Explicit buffers: the server's defaults (250 ms on a null sink, up to 2 s on hardware) are
// longer than the server can take back. Starts, stops, fades and level changes do not wait for
// the queued audio: they rewrite it from the play position. The queue only has to outlast the
// server's own lateness on a busy machine. Its requests and our data pass its main thread, which
// is not real-time: a thread of its priority woke up to 200 ms late at a load of 30 to 38, where
// our real-time loop thread was never more than 10 ms late. The server keeps a little over half
// the target in its own queue (the rest goes to the sink): 100 ms ran dry there a few hundred
// times in ten minutes, 250 ms not once.
constexpr std::uint32_t target_length_ms = 250;
constexpr std::uint32_t minimum_request_ms = 8;
// A rewrite for a stop, a fade or a level change begins at the sink's play position as last
// reported: what it loses there is silence or audio that has been heard. A start must not lose
// its first samples, and the server keeps only what its sink has not yet taken: PipeWire's graph
// drops audio that arrives for a part of the stream it has already taken, and PulseAudio's
// rewind of a sink does not always reach back as far (a null sink's monitor shows even a fresh
// paplay losing the start of its sound). So a start begins no earlier than the server's read
// index (see start_floor), and at least this far past the play position.
constexpr pa_usec_t start_margin_us = 2000;
// The most a rewrite counts for its data's way to the server. The stream's timing gives half the
// round trip of its last timing query, which a busy machine stretches to several milliseconds
// (the server answers it on a thread that is not real-time); counted in full, it made a stop
// sound that much longer. For a start, the margin above covers the rest.
constexpr pa_usec_t transport_limit_us = 500;
// Timing older than this is asked for again before a rewrite (the stream's own updates come every
// 1.5 s at most).
constexpr pa_usec_t timing_limit_us = 4'000'000;
// A start is placed past every cycle of the sink that may take the server's queue before the
// rewrite arrives there: those that begin within this, or twice the last round trip to the server,
// whichever is longer. The server's main thread passes the rewrite on, and it is not real-time: on
// PipeWire with a recorder at 5 ms (a quantum of 5.3 ms) and a load of 30, 4 ms let 3 of 30 starts
// lose a cycle.
constexpr pa_usec_t cycle_guard_us = 20'000;

class Connection {
 public:
  static std::expected<std::shared_ptr<Connection>, std::string> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  // Waits (the loop lock held) until done() holds or the time limit passes; false on timeout.
  template <typename Pred>
  bool wait_until(Pred done, pa_usec_t limit_us) {
    if (done()) return true;
    Timer timer{loop_, false};
    pa_time_event* event =
        pa_context_rttime_new(context_, pa_rtclock_now() + limit_us, &Connection::on_timer, &timer);
    if (!event) return false;
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
  }

  // Waits for an operation (the loop lock held); error text on failure or timeout.
  std::expected<void, std::string> finish(pa_operation* op) {
    if (!op) return std::unexpected(last_error());
    bool ok = wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                         operation_limit_us);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!ok) return std::unexpected(std::string("the sound server did not answer in time"));
    return {};
  }

  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  struct Timer {
    pa_threaded_mainloop* loop;
    bool expired;
  };
  static void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* timer = static_cast<Timer*>(user);
    timer->expired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
  }
  static void on_state(pa_context*, void* user) { static_cast<Connection*>(user)->signal(); }

  Connection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// Runs once on a connection's main-loop thread, which renders its streams: above the program's
// other threads, so that a burst of decoding or a busy machine does not make a render late. A
// low real-time priority where the system allows it (reset in any child process), otherwise a
// raised nice value where allowed, otherwise as it was.
void raise_loop_priority(pa_mainloop_api*, void*) {
  sched_param param{};
  param.sched_priority = 3;
  const pid_t self = ::gettid();
  if (::sched_setscheduler(self, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return;
  [[maybe_unused]] int rc = ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), -11);
}

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::expected<std::shared_ptr<Connection>, std::string> Connection::open() {
  std::shared_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return std::unexpected(std::string("cannot create the sound server main loop"));
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Velunda Plenko");
  if (!c->context_) return std::unexpected(std::string("cannot create a sound server context"));
  pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected("cannot connect to the sound server: " + c->last_error());
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) {
    return std::unexpected(std::string("cannot start the sound server main loop"));
  }
  c->started_ = true;
  LoopLock lock(c->loop_);
  pa_mainloop_api_once(pa_threaded_mainloop_get_api(c->loop_), &raise_loop_priority, nullptr);
  auto settled = [&] {
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c->context_)) ||
           pa_context_get_state(c->context_) == PA_CONTEXT_READY;
  };
  if (!c->wait_until(settled, connect_limit_us)) {
    return std::unexpected(std::string("the sound server did not answer in time"));
  }
  if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
    return std::unexpected("cannot connect to the sound server: " + c->last_error());
  }
  return c;
}

Connection::~Connection() {
  if (context_) {
    if (started_) pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (started_) pa_threaded_mainloop_unlock(loop_);
  }
  if (loop_) {
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

struct SinkFacts {
  std::string name;
  std::string description;
  std::uint32_t rate = 0;
  pa_channel_map channels{};
};

// Everything the stream's callbacks touch; it lives at a fixed address for the stream's life.
struct StreamShared {
  Connection* connection = nullptr;
  RenderCallback render;
  ErrorCallback error;
  RewindCallback rewind;
  HeardCallback heard;
  // Bytes written at the stream's write position: its write index, which a rewrite leaves as
  // it found it.
  std::int64_t written = 0;
  bool rewrite_pending = false;
  // The timing query under way: its answer comes back to this struct, so closing the stream
  // cancels it rather than let it arrive after the struct is gone.
  pa_operation* timing_query = nullptr;
  // A rewrite asked for since the last one was written starts a voice.
  bool start_pending = false;
  // When the server last asked for data, and how much: it asks after each cycle of its graph for
  // what the cycle took.
  pa_usec_t last_request_us = 0;
  std::size_t last_request_bytes = 0;
  // When the last timing query for a rewrite was sent, and how long its answer took.
  pa_usec_t query_sent_us = 0;
  pa_usec_t round_trip_us = 0;
  pa_stream* stream = nullptr;
  pa_defer_event* rewrite_event = nullptr;
  std::size_t frame_bytes = 8;
  std::size_t sample_bytes = 4;
  // The most one render call gives: what is shown of a voice (position, meters) moves in steps of
  // this, however much the server asks for at once. What one call to the server carries is not
  // cut to it: a rewrite sent in many pieces can run dry when the server is slow between two.
  std::size_t block_bytes = 8 * 384;
  // Errors go to the error callback only once the stream plays: a stream that fails while it is
  // being set up is the build's or the start's error, reported once by them.
  bool playing = false;
  // The sink has begun to take the stream's samples.
  bool started = false;
  bool closing = false;
};

class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, std::unique_ptr<StreamShared> shared)
      : connection_(std::move(connection)), shared_(std::move(shared)) {}
  ~PulseStream() override {
    LoopLock lock(connection_->loop());
    shared_->closing = true;
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_started_callback(stream_, nullptr, nullptr);
      shared_->rewind = nullptr;
      shared_->heard = nullptr;
      if (shared_->timing_query) {
        pa_operation_cancel(shared_->timing_query);
        pa_operation_unref(shared_->timing_query);
        shared_->timing_query = nullptr;
      }
      if (shared_->rewrite_event) {
        pa_threaded_mainloop_get_api(connection_->loop())->defer_free(shared_->rewrite_event);
      }
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  std::expected<void, std::string> connect(const std::string& sink, const StreamConfig& config,
                                           const pa_channel_map& map) {
    LoopLock lock(connection_->loop());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.rate,
                        static_cast<std::uint8_t>(config.channels)};
    stream_ = pa_stream_new(connection_->context(), "Velunda Plenko", &spec, &map);
    if (!stream_) return std::unexpected(connection_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, shared_.get());
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, shared_.get());
    pa_stream_set_started_callback(stream_, &PulseStream::on_started, shared_.get());
    const std::size_t bytes_per_ms = pa_bytes_per_second(&spec) / 1000;
    shared_->block_bytes =
        std::max(bytes_per_ms * minimum_request_ms / shared_->frame_bytes, std::size_t{1}) *
        shared_->frame_bytes;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(bytes_per_ms * target_length_ms);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(bytes_per_ms * minimum_request_ms);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Fresh timing lets a rewrite find the sink's play position without asking the server.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                       PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      return std::unexpected(connection_->last_error());
    }
    auto settled = [&] {
      return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
             pa_stream_get_state(stream_) == PA_STREAM_READY;
    };
    if (!connection_->wait_until(settled, stream_limit_us)) {
      return std::unexpected(std::string("the sound server did not set up the stream in time"));
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(connection_->last_error());
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
    shared_->stream = stream_;
    shared_->rewrite_event = api->defer_new(api, &PulseStream::on_rewrite, shared_.get());
    if (shared_->rewrite_event) api->defer_enable(shared_->rewrite_event, 0);
    return {};
  }

  std::expected<void, std::string> play() override {
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(connection_->last_error());
    }
    shared_->playing = true;
    auto uncorked =
        connection_->finish(pa_stream_cork(stream_, 0, &PulseStream::on_success, shared_.get()));
    if (!uncorked) {
      shared_->playing = false;
      return uncorked;
    }
    // A sink that has been idle has rendered up to its longest latency ahead (two seconds on a
    // null sink) and cannot take that back once this stream has asked for a short one: nothing
    // written now sounds before that time has passed. Waiting for it here keeps the first start
    // on a new engine as quick as any other. A sink that is already in use starts at once.
    connection_->wait_until(
        [&] { return shared_->started || pa_stream_get_state(stream_) != PA_STREAM_READY; },
        start_limit_us);
    return {};
  }

  void enable_rewrite(RewindCallback rewind) override {
    LoopLock lock(connection_->loop());
    shared_->rewind = std::move(rewind);
  }

  void enable_heard(HeardCallback heard) override {
    LoopLock lock(connection_->loop());
    shared_->heard = std::move(heard);
  }

  void rewrite(RewriteFor what) override {
    LoopLock lock(connection_->loop());
    if (!shared_->rewind || !shared_->playing || !shared_->rewrite_event) return;
    if (what == RewriteFor::Start) shared_->start_pending = true;
    // Runs on the loop thread, which renders, as soon as it wakes.
    pa_threaded_mainloop_get_api(connection_->loop())->defer_enable(shared_->rewrite_event, 1);
  }

 private:
  static void on_rewrite(pa_mainloop_api* api, pa_defer_event* event, void* user) {
    api->defer_enable(event, 0);
    auto* shared = static_cast<StreamShared*>(user);
    pa_stream* stream = shared->stream;
    if (shared->closing || !stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    // The timing the server sent last (kept fresh by the stream's own updates) tells where the
    // sink plays now without asking; without one, the rewrite waits for an answer. A start always
    // asks: it begins where the server's read index stands now.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!shared->start_pending && timing && !timing->read_index_corrupt && timing->playing) {
      const pa_usec_t age = pa_timeval_age(&timing->timestamp);
      if (age < timing_limit_us) {
        rewrite_from(stream, shared, *timing, age + transport_of(*timing));
        return;
      }
    }
    if (shared->rewrite_pending) return;
    pa_operation* op = pa_stream_update_timing_info(stream, &PulseStream::on_timing, shared);
    if (!op) return;
    shared->rewrite_pending = true;
    shared->query_sent_us = pa_rtclock_now();
    shared->timing_query = op;
  }

  static pa_usec_t transport_of(const pa_timing_info& timing) {
    return std::min(timing.transport_usec, transport_limit_us);
  }

  static void on_timing(pa_stream* stream, int success, void* user) {
    auto* shared = static_cast<StreamShared*>(user);
    if (shared->timing_query) {
      pa_operation_unref(shared->timing_query);
      shared->timing_query = nullptr;
    }
    shared->rewrite_pending = false;
    shared->round_trip_us = pa_rtclock_now() - shared->query_sent_us;
    if (!success || shared->closing) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt || !timing->playing) return;
    rewrite_from(stream, shared, *timing,
                 pa_timeval_age(&timing->timestamp) + transport_of(*timing));
  }

  // The byte of the stream the sink played at the moment `timing` describes: what the server has
  // read, less what the sink has taken but not yet played.
  static std::int64_t played_at(const pa_timing_info& timing, const pa_sample_spec& spec) {
    return timing.read_index - static_cast<std::int64_t>(pa_usec_to_bytes(timing.sink_usec, &spec));
  }

  // Renders again everything written past the sink's play position, `ahead_us` after the moment
  // `timing` describes, and a margin when a voice starts: what the sink has taken but not yet
  // played can be taken back, as the server rewinds the sink when data arrives for a position it
  // has already read.
  static void rewrite_from(pa_stream* stream, StreamShared* shared, const pa_timing_info& timing,
                           pa_usec_t ahead_us) {
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    if (!shared->rewind || !spec) return;
    const auto frame = static_cast<std::int64_t>(shared->frame_bytes);
    const std::int64_t heard = played_at(timing, *spec);
    const bool start = shared->start_pending;
    const pa_usec_t margin_us = start ? start_margin_us : 0;
    shared->start_pending = false;
    std::int64_t from =
        heard + static_cast<std::int64_t>(pa_usec_to_bytes(ahead_us + margin_us, spec));
    if (start) from = std::max(from, start_floor(shared, timing, *spec));
    from = std::max<std::int64_t>(from, 0);
    from += (frame - from % frame) % frame;
    if (from >= shared->written) return;
    const auto frames = shared->rewind(static_cast<std::size_t>((shared->written - from) / frame));
    if (frames == 0) return;
    std::int64_t offset = shared->written - static_cast<std::int64_t>(frames) * frame;
    auto seek = PA_SEEK_ABSOLUTE;
    std::size_t left = frames * shared->frame_bytes;
    while (left > 0) {
      void* data = nullptr;
      std::size_t bytes = left;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
      bytes = std::min(bytes, left);
      bytes -= bytes % shared->frame_bytes;
      if (bytes == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      render_in_blocks(shared, data, bytes);
      if (pa_stream_write(stream, data, bytes, nullptr, offset, seek) < 0) return;
      seek = PA_SEEK_RELATIVE;
      offset = 0;
      left -= bytes;
    }
    report_heard(stream, shared);
  }

  // Where a start may begin: the server's read index as its sink's last cycle left it, moved on by
  // every cycle that may begin before the rewrite arrives (the guard covers the way there, taken as
  // twice the last round trip of a timing query and never less than cycle_guard_us). The server
  // asks for what each cycle took, but short cycles are asked for several at a time: one request
  // then tells neither a cycle's length nor where the next begins, so the next is taken to begin at
  // once and to be as long as the request.
  static std::int64_t start_floor(const StreamShared* shared, const pa_timing_info& timing,
                                  const pa_sample_spec& spec) {
    const std::size_t cycle_bytes = std::max(shared->last_request_bytes, shared->block_bytes);
    const pa_usec_t cycle_us = std::max<pa_usec_t>(pa_bytes_to_usec(cycle_bytes, &spec), 1);
    const pa_usec_t guard_us = std::max(cycle_guard_us, 2 * shared->round_trip_us);
    pa_usec_t to_next_us = 0;
    const pa_usec_t now = pa_rtclock_now();
    const bool one_cycle_a_request = cycle_us > 2 * minimum_request_ms * 1000;
    if (one_cycle_a_request && shared->last_request_us != 0 &&
        now < shared->last_request_us + cycle_us) {
      to_next_us = shared->last_request_us + cycle_us - now;
    }
    std::int64_t cycles = 0;
    if (guard_us >= to_next_us)
      cycles = 1 + static_cast<std::int64_t>((guard_us - to_next_us) / cycle_us);
    return timing.read_index + cycles * static_cast<std::int64_t>(cycle_bytes);
  }

  // `bytes`: whole frames.
  static void render_in_blocks(const StreamShared* shared, void* data, std::size_t bytes) {
    auto* out = static_cast<std::uint8_t*>(data);
    for (std::size_t done = 0; done < bytes;) {
      const std::size_t piece = std::min(bytes - done, shared->block_bytes);
      shared->render(out + done, piece / shared->sample_bytes);
      done += piece;
    }
  }

  // Tells the renderer how far the sink has played: the play position of the last timing, moved
  // on by the time since while the stream plays, never past what was written.
  static void report_heard(pa_stream* stream, const StreamShared* shared) {
    if (!shared->heard) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    if (!timing || !spec || timing->read_index_corrupt) return;
    std::int64_t heard = played_at(*timing, *spec);
    if (timing->playing) {
      heard +=
          static_cast<std::int64_t>(pa_usec_to_bytes(pa_timeval_age(&timing->timestamp), spec));
    }
    heard = std::clamp<std::int64_t>(heard, 0, shared->written);
    shared->heard(static_cast<std::uint64_t>(heard) / shared->frame_bytes);
  }
  static void on_started(pa_stream*, void* user) {
    auto* shared = static_cast<StreamShared*>(user);
    shared->started = true;
    shared->connection->signal();
  }
  static void on_success(pa_stream*, int, void* user) {
    static_cast<StreamShared*>(user)->connection->signal();
  }
  static void on_state(pa_stream* stream, void* user) {
    auto* shared = static_cast<StreamShared*>(user);
    shared->connection->signal();
    // With PA_STREAM_DONT_MOVE a removed sink ends the stream, and a lost connection ends every
    // stream on it: the engine only learns of either here.
    if (shared->playing && !shared->closing && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
        shared->error) {
      shared->error(shared->connection->last_error());
    }
  }
  static void on_write(pa_stream* stream, std::size_t wanted, void* user) {
    auto* shared = static_cast<StreamShared*>(user);
    shared->last_request_us = pa_rtclock_now();
    shared->last_request_bytes = wanted;
    while (wanted > 0) {
      void* data = nullptr;
      std::size_t bytes = wanted;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
      bytes -= bytes % shared->frame_bytes;
      if (bytes == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      render_in_blocks(shared, data, bytes);
      if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      shared->written += static_cast<std::int64_t>(bytes);
      wanted -= std::min(wanted, bytes);
    }
    report_heard(stream, shared);
  }

  std::shared_ptr<Connection> connection_;
  std::unique_ptr<StreamShared> shared_;
  pa_stream* stream_ = nullptr;
};

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, SinkFacts sink)
      : connection_(std::move(connection)), sink_(std::move(sink)) {}
  std::optional<DeviceId> id() const override {
    return DeviceId{std::string(id_prefix) + sink_.name};
  }
  std::optional<std::string> name() const override { return sink_.description; }
  bool supports_output() const override { return true; }
  std::expected<std::vector<ConfigRange>, std::string> output_configs() const override {
    // The server converts whatever we send; float at the sink's own rate and with its own channels
    // spares it the work, and keeps it from spreading stereo over a sink's further channels.
    return std::vector<ConfigRange>{{static_cast<std::uint16_t>(sink_.channels.channels),
                                     sink_.rate, sink_.rate, SampleFormat::F32}};
  }
  std::expected<std::unique_ptr<Stream>, std::string> build_output_stream(
      const StreamConfig& config, SampleFormat format, RenderCallback render,
      ErrorCallback error) const override {
    if (format != SampleFormat::F32 || config.channels != sink_.channels.channels) {
      return std::unexpected(
          std::string("the sound server stream takes F32 with the sink's own channels only"));
    }
    auto shared = std::make_unique<StreamShared>();
    shared->frame_bytes = sizeof(float) * config.channels;
    shared->connection = connection_.get();
    shared->render = std::move(render);
    shared->error = std::move(error);
    auto stream = std::make_unique<PulseStream>(connection_, std::move(shared));
    if (auto ok = stream->connect(sink_.name, config, sink_.channels); !ok) {
      return std::unexpected(ok.error());
    }
    return stream;
  }

 private:
  std::shared_ptr<Connection> connection_;
  SinkFacts sink_;
};

void copy_sink(const pa_sink_info* info, SinkFacts& out) {
  out.name = info->name ? info->name : "";
  out.description = info->description ? info->description : out.name;
  out.rate = info->sample_spec.rate;
  // The sink's own map, so that channel n of a stream is channel n of the sink.
  if (pa_channel_map_valid(&info->channel_map)) {
    out.channels = info->channel_map;
  } else {
    pa_channel_map_init_auto(&out.channels, info->sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
}

struct SinkQuery {
  Connection* connection;
  std::vector<SinkFacts> sinks;
  bool failed = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* query = static_cast<SinkQuery*>(user);
  if (eol < 0) query->failed = true;
  if (eol == 0 && info) copy_sink(info, query->sinks.emplace_back());
  if (eol != 0) query->connection->signal();
}

class PulseHost final : public Host {
 public:
  PulseHost() {
    auto c = Connection::open();
    if (c)
      connection_ = std::move(*c);
    else
      problem_ = c.error();
  }

  std::shared_ptr<Device> default_output_device() const override {
    if (!connection_) return nullptr;
    std::string name;
    {
      LoopLock lock(connection_->loop());
      struct Query {
        Connection* connection;
        std::string name;
      } query{connection_.get(), {}};
      auto* op = pa_context_get_server_info(
          connection_->context(),
          [](pa_context*, const pa_server_info* info, void* user) {
            auto* q = static_cast<Query*>(user);
            if (info && info->default_sink_name) q->name = info->default_sink_name;
            q->connection->signal();
          },
          &query);
      if (!connection_->finish(op)) return nullptr;
      name = query.name;
    }
    if (name.empty()) return nullptr;
    return sink_by_name(name);
  }

  std::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() const override {
    if (!connection_) return std::unexpected(*problem_);
    SinkQuery query{connection_.get(), {}};
    {
      LoopLock lock(connection_->loop());
      auto done = connection_->finish(
          pa_context_get_sink_info_list(connection_->context(), &on_sink, &query));
      if (!done) return std::unexpected(done.error());
      if (query.failed) return std::unexpected(connection_->last_error());
    }
    std::vector<std::shared_ptr<Device>> out;
    for (auto& sink : query.sinks) {
      out.push_back(std::make_shared<PulseDevice>(connection_, std::move(sink)));
    }
    return out;
  }

  std::optional<DeviceId> parse_device_id(std::string_view text) const override {
    if (!text.starts_with(id_prefix) || text.size() == id_prefix.size()) return std::nullopt;
    return DeviceId{std::string(text)};
  }

  std::shared_ptr<Device> device_by_id(const DeviceId& id) const override {
    auto parsed = parse_device_id(id.text);
    if (!parsed || !connection_) return nullptr;
    return sink_by_name(parsed->text.substr(id_prefix.size()));
  }

  std::optional<std::string> unavailable_reason() const override { return problem_; }

 private:
  std::shared_ptr<Device> sink_by_name(const std::string& name) const {
    SinkQuery query{connection_.get(), {}};
    {
      LoopLock lock(connection_->loop());
      auto done = connection_->finish(
          pa_context_get_sink_info_by_name(connection_->context(), name.c_str(), &on_sink, &query));
      if (!done || query.failed || query.sinks.empty()) return nullptr;
    }
    return std::make_shared<PulseDevice>(connection_, std::move(query.sinks.front()));
  }

  std::shared_ptr<Connection> connection_;
  std::optional<std::string> problem_;
};

}  // namespace

std::shared_ptr<Host> make_pulse_host() {
  return std::make_shared<PulseHost>();
}

}  // namespace plenko_audio::output
