/*
 * Pins how a library from outside is read, checked, merged into a board and written out again. A
 * file goes through read_import_file for its text, parse_import_text for its JSON and parse_upload
 * for its lists and carts; append_lists then joins one board onto another, and preview_append
 * foretells its list counts. Each reading or merging step gives a value or an error, and many
 * error texts are compared word for word, so rewording one means changing its test as well. Small
 * builders in the unnamed namespace make the JSON values and boards.
 */
#include "plenko_core/library.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plenko_testing/test_support.hpp"

namespace fs = std::filesystem;
namespace library = plenko_core::library;
namespace board = plenko_core::board;
using library::Json;

namespace {

// Predictable ids: "new-1", "new-2", ...
class CountingIds : public board::IdSource {
 public:
  // Lists and carts draw from the same counter, so the numbers in an expected result also show the
  // order in which ids were asked for.
  std::string next_id() override { return "new-" + std::to_string(++n_); }

 private:
  int n_ = 0;
};

// The problems of a value that must be refused, or a note that it was accepted.
std::vector<std::string> problems_of(const Json& value) {
  auto upload = library::parse_upload(value);
  // The note stands in for an error list, so a value accepted by mistake shows up as a readable
  // mismatch rather than as a read of an error that is not there.
  if (upload) return {"(accepted)"};
  return upload.error();
}

Json lists(std::size_t count) {
  // Starting from an explicit array matters for a count of 0: a default-made value would be null,
  // which is refused for its shape, not as an empty "columns".
  Json columns = Json::array();
  for (std::size_t i = 0; i < count; ++i) columns.push_back({{"id", fmt::format("l{}", i)}});
  return columns;
}

board::Card cart(std::string id, std::string column, double position) {
  board::Card c;
  c.id = std::move(id);
  // Read from c.id, since the parameter was moved from on the line above. The label and the file
  // path both follow the id, which makes a cart recognisable in a failure.
  c.label = c.id;
  c.column = std::move(column);
  c.file_path = "/carts/" + c.id + ".mp3";
  c.position = position;
  return c;
}

board::Column list(std::string id, std::string name, std::optional<std::string> color = {}) {
  // The last field, the collapsed flag, stays absent, which is not the same as false when boards
  // are compared.
  return board::Column{std::move(id), std::move(name), std::move(color), std::nullopt};
}

// Gives the carts in the order the board holds them, not sorted by position, so a test can pin
// where merged carts are put.
std::vector<std::string> ids_of(const board::Board& b) {
  std::vector<std::string> out;
  for (const auto& c : b.cards) out.push_back(c.id);
  return out;
}

}  // namespace

// ---- parse_upload: refusals ---------------------------------------------------------------

