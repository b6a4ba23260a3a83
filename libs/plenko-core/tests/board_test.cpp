/*
 * Checks the board model, in which a card names its list by id and its place there by a
 * floating-point position. Small boards built by the helpers are changed through Board's methods,
 * and the tests look at the positions, the order and the return values that result. Selection
 * works on top of a board: it holds a chosen card for a list and falls back to the list's first
 * card when the choice no longer fits. The JSON tests cover both written forms, the strict reading
 * of from_json, and adopt, which drops unusable entries before the board is used.
 */
#include "plenko_core/board.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "plenko_core/config.hpp"

using namespace plenko_core::board;

namespace {

// Predictable ids: "id-1", "id-2", ...
class CountingIds : public IdSource {
 public:
  // Counts up before use, so a fresh object starts at "id-1". The count runs on over later calls,
  // so expected ids depend on what has drawn from the same object before.
  std::string next_id() override { return "id-" + std::to_string(++n_); }

 private:
  int n_ = 0;
};

Card card(std::string id, std::string column, double position = 0.0) {
  Card c;
  c.id = std::move(id);
  // Taken from c.id because the parameter has already been moved from.
  c.label = c.id;
  c.column = std::move(column);
  c.file_path = "/music/" + c.id + ".mp3";
  c.position = position;
  return c;
}

// Lists "a", "b", "c", ... with the given cards stored as they are (positions kept).
Board board_of(std::size_t lists, std::vector<Card> cards = {}) {
  Board b;
  for (std::size_t i = 0; i < lists; ++i) {
    // Ids are single letters counted from 'a', while default names count from 1: list "a" is
    // "Jingles" and list "b" is "Beds".
    b.columns.push_back(Column{std::string(1, char('a' + i)), default_column_name(i + 1), {}, {}});
  }
  b.cards = std::move(cards);
  return b;
}

// Turns card pointers into ids, so that an expected order can be written as a plain list of
// strings.
std::vector<std::string> ids_of(const std::vector<const Card*>& cards) {
  std::vector<std::string> out;
  for (const Card* c : cards) out.push_back(c->id);
  return out;
}

}  // namespace

TEST(Board, DefaultBoardAndNames) {
  CountingIds ids;
  Board b = Board::default_board(ids);
  ASSERT_EQ(b.columns.size(), 8u);
  const char* names[] = {"Jingles",  "Beds",   "Liners",  "Idents", "Sweepers & Bumpers",
                         "Stingers", "Promos", "DJ Drops"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(b.columns[i].name, names[i]);
    // Holds because ids is fresh and the lists draw from it in order: the first gets "id-1", the
    // eighth "id-8".
    EXPECT_EQ(b.columns[i].id, "id-" + std::to_string(i + 1));
    EXPECT_FALSE(b.columns[i].color);
    EXPECT_FALSE(b.columns[i].collapsed);
  }
  EXPECT_TRUE(b.cards.empty());
  // Beyond the eight built-in names the list's own number, counted from 1, makes the name.
  EXPECT_EQ(default_column_name(9), "List 9");
  EXPECT_EQ(default_column_name(16), "List 16");
}

TEST(Board, UuidsAreVersion4LowerCase) {
  Uuids ids;
  // The fixed 4 is the version digit, and [89ab] is the variant digit, whose top two bits are 1
  // and 0.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string first = ids.next_id();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, ids.next_id());
}

