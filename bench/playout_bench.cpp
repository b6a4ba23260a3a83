// Playout through the real sound server: play-to-sound of a preloaded cart with the settings of
// a 16-list board, the memory of many preloaded carts within the head budget, 16 lists playing
// long MP3s at once, and the threads of 16 lists with more and more carts playing.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "monitor_watch.hpp"
#include "plenko_audio/engine.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_playout;
using plenko_bench::Clock;
using plenko_bench::MonitorWatch;
using plenko_bench::percentile;
using namespace std::chrono_literals;

std::string list_id(int i) {
  return "list-" + std::to_string(i);
}

// Sixteen lists, each with a route and a level, as the program keeps them.
void write_board_settings(const plenko_test::TempHome& home) {
  std::ostringstream routes, volumes;
  for (int i = 0; i < 16; ++i) {
    routes << (i ? "," : "") << '"' << list_id(i) << "\": \"pa:plenko_" << (i % 2 ? 'b' : 'a')
           << '"';
    volumes << (i ? "," : "") << '"' << list_id(i) << "\": 1.0";
  }
  plenko_test::write_file(home.config() / "settings.json",
                          "{\"audio\": {\"playoutDeviceId\": null, \"listDeviceIds\": {" +
                              routes.str() + "}, \"listVolumes\": {" + volumes.str() +
                              "}}, \"autocue\": {\"enabled\": false, \"thresholdDb\": -60.0}}");
}

