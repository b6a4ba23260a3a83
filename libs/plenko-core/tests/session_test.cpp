/*
 * Drives the session's board state the way its callers do: a JSON request is parsed into an
 * operation, applied to the board, and answered with the new board text, the selection and the
 * outcome. A successful edit also queues a save request and sends events through the caller's
 * sink, while a refused one does neither. Beside the board the state keeps the armed cart of each
 * list, the set of carts on air and a lock flag. Replacing the whole board takes another path,
 * where a persist step runs first and the caller is left to send the events.
 */
#include "plenko_core/session.hpp"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "plenko_testing/event_recorder.hpp"

using namespace plenko_core;
using namespace plenko_core::session;
using board::Json;

namespace {

// The position is not set here, since inserting the card works it out. An empty file gives a path
// made from the id, "x" becoming /music/x.mp3, so cards with different ids do not share a file by
// accident.
board::Card card(std::string id, std::string column, std::string file = "") {
  board::Card c;
  c.id = std::move(id);
  c.label = c.id;
  c.column = std::move(column);
  c.file_path = file.empty() ? "/music/" + c.id + ".mp3" : file;
  return c;
}

// A board state with lists "a", "b", "c" and the given cards placed in order, plus the
// receiving end of its save requests.
struct Fixture {
  // Declared before the state, so it is destroyed after it and the sender held by the state has a
  // receiver throughout.
  SaveReceiver saves;
  BoardState state;
  plenko_test::EventRecorder events;

  explicit Fixture(std::vector<board::Card> cards = {}, std::size_t lists = 3)
      : Fixture(save_channel(), std::move(cards), lists) {}

  // Empties the queue while counting, without waiting, so each call tells what was requested since
  // the last one. Tests also call it just to clear old requests.
  std::size_t pending_saves() {
    std::size_t n = 0;
    while (saves.receive_for(std::chrono::milliseconds(0)) == SaveReceiver::Wait::Request) ++n;
    return n;
  }

 private:
  // The two ends of the channel come from one call but go to different members, so the public
  // constructor makes the pair and hands it on to this one.
  Fixture(std::pair<SaveSender, SaveReceiver> channel, std::vector<board::Card> cards,
          std::size_t lists)
      : saves(std::move(channel.second)), state(std::move(channel.first)) {
    board::Board b;
    for (std::size_t i = 0; i < lists; ++i) {
      // Ids count from zero and default names from one: the second list is "b" with
      // default_column_name(2), "Beds".
      b.columns.push_back({std::string(1, char('a' + i)), board::default_column_name(i + 1)});
    }
    // With no card to stand before, each card goes to the end of its list, so the order of the
    // arguments is the order on the board.
    for (auto& c : cards) b.insert_card(std::move(c), std::nullopt);
    // The persist step succeeds and names no backup. A replacement queues no save and sends no
    // event, so each test starts with both counts at zero.
    auto replaced = state.replace_board(b, [](const board::Board&) {
      return std::expected<std::optional<std::string>, std::string>(std::nullopt);
    });
    EXPECT_TRUE(replaced);
  }
};

// An edit's answer and the board the state holds after it, which the answer's text describes.
struct Applied : BoardApplied {
  board::Board now;
};

Applied apply_op(Fixture& f, const std::string& request) {
  auto op = parse_board_op(Json::parse(request));
  EXPECT_TRUE(op) << op.error();
  auto applied = board_apply(std::move(*op), f.events.sink(), f.state);
  // The board is read back after the edit. No other thread edits this fixture, so it is the same
  // board that the answer describes.
  Applied out{*applied, *f.state.read([](const board::Board& b, const auto&) { return b; })};
  // Checks on every edit made through this helper that the prepared text equals the board written
  // afresh, in compact form with invalid UTF-8 replaced.
  EXPECT_EQ(out.board->payload,
            out.now.to_json().dump(-1, ' ', false, board::OrderedJson::error_handler_t::replace));
  return out;
}

}  // namespace

