#pragma once
// The board: the lists (columns) and carts (cards) of the library, the armed cart of every list,
// the order of carts inside a list, the default list names and the JSON form of all of it.
// Plain data with edit rules: no locks, no files, no events. Lookups by id take the first match
// (lists in board order, cards in storage order); ids are not required to be unique.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plenko_core::board {

// Documents (library.json, exports): object keys in ascending byte order.
using Json = nlohmann::json;
// Event payloads and command results: keys in the order they are written.
using OrderedJson = nlohmann::ordered_json;

// The number of lists a board may have.
inline constexpr unsigned kMinColumns = 1;
inline constexpr unsigned kMaxColumns = 16;
inline constexpr unsigned kDefaultColumns = 8;
// The most carts a board holds. Every edit sends the whole board to the page, whose cost grows
// with it: at twice the hundred thousand carts an edit is timed with, an edit still shows within
// about two seconds. A larger library.json is refused as unreadable (and left as it is), and no
// edit or import takes a board past it.
inline constexpr std::size_t kMaxCards = 200000;
// The sentence for a board that would hold `cards` carts, more than kMaxCards.
std::string too_many_cards(std::size_t cards);

// The distance between neighbouring carts placed at either end of a list.
inline constexpr double kPositionStep = 1000.0;

// "Jingles", "Beds", ... for positions 1 to 8, "List {n}" from 9 on (1-based).
std::string default_column_name(std::size_t position);

struct Column {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<bool> collapsed;

  bool operator==(const Column&) const = default;

  // Keys in the order id, name, color, collapsed; absent options are left out.
  OrderedJson to_json() const;
  static std::expected<Column, std::string> from_json(const Json& value);
};

struct Card {
  std::string id;
  std::string label;
  std::string column;  // the id of the list it belongs to
  std::string artist;
  std::string file_path;
  std::uint64_t duration_ms = 0;
  std::optional<bool> exists;
  double position = 0.0;
  std::optional<bool> auto_next;

  bool operator==(const Card&) const = default;

  // Keys in the order id, label, column, artist, filePath, durationMs, exists, position,
  // autoNext; absent options are left out.
  OrderedJson to_json() const;
  // The text of to_json() as dumped compactly (invalid UTF-8 replaced), written straight out.
  void append_json_text(std::string& out) const;
  // The compact text of this cart in a document (keys in byte order), written straight out.
  void append_document_text(std::string& out) const;
  static std::expected<Card, std::string> from_json(const Json& value);
};

// A source of new ids; `Uuids` is the one the program uses.
class IdSource {
 public:
  virtual ~IdSource() = default;
  virtual std::string next_id() = 0;
};

// Random version 4 UUIDs in lower-case hyphenated text.
class Uuids final : public IdSource {
 public:
  std::string next_id() override;
};

struct Board {
  std::vector<Column> columns;  // board order: list A first
  std::vector<Card> cards;      // storage order

  bool operator==(const Board&) const = default;

  // Eight lists with new ids and their default names, no cards.
  static Board default_board(IdSource& ids);

  const Column* find_column(std::string_view id) const;
  Column* find_column(std::string_view id);
  const Card* find_card(std::string_view id) const;
  Card* find_card(std::string_view id);

  // The list's cards sorted stably by position (equal positions keep storage order).
  std::vector<const Card*> cards_of_column(std::string_view column_id) const;
  // Where a cart placed in the list goes: before `before` (midpoint, or 1000 less than the
  // first), else last (1000 more than the last, 1000 in an empty list). `excluded` is the
  // cart being moved, which does not count.
  double position_in(std::string_view column_id, const std::optional<std::string>& before,
                     const std::optional<std::string>& excluded) const;
  // False (and the card discarded) when its column names no list or the board is full.
  bool insert_card(Card card, const std::optional<std::string>& before);
  bool move_card(std::string_view card_id, std::string_view column_id,
                 const std::optional<std::string>& before);
  // An empty or blank name gives the list its default name; any other is stored as received.
  bool rename_column(std::string_view column_id, std::string name);
  bool set_column_color(std::string_view column_id, std::optional<std::string> color);
  // Clamps to 1..16; answers the number of cards moved out of removed lists.
  std::size_t set_column_count(std::uint64_t count, IdSource& ids);
  void reset_column_names();
  bool update_card_tags(std::string_view card_id, std::string label, std::string artist);
  // Both numbers 1-based; 0 or past the end gives nothing.
  const Card* resolve_address(std::size_t list_number, std::size_t row_number) const;

  // Keys columns, cards (payload order).
  OrderedJson to_json() const;
  // The text of to_json() as dumped compactly (invalid UTF-8 replaced), written straight from
  // the board: a large board's answer costs no document of its own.
  void append_json_text(std::string& out) const;
  // The same content with every object's keys in byte order, as stored in library.json.
  Json to_document() const;
  // The compact text of to_document() as the Control API writes it (invalid UTF-8 replaced,
  // numbers in its float form), written straight from the board.
  void append_document_text(std::string& out) const;
  // The text of library.json: to_document() as the library's writer lays it out (two-space
  // indents, invalid UTF-8 refused), written straight from the board. Throws the JSON library's
  // exception for the first text that is not UTF-8, as that writer does.
  void append_stored_text(std::string& out) const;
  // The reading rules of the JSON form; fails with the reader's sentence.
  static std::expected<Board, std::string> from_json(const Json& value);

  struct Adopted;
  // Reads a stored board and repairs it: lists with an empty id go; no list left gives the
  // default board; cards with an empty id or naming no list go and are counted.
  static std::expected<Adopted, std::string> adopt(const Json& value, IdSource& ids);
  // The same repairs of a board already read.
  static Adopted adopt(Board read, IdSource& ids);
};

struct Board::Adopted {
  Board board;
  std::size_t dropped = 0;
};

// A board's two texts, written once straight from it and shared by everyone it goes to: the
// page's form (to_json) and the Control API's (to_document). A large board is megabytes of text,
// and each receiver of an edit would otherwise build and dump a document of its own.
struct BoardTexts {
  std::string payload;
  std::string document;

  static std::shared_ptr<const BoardTexts> of(const Board& board);
};

// The armed cart of every list that has cards: list id -> card id.
using EffectiveSelection = std::map<std::string, std::string>;

// An object from list id to card id.
OrderedJson selection_to_json(const EffectiveSelection& selection);

// The stored armed choices. Entries for lists or cards that are gone are ignored, never cleaned.
class Selection {
 public:
  using OnAirTest = std::function<bool(const std::string& card_id)>;

  // Stores the choice without any check.
  void force(const std::string& column_id, const std::string& card_id);
  // Arms the card unless it is not in that list or another card of that list is on air.
  bool arm(const Board& board, const std::string& column_id, const std::string& card_id,
           const OnAirTest& on_air);
  // The stored choice if that card is still in the list, otherwise the list's first card.
  std::optional<std::string> armed(const Board& board, std::string_view column_id) const;
  EffectiveSelection effective(const Board& board) const;
  // After `card_id` stopped: arms the next card of its list when the card has auto-next set.
  std::optional<std::string> advance_after(const Board& board, std::string_view card_id);

  // Keeps only the choices for which `keep(list id, card id)` holds.
  void retain(const std::function<bool(const std::string&, const std::string&)>& keep);

 private:
  std::map<std::string, std::string, std::less<>> choices_;
};

}  // namespace plenko_core::board
