// Board edit requests as they come from the front end, and their application to the board.
#include <algorithm>
#include <array>

#include "plenko_core/json_read.hpp"
#include "plenko_core/session.hpp"
#include "session_access.hpp"

namespace plenko_core::session {
namespace {

namespace jr = plenko_core::json_read;
using board::Json;

// The names serve only the error for an unknown operation. read_op compares against its own
// literals, so a new operation needs an entry here, a branch there and one more index in the list
// at its end.
constexpr std::array<std::string_view, 11> kOpNames = {
    "setColumnCount",    "renameColumn",       "resetColumnNames", "setColumnColor",
    "resetColumnColors", "setColumnCollapsed", "insertCard",       "moveCard",
    "removeCard",        "updateCardTags",     "setCardAutoNext"};

// How a member is checked. OptionalString is the one kind whose absence check_fields accepts.
enum class Kind { String, OptionalString, Bool, U64, Card };

struct Field {
  std::string_view key;
  Kind kind;
};

// Like the serde reader: every present member is checked for its kind first (a card member
// is read whole), then the first missing required member is reported.
std::expected<void, std::string> check_fields(const Json& request,
                                              std::initializer_list<Field> fields) {
  // Absent members are passed over in this pass. A renameColumn request with "name": 5 and no "id"
  // therefore fails on the number, not on the missing id.
  for (const auto& f : fields) {
    auto it = request.find(f.key);
    if (it == request.end()) continue;
    std::expected<void, std::string> ok;
    switch (f.kind) {
      case Kind::String:
        if (auto r = jr::as_string(*it); !r) ok = std::unexpected(r.error());
        break;
      case Kind::OptionalString:
        // Takes the whole request and the key, as optional_text does later, so a pass here means
        // that the second read succeeds too.
        if (auto r = jr::optional_string(request, f.key); !r) ok = std::unexpected(r.error());
        break;
      case Kind::Bool:
        if (auto r = jr::as_bool(*it); !r) ok = std::unexpected(r.error());
        break;
      case Kind::U64:
        if (auto r = jr::as_u64(*it); !r) ok = std::unexpected(r.error());
        break;
      case Kind::Card:
        // The card read here is thrown away. The insertCard branch reads it again and relies on
        // this check having passed.
        if (auto r = board::Card::from_json(*it); !r) ok = std::unexpected(r.error());
        break;
    }
    if (!ok) return ok;
  }
  for (const auto& f : fields) {
    if (f.kind != Kind::OptionalString && !request.contains(f.key)) {
      return std::unexpected(jr::missing_field(f.key));
    }
  }
  return {};
}

// Throws if the member is absent or not a string, so check_fields must first have passed the key
// as K::String.
std::string text(const Json& request, std::string_view key) {
  return request.at(key).get<std::string>();
}

// Dereferences the result unchecked: the key must already have passed check_fields as
// K::OptionalString.
std::optional<std::string> optional_text(const Json& request, std::string_view key) {
  return *jr::optional_string(request, key);
}

// Each branch with members checks them all before it reads one, which is what makes the unchecked
// reads in the return lines valid. Members that a branch does not list are ignored.
std::expected<BoardOp, std::string> read_op(std::string_view name, const Json& r) {
  using K = Kind;
  // Carries the error over from the void result to one of BoardOp. Call it only with a failed
  // check, since error() on a success is undefined.
  auto fail = [](std::expected<void, std::string> checked) {
    return std::unexpected(checked.error());
  };
  if (name == "setColumnCount") {
    if (auto c = check_fields(r, {{"count", K::U64}}); !c) return fail(c);
    return ops::SetColumnCount{*jr::as_u64(r.at("count"))};
  }
  if (name == "renameColumn") {
    if (auto c = check_fields(r, {{"id", K::String}, {"name", K::String}}); !c) return fail(c);
    return ops::RenameColumn{text(r, "id"), text(r, "name")};
  }
  if (name == "resetColumnNames") return ops::ResetColumnNames{};
  if (name == "setColumnColor") {
    if (auto c = check_fields(r, {{"id", K::String}, {"color", K::OptionalString}}); !c) {
      return fail(c);
    }
    return ops::SetColumnColor{text(r, "id"), optional_text(r, "color")};
  }
  if (name == "resetColumnColors") return ops::ResetColumnColors{};
  if (name == "setColumnCollapsed") {
    if (auto c = check_fields(r, {{"id", K::String}, {"collapsed", K::Bool}}); !c) return fail(c);
    return ops::SetColumnCollapsed{text(r, "id"), r.at("collapsed").get<bool>()};
  }
  if (name == "insertCard") {
    if (auto c = check_fields(r, {{"card", K::Card}, {"before", K::OptionalString}}); !c) {
      return fail(c);
    }
    return ops::InsertCard{*board::Card::from_json(r.at("card")), optional_text(r, "before")};
  }
  if (name == "moveCard") {
    if (auto c = check_fields(
            r, {{"id", K::String}, {"column", K::String}, {"before", K::OptionalString}});
        !c) {
      return fail(c);
    }
    return ops::MoveCard{text(r, "id"), text(r, "column"), optional_text(r, "before")};
  }
  if (name == "removeCard") {
    if (auto c = check_fields(r, {{"id", K::String}}); !c) return fail(c);
    return ops::RemoveCard{text(r, "id")};
  }
  if (name == "updateCardTags") {
    if (auto c = check_fields(r, {{"id", K::String}, {"label", K::String}, {"artist", K::String}});
        !c) {
      return fail(c);
    }
    return ops::UpdateCardTags{text(r, "id"), text(r, "label"), text(r, "artist")};
  }
  if (name == "setCardAutoNext") {
    if (auto c = check_fields(r, {{"id", K::String}, {"on", K::Bool}}); !c) return fail(c);
    return ops::SetCardAutoNext{text(r, "id"), r.at("on").get<bool>()};
  }
  return std::unexpected(jr::unknown_variant(
      name, {kOpNames[0], kOpNames[1], kOpNames[2], kOpNames[3], kOpNames[4], kOpNames[5],
             kOpNames[6], kOpNames[7], kOpNames[8], kOpNames[9], kOpNames[10]}));
}

// The defaults describe a refused operation, so "return {}" in Apply means not ok, nothing moved
// and no id. Only SetColumnCount fills moved, and only InsertCard fills id.
struct Outcome {
  bool ok = false;
  std::uint64_t moved = 0;
  std::optional<std::string> id;
};

// Applies one operation to the board (the board lock is held by the caller).
struct Apply {
  board::Board& b;

