/*
 * Reads boards of lists and carts from JSON, writes them back in three text forms, edits them, and
 * works out which cart is armed in each list. Reading checks the carts, then the lists, and stops
 * at the first error; `adopt` then drops what has no place on the board. A member added to a cart
 * or list has to go into its reader, its `to_json` and each text writer. Rows are not stored: they
 * follow from `position` within a list, with the order in `cards` breaking ties. The selection
 * holds ids only and compares them with the board it is handed, so it survives edits of that
 * board. Nothing here takes a lock.
 */
#include "plenko_core/board.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "plenko_core/ids.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/json_text.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::board {
namespace {

namespace jr = plenko_core::json_read;

// Names for positions 1 to 8, so the index is the position less one.
constexpr std::array<std::string_view, 8> kDefaultNames = {
    "Jingles", "Beds", "Liners", "Idents", "Sweepers & Bumpers", "Stingers", "Promos", "DJ Drops"};

// Members are read the way the serde reader does: a member of the wrong kind is reported
// before any missing member, and missing members in the order the type declares them.
template <typename T>
std::expected<void, std::string> read_into(std::optional<T>& out,
                                           std::expected<std::optional<T>, std::string> read) {
  // An empty optional is a success and means the member gave no value; whether that is allowed is
  // for the caller to decide once all kinds have been checked.
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return {};
}

// A value the way a compact dump with replaced invalid UTF-8 writes it.
void append_dumped(std::string& out, const OrderedJson& value) {
  out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Printable ASCII without quote or backslash is written as it is; anything else goes through
// the JSON library, so the escapes and replacements are its own.
void append_string(std::string& out, std::string_view text) {
  // Bytes from 0x80 up fail this test whether `char` is signed (negative, below 0x20) or unsigned
  // (above 0x7f), so UTF-8 text takes the library's path.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) return append_dumped(out, OrderedJson(text));
  out += '"';
  out += text;
  out += '"';
}

// Whole numbers below 1e15 are their digits and ".0", as the library's shortest form writes
// them; any other value is left to the library.
void append_double(std::string& out, double value) {
  // Zero is left out because the cast would lose the sign of -0.0. The 1e15 bound keeps the cast
  // to `long long` in range. So 3.0 becomes "3.0" here, while 2.5 goes to the library, as do
  // infinity and NaN, which it writes as null.
  if (std::isfinite(value) && value != 0.0 && std::trunc(value) == value &&
      std::fabs(value) < 1e15) {
    fmt::format_to(std::back_inserter(out), "{}.0", static_cast<long long>(value));
    return;
  }
  append_dumped(out, OrderedJson(value));
}

void append_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace

// Positions count from 1: 1 gives "Jingles", 8 gives "DJ Drops" and 9 gives "List 9".
std::string default_column_name(std::size_t position) {
  if (position >= 1 && position <= kDefaultNames.size()) {
    return std::string(kDefaultNames[position - 1]);
  }
  return fmt::format("List {}", position);
}

std::string too_many_cards(std::size_t cards) {
  return fmt::format("a library may hold at most {} carts; this one holds {}", kMaxCards, cards);
}

std::string Uuids::next_id() {
  return ids::new_uuid();
}

// ---- JSON form ----------------------------------------------------------------------------

OrderedJson Column::to_json() const {
  // The keys come out in the order they are set here. An unset colour or collapsed flag leaves its
  // key out instead of writing null.
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  if (color) j["color"] = *color;
  if (collapsed) j["collapsed"] = *collapsed;
  return j;
}

// Kinds are checked for all four members before absence is, so {"name": 5} is reported for its
// name and not for the missing id.
std::expected<Column, std::string> Column::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(jr::invalid_type(value, "struct Column"));
  std::optional<std::string> id, name;
  Column c;
  if (auto r = read_into(id, jr::optional_string(value, "id")); !r)
    return std::unexpected(r.error());
  if (auto r = read_into(name, jr::optional_string(value, "name")); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = read_into(c.color, jr::optional_string(value, "color")); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = read_into(c.collapsed, jr::optional_bool(value, "collapsed")); !r) {
    return std::unexpected(r.error());
  }
  // A null id or name is of the wrong kind, not missing.
  for (std::string_view key : {"id", "name"}) {
    auto it = value.find(key);
    if (it != value.end() && it->is_null())
      return std::unexpected(jr::invalid_type(*it, "a string"));
  }
  // Null was turned away above, so an empty optional here means that the key is absent.
  if (!id) return std::unexpected(jr::missing_field("id"));
  if (!name) return std::unexpected(jr::missing_field("name"));
  c.id = std::move(*id);
  c.name = std::move(*name);
  return c;
}

// `append_json_text` writes the same members in the same order without building a JSON tree; a
// change to one belongs in the other too.
OrderedJson Card::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["label"] = label;
  j["column"] = column;
  j["artist"] = artist;
  j["filePath"] = file_path;
  j["durationMs"] = duration_ms;
  if (exists) j["exists"] = *exists;
  j["position"] = position;
  if (auto_next) j["autoNext"] = *auto_next;
  return j;
}