// The operation's name is read first and decides which fields are needed, so an unknown name is
// reported without looking at the rest. Names are case-sensitive: "RenameColumn" is as unknown as
// "explode". Clients may see these sentences, so they are compared in full.
TEST(BoardOpParse, ReaderSentences) {
  struct Case {
    std::string request;
    std::string error;
  } cases[] = {
      {"[1]", "invalid type: sequence, expected internally tagged enum BoardOp"},
      {R"({"count":1})", "missing field `op`"},
      {R"({"op":"explode"})",
       "unknown variant `explode`, expected one of `setColumnCount`, `renameColumn`, "
       "`resetColumnNames`, `setColumnColor`, `resetColumnColors`, `setColumnCollapsed`, "
       "`insertCard`, `moveCard`, `removeCard`, `updateCardTags`, `setCardAutoNext`"},
      {R"({"op":"RenameColumn","id":"a","name":"x"})",
       "unknown variant `RenameColumn`, expected one of `setColumnCount`, `renameColumn`, "
       "`resetColumnNames`, `setColumnColor`, `resetColumnColors`, `setColumnCollapsed`, "
       "`insertCard`, `moveCard`, `removeCard`, `updateCardTags`, `setCardAutoNext`"},
      {R"({"op":"renameColumn","id":"a"})", "missing field `name`"},
      {R"({"op":"setColumnCount"})", "missing field `count`"},
      {R"({"op":"setColumnCount","count":-2})", "invalid value: integer `-2`, expected u64"},
      {R"({"op":"setColumnCount","count":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"op":"setColumnCount","count":"3"})", "invalid type: string \"3\", expected u64"},
      {R"({"op":"renameColumn","id":7,"name":"x"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"op":"setColumnColor","id":"a","color":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"op":"setColumnCollapsed","id":"a","collapsed":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"setCardAutoNext","id":"a","on":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"insertCard","card":"x"})", "invalid type: string \"x\", expected struct Card"},
      {R"({"op":"insertCard","card":{"id":"","label":"","column":"a","filePath":""}})",
       "missing field `position`"},
      {R"({"op":"insertCard","card":{"id":"","label":"","column":"a","filePath":"",
          "position":"1"}})",
       "invalid type: string \"1\", expected f64"},
      {R"({"op":"moveCard","id":"x","before":null})", "missing field `column`"},
      {R"({"op":"updateCardTags","id":"x","label":"l"})", "missing field `artist`"},
      {R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    auto op = parse_board_op(Json::parse(c.request));
    // Has to stop the test, as the error may be read only when there is no value.
    ASSERT_FALSE(op) << c.request;
    EXPECT_EQ(op.error(), c.error) << c.request;
  }
  // Values built in code (signed integers) read like parsed ones.
  auto built = parse_board_op(Json{{"op", "setColumnCount"}, {"count", 3}});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(std::get<ops::SetColumnCount>(*built).count, 3u);
  EXPECT_EQ(parse_board_op(Json{{"op", "setColumnCount"}, {"count", -1}}).error(),
            "invalid value: integer `-1`, expected u64");

  // Unknown members are ignored; color and before may be missing or null.
  for (const char* ok :
       {R"({"op":"resetColumnNames","x":1})", R"({"op":"setColumnColor","id":"a"})",
        R"({"op":"setColumnColor","id":"a","color":null})",
        R"({"op":"moveCard","id":"x","column":"a","extra":[]})",
        R"({"op":"setColumnCount","count":0})"}) {
    // A count of 0 is accepted here because the parser checks types, not limits; applying the
    // operation turns it into 1.
    EXPECT_TRUE(parse_board_op(Json::parse(ok))) << ok;
  }
}