TEST(LibraryUpload, MalformedLibrariesGiveTheirExactProblems) {
  // The same sentence answers a value that is no object, one without "columns" and one whose
  // "columns" is not an array.
  const std::string shape =
      "expected an object with a \"columns\" array, the shape of library.json";
  struct Case {
    const char* value;
    std::vector<std::string> problems;
  };
  // The values are raw strings, so a backslash belongs to the JSON: " \t" is a space and a tab,
  // and counts as an empty id. Repeated ids are each reported against the first holder, so the
  // third "a" points to columns[0] and not to columns[1]. A cart or list is named by its index,
  // with its id added where it has a usable one. A colour needs the # and six hexadecimal digits
  // with nothing around them.
  const Case cases[] = {
      // Fatal shapes stand alone, whatever else is wrong.
      {R"([{"columns":[]}])", {shape}},
      {R"("library")", {shape}},
      {R"({})", {shape}},
      {R"({"columns":{"id":"a"}})", {shape}},
      {R"({"columns":null,"cards":[]})", {shape}},
      {R"({"columns":[],"cards":5})", {"\"columns\" is empty: a board needs at least one list"}},
      // Listed problems: "cards" first, then every list, then every cart.
      {R"({"columns":[{"id":"a"}],"cards":5})", {"\"cards\" must be an array"}},
      {R"({"cards":{},"columns":[{"id":""}]})",
       {"\"cards\" must be an array", "columns[0]: \"id\" must be a non-empty string"}},
      {R"({"columns":[5,{"id":" \t"},{"id":7,"name":"x"},
                      {"id":"a","name":3,"color":"#0d47a","collapsed":"no"}]})",
       {"columns[0]: not an object", "columns[1]: \"id\" must be a non-empty string",
        "columns[2]: \"id\" must be a non-empty string",
        "columns[3] (id \"a\"): \"name\" must be a string",
        "columns[3] (id \"a\"): \"color\" must be a colour such as \"#0d47a1\"",
        "columns[3] (id \"a\"): \"collapsed\" must be true or false"}},
      {R"({"columns":[{"id":"a"},{"id":"a"},{"id":"a"}]})",
       {"columns[1] (id \"a\"): the id is already used by columns[0]",
        "columns[2] (id \"a\"): the id is already used by columns[0]"}},
      {R"({"columns":[{"id":"a\"b\\c\n"},{"id":"a\"b\\c\n"}]})",
       {R"(columns[1] (id "a\"b\\c\n"): the id is already used by columns[0])"}},
      // DEL and the C1 controls are control characters too.
      {R"({"columns":[{"id":"x\u007f\u0085é"},{"id":"x\u007f\u0085é"}],
           "cards":[{"column":"\u0080","filePath":"/x"}]})",
       {R"(columns[1] (id "x\u007f\u0085é"): the id is already used by columns[0])",
        R"(cards[0]: "column" "\u0080" names no list in "columns")"}},
      {R"({"columns":[{"id":"a","color":"0d47a1"},{"id":"b","color":"#0d47a1 "},
                      {"id":"c","color":"#0d47ag"},{"id":"d","color":255}]})",
       {"columns[0] (id \"a\"): \"color\" must be a colour such as \"#0d47a1\"",
        "columns[1] (id \"b\"): \"color\" must be a colour such as \"#0d47a1\"",
        "columns[2] (id \"c\"): \"color\" must be a colour such as \"#0d47a1\"",
        "columns[3] (id \"d\"): \"color\" must be a colour such as \"#0d47a1\""}},
      {R"({"columns":[{"id":"a"}],"cards":[7,{"id":12,"column":"a","filePath":"/x"}]})",
       {"cards[0]: not an object", "cards[1]: \"id\" must be a string"}},
      {R"({"columns":[{"id":"a"}],"cards":[{"column":"x","filePath":"/x"},
                                            {"column":7,"filePath":"/x"},
                                            {"column":" ","filePath":"/x"},
                                            {"filePath":"/x"}]})",
       {"cards[0]: \"column\" \"x\" names no list in \"columns\"",
        "cards[1]: \"column\" must be the id of a list in \"columns\"",
        "cards[2]: \"column\" must be the id of a list in \"columns\"",
        "cards[3]: \"column\" must be the id of a list in \"columns\""}},
      {R"({"columns":[{"id":"a"}],"cards":[{"id":"c","column":"a","filePath":" ","label":1,
          "artist":false,"durationMs":-1,"position":"1","autoNext":1}]})",
       {"cards[0] (id \"c\"): \"filePath\" must be a non-empty string",
        "cards[0] (id \"c\"): \"label\" must be a string",
        "cards[0] (id \"c\"): \"artist\" must be a string",
        "cards[0] (id \"c\"): \"durationMs\" must be a number of milliseconds, 0 or more",
        "cards[0] (id \"c\"): \"position\" must be a number",
        "cards[0] (id \"c\"): \"autoNext\" must be true or false"}},
      {R"({"columns":[{"id":"a"}],"cards":[{"column":"a","filePath":"/x","durationMs":-0.5},
                                            {"column":"a","filePath":"/x","durationMs":"12"},
                                            {"column":"a","filePath":"/x","durationMs":true}]})",
       {"cards[0]: \"durationMs\" must be a number of milliseconds, 0 or more",
        "cards[1]: \"durationMs\" must be a number of milliseconds, 0 or more",
        "cards[2]: \"durationMs\" must be a number of milliseconds, 0 or more"}},
      {R"({"columns":[{"id":"a"}],"cards":[{"id":"x","column":"a","filePath":"/1"},
                                            {"id":"x","column":"a","filePath":"/2"},
                                            {"id":"x","column":"a","filePath":"/3"}]})",
       {"cards[1] (id \"x\"): the id is already used by cards[0]",
        "cards[2] (id \"x\"): the id is already used by cards[0]"}},
      // A problem in a list does not make its carts' list unknown.
      {R"({"columns":[{"id":"a","color":"red"}],"cards":[{"column":"a","filePath":"/x"}]})",
       {"columns[0] (id \"a\"): \"color\" must be a colour such as \"#0d47a1\""}},
  };
  for (const auto& c : cases) {
    // The whole list is compared, so a missing problem, an extra one or a changed order fails. The
    // JSON text is printed to tell the cases apart.
    EXPECT_EQ(problems_of(Json::parse(c.value)), c.problems) << c.value;
  }
}

