/*
 * Builds a Board straight from JSON parser events, without making a document tree first. The
 * parser calls one handler per token; place_ says which container is open and member_ which key
 * came last, and together they decide where a value goes. Cards and columns are filled one at a
 * time and pushed to the board when their object closes with all required members seen. Unknown
 * members are skipped whole, and anything else unexpected makes a handler answer false, so that
 * read_stored_board returns nothing rather than a partial board.
 */
#include "plenko_core/board_reader.hpp"

#include <cstdint>
#include <string>

#include "plenko_core/json_text.hpp"

namespace plenko_core::board {
namespace {

// The members of a card or a list the board keeps; any other member is skipped.
enum class Member {
  // Stands both for an unknown key and for no key read yet, so handlers pair it with in_member()
  // to tell the two apart.
  Other,
  Cards,
  Columns,
  Id,
  Label,
  Column,
  Artist,
  FilePath,
  DurationMs,
  Position,
  Exists,
  AutoNext,
  Name,
  Color,
  Collapsed,
};

// The members a card or a list must have, as bits.
constexpr unsigned bit(Member m) {
  // The enumerators run from 0 to 14, so each has its own bit: Id is 3 and gives 8, Label is 4 and
  // gives 16.
  return 1u << static_cast<unsigned>(m);
}
constexpr unsigned kCardNeeds = bit(Member::Id) | bit(Member::Label) | bit(Member::Column) |
                                bit(Member::FilePath) | bit(Member::Position);
// Id gives 8 and Name 4096, so a column needs 4104. Color and collapsed may be missing.
constexpr unsigned kColumnNeeds = bit(Member::Id) | bit(Member::Name);

// Where in the document the reader is.
enum class Place { Start, Document, Cards, Card, Columns, Column, Done };

Member document_member(std::string_view key) {
  if (key == "cards") return Member::Cards;
  if (key == "columns") return Member::Columns;
  return Member::Other;
}

Member card_member(std::string_view key) {
  if (key == "id") return Member::Id;
  if (key == "label") return Member::Label;
  if (key == "column") return Member::Column;
  if (key == "artist") return Member::Artist;
  if (key == "filePath") return Member::FilePath;
  if (key == "durationMs") return Member::DurationMs;
  if (key == "position") return Member::Position;
  if (key == "exists") return Member::Exists;
  if (key == "autoNext") return Member::AutoNext;
  return Member::Other;
}

Member column_member(std::string_view key) {
  if (key == "id") return Member::Id;
  if (key == "name") return Member::Name;
  if (key == "color") return Member::Color;
  if (key == "collapsed") return Member::Collapsed;
  return Member::Other;
}

// The JSON reader's events, taken as they come. Every handler answers false (which ends the
// reading) at the first thing Board::from_json would not take silently.
class Reader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Holds whatever was read so far, so take it only once the parse has succeeded and done() is
  // true.
  Board board;

  bool done() const { return place_ == Place::Done; }

  bool null() {
    // An unknown member may hold null, but a bare null at the top or between cards is refused,
    // since in_member() is false there.
    if (skipping_ > 0 || member_ == Member::Other) return in_member();
    switch (member_) {
      case Member::Exists:
        // The place is tested too because member_ keeps the last key of a closed card. After a
        // card ending in "exists", a null in the list would otherwise be taken for that member.
        return in_card() && (card_.exists.reset(), true);
      case Member::AutoNext:
        return in_card() && (card_.auto_next.reset(), true);
      case Member::Color:
        return in_column() && (column_.color.reset(), true);
      case Member::Collapsed:
        return in_column() && (column_.collapsed.reset(), true);
      default:
        return false;
    }
  }

  bool boolean(bool value) {
    if (skipping_ > 0 || member_ == Member::Other) return in_member();
    switch (member_) {
      case Member::Exists:
        return in_card() && (card_.exists = value, true);
      case Member::AutoNext:
        return in_card() && (card_.auto_next = value, true);
      case Member::Collapsed:
        return in_column() && (column_.collapsed = value, true);
      default:
        return false;
    }
  }

  bool number_unsigned(number_unsigned_t value) {
    if (skipping_ > 0 || member_ == Member::Other) return in_member();
    // Columns keep no numbers, so any number for a known member outside a card ends the reading.
    if (!in_card()) return false;
    if (member_ == Member::DurationMs) {
      card_.duration_ms = value;
      return seen(Member::DurationMs);
    }
    // A position may be written as an integer, so 3 is stored as 3.0. Other members are refused
    // inside position().
    return position(static_cast<double>(value));
  }

  // Only negative integers come here: a duration cannot be one.
  bool number_integer(number_integer_t value) {
    if (skipping_ > 0 || member_ == Member::Other) return in_member();
    return in_card() && position(static_cast<double>(value));
  }

  bool number_float(number_float_t value, const string_t&) {
    if (skipping_ > 0 || member_ == Member::Other) return in_member();
    // Lets only a position through. A duration written as 2.0 arrives here and is refused, though
    // 2 is accepted.
    return in_card() && position(value);
  }

