// What a load of library.json answers, to the byte: the board with every field, the marks of
// missing files, the repairs, and the first fault of a library that does not read.
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "../src/ws_api_internal.hpp"
#include "plenko_core/board_reader.hpp"
#include "plenko_core/json_text.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_core/session.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plenko_core::session;

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, since an empty one is found at
// every place and the loop would not end.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

struct Loaded {
  std::string answer;  // the answer's JSON text, the home folder written as @
  // The captured log lines, with the home folder shortened in the same way once the load has
  // succeeded.
  std::string log;
};

// Writes the text (@ standing for the home folder) as library.json and loads it.
Loaded load(const plenko_test::TempHome& home, const std::string& text) {
  // The folder has a different name in each run. It is put in for @ before the load and taken out
  // again after it, so the expected texts can be fixed.
  const std::string at = home.path().string();
  plenko_test::write_file(home.config() / "library.json", replaced(text, "@", at));
  // The state is built on the first half of the pair, and the pair stays a local so that it
  // outlives the state.
  auto channel = save_channel();
  BoardState state(channel.first);
  // The catcher has to exist before board_load, or the warnings about repairs would be missed.
  plenko_test::LogCatcher logs;
  auto loaded = board_load(state);
  // A failure goes back as text because googletest's ASSERT macros return nothing and so cannot be
  // used in a function with a result.
  if (!loaded) return {"failed: " + loaded.error(), logs.text()};
  // The answer the page gets is written straight from the board: the same text.
  EXPECT_EQ(loaded->to_json_text(), loaded->to_json().dump());
  return {replaced(loaded->to_json().dump(), at, "@"), replaced(logs.text(), at, "@")};
}

// Holds the awkward inputs of a library that must still read: unknown keys, repeated keys, nulls
// for optional fields, escapes, a list and a cart with an empty id, a cart whose list does not
// exist, and numbers at the edge of their type. Where a key is repeated the last value counts, so
// the list "c" becomes "c2", and cart 7 is "relabelled" at 2.5.
constexpr const char* kEveryField = R"({
  "version": {"nested": [1, {"deep": [true, null, "x"]}], "n": -3},
  "columns": [
    {"id": "a", "name": "Jingles \u00e9\u0301 🎵 é", "color": "#22c55e", "collapsed": false,
     "extra": [1, 2, {"x": []}]},
    {"id": "b", "name": "B\"\\\/\b\f\n\r\t\u001f", "color": null, "collapsed": true},
    {"id": "", "name": "no id"},
    {"name": "C", "id": "c", "collapsed": null, "id": "c2", "color": "#ABCDEF"}
  ],
  "cards": [
    {"id": "1", "label": "Here", "column": "a", "artist": "Voice", "filePath": "@/here.mp3",
     "durationMs": 12345, "position": 1000.0, "exists": false, "autoNext": true},
    {"id": "2", "label": "Same file", "column": "a", "filePath": "@/here.mp3", "position": -5,
     "exists": null, "autoNext": null},
    {"id": "3", "label": "A folder", "column": "b", "filePath": "@/dir.mp3", "position": 1e300,
     "durationMs": 18446744073709551615},
    {"id": "4", "label": "Gone", "column": "b", "filePath": "@/gone.mp3", "position": 0.1,
     "autoNext": false, "exists": true, "artist": ""},
    {"id": "5", "label": "\ud83c\udfb5 \u0000 nul", "column": "c2", "filePath": "@/h\u00e9re.mp3",
     "position": 2e-7, "unknown": {"a": [{}, [[]]]}, "durationMs": 0},
    {"id": "6", "label": "no list", "column": "zz", "filePath": "", "position": 1},
    {"id": "", "label": "no id", "column": "a", "filePath": "", "position": 1},
    {"id": "7", "label": "empty path", "column": "a", "filePath": "", "position": 3,
     "label": "relabelled", "position": 2.5},
    {"id": "8", "label": "link", "column": "c2", "filePath": "@/link.mp3", "position": 4},
    {"id": "9", "label": "broken link", "column": "c2", "filePath": "@/dangling.mp3",
     "position": 123456789012345678901234567890},
    {"id": "1", "label": "id again", "column": "b", "filePath": "@/here.mp3", "position": -0.0},
    {"position": 7, "filePath": "@/gone.mp3", "column": "a", "label": "keys in any order",
     "id": "10", "artist": "Ärtist"}
  ],
  "cards_note": "ignored"
})";

