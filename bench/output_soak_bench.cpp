// The output under a busy list and at rest, through the real sound server.
// Soak: 16 voices on one list for PLENKO_BENCH_SOAK_SECONDS (600 unless set) while carts start,
// stop and fade every 100 ms. A bed cart holds a constant level above every other voice's swing,
// so a block of the sink's monitor that falls near silence is audio the server had to make up: an
// underrun. The soak runs in 30 s turns with the rewrite of queued audio after each change on and
// off, so that both meet the same load and the underruns the rewrite adds, if any, show.
// Idle: the CPU that 8 open lists cost while nothing plays.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "plenko_audio/engine.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"

namespace {

using namespace plenko_audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts 2.5 ms blocks of the monitor whose left channel comes near zero.
class DropoutWatch {
 public:
  // On a false return no thread has been started, and the destructor copes with the null recorder.
  bool start(const std::string& sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 120 frames of 8 bytes (two floats) are 960 bytes, 2.5 ms at 48 kHz. Asking for fragments of
    // one block keeps the server from delivering in larger lumps.
    attr.fragsize = 120 * 8;
    int error = 0;
    recorder_ = pa_simple_new(nullptr, "plenko-bench", PA_STREAM_RECORD,
                              (sink + ".monitor").c_str(), "soak", &spec, nullptr, &attr, &error);
    if (!recorder_) return false;
    thread_ = std::jthread([this](std::stop_token stop) {
      std::vector<float> block(120 * 2);
      while (!stop.stop_requested()) {
        int error = 0;
        // The read blocks until a whole block is there, so the server sets the pace of this loop.
        // A failed read ends the thread, after which both counts stand still.
        if (pa_simple_read(recorder_, block.data(), block.size() * sizeof(float), &error) < 0)
          return;
        bool low = false;
        // Even indices are the left channel. One low sample marks the whole block, so a gap that
        // touches three blocks counts as three.
        for (std::size_t i = 0; i < block.size(); i += 2) low = low || std::fabs(block[i]) < 0.02f;
        blocks_.fetch_add(1);
        if (low && armed_.load()) dropouts_.fetch_add(1);
      }
    });
    return true;
  }
  // The thread must be joined before the recorder is freed, because it may still be inside a read
  // on it. The stop request is noticed only once that read returns.
  ~DropoutWatch() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (recorder_) pa_simple_free(recorder_);
  }
  // Only dropouts depend on this. The thread reads and counts blocks armed or not, so nothing old
  // is waiting in the recording when the watch is armed.
  void arm(bool on) { armed_ = on; }
  std::uint64_t dropouts() const { return dropouts_.load(); }
  std::uint64_t blocks() const { return blocks_.load(); }

 private:
  pa_simple* recorder_ = nullptr;
  std::atomic<bool> armed_{false};
  std::atomic<std::uint64_t> dropouts_{0}, blocks_{0};
  std::jthread thread_;
};

// The machine's sound server, whose streams rewrite their queued audio only while `rewrites` is
// set.
std::atomic<bool> rewrites{true};

// Host wraps each device and Device wraps each stream. All calls pass straight through except
// Stream::rewrite, so a further way to get a device must also go through wrap() or its streams
// would ignore the switch.
class SwitchedHost final : public output::Host {
 public:
  std::shared_ptr<output::Device> default_output_device() const override {
    return wrap(inner_->default_output_device());
  }
  std::expected<std::vector<std::shared_ptr<output::Device>>, std::string> devices()
      const override {
    auto all = inner_->devices();
    if (!all) return all;
    for (auto& d : *all) d = wrap(d);
    return all;
  }
  std::optional<output::DeviceId> parse_device_id(std::string_view text) const override {
    return inner_->parse_device_id(text);
  }
  std::shared_ptr<output::Device> device_by_id(const output::DeviceId& id) const override {
    return wrap(inner_->device_by_id(id));
  }