TEST(Board, PlacementRules) {
  Board b = board_of(2);
  ASSERT_TRUE(b.insert_card(card("x", "a", 77.0), std::nullopt));
  EXPECT_EQ(b.cards[0].position, 1000.0) << "an empty list starts at 1000 whatever was sent";
  // Moved off the round thousand to show that the next card goes 1000 after the last position,
  // 1500 + 1000 = 2500, and not to a multiple of the card count.
  b.cards[0].position = 1500.0;
  ASSERT_TRUE(b.insert_card(card("y", "a"), std::nullopt));
  EXPECT_EQ(b.cards[1].position, 2500.0);

  // List "a" holds positions 1000 and 2000, so the midpoint is 1500 and the last place is 2000 +
  // 1000 = 3000. Card "o" at 5 is in list "b" and must not affect either result.
  Board c = board_of(2, {card("p", "a", 1000.0), card("q", "a", 2000.0), card("o", "b", 5.0)});
  struct Case {
    std::optional<std::string> before;
    double expected;
  } cases[] = {
      {"p", 0.0},        // before the first: 1000 less
      {"q", 1500.0},     // before the second: midpoint
      {"o", 3000.0},     // a card of another list: last
      {"nope", 3000.0},  // no such card: last
      {std::nullopt, 3000.0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.position_in("a", k.before, std::nullopt), k.expected) << k.before.value_or("-");
  }
  // An unknown list makes insert_card refuse; the count of three afterwards shows that the card
  // was not stored anyway.
  EXPECT_FALSE(c.insert_card(card("z", "missing"), std::nullopt));
  EXPECT_EQ(c.cards.size(), 3u);

  // Two huge positions (any finite number reads from a file) still have a finite midpoint, so
  // the library written afterwards reads back.
  Board huge = board_of(1, {card("p", "a", 1.7e308), card("q", "a", 1.75e308)});
  // Adding the two neighbours before halving would overflow, as 1.7e308 + 1.75e308 is beyond the
  // largest double, about 1.797e308. The expected midpoint 1.725e308 needs a calculation whose
  // steps stay in range.
  ASSERT_TRUE(huge.insert_card(card("m", "a"), "q"));
  EXPECT_EQ(huge.cards[2].position, 1.725e308);
  auto reread = Board::from_json(Json::parse(*plenko_core::config::json_text(huge.to_document())));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, huge);
}

TEST(Board, MoveRules) {
  Board b = board_of(2, {card("p", "a", 1000.0), card("q", "a", 2000.0), card("r", "b", 1000.0)});
  // Before itself: it is excluded first, so it goes last.
  ASSERT_TRUE(b.move_card("p", "a", "p"));
  // With "p" left out, "q" at 2000 is the last card, which gives 2000 + 1000.
  EXPECT_EQ(b.cards[0].position, 3000.0);
  EXPECT_EQ(ids_of(b.cards_of_column("a")), (std::vector<std::string>{"q", "p"}));

  // "r" is first in its list at 1000, so a card placed before it gets 1000 - 1000 = 0.
  ASSERT_TRUE(b.move_card("q", "b", "r"));
  EXPECT_EQ(b.cards[1].column, "b");
  EXPECT_EQ(b.cards[1].position, 0.0);
  EXPECT_EQ(b.cards[1].id, "q") << "moving keeps storage order";

  // The copy shows that a refused move changes nothing at all, whether the list or the card is
  // unknown.
  Board before = b;
  EXPECT_FALSE(b.move_card("p", "nowhere", std::nullopt));
  EXPECT_FALSE(b.move_card("ghost", "a", std::nullopt));
  EXPECT_EQ(b, before);
}

TEST(Board, EqualPositionsKeepStorageOrder) {
  auto x = card("x", "a", 1000.0);
  // Lets advance_after go on from "x" further down; without this flag it would return nothing.
  x.auto_next = true;
  Board b = board_of(1, {x, card("y", "a", 1000.0), card("w", "a", 500.0)});
  EXPECT_EQ(ids_of(b.cards_of_column("a")), (std::vector<std::string>{"w", "x", "y"}));
  // Both numbers count from 1, and the second follows the sorted order: "w" at 500 is place 1
  // although it is stored last, and the tie at 1000 leaves "x" before "y".
  EXPECT_EQ(b.resolve_address(1, 2)->id, "x");
  EXPECT_EQ(b.resolve_address(1, 3)->id, "y");
  Selection s;
  // Sets the choice directly; unlike arm, force is given neither a board nor an on-air test.
  s.force("a", "x");
  EXPECT_EQ(s.advance_after(b, "x"), "y");
  Selection fresh;
  // With no stored choice the first card by position is armed, which is "w" and not "x", the first
  // in storage.
  EXPECT_EQ(fresh.armed(b, "a"), "w");
}