TEST(LibraryLoadAnswer, EveryFieldMissingFilesRepairsAndOddTextArePinned) {
  plenko_test::TempHome home;
  // The disk is laid out before the load, because whether a file exists is looked up there. The
  // "exists" stored with a cart does not decide it.
  plenko_test::write_file(home.path() / "here.mp3", "x");
  // The library spells this letter as a JSON escape, so the file is found only if the decoded path
  // has the same UTF-8 bytes as the name made here.
  plenko_test::write_file(home.path() / "h\u00e9re.mp3", "x");
  // A folder with the name of a sound file must count as missing, since only a file can be played.
  fs::create_directories(home.path() / "dir.mp3");
  fs::create_symlink(home.path() / "here.mp3", home.path() / "link.mp3");
  // The link is there but its target is not, so cart 9 is marked missing, while cart 8 behind the
  // intact link is not.
  fs::create_symlink(home.path() / "nowhere.mp3", home.path() / "dangling.mp3");
  // The @ marks are still in the text here, which does no harm: this step checks reading, not
  // files.
  ASSERT_TRUE(plenko_core::board::read_stored_board(kEveryField)) << "read in one pass";
  auto loaded = load(home, kEveryField);
  // Cart 1 was stored as missing and cart 4 as present, and both marks are turned round by the
  // disk. An absent artist is written as "" and an absent duration as 0, but absent colours and
  // flags are left out. The selection is the cart with the smallest position in each list: in a
  // that is cart 2 at -5, in b the second cart "1" at -0.0, in c2 cart 5 at 2e-07.
  EXPECT_EQ(
      loaded.answer,
      R"({"board":{"columns":[{"id":"a","name":"Jingles é́ 🎵 é","color":"#22c55e","collapsed":false},)"
      R"({"id":"b","name":"B\"\\/\b\f\n\r\t\u001f","collapsed":true},{"id":"c2","name":"C",)"
      R"("color":"#ABCDEF"}],"cards":[{"id":"1","label":"Here","column":"a","artist":"Voice",)"
      R"("filePath":"@/here.mp3","durationMs":12345,"exists":true,"position":1000.0,"autoNext":true},)"
      R"({"id":"2","label":"Same file","column":"a","artist":"","filePath":"@/here.mp3",)"
      R"("durationMs":0,"exists":true,"position":-5.0},{"id":"3","label":"A folder","column":"b",)"
      R"("artist":"","filePath":"@/dir.mp3","durationMs":18446744073709551615,"exists":false,)"
      R"("position":1e+300},{"id":"4","label":"Gone","column":"b","artist":"","filePath":"@/gone.mp3",)"
      R"("durationMs":0,"exists":false,"position":0.1,"autoNext":false},{"id":"5","label":"🎵 \u0000 nul",)"
      R"("column":"c2","artist":"","filePath":"@/hére.mp3","durationMs":0,"exists":true,)"
      R"("position":2e-07},{"id":"7","label":"relabelled","column":"a","artist":"","filePath":"",)"
      R"("durationMs":0,"exists":false,"position":2.5},{"id":"8","label":"link","column":"c2",)"
      R"("artist":"","filePath":"@/link.mp3","durationMs":0,"exists":true,"position":4.0},)"
      R"({"id":"9","label":"broken link","column":"c2","artist":"","filePath":"@/dangling.mp3",)"
      R"("durationMs":0,"exists":false,"position":1.2345678901234568e+29},{"id":"1","label":"id again",)"
      R"("column":"b","artist":"","filePath":"@/here.mp3","durationMs":0,"exists":true,)"
      R"("position":-0.0},{"id":"10","label":"keys in any order","column":"a","artist":"Ärtist",)"
      R"("filePath":"@/gone.mp3","durationMs":0,"exists":false,"position":7.0}]},"selection":{"a":"2",)"
      R"("b":"1","c2":"5"},"locked":false,"loadFailed":false,"error":null})");
  // Two carts are gone from the answer: number 6 and the one with an empty id. The five without a
  // file are 3 (a folder), 4, 7 (an empty path), 9 (a broken link) and 10. Repairs are logged and
  // do not make the load fail.
  EXPECT_EQ(loaded.log,
            "warning plenko_core::session: dropped 2 cart(s) naming a list that does not exist\n"
            "warning plenko_core::session: 5 cart(s) reference a file that no longer exists\n");
}