TEST(BoardApply, ColumnOperations) {
  Fixture f({card("x", "a")});
  struct Case {
    std::string request;
    std::size_t lists;
    bool ok;
  } cases[] = {
      {R"({"op":"setColumnCount","count":0})", 1, true},
      {R"({"op":"setColumnCount","count":99})", 16, true},
      {R"({"op":"setColumnCount","count":16})", 16, true},  // unchanged still counts as applied
      {R"({"op":"setColumnCount","count":18446744073709551615})", 16, true},
      {R"({"op":"renameColumn","id":"zz","name":"x"})", 16, false},
      {R"({"op":"setColumnColor","id":"zz","color":"#fff"})", 16, false},
      {R"({"op":"setColumnCollapsed","id":"zz","collapsed":true})", 16, false},
  };
  // The cases share one board and run in order. The count goes 1, 16, 16, 16, as 0 is raised to
  // one list and 99 and the largest u64 are cut to sixteen, and the three refused edits then leave
  // it at 16.
  for (const auto& c : cases) {
    auto r = apply_op(f, c.request);
    EXPECT_EQ(r.now.columns.size(), c.lists) << c.request;
    EXPECT_EQ(r.ok, c.ok) << c.request;
    // The only cart is in "a", the list that remains even at a count of one, so it never has to
    // move.
    EXPECT_EQ(r.moved, 0u);
    EXPECT_EQ(f.pending_saves(), c.ok ? 1u : 0u) << c.request;
    auto events = f.events.take();
    // An applied edit sends the board first and the selection second; a refused one sends nothing.
    ASSERT_EQ(events.size(), c.ok ? 2u : 0u) << c.request;
    if (c.ok) {
      // The event shares the answer's texts: the board is written once.
      EXPECT_EQ(std::get<events::Board>(events[0]).texts, r.board);
      EXPECT_EQ(std::get<events::Selection>(events[1]).selection, r.selection);
    }
  }

  Fixture g;
  // An empty name brings back the list's default instead of leaving it blank.
  auto r = apply_op(g, R"({"op":"renameColumn","id":"b","name":""})");
  EXPECT_EQ(r.now.columns[1].name, "Beds");
  r = apply_op(g, R"({"op":"setColumnColor","id":"b","color":"#0d47a1"})");
  EXPECT_EQ(r.now.columns[1].color, "#0d47a1");
  r = apply_op(g, R"({"op":"setColumnColor","id":"b"})");
  // Without a color in the request the color is cleared, and the member disappears from the JSON
  // instead of being written as null.
  EXPECT_EQ(r.now.columns[1].to_json().dump(), R"({"id":"b","name":"Beds"})");
  apply_op(g, R"({"op":"setColumnColor","id":"c","color":"red"})");
  r = apply_op(g, R"({"op":"resetColumnColors"})");
  EXPECT_FALSE(r.now.columns[2].color);
  r = apply_op(g, R"({"op":"setColumnCollapsed","id":"b","collapsed":true})");
  EXPECT_EQ(r.now.columns[1].collapsed, true);
  r = apply_op(g, R"({"op":"setColumnCollapsed","id":"b","collapsed":false})");
  // False is stored as absent, so an expanded list has the same JSON as one that was never
  // collapsed.
  EXPECT_EQ(r.now.columns[1].to_json().dump(), R"({"id":"b","name":"Beds"})");
  apply_op(g, R"({"op":"renameColumn","id":"a","name":"Mine"})");
  r = apply_op(g, R"({"op":"resetColumnNames"})");
  EXPECT_EQ(r.now.columns[0].name, "Jingles");
}

TEST(BoardApply, ShrinkingAnswersMovedCarts) {
  Fixture f({card("p", "d"), card("q", "e"), card("r", "f"), card("k", "d")}, 6);
  apply_op(f, R"({"op":"moveCard","id":"k","column":"d"})");  // d: p 1000, k 2000
  // Lists e and f go away and their carts join the end of d, the last list left. After k at 2000,
  // q gets 3000 and r gets 4000; p and k were there already and do not count as moved.
  auto r = apply_op(f, R"({"op":"setColumnCount","count":4})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.moved, 2u);
  EXPECT_EQ(r.now.find_card("q")->position, 3000.0);
  EXPECT_EQ(r.now.find_card("r")->position, 4000.0);
  EXPECT_EQ(r.now.find_card("r")->column, "d");
}

TEST(BoardApply, CardOperations) {
  Fixture f;
  // The empty id asks for a new one, and the position 55 is replaced: the first cart of a list
  // gets 1000.
  auto r = apply_op(f, R"({"op":"insertCard","card":{"id":"","label":"L","column":"a",
      "filePath":"/m/1.mp3","position":55,"autoNext":false,"exists":true}})");
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.id);
  // The fixed 4 and the choice of 8, 9, a or b are the version and variant digits of a random
  // UUID.
  EXPECT_TRUE(std::regex_match(
      *r.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Copied because r is overwritten by the next answer.
  const std::string first = *r.id;
  EXPECT_EQ(r.now.cards[0].position, 1000.0);
  EXPECT_EQ(r.now.cards[0].auto_next, false) << "an inserted cart keeps what it was sent with";
  EXPECT_EQ(r.now.cards[0].exists, true);
  // Nobody armed this cart; a list without a choice of its own shows its first cart as armed.
  EXPECT_EQ(r.selection, (EffectiveSelection{{"a", first}}));

  r = apply_op(f, R"({"op":"insertCard","card":{"id":"x","label":"L","column":"a","filePath":"",
      "position":1},"before":")" +
                      first + R"("})");
  EXPECT_EQ(r.id, "x");
  // Placed before the first cart, it gets that cart's 1000 less one step of 1000, which is 0.
  // Positions therefore need not be positive.
  EXPECT_EQ(r.now.find_card("x")->position, 0.0);
  // Clears what the two inserts left, so that the zeros below speak for the refused insert alone.
  f.pending_saves();
  f.events.take();

  r = apply_op(f, R"({"op":"insertCard","card":{"id":"","label":"","column":"nope","filePath":"",
      "position":1}})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.id);
  EXPECT_EQ(r.now.cards.size(), 2u);
  EXPECT_EQ(f.pending_saves(), 0u);
  EXPECT_EQ(f.events.size(), 0u);

  // A cart cannot stand before itself, so this moves it to the end of its list: after the other
  // cart at 1000, it gets 2000.
  r = apply_op(f, R"({"op":"moveCard","id":"x","column":"a","before":"x"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.now.find_card("x")->position, 2000.0);
  EXPECT_FALSE(apply_op(f, R"({"op":"moveCard","id":"x","column":"zz"})").ok);

  r = apply_op(f, R"({"op":"updateCardTags","id":"x","label":" T ","artist":""})");
  // Labels are stored as sent, spaces included.
  EXPECT_EQ(r.now.find_card("x")->label, " T ");
  r = apply_op(f, R"({"op":"setCardAutoNext","id":"x","on":true})");
  EXPECT_EQ(r.now.find_card("x")->auto_next, true);
  r = apply_op(f, R"({"op":"setCardAutoNext","id":"x","on":false})");
  // Switching the flag off removes it from the JSON, unlike an insert, which keeps a false it was
  // sent with.
  EXPECT_FALSE(r.now.find_card("x")->to_json().contains("autoNext"));
  EXPECT_FALSE(apply_op(f, R"({"op":"setCardAutoNext","id":"zz","on":true})").ok);
  EXPECT_FALSE(apply_op(f, R"({"op":"updateCardTags","id":"zz","label":"","artist":""})").ok);
}