TEST(LibraryUpload, CountLimitsAreFatalAndInclusive) {
  // The "cards" of 5 is a fault too, but the limit on lists ends the check first and is the sole
  // problem given.
  Json value = {{"columns", lists(17)}, {"cards", 5}};
  EXPECT_EQ(problems_of(value), std::vector<std::string>{"17 lists: a board holds at most 16"});
  // Sixteen is still allowed, and "cards" may be left out altogether.
  value = {{"columns", lists(16)}};
  EXPECT_EQ(problems_of(value), std::vector<std::string>{"(accepted)"});

  Json cards = Json::array();
  // No cart has an id or a position here; both may be absent.
  for (int i = 0; i < 9999; ++i) cards.push_back({{"column", "l0"}, {"filePath", "/x.mp3"}});
  value = {{"columns", lists(1)}, {"cards", cards}};
  auto upload = library::parse_upload(value);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->cards.size(), 9999u);
  // Carts without positions are spaced 1000 apart from 1000 on, so the last of 9999 stands at 9999
  // * 1000 = 9999000.
  EXPECT_EQ(upload->cards.back().position, 9999000.0);

  // The 10000th entry is not even an object. The two checks below show that neither this nor the
  // count is mentioned when "columns" is empty, and that the count alone is given when the lists
  // are in order.
  cards.push_back(7);
  value = {{"columns", lists(0)}, {"cards", cards}};
  EXPECT_EQ(problems_of(value),
            std::vector<std::string>{"\"columns\" is empty: a board needs at least one list"});
  value = {{"columns", lists(2)}, {"cards", cards}};
  EXPECT_EQ(problems_of(value), std::vector<std::string>{"10000 carts: at most 9999 are accepted"});
}

// ---- parse_upload: what is accepted --------------------------------------------------------

TEST(LibraryUpload, ListsGetDefaultsAndLowerCaseColours) {
  Json columns = Json::array();
  for (int i = 0; i < 10; ++i) columns.push_back({{"id", fmt::format("l{}", i)}});
  // A blank or null name counts as none and is replaced by a default that depends on the list's
  // place: the second list becomes "Beds", the third "Liners". The tenth gets "List 10", counted
  // from 1.
  columns[1]["name"] = "   ";
  columns[2]["name"] = nullptr;
  // A name with something in it keeps its outer spaces, unlike the comparison in append_lists,
  // which trims.
  columns[3]["name"] = " Beds ";
  columns[4]["color"] = "#0D47A1";
  columns[5]["collapsed"] = true;
  columns[6]["collapsed"] = nullptr;
  // Unknown keys, here and at the top level below, are passed over without a problem.
  columns[7]["unknown"] = {1, 2};
  columns[8]["id"] = " l8 ";
  // A null "cards" means no carts, while a number or an object in its place is refused.
  auto upload = library::parse_upload({{"columns", columns}, {"cards", nullptr}, {"extra", 1}});
  ASSERT_TRUE(upload) << upload.error().front();
  ASSERT_EQ(upload->columns.size(), 10u);
  EXPECT_TRUE(upload->cards.empty());
  const auto& c = upload->columns;
  EXPECT_EQ(c[0], (library::UploadColumn{"l0", "Jingles", std::nullopt, false}));
  EXPECT_EQ(c[1].name, "Beds");
  EXPECT_EQ(c[2].name, "Liners");
  EXPECT_EQ(c[3].name, " Beds ");
  // The colour was given as #0D47A1; it is lowered when read, so later comparisons need not care
  // about case.
  EXPECT_EQ(c[4].color, "#0d47a1");
  EXPECT_TRUE(c[5].collapsed);
  EXPECT_FALSE(c[6].collapsed);
  EXPECT_EQ(c[8].id, " l8 ") << "ids are kept exactly as written";
  EXPECT_EQ(c[9].name, "List 10");
}

