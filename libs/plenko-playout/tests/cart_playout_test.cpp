// Cart commands on real engines: the stopped statuses each command owes, the starts still
// decoding, the bound on preloaded heads, paths that are not files, and the file operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "playout_fixtures.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_testing/manual_clock.hpp"

namespace {

using namespace plenko_playout;
using namespace std::chrono_literals;
using plenko_test::PlayoutTest;

class CartPlayoutTest : public PlayoutTest {
 protected:
  std::shared_ptr<Engine> engine(const std::string& list) {
    std::lock_guard lock(audio.players_mutex);
    return audio.players.at(list).engine;
  }
  AudioState audio;
};

const events::CartStatus& status(const Event& e) {
  return std::get<events::CartStatus>(e);
}

TEST_F(CartPlayoutTest, StopAlwaysReportsOneStoppedStatus) {
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(cart_play("x", "a", tone, 5000, reporter, audio));
  EXPECT_TRUE(audio.is_active("x"));
  EXPECT_FALSE(audio.is_decoding("x"));
  ASSERT_TRUE(cart_stop("x", reporter, audio));
  EXPECT_FALSE(audio.is_active("x"));
  ASSERT_TRUE(cart_stop("nowhere", reporter, audio));
  auto got = events.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(status(got[0]), events::CartStatus::stopped("x"));
  EXPECT_EQ(status(got[1]), events::CartStatus::stopped("nowhere"));
  // The reporter has nothing more to say about a cart a command stopped.
  report_statuses(audio, reporter);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(CartPlayoutTest, FadeReportsAtOnceOnlyForACartThatPlaysNowhere) {
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(cart_play("x", "a", tone, 5000, reporter, audio));
  ASSERT_TRUE(cart_fade("nowhere", reporter, audio, 20.0f));
  ASSERT_TRUE(cart_fade("x", reporter, audio, 50.0f));
  auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(status(got[0]), events::CartStatus::stopped("nowhere"));

  // The reporter tells of the fade: playing while it runs, then one stop at silence.
  ASSERT_TRUE(plenko_test::eventually([&] {
    report_statuses(audio, reporter);
    return !engine("a")->is_playing("x");
  }));
  auto statuses = events.statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front().state, "playing");
  EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                          [](const auto& s) { return s.state == "stopped"; }),
            1);
  EXPECT_EQ(statuses.back().state, "stopped");
  EXPECT_GT(statuses.back().position_ms, 0u);
}

TEST_F(CartPlayoutTest, StopAllReportsEveryCartGroupedByEngine) {
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(set_list_audio_device("b", std::string("pa:plenko_b"), reporter, audio));
  ASSERT_TRUE(cart_play("a1", "a", tone, 5000, reporter, audio));
  ASSERT_TRUE(cart_play("b1", "b", tone, 5000, reporter, audio));
  ASSERT_TRUE(cart_play("c1", "c", tone, 5000, reporter, audio));
  ASSERT_TRUE(cart_stop_all(reporter, audio));
  std::vector<std::string> ids;
  for (const auto& e : events.take()) {
    EXPECT_EQ(status(e), events::CartStatus::stopped(status(e).cell_id));
    ids.push_back(status(e).cell_id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b1", "c1"}));
  EXPECT_FALSE(audio.is_active("a1") || audio.is_active("b1") || audio.is_active("c1"));
}

// Whatever the board did to the carts meanwhile (a playing cart moved to another list, a list
// removed while its cart plays), a start leaves one cart sounding per list and one copy of the
// started cart: it ends what its list's engine plays, the cart itself on other engines, and its
// list's carts still sounding on other engines. What it ends is reported stopped; the started
// cart is not, even when it moves from another engine.
TEST_F(CartPlayoutTest, AStartLeavesOneCartPerListAndOneCopyOfTheCart) {
  const std::string tone = this->tone("tone", 10.0);
  using Play = std::pair<std::string, std::string>;  // cart, list
  struct Case {
    const char* what;
    std::vector<Play> before;
    Play start;
    std::vector<std::string> list_carts;  // the board's carts of the started list
    std::vector<Play> sounding;           // afterwards, on each list's engine
    std::vector<std::string> stopped;     // reported, in any order
  };
  const std::vector<Case> cases = {
      {"a second cart on a list ends the first",
       {{"x", "a"}},
       {"y", "a"},
       {"y"},
       {{"y", "a"}},
       {"x"}},
      {"a list's cart moved away still sounds on its engine: a start there ends it",
       {{"x", "a"}, {"z", "b"}},
       {"y", "a"},
       {"y"},
       {{"y", "a"}, {"z", "b"}},
       {"x"}},
      {"the moved cart started in its new list moves there, ending what that list played",
       {{"x", "a"}, {"z", "b"}},
       {"x", "b"},
       {"z", "x"},
       {{"x", "b"}},
       {"z"}},
      {"a cart moved in from a removed list still sounds on its old engine: a start ends it",
       {{"x", "c"}, {"y", "a"}},
       {"w", "a"},
       {"w", "x", "y"},
       {{"w", "a"}},
       {"x", "y"}},
      {"a restart on the same list keeps one voice and reports nothing",
       {{"x", "a"}},
       {"x", "a"},
       {"x"},
       {{"x", "a"}},
       {}},
      {"carts of other lists play on",
       {{"x", "a"}, {"z", "b"}},
       {"y", "c"},
       {"y"},
       {{"x", "a"}, {"z", "b"}, {"y", "c"}},
       {}},
  };
  const std::vector<std::string> lists = {"a", "b", "c"};
  const std::vector<std::string> carts = {"w", "x", "y", "z"};
  for (const auto& list : lists) ASSERT_TRUE(engine_for_list(audio, list, reporter));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [cart, list] : c.before) {
      ASSERT_TRUE(cart_play(cart, list, tone, 10000, reporter, audio));
    }
    events.take();
    ASSERT_TRUE(
        cart_play(c.start.first, c.start.second, tone, 10000, reporter, audio, c.list_carts));
    for (const auto& list : lists) {
      for (const auto& cart : carts) {
        const bool want =
            std::find(c.sounding.begin(), c.sounding.end(), Play{cart, list}) != c.sounding.end();
        EXPECT_EQ(engine(list)->is_playing(cart), want) << cart << " on " << list;
      }
    }
    std::vector<std::string> stopped;
    for (const auto& e : events.take()) {
      EXPECT_EQ(status(e), events::CartStatus::stopped(status(e).cell_id));
      stopped.push_back(status(e).cell_id);
    }
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, c.stopped);
    ASSERT_TRUE(cart_stop_all(reporter, audio));
    events.take();
  }
}