TEST(BoardApply, RemovingTheArmedCartArmsTheFirstRemaining) {
  Fixture f({card("x", "a"), card("y", "a"), card("z", "b")});
  // Without this step x would be armed as the first cart, and removing y would prove nothing.
  ASSERT_TRUE(board_arm("a", "y", false, f.events.sink(), f.state)->ok);
  auto r = apply_op(f, R"({"op":"removeCard","id":"y"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.selection, (EffectiveSelection{{"a", "x"}, {"b", "z"}}));
  r = apply_op(f, R"({"op":"removeCard","id":"z"})");
  // A list with no carts has no entry in the selection at all, not an empty one.
  EXPECT_EQ(r.selection, (EffectiveSelection{{"a", "x"}}));
  f.pending_saves();
  f.events.take();
  // The cart is already gone, so a repeated removal is refused and causes neither a save nor an
  // event.
  r = apply_op(f, R"({"op":"removeCard","id":"z"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(f.pending_saves(), 0u);
  EXPECT_EQ(f.events.size(), 0u);
}

TEST(BoardApply, LockFlagDoesNotStopEditsAndAnswerHasItsJsonForm) {
  Fixture f;
  board_set_locked(true, f.events.sink(), f.state);
  auto r = apply_op(f, R"({"op":"insertCard","card":{"id":"c1","label":"L","column":"b",
      "artist":"A","filePath":"/f.mp3","durationMs":5,"position":1}})");
  EXPECT_TRUE(r.ok);
  // Compares the whole text, so the order of the members counts too. Lists without carts are
  // missing from the selection, and the position sent as 1 is written as 1000.0.
  EXPECT_EQ(r.to_json_text(),
            R"({"board":{"columns":[{"id":"a","name":"Jingles"},{"id":"b","name":"Beds"},)"
            R"({"id":"c","name":"Liners"}],"cards":[{"id":"c1","label":"L","column":"b",)"
            R"("artist":"A","filePath":"/f.mp3","durationMs":5,"position":1000.0}]},)"
            R"("ok":true,"moved":0,"id":"c1","selection":{"b":"c1"}})");
  r = apply_op(f, R"({"op":"removeCard","id":"none"})");
  // When there is no cart to name, the member is null; a lookup that found it missing on this
  // const-free value would also give null.
  EXPECT_EQ(Json::parse(r.to_json_text())["id"], nullptr);
}

