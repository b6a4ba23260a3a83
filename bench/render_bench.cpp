// Render cost of one 1024-frame stereo float callback with 16 voices, 8 of them fading, and the
// number of allocations made inside it (there must be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "plenko_audio/mix.hpp"

namespace {
std::atomic<std::uint64_t> allocations{0};
}

// Every allocation of the process is counted; the renderer must add none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace plenko_audio;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t frames = 1024;
constexpr std::size_t voice_seconds = 30;

// Puts every voice back at its start, half of them fading, through the render side's queue.
void reset(engine::Voices& voices, std::vector<std::unique_ptr<engine::VoiceStore>>& stores,
           std::uint64_t& token) {
  using engine::Command;
  for (std::uint32_t i = 0; i < stores.size(); ++i) {
    voices.push({Command::Kind::Start, i, ++token, stores[i].get(), 1.0});
    if (i % 2 == 0) {
      voices.push({Command::Kind::Fade, i, token, nullptr, std::pow(10.0, 3.0 / (rate * -20.0))});
    }
  }
}

void BM_Render16Voices8Fading(benchmark::State& state) {
  auto voices = std::make_shared<engine::Voices>(16);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> samples(voice_seconds * rate * 2);
  for (auto& s : samples) s = noise(random);
  std::vector<std::unique_ptr<engine::VoiceStore>> stores;
  for (int i = 0; i < 16; ++i) {
    stores.push_back(std::make_unique<engine::VoiceStore>(std::vector<float>(samples), 0, 0));
    stores.back()->finish();
  }
  std::uint64_t token = 0;
  reset(*voices, stores, token);
  auto gain = std::make_shared<std::atomic<float>>(1.0f);
  auto render = engine::make_render_callback(voices, gain, output::SampleFormat::F32, rate, 2);
  std::vector<float> buffer(frames * 2);
  const std::size_t calls_per_pass = voice_seconds * rate / frames - 1;
  std::size_t calls = 0;
  std::uint64_t counted = 0;
  for (auto _ : state) {
    if (calls == calls_per_pass) {
      state.PauseTiming();
      reset(*voices, stores, token);
      calls = 0;
      state.ResumeTiming();
    }
    // The smoothing path runs too: the target moves a little every call.
    gain->store(calls % 2 ? 1.0f : 0.9f, std::memory_order_relaxed);
    std::uint64_t before = allocations.load(std::memory_order_relaxed);
    render(buffer.data(), buffer.size());
    counted += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(buffer.data());
    ++calls;
  }
  state.counters["allocations"] = benchmark::Counter(double(counted));
  state.counters["allocations_per_call"] =
      benchmark::Counter(double(counted) / double(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_Render16Voices8Fading)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