 private:
  class Stream final : public output::Stream {
   public:
    explicit Stream(std::unique_ptr<output::Stream> inner) : inner_(std::move(inner)) {}
    std::expected<void, std::string> play() override { return inner_->play(); }
    // Passed on whatever the switch says, so a stream opened during a turn without rewrites can
    // still rewrite in the next one.
    void enable_rewrite(output::RewindCallback rewind) override {
      inner_->enable_rewrite(std::move(rewind));
    }
    void rewrite(output::RewriteFor what) override {
      // The switch is read at every call, so a flip acts on streams already open. A request made
      // while it is off is dropped, not kept for later.
      if (rewrites.load()) inner_->rewrite(what);
    }

   private:
    std::unique_ptr<output::Stream> inner_;
  };
  class Device final : public output::Device {
   public:
    explicit Device(std::shared_ptr<output::Device> inner) : inner_(std::move(inner)) {}
    std::optional<output::DeviceId> id() const override { return inner_->id(); }
    std::optional<std::string> name() const override { return inner_->name(); }
    bool supports_output() const override { return inner_->supports_output(); }
    std::expected<std::vector<output::ConfigRange>, std::string> output_configs() const override {
      return inner_->output_configs();
    }
    std::expected<std::unique_ptr<output::Stream>, std::string> build_output_stream(
        const output::StreamConfig& config, output::SampleFormat format,
        output::RenderCallback render, output::ErrorCallback error) const override {
      auto built = inner_->build_output_stream(config, format, std::move(render), std::move(error));
      if (!built) return std::unexpected(built.error());
      return std::make_unique<Stream>(std::move(*built));
    }

   private:
    std::shared_ptr<output::Device> inner_;
  };
  static std::shared_ptr<output::Device> wrap(std::shared_ptr<output::Device> d) {
    // A missing device stays null, so the caller's own check for one still works.
    if (!d) return d;
    return std::make_shared<Device>(std::move(d));
  }
  std::shared_ptr<output::Host> inner_ = output::default_host();
};

// Text that is not a number gives 0, and the soak loop then ends at once.
int soak_seconds() {
  const char* text = std::getenv("PLENKO_BENCH_SOAK_SECONDS");
  return text ? std::atoi(text) : 600;
}