TEST(LibraryUpload, CartsKeepWhatIsGivenAndLineUpWithoutPositions) {
  Json value = Json::parse(R"({
    "columns": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
    "cards": [
      {"column": "a", "filePath": "/a1.mp3", "id": "a", "label": "Intro", "artist": "",
       "durationMs": 1500.5, "autoNext": true, "exists": "ignored"},
      {"column": "a", "filePath": "/a2.mp3", "id": "  ", "label": " ", "durationMs": 2.4},
      {"column": "a", "filePath": "/a3.mp3", "id": null, "label": null, "artist": null,
       "durationMs": 0, "position": null, "autoNext": null},
      {"column": "b", "filePath": "/b1.mp3", "position": 5000, "durationMs": -0.0},
      {"column": "b", "filePath": "/b2.mp3", "durationMs": 1e30},
      {"column": "c", "filePath": "/c1.mp3", "position": -200},
      {"column": "c", "filePath": "/c2.mp3", "durationMs": 18446744073709551615},
      {"column": "b", "filePath": "/b3.mp3", "position": 100},
      {"column": "b", "filePath": "/b4.mp3", "durationMs": -0}
    ]})");
  // Just one cart is spoiled, and the whole upload is refused: there is no partial result to use.
  value["cards"][8]["position"] = "late";
  auto refused = library::parse_upload(value);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::vector<std::string>{"cards[8]: \"position\" must be a number"});

  // Removing the key makes the same value acceptable, and the last cart now has to be placed
  // automatically.
  value["cards"][8].erase("position");
  auto upload = library::parse_upload(value);
  ASSERT_TRUE(upload) << upload.error().front();
  const auto& k = upload->cards;
  ASSERT_EQ(k.size(), 9u);
  // The first field is the cart's place in "cards". The duration is rounded to whole milliseconds,
  // 1500.5 up to 1501, and an artist given as "" stays an empty string rather than becoming
  // absent.
  EXPECT_EQ(k[0], (library::UploadCard{0, "a", "a", "/a1.mp3", "Intro", "", 1501, 1000.0, true}));
  // A blank id or label is treated as not given, and 2.4 ms rounds down to 2. The position is 1000
  // past the cart before it in list a.
  EXPECT_EQ(k[1], (library::UploadCard{1, std::nullopt, "a", "/a2.mp3", std::nullopt, std::nullopt,
                                       2, 2000.0, false}));
  // A duration of 0 means unknown and comes out absent, as do the null id, label and artist.
  EXPECT_EQ(k[2], (library::UploadCard{2, std::nullopt, "a", "/a3.mp3", std::nullopt, std::nullopt,
                                       std::nullopt, 3000.0, false}));
  EXPECT_EQ(k[3].position, 5000.0);
  // The duration was written -0.0, which is not below 0: it is accepted and, like 0, read as
  // absent.
  EXPECT_EQ(k[3].duration_ms, std::nullopt);
  EXPECT_EQ(k[4].position, 6000.0);
  // 1e30 does not fit in 64 bits, so it is held at the largest value instead of wrapping round.
  EXPECT_EQ(k[4].duration_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(k[5].position, -200.0);
  // The largest position in list c is -200, and -200 + 1000 = 800. Negative positions count as
  // they are here, whereas append_lists starts from 0 at the least.
  EXPECT_EQ(k[6].position, 800.0);
  EXPECT_EQ(k[6].duration_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(k[7].position, 100.0) << "a given position is kept even when lower";
  // By then list b holds 5000, 6000 and 100. The next place follows from 6000, not from the 100
  // that came last.
  EXPECT_EQ(k[8].position, 7000.0) << "placed after the largest position of its list";
  EXPECT_EQ(k[8].index, 8u);
  EXPECT_EQ(k[8].duration_ms, std::nullopt);
}

// Uniqueness is checked within the lists and within the carts, so a cart may share its id with a
// list, even its own.
TEST(LibraryUpload, CartIdsAndListIdsAreCheckedApart) {
  auto upload = library::parse_upload(Json::parse(
      R"({"columns":[{"id":"x"}],"cards":[{"id":"x","column":"x","filePath":"/x.mp3"}]})"));
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->cards[0].id, "x");
}

