/*
 * Exercises the store that keeps the parsed settings.json in memory and writes changes to it.
 * Reads must notice every kind of edit made on disk, and writes must show up in the next read.
 * Between start() and stop() writes are queued for a thread of the store and answered through a
 * callback or a waiting call; after stop() they run on the caller. The tests also pin down the
 * order of the answers and what is left in the file when a write fails.
 */
#include "plenko_core/settings_store.hpp"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plenko_core/config.hpp"
#include "plenko_testing/test_support.hpp"

namespace fs = std::filesystem;
using plenko_core::config::Json;
namespace config = plenko_core::config;

namespace {

// Waits until the store answers reads from memory (the same parsed document twice in a row).
bool held_in_memory(config::SettingsStore& store) {
  // The results are pointers, so equality means one and the same object, not just equal contents.
  // The first reads may still parse afresh, hence the polling.
  return plenko_test::eventually([&] { return store.document() == store.document(); });
}

}  // namespace

TEST(SettingsStore, ReadsFromMemoryUntilTheFileChangesOnDisk) {
  plenko_test::TempHome home;
  config::SettingsStore store;
  const fs::path path = home.config() / "settings.json";
  plenko_test::write_file(path, R"({"udp":{"port":7000}})");
  ASSERT_TRUE(held_in_memory(store));
  EXPECT_EQ((*store.document())["udp"]["port"], 7000);

  // Hand edits: in place with the same size, in place with another size, replaced by a new
  // file, removed. Each counts from the next read on.
  struct Edit {
    // The order of the entries matters, since each edit starts from the file that the one before
    // left: 7001 is as long as 7000, 17001 is one byte longer, and "back again" needs the file
    // removed first.
    const char* what;
    std::function<void()> apply;
    Json expected;
  } edits[] = {
      {"same size in place", [&] { plenko_test::write_file(path, R"({"udp":{"port":7001}})"); },
       Json{{"udp", {{"port", 7001}}}}},
      {"longer in place", [&] { plenko_test::write_file(path, R"({"udp":{"port":17001}})"); },
       Json{{"udp", {{"port", 17001}}}}},
      {"new file",
       [&] {
         // The rename puts a different file at the path, where write_file changes what is already
         // there.
         plenko_test::write_file(home.path() / "other.json", R"({"ui":{}})");
         fs::rename(home.path() / "other.json", path);
       },
       Json{{"ui", Json::object()}}},
      {"removed", [&] { fs::remove(path); }, Json::object()},
      {"back again", [&] { plenko_test::write_file(path, R"({"udp":{"port":7002}})"); },
       Json{{"udp", {{"port", 7002}}}}},
  };
  for (const auto& edit : edits) {
    // The edit has to meet a document that is served from memory. If the store were still reading
    // the disk each time, noticing the change would prove nothing.
    ASSERT_TRUE(held_in_memory(store)) << edit.what;
    edit.apply();
    EXPECT_EQ(*store.document(), edit.expected) << edit.what;
  }
}

TEST(SettingsStore, AWriteIsSeenByTheNextReadAndAnUnreadableFileWarnsOnEveryRead) {
  plenko_test::TempHome home;
  config::SettingsStore store;
  const fs::path path = home.config() / "settings.json";
  plenko_test::write_file(path, "{oops");
  ASSERT_TRUE(held_in_memory(store));
  {
    plenko_test::LogCatcher logs;
    EXPECT_EQ(*store.document(), Json::object());
    EXPECT_EQ(*store.document(), Json::object());
    const auto text = logs.text();
    const auto first = text.find("continuing with defaults");
    ASSERT_NE(first, std::string::npos) << text;
    // The search goes on behind the first hit, so a second hit shows that both reads warned,
    // although the document itself was already held in memory.
    EXPECT_NE(text.find("continuing with defaults", first + 1), std::string::npos) << text;
  }
  // Broken text counts as an empty object, so this write succeeds and replaces it. It also works
  // on a store that was never started.
  ASSERT_TRUE(store.update_and_wait([](Json& doc) { doc["ui"] = Json::object(); }));
  EXPECT_EQ(*store.document(), Json({{"ui", Json::object()}}));
  EXPECT_EQ(plenko_test::read_file(path), "{\n  \"ui\": {}\n}");
}

