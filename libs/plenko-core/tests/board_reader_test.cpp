/*
 * Compares two ways of reading a stored board: read_stored_board works from the raw text, while
 * read_as_document parses the text to a Json value and passes it to Board::from_json. One test
 * writes boards out with json_text and reads them back; the other sends a table of texts through
 * the raw reader and, where it returns a board, through the document route as well. The two boards
 * then have to be equal.
 */
#include "plenko_core/board_reader.hpp"

#include <string>

#include <gtest/gtest.h>

#include "plenko_core/json_text.hpp"

namespace {

using namespace plenko_core::board;

// What the document reader makes of the text: the board, or nothing when it does not read.
std::optional<Board> read_as_document(const std::string& text) {
  auto doc = plenko_core::config::parse_json_text(text);
  if (!doc) return std::nullopt;
  auto board = Board::from_json(*doc);
  if (!board) return std::nullopt;
  return *board;
}

// Collects values that are easily lost on the way through text: escapes, characters beyond ASCII,
// the largest unsigned 64-bit number, and flags that are unset, false and true. The empty ids and
// the column "zz", which no list has, must come back as they are, since reading does not repair a
// board.
Board every_field() {
  Board b;
  b.columns.push_back({"a", "Jingles \u00e9 \U0001F3B5", "#22c55e", false});
  b.columns.push_back({"b", "Beds \"\\\n\t", std::nullopt, true});
  b.columns.push_back({"", "no id", std::nullopt, std::nullopt});
  // Values go in by member order: id, label, column, artist, file path, duration, exists,
  // position, autoNext.
  b.cards.push_back(
      {"1", "Ident", "a", "Voice", "/m/\u00e9.mp3", 18446744073709551615u, true, -1.5e300, false});
  b.cards.push_back({"2", "", "b", "", "", 0, std::nullopt, 0.1, true});
  b.cards.push_back({"", "no id", "zz", "", "/x", 7, false, -0.0, std::nullopt});
  return b;
}

TEST(BoardReader, ReadsWhatTheProgramWritesAsTheDocumentReaderDoes) {
  for (const Board& b : {every_field(), Board{}}) {
    const std::string text = *plenko_core::config::json_text(b.to_document());
    auto read = read_stored_board(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, b);
    // Doubles compare -0.0 and 0.0 as equal, so the check above would pass with the sign lost; the
    // dumped texts differ.
    EXPECT_EQ(read->to_json().dump(), b.to_json().dump()) << "-0.0 keeps its sign";
  }
}

// The nesting cases sit on either side of a limit of 128 levels, the outer object included: 127
// arrays inside it are taken, 128 are not.
TEST(BoardReader, TakesOnlyWhatTheDocumentReaderTakesAndReadsItTheSame) {
  const std::string list = R"("columns":[{"id":"a","name":"A"}])";
  // The object is left open so that a case can append members and close it. As label and position
  // are already there, appending ,"position":-7 makes a repeated member.
  const std::string card = R"({"id":"1","label":"l","column":"a","filePath":"/f","position":1)";
  struct Case {
    std::string text;
    bool taken;  // by this reader; otherwise left to the document reader
  } cases[] = {
      {"{}", true},
      {"{" + list + "}", true},
      {" {\n\"cards\" : [ ] ,\t" + list + " }\n", true},
      // Repeated members count with their last value; others are skipped, however deep.
      {"{" + list + ",\"cards\":[" + card +
           R"(,"label":"again","exists":true,"exists":null,"autoNext":false,"x":[{"y":[[]]}]}]})",
       true},
      {R"({"columns":[{"id":"a","name":"A","color":"#fff","color":null,"id":"b"}]})", true},
      {R"({"x":{"cards":5,"columns":[1]},"columns":[{"name":"A","id":"a","collapsed":true}]})",
       true},
      {"{" + list + ",\"cards\":[" + card + R"(,"durationMs":0,"position":-7}]})", true},
      {"{" + list + ",\"cards\":[" + card + R"(,"position":1e308,"durationMs":12}]})", true},
      {"{" + list + ",\"cards\":[" + card + R"(,"position":123456789012345678901234567890}]})",
       true},
      {R"({"columns":[{"id":"a\u0000b","name":"\ud83c\udfb5\/"}]})", true},
      {"{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", true},
      // The document reader reads these too, but only from the whole document.
      {"{" + list + ",\"cards\":[" + card + R"(,"position":"x","position":2}]})", false},
      {"{" + list + ",\"cards\":[" + card + "}],\"cards\":[]}", false},
      {"{" + list + "," + list + "}", false},
      // Not boards at all.
      {"{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}", false},
      {"[]", false},
      {"5", false},
      {"", false},
      {"{} {}", false},
      {"{\"cards\":[", false},
      {R"({"cards":{}})", false},
      {R"({"cards":null})", false},
      {R"({"cards":[[]]})", false},
      {R"({"cards":["x"]})", false},
      {R"({"columns":[5]})", false},
      {R"({"columns":[{"id":"a"}]})", false},
      {R"({"columns":[{"id":null,"name":"A"}]})", false},
      {R"({"columns":[{"id":"a","name":"A","color":1}]})", false},
      {R"({"columns":[{"id":"a","name":"A","collapsed":"no"}]})", false},
      {R"({"columns":[{"id":"a","name":{}}]})", false},
      {R"({"cards":[{"id":"1","label":"l","column":"a","filePath":"/f"}]})", false},
      {"{\"cards\":[" + card + R"(,"durationMs":-1}]})", false},
      {"{\"cards\":[" + card + R"(,"durationMs":1.0}]})", false},
      {"{\"cards\":[" + card + R"(,"durationMs":null}]})", false},
      {"{\"cards\":[" + card + R"(,"position":null}]})", false},
      {"{\"cards\":[" + card + R"(,"position":false}]})", false},
      {"{\"cards\":[" + card + R"(,"artist":null}]})", false},
      {"{\"cards\":[" + card + R"(,"id":7}]})", false},
      {"{\"cards\":[" + card + R"(,"exists":"yes"}]})", false},
      {"{\"cards\":[" + card + R"(,"autoNext":[]}]})", false},
      {"{\"cards\":[" + card + R"(,"position":1e999}]})", false},
      {R"({"x":"\ud800"})", false},
  };
  for (const auto& c : cases) {
    auto read = read_stored_board(c.text);
    EXPECT_EQ(read.has_value(), c.taken) << c.text;
    // Compares whole optionals, so a text taken here but refused by the document route fails too.
    if (read) EXPECT_EQ(read, read_as_document(c.text)) << c.text;
  }
}

}  // namespace
