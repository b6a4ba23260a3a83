// Reading the library: library.json with 9,999 carts loaded onto the board against a bare parse
// of the same bytes in the same run, and a library of 100,000 carts loaded whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "plenko_core/board.hpp"
#include "plenko_core/json_text.hpp"
#include "plenko_core/library_store.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_core/session.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

namespace board = plenko_core::board;
namespace config = plenko_core::config;
namespace session = plenko_core::session;
using Clock = std::chrono::steady_clock;

// Sixteen lists sharing the carts, each cart as the program stores it, its file in `folder`.
std::string library_text(int carts, const std::string& folder) {
  board::Board b;
  for (int l = 0; l < 16; ++l) {
    b.columns.push_back(
        {fmt::format("list-{}", l), fmt::format("List {}", l + 1), "#22c55e", false});
  }
  for (int i = 0; i < carts; ++i) {
    b.cards.push_back({fmt::format("6f1c2b9e-0000-4000-8000-{:012}", i),
                       fmt::format("Morning jingle number {}", i), fmt::format("list-{}", i % 16),
                       "Station voice", fmt::format("{}/morning-{:05}.mp3", folder, i), 12345, true,
                       1000.0 * i, std::nullopt});
  }
  return config::json_text(b.to_document()).value();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// board_load of the library written to a fresh home; the bare parse reads the same bytes. The
// carts' files are missing, or all there when `files_there`.
void load_against_parse(benchmark::State& state, int carts, bool files_there = false) {
  plenko_test::TempHome home;
  const std::string folder =
      files_there ? (home.path() / "jingles").string() : std::string("/srv/audio/jingles");
  const std::string text = library_text(carts, folder);
  if (files_there) {
    for (int i = 0; i < carts; ++i) {
      plenko_test::write_file(fmt::format("{}/morning-{:05}.mp3", folder, i), "");
    }
  }
  plenko_test::write_file(home.config() / "library.json", text);
  auto channel = session::save_channel();
  session::BoardState board_state(channel.first);
  std::vector<double> parse_s, file_s, load_s, document_s, straight_s;
  for (auto _ : state) {
    auto start = Clock::now();
    auto bare = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(bare);
    parse_s.push_back(seconds_since(start));

    start = Clock::now();
    auto file = config::load_library_file();
    benchmark::DoNotOptimize(file);
    file_s.push_back(seconds_since(start));

    start = Clock::now();
    auto loaded = session::board_load(board_state);
    load_s.push_back(seconds_since(start));
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      break;
    }

    // The page's answer: a document made and dumped, against the text written from the board.
    start = Clock::now();
    auto document =
        loaded->to_json().dump(-1, ' ', false, session::OrderedJson::error_handler_t::replace);
    document_s.push_back(seconds_since(start));
    start = Clock::now();
    auto straight = loaded->to_json_text();
    straight_s.push_back(seconds_since(start));
    if (straight != document) state.SkipWithError("the answer written straight differs");
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["bare_parse_ms"] = median(parse_s) * 1e3;
  state.counters["file_read_ms"] = median(file_s) * 1e3;
  state.counters["board_load_ms"] = median(load_s) * 1e3;
  state.counters["answer_document_ms"] = median(document_s) * 1e3;
  state.counters["answer_straight_ms"] = median(straight_s) * 1e3;
  state.counters["file_read_ratio"] = median(file_s) / median(parse_s);
  state.counters["board_load_ratio"] = median(load_s) / median(parse_s);
}

void BM_LibraryOf9999CartsAgainstABareParse(benchmark::State& state) {
  load_against_parse(state, 9999);
}
BENCHMARK(BM_LibraryOf9999CartsAgainstABareParse)->Iterations(15)->UseRealTime();

// The same with every cart's file there: each look goes down the whole path.
void BM_LibraryOf9999CartsWithTheirFilesAgainstABareParse(benchmark::State& state) {
  load_against_parse(state, 9999, true);
}
BENCHMARK(BM_LibraryOf9999CartsWithTheirFilesAgainstABareParse)->Iterations(15)->UseRealTime();

void BM_LibraryOf100000Carts(benchmark::State& state) {
  load_against_parse(state, 100000);
}
BENCHMARK(BM_LibraryOf100000Carts)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
