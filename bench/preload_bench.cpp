// A preload (the head decoded and at the device rate, ready to start) against a minimal decode of
// the same 7 s with libav in the same process, interleaved; and the memory and open files that
// 200 preloaded heads hold.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "plenko_audio/engine.hpp"
#include "plenko_audio/fake_output.hpp"
#include "plenko_audio/resample.hpp"
#include "plenko_testing/audio_fixtures.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fx = plenko_test::audio;
using namespace plenko_audio;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double head_seconds = 7.0;

fx::TempDir& fixture_dir() {
  static fx::TempDir dir;
  return dir;
}

// A 60 s tone per format and rate.
const std::string& fixture(const std::string& format, int rate) {
  static std::map<std::string, std::string> made;
  const std::string key = format + "_" + std::to_string(rate);
  auto it = made.find(key);
  if (it == made.end()) {
    auto path = fx::make_audio_file(fixture_dir().path(), key, fx::format_named(format),
                                    fx::tone_after_silence(0.0, 60.0, rate));
    it = made.emplace(key, path.string()).first;
  }
  return it->second;
}

std::shared_ptr<engine::Engine> make_engine() {
  output::FakeDeviceSpec spec;
  spec.id = "fake:desk";
  spec.name = "Desk";
  auto host = std::make_shared<output::FakeHost>(std::vector{spec}, 0);
  auto made = engine::Engine::create(std::nullopt, 16, host);
  return made ? *made : nullptr;
}

template <typename T>
float to_float(T x) {
  if constexpr (std::is_same_v<T, float>) return x;
  if constexpr (std::is_same_v<T, std::int16_t>) return float(x) / 32768.0f;
  return float(double(x) / 2147483648.0);
}

// Appends a block as interleaved stereo floats.
template <typename T>
void append(const AVFrame* f, bool planar, std::vector<float>& out) {
  const int channels = f->ch_layout.nb_channels;
  const std::size_t n = std::size_t(f->nb_samples);
  const std::size_t base = out.size();
  out.resize(base + n * 2);
  float* dst = out.data() + base;
  const T* left = reinterpret_cast<const T*>(f->extended_data[0]);
  if (planar) {
    const T* right = reinterpret_cast<const T*>(f->extended_data[channels > 1 ? 1 : 0]);
    for (std::size_t i = 0; i < n; ++i) {
      dst[2 * i] = to_float(left[i]);
      dst[2 * i + 1] = to_float(right[i]);
    }
  } else {
    const int r = channels > 1 ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
      dst[2 * i] = to_float(left[i * channels]);
      dst[2 * i + 1] = to_float(left[i * channels + r]);
    }
  }
}