TEST(Board, ResolveAddress) {
  Board b = board_of(2, {card("r", "b", 1.0)});
  EXPECT_EQ(b.resolve_address(1, 1), nullptr) << "first list is empty";
  // Zero is out of range for the list as well as for the place, and so is a list number past the
  // end; each gives nullptr.
  EXPECT_EQ(b.resolve_address(0, 1), nullptr);
  EXPECT_EQ(b.resolve_address(2, 0), nullptr);
  EXPECT_EQ(b.resolve_address(3, 1), nullptr);
  EXPECT_EQ(b.resolve_address(2, 1)->id, "r");
}

TEST(Board, ColumnCount) {
  CountingIds ids;
  Board b = board_of(3);
  // The return value is the number of cards moved, zero here as the board has none. The count is
  // kept within 1 to 16, so 0 leaves one list and 17 gives sixteen.
  EXPECT_EQ(b.set_column_count(0, ids), 0u);
  EXPECT_EQ(b.columns.size(), 1u);
  EXPECT_EQ(b.set_column_count(17, ids), 0u);
  EXPECT_EQ(b.columns.size(), 16u);
  Board same = b;
  // Asking for the size the board already has must leave ids and names alone, hence the comparison
  // of whole boards.
  EXPECT_EQ(b.set_column_count(16, ids), 0u);
  EXPECT_EQ(b, same);

  Board grow = board_of(3);
  // Seven lists are added to three, and each new one is named by its place: the fourth is
  // "Idents", the tenth "List 10".
  grow.set_column_count(10, ids);
  std::vector<std::string> names;
  for (const auto& c : grow.columns) names.push_back(c.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Jingles", "Beds", "Liners", "Idents", "Sweepers & Bumpers",
                                      "Stingers", "Promos", "DJ Drops", "List 9", "List 10"}));
  EXPECT_FALSE(grow.columns[9].color);
  EXPECT_FALSE(grow.columns[9].collapsed);
}

// Cards of removed lists go to the end of the last kept list, 1000 apart. With a card at 4000
// there, they get 5000, 6000 and 7000. An empty list gives 1000, 2000 and 3000, and so does one
// whose last position is -50: a negative position does not pull the start down to 950.
TEST(Board, ShrinkingMovesCardsAfterTheLastKeptList) {
  CountingIds ids;
  struct Case {
    std::vector<Card> list3;
    std::vector<double> expected;
  } cases[] = {
      {{card("k", "c", 4000.0)}, {5000.0, 6000.0, 7000.0}},
      {{}, {1000.0, 2000.0, 3000.0}},
      {{card("k", "c", -50.0)}, {1000.0, 2000.0, 3000.0}},
  };
  for (const auto& k : cases) {
    // Positions 9, 1 and 3 disagree with the storage order on purpose, and the lists are mixed, so
    // sorting by position or going list by list would give a different result.
    std::vector<Card> cards = {card("d1", "d", 9.0), card("e1", "e", 1.0), card("d2", "d", 3.0)};
    // The kept card goes in last, so indexes 0 to 2 below are the moved ones.
    cards.insert(cards.end(), k.list3.begin(), k.list3.end());
    Board b = board_of(5, cards);
    EXPECT_EQ(b.set_column_count(3, ids), 3u);
    ASSERT_EQ(b.columns.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(b.cards[i].column, "c");
      EXPECT_EQ(b.cards[i].position, k.expected[i]) << "storage order decides";
    }
  }
}