// The board and selection of a library that reads; the first fault of one that does not.
std::string outcome(const std::string& text) {
  // A new home for each call keeps one case's library from being seen by the next.
  plenko_test::TempHome home;
  plenko_test::write_file(home.config() / "library.json", text);
  auto channel = save_channel();
  BoardState state(channel.first);
  auto loaded = board_load(state);
  if (!loaded) return "failed: " + loaded.error();
  // A library that does not read is no error of board_load: it returns a value with this flag set
  // and the reason in `error`. The "failed:" text above would mean that the load itself gave up.
  if (loaded->load_failed) {
    // Here @ replaces the whole path of library.json, not just the home folder as in load().
    return replaced(loaded->error.value_or("no error"), (home.config() / "library.json").string(),
                    "@");
  }
  auto answer = loaded->to_json();
  // The directly written text is compared for each library that reads, so these cases test the
  // writer along the way.
  EXPECT_EQ(loaded->to_json_text(), answer.dump());
  return answer["board"].dump() + " " + answer["selection"].dump();
}

// Does the casts in one place, so the cases can pass plain numbers. The depth must not be
// negative.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(LibraryLoadAnswer, EachLibraryAnswersItsBoardOrItsFirstFault) {
  // Neither this fragment nor the next is JSON by itself. The cases supply the outer braces and
  // whatever follows.
  const std::string list = R"("columns":[{"id":"a","name":"A"}])";
  // The closing brace is left off on purpose, so that each case can add a key, often one already
  // present, and close the cart itself.
  const std::string card = R"({"id":"1","label":"l","column":"a","filePath":"","position":1)";
  // The same as the answer writes them.
  const std::string read = R"("columns":[{"id":"a","name":"A"}])";
  // Ends just before the position, the value that differs between the cases. The fields filled in
  // by the load, such as an artist of "", are already here.
  const std::string card_read = R"({"id":"1","label":"l","column":"a","artist":"",)"
                                R"("filePath":"","durationMs":0,"exists":false,)";
  // In the first case the position is 1, then "x", then 2: the last one counts and the wrong type
  // in between is no fault. The "extra" case reaches the bound exactly, with the library, "cards"
  // and the cart making three levels and 125 more giving 128. Under "x" directly in the library,
  // 128 arrays make 129 and are refused. A duration must be written as an integer, so even 1e3 is
  // refused.
  struct Case {
    std::string text;
    std::string answer;
  } cases[] = {
      // Read as they are.
      {"{" + list + R"(,"cards":[)" + card + R"(,"position":"x","position":2}]})",
       "{" + read + R"(,"cards":[)" + card_read + R"("position":2.0}]} {"a":"1"})"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"durationMs":5,"artist":"x","exists":true,
          "autoNext":false,"exists":null}],"cards":[]})",
       "{" + read + R"(,"cards":[]} {})"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"extra":)" + nested(125) + "}]}",
       "{" + read + R"(,"cards":[)" + card_read + R"("position":1.0}]} {"a":"1"})"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{" + list + "}", "{" + read + R"(,"cards":[]} {})"},
      {" \n\t{ \"cards\" : [ ] , " + list + " } \n", "{" + read + R"(,"cards":[]} {})"},
      // Not read: the first fault.
      {"{" + list + R"(,"cards":[)" + card + R"(,"durationMs":1e3}]})",
       "parse @: invalid type: floating point `1000.0`, expected u64"},
      {"[]", "parse @: invalid type: sequence, expected struct Board"},
      {"null", "parse @: invalid type: null, expected struct Board"},
      {"\"x\"", R"(parse @: invalid type: string "x", expected struct Board)"},
      {"",
       "parse @: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1, column 1"},
      {"\xEF\xBB\xBF",
       "parse @: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1, column 1"},
      {"{} x", "parse @: syntax error while parsing value - invalid literal at line 1, column 4"},
      {R"({"cards":[],})",
       "parse @: syntax error while parsing object key - unexpected '}'; expected string literal "
       "at line 1, column 13"},
      {"{\"columns\": [",
       "parse @: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1, column 14"},
      {"{/* note */}",
       "parse @: syntax error while parsing object key - invalid literal at line 1, column 2"},
      {R"({"cards":[NaN]})",
       "parse @: syntax error while parsing value - invalid literal at line 1, column 11"},
      {"{" + list + R"(,"x":")" + "\xFF" + R"("})", "read @: stream did not contain valid UTF-8"},
      {"{" + list + R"(,"x":"\ud800"})",
       "parse @: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must "
       "be followed by U+DC00..U+DFFF at line 1, column 47"},
      {"{" + list + R"(,"x":"\q"})",
       "parse @: syntax error while parsing value - invalid string: forbidden character after "
       "backslash at line 1, column 42"},
      {"{" + list + R"(,"x":)" + nested(128) + "}", "parse @: nested more than 128 levels deep"},
      {"{" + list + R"(,"x":)" + nested(1000) + "}", "parse @: nested more than 128 levels deep"},
      {R"({"cards":{}})", "parse @: invalid type: map, expected a sequence"},
      {R"({"cards":[5]})", "parse @: invalid type: integer `5`, expected struct Card"},
      {R"({"cards":[{"id":null}]})", "parse @: invalid type: null, expected a string"},
      {R"({"cards":[{"id":5}]})", "parse @: invalid type: integer `5`, expected a string"},
      {R"({"cards":[{"label":"l","id":"1"}]})", "parse @: missing field `column`"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"durationMs":-1}]})",
       "parse @: invalid value: integer `-1`, expected u64"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"durationMs":1.5}]})",
       "parse @: invalid type: floating point `1.5`, expected u64"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"durationMs":null}]})",
       "parse @: invalid type: null, expected u64"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"durationMs":"1"}]})",
       R"(parse @: invalid type: string "1", expected u64)"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"position":null}]})",
       "parse @: invalid type: null, expected f64"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"position":true}]})",
       "parse @: invalid type: boolean `true`, expected f64"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"exists":"yes"}]})",
       R"(parse @: invalid type: string "yes", expected a boolean)"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"autoNext":1}]})",
       "parse @: invalid type: integer `1`, expected a boolean"},
      {"{" + list + R"(,"cards":[)" + card + R"(,"artist":null}]})",
       "parse @: invalid type: null, expected a string"},
      {"{" + list + R"(,"cards":[{"id":"1","label":"l","column":"a","position":1}]})",
       "parse @: missing field `filePath`"},
      {R"({"columns":[{"id":"a"}]})", "parse @: missing field `name`"},
      {R"({"columns":[{"id":null,"name":"A"}]})", "parse @: invalid type: null, expected a string"},
      {R"({"columns":[{"name":null,"id":"a"}]})", "parse @: invalid type: null, expected a string"},
      {R"({"columns":[{"id":"a","name":"A","color":5}]})",
       "parse @: invalid type: integer `5`, expected a string"},
      {R"({"columns":[{"id":"a","name":"A","collapsed":"no"}]})",
       R"(parse @: invalid type: string "no", expected a boolean)"},
      {R"({"columns":[[]]})", "parse @: invalid type: sequence, expected struct Column"},
      {R"({"columns":"x"})", R"(parse @: invalid type: string "x", expected a sequence)"},
      {R"({"columns":[{"id":5}],"cards":[{"id":5}]})",
       "parse @: invalid type: integer `5`, expected a string"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the library's text is printed to
  // tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.answer) << c.text;
}