void BM_PlayoutPlayToSound(benchmark::State& state) {
  plenko_test::SoundServer server;
  plenko_test::TempHome home;
  plenko_test::TempDir dir;
  const std::string tone = dir.file("tone.wav");
  if (!server.running() ||
      !plenko_test::make_wav(tone, "0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 10.0, 48000)) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  write_board_settings(home);
  AudioState audio;
  Reporter reporter;
  MonitorWatch watch;
  if (!watch.start("plenko_a")) {
    state.SkipWithError("cannot record the monitor");
    return;
  }
  const std::string list = list_id(0);
  std::vector<double> to_sound, play_call;
  for (auto _ : state) {
    if (!preload_track(list, tone, reporter, audio)) state.SkipWithError("preload failed");
    std::this_thread::sleep_for(100ms);
    auto before = watch.last_sound();
    auto played = Clock::now();
    if (!cart_play("bench", list, tone, 10000, reporter, audio)) state.SkipWithError("play failed");
    play_call.push_back(std::chrono::duration<double, std::milli>(Clock::now() - played).count());
    auto deadline = played + 2s;
    while (watch.last_sound() == before && Clock::now() < deadline)
      std::this_thread::sleep_for(100us);
    to_sound.push_back(
        std::chrono::duration<double, std::milli>(watch.last_sound() - played).count());
    std::this_thread::sleep_for(150ms);
    cart_stop("bench", reporter, audio);
    std::this_thread::sleep_for(300ms);
    state.SetIterationTime(0.001);
  }
  state.counters["play_to_sound_median_ms"] = percentile(to_sound, 0.5);
  state.counters["play_to_sound_p95_ms"] = percentile(to_sound, 0.95);
  state.counters["cart_play_call_median_ms"] = percentile(play_call, 0.5);
}
BENCHMARK(BM_PlayoutPlayToSound)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

std::size_t open_files() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

double resident_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_PreloadedCartsWithinBudget(benchmark::State& state) {
  plenko_test::SoundServer server;
  plenko_test::TempHome home;
  plenko_test::TempDir dir;
  const std::string source = dir.file("source.wav");
  if (!server.running() ||
      !plenko_test::make_wav(source, "0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 30.0, 48000)) {
    state.SkipWithError("no sound server or no ffmpeg");
    return;
  }
  plenko_audio::engine::raise_open_file_limit();
  // Every cart its own path, as on a board: links of one 30 s file.
  const int carts = 500;
  std::vector<std::string> paths;
  for (int i = 0; i < carts; ++i) {
    paths.push_back(dir.file("cart" + std::to_string(i) + ".wav"));
    std::filesystem::create_hard_link(source, paths.back());
  }
  write_board_settings(home);
  for (auto _ : state) {
    AudioState audio;
    Reporter reporter;
    // The list's engine first, so that its own memory is not counted.
    engine_for_list(audio, list_id(0), reporter);
    const double rss_before = resident_mib();
    const std::size_t files_before = open_files();
    auto started = Clock::now();
    for (const auto& path : paths) preload_track(list_id(0), path, reporter, audio);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    state.counters["heads_kept"] = double(audio.heads.heads());
    state.counters["budget_mib"] = double(audio.heads.bytes()) / (1024.0 * 1024.0);
    state.counters["resident_growth_mib"] = resident_mib() - rss_before;
    state.counters["open_files_added"] = double(open_files()) - double(files_before);
  }
}
BENCHMARK(BM_PreloadedCartsWithinBudget)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The threads of this process by their names.
std::map<std::string, std::vector<std::filesystem::path>> threads_by_name() {
  std::map<std::string, std::vector<std::filesystem::path>> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    out[name].push_back(task.path());
  }
  return out;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& [name, tasks] : threads_by_name()) n += tasks.size();
  return n;
}

// CPU seconds of this process's decoding threads (one per list, named "list-decode").
double decode_thread_cpu_seconds() {
  double ticks = 0;
  for (const auto& task : threads_by_name()["list-decode"]) {
    std::ifstream stat(task / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
  }
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A sound server, a HOME with the 16-list settings and one long MP3 tone, for the benchmarks
// that play long files on many lists.
struct LongMp3Board {
  explicit LongMp3Board(double seconds)
      : mp3(plenko_test::audio::make_audio_file(
            dir.path(), "long", plenko_test::audio::format_named("mp3"),
            plenko_test::audio::tone_after_silence(0.0, seconds, 44100, 0.05))) {
    write_board_settings(home);
  }
  // False, with the benchmark skipped, when the server or the file is missing.
  bool ready(benchmark::State& state) const {
    if (server.running() && !mp3.empty()) return true;
    state.SkipWithError("no sound server or no ffmpeg");
    return false;
  }

  plenko_test::SoundServer server;
  plenko_test::TempHome home;
  plenko_test::TempDir dir;
  std::filesystem::path mp3;
};

void BM_SixteenListsOfLongMp3s(benchmark::State& state) {
  LongMp3Board board(3600.0);
  if (!board.ready(state)) return;
  const auto& dir = board.dir;
  const auto& mp3 = board.mp3;
  const double seconds = double(state.range(0));
  for (auto _ : state) {
    AudioState audio;
    Reporter reporter;
    double decode_cpu = 0, process_cpu = 0;
    for (int i = 0; i < 16; ++i) {
      const std::string path = dir.file("list" + std::to_string(i) + ".mp3");
      std::filesystem::create_hard_link(mp3, path);
      if (!cart_play("cart" + std::to_string(i), list_id(i), path, 3600000, reporter, audio)) {
        state.SkipWithError("play failed");
      }
    }
    const double cpu_before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    process_cpu = process_cpu_seconds() - cpu_before;
    decode_cpu = decode_thread_cpu_seconds();
    std::size_t playing = 0;
    for (int i = 0; i < 16; ++i) playing += audio.is_active("cart" + std::to_string(i)) ? 1 : 0;
    state.counters["lists_still_playing"] = double(playing);
    state.counters["decode_threads_cpu_s"] = decode_cpu;
    state.counters["process_cpu_s"] = process_cpu;
    cart_stop_all(reporter, audio);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_SixteenListsOfLongMp3s)
    ->Arg(120)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The process's threads with 16 lists open and no cart, then with the given number of carts of
// long MP3s playing on them (spread over the lists) after their refills have run a while: the
// count must not grow with the voices.
void BM_ThreadsOfSixteenLists(benchmark::State& state) {
  LongMp3Board board(600.0);
  if (!board.ready(state)) return;
  const std::string mp3 = board.mp3;
  const int carts = int(state.range(0));
  for (auto _ : state) {
    const std::size_t before = thread_count();
    AudioState audio;
    Reporter reporter;
    for (int i = 0; i < 16; ++i) {
      if (!engine_for_list(audio, list_id(i), reporter)) state.SkipWithError("no engine");
    }
    const std::size_t lists_open = thread_count();
    for (int c = 0; c < carts; ++c) {
      if (!cart_play("cart" + std::to_string(c), list_id(c % 16), mp3, 600000, reporter, audio)) {
        state.SkipWithError("play failed");
      }
    }
    // Long enough for every voice's refill to have decoded its first steps.
    std::this_thread::sleep_for(3s);
    const std::size_t playing = thread_count();
    state.counters["threads_before"] = double(before);
    state.counters["threads_16_lists_idle"] = double(lists_open);
    state.counters["threads_playing"] = double(playing);
    state.counters["threads_per_list"] = double(playing - before) / 16.0;
    state.counters["decode_threads"] = double(threads_by_name()["list-decode"].size());
    cart_stop_all(reporter, audio);
    state.SetIterationTime(3.0);
  }
}
BENCHMARK(BM_ThreadsOfSixteenLists)
    ->Arg(0)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Ten carts of long MP3s play on ten lists; each round sends every one of them a play again
// (each from a thread of its own, as the program's workers do) and lets them play on. The
// process's resident memory once all have stopped, against after the first start: what re-sent
// plays leave behind.
void BM_ReplayingCartsThatPlay(benchmark::State& state) {
  LongMp3Board board(600.0);
  if (!board.ready(state)) return;
  const std::string mp3 = board.mp3;
  const int rounds = int(state.range(0));
  for (auto _ : state) {
    AudioState audio;
    Reporter reporter;
    auto play_all = [&] {
      std::vector<std::thread> starts;
      for (int i = 0; i < 10; ++i) {
        starts.emplace_back([&, i] {
          if (!cart_play("cart" + std::to_string(i), list_id(i), mp3, 600000, reporter, audio)) {
            state.SkipWithError("play failed");
          }
        });
      }
      for (auto& t : starts) t.join();
      // Long enough for every voice to fill its ring.
      std::this_thread::sleep_for(4s);
    };
    play_all();
    cart_stop_all(reporter, audio);
    std::this_thread::sleep_for(500ms);
    const double after_first = resident_mib();
    auto started = Clock::now();
    play_all();
    for (int r = 0; r < rounds; ++r) play_all();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    cart_stop_all(reporter, audio);
    std::this_thread::sleep_for(500ms);
    state.counters["resident_after_first_mib"] = after_first;
    state.counters["resident_growth_mib"] = resident_mib() - after_first;
  }
}
BENCHMARK(BM_ReplayingCartsThatPlay)
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
