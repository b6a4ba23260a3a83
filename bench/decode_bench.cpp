// Preload of a cart's 7 s head (with autocue past a 1 s lead-in), timed against decoding the same
// 8 s with the ffmpeg command in the same run. Each line reports our time as the benchmark time and
// the command's in the counters, with their ratio and the command's bare start-up time (most of
// what the command costs on short heads).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "plenko_audio/decode.hpp"
#include "plenko_testing/audio_fixtures.hpp"

namespace fx = plenko_test::audio;

namespace {

using Clock = std::chrono::steady_clock;

fx::TempDir& fixture_dir() {
  static fx::TempDir dir;
  return dir;
}

// A 60 s file per format: 1 s of silence, then a tone.
const std::string& fixture(const std::string& format) {
  static std::map<std::string, std::string> made;
  auto it = made.find(format);
  if (it == made.end()) {
    auto path = fx::make_audio_file(fixture_dir().path(), format, fx::format_named(format),
                                    fx::tone_after_silence(1.0, 60.0));
    it = made.emplace(format, path.string()).first;
  }
  return it->second;
}

void preload_vs_ffmpeg(benchmark::State& state, const std::string& format) {
  const std::string& path = fixture(format);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not write the fixture");
    return;
  }
  double ours_seconds = 0, ffmpeg_seconds = 0, startup_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto head = plenko_audio::decode::decode_prefix_cued(path, true, 7.0, -50.0f);
    const auto ours = Clock::now() - start;
    if (!head || head->cue < 990) {
      state.SkipWithError("preload failed");
      return;
    }
    benchmark::DoNotOptimize(head->samples.data());
    state.SetIterationTime(std::chrono::duration<double>(ours).count());
    ours_seconds += std::chrono::duration<double>(ours).count();

    const auto command_start = Clock::now();
    int status = fx::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-t", "8", "-f",
                                  "f32le", "-ac", "2", "-y", "/dev/null"});
    ffmpeg_seconds += std::chrono::duration<double>(Clock::now() - command_start).count();
    if (status != 0) {
      state.SkipWithError("the ffmpeg command failed");
      return;
    }
    // The command's own start-up, so that its decoding time can be told apart.
    const auto version_start = Clock::now();
    fx::run_program({"ffmpeg", "-hide_banner", "-version"});
    startup_seconds += std::chrono::duration<double>(Clock::now() - version_start).count();
  }
  const double ffmpeg_ms = ffmpeg_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ffmpeg_ms"] = ffmpeg_ms;
  state.counters["ffmpeg_over_ours"] = ffmpeg_seconds / ours_seconds;
  state.counters["ffmpeg_startup_ms"] =
      startup_seconds * 1000 / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // A fixed number of rounds: every round also runs the ffmpeg command twice.
  for (const auto& format : fx::all_formats()) {
    benchmark::RegisterBenchmark(("preload_vs_ffmpeg/" + format.name).c_str(), preload_vs_ffmpeg,
                                 format.name)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
