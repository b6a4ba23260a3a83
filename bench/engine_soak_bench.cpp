// The engine through the real sound server with 16 voices:
// - resident memory of 16 voices playing hour-long files, after two minutes;
// - the render callback's duration over a long run (PLENKO_BENCH_SOAK_SECONDS, 600 unless told
//   otherwise) while control threads start, fade, stop and drain, a decoder runs beside it and a
//   busy loop runs on every core: the worst callback and the 99.9th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "plenko_audio/decode.hpp"
#include "plenko_audio/engine.hpp"
#include "plenko_audio/output_pulse.hpp"
#include "plenko_testing/audio_fixtures.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"

namespace {

using namespace plenko_audio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads the VmRSS line of /proc/self/status. The kernel gives that figure in kB, so it is
// multiplied by 1024: "VmRSS: 2048 kB" gives 2097152. The number parser skips the blanks after the
// colon and stops at the unit. Without such a line the result is 0.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Times every render callback into a fixed array: nothing is allocated while it runs.
class TimedHost final : public output::Host {
 public:
  // Each way of getting a device from this host goes through wrap(), so a stream is timed however
  // its device was found.
  explicit TimedHost(std::shared_ptr<output::Host> inner) : inner_(std::move(inner)) {}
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

  // 4,194,304 slots, 16 MiB of floats. Over the default 600 s that leaves room for about 6,990
  // callbacks a second; later ones are still counted but their durations are dropped.
  static constexpr std::size_t capacity = 1 << 22;
  std::vector<float> durations_us = std::vector<float>(capacity);
  // Goes on rising past capacity, so a reader has to clamp it before using it as a length.
  std::atomic<std::size_t> count{0};

 private:
  class Device final : public output::Device {
   public:
    // The lookups that make a Device are const while the callback has to write into the host,
    // hence the const_cast. The pointer does not own the host: the host must outlive the streams
    // built here.
    Device(std::shared_ptr<output::Device> inner, const TimedHost* host)
        : inner_(std::move(inner)), host_(const_cast<TimedHost*>(host)) {}
    std::optional<output::DeviceId> id() const override { return inner_->id(); }
    std::optional<std::string> name() const override { return inner_->name(); }
    bool supports_output() const override { return inner_->supports_output(); }
    std::expected<std::vector<output::ConfigRange>, std::string> output_configs() const override {
      return inner_->output_configs();
    }
    std::expected<std::unique_ptr<output::Stream>, std::string> build_output_stream(
        const output::StreamConfig& config, output::SampleFormat format,
        output::RenderCallback render, output::ErrorCallback error) const override {
      TimedHost* host = host_;
      // Captures the host pointer rather than this, so the callback does not depend on the Device
      // wrapper still existing.
      auto timed = [host, render = std::move(render)](void* data, std::size_t samples) {
        auto start = Clock::now();
        render(data, samples);
        auto took = std::chrono::duration<float, std::micro>(Clock::now() - start).count();
        // The atomic increment hands each callback a slot of its own, even when several streams
        // render at once.
        auto n = host->count.fetch_add(1, std::memory_order_relaxed);
        if (n < capacity) host->durations_us[n] = took;
      };
      return inner_->build_output_stream(config, format, timed, std::move(error));
    }