// ---- describe_problems ---------------------------------------------------------------------

TEST(LibraryProblems, OneProblemOrAHeadingWithAtMostTen) {
  // A single problem gets the heading without a count; from two on the heading gives the number.
  EXPECT_EQ(library::describe_problems({"cards[0]: not an object"}),
            "not a Plenko library:\n- cards[0]: not an object");
  EXPECT_EQ(library::describe_problems({"one", "two"}),
            "not a Plenko library: 2 problems\n- one\n- two");

  // Eleven is the smallest number that overflows the ten lines. The heading still gives the full
  // count, and the last line says how many are left out.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(fmt::format("p{}", i));
  EXPECT_EQ(library::describe_problems(eleven),
            "not a Plenko library: 11 problems\n- p0\n- p1\n- p2\n- p3\n- p4\n- p5\n- p6\n- p7\n"
            "- p8\n- p9\n- \u2026 and 1 more");
}

// ---- append_lists and preview_append --------------------------------------------------------

TEST(LibraryAppend, MergesByTrimmedUnicodeNameAfterTheLargestPosition) {
  // The two names that differ only in the case of their first letter, a two-byte character in
  // UTF-8, show that folding case byte by byte for ASCII alone would not be enough.
  board::Board current;
  current.columns = {list("j", "Jingles", "#112233"), list("u", "\xC3\x84rger")};  // Ärger
  current.cards = {cart("j1", "j", 1000), cart("j2", "j", 4000), cart("u1", "u", -500)};

  board::Board incoming;
  // The colour #ffffff must be lost: a list that joins an existing one brings only its carts.
  incoming.columns = {list("in-j", "  JINGLES \t", "#ffffff"), list("in-u", "\xC3\xA4RGER")};
  // The orphan names a list that is not in the incoming board. It is dropped without an error and
  // is not counted, which is why four carts are expected from five.
  incoming.cards = {cart("n2", "in-j", 20), cart("n1", "in-j", 10), cart("n3", "in-j", 10),
                    cart("v1", "in-u", 7), cart("orphan", "nowhere", 1)};

  CountingIds ids;
  auto out = library::append_lists(current, incoming, ids);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->merged_columns, 2u);
  EXPECT_EQ(out->new_columns, 0u);
  EXPECT_EQ(out->cards, 4u);
  EXPECT_EQ(out->board.columns, current.columns) << "merged lists keep name, colour and id";
  // Existing carts stay first and the new ones follow list by list, each list's carts sorted by
  // their incoming position, not by their order in the board.
  ASSERT_EQ(ids_of(out->board),
            (std::vector<std::string>{"j1", "j2", "u1", "n1", "n3", "n2", "v1"}));
  // List j ends at 4000, so the three carts get 5000, 6000 and 7000. Their own positions 10, 10
  // and 20 decide only the order.
  EXPECT_EQ(out->board.cards[3].position, 5000.0);
  EXPECT_EQ(out->board.cards[3].column, "j");
  EXPECT_EQ(out->board.cards[4].position, 6000.0) << "equal positions keep the incoming order";
  EXPECT_EQ(out->board.cards[5].position, 7000.0);
  // List u ends at -500, which is raised to 0 before 1000 is added.
  EXPECT_EQ(out->board.cards[6].position, 1000.0) << "a base below 0 counts as 0";
  EXPECT_EQ(out->board.cards[6].column, "u");
}