// The id comes first and is always written, so each later member can bring its own leading comma
// and an unset flag leaves no stray one.
void Card::append_json_text(std::string& out) const {
  out += R"({"id":)";
  append_string(out, id);
  out += R"(,"label":)";
  append_string(out, label);
  out += R"(,"column":)";
  append_string(out, column);
  out += R"(,"artist":)";
  append_string(out, artist);
  out += R"(,"filePath":)";
  append_string(out, file_path);
  out += R"(,"durationMs":)";
  fmt::format_to(std::back_inserter(out), "{}", duration_ms);
  if (exists) {
    out += R"(,"exists":)";
    append_bool(out, *exists);
  }
  out += R"(,"position":)";
  append_double(out, position);
  if (auto_next) {
    out += R"(,"autoNext":)";
    append_bool(out, *auto_next);
  }
  out += '}';
}

// Keys in byte order, as a std::map document holds them; numbers in the Control API's form.
void Card::append_document_text(std::string& out) const {
  // The artist is always written and sorts first, so it needs no comma and the members after it
  // bring theirs. A new key has to go in at its sorted place, not at the end.
  out += R"({"artist":)";
  append_string(out, artist);
  if (auto_next) {
    out += R"(,"autoNext":)";
    append_bool(out, *auto_next);
  }
  out += R"(,"column":)";
  append_string(out, column);
  out += R"(,"durationMs":)";
  fmt::format_to(std::back_inserter(out), "{}", duration_ms);
  if (exists) {
    out += R"(,"exists":)";
    append_bool(out, *exists);
  }
  out += R"(,"filePath":)";
  append_string(out, file_path);
  out += R"(,"id":)";
  append_string(out, id);
  out += R"(,"label":)";
  append_string(out, label);
  out += R"(,"position":)";
  out += config::float_text(position);
  out += '}';
}

// Checks the kind of every member that is present, then that the required ones are there, and only
// then copies the values. A failed read therefore never gives a half-filled cart.
std::expected<Card, std::string> Card::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(jr::invalid_type(value, "struct Card"));
  // Null is an error for every text and number field; only the two flags take it as absent.
  for (std::string_view key : {"id", "label", "column", "artist", "filePath"}) {
    auto it = value.find(key);
    if (it != value.end() && !it->is_string()) {
      return std::unexpected(jr::invalid_type(*it, "a string"));
    }
  }
  // Checked ahead of the copy at the end, which dereferences the same conversion without testing
  // it again.
  if (auto it = value.find("durationMs"); it != value.end()) {
    if (auto d = jr::as_u64(*it); !d) return std::unexpected(d.error());
  }
  if (auto it = value.find("position"); it != value.end()) {
    if (auto p = jr::as_f64(*it); !p) return std::unexpected(p.error());
  }
  Card c;
  if (auto r = read_into(c.exists, jr::optional_bool(value, "exists")); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = read_into(c.auto_next, jr::optional_bool(value, "autoNext")); !r) {
    return std::unexpected(r.error());
  }
  // `artist` and `durationMs` are not in this list: without them the cart keeps the defaults of
  // its type.
  for (std::string_view key : {"id", "label", "column", "filePath", "position"}) {
    if (!value.contains(key)) return std::unexpected(jr::missing_field(key));
  }
  // Presence and kind are settled by now, so these reads do not throw.
  c.id = value.at("id").get<std::string>();
  c.label = value.at("label").get<std::string>();
  c.column = value.at("column").get<std::string>();
  c.file_path = value.at("filePath").get<std::string>();
  c.position = value.at("position").get<double>();
  if (auto it = value.find("artist"); it != value.end()) c.artist = it->get<std::string>();
  if (auto it = value.find("durationMs"); it != value.end()) c.duration_ms = *jr::as_u64(*it);
  return c;
}