TEST(Board, RenameColorTags) {
  Board b = board_of(2, {card("x", "a")});
  // The last entry is a no-break space and an ideographic space, so blank covers more than ASCII
  // white space.
  for (const char* blank : {"", "   ", "\t\n", "\u00a0\u3000"}) {
    // Set again in each round; otherwise the name "Beds" from the round before would satisfy the
    // check even if the rename did nothing.
    b.columns[1].name = "Custom";
    ASSERT_TRUE(b.rename_column("b", blank));
    EXPECT_EQ(b.columns[1].name, "Beds") << blank;
  }
  // A name with some visible text is stored unchanged, its outer spaces included.
  ASSERT_TRUE(b.rename_column("b", " Morning "));
  EXPECT_EQ(b.columns[1].name, " Morning ");
  EXPECT_FALSE(b.rename_column("zz", "x"));
  b.columns[0].name = "Custom";
  b.reset_column_names();
  EXPECT_EQ(b.columns[0].name, "Jingles");

  // An empty colour is a value of its own and is written out; std::nullopt is what removes the
  // member.
  ASSERT_TRUE(b.set_column_color("a", ""));
  EXPECT_EQ(b.columns[0].to_json().dump(), R"({"id":"a","name":"Jingles","color":""})");
  ASSERT_TRUE(b.set_column_color("a", std::nullopt));
  EXPECT_EQ(b.columns[0].to_json().dump(), R"({"id":"a","name":"Jingles"})");
  EXPECT_FALSE(b.set_column_color("zz", "#fff"));

  // Unlike list names, a blank label or artist is stored as given, with no default in its place.
  ASSERT_TRUE(b.update_card_tags("x", " ", ""));
  EXPECT_EQ(b.cards[0].label, " ");
  EXPECT_EQ(b.cards[0].artist, "");
  EXPECT_FALSE(b.update_card_tags("zz", "a", "b"));
}

TEST(Selection, ArmArmedEffectiveAdvance) {
  auto last = card("y", "a", 2000.0);
  // The flags separate two reasons for not advancing: "x" has a card after it but autoNext is
  // false, while "y" has autoNext set but is the last card.
  last.auto_next = true;
  auto first = card("x", "a", 1000.0);
  first.auto_next = false;
  Board b = board_of(3, {first, last, card("r", "b", 1.0)});
  Selection s;
  std::set<std::string> on_air;
  // Captures on_air by reference, so changes to the set between the calls are seen by the next
  // arm.
  auto test = [&](const std::string& id) { return on_air.contains(id); };

  // Nothing is armed yet, so "a" and "b" each give their first card, and the empty list "c" is
  // left out of the map.
  EXPECT_EQ(s.effective(b), (EffectiveSelection{{"a", "x"}, {"b", "r"}})) << "empty list: no entry";
  EXPECT_FALSE(s.arm(b, "b", "x", test)) << "a card of another list";
  on_air.insert("x");
  EXPECT_FALSE(s.arm(b, "a", "y", test)) << "another card of the list is on air";
  EXPECT_TRUE(s.arm(b, "a", "x", test)) << "the on-air card itself";
  on_air.clear();
  EXPECT_TRUE(s.arm(b, "a", "y", test));
  EXPECT_EQ(s.armed(b, "a"), "y");

  EXPECT_EQ(s.advance_after(b, "x"), std::nullopt) << "autoNext false does not advance";
  EXPECT_EQ(s.advance_after(b, "y"), std::nullopt) << "last card never wraps";
  // The calls that did not advance must also leave the earlier choice in place.
  EXPECT_EQ(s.armed(b, "a"), "y");
  EXPECT_EQ(s.advance_after(b, "ghost"), std::nullopt);

  // A stored choice whose cart moved away falls back to the first card.
  ASSERT_TRUE(b.move_card("y", "c", std::nullopt));
  // The selection is not told of the move. It still stores "y" for list "a", and armed finds that
  // this card is no longer there.
  EXPECT_EQ(s.armed(b, "a"), "x");
  EXPECT_EQ(s.effective(b), (EffectiveSelection{{"a", "x"}, {"b", "r"}, {"c", "y"}}));
}