// A library over the limit is refused as an unreadable one: the seeded board, the reason, and the
// file left byte for byte as it was, also after an edit and the closing flush.
TEST(LibraryLoadAnswer, ALibraryOfTooManyCartsIsRefusedAndLeftAsItIs) {
  plenko_test::TempHome home;
  std::string text = R"({"columns":[{"id":"a","name":"A"}],"cards":[)";
  // The <= is meant: it writes one cart more than the limit, 200001 in all.
  for (std::size_t i = 0; i <= plenko_core::board::kMaxCards; ++i) {
    if (i > 0) text += ',';
    // Doubled braces are how fmt writes a single one, so only the two {} take the number.
    text +=
        fmt::format(R"({{"id":"{}","label":"","column":"a","filePath":"","position":{}}})", i, i);
  }
  // The text is complete and valid, so the number of carts is the only reason to refuse it.
  text += "]}";
  const auto path = home.config() / "library.json";
  plenko_test::write_file(path, text);
  auto channel = save_channel();
  BoardState state(channel.first);
  auto loaded = board_load(state);
  // The load succeeds as a call; the refusal is in the flag and the message checked next.
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->load_failed);
  EXPECT_EQ(loaded->error, fmt::format("read {}: a library may hold at most 200000 carts; this "
                                       "one holds 200001",
                                       path.string()));
  // The page gets the starting board with its eight lists instead of any part of the library that
  // was refused.
  EXPECT_EQ(loaded->board.columns.size(), 8u);
  EXPECT_TRUE(loaded->board.cards.empty());
  // An edit is what would normally lead to the board being saved. After a failed load it must not
  // replace the user's library with the starting board.
  auto op = parse_board_op(plenko_core::board::Json::parse(R"({"op":"resetColumnNames"})"));
  ASSERT_TRUE(board_apply(std::move(*op), {}, state));
  // The flush reports success although it leaves the file alone, so closing the program is not
  // held up.
  EXPECT_TRUE(flush_library(state));
  EXPECT_EQ(plenko_test::read_file(path), text);
}