// At the limit a replacement with one more cart is refused and leaves the board as it was, an
// inserted cart is refused, and a removal makes room again.
TEST(BoardApply, NoEditOrReplacementTakesTheBoardPastItsLimit) {
  Fixture f;
  board::Board full = *f.state.read([](const board::Board& b, const auto&) { return b; });
  for (std::size_t i = 0; i < board::kMaxCards; ++i) {
    // Added straight to the vector, past insert_card, because the check under test is the one in
    // replace_board.
    full.cards.push_back(card(std::to_string(i), "a", "/m.mp3"));
  }
  const auto keep = [](const board::Board&) {
    return std::expected<std::optional<std::string>, std::string>(std::nullopt);
  };
  board::Board over = full;
  over.cards.push_back(card("x", "b"));
  auto refused = f.state.replace_board(std::move(over), keep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a library may hold at most 200000 carts; this one holds 200001");
  // The board that was in place still has no carts, so the refused one was not taken over even in
  // part.
  EXPECT_EQ(*f.state.read([](const board::Board& b, const auto&) { return b.cards.size(); }), 0u);
  // Exactly the limit of 200000 is accepted.
  ASSERT_TRUE(f.state.replace_board(std::move(full), keep));

  const auto apply = [&](const char* request) {
    // Bypasses apply_op, which would write out and compare the full board on each call, and passes
    // an empty sink since events do not matter here.
    return board_apply(*parse_board_op(Json::parse(request)), {}, f.state)->ok;
  };
  const char* insert =
      R"({"op":"insertCard","card":{"id":"n","label":"","column":"b","filePath":"","position":0}})";
  EXPECT_FALSE(apply(insert));
  // One removal leaves 199999 carts, so the insert refused a moment ago now fits and brings the
  // board back to the limit.
  EXPECT_TRUE(apply(R"({"op":"removeCard","id":"7"})"));
  EXPECT_TRUE(apply(insert));
  EXPECT_EQ(*f.state.read([](const board::Board& b, const auto&) { return b.cards.size(); }),
            board::kMaxCards);
}

TEST(BoardApply, EventsArriveOnTheCallersThreadWithNoLockHeld) {
  Fixture f({card("x", "a")});
  std::vector<std::size_t> lists_seen;
  std::thread::id thread;
  // A callback that reads the board would deadlock if any lock were still held.
  EventSink reading([&](Event) {
    thread = std::this_thread::get_id();
    lists_seen.push_back(*f.state.read(
        [](const board::Board& b, const EffectiveSelection&) { return b.columns.size(); }));
    f.state.is_on_air("x");
  });
  // Runs on a thread of its own, so a callback sent from the test's main thread would be noticed.
  std::thread worker([&] {
    auto op = parse_board_op(Json::parse(R"({"op":"setColumnCount","count":5})"));
    ASSERT_TRUE(board_apply(std::move(*op), reading, f.state));
    EXPECT_EQ(thread, std::this_thread::get_id());
  });
  worker.join();
  // Two events, board and selection, and both callbacks already see five lists: the change is in
  // place before anything is sent.
  EXPECT_EQ(lists_seen, (std::vector<std::size_t>{5, 5}));
}

TEST(BoardState, EveryEventIsSentWithNoLockHeld) {
  board::Card first = card("x", "a");
  // Gives x a follower to arm when it is advanced or stops; without the flag those two calls would
  // send nothing.
  first.auto_next = true;
  Fixture f({first, card("y", "a")});
  std::vector<std::size_t> kinds;
  // Reading every part of the state from the callback deadlocks if any lock is still held.
  EventSink reading([&](Event e) {
    // The index tells which kind of event arrived, without looking into it.
    kinds.push_back(e.index());
    ASSERT_TRUE(f.state.read([](const board::Board&, const EffectiveSelection&) {}));
    f.state.effective_selection();
    f.state.is_on_air("x");
  });
  ASSERT_TRUE(board_arm("a", "y", false, reading, f.state)->ok);
  ASSERT_TRUE(board_arm("a", "x", true, reading, f.state)->ok);
  board_advance("x", reading, f.state);
  note_playing(f.state, "x");
  // The advance has already armed y, yet the stop arms it again and sends a further Selection.
  // That makes four of them: two from arming, one from the advance and one from the stop.
  note_stopped(f.state, reading, "x");
  board_set_locked(true, reading, f.state);
  // The index is taken from an empty event, so the test holds if the order of the event kinds
  // changes.
  const auto selection = Event(events::Selection{}).index();
  EXPECT_EQ(kinds, (std::vector<std::size_t>{selection, selection, selection, selection,
                                             Event(events::Locked{}).index()}));
}

TEST(BoardState, ArmingAndTheOnAirSet) {
  board::Card last = card("y", "a");
  last.auto_next = true;
  board::Card first = card("x", "a");
  first.auto_next = true;
  Fixture f({first, last, card("z", "b")});
  auto sink = f.events.sink();

  // x is in list a, not b.
  auto armed = board_arm("b", "x", true, sink, f.state);
  EXPECT_FALSE(armed->ok) << "force still needs the cart in that list";
  EXPECT_EQ(f.events.size(), 0u);

  note_playing(f.state, "x");
  EXPECT_TRUE(f.state.is_on_air("x"));
  // While a cart of the list is on air, another one in it can be armed only with force; the
  // refusal sends no event.
  EXPECT_FALSE(board_arm("a", "y", false, sink, f.state)->ok);
  EXPECT_EQ(f.events.size(), 0u);
  armed = board_arm("a", "y", true, sink, f.state);
  EXPECT_TRUE(armed->ok) << "force ignores the on-air set";
  EXPECT_EQ(armed->to_json().dump(), R"({"ok":true,"selection":{"a":"y","b":"z"}})");
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_TRUE(board_arm("a", "x", false, sink, f.state)->ok) << "the on-air cart itself";
  f.events.take();

  // x stops: it has auto-next, so y is armed and Selection is sent.
  note_stopped(f.state, sink, "x");
  EXPECT_FALSE(f.state.is_on_air("x"));
  auto events = f.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<events::Selection>(events[0]).selection,
            (EffectiveSelection{{"a", "y"}, {"b", "z"}}));

  // Not on air: nothing moves.
  ASSERT_TRUE(board_arm("a", "x", false, sink, f.state)->ok);
  f.events.take();
  note_stopped(f.state, sink, "x");
  EXPECT_EQ(f.events.size(), 0u);
  EXPECT_EQ(f.state.effective_selection().at("a"), "x");

  // The last cart of its list: leaves the set, arms nothing, sends nothing.
  ASSERT_TRUE(board_arm("a", "y", false, sink, f.state)->ok);
  f.events.take();
  note_playing(f.state, "y");
  note_stopped(f.state, sink, "y");
  EXPECT_FALSE(f.state.is_on_air("y"));
  EXPECT_EQ(f.events.size(), 0u);
  EXPECT_EQ(f.state.effective_selection().at("a"), "y");

  // board_advance arms the next cart of a cart with auto-next, and only then sends.
  ASSERT_TRUE(board_arm("a", "x", false, sink, f.state)->ok);
  f.events.take();
  EXPECT_EQ(board_advance("x", sink, f.state)->at("a"), "y");
  EXPECT_EQ(f.events.size(), 1u);
  // z has no auto-next: the call still answers with the selection, but the event count stays at 1.
  EXPECT_EQ(board_advance("z", sink, f.state)->at("b"), "z");
  EXPECT_EQ(f.events.size(), 1u);
}

