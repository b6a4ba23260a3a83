/*
 * Exercises loading the board from library.json, saving edits back through a background writer,
 * flushing on demand and making backups. Most tests build a Library, put a document in its
 * temporary directory, call board_load, send edits as JSON requests, let the writer settle and
 * then compare the file on disk. An edit changes the shared BoardState, which owns the sending end
 * of the save channel; the writer thread owns the receiving end and saves once no further request
 * has come for the quiet period. That period runs on a ManualClock, so a test first waits for the
 * writer to be asleep and then moves the clock, which keeps the outcome independent of real time.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plenko_core/library_store.hpp"
#include "plenko_core/session.hpp"
#include "plenko_testing/event_recorder.hpp"
#include "plenko_testing/manual_clock.hpp"
#include "plenko_testing/test_support.hpp"

using namespace plenko_core;
using namespace plenko_core::session;
using namespace std::chrono_literals;
using board::Json;
using plenko_test::ManualClock;
namespace fs = std::filesystem;

namespace {

// A temporary configuration directory, the shared board and a running library writer whose
// quiet period runs on a clock the test moves on.
struct Library {
  // Declared first, so it is set up before the writer thread starts and goes away last, after the
  // destructor body has joined the writer.
  plenko_test::TempHome home;
  plenko_test::EventRecorder events;
  std::shared_ptr<plenko_test::ManualClock> clock = std::make_shared<plenko_test::ManualClock>();
  std::shared_ptr<BoardState> state;
  std::thread writer;

  // The lambda is mutable because it moves its captures on. Moving the state matters: a reference
  // left behind in the closure would keep the channel's sender alive past the reset in the
  // destructor, and the join would never return. The default stop token can never be triggered, so
  // this writer ends through the closing of the channel.
  Library() {
    auto [tx, rx] = save_channel();
    state = std::make_shared<BoardState>(std::move(tx));
    writer = std::thread(
        [rx = std::move(rx), state = state, sink = events.sink(), clock = clock]() mutable {
          library_writer_until(std::stop_token(), std::move(rx), std::move(state), sink, clock);
        });
  }
  ~Library() {
    state.reset();  // closes the channel: the writer ends
    writer.join();
  }

  fs::path file() const { return home.config() / "library.json"; }

  // Both results are dereferenced unchecked, so a request must be a valid operation that the board
  // accepts. The edit is made on the calling thread; the file changes later, when the writer gets
  // its turn or a flush is asked for.
  BoardApplied apply(const std::string& request) {
    return *board_apply(*parse_board_op(Json::parse(request)), events.sink(), *state);
  }

  // The writer asleep with every request taken: when its quiet period ends, or nothing when it
  // waits for the next request.
  std::optional<ManualClock::time_point> writer_asleep() {
    // An empty result means that no sleeper turned up, while time_point::max() marks a wait
    // without a deadline. Both become nullopt here, so settle() also ends, with a failed
    // expectation, when the writer never rests.
    auto wakes = clock->asleep();
    EXPECT_TRUE(wakes) << "the writer never came to rest";
    if (!wakes || *wakes == ManualClock::time_point::max()) return std::nullopt;
    return wakes;
  }

  // Lets every quiet period run out until the writer has written what it was asked for and
  // waits for the next request.
  void settle() {
    while (auto wakes = writer_asleep()) clock->advance(*wakes - clock->now());
  }
};

// The search resumes one character after the start of a match, so overlapping matches count: "aa"
// is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One list is enough to keep the default board out, and loading it asks for no save, so a later
// write comes from the test's own edits. Its compact form differs from the indented text the
// writer produces, which makes a rewrite visible in a byte comparison.
const char* kOneList = R"({"columns":[{"id":"a","name":"A"}],"cards":[]})";

}  // namespace

// The channel the writer waits on: a wait for a request ends when the clock it is given runs
// out, when a request comes, when the last sender goes, or on a stop; never on the real clock.
TEST(SaveChannel, AWaitEndsOnItsClockARequestTheLastSenderOrAStop) {
  using Wait = SaveReceiver::Wait;
  ManualClock clock;
  auto [tx, rx] = save_channel();

  // The wait blocks, so it runs on a second thread while this one moves the clock. Asking asleep()
  // before advancing makes sure the deadline is already set; a clock moved too early would push
  // the deadline back by the same amount.
  std::future<Wait> waited = std::async(
      std::launch::async, [&] { return rx.receive_for(kLibraryQuietPeriod, {}, clock); });
  ASSERT_EQ(clock.asleep(), clock.now() + kLibraryQuietPeriod);
  clock.advance(kLibraryQuietPeriod - 1ms);
  // The deadline is fixed when the wait begins: with all but 1ms of the period gone, 1ms is left,
  // not a whole new period.
  ASSERT_EQ(clock.asleep(), clock.now() + 1ms) << "woken before its time ran out";
  clock.advance(1ms);
  EXPECT_EQ(waited.get(), Wait::Timeout);

  // A request sent before the wait is taken at once; one sent during it ends it.
  tx.send();
  // This call runs on the test's own thread with no one left to wake it, so a channel that forgot
  // an earlier request would hang here.
  EXPECT_EQ(rx.receive({}, clock), Wait::Request);
  waited = std::async(std::launch::async, [&] { return rx.receive({}, clock); });
  ASSERT_EQ(clock.asleep(), ManualClock::time_point::max());
  tx.send();
  EXPECT_EQ(waited.get(), Wait::Request);

  // The sender is still alive during this wait, so Closed can only come from the stop. The caller
  // gets the same value for a stop as for a closed channel.
  std::stop_source stop;
  waited = std::async(std::launch::async, [&] { return rx.receive(stop.get_token(), clock); });
  ASSERT_TRUE(clock.asleep());
  stop.request_stop();
  EXPECT_EQ(waited.get(), Wait::Closed);

  // This time the stop token is empty, and what ends the wait is the sender being moved into a
  // local that dies at the end of its block.
  waited = std::async(std::launch::async, [&] { return rx.receive({}, clock); });
  ASSERT_TRUE(clock.asleep());
  { auto gone = std::move(tx); }
  EXPECT_EQ(waited.get(), Wait::Closed);
}

// A missing library is not a failed load: the caller gets the eight default lists with no error,
// and a save is requested that goes through the same quiet period as an edit.
TEST(LibraryLoad, FirstStartCreatesTheLibraryFromTheDefaultBoard) {
  Library lib;
  plenko_test::LogCatcher logs;
  auto loaded = board_load(*lib.state);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->board.columns.size(), 8u);
  EXPECT_FALSE(loaded->load_failed);
  EXPECT_FALSE(loaded->error);
  EXPECT_FALSE(fs::exists(lib.file())) << "written only after the quiet period";
  lib.settle();
  ASSERT_TRUE(fs::exists(lib.file()));
  auto stored = Json::parse(plenko_test::read_file(lib.file()));
  EXPECT_EQ(*board::Board::from_json(stored), loaded->board);
  EXPECT_EQ(count(logs.text(), "info plenko_core::config: saved " + lib.file().string()), 1u);
  EXPECT_EQ(lib.events.size(), 0u) << "loading sends no event";

  // OrderedJson keeps the order of insertion, so the comparison pins the order of the keys as well
  // as their names. A missing error is sent as null rather than left out.
  board::OrderedJson result = loaded->to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"board", "selection", "locked", "loadFailed", "error"}));
  EXPECT_EQ(result["error"], nullptr);
}

TEST(LibraryLoad, WritesTheLibraryByteForByte) {
  Library lib;
  plenko_test::write_file(lib.file(), kOneList);
  ASSERT_TRUE(board_load(*lib.state));
  lib.apply(R"({"op":"insertCard","card":{"id":"c","label":"Ident \"A\"","column":"a",
      "artist":"","filePath":"/m/é.mp3","durationMs":1234,"position":0}})");
  lib.apply(R"({"op":"setColumnColor","id":"a","color":"#0d47a1"})");
  lib.settle();
  // Pins the format: keys in alphabetical order, two spaces of indent, é kept as it is, quotes
  // escaped and no newline at the end. The position shows that insertion assigns its own value:
  // the request says 0, the file holds 1000.0. The duration stays an integer.
  EXPECT_EQ(plenko_test::read_file(lib.file()),
            "{\n"
            "  \"cards\": [\n"
            "    {\n"
            "      \"artist\": \"\",\n"
            "      \"column\": \"a\",\n"
            "      \"durationMs\": 1234,\n"
            "      \"filePath\": \"/m/é.mp3\",\n"
            "      \"id\": \"c\",\n"
            "      \"label\": \"Ident \\\"A\\\"\",\n"
            "      \"position\": 1000.0\n"
            "    }\n"
            "  ],\n"
            "  \"columns\": [\n"
            "    {\n"
            "      \"color\": \"#0d47a1\",\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"A\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(LibraryLoad, RepairsAndFileChecks) {
  Library lib;
  plenko_test::write_file(lib.home.path() / "here.mp3", "x");
  fs::create_directories(lib.home.path() / "dir.mp3");
  const std::string here = (lib.home.path() / "here.mp3").string();
  const std::string dir = (lib.home.path() / "dir.mp3").string();
  // Cards 1, 2 and 3 survive. Card 4 names an empty list id and the last card has an empty id of
  // its own; both are dropped and counted in one message. Card 3 claims "exists":true, which the
  // check on disk overrules, so cards 2 and 3 make up the two missing files.
  plenko_test::write_file(lib.file(),
                          R"({"columns":[{"id":"a","name":"A"},{"id":"","name":"gone"}],"cards":[
      {"id":"1","label":"","column":"a","filePath":")" +
                              here + R"(","position":1},
      {"id":"2","label":"","column":"a","filePath":")" +
                              dir + R"(","position":2},
      {"id":"3","label":"","column":"a","filePath":"/no/such.mp3","position":3,"exists":true},
      {"id":"4","label":"","column":"","filePath":"","position":4},
      {"id":"","label":"","column":"a","filePath":"","position":5}]})");
  const std::string before = plenko_test::read_file(lib.file());
  plenko_test::LogCatcher logs;
  auto loaded = board_load(*lib.state);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->board.cards.size(), 3u);
  EXPECT_EQ(loaded->board.cards[0].exists, true);
  EXPECT_EQ(loaded->board.cards[1].exists, false) << "a folder is not a regular file";
  EXPECT_EQ(loaded->board.cards[2].exists, false);
  auto text = logs.text();
  EXPECT_NE(text.find("warning plenko_core::session: dropped 2 cart(s) naming a list that does "
                      "not exist"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("warning plenko_core::session: 2 cart(s) reference a file that no longer exists"),
      std::string::npos);
  // The repairs stay in memory. settle() would have carried out a requested save by now, so
  // unchanged bytes prove that none was asked for.
  lib.settle();
  EXPECT_EQ(plenko_test::read_file(lib.file()), before) << "a file with lists asks for no save";
}

// An empty "columns" and an absent one are treated alike: the default lists take their place and,
// unlike the repairs above, are written back. A new Library in each round gives each document its
// own directory and writer.
TEST(LibraryLoad, EmptyOrMissingListsAskForASave) {
  for (const char* doc : {R"({"columns":[],"cards":[]})", R"({"cards":[]})"}) {
    Library lib;
    plenko_test::write_file(lib.file(), doc);
    auto loaded = board_load(*lib.state);
    EXPECT_EQ(loaded->board.columns.size(), 8u);
    lib.settle();
    EXPECT_EQ(Json::parse(plenko_test::read_file(lib.file()))["columns"].size(), 8u) << doc;
  }
}

// board.json is read when library.json is absent, but it is never the target of a save: the edit
// lands in library.json and the older file keeps its bytes.
TEST(LibraryLoad, OlderBoardFileIsReadAndLeftAlone) {
  Library lib;
  const fs::path older = lib.home.config() / "board.json";
  plenko_test::write_file(older, kOneList);
  plenko_test::LogCatcher logs;
  auto loaded = board_load(*lib.state);
  ASSERT_EQ(loaded->board.columns.size(), 1u);
  EXPECT_NE(logs.text().find("info plenko_core::config: library.json not found — reading " +
                             older.string() + " (pre-rename install)"),
            std::string::npos);
  lib.apply(R"({"op":"renameColumn","id":"a","name":"New"})");
  lib.settle();
  EXPECT_EQ(Json::parse(plenko_test::read_file(lib.file()))["columns"][0]["name"], "New");
  EXPECT_EQ(plenko_test::read_file(older), kOneList);
}

TEST(LibraryLoad, UnreadableLibraryIsNeverOverwrittenUntilItReadsAgain) {
  struct Case {
    std::string content;
    std::string error_start;
  } cases[] = {
      {"{\"columns\": [", "parse "},
      // Valid JSON that is not a board is treated the same way.
      {R"({"columns":[{"id":"a","name":"A"}],"cards":[{"id":"1","label":"","column":"a",
          "filePath":""}]})",
       "parse "},
  };
  // The second document is well-formed JSON, but its card has no position, which is enough to make
  // the whole library unreadable.
  for (const auto& c : cases) {
    Library lib;
    plenko_test::write_file(lib.file(), c.content);
    plenko_test::LogCatcher logs;
    auto loaded = board_load(*lib.state);
    // A failed load still returns a value: the failure is carried in load_failed and error, next
    // to a default board the program can go on with.
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->load_failed);
    EXPECT_TRUE(lib.state->load_failed());
    ASSERT_TRUE(loaded->error);
    EXPECT_TRUE(loaded->error->starts_with("parse " + lib.file().string() + ": "))
        << *loaded->error;
    EXPECT_EQ(loaded->board.columns.size(), 8u);
    EXPECT_NE(logs.text().find("error plenko_core::session: library unreadable: " + *loaded->error),
              std::string::npos);
    // These edits are accepted in memory, yet no save may reach the file while load_failed is set;
    // otherwise the default board would replace content the user could still mend.
    lib.apply(R"({"op":"setColumnCount","count":3})");
    lib.apply(R"({"op":"resetColumnNames"})");
    lib.settle();
    EXPECT_EQ(plenko_test::read_file(lib.file()), c.content);

    // Mended by hand and loaded again: edits are saved from then on.
    plenko_test::write_file(lib.file(), kOneList);
    // A successful load clears the mark on the shared state, which is what lets the following edit
    // through to the file.
    loaded = board_load(*lib.state);
    EXPECT_FALSE(loaded->load_failed);
    EXPECT_FALSE(lib.state->load_failed());
    lib.apply(R"({"op":"renameColumn","id":"a","name":"Saved"})");
    lib.settle();
    EXPECT_EQ(Json::parse(plenko_test::read_file(lib.file()))["columns"][0]["name"], "Saved");
  }
  Library lib;
  // The card also lacks its other required fields; the message names the first one found missing,
  // label.
  plenko_test::write_file(lib.file(), R"({"cards":[{"id":"1"}]})");
  EXPECT_EQ(*board_load(*lib.state)->error,
            "parse " + lib.file().string() + ": missing field `label`");
}

TEST(LibraryLoad, ReplacementAfterAFailedLoadRepairsTheLibrary) {
  Library lib;
  plenko_test::write_file(lib.file(), "not json");
  ASSERT_TRUE(board_load(*lib.state)->load_failed);
  board::Board fresh;
  fresh.columns.push_back({"r", "Replaced"});
  // The callback receives the new board and reports whether storing it worked; nullopt inside the
  // expected is success with nothing to add. It writes nothing here, so the test shows that a
  // reported success lifts the block left by the failed load, and the edit below can then be
  // saved.
  auto replaced = lib.state->replace_board(fresh, [](const board::Board&) {
    return std::expected<std::optional<std::string>, std::string>(std::nullopt);
  });
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->repaired);
  EXPECT_FALSE(lib.state->load_failed());
  lib.apply(R"({"op":"renameColumn","id":"r","name":"Edited"})");
  lib.settle();
  EXPECT_EQ(Json::parse(plenko_test::read_file(lib.file()))["columns"][0]["name"], "Edited");
}

TEST(LibraryWriter, ABurstOfEditsCostsOneWrite) {
  Library lib;
  plenko_test::write_file(lib.file(), kOneList);
  ASSERT_TRUE(board_load(*lib.state));
  plenko_test::LogCatcher logs;
  // Ten rounds move the clock by ten times the quiet period less 10ms in all, yet nothing is
  // saved, because each request starts the deadline afresh. Waiting for the writer to sleep before
  // advancing ensures that it has taken the edit and counts from the current time.
  for (int i = 0; i < 10; ++i) {
    lib.apply(R"({"op":"renameColumn","id":"a","name":"N)" + std::to_string(i) + R"("})");
    // Each edit starts the quiet period again; it never quite runs out.
    const auto wakes = lib.writer_asleep();
    ASSERT_TRUE(wakes) << "edit " << i;
    EXPECT_EQ(*wakes, lib.clock->now() + kLibraryQuietPeriod) << "edit " << i;
    lib.clock->advance(kLibraryQuietPeriod - 1ms);
  }
  EXPECT_EQ(count(logs.text(), "saved " + lib.file().string()), 0u);
  // The last round left 1ms to go. Letting it pass yields a single save, which holds the newest
  // name, N9, and none of the names in between.
  lib.settle();
  EXPECT_EQ(count(logs.text(), "saved " + lib.file().string()), 1u);
  EXPECT_EQ(Json::parse(plenko_test::read_file(lib.file()))["columns"][0]["name"], "N9");
}

TEST(LibraryWriter, AStopEndsTheWriterWhileTheBoardLivesAndTheFlushWritesWhatWaited) {
  // Built by hand because the writer in Library runs with a stop token that can't be triggered.
  plenko_test::TempHome home;
  plenko_test::EventRecorder events;
  auto [tx, rx] = save_channel();
  auto state = std::make_shared<BoardState>(std::move(tx));
  // The quiet period never runs out on a clock that stands still.
  auto clock = std::make_shared<ManualClock>();
  // std::jthread passes its own stop token as the first argument. Being declared last, it is also
  // destroyed first: if an assertion returns early, the writer is stopped and joined before the
  // clock, the state and the directory go.
  std::jthread writer(
      [rx = std::move(rx), state, sink = events.sink(), clock](std::stop_token stop) mutable {
        library_writer_until(stop, std::move(rx), std::move(state), sink, clock);
      });
  const auto file = home.config() / "library.json";
  plenko_test::write_file(file, kOneList);
  ASSERT_TRUE(board_load(*state));
  ASSERT_TRUE(board_apply(*parse_board_op(Json::parse(
                              R"({"op":"renameColumn","id":"a","name":"Last"})")),
                          events.sink(), *state));
  // Both inside the quiet period and while the board (the channel's sender) is alive.
  ASSERT_NE(clock->asleep(), std::nullopt);
  writer.request_stop();
  writer.join();
  // A stop ends the writer without saving, so the file still has the old name. The edit isn't
  // lost: the state remembers that a save is due, and the flush carries it out on the calling
  // thread.
  EXPECT_EQ(Json::parse(plenko_test::read_file(file))["columns"][0]["name"], "A");
  ASSERT_TRUE(flush_library(*state));
  EXPECT_EQ(Json::parse(plenko_test::read_file(file))["columns"][0]["name"], "Last");
}

TEST(LibraryWriter, ARunOfFailuresSendsOneEvent) {
  Library lib;
  plenko_test::write_file(lib.file(), kOneList);
  ASSERT_TRUE(board_load(*lib.state));
  // A folder in the library's place makes every rename fail the same way.
  fs::remove(lib.file());
  fs::create_directories(lib.file() / "blocker");
  plenko_test::LogCatcher logs;
  // Settling after each edit forces three separate attempts. Each one is logged, but only the
  // first of the unbroken run sends an event.
  for (int i = 0; i < 3; ++i) {
    lib.apply(R"({"op":"resetColumnNames"})");
    lib.settle();
  }
  auto text = logs.text();
  EXPECT_EQ(count(text, "warning plenko_core::session: library save failed: rename to " +
                            lib.file().string() + ": "),
            3u)
      << text;
  auto events = lib.events.take();
  std::vector<std::string> failures;
  for (const auto& e : events) {
    // A local variable named events is in scope, but name lookup before :: ignores variables, so
    // events:: still means the namespace.
    if (auto* f = std::get_if<events::LibrarySaveFailed>(&e)) failures.push_back(f->error);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("rename to " + lib.file().string() + ": "));

  // With the folder gone the save succeeds, and that success ends the run of failures. Blocking
  // the path again then starts a new run, which earns an event of its own.
  fs::remove_all(lib.file());
  lib.apply(R"({"op":"resetColumnNames"})");
  lib.settle();
  EXPECT_TRUE(fs::is_regular_file(lib.file()));
  fs::remove(lib.file());
  fs::create_directories(lib.file() / "blocker");
  lib.apply(R"({"op":"resetColumnNames"})");
  lib.settle();
  failures.clear();
  // The first event was already taken out above, so this counts just what was sent since.
  for (const auto& e : lib.events.take()) {
    if (std::holds_alternative<events::LibrarySaveFailed>(e)) failures.push_back("x");
  }
  EXPECT_EQ(failures.size(), 1u) << "the next failure after a success is reported again";
}

TEST(LibraryBackup, StampNamesAndPruning) {
  using namespace std::chrono;
  // Microseconds are cut off, not rounded: 42ms and 900us give 042. A time before 1970 is held at
  // the epoch instead of giving a negative or wrapped stamp.
  auto at = sys_days(year(2026) / January / 31) + 9h + 5min + 7s + 42ms + 900us;
  EXPECT_EQ(config::backup_stamp(at), "2026-01-31T09-05-07-042Z");
  EXPECT_EQ(config::backup_stamp(system_clock::time_point(-5s)), "1970-01-01T00-00-00-000Z");

  plenko_test::TempHome home;
  // Two layers of result: the outer one tells whether the backup failed, the inner one is empty
  // when there was no library to copy and otherwise holds the new file's name.
  auto nothing = config::backup_library();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing) << "no library.json: nothing to back up";

  const fs::path folder = home.config() / "library-backups";
  // The stamp's fields have fixed widths, so sorting by name is sorting by age. With the new
  // backup there are 13 stamped files; 01 to 04 are pruned, 05 to 12 and the new one stay.
  for (int i = 1; i <= 12; ++i) {
    plenko_test::write_file(folder / fmt::format("library-2020-01-{:02}T00-00-00-000Z.json", i),
                            "old");
  }
  // Names that resemble a backup but carry no stamp; pruning must leave all three in place.
  for (const char* other : {"library-notes.json", "library.json.bak", "board-1.json"}) {
    plenko_test::write_file(folder / other, "other");
  }
  plenko_test::write_file(home.config() / "library.json", kOneList);
  plenko_test::LogCatcher logs;
  auto made = config::backup_library();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  // No clock can be passed in, so only the shape of the name is checked, not the time in it.
  EXPECT_TRUE(std::regex_match(
      **made, std::regex(R"(library-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json)")))
      << **made;
  EXPECT_EQ(plenko_test::read_file(folder / **made), kOneList);
  EXPECT_NE(logs.text().find("info plenko_core::config: library: backed up " +
                             (home.config() / "library.json").string() + " as " +
                             (folder / **made).string()),
            std::string::npos);

  // A directory is listed in no fixed order, so both lists are sorted before they are compared.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected;
  for (int i = 5; i <= 12; ++i) {
    expected.push_back(fmt::format("library-2020-01-{:02}T00-00-00-000Z.json", i));
  }
  expected.push_back(**made);
  expected.push_back("library-notes.json");
  expected.push_back("library.json.bak");
  expected.push_back("board-1.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(LibraryWriter, ConcurrentEditsArmsStopsAndReplacementsEndInTheFile) {
  Library lib;
  plenko_test::write_file(lib.file(), kOneList);
  ASSERT_TRUE(board_load(*lib.state));
  auto sink = lib.events.sink();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop changes it while threads start; the rest is captured
    // by reference, which holds because the threads are joined before those locals end. The ids,
    // t0-0 to t2-39, are unique, so no insert collides with another.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto id = fmt::format("t{}-{}", t, i);
        lib.apply(R"({"op":"insertCard","card":{"id":")" + id +
                  R"(","label":"","column":"a","filePath":"/f","position":0,"autoNext":true}})");
        board_arm("a", id, false, sink, *lib.state);
        note_playing(*lib.state, id);
        note_stopped(*lib.state, sink, id);
        board_advance(id, sink, *lib.state);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      // The first callback returns the board it was given, so the replacement should change
      // nothing. An edit slipping in between reading and replacing would be lost, and the count of
      // cards below would fall short of 3 × 40 = 120. The second callback saves on this thread,
      // while the writer's quiet period stands still with the clock.
      auto r = lib.state->replace_board_with(
          [](const board::Board& current) {
            return std::expected<std::optional<board::Board>, std::string>(current);
          },
          [](const board::Board& next) -> std::expected<std::optional<std::string>, std::string> {
            auto saved = config::save_library(next.to_document());
            if (!saved) return std::unexpected(saved.error());
            return std::nullopt;
          });
      EXPECT_TRUE(r);
    }
  });
  for (auto& t : threads) t.join();
  // Copies the board out through read(), so the comparison with the file works on a value of its
  // own.
  auto held = lib.state->read([](const board::Board& b, const EffectiveSelection&) { return b; });
  EXPECT_EQ(held->cards.size(), 120u);
  // The writer's last save comes, whole.
  lib.settle();
  auto stored = board::Board::from_json(Json::parse(plenko_test::read_file(lib.file())));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *held);
}

TEST(LibraryFlush, AClosingProgramWritesTheEditStillWaitingForTheWriter) {
  Library lib;
  ASSERT_TRUE(board_load(*lib.state));
  ASSERT_TRUE(flush_library(*lib.state));  // the first start's save is written at once
  ASSERT_TRUE(fs::exists(lib.file()));
  // The default lists' ids aren't known to the test, so the first one is read from the file the
  // flush has just written.
  lib.apply(
      R"({"op":"renameColumn","id":")" +
      board::Board::from_json(Json::parse(plenko_test::read_file(lib.file())))->columns[0].id +
      R"(","name":"Jingles"})");
  ASSERT_TRUE(flush_library(*lib.state));
  EXPECT_NE(plenko_test::read_file(lib.file()).find("Jingles"), std::string::npos)
      << "written before the quiet period ended";

  // Nothing waiting: nothing is written.
  fs::remove(lib.file());
  // Lets the writer finish any quiet period it still had running. The file is then removed once
  // more in case that turn created it, so the last check speaks for the flush alone.
  lib.settle();
  fs::remove(lib.file());
  ASSERT_TRUE(flush_library(*lib.state));
  EXPECT_FALSE(fs::exists(lib.file()));
}

TEST(LibraryFlush, AnUnreadableLibraryIsNeverWrittenOver) {
  Library lib;
  fs::create_directories(lib.file().parent_path());
  plenko_test::write_file(lib.file(), "{ not json");
  auto loaded = board_load(*lib.state);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->load_failed);
  lib.apply(R"({"op":"setColumnCount","count":3})");
  // Holding back the save after a failed load counts as success, so closing the program reports no
  // error although the edit is not stored.
  EXPECT_TRUE(flush_library(*lib.state));
  EXPECT_EQ(plenko_test::read_file(lib.file()), "{ not json");
}