   private:
    std::shared_ptr<output::Device> inner_;
    TimedHost* host_;
  };
  std::shared_ptr<output::Device> wrap(std::shared_ptr<output::Device> d) const {
    // A null device stays null, so the caller can still tell that none was found.
    if (!d) return d;
    return std::make_shared<Device>(std::move(d), this);
  }
  std::shared_ptr<output::Host> inner_;
};

// Takes a copy because it sorts. The rank is rounded to the nearest index: of 1001 values, p =
// 0.999 picks index 999, the second largest, and p = 1 picks the largest. An empty input gives 0.
double percentile(std::vector<float> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The fallback applies only when the variable is unset; text that does not begin with a number
// reads as 0.
int env_seconds(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

struct Fixture {
  plenko_test::SoundServer server;
  plenko_test::TempDir dir;
  std::string long_file;
  bool ready = false;
  Fixture() {
    if (!server.running()) return;
    long_file = dir.file("hour.mp3");
    plenko_test::audio::Format mp3{"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}};
    // An hour at 48 kHz is 172.8 million frames, 691 MB as mono floats, so a voice that held its
    // whole file decoded would stand out in the memory figures.
    plenko_test::audio::Signal signal{{"0.2*sin(2*PI*440*t)"}, "mono", 48000, 3600.0};
    // Stays false unless the encoder returned exactly the path the benchmarks will play.
    ready = plenko_test::audio::make_audio_file(dir.path(), "hour", mp3, signal) == long_file;
  }
};

void BM_SixteenHourLongVoicesAfterTwoMinutes(benchmark::State& state) {
  Fixture f;
  if (!f.ready) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  const int seconds = env_seconds("PLENKO_BENCH_MEMORY_SECONDS", 120);
  for (auto _ : state) {
    // Taken once the fixture exists and before the engine does, so the growth covers the engine
    // with its voices.
    const std::size_t before = resident_bytes();
    auto e = *engine::Engine::create(std::string("pa:plenko_a"), 16);
    for (int i = 0; i < 16; ++i) {
      (void)e->play_file_buffered("c" + std::to_string(i), f.long_file, 3600000, 7.0, std::nullopt);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::uint64_t dry = 0;
    std::size_t voice_bytes = 0;
    for (int i = 0; i < 16; ++i) {
      // A cart that reports no voice memory is left out of both sums.
      if (auto m = e->voice_memory("c" + std::to_string(i))) {
        dry += m->dry_frames;
        voice_bytes += m->bytes;
      }
    }
    state.counters["resident_growth_MB"] = double(resident_bytes() - before) / 1e6;
    state.counters["voice_samples_MB"] = double(voice_bytes) / 1e6;
    state.counters["dry_frames"] = double(dry);
    // The reported time is just the length asked for; the results are in the counters.
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_SixteenHourLongVoicesAfterTwoMinutes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_RenderWorstCallbackUnderLoad(benchmark::State& state) {
  Fixture f;
  if (!f.ready) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  const int seconds = env_seconds("PLENKO_BENCH_SOAK_SECONDS", 600);
  for (auto _ : state) {
    // The engine opens its output through this host, which is how its callbacks come to be timed.
    auto host = std::make_shared<TimedHost>(output::make_pulse_host());
    auto e = *engine::Engine::create(std::string("pa:plenko_a"), 16, host);
    // Declared before the threads that refer to it, so it is destroyed after they are joined.
    std::atomic<bool> done{false};
    std::vector<std::jthread> load;
    // A busy loop on every core, and a decoder beside them.
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
      load.emplace_back([&] {
        volatile std::uint64_t x = 0;
        while (!done) x = x + 1;
      });
    }
    load.emplace_back([&] {
      while (!done) (void)decode::decode_prefix(f.long_file, 20.0);
    });
    // Control threads: 16 voices kept sounding, half of them fading, with starts, stops and
    // status drains all the time.
    for (int t = 0; t < 3; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      load.emplace_back([&, t] {
        // Fixed seeds 0, 1 and 2: each thread draws the same sequence in every run, though their
        // interleaving varies.
        std::mt19937 random(t);
        while (!done) {
          const std::string cart = "c" + std::to_string(random() % 16);
          switch (random() % 4) {
            case 0:
              (void)e->play_file_buffered(cart, f.long_file, 3600000, 7.0, std::nullopt);
              break;
            case 1:
              e->fade_out(cart, 3.0f);
              break;
            case 2:
              // One round in 32 stops a cart (1/4 times 1/8) against one in four that starts one,
              // so stops do not empty the mix.
              if (random() % 8 == 0) e->stop(cart);
              break;
            default:
              (void)e->drain_status();
              break;
          }
          std::this_thread::sleep_for(10ms);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Must come before clear(), which joins the threads: their loops watch only this flag, and the
    // join would otherwise never return.
    done = true;
    load.clear();
    const std::size_t n = std::min(host->count.load(), TimedHost::capacity);
    // Copies just the filled slots; the untouched zeros behind them would drag the percentiles
    // down.
    std::vector<float> took(host->durations_us.begin(), host->durations_us.begin() + n);
    state.counters["callbacks"] = double(n);
    state.counters["worst_us"] = percentile(took, 1.0);
    state.counters["p99_9_us"] = percentile(took, 0.999);
    state.counters["median_us"] = percentile(took, 0.5);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_RenderWorstCallbackUnderLoad)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