  bool string(string_t& value) {
    if (skipping_ > 0 || member_ == Member::Other) return in_member();
    if (std::string* field = text_field()) {
      field->assign(value);
      // Marks the member even when the string is empty: a required text has to be present, not
      // filled.
      return seen(member_);
    }
    return false;
  }

  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    // in_member() matters here. If one card ends with an unknown member, member_ is still Other
    // when the next opens, and without the test that card would be skipped.
    if (skipping_ > 0 || (member_ == Member::Other && in_member())) return skip();
    switch (place_) {
      case Place::Start:
        place_ = Place::Document;
        return true;
      case Place::Cards:
        place_ = Place::Card;
        // Starts from defaults, so optional members left out of this card do not keep values from
        // the one before.
        card_ = Card{};
        break;
      case Place::Columns:
        place_ = Place::Column;
        column_ = Column{};
        break;
      default:
        return false;
    }
    seen_ = 0;
    member_ = Member::Other;
    return true;
  }

  bool end_object() {
    --depth_;
    if (skipping_ > 0) return unskip();
    switch (place_) {
      case Place::Document:
        place_ = Place::Done;
        return true;
      case Place::Card:
        // A card with only id and label has seen 8 + 16 = 24 of the 696 needed, so it is refused.
        // A repeated key just overwrites its value, and the last one stays.
        if ((seen_ & kCardNeeds) != kCardNeeds) return false;
        board.cards.push_back(std::move(card_));
        place_ = Place::Cards;
        return true;
      case Place::Column:
        if ((seen_ & kColumnNeeds) != kColumnNeeds) return false;
        board.columns.push_back(std::move(column_));
        place_ = Place::Columns;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) {
    if (!deeper()) return false;
    if (skipping_ > 0 || (member_ == Member::Other && in_member())) return skip();
    if (place_ != Place::Document) return false;
    // The same list twice: the reader keeps the last one, which this pass cannot tell.
    if (member_ == Member::Cards && !cards_seen_) {
      cards_seen_ = true;
      place_ = Place::Cards;
      return true;
    }
    if (member_ == Member::Columns && !columns_seen_) {
      columns_seen_ = true;
      place_ = Place::Columns;
      return true;
    }
    return false;
  }

  bool end_array() {
    --depth_;
    if (skipping_ > 0) return unskip();
    if (place_ != Place::Cards && place_ != Place::Columns) return false;
    // Back in the document, the list's key is cleared along with the place, so nothing stale is
    // left before the next key.
    place_ = Place::Document;
    member_ = Member::Other;
    return true;
  }

  bool key(string_t& name) {
    // Keys inside a skipped member leave member_ at Other. In {"extra":{"id":1}} the inner id must
    // not look like one of ours.
    if (skipping_ > 0) return true;
    switch (place_) {
      case Place::Document:
        member_ = document_member(name);
        return true;
      case Place::Card:
        member_ = card_member(name);
        return true;
      case Place::Column:
        member_ = column_member(name);
        return true;
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return false;
  }

 private:
  // Whether the current value is a member of an object the board reads (and not, say, an
  // element of the cards).
  bool in_member() const {
    return place_ == Place::Document || place_ == Place::Card || place_ == Place::Column;
  }
  bool in_card() const { return place_ == Place::Card; }
  bool in_column() const { return place_ == Place::Column; }

  bool seen(Member m) {
    seen_ |= bit(m);
    return true;
  }

  // The shared end of the three number handlers, which is why it checks the member itself.
  bool position(double value) {
    if (member_ != Member::Position) return false;
    card_.position = value;
    return seen(Member::Position);
  }

  std::string* text_field() {
    if (place_ == Place::Card) {
      switch (member_) {
        case Member::Id:
          return &card_.id;
        case Member::Label:
          return &card_.label;
        case Member::Column:
          return &card_.column;
        case Member::Artist:
          return &card_.artist;
        case Member::FilePath:
          return &card_.file_path;
        default:
          return nullptr;
      }
    }
    if (place_ == Place::Column) {
      if (member_ == Member::Id) return &column_.id;
      if (member_ == Member::Name) return &column_.name;
      if (member_ == Member::Color) {
        // Makes the optional hold a string first, so the caller has something to assign into.
        column_.color.emplace();
        return &*column_.color;
      }
    }
    return nullptr;
  }

  // Past the depth the JSON reader allows, the general reader names the fault.
  bool deeper() { return ++depth_ <= config::kMaxJsonDepth; }

  bool skip() {
    ++skipping_;
    return true;
  }
  bool unskip() {
    --skipping_;
    return true;
  }

  Place place_ = Place::Start;
  Member member_ = Member::Other;
  unsigned seen_ = 0;
  int depth_ = 0;
  // A count rather than a flag: for "extra":[[1]] it goes 1, 2, 1, 0, and normal reading resumes
  // only at 0.
  int skipping_ = 0;  // containers open inside a skipped member
  bool cards_seen_ = false;
  bool columns_seen_ = false;
  Card card_;
  Column column_;
};

}  // namespace

// A missing list is accepted, so {} gives a board with nothing added. Text after the document
// makes sax_parse fail.
std::optional<Board> read_stored_board(std::string_view text) {
  Reader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.done()) return std::nullopt;
  return std::move(reader.board);
}

}  // namespace plenko_core::board
