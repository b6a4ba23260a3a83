// Play-to-sound and stop-to-silence latency of a preloaded cart through the real sound server, next
// to a fresh paplay of the same file on the same sink,
// measured on the sink's monitor: a recording thread timestamps every 1 ms block it receives. Our
// stop and paplay's end within a couple of milliseconds of each other: with 2.5 ms blocks, which
// block each fell into decided which came first, and the ratios jumped with it from run to run.
// Once on an engine that stays open (preloaded heads at the device rate and at 44.1 kHz), and once
// as the first play of a freshly built engine on sinks that have been idle for a minute.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "monitor_watch.hpp"
#include "plenko_audio/engine.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"

namespace {

using namespace plenko_audio;
using plenko_bench::Clock;
using plenko_bench::MonitorWatch;
using plenko_bench::percentile;
using namespace std::chrono_literals;

// A fresh `paplay` of the same file on the same sink, timed from the moment its process is started
// to sound on the monitor, then killed: the time from the kill to silence.
struct Paplay {
  pid_t pid = -1;
  bool start(const std::string& sink, const std::string& file) {
    std::string device = "--device=" + sink;
    char* argv[] = {const_cast<char*>("paplay"), device.data(), const_cast<char*>(file.c_str()),
                    nullptr};
    return ::posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ) == 0;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Paplay() { stop(); }
};

constexpr std::size_t fine_block_frames = 48;  // 1 ms at the monitor's rate

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Waits for the first sound after `from` on the monitor; the last sound seen otherwise.
Clock::time_point heard_after(const MonitorWatch& watch, Clock::time_point before,
                              Clock::time_point from) {
  const auto deadline = from + 2s;
  while (watch.last_sound() == before && Clock::now() < deadline)
    std::this_thread::sleep_for(100us);
  return watch.last_sound();
}

// Our start and stop on a list that stays open, and paplay's on the same sink, interleaved so that
// both meet the same load. The start call and the stop call return before the sound comes or goes.
void BM_PlayAndStopLatency(benchmark::State& state) {
  plenko_test::SoundServer server;
  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  const int file_rate = int(state.range(0));
  if (!server.running() ||
      !plenko_test::make_wav(tone, "0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 10.0, file_rate)) {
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
  if (!watch.start("plenko_a", fine_block_frames)) {
    state.SkipWithError("cannot record the monitor");
    return;
  }
  std::vector<double> to_sound, to_silence, start_call, paplay_sound, paplay_silence;
  bool paplay_ran = true;
  auto ours = [&] {
    e->preload(tone, 7.0, std::nullopt);
    std::this_thread::sleep_for(100ms);
    auto before = watch.last_sound();
    auto played = Clock::now();
    e->play_file_buffered("bench", tone, 10000, 7.0, std::nullopt);
    start_call.push_back(ms_between(played, Clock::now()));
    to_sound.push_back(ms_between(played, heard_after(watch, before, played)));
    std::this_thread::sleep_for(150ms);
    auto stopped = Clock::now();
    e->stop("bench");
    std::this_thread::sleep_for(300ms);
    to_silence.push_back(ms_between(stopped, watch.last_sound()));
  };
  auto theirs = [&] {
    std::this_thread::sleep_for(100ms);
    Paplay paplay;
    auto before = watch.last_sound();
    auto started = Clock::now();
    if (!paplay.start("plenko_a", tone)) {
      paplay_ran = false;
      return;
    }
    paplay_sound.push_back(ms_between(started, heard_after(watch, before, started)));
    std::this_thread::sleep_for(150ms);
    auto stopped = Clock::now();
    paplay.stop();
    std::this_thread::sleep_for(300ms);
    paplay_silence.push_back(ms_between(stopped, watch.last_sound()));
  };
  std::size_t round = 0;
  for (auto _ : state) {
    if (round++ % 2) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
    state.SetIterationTime(0.001);
  }
  state.counters["play_to_sound_median_ms"] = percentile(to_sound, 0.5);
  state.counters["play_to_sound_p95_ms"] = percentile(to_sound, 0.95);
  state.counters["start_call_median_ms"] = percentile(start_call, 0.5);
  state.counters["stop_to_silence_median_ms"] = percentile(to_silence, 0.5);
  state.counters["stop_to_silence_p95_ms"] = percentile(to_silence, 0.95);
  if (!paplay_ran || paplay_sound.empty()) return;
  state.counters["paplay_sound_median_ms"] = percentile(paplay_sound, 0.5);
  state.counters["paplay_sound_p95_ms"] = percentile(paplay_sound, 0.95);
  state.counters["paplay_silence_median_ms"] = percentile(paplay_silence, 0.5);
  state.counters["sound_median_ratio"] = percentile(to_sound, 0.5) / percentile(paplay_sound, 0.5);
  state.counters["sound_p95_ratio"] = percentile(to_sound, 0.95) / percentile(paplay_sound, 0.95);
  state.counters["silence_median_ratio"] =
      percentile(to_silence, 0.5) / percentile(paplay_silence, 0.5);
  state.counters["silence_p95_ratio"] =
      percentile(to_silence, 0.95) / percentile(paplay_silence, 0.95);
}
BENCHMARK(BM_PlayAndStopLatency)
    ->Arg(48000)
    ->Arg(44100)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Seconds the sinks stay untouched before the first engine opens on them (60 unless
// PLENKO_BENCH_IDLE_SECONDS says otherwise; the test server ends itself after 120).
int idle_seconds() {
  const char* text = std::getenv("PLENKO_BENCH_IDLE_SECONDS");
  return text ? std::atoi(text) : 60;
}

// Every sink of several servers is idle for a minute; then on each in turn a new engine is
// built, a cart preloaded and played: the time from the play call to sound on the monitor, and
// the time the engine took to build.
void BM_FirstPlayOnFreshEngine(benchmark::State& state) {
  constexpr int servers_count = 4;
  std::vector<std::unique_ptr<plenko_test::SoundServer>> servers;
  std::vector<std::string> addresses;
  for (int i = 0; i < servers_count; ++i) {
    servers.push_back(std::make_unique<plenko_test::SoundServer>());
    if (!servers.back()->running()) {
      state.SkipWithError("no sound server");
      return;
    }
    addresses.push_back(std::getenv("PULSE_SERVER"));
  }
  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  if (!plenko_test::make_wav(tone, "0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 10.0, 48000)) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
  std::vector<double> to_sound, build;
  std::size_t next = 0;
  const char* sinks[] = {"plenko_a", "plenko_b"};
  for (auto _ : state) {
    if (next >= addresses.size() * 2) break;
    ::setenv("PULSE_SERVER", addresses[next / 2].c_str(), 1);
    const std::string sink = sinks[next % 2];
    ++next;
    // The recorder goes on before the engine opens. Its short fragments lower the sink's latency,
    // and a sink that lowers it keeps what it had already rendered for the longer one (up to the
    // ~120 ms our stream asks of it): a rewrite can take back only the new, short latency of it.
    // Started after the engine, the recorder made the first play wait for that remainder, a delay
    // of the measurement that no program meets without a recorder of its own.
    MonitorWatch watch;
    if (!watch.start(sink, fine_block_frames)) {
      state.SkipWithError("cannot record the monitor");
      return;
    }
    auto built = Clock::now();
    auto made = engine::Engine::create("pa:" + sink, 16);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    build.push_back(std::chrono::duration<double, std::milli>(Clock::now() - built).count());
    auto e = *made;
    e->preload(tone, 7.0, std::nullopt);
    std::this_thread::sleep_for(100ms);
    auto before = watch.last_sound();
    auto played = Clock::now();
    e->play_file_buffered("bench", tone, 10000, 7.0, std::nullopt);
    auto deadline = played + 3s;
    while (watch.last_sound() == before && Clock::now() < deadline)
      std::this_thread::sleep_for(100us);
    to_sound.push_back(
        std::chrono::duration<double, std::milli>(watch.last_sound() - played).count());
    state.SetIterationTime(0.001);
  }
  state.counters["first_play_to_sound_median_ms"] = percentile(to_sound, 0.5);
  state.counters["first_play_to_sound_max_ms"] = percentile(to_sound, 1.0);
  state.counters["engine_build_median_ms"] = percentile(build, 0.5);
  state.counters["engine_build_max_ms"] = percentile(build, 1.0);
}
BENCHMARK(BM_FirstPlayOnFreshEngine)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
