// Library files against the running board: every card's file checked and filled in, check,
// append and overwrite with their backups and reports, carts taken off the air, and export.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <variant>

#include <fmt/format.h>

#include "playout_fixtures.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_playout/library.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_testing/event_recorder.hpp"

namespace {

using namespace plenko_playout;
using namespace plenko_playout::library;
namespace board = plenko_core::board;
namespace session = plenko_core::session;
using plenko_test::PlayoutTest;

// Fixture around one board and one audio state. The sink and ordered_reporter() append to the same
// list, which makes the order between board events and cart events testable.
class LibraryTest : public PlayoutTest {
 protected:
  LibraryTest() : channel(plenko_core::session::save_channel()), state(channel.first) {}

  std::filesystem::path library_json() { return home.config() / "library.json"; }
  // A backup folder that does not exist counts as none. The default-constructed iterator is the
  // end of the range, so the distance is the number of entries.
  std::size_t backups() {
    std::error_code ec;
    auto dir = home.config() / "library-backups";
    if (!std::filesystem::exists(dir)) return 0;
    return std::distance(std::filesystem::directory_iterator(dir, ec),
                         std::filesystem::directory_iterator());
  }
  // Installs the library as library.json and loads it.
  void load(const std::string& text) {
    plenko_test::write_file(library_json(), text);
    auto loaded = session::board_load(state);
    // Holds for unreadable text as well: loading then still succeeds and the board remembers the
    // failure in load_failed().
    ASSERT_TRUE(loaded) << loaded.error();
  }
  // Returns a copy of the board, so a test can go on looking at it while the state changes.
  board::Board current() {
    return state.read([](const board::Board& b, const board::EffectiveSelection&) { return b; })
        .value();
  }
  // Board events and playout events in one sequence of names.
  EventSink sink() {
    return EventSink([this](session::Event e) {
      std::lock_guard lock(order_mutex);
      order.push_back(std::visit(
          [](const auto& ev) -> std::string {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, session::events::Board>) return "board";
            if constexpr (std::is_same_v<T, session::events::Selection>) return "selection";
            if constexpr (std::is_same_v<T, session::events::LibraryRepaired>) return "repaired";
            // Every other board event is recorded too, so an unexpected one makes the comparisons
            // of order fail.
            return "other";
          },
          e));
    });
  }
  // Records cart states as, for example, "stopped gone" and ignores other playout events. Tests
  // that do not care about this order pass the plain reporter.
  Reporter ordered_reporter() {
    return Reporter([this](Event e) {
      std::lock_guard lock(order_mutex);
      if (auto* s = std::get_if<events::CartStatus>(&e))
        order.push_back(s->state + " " + s->cell_id);
    });
  }

  // Must stay declared before state: members are initialised in order of declaration, and state is
  // built from the sender in this pair.
  std::pair<session::SaveSender, session::SaveReceiver> channel;
  BoardState state;
  AudioState audio;
  std::mutex order_mutex;
  std::vector<std::string> order;
};

// Puts two JSON arrays given as text into a library. Nothing is checked or escaped here, so
// callers pass valid arrays.
std::string library_text(const std::string& columns, const std::string& cards) {
  return R"({"columns": )" + columns + R"(, "cards": )" + cards + "}";
}

