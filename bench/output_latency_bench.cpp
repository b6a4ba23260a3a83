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
#include "plenko_testing/onset.hpp"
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

// Records a sink's monitor in blocks of a given length and keeps every sample with the time each
// was heard, placed on the recording stream's own timeline: the last sample of a block was
// captured the stream's latency before the block was read. Blocks of 150 ms leave the sink (and
// PipeWire's graph) at the latency our stream asks for, as without a recorder; arrival times of
// such blocks say nothing about when a sample within them sounded.
class TimedRecording {
 public:
  bool start(const std::string& sink, std::size_t block_ms) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, plenko_bench::monitor_rate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(plenko_bench::monitor_rate / 1000 * block_ms * 8);
    int error = 0;
    recorder_ =
        pa_simple_new(nullptr, "plenko-bench", PA_STREAM_RECORD, (sink + ".monitor").c_str(),
                      "monitor", &spec, nullptr, &attr, &error);
    if (!recorder_) return false;
    block_frames_ = plenko_bench::monitor_rate / 1000 * block_ms;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
  }
  ~TimedRecording() { finish(); }
  void finish() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (recorder_) pa_simple_free(recorder_);
    recorder_ = nullptr;
  }
  // After finish(): every sample (interleaved stereo) and when the frame of an index sounded.
  const std::vector<float>& samples() const { return samples_; }
  Clock::time_point time_of(std::size_t frame) const {
    auto it = std::ranges::lower_bound(marks_, frame, {}, &Mark::end_frame);
    if (it == marks_.end()) it = std::prev(marks_.end());
    const double back_s = double(std::int64_t(it->end_frame) - std::int64_t(frame)) /
                          double(plenko_bench::monitor_rate);
    return it->captured -
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(back_s));
  }

 private:
  struct Mark {
    std::size_t end_frame;  // one past the block's last frame
    Clock::time_point captured;
  };
  void run(std::stop_token stop) {
    std::vector<float> block(block_frames_ * 2);
    while (!stop.stop_requested()) {
      int error = 0;
      if (pa_simple_read(recorder_, block.data(), block.size() * sizeof(float), &error) < 0) return;
      const auto now = Clock::now();
      const pa_usec_t latency = pa_simple_get_latency(recorder_, &error);
      samples_.insert(samples_.end(), block.begin(), block.end());
      marks_.push_back({samples_.size() / 2, now - std::chrono::microseconds(latency)});
    }
  }
  pa_simple* recorder_ = nullptr;
  std::size_t block_frames_ = 48;
  std::vector<float> samples_;
  std::vector<Mark> marks_;
  std::jthread thread_;
};

// The last frame at or after `from` (and before `to`) louder than silence.
std::size_t last_loud(const std::vector<float>& s, std::size_t from, std::size_t to) {
  std::size_t last = from;
  for (std::size_t i = from; i < to && i * 2 < s.size(); ++i)
    if (std::fabs(s[i * 2]) > 0.001f) last = i;
  return last;
}

// Our start and stop of a noise burst at full level from its first sample, on a list that stays
// open, against a fresh paplay of it started and killed on the same sink, with the monitor
// recorded in blocks of the argument's milliseconds. Play -> sound and stop -> silence are read on
// the recording's timeline; each start is lined up with the burst to count the samples it lost.
void BM_StartIntegrity(benchmark::State& state) {
  plenko_test::SoundServer server;
  plenko_test::TempDir dir;
  const std::string burst = dir.file("burst.wav");
  if (!server.running() || !plenko_test::make_wav(burst, plenko_test::burst_expression(),
                                                  plenko_test::burst_expression(), 2.0, 48000)) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  TimedRecording recording;
  if (!recording.start("plenko_a", std::size_t(state.range(0)))) {
    state.SkipWithError("cannot record the monitor");
    return;
  }
  auto made = engine::Engine::create(std::string("pa:plenko_a"), 16);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  auto e = *made;
  e->preload(burst, 7.0, std::nullopt);
  struct Run {
    bool ours;
    Clock::time_point played, stopped;
  };
  std::vector<Run> runs;
  std::size_t round = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn == 0) == (round % 2 == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + (round * 37) % 100));
      Run run{ours, Clock::now(), {}};
      Paplay paplay;
      if (ours) {
        e->play_file_buffered("bench", burst, 2000, 7.0, std::nullopt);
      } else if (!paplay.start("plenko_a", burst)) {
        state.SkipWithError("no paplay");
        return;
      }
      std::this_thread::sleep_for(300ms);
      run.stopped = Clock::now();
      if (ours)
        e->stop("bench");
      else
        paplay.stop();
      runs.push_back(run);
      std::this_thread::sleep_for(300ms);
    }
    ++round;
    state.SetIterationTime(0.001);
  }
  std::this_thread::sleep_for(300ms);
  recording.finish();
  const auto& samples = recording.samples();
  const auto onsets = plenko_test::find_onsets(samples, 48000 / 4);
  if (onsets.size() != runs.size()) {
    state.SkipWithError(
        ("found " + std::to_string(onsets.size()) + " starts of " + std::to_string(runs.size()))
            .c_str());
    return;
  }
  std::vector<double> sound[2], silence[2];
  std::size_t lost[2] = {0, 0}, counted[2] = {0, 0};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int who = runs[i].ours ? 0 : 1;
    ++counted[who];
    if (!onsets[i].lost || *onsets[i].lost > 0) ++lost[who];
    sound[who].push_back(ms_between(runs[i].played, recording.time_of(onsets[i].frame)));
    const std::size_t next = i + 1 < onsets.size() ? onsets[i + 1].frame : samples.size() / 2;
    silence[who].push_back(
        ms_between(runs[i].stopped, recording.time_of(last_loud(samples, onsets[i].frame, next))));
  }
  state.counters["play_to_sound_median_ms"] = percentile(sound[0], 0.5);
  state.counters["play_to_sound_p95_ms"] = percentile(sound[0], 0.95);
  state.counters["stop_to_silence_median_ms"] = percentile(silence[0], 0.5);
  state.counters["stop_to_silence_p95_ms"] = percentile(silence[0], 0.95);
  state.counters["starts_losing_samples_share"] = double(lost[0]) / double(counted[0]);
  state.counters["paplay_sound_median_ms"] = percentile(sound[1], 0.5);
  state.counters["paplay_sound_p95_ms"] = percentile(sound[1], 0.95);
  state.counters["paplay_silence_median_ms"] = percentile(silence[1], 0.5);
  state.counters["paplay_silence_p95_ms"] = percentile(silence[1], 0.95);
  state.counters["paplay_starts_losing_samples_share"] = double(lost[1]) / double(counted[1]);
}
BENCHMARK(BM_StartIntegrity)
    ->Arg(1)
    ->Arg(150)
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