TEST_F(CartPlayoutTest, StopCartsAnswersThoseThatPlayedInTheGivenOrder) {
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(cart_play("p1", "a", tone, 5000, reporter, audio));
  ASSERT_TRUE(cart_play("p2", "b", tone, 5000, reporter, audio));
  EXPECT_TRUE(stop_carts({}, reporter, audio).empty());
  auto stopped = stop_carts({"q", "p2", "r", "p1"}, reporter, audio);
  EXPECT_EQ(stopped, (std::vector<std::string>{"p2", "p1"}));
  auto got = events.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(status(got[0]).cell_id, "p2");
  EXPECT_EQ(status(got[1]).cell_id, "p1");
}

TEST_F(CartPlayoutTest, CartsThatEndByThemselvesAreReportedOnceByTheReporter) {
  const std::string tone = this->tone("short", 0.3);
  const std::string other = this->tone("long", 5.0);
  ASSERT_TRUE(cart_play("long", "b", other, 5000, reporter, audio));
  ASSERT_TRUE(cart_play("short", "a", tone, 300, reporter, audio));
  // Passes until the short cart has ended, and two more: however the passes fall, its end is
  // reported exactly once, and the other list keeps being reported as playing.
  ASSERT_TRUE(plenko_test::eventually([&] {
    report_statuses(audio, reporter);
    return !audio.is_active("short");
  }));
  report_statuses(audio, reporter);
  report_statuses(audio, reporter);
  std::vector<events::CartStatus> stops;
  std::size_t long_reports = 0;
  for (const auto& s : events.statuses()) {
    if (s.state == "stopped") stops.push_back(s);
    if (s.cell_id == "long") {
      ++long_reports;
      EXPECT_EQ(s.state, "playing");
    }
  }
  EXPECT_GE(long_reports, 3u);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].cell_id, "short");
  EXPECT_EQ(stops[0].duration_ms, 300u);
  EXPECT_NEAR(double(stops[0].position_ms), 300.0, 25.0);
}