// The least a program does to have a file's first seconds as interleaved stereo floats.
bool minimal_decode(const std::string& path, double seconds, std::vector<float>& out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  int track = -1;
  for (unsigned i = 0; i < format->nb_streams && track < 0; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) track = int(i);
  const AVCodecParameters* par = track >= 0 ? format->streams[track]->codecpar : nullptr;
  const AVCodec* codec = par ? avcodec_find_decoder(par->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  bool ok = ctx && avcodec_parameters_to_context(ctx, par) >= 0;
  if (ok) {
    ctx->thread_count = 1;
    ok = avcodec_open2(ctx, codec, nullptr) >= 0;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Some demuxers state no rate before the first block: it counts from there.
  std::size_t wanted = ok && par->sample_rate > 0 ? std::size_t(seconds * par->sample_rate) : 0;
  out.clear();
  out.reserve((wanted > 0 ? wanted : std::size_t(seconds * 48000)) * 2 + 16384);
  if (wanted == 0) wanted = std::numeric_limits<std::size_t>::max();
  while (ok && out.size() / 2 < wanted && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == track && avcodec_send_packet(ctx, packet) >= 0) {
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        if (wanted == std::numeric_limits<std::size_t>::max())
          wanted = std::size_t(seconds * frame->sample_rate);
        const auto fmt = static_cast<AVSampleFormat>(frame->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        switch (av_get_packed_sample_fmt(fmt)) {
          case AV_SAMPLE_FMT_FLT:
            append<float>(frame, planar, out);
            break;
          case AV_SAMPLE_FMT_S16:
            append<std::int16_t>(frame, planar, out);
            break;
          default:
            append<std::int32_t>(frame, planar, out);
            break;
        }
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&format);
  return ok && out.size() / 2 >= wanted;
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

void preload_vs_minimal_decode(benchmark::State& state, const std::string& format, int rate) {
  const std::string& path = fixture(format, rate);
  auto e = make_engine();
  if (path.empty() || !e) {
    state.SkipWithError("no fixture or no engine");
    return;
  }
  double ours = 0, minimal = 0, ours_cpu = 0, minimal_cpu = 0, conversion = 0;
  std::vector<float> samples, converted;
  const std::uint32_t device_rate = e->opened().rate;
  std::size_t round = 0;
  for (auto _ : state) {
    auto time_ours = [&] {
      const double cpu = cpu_seconds(RUSAGE_SELF);
      const auto start = Clock::now();
      auto done = e->preload(path, head_seconds, std::nullopt);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      ours_cpu += cpu_seconds(RUSAGE_SELF) - cpu;
      e->drop_preloads({path});
      return done ? seconds : -1.0;
    };
    auto time_minimal = [&] {
      const double cpu = cpu_seconds(RUSAGE_SELF);
      const auto start = Clock::now();
      bool done = minimal_decode(path, head_seconds, samples);
      minimal_cpu += cpu_seconds(RUSAGE_SELF) - cpu;
      benchmark::DoNotOptimize(samples.data());
      return done ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    double a = 0, b = 0;
    if (round++ % 2) {
      a = time_ours();
      b = time_minimal();
    } else {
      b = time_minimal();
      a = time_ours();
    }
    if (a < 0 || b < 0) {
      state.SkipWithError("a decode failed");
      return;
    }
    ours += a;
    minimal += b;
    state.SetIterationTime(a);
    if (std::uint32_t(rate) != device_rate) {
      // The conversion alone, of the head the minimal decode just made, into a buffer of its
      // own that is reused: the part of a preload that the reference does not do at all.
      const auto start = Clock::now();
      auto resampler = resample::StreamResampler::create(std::uint32_t(rate), device_rate);
      converted.clear();
      if (!resampler || !resampler->process_into(samples, converted)) {
        state.SkipWithError("the conversion failed");
        return;
      }
      benchmark::DoNotOptimize(converted.data());
      conversion += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["minimal_ms"] = minimal * 1000 / n;
  state.counters["ours_over_minimal"] = ours / minimal;
  // The same in CPU time, which a loaded machine does not stretch: ours runs on the engine's
  // decode thread, whose waits for a core show in the wall time only.
  state.counters["ours_over_minimal_cpu"] = ours_cpu / minimal_cpu;
  // A head at another rate than the device's cannot go below decoding plus converting: this is
  // that floor as a ratio, measured in the same run.
  if (conversion > 0)
    state.counters["decode_and_conversion_over_minimal"] = 1 + conversion / minimal;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t open_files() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// 200 different files (links to one file): every head held at once, at the device rate.
void heads_memory(benchmark::State& state, const std::string& format, int rate) {
  constexpr int heads = 200;
  const std::string& source = fixture(format, rate);
  auto e = make_engine();
  if (source.empty() || !e) {
    state.SkipWithError("no fixture or no engine");
    return;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < heads; ++i) {
    auto link =
        fixture_dir().path() / ("head_" + format + std::to_string(rate) + "_" + std::to_string(i) +
                                std::filesystem::path(source).extension().string());
    std::error_code ec;
    std::filesystem::create_hard_link(source, link, ec);
    paths.push_back(link.string());
  }
  for (auto _ : state) {
    // Once to warm the allocator and the decoder's tables, dropped again.
    (void)e->preload(paths[0], head_seconds, std::nullopt);
    e->drop_preloads({paths[0]});
    const std::size_t before = resident_bytes();
    const std::size_t files_before = open_files();
    const auto start = Clock::now();
    for (const auto& p : paths) {
      if (!e->preload(p, head_seconds, std::nullopt)) {
        state.SkipWithError("a preload failed");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["resident_MiB_per_head"] =
        double(resident_bytes() - before) / heads / (1024.0 * 1024.0);
    state.counters["open_files_per_head"] = double(open_files() - files_before) / heads;
    e->drop_preloads(paths);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks always come from and go back to the system, so memory freed by one run is not
  // counted as resident before the next.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  for (const auto& [format, rate] : std::vector<std::pair<std::string, int>>{{"wav_pcm", 48000},
                                                                             {"mp3", 48000},
                                                                             {"flac", 48000},
                                                                             {"wav_pcm", 44100},
                                                                             {"mp3", 44100}}) {
    const std::string name = format + "_" + std::to_string(rate);
    benchmark::RegisterBenchmark(("preload_vs_minimal_decode/" + name).c_str(),
                                 preload_vs_minimal_decode, format, rate)
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& [format, rate] : std::vector<std::pair<std::string, int>>{
           {"mp3", 48000}, {"wav_pcm", 48000}, {"wav_pcm", 44100}, {"mp3", 44100}}) {
    benchmark::RegisterBenchmark(
        ("heads_memory_200/" + format + "_" + std::to_string(rate)).c_str(), heads_memory, format,
        rate)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