TEST_F(LibraryTest, PrepareChecksEveryCardsFileAndFillsInWhatIsMissing) {
  // The spaces around title and artist are there to be trimmed: the card must come out as
  // "Morning" by "Band".
  const auto tagged = plenko_test::audio::make_audio_file(
      dir.path(), "tagged", plenko_test::audio::format_named("mp3"),
      plenko_test::audio::tone_after_silence(0.0, 1.0),
      {"-metadata", "title=  Morning  ", "-metadata", "artist= Band "});
  // Carries no title, so the label has to come from the file name without its extension.
  const auto untitled = plenko_test::audio::make_audio_file(
      dir.path(), "Untitled Song", plenko_test::audio::format_named("wav_pcm"),
      plenko_test::audio::tone_after_silence(0.0, 0.5));
  ASSERT_FALSE(tagged.empty() || untitled.empty());
  plenko_test::write_file(dir.path() / "notes.txt", "just text");
  const std::string text = (dir.path() / "notes.txt").string();
  const std::string fifo = (dir.path() / "pipe.mp3").string();
  // Opening a pipe for reading normally blocks until somebody writes to it, and nobody does here.
  // It must be recognised as no regular file before such an open, or the import would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path().string();
  const std::string missing = (dir.path() / "gone.mp3").string();

  Json upload = Json::parse(library_text(
      R"([{"id": "l1", "name": "One", "collapsed": true}, {"id": "l2", "name": "Two", "collapsed": false}])",
      "[]"));
  auto add = [&](Json card) { upload["cards"].push_back(std::move(card)); };
  add({{"id", "c-folder"}, {"column", "l1"}, {"filePath", folder}, {"position", 1}});
  add({{"id", "c-missing"}, {"column", "l1"}, {"filePath", missing}, {"position", 2}});
  add({{"id", "c-fifo"}, {"column", "l1"}, {"filePath", fifo}, {"position", 3}});
  add({{"id", "c-text"}, {"column", "l1"}, {"filePath", text}, {"position", 4}});
  // Label and duration given: the file is only checked to be a file, never decoded.
  add({{"id", "c-given"},
       {"column", "l1"},
       {"filePath", text},
       {"label", "Given"},
       {"durationMs", 1234},
       {"position", 5},
       {"autoNext", false}});
  // No id, label, artist or duration: all four have to be supplied, the last three from the file.
  add({{"column", "l2"}, {"filePath", tagged.string()}, {"position", 6}, {"autoNext", true}});
  add({{"id", "c-untitled"},
       {"column", "l2"},
       {"filePath", untitled.string()},
       {"durationMs", 7},
       {"position", 7}});
  auto parsed = plenko_core::library::parse_upload(upload);
  ASSERT_TRUE(parsed);
  Prepared prepared = prepare(*parsed);

  // The four bad cards are left out one by one and the rest go through. Each entry keeps its index
  // in the upload, counted from 0, so that a reader of the report can find the card.
  ASSERT_EQ(prepared.skipped.size(), 4u);
  EXPECT_EQ(prepared.skipped[0], (Skipped{0, "c-folder", "l1", folder, "not a file"}));
  EXPECT_EQ(prepared.skipped[1].reason, "cannot open the file: No such file or directory");
  EXPECT_EQ(prepared.skipped[2].reason, "not a file");
  EXPECT_TRUE(prepared.skipped[3].reason.starts_with("not a readable audio file: ") &&
              prepared.skipped[3].reason.find(text) != std::string::npos)
      << prepared.skipped[3].reason;
  EXPECT_EQ(prepared.skipped[3].index, 3u);
  // Counts the tagged and the untitled card. c-given is not among them although it has no artist:
  // with label and duration present its file is not read, and the artist stays empty.
  EXPECT_EQ(prepared.filled_from_file, 2u);

  const auto& cards = prepared.board.cards;
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].label, "Given");
  EXPECT_EQ(cards[0].artist, "");
  EXPECT_EQ(cards[0].duration_ms, 1234u);
  // A false switch is kept as absent and a true one as true. The same holds for "collapsed" on the
  // columns below.
  EXPECT_EQ(cards[0].auto_next, std::nullopt);
  EXPECT_EQ(cards[0].exists, true);
  EXPECT_EQ(cards[1].label, "Morning");
  EXPECT_EQ(cards[1].artist, "Band");
  // MP3 consists of whole frames with padding, so the length is not exactly the second that was
  // encoded.
  EXPECT_NEAR(double(cards[1].duration_ms), 1000.0, 30.0);
  EXPECT_EQ(cards[1].auto_next, true);
  EXPECT_EQ(cards[1].position, 6.0);
  // The made-up id is a random UUID: version digit 4 and a variant digit from 8 to b.
  EXPECT_TRUE(std::regex_match(
      cards[1].id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(cards[2].label, "Untitled Song");
  // The tone lasts 500 ms, but a duration given in the upload wins over the one measured.
  EXPECT_EQ(cards[2].duration_ms, 7u);
  ASSERT_EQ(prepared.board.columns.size(), 2u);
  EXPECT_EQ(prepared.board.columns[0].collapsed, true);
  EXPECT_EQ(prepared.board.columns[1].collapsed, std::nullopt);
}

TEST_F(LibraryTest, CheckChangesNothing) {
  const std::string stored =
      library_text(R"([{"id": "a", "name": "Jingles"}, {"id": "b", "name": "Beds"}])", "[]");
  load(stored);
  const std::string before = plenko_test::read_file(library_json());
  // Names are matched without regard to case or surrounding spaces, so " jingles " and "BEDS" both
  // meet existing lists and nothing counts as new.
  auto report =
      import(state, audio, sink(), reporter,
             library_text(R"([{"id": "x", "name": " jingles "}, {"id": "y", "name": "BEDS"}])",
                          R"([{"column": "x", "filePath": "/nowhere.mp3", "position": 1}])"),
             ImportMode::Check);
  ASSERT_TRUE(report) << report.error();
  // The card is counted although its file does not exist: a check reports what the upload contains
  // and leaves the files for the real import.
  EXPECT_EQ(
      report->dump(),
      R"({"appendAllowed":true,"cards":1,"columns":2,"mergedColumns":2,"mode":"check","newColumns":0})");
  EXPECT_EQ(plenko_test::read_file(library_json()), before);
  EXPECT_EQ(current().columns.size(), 2u);
  EXPECT_TRUE(order.empty());
}

TEST_F(LibraryTest, AppendThatAddsNothingWritesNothing) {
  load(library_text(R"([{"id": "a", "name": "Jingles"}])", "[]"));
  const std::string before = plenko_test::read_file(library_json());
  // The list merges into the existing one and the single card is skipped for its missing file, so
  // nothing remains to add. The label and duration given do not save it, as the file must exist in
  // any case.
  auto report = import(
      state, audio, sink(), reporter,
      library_text(
          R"([{"id": "x", "name": "Jingles"}])",
          R"([{"column": "x", "filePath": "/nowhere.mp3", "label": "N", "durationMs": 5, "position": 1}])"),
      ImportMode::Append);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["added"], 0);
  EXPECT_EQ((*report)["stopped"], Json::array());
  // Null, not an empty name: a backup is made just when the library is about to be replaced.
  EXPECT_EQ((*report)["backup"], nullptr);
  EXPECT_EQ((*report)["skipped"].size(), 1u);
  EXPECT_EQ(plenko_test::read_file(library_json()), before);
  EXPECT_EQ(backups(), 0u);
  EXPECT_TRUE(order.empty());
}

