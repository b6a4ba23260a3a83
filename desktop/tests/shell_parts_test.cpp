// The shell's pieces that need no display: the main-loop queue, file-dialog filters and
// paths, and file drops.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <thread>
#include <vector>

#include "drag_drop.hpp"
#include "file_dialogs.hpp"
#include "main_queue.hpp"
#include "page_restarts.hpp"

namespace velunda_plenko_lib {
namespace {

TEST(MainQueue, RunsTasksFromEveryThreadInTheOrderTheyCame) {
  std::vector<int> ran;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) main_queue().post([&ran, i] { ran.push_back(i); });
  }).join();
  main_queue().post([] { throw std::runtime_error("a failing task"); });
  main_queue().post([&ran] { ran.push_back(100); });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(ran.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(ran[i], i);
}

void run_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainQueue, WorkPostedAfterAKeptPlaceWaitsUntilTheWorkerFillsIt) {
  std::vector<std::string> ran;
  main_queue().post([&ran] { ran.push_back("before"); });
  auto place = main_queue().reserve();
  main_queue().post([&ran] { ran.push_back("event 1"); });
  run_main_loop();
  main_queue().post([&ran] { ran.push_back("event 2"); });
  run_main_loop();
  EXPECT_EQ(ran, std::vector<std::string>{"before"});

  std::thread([&ran, place] { place.fill([&ran] { ran.push_back("answer"); }); }).join();
  // A second fill of the same place counts for nothing.
  place.fill([&ran] { ran.push_back("again"); });
  run_main_loop();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "answer", "event 1", "event 2"}));
}

TEST(MainQueue, APlaceDroppedUnfilledNeverHoldsUpTheQueue) {
  std::vector<int> ran;
  {
    auto first = main_queue().reserve();
    auto second = main_queue().reserve();
    main_queue().post([&ran] { ran.push_back(1); });
    second.fill([&ran] { ran.push_back(0); });
    run_main_loop();
    EXPECT_TRUE(ran.empty());
  }
  run_main_loop();
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

TEST(PageRestarts, AFewCrashesWithinTheSpanReloadThenNoneUntilItHasPassed) {
  using namespace std::chrono_literals;
  PageRestarts restarts;
  const auto t0 = PageRestarts::Clock::time_point{} + 1h;
  EXPECT_TRUE(restarts.allow(t0));
  EXPECT_TRUE(restarts.allow(t0 + 10s));
  EXPECT_TRUE(restarts.allow(t0 + 20s));
  EXPECT_FALSE(restarts.allow(t0 + 30s));
  EXPECT_FALSE(restarts.allow(t0 + 119s));
  // Once the first crash is a full span old, one more reload is allowed.
  EXPECT_TRUE(restarts.allow(t0 + 120s));
  EXPECT_FALSE(restarts.allow(t0 + 121s));
  EXPECT_TRUE(restarts.allow(t0 + 10min));
}

TEST(FileDialogs, ExtensionPatternsMatchAnyCaseAndOnlyLiterally) {
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_pattern("jpeg"), "*.[jJ][pP][eE][gG]");
  EXPECT_EQ(extension_pattern("a*?"), "*.[aA][*][?]");
}

TEST(FileDialogs, PathsAreTextWithReplacementCharacters) {
  GFile* file = g_file_new_for_path("/tmp/caf\xe9/song.mp3");
  auto text = path_text(file);
  g_object_unref(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "/tmp/caf\xef\xbf\xbd/song.mp3");

  GFile* remote = g_file_new_for_uri("http://example.com/a.mp3");
  auto refused = path_text(remote);
  g_object_unref(remote);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http://example.com/a.mp3: not a local file");
}

TEST(FileDrops, LocalFilesOfAUriListInOrder) {
  auto paths = paths_of_uri_list(
      "# a comment\r\nfile:///home/op/two%20words.wav\r\nhttp://example.com/x.mp3\r\n"
      "file:///home/op/b%C3%A4r.mp3\r\nfile:///home/op/caf%E9.mp3\r\n");
  std::vector<std::string> want = {"/home/op/two words.wav", "/home/op/b\xc3\xa4r.mp3",
                                   "/home/op/caf\xef\xbf\xbd.mp3"};
  EXPECT_EQ(paths, want);
  EXPECT_TRUE(paths_of_uri_list("").empty());
}

TEST(FileDrops, PayloadsInPhysicalPixels) {
  EXPECT_EQ(drag_paths_payload({"/a b.mp3"}, 20, 30.6),
            R"({"paths":["/a b.mp3"],"position":{"x":20,"y":31}})");
  EXPECT_EQ(drag_position_payload(0, 799), R"({"position":{"x":0,"y":799}})");
}

}  // namespace
}  // namespace velunda_plenko_lib
