// Saving settings from the page while other threads write settings.json: the call returns at
// once on the main loop and answers when its write has landed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "command_rig.hpp"
#include "plenko_core/config.hpp"
#include "plenko_core/settings_store.hpp"

namespace velunda_plenko_lib::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SettingsCommands, SaveFromThePageDoesNotHoldTheMainLoopWhileAnotherThreadWrites) {
  Rig rig;
  auto& store = plenko_core::config::settings_store();
  store.start();

  // Another owner keeps writing its section meanwhile, waiting for each write.
  std::atomic<bool> writing{true};
  std::atomic<int> other_writes{0};
  std::thread other([&] {
    while (writing) {
      ASSERT_TRUE(plenko_core::config::save_merged({{"udp", {{"n", other_writes.load()}}}}));
      ++other_writes;
    }
  });
  ASSERT_TRUE(plenko_test::eventually([&] { return other_writes > 0; }));

  // The main loop's longest stall: how long one save call holds the calling thread.
  constexpr int kSaves = 100;
  std::vector<std::future<Answer>> answers;
  Clock::duration longest{};
  for (int i = 0; i < kSaves; ++i) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    const auto before = Clock::now();
    dispatch(rig.table, "save_settings", {{"settings", {{"theme", {{"n", i}}}}}},
             Reply([promise](bool ok, std::string text) {
               promise->set_value({ok, std::move(text)});
             }));
    longest = std::max(longest, Clock::now() - before);
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Answer(true, "null"));
  }
  writing = false;
  other.join();
  store.stop();

  EXPECT_LT(longest, std::chrono::milliseconds(20));
  // The answer came after the write: the last save is on disk and in the page's next load.
  const Json on_disk = Json::parse(plenko_test::read_file(rig.home.config() / "settings.json"));
  EXPECT_EQ(on_disk["theme"]["n"], kSaves - 1);
  EXPECT_EQ(on_disk["udp"]["n"], other_writes - 1);
  EXPECT_EQ(rig.call("load_settings"), Answer(true, on_disk.dump()));
}

TEST(SettingsCommands, ASaveThatCannotBeWrittenAnswersTheError) {
  Rig rig;
  auto& store = plenko_core::config::settings_store();
  store.start();
  // A folder where settings.json should be: the rename onto it fails.
  std::filesystem::create_directories(rig.home.config() / "settings.json");
  const Answer answer = rig.call("save_settings", {{"settings", {{"theme", "ocean"}}}});
  store.stop();
  EXPECT_FALSE(answer.first);
  EXPECT_TRUE(answer.second.starts_with("rename to ")) << answer.second;
}

}  // namespace
}  // namespace velunda_plenko_lib::testing