TEST(BoardState, LockFlagIsAlwaysReported) {
  Fixture f;
  EXPECT_FALSE(f.state.locked());
  // The answer is the flag's new value. Setting it to what it already was sends an event all the
  // same, so three calls give three events.
  EXPECT_FALSE(board_set_locked(false, f.events.sink(), f.state));
  EXPECT_TRUE(board_set_locked(true, f.events.sink(), f.state));
  EXPECT_TRUE(board_set_locked(true, f.events.sink(), f.state));
  auto events = f.events.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(std::get<events::Locked>(events[0]).locked);
  EXPECT_TRUE(std::get<events::Locked>(events[2]).locked);
  EXPECT_TRUE(f.state.locked());
}

namespace {
// Makes a persist step that succeeds with the given backup name and counts its runs. The counter
// is held by pointer and must outlive the step.
PersistStep persist_ok(int* calls, std::optional<std::string> name = std::nullopt) {
  return [calls, name](const board::Board&) {
    ++*calls;
    return std::expected<std::optional<std::string>, std::string>(name);
  };
}
}  // namespace

TEST(BoardState, ReplacementKeepsSurvivingCartsOnAirAndArmed) {
  Fixture f({card("keep", "a", "/k.mp3"), card("other", "a"), card("z", "b", "/z.mp3"),
             card("moved", "b", "/m.mp3")});
  auto sink = f.events.sink();
  ASSERT_TRUE(board_arm("a", "keep", false, sink, f.state)->ok);
  ASSERT_TRUE(board_arm("b", "moved", false, sink, f.state)->ok);
  note_playing(f.state, "keep");
  note_playing(f.state, "moved");
  f.events.take();

  board::Board next =
      *f.state.read([](const board::Board& b, const EffectiveSelection&) { return b; });
  // Same id, different file: this cart counts as replaced, because what is on air under that id is
  // no longer the file the board names.
  next.find_card("moved")->file_path = "/elsewhere.mp3";
  // Index 1 is "other", since the fixture's cards stand in the order they were passed.
  next.cards.erase(next.cards.begin() + 1);  // "other"
  int calls = 0;
  auto replaced = f.state.replace_board(next, persist_ok(&calls, "library-x.json"));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(calls, 1);
  // Lists the cart that left and the one whose file changed. "other" was never noted as playing,
  // so being named here does not mean a cart was on air.
  EXPECT_EQ(replaced->off_air, (std::vector<std::string>{"other", "moved"}));
  // The old paths that no cart of the new board uses; /k.mp3 and /z.mp3 are still in use and stay
  // out.
  EXPECT_EQ(replaced->unreferenced_files, (std::vector<std::string>{"/m.mp3", "/music/other.mp3"}));
  EXPECT_EQ(replaced->backup, "library-x.json");
  EXPECT_FALSE(replaced->repaired);
  EXPECT_TRUE(f.state.is_on_air("keep"));
  EXPECT_FALSE(f.state.is_on_air("moved"));
  // "keep" stays armed. "moved" loses its place with its old file although its id is still there,
  // so list b falls back to its first cart, z.
  EXPECT_EQ(replaced->selection, (EffectiveSelection{{"a", "keep"}, {"b", "z"}}));
  EXPECT_EQ(replaced->board, next);
  EXPECT_EQ(f.events.size(), 0u) << "replacements leave the events to their caller";
  // The persist step has already dealt with storing the board, so no save is requested as well.
  EXPECT_EQ(f.pending_saves(), 0u);
}