// The order of `columns` is the numbering of the lists. The carts are written as they stand in
// `cards`, not by row; a reader has to sort them by position.
OrderedJson Board::to_json() const {
  OrderedJson j = OrderedJson::object();
  OrderedJson cols = OrderedJson::array();
  for (const auto& c : columns) cols.push_back(c.to_json());
  OrderedJson cs = OrderedJson::array();
  for (const auto& c : cards) cs.push_back(c.to_json());
  j["columns"] = std::move(cols);
  j["cards"] = std::move(cs);
  return j;
}

// Must give the same members in the same order as `to_json`. Lists go through the JSON library,
// carts through their own direct writer.
void Board::append_json_text(std::string& out) const {
  out += R"({"columns":[)";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    append_dumped(out, columns[i].to_json());
  }
  out += R"(],"cards":[)";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) out += ',';
    cards[i].append_json_text(out);
  }
  out += "]}";
}

// Converting from the ordered type to the plain one sorts the keys, which is the order
// `append_document_text` writes by hand.
Json Board::to_document() const {
  return Json(to_json());
}

// Sorted keys put `cards` before `columns`, the reverse of `append_json_text`.
void Board::append_document_text(std::string& out) const {
  out += R"({"cards":[)";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) out += ',';
    cards[i].append_document_text(out);
  }
  out += R"(],"columns":[)";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    const Column& c = columns[i];
    out += '{';
    // The optional keys of a list sort before its id, so here the comma follows each of them; the
    // id is always written and so no comma is left hanging.
    if (c.collapsed) {
      out += R"("collapsed":)";
      append_bool(out, *c.collapsed);
      out += ',';
    }
    if (c.color) {
      out += R"("color":)";
      append_string(out, *c.color);
      out += ',';
    }
    out += R"("id":)";
    append_string(out, c.id);
    out += R"(,"name":)";
    append_string(out, c.name);
    out += '}';
  }
  out += "]}";
}

namespace {

// A stored string: plain text as it is, anything else through the library, which refuses
// invalid UTF-8 as the library's writer does.
void append_stored_string(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    // Strict handling throws on malformed UTF-8 where the other writers put a replacement
    // character, so a damaged name stops the text from being completed instead of being stored
    // changed.
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// Members of one stored object at the given depth; each call opens its own line.
struct StoredObject {
  // Only a reference: the text has to outlive this object, and values may be appended to it
  // directly between calls.
  std::string& out;
  std::string_view indent;  // of the members
  bool first = true;

  // Opens the object at the first member and separates the later ones. The name is not escaped, so
  // it has to be plain text, and the caller must append exactly one value before the next call.
  void key(std::string_view name) {
    out += first ? "{\n" : ",\n";
    first = false;
    out += indent;
    out += '"';
    out += name;
    out += "\": ";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    append_stored_string(out, value);
  }
  // An unset flag writes nothing and leaves `first` as it was, so it works as the first member
  // too.
  void flag(std::string_view name, const std::optional<bool>& value) {
    if (!value) return;
    key(name);
    append_bool(out, *value);
  }
  // The closing brace stands at the indent of the object itself, not of its members. Without
  // members no brace has been opened yet, so both are written here.
  void close(std::string_view outer_indent) {
    if (first) {
      out += "{}";
      return;
    }
    out += '\n';
    out += outer_indent;
    out += '}';
  }
};

}  // namespace

// Writes sorted keys in a two-space layout: top-level keys at 2 spaces, items at 4, their members
// at 6. The text is appended as it goes, so when a string throws, `out` keeps the part already
// written.
void Board::append_stored_text(std::string& out) const {
  constexpr std::string_view kItem = "    ";
  constexpr std::string_view kMember = "      ";
  // `name` brings its own indent, quotes and colon. An empty list stays on that line as [].
  auto list = [&](std::string_view name, std::size_t n, auto&& item) {
    out += name;
    if (n == 0) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ",\n";
      out += kItem;
      item(i);
    }
    out += "\n  ]";
  };
  out += "{\n";
  list(R"(  "cards": )", cards.size(), [&](std::size_t i) {
    const Card& c = cards[i];
    // A fresh object for each cart, so its first member opens a new brace.
    StoredObject o{out, kMember};
    o.text("artist", c.artist);
    o.flag("autoNext", c.auto_next);
    o.text("column", c.column);
    o.key("durationMs");
    fmt::format_to(std::back_inserter(out), "{}", c.duration_ms);
    o.flag("exists", c.exists);
    o.text("filePath", c.file_path);
    o.text("id", c.id);
    o.text("label", c.label);
    o.key("position");
    // The same number form as in the document text, so a position reads alike in both.
    out += config::float_text(c.position);
    o.close(kItem);
  });
  out += ",\n";
  list(R"(  "columns": )", columns.size(), [&](std::size_t i) {
    const Column& c = columns[i];
    StoredObject o{out, kMember};
    o.flag("collapsed", c.collapsed);
    if (c.color) o.text("color", *c.color);
    o.text("id", c.id);
    o.text("name", c.name);
    o.close(kItem);
  });
  out += "\n}";
}