// A board of every awkward text and number: escapes, invalid UTF-8, the floating forms the
// writers differ on, absent and present flags.
BoardLoaded awkward_board(bool only_utf8 = false) {
  namespace board = plenko_core::board;
  // The NUL text needs its length of 12, since a plain literal would be cut at the NUL. The
  // invalid ones differ in kind: a byte that never occurs in UTF-8, a sequence cut short, an
  // overlong form and an encoded surrogate.
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "quote \" and \\ backslash",
                                    "tab\tnew\nline\x01\x1f\x7f",
                                    "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5",
                                    "bad \xFF byte",
                                    "cut \xE2\x82",
                                    "\xC0\xAF overlong",
                                    std::string("nul \0 inside", 12),
                                    "\xED\xA0\x80 surrogate"};
  if (only_utf8) {
    // Finds the four invalid texts by a byte that none of the valid ones contains. All of them
    // stand after index 4, so texts[4] used below is the same in both modes.
    std::erase_if(texts, [](const std::string& t) {
      return t.find_first_of("\xFF\xE2\xC0\xED") != std::string::npos;
    });
    // Added after the removal because it is valid but begins with E2, one of the bytes searched
    // for, and would have been thrown out with the others.
    texts.push_back("\xE2\x82\xAC whole");
  }
  // Covers both zeros, values around the switch between plain and exponent form, and an odd number
  // above 2^52, where doubles have no fractions left. NaN and infinity have no JSON form; the
  // library writes them as null.
  const std::vector<double> positions = {0.0,
                                         -0.0,
                                         1.0,
                                         -5.0,
                                         1000.0,
                                         0.1,
                                         2.5,
                                         1e-7,
                                         1e15,
                                         999999999999999.0,
                                         -1e15,
                                         1e300,
                                         -2.5e-300,
                                         123456789.125,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         4503599627370497.0};
  BoardLoaded loaded;
  loaded.board.columns.push_back({"a", "A", "#22c55e", true});
  // The list's id is a lone invalid byte, or a valid letter when only UTF-8 is wanted, so ids are
  // tested as well as names.
  loaded.board.columns.push_back(
      {only_utf8 ? "\xC3\xBE" : "\xFE", texts[4], std::nullopt, std::nullopt});
  loaded.board.columns.push_back({"c", "C", only_utf8 ? "\t" : "bad \xFF", false});
  std::size_t n = 0;
  for (const auto& text : texts) {
    for (double position : positions) {
      // Each text meets each position, which makes 10 * 17 = 170 carts, or 7 * 17 = 119 with valid
      // text only. The artist moves on with n, so it is often another text than the label. Every
      // third duration is the largest 64-bit number.
      board::Card card{fmt::format("id-{}", n),
                       text,
                       "a",
                       texts[n % texts.size()],
                       text,
                       n % 3 == 0 ? std::numeric_limits<std::uint64_t>::max() : n,
                       std::nullopt,
                       position,
                       std::nullopt};
      // Gives all three states: absent for odd n, true for multiples of 4, false for the other
      // even numbers.
      if (n % 2 == 0) card.exists = n % 4 == 0;
      // Likewise absent unless n is a multiple of 3, then true for 0 and 15 and false for 3, 6, 9
      // and 12.
      if (n % 3 == 0) card.auto_next = n % 5 == 0;
      loaded.board.cards.push_back(std::move(card));
      ++n;
    }
  }
  // Has an invalid key in both modes. That does not matter to callers that want valid text, as
  // they use only the board.
  loaded.selection = {{"a", "id-1"}, {"\xFE", texts[5]}};
  return loaded;
}

