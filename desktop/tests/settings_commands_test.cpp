// Saving settings from the page while other threads write settings.json: the call returns at
// once on the main loop and answers when its write has landed.
#include <gtest/gtest.h>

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

TEST(SettingsCommands, SavesFromThePageWhileAnotherThreadWritesKeepTheLastOfEachSection) {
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

  // Whether a save call waits for the writer is checked with the writer held (below); how long
  // the main loop stalls is the settings benchmark's figure, not a timing in a test.
  constexpr int kSaves = 100;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kSaves; ++i) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    dispatch(rig.table, "save_settings", {{"settings", {{"theme", {{"n", i}}}}}},
             Reply([promise](bool ok, std::string text) {
               promise->set_value({ok, std::move(text)});
             }));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Answer(true, "null"));
  }
  writing = false;
  other.join();
  store.stop();

  // The answer came after the write: the last save is on disk and in the page's next load.
  const Json on_disk = Json::parse(plenko_test::read_file(rig.home.config() / "settings.json"));
  EXPECT_EQ(on_disk["theme"]["n"], kSaves - 1);
  EXPECT_EQ(on_disk["udp"]["n"], other_writes - 1);
  EXPECT_EQ(rig.call("load_settings"), Answer(true, on_disk.dump()));
}

// The page's commands that store a route, a level or the autocue settings, with how their
// answers begin.
struct StoringCommand {
  const char* name;
  Json args;
  const char* answer;
};

TEST(SettingsCommands, CommandsThatStoreReturnWhileTheSettingsWriterIsBusy) {
  Rig rig;
  auto& store = plenko_core::config::settings_store();
  store.start();

  // The writer is held inside another write until the test lets it go: a command that waited
  // for its write on the calling thread could not return before that.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  store.update(
      [&holding, released](Json&) {
        holding.set_value();
        released.wait();
      },
      [](plenko_core::config::WriteResult) {});
  holding.get_future().wait();

  const StoringCommand commands[] = {
      {"set_list_audio_device", {{"listId", "l1"}, {"deviceId", "pa:studio"}}, "null"},
      {"set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -45.5}}}}, "null"},
      {"set_list_volume",
       {{"listId", "l1"}, {"volume", 0.5}, {"persist", true}},
       R"({"volume":0.5,"seq":)"},
      {"adopt_legacy_playout_default", {{"listIds", {"l1"}}}, "0"},
      {"save_settings", {{"settings", {{"theme", "ocean"}}}}, "null"},
  };
  std::vector<std::future<Answer>> answers;
  auto calls = std::async(std::launch::async, [&] {
    for (const auto& command : commands) {
      auto promise = std::make_shared<std::promise<Answer>>();
      answers.push_back(promise->get_future());
      dispatch(rig.table, command.name, command.args, Reply([promise](bool ok, std::string text) {
                 promise->set_value({ok, std::move(text)});
               }));
    }
  });
  const bool returned = calls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(returned) << "a command waited on the calling thread for the settings writer";
  calls.get();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << commands[i].name;
    const Answer answer = answers[i].get();
    EXPECT_TRUE(answer.first) << commands[i].name << ": " << answer.second;
    EXPECT_TRUE(answer.second.starts_with(commands[i].answer))
        << commands[i].name << ": " << answer.second;
  }
  store.stop();

  // Each answered after its write had landed.
  const Json on_disk = Json::parse(plenko_test::read_file(rig.home.config() / "settings.json"));
  EXPECT_EQ(on_disk["audio"]["listDeviceIds"]["l1"], "pa:studio");
  EXPECT_EQ(on_disk["audio"]["listVolumes"]["l1"], 0.5);
  EXPECT_EQ(on_disk["autocue"], (Json{{"enabled", true}, {"thresholdDb", -45.5}}));
  EXPECT_EQ(on_disk["theme"], "ocean");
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
