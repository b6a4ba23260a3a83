// The shell's pieces that need no display: the main-loop queue, file-dialog filters and
// paths, file drops, and when and in which words a crashed page comes back.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "drag_drop.hpp"
#include "file_dialogs.hpp"
#include "main_queue.hpp"
#include "page_lost_notice.hpp"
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

// One crash of the page, `at` seconds into the run, after a retry of the given-up page `retry`
// seconds into it (when not negative); then what the shell does: reload now, or the pause.
struct CrashStep {
  int at;
  int retry;
  bool reload;
  int pause;
};

void run_crashes(const std::vector<CrashStep>& steps) {
  PageRestarts restarts;
  const auto t0 = PageRestarts::Clock::time_point{} + std::chrono::hours(1);
  for (const auto& step : steps) {
    SCOPED_TRACE("crash at " + std::to_string(step.at) + " s");
    if (step.retry >= 0) restarts.retried(t0 + std::chrono::seconds(step.retry));
    auto decision = restarts.crashed(t0 + std::chrono::seconds(step.at));
    EXPECT_EQ(decision.reload, step.reload);
    EXPECT_EQ(decision.pause.count(), step.pause);
  }
}

TEST(PageRestarts, AFewCrashesWithinTheSpanReloadThenNoneUntilItHasPassed) {
  run_crashes({{0, -1, true, 0},
               {10, -1, true, 0},
               {20, -1, true, 0},
               // Given up: tried again by itself after 10 s, then after double each time the
               // retried page crashes soon.
               {30, -1, false, 10},
               {45, 40, false, 20},
               {70, 65, false, 40},
               {120, 110, false, 80},
               {210, 200, false, 160},
               {380, 370, false, 300},
               {690, 680, false, 300}});
}

TEST(PageRestarts, CrashesFurtherApartThanTheSpanAlwaysReload) {
  run_crashes({{0, -1, true, 0},
               {10, -1, true, 0},
               {20, -1, true, 0},
               // Once the first crash is a full span old, one more reload is allowed.
               {120, -1, true, 0},
               {121, -1, false, 10}});
  run_crashes({{0, -1, true, 0}, {200, -1, true, 0}, {400, -1, true, 0}, {600, -1, true, 0}});
}

TEST(PageRestarts, ARetriedPageThatRunsAFullSpanIsWellAgain) {
  run_crashes({{0, -1, true, 0},
               {1, -1, true, 0},
               {2, -1, true, 0},
               {3, -1, false, 10},
               {15, 13, false, 20},
               // Loaded again by the operator at 40 s, it runs for two minutes: the next crashes
               // reload at once, and only a fourth gives it up again, from the first pause.
               {160, 40, true, 0},
               {161, -1, true, 0},
               {162, -1, true, 0},
               {163, -1, false, 10}});
}

TEST(PageLostNotice, TextsInEveryLanguageOfThePageAndEnglishForAnyOther) {
  const std::vector<std::string> languages = {"en", "de", "es", "fr", "it", "nl", "pt"};
  std::set<std::string_view> titles;
  for (const auto& language : languages) {
    SCOPED_TRACE(language);
    const auto& texts = page_lost_texts(language);
    titles.insert(texts.title);
    for (auto text : {texts.title, texts.body, texts.reload, texts.retry_in}) {
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    }
    EXPECT_NE(retry_in_text(texts, 40).find("40"), std::string::npos);
    EXPECT_EQ(retry_in_text(texts, 40).find('{'), std::string::npos);
  }
  EXPECT_EQ(titles.size(), languages.size());
  EXPECT_EQ(page_lost_texts("en").title, "The board has stopped");
  EXPECT_EQ(retry_in_text(page_lost_texts("en"), 10), "Trying again in 10 s");
  EXPECT_EQ(retry_in_text(page_lost_texts("de"), 5), "Neuer Versuch in 5 s");
  for (auto other : {"", "xx", "EN", "de-DE"}) {
    EXPECT_EQ(&page_lost_texts(other), &page_lost_texts("en")) << other;
  }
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