// Both texts are made from one board in one call, so they describe the same state, and they are
// shared as const and not changed afterwards.
std::shared_ptr<const BoardTexts> BoardTexts::of(const Board& board) {
  auto texts = std::make_shared<BoardTexts>();
  // About what a cart of ordinary names and paths takes, so neither text is moved often.
  texts->payload.reserve(256 + 200 * board.cards.size());
  board.append_json_text(texts->payload);
  // The document holds the same members in another order, so the payload's length is a close
  // guess.
  texts->document.reserve(texts->payload.size());
  board.append_document_text(texts->document);
  return texts;
}

// A missing `cards` or `columns` gives an empty vector, not an error, but one bad element fails
// the whole board. Links between carts and lists are not checked here; that is done in `adopt`.
std::expected<Board, std::string> Board::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(jr::invalid_type(value, "struct Board"));
  Board b;
  // Members are read in the document's key order, so `cards` is checked before `columns`.
  if (auto it = value.find("cards"); it != value.end()) {
    if (!it->is_array()) return std::unexpected(jr::invalid_type(*it, "a sequence"));
    b.cards.reserve(it->size());
    for (const auto& element : *it) {
      auto card = Card::from_json(element);
      if (!card) return std::unexpected(card.error());
      b.cards.push_back(std::move(*card));
    }
  }
  if (auto it = value.find("columns"); it != value.end()) {
    if (!it->is_array()) return std::unexpected(jr::invalid_type(*it, "a sequence"));
    b.columns.reserve(it->size());
    for (const auto& element : *it) {
      auto column = Column::from_json(element);
      if (!column) return std::unexpected(column.error());
      b.columns.push_back(std::move(*column));
    }
  }
  return b;
}

// Fails only when the JSON does not read; everything after that is repaired by dropping.
std::expected<Board::Adopted, std::string> Board::adopt(const Json& value, IdSource& ids) {
  auto read = from_json(value);
  if (!read) return std::unexpected(read.error());
  return adopt(std::move(*read), ids);
}

Board::Adopted Board::adopt(Board b, IdSource& ids) {
  // Lists without an id go first, so that the carts are tested against the lists that stay. When
  // none stays, the default board takes the place of the whole document and the count is 0.
  std::erase_if(b.columns, [](const Column& c) { return c.id.empty(); });
  if (b.columns.empty()) return Adopted{default_board(ids), 0};
  const auto before = b.cards.size();
  // With 5 carts, one without an id and one naming an unknown list, 3 stay and `dropped` is 2.
  std::erase_if(b.cards, [&](const Card& c) { return c.id.empty() || !b.find_column(c.column); });
  const std::size_t dropped = before - b.cards.size();
  return Adopted{std::move(b), dropped};
}

// Maps list id to cart id. A list without carts has no key, because `effective` leaves it out.
OrderedJson selection_to_json(const EffectiveSelection& selection) {
  OrderedJson j = OrderedJson::object();
  for (const auto& [column, card] : selection) j[column] = card;
  return j;
}

// ---- Board edits --------------------------------------------------------------------------

Board Board::default_board(IdSource& ids) {
  // Takes one id from the source per list, in list order, and adds no carts.
  Board b;
  for (std::size_t i = 1; i <= kDefaultColumns; ++i) {
    b.columns.push_back(Column{ids.next_id(), default_column_name(i), std::nullopt, std::nullopt});
  }
  return b;
}

// The first list with the id wins if it occurs twice. The pointer holds only until `columns` is
// changed.
const Column* Board::find_column(std::string_view id) const {
  auto it =
      std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.id == id; });
  return it == columns.end() ? nullptr : &*it;
}

Column* Board::find_column(std::string_view id) {
  // Casting const away is allowed because this overload is called on a board that is not const.
  return const_cast<Column*>(std::as_const(*this).find_column(id));
}

// The pointer holds until carts are added or removed, since either can move the elements.
const Card* Board::find_card(std::string_view id) const {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.id == id; });
  return it == cards.end() ? nullptr : &*it;
}