TEST(LibraryAppend, NewListsAndCartsGetNewIdsOnlyWhereTaken) {
  board::Board current;
  current.columns = {list("a", "Jingles")};
  current.cards = {cart("c1", "a", 1000)};

  board::Board incoming;
  // The incoming id "a" belongs to Jingles on the board but to Beds here. Lists are matched by
  // name, so its carts must not land in Jingles.
  incoming.columns = {list("a", "Beds"), list("b", "Beds"), list("c", "Promos")};
  incoming.cards = {cart("c1", "a", 300), cart("c2", "a", 200), cart("c3", "b", 50),
                    cart("c2", "c", 9)};

  // Three ids are handed out: new-1 for the first Beds list, new-2 for cart c1, and new-3 for the
  // second c2, whose id was used up by the c2 just added.
  CountingIds ids;
  auto out = library::append_lists(current, incoming, ids);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->merged_columns, 1u) << "the second Beds joins the Beds added just before";
  EXPECT_EQ(out->new_columns, 2u);
  EXPECT_EQ(out->cards, 4u);
  ASSERT_EQ(out->board.columns.size(), 3u);
  EXPECT_EQ(out->board.columns[1], list("new-1", "Beds"));
  // The id "c" is free on the board, so it is kept rather than replaced.
  EXPECT_EQ(out->board.columns[2], list("c", "Promos"));
  // New list: positions kept, sorted by position; c1 is taken on the board.
  EXPECT_EQ(ids_of(out->board), (std::vector<std::string>{"c1", "c2", "new-2", "c3", "new-3"}));
  EXPECT_EQ(out->board.cards[1].position, 200.0);
  EXPECT_EQ(out->board.cards[2].position, 300.0);
  EXPECT_EQ(out->board.cards[2].column, "new-1");
  EXPECT_EQ(out->board.cards[3].column, "new-1");
  // The second Beds list is merged, not new, so its cart loses its position 50 and goes 1000 after
  // the largest one there: 300 + 1000 = 1300.
  EXPECT_EQ(out->board.cards[3].position, 1300.0);
  EXPECT_EQ(out->board.cards[4].column, "c");
  // The result is a board of its own; the one passed in keeps its single cart.
  EXPECT_EQ(current.cards.size(), 1u);
}

TEST(LibraryAppend, RefusedWhenTheResultWouldBeTooLarge) {
  board::Board full;
  // Sixteen lists with differing names fill the board, and "Extra" matches none of them, so it
  // cannot be merged and would be the seventeenth.
  for (int i = 0; i < 16; ++i)
    full.columns.push_back(list(fmt::format("l{}", i), fmt::format("L{}", i)));
  board::Board one_more;
  one_more.columns = {list("x", "Extra")};
  EXPECT_EQ(library::append_lists(full, one_more).error(),
            "appending would make 17 lists; a board holds at most 16");

  board::Board big;
  big.columns = {list("a", "Jingles")};
  for (int i = 0; i < 9999; ++i) big.cards.push_back(cart(fmt::format("c{}", i), "a", i));
  board::Board extra;
  // Its name matches Jingles apart from case, so no list is added and the limit on carts is the
  // only one in play.
  extra.columns = {list("b", "jingles")};
  extra.cards = {cart("z", "b", 0)};
  EXPECT_EQ(library::append_lists(big, extra).error(),
            "appending would make 10000 carts; a library may hold at most 9999");
  // With no cart to add the total stays at exactly 9999, which is allowed, and the merge succeeds.
  extra.cards.clear();
  EXPECT_TRUE(library::append_lists(big, extra));
}

TEST(LibraryAppend, PreviewCountsLikeTheMerge) {
  // The preview takes the parsed upload directly and needs no ids; its counts must agree with what
  // append_lists would report.
  board::Board current;
  current.columns = {list("a", "Jingles"), list("b", "Liners")};
  auto upload = library::parse_upload(Json::parse(
      R"({"columns":[{"id":"1","name":"Beds"},{"id":"2","name":"beds"},
                     {"id":"3","name":" JINGLES "},{"id":"4"}]})"));
  ASSERT_TRUE(upload);
  // The fourth list is named by its position: "Idents", which is new.
  EXPECT_EQ(library::preview_append(current, *upload), (library::AppendPreview{2, 2}));
}

// ---- export -------------------------------------------------------------------------------

