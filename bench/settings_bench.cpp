// The main loop while the page saves settings: a GLib main loop with a 1 ms probe records its
// longest stall while it asks for 100 saves of settings.json and another thread keeps writing
// its own section. `Writer` is the settings store with its writer thread (what the program
// runs); `OnTheLoop` writes on the main loop itself, the reference measured in the same run.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "plenko_core/config.hpp"
#include "plenko_core/settings_store.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

namespace config = plenko_core::config;
using Clock = std::chrono::steady_clock;
using config::Json;

constexpr int kSaves = 100;

struct Run {
  GMainLoop* loop = nullptr;
  bool through_writer = false;
  int asked = 0;
  std::atomic<int> answered{0};
  Clock::time_point last_tick = Clock::now();
  Clock::duration longest{};
};

gboolean probe(gpointer data) {
  auto* run = static_cast<Run*>(data);
  const auto now = Clock::now();
  run->longest = std::max(run->longest, now - run->last_tick);
  run->last_tick = now;
  if (run->answered == kSaves) {
    g_main_loop_quit(run->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// The page: one save every 2 ms, answered on the main loop like a command's reply.
gboolean page_save(gpointer data) {
  auto* run = static_cast<Run*>(data);
  const int n = run->asked++;
  const Json patch = {{"theme", {{"n", n}}}};
  if (run->through_writer) {
    config::save_merged(patch, [run](std::expected<void, std::string>) {
      g_main_context_invoke(
          nullptr,
          [](gpointer d) {
            ++static_cast<Run*>(d)->answered;
            return G_SOURCE_REMOVE;
          },
          run);
    });
  } else {
    (void)config::save_merged(patch);
    ++run->answered;
  }
  return run->asked < kSaves ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void main_loop_stall(benchmark::State& state, bool through_writer) {
  plenko_test::TempHome home;
  auto& store = config::settings_store();
  if (through_writer) store.start();
  std::atomic<bool> other_writing{true};
  std::thread other([&] {
    int i = 0;
    while (other_writing) (void)config::save_merged({{"udp", {{"n", i++}}}});
  });
  double worst_ms = 0;
  for (auto _ : state) {
    Run run;
    run.through_writer = through_writer;
    run.loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(1, probe, &run);
    g_timeout_add(2, page_save, &run);
    run.last_tick = Clock::now();
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(run.longest).count());
  }
  other_writing = false;
  other.join();
  store.stop();
  state.counters["longest_stall_ms"] = worst_ms;
}

void BM_SettingsSaves_Writer(benchmark::State& state) {
  main_loop_stall(state, true);
}
void BM_SettingsSaves_OnTheLoop(benchmark::State& state) {
  main_loop_stall(state, false);
}

BENCHMARK(BM_SettingsSaves_Writer)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsSaves_OnTheLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