TEST_F(LibraryTest, AppendMergesByNameWithABackupAndListsItsKeysInOrder) {
  // this-> is needed because the new variable hides the fixture's function of the same name.
  const std::string tone = this->tone("bed");
  load(library_text(R"([{"id": "a", "name": "Jingles"}])", "[]"));
  auto report =
      import(state, audio, sink(), reporter,
             library_text(R"([{"id": "x", "name": "jingles"}, {"id": "y", "name": "New"}])",
                          R"([{"id": "c1", "column": "x", "filePath": ")" + tone +
                              R"(", "label": "Bed", "durationMs": 1000, "position": 1}])"),
             ImportMode::Append);
  ASSERT_TRUE(report) << report.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : report->items()) keys.push_back(key);
  // The JSON object keeps its keys sorted, so this fixes both the set of keys and their
  // alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"added", "backup", "columns", "filledFromFile",
                                            "mergedColumns", "mode", "newColumns", "skipped",
                                            "stopped"}));
  EXPECT_EQ((*report)["added"], 1);
  EXPECT_EQ((*report)["mergedColumns"], 1);
  EXPECT_EQ((*report)["newColumns"], 1);
  EXPECT_EQ((*report)["columns"], 2);
  EXPECT_TRUE((*report)["backup"].get<std::string>().starts_with("library-"));
  EXPECT_EQ(backups(), 1u);
  // Both lists and the card arrive in a single board event, followed by the selection that goes
  // with it.
  EXPECT_EQ(order, (std::vector<std::string>{"board", "selection"}));
  const auto now = current();
  ASSERT_EQ(now.cards.size(), 1u);
  // The upload put the card into its own list "x". As that was merged by name, the card must point
  // to "a", the id the running board uses.
  EXPECT_EQ(now.cards[0].column, "a");
  EXPECT_NE(plenko_test::read_file(library_json()).find("\"Bed\""), std::string::npos);
}