void BM_SoakSixteenVoices(benchmark::State& state) {
  // Declared first and so destroyed last, after the recorder and the engine that use the server.
  plenko_test::SoundServer server;
  plenko_test::TempDir dir;
  const int seconds = soak_seconds();
  namespace fx = plenko_test::audio;
  // FLAC is lossless, so the bed's constant level survives the encoding.
  static const fx::Format flac{"flac", "flac", {"-c:a", "flac"}};
  // The bed: a constant 0.05 with a slight ripple, longer than the soak.
  auto bed = fx::make_audio_file(
      dir.path(), "bed", flac,
      {{"0.05+0.002*sin(2*PI*50*t)", "0.05"}, "stereo", 48000, double(seconds + 30)});
  std::vector<std::string> carts;
  // Together the carts swing the left channel by at most 15 * 0.001 = 0.015. The bed's lowest
  // point is 0.048, so the sum stays at 0.033 or more, above the watch's 0.02. Lengths run from 4
  // to 7 s, and every third cart is at 44100 Hz.
  for (int i = 0; i < 15; ++i) {
    auto made =
        fx::make_audio_file(dir.path(), "cart" + std::to_string(i), flac,
                            {{"0.001*sin(2*PI*" + std::to_string(300 + 40 * i) + "*t)", "0.001"},
                             "stereo",
                             i % 3 ? 48000 : 44100,
                             4.0 + i % 4});
    carts.push_back(made.string());
  }
  if (!server.running() || bed.empty() || carts.back().empty()) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  auto made =
      engine::Engine::create(std::string("pa:plenko_a"), 16, std::make_shared<SwitchedHost>());
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  auto e = *made;
  DropoutWatch watch;
  if (!watch.start("plenko_a")) {
    state.SkipWithError("cannot record the monitor");
    return;
  }
  // A fixed seed gives the same sequence of carts and actions in every run.
  std::mt19937 random(7);
  std::uint64_t changes = 0, with_rewrites = 0, without_rewrites = 0;
  rewrites = false;  // the first turn switches them on
  for (auto _ : state) {
    e->play_file_buffered("bed", bed.string(), std::uint64_t(seconds + 30) * 1000, 7.0,
                          std::nullopt);
    for (int i = 0; i < 15; ++i)
      e->play_file_buffered("c" + std::to_string(i), carts[i], 8000, 7.0, std::nullopt);
    // Gives the sound time to reach the monitor, since the silence before it would count as
    // dropouts once armed.
    std::this_thread::sleep_for(500ms);
    watch.arm(true);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // Already due, so the first pass of the loop flips the switch before any change is made.
    auto turn_end = Clock::now();
    std::uint64_t dropouts_at_turn = watch.dropouts();
    while (Clock::now() < end) {
      if (Clock::now() >= turn_end) {
        // One reading both closes the old turn and opens the new one, so a dropout that arrives in
        // between is neither lost nor counted twice. It is booked before the flip, under the
        // setting that was in force.
        const std::uint64_t now = watch.dropouts();
        (rewrites.load() ? with_rewrites : without_rewrites) += now - dropouts_at_turn;
        dropouts_at_turn = now;
        rewrites = !rewrites.load();
        turn_end = Clock::now() + 30s;
      }
      std::this_thread::sleep_for(100ms);
      (void)e->drain_status();
      // Picks among the 15 carts only. The bed must never be stopped or faded, or its absence
      // would look like an underrun.
      const int i = int(random() % 15);
      const std::string id = "c" + std::to_string(i);
      // A quarter of the changes stop, a quarter fade and half start, which keeps the list busy
      // although carts also run out by themselves.
      switch (random() % 4) {
        case 0:
          e->stop(id);
          break;
        case 1:
          e->fade_out(id, 50.0f);
          break;
        default:
          // Started again (or started over) from its preloaded head.
          (void)e->preload(carts[i], 7.0, std::nullopt);
          (void)e->play_file_buffered(id, carts[i], 8000, 7.0, std::nullopt);
          break;
      }
      ++changes;
    }
    (rewrites.load() ? with_rewrites : without_rewrites) += watch.dropouts() - dropouts_at_turn;
    // Frames the bed could not play because its refill was late: silence that is no underrun.
    if (auto memory = e->voice_memory("bed"))
      state.counters["bed_dry_frames"] = double(memory->dry_frames);
    watch.arm(false);
    state.SetIterationTime(double(seconds));
  }
  state.counters["seconds"] = seconds;
  state.counters["changes"] = double(changes);
  // At 400 blocks a second a 600 s soak gives about 240000. Far fewer means the recording ended
  // early and the underrun counts are too low.
  state.counters["monitor_blocks"] = double(watch.blocks());
  state.counters["underrun_blocks_rewriting"] = double(with_rewrites);
  state.counters["underrun_blocks_not_rewriting"] = double(without_rewrites);
}
BENCHMARK(BM_SoakSixteenVoices)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// User plus system time of all threads of this process, so only the difference between two calls
// says anything about a stretch of work.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

void BM_IdleEightLists(benchmark::State& state) {
  plenko_test::SoundServer server;
  if (!server.running()) {
    state.SkipWithError("no sound server");
    return;
  }
  std::vector<std::shared_ptr<engine::Engine>> lists;
  const char* sinks[] = {"pa:plenko_a", "pa:plenko_b", "pa:plenko_c"};
  // The three sinks get 3, 3 and 2 lists.
  for (int i = 0; i < 8; ++i) {
    auto made = engine::Engine::create(std::string(sinks[i % 3]), 16);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    lists.push_back(*made);
  }
  // Lets the cost of opening the streams pass before the idle time is measured.
  std::this_thread::sleep_for(1s);
  for (auto _ : state) {
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Divided by the measured time, as a sleep may overrun: 0.05 CPU seconds over 10 s are 0.005
    // cores.
    state.counters["cores"] = (cpu_seconds() - cpu) / wall;
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_IdleEightLists)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