Card* Board::find_card(std::string_view id) {
  return const_cast<Card*>(std::as_const(*this).find_card(id));
}

// Gives a list's carts in row order as pointers into `cards`, so use the result before that vector
// changes. The stable sort keeps carts of equal position in their order in `cards`, which makes
// row numbers repeatable.
std::vector<const Card*> Board::cards_of_column(std::string_view column_id) const {
  std::vector<const Card*> out;
  for (const auto& c : cards) {
    if (c.column == column_id) out.push_back(&c);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Card* a, const Card* b) { return a->position < b->position; });
  return out;
}

// Finds a position that puts a cart in front of `before` without renumbering the others. Between
// carts at 10 and 20 it is 15; in front of the first, one step less than that cart's. Without
// `before`, or when it is not in this list, the cart goes to the end.
double Board::position_in(std::string_view column_id, const std::optional<std::string>& before,
                          const std::optional<std::string>& excluded) const {
  auto list = cards_of_column(column_id);
  // A cart being moved must not count as its own neighbour. With A, B, C at 10, 20, 30, moving B
  // in front of C gives 20, between A and C; counting B would give 25. A cart named as its own
  // `before` is no longer found and goes to the end.
  if (excluded) {
    std::erase_if(list, [&](const Card* c) { return c->id == *excluded; });
  }
  if (before) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Card* c) { return c->id == *before; });
    if (it != list.end()) {
      if (it == list.begin()) return (*it)->position - kPositionStep;
      // Halving each side first gives the same midpoint as halving the sum, but cannot overflow
      // to infinity for two huge positions (which would be stored as null and not read back).
      return (*std::prev(it))->position * 0.5 + (*it)->position * 0.5;
    }
  }
  if (list.empty()) return kPositionStep;
  return list.back()->position + kPositionStep;
}

// False for an unknown list or a full board, with the board unchanged. The position the cart
// arrives with is ignored.
bool Board::insert_card(Card card, const std::optional<std::string>& before) {
  if (!find_column(card.column) || cards.size() >= kMaxCards) return false;
  // Nothing to exclude: the cart is not on the board yet.
  card.position = position_in(card.column, before, std::nullopt);
  cards.push_back(std::move(card));
  return true;
}

// Only the cart's list and position change; its place in `cards` stays. Both ids are looked up
// before anything is written, so a false result leaves the board as it was.
bool Board::move_card(std::string_view card_id, std::string_view column_id,
                      const std::optional<std::string>& before) {
  if (!find_column(column_id)) return false;
  Card* card = find_card(card_id);
  if (!card) return false;
  const double position = position_in(column_id, before, std::string(card_id));
  card->column = std::string(column_id);
  card->position = position;
  return true;
}

bool Board::rename_column(std::string_view column_id, std::string name) {
  auto it = std::find_if(columns.begin(), columns.end(),
                         [&](const Column& c) { return c.id == column_id; });
  if (it == columns.end()) return false;
  // A blank name gives back the default for the list's place: the third list becomes "Liners".
  if (unicode_text::is_blank(name)) {
    it->name = default_column_name(static_cast<std::size_t>(it - columns.begin()) + 1);
  } else {
    it->name = std::move(name);
  }
  return true;
}

// No colour clears the stored one, and its key then disappears from the written forms.
bool Board::set_column_color(std::string_view column_id, std::optional<std::string> color) {
  Column* c = find_column(column_id);
  if (!c) return false;
  c->color = std::move(color);
  return true;
}

// Grows with default-named lists or shrinks from the end, and answers how many carts had to move.
// Carts of removed lists are appended to the last list kept, not deleted.
std::size_t Board::set_column_count(std::uint64_t count, IdSource& ids) {
  // Clamped while still 64 bits wide, so a huge count cannot wrap in the cast. The shrinking path
  // indexes `wanted - 1` and so relies on `kMinColumns` being at least 1.
  const std::size_t wanted =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(count, kMinColumns, kMaxColumns));
  if (wanted == columns.size()) return 0;
  if (wanted > columns.size()) {
    while (columns.size() < wanted) {
      // The size is read before the list is added, so the ninth list is named "List 9".
      columns.push_back(Column{ids.next_id(), default_column_name(columns.size() + 1), std::nullopt,
                               std::nullopt});
    }
    return 0;
  }
  const std::string last_kept = columns[wanted - 1].id;
  // A card belongs to the first list with its id, so only those of a removed list move.
  auto removed = [&](const std::string& column_id) {
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const Column& c) { return c.id == column_id; });
    // A cart whose list id is not on the board gives false here and stays untouched.
    return it != columns.end() && static_cast<std::size_t>(it - columns.begin()) >= wanted;
  };
  // Starts from the highest position in the kept list, so the moved carts land behind its own:
  // with carts at 10 and 20, the first goes to 20 plus one step, the next to 20 plus two. An empty
  // list, or one with only negative positions, starts from 0.
  double running = 0.0;
  for (const auto& c : cards) {
    if (c.column == last_kept && c.position > running) running = c.position;
  }
  std::size_t moved = 0;
  // The moved carts are numbered in the order they stand in `cards`.
  for (auto& c : cards) {
    if (!removed(c.column)) continue;
    running += kPositionStep;
    c.column = last_kept;
    c.position = running;
    ++moved;
  }
  // Comes last, because `removed` still has to find the lists that go.
  columns.resize(wanted);
  return moved;
}