TEST_F(LibraryTest, OverwriteStopsVanishedCartsBeforeTheNewBoardIsAnnounced) {
  // Five seconds, so that the cart is still on the air when the overwrite arrives.
  const std::string tone = this->tone("tone", 5.0);
  load(library_text(R"([{"id": "a", "name": "Jingles"}])",
                    R"([{"id": "gone", "label": "G", "column": "a", "filePath": ")" + tone +
                        R"(", "durationMs": 5000, "position": 1000}])"));
  // Started with the plain reporter, which keeps the start out of the recorded order. The import
  // gets ordered_reporter(), so the stop is in it.
  ASSERT_TRUE(cart_play("gone", "a", tone, 5000, reporter, audio));
  auto report =
      import(state, audio, sink(), ordered_reporter(),
             library_text(R"([{"id": "b", "name": "Beds"}])", "[]"), ImportMode::Overwrite);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["mode"], "overwrite");
  EXPECT_EQ((*report)["stopped"], Json::array({"gone"}));
  EXPECT_EQ((*report)["columns"], 1);
  EXPECT_EQ((*report)["cards"], 0);
  // The stop comes first, so no listener sees a board that lacks a cart which is still playing.
  EXPECT_EQ(order, (std::vector<std::string>{"stopped gone", "board", "selection"}));
  EXPECT_FALSE(audio.is_active("gone"));
}

TEST_F(LibraryTest, UnreadableLibraryRefusesExportAndAppendUntilAnOverwrite) {
  load("{ not json");
  ASSERT_TRUE(state.load_failed());
  const std::string incoming = library_text(R"([{"id": "b", "name": "Beds"}])", "[]");
  EXPECT_EQ(export_library(state).error(), kUnreadableRefusal);
  // Appending needs a known board to add to, and there is none while the file cannot be read. A
  // check still answers and says through appendAllowed that only an overwrite is possible.
  EXPECT_EQ(import(state, audio, sink(), reporter, incoming, ImportMode::Append).error(),
            kUnreadableRefusal);
  EXPECT_EQ((*import(state, audio, sink(), reporter, incoming, ImportMode::Check))["appendAllowed"],
            false);
  ASSERT_TRUE(import(state, audio, sink(), reporter, incoming, ImportMode::Overwrite));
  // The refusals and the check left no event behind. The overwrite adds "repaired" after the usual
  // two, which tells listeners that the failed load is over.
  EXPECT_EQ(order, (std::vector<std::string>{"board", "selection", "repaired"}));
  // The unreadable file was kept as a backup before the new one was written.
  EXPECT_EQ(backups(), 1u);
  auto exported = export_library(state);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_TRUE(
      std::regex_match(exported->name, std::regex(R"(plenko-library-\d{4}-\d{2}-\d{2}\.json)")));
  EXPECT_EQ(Json::parse(exported->text)["columns"][0]["name"], "Beds");
}