TEST_F(CartPlayoutTest, ReporterThreadSendsEveryVoiceEvery75Ms) {
  auto shared = std::make_shared<AudioState>();
  auto clock = std::make_shared<plenko_test::ManualClock>();
  shared->clock = clock;
  auto reporting = spawn_reporter(shared, reporter);
  ASSERT_TRUE(reporting);
  ASSERT_TRUE(plenko_test::eventually([&] { return clock->sleeps() == 1; }));
  // One period on: the thread makes one pass and sleeps again.
  auto period = [&](std::chrono::milliseconds by = 75ms) {
    const auto before = clock->sleeps();
    clock->advance(by);
    return plenko_test::eventually([&] { return clock->sleeps() > before; });
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(period());
  EXPECT_TRUE(events.take().empty());  // no engine yet: nothing to say
  const std::string tone = this->tone("tone", 5.0);
  ASSERT_TRUE(cart_play("x", "a", tone, 5000, reporter, *shared));
  // Just short of a period: no pass yet.
  clock->advance(74ms);
  ASSERT_TRUE(period(1ms));
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(period());
  const auto statuses = events.statuses();
  EXPECT_EQ(statuses.size(), 8u);
  for (const auto& s : statuses) EXPECT_EQ(s.state, "playing");
  ASSERT_TRUE(cart_stop("x", reporter, *shared));
}

TEST_F(CartPlayoutTest, AStopCancelsAStartStillDecodingOnAnotherList) {
  // A long FLAC head takes a while to decode; a stop of another cart meanwhile cancels it.
  const auto flac = plenko_test::audio::make_audio_file(
      dir.path(), "long", plenko_test::audio::format_named("flac"),
      plenko_test::audio::tone_after_silence(0.0, 60.0));
  ASSERT_FALSE(flac.empty());
  ASSERT_TRUE(engine_for_list(audio, "b", reporter));
  bool cancelled = false;
  for (int attempt = 0; attempt < 20 && !cancelled; ++attempt) {
    events.take();
    std::atomic<bool> started{false};
    std::thread play([&] {
      started = true;
      EXPECT_TRUE(cart_play("y", "b", flac.string(), 60000, reporter, audio));
    });
    while (!started) std::this_thread::yield();
    while (!audio.is_decoding("y")) std::this_thread::yield();
    ASSERT_TRUE(cart_stop("x", reporter, audio));
    play.join();
    cancelled = !engine("b")->is_playing("y");
    if (cancelled) {
      auto got = events.take();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(status(got[0]), events::CartStatus::stopped("x"));
      EXPECT_EQ(status(got[1]), events::CartStatus::stopped("y"));
    }
    engine("b")->stop("y");
  }
  EXPECT_TRUE(cancelled) << "the start always finished before the stop";
  EXPECT_FALSE(audio.is_decoding("y"));
}

TEST_F(CartPlayoutTest, DecodingCountsEveryStartUntilItReturns) {
  AudioState state;
  {
    Decoding one(state, "c");
    {
      Decoding two(state, "c");
      EXPECT_TRUE(state.is_decoding("c"));
      EXPECT_TRUE(state.is_active("c"));
    }
    EXPECT_TRUE(state.is_decoding("c"));
  }
  EXPECT_FALSE(state.is_decoding("c"));
  EXPECT_FALSE(state.is_active("c"));
}

TEST_F(CartPlayoutTest, FailedStartsReturnTheErrorAndReportNothing) {
  plenko_test::write_file(dir.path() / "text.mp3", "not audio at all");
  EXPECT_FALSE(cart_play("x", "a", (dir.path() / "text.mp3").string(), 1000, reporter, audio));
  EXPECT_FALSE(audio.is_decoding("x"));
  EXPECT_TRUE(events.take().empty());
}

TEST_F(CartPlayoutTest, PathsThatAreNotFilesAreRefusedWithoutBlocking) {
  const std::string fifo = (dir.path() / "pipe.mp3").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path().string();
  for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
    const std::string refusal = path + ": not a file";
    EXPECT_EQ(cart_play("x", "a", path, 1000, reporter, audio).error(), refusal);
    EXPECT_EQ(preload_track("a", path, reporter, audio).error(), refusal);
    EXPECT_EQ(probe_audio_file(path).error(), refusal);
    EXPECT_EQ(write_audio_tags(path, "t", "a").error(), refusal);
    EXPECT_EQ(write_colour(path, std::nullopt).error(), refusal);
  }
  const std::string tone = this->tone("tone");
  EXPECT_EQ(write_artwork(tone, fifo).error(), fifo + ": not a file");
  EXPECT_EQ(cart_play("x", "a", tone + std::string(1, '\0') + "x", 1000, reporter, audio).error(),
            tone + ": file name contained an unexpected NUL byte");
}

TEST_F(CartPlayoutTest, ColourAndArtworkReadsAnswerNothingForPathsWithoutAReadableFile) {
  const std::string fifo = (dir.path() / "pipe.mp3").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = (dir.path() / "notes.mp3").string();
  plenko_test::write_file(text, "not audio at all");
  // The part before a NUL byte names a coloured file: it must not be read in its place.
  const std::string coloured = this->tone("coloured");
  ASSERT_TRUE(write_colour(coloured, std::string("#12ab34")));
  const std::string paths[] = {
      fifo,
      dir.path().string(),
      "/dev/zero",
      (dir.path() / "missing.mp3").string(),
      text,
      "",
      coloured + std::string(1, '\0') + "x",
  };
  for (const auto& path : paths) {
    EXPECT_EQ(read_colour(path), std::nullopt) << path;
    EXPECT_EQ(read_artwork(path), std::nullopt) << path;
  }
  EXPECT_EQ(read_colour(coloured), "#12ab34");
}