void Board::reset_column_names() {
  // Replaces custom names as well, by the place each list has now.
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = default_column_name(i + 1);
}

bool Board::update_card_tags(std::string_view card_id, std::string label, std::string artist) {
  Card* c = find_card(card_id);
  if (!c) return false;
  c->label = std::move(label);
  c->artist = std::move(artist);
  return true;
}

// Both numbers count from 1, so 2 and 3 mean the third cart by position in the second list. Zero
// or a number past the end gives null.
const Card* Board::resolve_address(std::size_t list_number, std::size_t row_number) const {
  if (list_number == 0 || row_number == 0 || list_number > columns.size()) return nullptr;
  auto list = cards_of_column(columns[list_number - 1].id);
  if (row_number > list.size()) return nullptr;
  return list[row_number - 1];
}

// ---- Selection ----------------------------------------------------------------------------

void Selection::force(const std::string& column_id, const std::string& card_id) {
  // Stores the choice without looking at a board; an id that does not fit is passed over later by
  // `armed`.
  choices_.insert_or_assign(column_id, card_id);
}

// Refuses a cart that is not in this list, and any change while another cart of the list is on
// air. Arming the cart that is itself on air is allowed.
bool Selection::arm(const Board& board, const std::string& column_id, const std::string& card_id,
                    const OnAirTest& on_air) {
  const bool present = std::any_of(board.cards.begin(), board.cards.end(), [&](const Card& c) {
    return c.id == card_id && c.column == column_id;
  });
  if (!present) return false;
  for (const Card* other : board.cards_of_column(column_id)) {
    if (other->id != card_id && on_air(other->id)) return false;
  }
  force(column_id, card_id);
  return true;
}

// A stored choice counts only while its cart is still in the list; otherwise the first row is
// armed. The stale choice is not erased, so it counts again if the cart comes back. Nothing only
// for a list without carts.
std::optional<std::string> Selection::armed(const Board& board, std::string_view column_id) const {
  auto list = board.cards_of_column(column_id);
  if (list.empty()) return std::nullopt;
  if (auto it = choices_.find(column_id); it != choices_.end()) {
    for (const Card* c : list) {
      if (c->id == it->second) return c->id;
    }
  }
  return list.front()->id;
}

EffectiveSelection Selection::effective(const Board& board) const {
  EffectiveSelection out;
  for (const auto& column : board.columns) {
    if (auto card = armed(board, column.id)) out.insert_or_assign(column.id, std::move(*card));
  }
  return out;
}

std::optional<std::string> Selection::advance_after(const Board& board, std::string_view card_id) {
  const Card* card = board.find_card(card_id);
  // The flag is optional, and unset counts the same as false.
  if (!card || card->auto_next != true) return std::nullopt;
  auto list = board.cards_of_column(card->column);
  // Compares addresses, which works because `find_card` and `cards_of_column` both point into
  // `cards`.
  auto it = std::find(list.begin(), list.end(), card);
  // The last row has no successor: the selection stays as it is and does not wrap to the top.
  if (it == list.end() || std::next(it) == list.end()) return std::nullopt;
  const std::string next = (*std::next(it))->id;
  // Uses `force` and not `arm`, so a cart of the list that is still on air does not hold the step
  // back.
  force(card->column, next);
  return next;
}

// `keep` is given the list id, then the cart id. A list whose choice is erased falls back to its
// first row.
void Selection::retain(const std::function<bool(const std::string&, const std::string&)>& keep) {
  std::erase_if(choices_, [&](const auto& entry) { return !keep(entry.first, entry.second); });
}

}  // namespace plenko_core::board