TEST(SettingsStore, ConcurrentWritesLandInOrderAndTheFileHoldsTheLastOfEachSection) {
  plenko_test::TempHome home;
  config::SettingsStore store;
  store.start();
  constexpr int kThreads = 6;
  constexpr int kWrites = 25;
  // Slot t is filled by thread t for even i and by the callback for odd i, without a lock. That
  // works because answers come in order: when the waiting write 2 returns, the callback of write 1
  // has already run.
  std::vector<std::vector<int>> answered(kThreads);
  // 6 threads with 25 writes each make 150 answers. Only the one that brings the counter to zero
  // fulfils the promise, which may be set just once.
  std::atomic<int> pending{kThreads * kWrites};
  std::promise<void> all_done;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = "s" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        // Every other write waits for its answer; the rest only ask.
        if (i % 2 == 0) {
          // References are fine here because the call does not return before the change has run.
          ASSERT_TRUE(store.update_and_wait([&](Json& doc) { doc[key] = i; }));
          answered[t].push_back(i);
          if (--pending == 0) all_done.set_value();
        } else {
          // This call may return before the change runs, so key and i are copied; both are gone or
          // changed by the next turn of the loop.
          store.update([key, i](Json& doc) { doc[key] = i; },
                       [&, t, i](config::WriteResult r) {
                         EXPECT_TRUE(r);
                         answered[t].push_back(i);
                         if (--pending == 0) all_done.set_value();
                       });
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The time limit turns a lost answer into a failure instead of a hang.
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  store.stop();

  Json expected = Json::object();
  for (int t = 0; t < kThreads; ++t) {
    expected["s" + std::to_string(t)] = kWrites - 1;
    // One thread's writes are answered in the order it asked for them.
    std::vector<int> in_order(kWrites);
    for (int i = 0; i < kWrites; ++i) in_order[i] = i;
    EXPECT_EQ(answered[t], in_order) << t;
  }
  EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"), *config::json_text(expected));
  EXPECT_EQ(*store.document(), expected);
}

TEST(SettingsStore, StopWritesWhatWasAskedAndLaterWritesRunOnTheCaller) {
  plenko_test::TempHome home;
  config::SettingsStore store;
  store.start();
  std::atomic<int> landed{0};
  for (int i = 0; i < 20; ++i) {
    // All twenty changes set the same key, so a final 19 shows that they ran in order, and the
    // count shows that none was skipped.
    store.update([i](Json& doc) { doc["n"] = i; },
                 [&](config::WriteResult r) {
                   EXPECT_TRUE(r);
                   ++landed;
                 });
  }
  store.stop();
  // There is no waiting before this check: stop() may return only after every queued write has
  // been answered.
  EXPECT_EQ(landed, 20);
  EXPECT_EQ((*store.document())["n"], 19);

  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  // ran_on needs no lock or wait, since the callback runs on this thread before replace() returns.
  store.replace(Json{{"n", 20}}, [&](config::WriteResult r) {
    EXPECT_TRUE(r);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(ran_on, caller);
  EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"), "{\n  \"n\": 20\n}");
  // Started again, the store writes on its thread once more.
  store.start();
  EXPECT_TRUE(store.update_and_wait([](Json& doc) { doc["n"] = 21; }));
  store.stop();
  EXPECT_EQ((*store.document())["n"], 21);
}

TEST(SettingsStore, AFailedWriteAnswersItsErrorAndKeepsTheFile) {
  plenko_test::TempHome home;
  config::SettingsStore store;
  store.start();
  const fs::path path = home.config() / "settings.json";
  plenko_test::write_file(path, R"({"a":1})");
  // A change that throws answers the error instead of taking the writer down.
  auto thrown = store.update_and_wait([](Json& doc) { (void)doc.at("missing"); });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("key 'missing' not found"), std::string::npos) << thrown.error();
  // Text that cannot be written is refused before anything is touched.
  auto refused = store.update_and_wait([](Json& doc) { doc["k"] = "\xFF"; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(plenko_test::read_file(path), R"({"a":1})");
  // The same writer carries on after both failures, and neither "k" nor anything else from them
  // shows up in the final document.
  EXPECT_TRUE(store.update_and_wait([](Json& doc) { doc["b"] = 2; }));
  store.stop();
  EXPECT_EQ(*store.document(), Json({{"a", 1}, {"b", 2}}));
}