  Outcome operator()(const ops::SetColumnCount& op) {
    board::Uuids ids;
    return {true, b.set_column_count(op.count, ids), std::nullopt};
  }
  // Takes the operation by non-const reference because the name is moved out of it, so an
  // operation can be applied only once.
  Outcome operator()(ops::RenameColumn& op) {
    return {b.rename_column(op.id, std::move(op.name)), 0, std::nullopt};
  }
  Outcome operator()(const ops::ResetColumnNames&) {
    b.reset_column_names();
    return {true, 0, std::nullopt};
  }
  Outcome operator()(ops::SetColumnColor& op) {
    return {b.set_column_color(op.id, std::move(op.color)), 0, std::nullopt};
  }
  Outcome operator()(const ops::ResetColumnColors&) {
    for (auto& c : b.columns) c.color.reset();
    return {true, 0, std::nullopt};
  }
  Outcome operator()(const ops::SetColumnCollapsed& op) {
    board::Column* c = b.find_column(op.id);
    if (!c) return {};
    // False is stored as no value, so this operation leaves the member either true or absent.
    c->collapsed = op.collapsed ? std::optional<bool>(true) : std::nullopt;
    return {true, 0, std::nullopt};
  }
  Outcome operator()(ops::InsertCard& op) {
    // An empty id asks for a new one, while an id sent by the front end is kept.
    if (op.card.id.empty()) op.card.id = board::Uuids().next_id();
    // Copied before the card is moved into the board, because op.card cannot be relied on
    // afterwards.
    std::string id = op.card.id;
    if (!b.insert_card(std::move(op.card), op.before)) return {};
    return {true, 0, std::move(id)};
  }
  Outcome operator()(const ops::MoveCard& op) {
    return {b.move_card(op.id, op.column, op.before), 0, std::nullopt};
  }
  Outcome operator()(const ops::RemoveCard& op) {
    // Only the first card with this id is erased, and an unknown id leaves the board as it was.
    auto it = std::find_if(b.cards.begin(), b.cards.end(),
                           [&](const board::Card& c) { return c.id == op.id; });
    if (it == b.cards.end()) return {};
    b.cards.erase(it);
    return {true, 0, std::nullopt};
  }
  Outcome operator()(ops::UpdateCardTags& op) {
    return {b.update_card_tags(op.id, std::move(op.label), std::move(op.artist)), 0, std::nullopt};
  }
  Outcome operator()(const ops::SetCardAutoNext& op) {
    board::Card* c = b.find_card(op.id);
    if (!c) return {};
    c->auto_next = op.on ? std::optional<bool>(true) : std::nullopt;
    return {true, 0, std::nullopt};
  }
};

}  // namespace

// Checks the shape from the outside in: an object, then an "op" member, then that it is a string.
// Only then does read_op look at the other members.
std::expected<BoardOp, std::string> parse_board_op(const Json& request) {
  if (!request.is_object()) {
    return std::unexpected(jr::invalid_type(request, "internally tagged enum BoardOp"));
  }
  auto tag = request.find("op");
  if (tag == request.end()) return std::unexpected(jr::missing_field("op"));
  if (!tag->is_string()) return std::unexpected(jr::invalid_type(*tag, "variant identifier"));
  return read_op(tag->get_ref<const std::string&>(), request);
}

std::string BoardApplied::to_json_text() const {
  // By default dump throws on text that is not valid UTF-8. With replace, such bytes in the id or
  // the selection become the replacement character and the answer is still written.
  constexpr auto replace = OrderedJson::error_handler_t::replace;
  std::string out;
  const std::string& payload = board ? board->payload : std::string();
  out.reserve(payload.size() + 256);
  out += R"({"board":)";
  // The board goes in as ready-made JSON text, neither parsed nor escaped again, so the payload
  // must itself be a complete JSON value.
  out += payload;
  out += R"(,"ok":)";
  out += ok ? "true" : "false";
  out += R"(,"moved":)";
  out += std::to_string(moved);
  out += R"(,"id":)";
  // An absent id is written as null, so the member is present in every answer.
  out += (id ? OrderedJson(*id) : OrderedJson(nullptr)).dump(-1, ' ', false, replace);
  out += R"(,"selection":)";
  out += board::selection_to_json(selection).dump(-1, ' ', false, replace);
  out += '}';
  return out;
}

// A refused operation is no error here: the result still carries the board text and selection,
// with ok false, but nothing is saved and no event is sent.
std::expected<BoardApplied, std::string> board_apply(BoardOp op, const EventSink& events,
                                                     BoardState& state) {
  BoardApplied result;
  const Outcome outcome = StateAccess::with_board(state, [&](board::Board& b) {
    // op is passed as an lvalue, so the overloads that move strings out of it can bind.
    Outcome o = std::visit(Apply{b}, op);
    // Taken inside the same with_board call as the edit, so the text shows the board as this
    // operation left it, before another edit can get in.
    result.board = board::BoardTexts::of(b);
    return o;
  });
  result.ok = outcome.ok;
  result.moved = outcome.moved;
  result.id = outcome.id;
  if (result.ok) StateAccess::request_save(state);
  // Read after the edit, so that the answer and the event both carry the selection as it stands
  // afterwards.
  result.selection = state.effective_selection();
  if (result.ok) {
    events(events::Board{result.board});
    events(events::Selection{result.selection});
  }
  return result;
}

}  // namespace plenko_core::session