TEST(BoardJson, PayloadAndDocumentForms) {
  Board b = board_of(1);
  b.columns[0].collapsed = true;
  b.columns[0].color = "#0d47a1";
  Card c = card("x", "a", 1000.0);
  c.artist = "Band";
  c.duration_ms = 61000;
  b.cards.push_back(c);
  // push_back took a copy, so the same card is altered for the second entry. Only the members set
  // below differ, which is why "y" still has the label and file of "x" in the texts.
  c.id = "y";
  c.position = 1500.5;
  c.exists = false;
  c.auto_next = true;
  b.cards.push_back(c);

  // The payload keeps a fixed member order and leaves out flags that are unset: the first card has
  // neither "exists" nor "autoNext".
  EXPECT_EQ(
      b.to_json().dump(),
      R"({"columns":[{"id":"a","name":"Jingles","color":"#0d47a1","collapsed":true}],)"
      R"("cards":[{"id":"x","label":"x","column":"a","artist":"Band","filePath":"/music/x.mp3",)"
      R"("durationMs":61000,"position":1000.0},{"id":"y","label":"x","column":"a","artist":"Band",)"
      R"("filePath":"/music/x.mp3","durationMs":61000,"exists":false,"position":1500.5,"autoNext":true}]})");
  // The document form holds the same values with its keys sorted, so "cards" comes before
  // "columns". The position keeps its ".0".
  EXPECT_EQ(*plenko_core::config::json_text(b.to_document()),
            "{\n"
            "  \"cards\": [\n"
            "    {\n"
            "      \"artist\": \"Band\",\n"
            "      \"column\": \"a\",\n"
            "      \"durationMs\": 61000,\n"
            "      \"filePath\": \"/music/x.mp3\",\n"
            "      \"id\": \"x\",\n"
            "      \"label\": \"x\",\n"
            "      \"position\": 1000.0\n"
            "    },\n"
            "    {\n"
            "      \"artist\": \"Band\",\n"
            "      \"autoNext\": true,\n"
            "      \"column\": \"a\",\n"
            "      \"durationMs\": 61000,\n"
            "      \"exists\": false,\n"
            "      \"filePath\": \"/music/x.mp3\",\n"
            "      \"id\": \"y\",\n"
            "      \"label\": \"x\",\n"
            "      \"position\": 1500.5\n"
            "    }\n"
            "  ],\n"
            "  \"columns\": [\n"
            "    {\n"
            "      \"collapsed\": true,\n"
            "      \"color\": \"#0d47a1\",\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"Jingles\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the document back gives the same board.
  EXPECT_EQ(*Board::from_json(b.to_document()), b);
}

TEST(BoardJson, ReadingRules) {
  // For optional members null means the same as absent, and unknown members are skipped. Names are
  // case-sensitive, so "Artist" does not fill artist. A whole number is accepted as a position.
  auto ok = Board::from_json(Json::parse(R"({"columns":[{"id":"a","name":"A","color":null,
      "collapsed":null,"extra":1}],"cards":[{"id":"x","label":"L","column":"a","filePath":"/f",
      "position":5,"autoNext":null,"exists":null,"Artist":"ignored"}]})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->columns[0].color);
  EXPECT_FALSE(ok->columns[0].collapsed);
  EXPECT_EQ(ok->cards[0].artist, "");
  EXPECT_EQ(ok->cards[0].duration_ms, 0u);
  EXPECT_EQ(ok->cards[0].position, 5.0);
  EXPECT_FALSE(ok->cards[0].auto_next);
  EXPECT_TRUE(Board::from_json(Json::object())->columns.empty());

  // Lacks braces and a position, so used alone it gives the missing-field case. The other cases
  // add a position or repeat a member, and the last value of a repeated member is the one that
  // counts.
  const std::string good_card = R"("id":"x","label":"L","column":"a","filePath":"/f")";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected struct Board"},
      {R"({"cards":{}})", "invalid type: map, expected a sequence"},
      {R"({"columns":[{"id":"a"}]})", "missing field `name`"},
      {R"({"columns":[{"id":null,"name":"n"}]})", "invalid type: null, expected a string"},
      {R"({"columns":[{"id":"a","name":"n","collapsed":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"columns":[5]})", "invalid type: integer `5`, expected struct Column"},
      {"{\"cards\":[{" + good_card + "}]}", "missing field `position`"},
      {"{\"cards\":[{" + good_card + R"(,"position":1,"durationMs":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {"{\"cards\":[{" + good_card + R"(,"position":1,"durationMs":1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {"{\"cards\":[{" + good_card + R"(,"position":"1"}]})",
       "invalid type: string \"1\", expected f64"},
      {"{\"cards\":[{" + good_card + R"(,"position":1,"label":null}]})",
       "invalid type: null, expected a string"},
      {"{\"cards\":[{" + good_card + R"(,"position":1,"autoNext":1}]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"cards":[{"label":"L","column":"a","filePath":"/f","position":1}]})",
       "missing field `id`"},
  };
  for (const auto& k : cases) {
    auto r = Board::from_json(Json::parse(k.json));
    ASSERT_FALSE(r) << k.json;
    // The whole message is compared, so its wording, including the quoting of the bad value, is
    // part of what is tested.
    EXPECT_EQ(r.error(), k.error) << k.json;
  }
}