TEST_F(LibraryTest, BadInputIsRefusedWithTheOperatorsSentence) {
  load(library_text(R"([{"id": "a", "name": "Jingles"}])", "[]"));
  const std::string before = plenko_test::read_file(library_json());
  EXPECT_FALSE(import(state, audio, sink(), reporter, "{ nope", ImportMode::Overwrite));
  auto problems =
      import(state, audio, sink(), reporter, R"({"columns": []})", ImportMode::Overwrite);
  ASSERT_FALSE(problems);
  // The expected sentence is built with the same parser and the same describe function, so the
  // test checks that the import passes it on unchanged, whatever its wording.
  auto expected = plenko_core::library::parse_upload(Json::parse(R"({"columns": []})"));
  ASSERT_FALSE(expected);
  EXPECT_EQ(problems.error(), plenko_core::library::describe_problems(expected.error()));
  // The entry for callers that already hold parsed JSON and name themselves as the source. Its
  // error is typed, so a caller can tell an invalid upload from other failures.
  auto invalid = replace_with(state, audio, sink(), reporter, Json::parse(R"({"columns": []})"),
                              "the Control API");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(std::holds_alternative<ReplaceError::Invalid>(invalid.error().error));
  EXPECT_EQ(plenko_test::read_file(library_json()), before);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(parse_import_mode(Json("merge")).error(),
            "unknown variant `merge`, expected one of `check`, `append`, `overwrite`");
  EXPECT_EQ(parse_import_mode(Json("append")).value(), ImportMode::Append);
}

// A process id that surely belonged to a process that has ended.
long ended_pid() {
  // The child ends at once and is waited for. Until then it would remain as a zombie, whose id
  // still counts as an existing process.
  const pid_t child = ::fork();
  // _exit skips exit handlers and the flushing of buffers, which the child has inherited from the
  // test program and must not run a second time.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

TEST(StagedCopies, AtStartUpThoseOfEndedProcessesGoAndThoseOfRunningOnesStay) {
  namespace fs = std::filesystem;
  plenko_test::TempHome home;
  const fs::path music = home.path() / "music";
  const fs::path real = home.path() / "real";
  fs::create_directories(music);
  fs::create_directories(real);
  plenko_test::write_file(music / "a.mp3", "a");
  plenko_test::write_file(real / "b.mp3", "b");
  // The card names the link, but a copy is looked for beside the file it points to. That is why a
  // copy in the folder "real", which no card names, has to be found.
  fs::create_symlink(real / "b.mp3", music / "b.mp3");
  plenko_test::write_file(
      home.config() / "library.json",
      library_text(R"([{"id": "l1", "name": "Jingles"}])",
                   fmt::format(R"([{{"id": "c1", "column": "l1", "filePath": "{}"}},
                                                      {{"id": "c2", "column": "l1", "filePath": "{}"}}])",
                               (music / "a.mp3").string(), (music / "b.mp3").string())));
  const long gone = ended_pid();
  // The parent process is certainly running and is not this one, so it stands for another live
  // instance.
  const long running = static_cast<long>(::getppid());
  const long own = static_cast<long>(::getpid());
  auto copy = [](const fs::path& folder, const std::string& name, long pid) {
    return folder / fmt::format("{}.{}.plenko-tmp", name, pid);
  };
  // The third name, "cart", belongs to no card: what counts is the folder, the ending and the
  // process id, not the name in front.
  const std::vector<fs::path> removed{copy(music, "a.mp3", gone), copy(real, "b.mp3", gone),
                                      copy(music, "cart", gone)};
  // Kept are the copies of live processes, this one included, and names that miss the exact
  // ending: one has ".bak" after it, the other just ".tmp".
  const std::vector<fs::path> kept{copy(music, "a.mp3", running), copy(music, "a.mp3", own),
                                   music / fmt::format("b.mp3.{}.plenko-tmp.bak", gone),
                                   music / fmt::format("a.mp3.{}.tmp", gone)};
  for (const auto& f : removed) plenko_test::write_file(f, "staged");
  for (const auto& f : kept) plenko_test::write_file(f, "staged");
  // A folder is never taken for a copy.
  fs::create_directories(copy(music, "folder", gone));

  // The result counts what was removed, three files here; the folder with a matching name is
  // neither removed nor counted.
  EXPECT_EQ(remove_stale_staged_copies(), removed.size());
  for (const auto& f : removed) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_directory(copy(music, "folder", gone)));
  EXPECT_EQ(plenko_test::read_file(real / "b.mp3"), "b");
}

}  // namespace