std::string dumped(const plenko_core::board::OrderedJson& value) {
  // Compact, with non-ASCII characters left as they are. The replace handler puts U+FFFD where a
  // text is not UTF-8; the library's default would throw instead.
  return value.dump(-1, ' ', false, plenko_core::board::OrderedJson::error_handler_t::replace);
}

// The answer written straight from the board reads as the JSON library writes the document,
// whatever the text and numbers: escapes, replaced invalid UTF-8, the shortest floating forms.
TEST(LibraryLoadAnswer, TheAnswerWrittenStraightIsTheDocumentsText) {
  BoardLoaded loaded = awkward_board();
  EXPECT_EQ(loaded.to_json_text(), dumped(loaded.to_json()));
  // The flags and the message take other branches of the writer than the plain answer above, and
  // the message holds an invalid byte because it may quote anything.
  loaded.locked = true;
  loaded.load_failed = true;
  loaded.error = "parse \xFF: syntax error";
  EXPECT_EQ(loaded.to_json_text(), dumped(loaded.to_json()));
  // An empty answer tests the separators, where a writer that joins items by hand can easily go
  // wrong.
  EXPECT_EQ(BoardLoaded{}.to_json_text(), dumped(BoardLoaded{}.to_json()));
}

// An edit's answer, the page's board event and the Control API's library are written once
// from the board; each reads as the document its receiver was sent before.
TEST(LibraryLoadAnswer, TheEditTextsWrittenStraightAreTheDocumentsTexts) {
  namespace board = plenko_core::board;
  namespace ws_api = plenko_core::ws_api::detail;
  // The three boards cover refusal, a full write and the empty case.
  for (const board::Board& b : {awkward_board().board, awkward_board(true).board, board::Board{}}) {
    // library.json as the writer lays it out, or the same refusal of text that is not UTF-8.
    const auto stored = plenko_core::config::json_text(b.to_document());
    std::string written;
    try {
      b.append_stored_text(written);
      // If the direct writer succeeds where json_text refused, the text is compared with
      // "(refused)" and the test fails.
      EXPECT_EQ(written, stored.value_or("(refused)"));
    } catch (const nlohmann::json::exception& e) {
      // The other way round, an exception where json_text succeeded is compared with "(written)".
      // When both refuse, their messages must be the same.
      EXPECT_EQ(e.what(), stored ? "(written)" : stored.error());
    }

    // Both texts are made from the same board: the payload with every field for the page, the
    // document in the form that is stored, but compact.
    const auto texts = board::BoardTexts::of(b);
    EXPECT_EQ(texts->payload, dumped(b.to_json()));
    EXPECT_EQ(texts->document, ws_api::compact_text(b.to_document()));

    // The new id and one selection key are invalid UTF-8, so replacement is tested outside the
    // board's own text too.
    BoardApplied applied{texts, true, 3, "new \xFF id", {{"a", "id-1"}, {"\xFE", "x"}}};
    // The keys are added in the order the answer writes them, and an ordered object keeps that
    // order; with another order the texts would differ.
    board::OrderedJson old = board::OrderedJson::object();
    old["board"] = b.to_json();
    old["ok"] = applied.ok;
    old["moved"] = applied.moved;
    old["id"] = *applied.id;
    old["selection"] = board::selection_to_json(applied.selection);
    EXPECT_EQ(applied.to_json_text(), dumped(old));
    applied.ok = false;
    applied.id.reset();
    applied.moved = 0;
    old["ok"] = false;
    // Setting a key that is already there keeps its place. The expected text shows that a missing
    // id is written as null and not left out.
    old["id"] = nullptr;
    old["moved"] = 0;
    EXPECT_EQ(applied.to_json_text(), dumped(old));
  }
}

}  // namespace