TEST(BoardJson, AdoptRepairs) {
  CountingIds ids;
  // A board without lists would be unusable, so adopt puts in the default one.
  auto empty = Board::adopt(Json::object(), ids);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->board.columns.size(), 8u);
  EXPECT_EQ(empty->dropped, 0u);

  // The only list goes because its id is empty, which leads to the default board; the card goes
  // with it.
  auto only_bad = Board::adopt(Json::parse(R"({"columns":[{"id":"","name":"x"}],
      "cards":[{"id":"c","label":"","column":"","filePath":"","position":1}]})"),
                               ids);
  EXPECT_EQ(only_bad->board.columns.size(), 8u);
  EXPECT_TRUE(only_bad->board.cards.empty());
  EXPECT_EQ(only_bad->dropped, 0u) << "cards of a default board are not counted";

  // The list without an id goes, and cards "1" and "2", which name its empty id, go with it. One
  // more card goes for having no id itself. That makes three dropped; the removed list is not
  // counted.
  auto mixed = Board::adopt(Json::parse(R"({"columns":[{"id":"","name":"gone"},
      {"id":"k","name":"Kept","color":"bad colour"}],"cards":[
      {"id":"1","label":"","column":"","filePath":"","position":1},
      {"id":"2","label":"","column":"","filePath":"","position":2},
      {"id":"3","label":"","column":"k","filePath":"","position":-7.5,"autoNext":false},
      {"id":"","label":"","column":"k","filePath":"","position":3},
      {"id":"3","label":"dup","column":"k","filePath":"","position":3}]})"),
                            ids);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->board.columns.size(), 1u);
  // The colour text is kept without a check of its form.
  EXPECT_EQ(mixed->board.columns[0].color, "bad colour");
  ASSERT_EQ(mixed->board.cards.size(), 2u) << "duplicate ids stay";
  EXPECT_EQ(mixed->board.cards[0].position, -7.5);
  EXPECT_EQ(mixed->board.cards[0].auto_next, false);
  EXPECT_EQ(mixed->dropped, 3u);

  // Repair stops at members of the wrong shape: a card without a position fails the whole board,
  // as it does in from_json.
  auto bad = Board::adopt(Json::parse(R"({"cards":[{"id":"1","label":"","column":"k",
      "filePath":""}],"columns":[{"id":"k","name":"K"}]})"),
                          ids);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `position`");
}
