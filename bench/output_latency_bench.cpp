// Play-to-sound and stop-to-silence latency of a preloaded cart through the real sound server,
// measured on the sink's monitor: a recording thread timestamps every 2.5 ms block it receives.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "../libs/plenko-audio/tests/engine_fixtures.hpp"
#include "monitor_watch.hpp"
#include "plenko_audio/engine.hpp"
#include "plenko_testing/sound_server.hpp"

namespace {

using namespace plenko_audio;
using plenko_bench::Clock;
using plenko_bench::MonitorWatch;
using plenko_bench::percentile;
using namespace std::chrono_literals;

void BM_PlayAndStopLatency(benchmark::State& state) {
  plenko_test::SoundServer server;
  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  if (!server.running() ||
      !plenko_test::make_wav(tone, "0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 10.0, 48000)) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  auto made = engine::Engine::create(std::string("pa:plenko_a"), 16);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  auto e = *made;
  MonitorWatch watch;
  if (!watch.start("plenko_a")) {
    state.SkipWithError("cannot record the monitor");
    return;
  }
  std::vector<double> to_sound, to_silence, start_call;
  for (auto _ : state) {
    e->preload(tone, 7.0, std::nullopt);
    std::this_thread::sleep_for(100ms);
    auto before = watch.last_sound();
    auto played = Clock::now();
    e->play_file_buffered("bench", tone, 10000, 7.0, std::nullopt);
    start_call.push_back(std::chrono::duration<double, std::milli>(Clock::now() - played).count());
    auto deadline = played + 2s;
    while (watch.last_sound() == before && Clock::now() < deadline)
      std::this_thread::sleep_for(100us);
    auto heard = watch.last_sound();
    to_sound.push_back(std::chrono::duration<double, std::milli>(heard - played).count());
    std::this_thread::sleep_for(150ms);
    auto stopped = Clock::now();
    e->stop("bench");
    std::this_thread::sleep_for(300ms);
    to_silence.push_back(
        std::chrono::duration<double, std::milli>(watch.last_sound() - stopped).count());
    state.SetIterationTime(0.001);
  }
  state.counters["play_to_sound_median_ms"] = percentile(to_sound, 0.5);
  state.counters["play_to_sound_p95_ms"] = percentile(to_sound, 0.95);
  state.counters["start_call_median_ms"] = percentile(start_call, 0.5);
  state.counters["stop_to_silence_median_ms"] = percentile(to_silence, 0.5);
  state.counters["stop_to_silence_p95_ms"] = percentile(to_silence, 0.95);
}
BENCHMARK(BM_PlayAndStopLatency)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