TEST(LibraryExport, TextIsTheStoredDocumentForm) {
  board::Board b;
  b.columns = {list("a", "Jingles", "#0d47a1")};
  b.cards = {cart("c", "a", 1000)};
  b.cards[0].artist = "Band";
  b.cards[0].duration_ms = 1234;
  // Keys come in alphabetical order, indented by two spaces and without a final newline. Fields
  // that are absent, such as autoNext or collapsed, are left out rather than written as null, and
  // a whole position still shows its decimal point.
  EXPECT_EQ(library::export_text(b),
            "{\n"
            "  \"cards\": [\n"
            "    {\n"
            "      \"artist\": \"Band\",\n"
            "      \"column\": \"a\",\n"
            "      \"durationMs\": 1234,\n"
            "      \"filePath\": \"/carts/c.mp3\",\n"
            "      \"id\": \"c\",\n"
            "      \"label\": \"c\",\n"
            "      \"position\": 1000.0\n"
            "    }\n"
            "  ],\n"
            "  \"columns\": [\n"
            "    {\n"
            "      \"color\": \"#0d47a1\",\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"Jingles\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(LibraryExport, FileNameIsTheUtcDateAndNeverBefore1970) {
  using namespace std::chrono;
  struct Case {
    sys_time<milliseconds> at;
    const char* name;
  };
  // The last millisecond of a day still belongs to that day. One millisecond before the epoch
  // would fall in 1969, so it is held at 1970-01-01 like any earlier time.
  const Case cases[] = {
      {sys_days{2025y / March / 7} + 23h + 59min + 59s + 999ms, "plenko-library-2025-03-07.json"},
      {sys_days{2024y / February / 29}, "plenko-library-2024-02-29.json"},
      {sys_time<milliseconds>{}, "plenko-library-1970-01-01.json"},
      {sys_time<milliseconds>{} - 1ms, "plenko-library-1970-01-01.json"},
      {sys_days{1969y / July / 20}, "plenko-library-1970-01-01.json"},
  };
  for (const auto& c : cases) {
    // The cases are in milliseconds for ease of writing and are converted to the clock's own
    // duration for the call.
    EXPECT_EQ(library::export_file_name(time_point_cast<system_clock::duration>(c.at)), c.name);
  }
}

// ---- reading library files ---------------------------------------------------------------

TEST(LibraryFile, SizeLimitIsInclusiveAndKeptWithoutLoadingTheFile) {
  plenko_test::TempHome home;
  const fs::path exact = home.path() / "exact.json";
  // Spaces are no JSON, but reading does not parse: only the size and the encoding matter at this
  // step.
  plenko_test::write_file(exact, std::string(library::kMaxFileBytes, ' '));
  auto text = library::read_import_file(exact.string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), library::kMaxFileBytes);

  const fs::path over = home.path() / "over.json";
  plenko_test::write_file(over, std::string(9'000'000, ' '));
  // A megabyte is 1024 * 1024 bytes here: 9000000 / 1048576 is about 8.58, shown as 8.6.
  EXPECT_EQ(library::read_import_file(over.string()).error(),
            "the file is 8.6 MB; a library file may be at most 8 MB");
}

TEST(LibraryFile, OnlyRegularUtf8FilesAreRead) {
  plenko_test::TempHome home;
  const fs::path dir = home.path();
  plenko_test::write_file(dir / "bom.json", "\xEF\xBB\xBF{}");
  // The byte E9 is an accented letter in Latin-1, but in UTF-8 it opens a longer sequence that the
  // quote after it breaks off.
  plenko_test::write_file(dir / "latin1.json", "{\"name\":\"Caf\xE9\"}");
  fs::create_directories(dir / "folder.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink(dir / "bom.json", dir / "link.json");

  // The byte order mark is still in the text; taking it off is left to parse_import_text.
  EXPECT_EQ(library::read_import_file((dir / "bom.json").string()), "\xEF\xBB\xBF{}");
  // A link is followed, so what counts is the kind of file it leads to.
  EXPECT_EQ(library::read_import_file((dir / "link.json").string()), "\xEF\xBB\xBF{}");
  EXPECT_EQ(library::read_import_file((dir / "latin1.json").string()).error(),
            "not a text file: a library is JSON in UTF-8");
  const std::string missing = (dir / "missing.json").string();
  EXPECT_EQ(library::read_import_file(missing).error(), missing + ": No such file or directory");
  const std::string folder = (dir / "folder.json").string();
  EXPECT_EQ(library::read_import_file(folder).error(), folder + ": not a file");
  // Returns at once: a FIFO is never opened, so no writer is waited for.
  const std::string fifo = (dir / "fifo.json").string();
  EXPECT_EQ(library::read_import_file(fifo).error(), fifo + ": not a file");
  // A device that never ends would otherwise be read up to the limit and blamed for its size.
  EXPECT_EQ(library::read_import_file("/dev/zero").error(), "/dev/zero: not a file");
  // The name must not stop at a NUL and read the file before it.
  const std::string cut = (dir / "bom.json").string() + std::string("\0.txt", 5);
  EXPECT_EQ(library::read_import_file(cut).error(),
            cut + ": file name contained an unexpected NUL byte");
  // A regular file whose size says 0 is still read to its end (the reading is not bounded by
  // the size the metadata claims, only by the limit).
  auto status = library::read_import_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  // "Pid:" stands on a later line than "Name:", so finding it shows that reading went past the
  // start.
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

TEST(LibraryFile, ImportTextSkipsOneByteOrderMarkAndNamesJsonFaults) {
  EXPECT_EQ(library::parse_import_text("\xEF\xBB\xBF{\"columns\":[]}"),
            Json::parse(R"({"columns":[]})"));
  // Two of the mark's three bytes are no mark. They stay in the text and are reported as a JSON
  // fault.
  auto two_bytes = library::parse_import_text("\xEF\xBB");
  ASSERT_FALSE(two_bytes);
  EXPECT_TRUE(two_bytes.error().starts_with("not a JSON file: ")) << two_bytes.error();
  auto broken = library::parse_import_text("{\"columns\": [");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("not a JSON file: ")) << broken.error();

  // The limit holds for text handed over directly, too. One byte over rounds to 8.0, which is why
  // the message shows the same number twice; a blank text within the limit would be a syntax fault
  // instead.
  EXPECT_EQ(library::parse_import_text(std::string(library::kMaxFileBytes + 1, ' ')).error(),
            "the file is 8.0 MB; a library file may be at most 8 MB");
  // Brackets alone must not build a value millions of levels deep.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(library::parse_import_text(deep).error(),
            "not a JSON file: nested more than 128 levels deep");
  // The closing brackets are there, so depth is the only thing the bound could object to, and 100
  // is within it.
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(library::parse_import_text(fine));
}

TEST(LibraryFile, ImportTextTakesOneByteOrderMarkAndNoMore) {
  // Only the first mark is taken off; the second is then an unexpected character where the value
  // should begin.
  auto twice = library::parse_import_text("\xEF\xBB\xBF\xEF\xBB\xBF{\"columns\":[]}");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("not a JSON file: ")) << twice.error();
  EXPECT_EQ(library::parse_import_text("\xEF\xBB\xBF[]"), Json::array());
  // Both sides of the bound are checked through this entry point as well: 128 levels give the
  // value, 129 an error.
  EXPECT_EQ(library::parse_import_text(std::string(128, '[') + std::string(128, ']')).value(),
            Json::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(library::parse_import_text(std::string(129, '[') + std::string(129, ']')));
}

TEST(LibraryFile, TitleFromFileName) {
  // Both kinds of slash separate folders. Only the last extension goes, so y.tar.gz leaves y.tar;
  // a dot at the very start does not begin an extension, and a path ending in a slash has no
  // title.
  const std::pair<const char*, const char*> cases[] = {
      {"/music/Intro.mp3", "Intro"},
      {"C:\\carts\\a.b.wav", "a.b"},
      {"/x/.hidden", ".hidden"},
      {"noext", "noext"},
      {"/music/", ""},
      {"/x/y.tar.gz", "y.tar"},
  };
  for (const auto& [path, title] : cases)
    EXPECT_EQ(library::title_from_filename(path), title) << path;
}