TEST(BoardState, FailedReplacementsChangeNothing) {
  Fixture f({card("x", "a")});
  note_playing(f.state, "x");
  auto before = f.state.read([](const board::Board& b, const EffectiveSelection&) { return b; });
  int calls = 0;
  // A board without lists is refused before the persist step, which the count of 0 confirms.
  auto empty = f.state.replace_board(board::Board{}, persist_ok(&calls));
  EXPECT_EQ(empty.error(), "a board needs at least one list");
  EXPECT_EQ(calls, 0);

  board::Board other;
  other.columns.push_back({"q", "Q"});
  // The persist step runs before the new board takes effect, so its failure leaves the old one in
  // place and its text is passed on unchanged.
  auto failed = f.state.replace_board(other, [](const board::Board&) {
    return std::expected<std::optional<std::string>, std::string>(std::unexpected("disk full"));
  });
  EXPECT_EQ(failed.error(), "disk full");

  auto built_error = f.state.replace_board_with(
      [](const board::Board&) {
        return std::expected<std::optional<board::Board>, std::string>(std::unexpected("bad"));
      },
      persist_ok(&calls));
  EXPECT_EQ(built_error.error(), "bad");
  // A builder has three outcomes: an error, a board, or nothing. Nothing means there is no change
  // to make, and counts as success.
  auto nothing = f.state.replace_board_with(
      [](const board::Board&) {
        return std::expected<std::optional<board::Board>, std::string>(std::nullopt);
      },
      persist_ok(&calls));
  ASSERT_TRUE(nothing);
  // The outer result holds a value and the inner one is empty, so callers have to check both.
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(calls, 0);
  // Compared once after all four attempts, board and on-air set alike, so a trace left by one of
  // them would show.
  EXPECT_EQ(f.state.read([](const board::Board& b, const EffectiveSelection&) { return b; }),
            before);
  EXPECT_TRUE(f.state.is_on_air("x"));
}