TEST_F(CartPlayoutTest, PreloadedHeadsStayWithinTheBudget) {
  AudioState small(HeadLimits{kHeadBytes * 10, 2});
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(this->tone("t" + std::to_string(i), 1.0));
  ASSERT_TRUE(preload_track("a", files[0], reporter, small));
  ASSERT_TRUE(preload_track("b", files[1], reporter, small));
  // Playing takes the head: it no longer counts, and the playing cart is never given up.
  ASSERT_TRUE(cart_play("p0", "a", files[0], 1000, reporter, small));
  EXPECT_EQ(small.heads.heads(), 1u);
  ASSERT_TRUE(preload_track("a", files[2], reporter, small));
  ASSERT_TRUE(preload_track("a", files[3], reporter, small));
  EXPECT_EQ(small.heads.heads(), 2u);
  // The oldest head (files[1] on list b) went; the engine no longer holds it.
  std::shared_ptr<Engine> b;
  {
    std::lock_guard lock(small.players_mutex);
    b = small.players.at("b").engine;
  }
  EXPECT_EQ(b->drop_preloads({files[1]}), 0u);
  EXPECT_TRUE(small.is_active("p0"));
  // A start of an evicted cart decodes its head at once.
  ASSERT_TRUE(cart_play("p1", "b", files[1], 1000, reporter, small));
  EXPECT_TRUE(small.is_active("p1"));
}

TEST(HeadBudget, GivesUpTheOldestHeadsNoStartIsTaking) {
  HeadBudget budget(HeadLimits{300, 3});
  using Head = HeadBudget::Head;
  EXPECT_TRUE(budget.keep("a", "1", 100).empty());
  EXPECT_TRUE(budget.keep("a", "2", 100).empty());
  EXPECT_TRUE(budget.keep("b", "3", 100).empty());
  budget.take("a", "1");
  // Over the count: "1" is oldest but being taken, so "2" goes.
  EXPECT_EQ(budget.keep("b", "4", 100), (std::vector<Head>{{"a", "2"}}));
  // Refreshing a head makes it the newest.
  EXPECT_TRUE(budget.keep("b", "3", 100).empty());
  EXPECT_EQ(budget.keep("b", "5", 100), (std::vector<Head>{{"b", "4"}}));
  budget.release("a", "1");
  EXPECT_EQ(budget.heads(), 2u);
  // Over the bytes: the newest always stays, even alone.
  EXPECT_EQ(budget.keep("c", "big", 1000), (std::vector<Head>{{"b", "3"}, {"b", "5"}}));
  EXPECT_EQ(budget.bytes(), 1000u);
  budget.forget_paths({"big"});
  EXPECT_EQ(budget.heads(), 0u);
}

TEST(FileOperations, SupportedAudioIsKnownByItsExtension) {
  struct Case {
    std::string path;
    bool supported;
  } cases[] = {{"/music/jingle.MP3", true},
               {"bed.Flac", true},
               {"a.b.wav", true},
               {"x.m4a", true},
               {"x.aac", true},
               {"x.ogg", true},
               {"x.mp2", true},
               {"clip.mp4", false},
               {"noextension", false},
               {".mp3", false},
               {"/dir/.mp3", false},
               {"dir.mp3/file", false},
               {"x.mp3\xff", false},
               {"x.\xffmp3", false}};
  for (const auto& c : cases) EXPECT_EQ(is_supported_audio(c.path), c.supported) << c.path;
}

TEST_F(CartPlayoutTest, FileOperationsForwardToTheEngine) {
  const auto mp3 = plenko_test::audio::make_audio_file(
      dir.path(), "tagged", plenko_test::audio::format_named("mp3"),
      plenko_test::audio::tone_after_silence(0.0, 1.0), {"-metadata", "title=Morning"});
  ASSERT_FALSE(mp3.empty());
  auto probed = probe_audio_file(mp3.string());
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->title, "Morning");
  EXPECT_EQ(probed->artist, std::nullopt);
  EXPECT_NEAR(double(probed->duration_ms), 1000.0, 30.0);
  EXPECT_EQ(ProbedAudio({1500, "T", std::nullopt}).to_json().dump(),
            R"({"durationMs":1500,"title":"T","artist":null})");
  // No picture is an empty answer, not an error.
  EXPECT_EQ(read_artwork(mp3.string()), std::nullopt);
  ASSERT_TRUE(write_colour(mp3.string(), std::string("#12ab34")));
  EXPECT_EQ(read_colour(mp3.string()), "#12ab34");
  ASSERT_TRUE(write_audio_tags(mp3.string(), "Evening", "Band"));
  EXPECT_EQ(probe_audio_file(mp3.string())->artist, "Band");
  EXPECT_FALSE(probe_audio_file((dir.path() / "missing.mp3").string()));
}

}  // namespace
