/*
 * Keeps the cart board, its selection and the on-air marks in a BoardState, and loads, replaces
 * and saves that board as the library. board_load repairs the stored board and installs it;
 * library_writer_until gathers save requests and writes once they pause. Locks are taken in the
 * order library write, board, then selection or on-air. A library that does not read puts a
 * default board in its place and raises the load-failed flag, which holds back saving until a load
 * succeeds or replace_board_with has persisted a new board. Selection events go out after the
 * state has been changed.
 */
#include "plenko_core/session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "plenko_core/board_reader.hpp"
#include "plenko_core/card_files.hpp"
#include "plenko_core/library_store.hpp"
#include "plenko_core/log.hpp"
#include "session_access.hpp"

namespace plenko_core::session {
namespace {

constexpr const char* kTarget = "plenko_core::session";

// Whether `board` holds a card with that id in that list and that file.
bool holds(const board::Board& b, const std::string& id, const std::string& column,
           const std::string& file_path) {
  return std::any_of(b.cards.begin(), b.cards.end(), [&](const board::Card& c) {
    return c.id == id && c.column == column && c.file_path == file_path;
  });
}

struct LibraryRead {
  board::Board::Adopted adopted;
  bool wants_save = false;  // it has no lists: the repaired board is written back
};

// The stored board, repaired, or why it does not read. The plain reader takes every library the
// program writes; whatever it leaves goes through the document reader, which names the fault.
std::expected<LibraryRead, std::string> read_library(const std::optional<config::LibraryText>& file,
                                                     board::IdSource& ids) {
  // No stored library counts as a board without lists, so what adopt makes of it is to be saved.
  if (!file) return LibraryRead{board::Board::adopt(board::Board{}, ids), true};
  std::optional<LibraryRead> read;
  if (auto stored = board::read_stored_board(file->text)) {
    // Taken before the next line moves the board away.
    const bool no_lists = stored->columns.empty();
    read = LibraryRead{board::Board::adopt(std::move(*stored), ids), no_lists};
  } else {
    auto doc = config::parse_json_text(file->text);
    if (!doc) {
      return std::unexpected(fmt::format("parse {}: {}", file->path.string(), doc.error()));
    }
    auto columns = doc->is_object() ? doc->find("columns") : doc->end();
    // True for each shape that offers no lists. The tests run from left to right, so columns is
    // dereferenced only once it is known to point at a member.
    const bool wants_save =
        !doc->is_object() || columns == doc->end() || !columns->is_array() || columns->empty();
    auto adopted = board::Board::adopt(*doc, ids);
    if (!adopted) {
      return std::unexpected(fmt::format("parse {}: {}", file->path.string(), adopted.error()));
    }
    read = LibraryRead{std::move(*adopted), wants_save};
  }
  // Refused like an unreadable file: it is left as it is and never written over.
  if (const std::size_t n = read->adopted.board.cards.size(); n > board::kMaxCards) {
    return std::unexpected(
        fmt::format("read {}: {}", file->path.string(), board::too_many_cards(n)));
  }
  return std::move(*read);
}

}  // namespace

BoardState::BoardState(SaveSender saves) : saves_(std::move(saves)) {}

// Must not be called with the board or selection lock held, since it takes both itself.
EffectiveSelection BoardState::effective_selection() const {
  std::lock_guard board_lock(board_mutex_);
  std::lock_guard selection_lock(selection_mutex_);
  return selection_.effective(board_);
}

bool BoardState::is_on_air(const std::string& card_id) const {
  std::lock_guard lock(on_air_mutex_);
  return on_air_.contains(card_id);
}

std::expected<Replaced, std::string> BoardState::replace_board(board::Board board,
                                                               const PersistStep& persist) {
  auto replaced = replace_board_with(
      [&](const board::Board&) -> std::expected<std::optional<board::Board>, std::string> {
        return std::optional<board::Board>(std::move(board));
      },
      persist);
  if (!replaced) return std::unexpected(replaced.error());
  // The builder above always hands over a board, so there is a result to take.
  return std::move(**replaced);
}

// Nothing in memory changes until build and persist have both succeeded; an error from either
// leaves board, selection and on-air marks as they were. A build that gives no board ends the call
// with an empty optional, which is not an error. Both steps run with the board lock held, so they
// must not call anything that takes it, such as effective_selection.
std::expected<std::optional<Replaced>, std::string> BoardState::replace_board_with(
    const BuildStep& build, const PersistStep& persist) {
  std::lock_guard write_lock(library_write_mutex_);
  Replaced result;
  {
    std::lock_guard board_lock(board_mutex_);
    auto built = build(board_);
    if (!built) return std::unexpected(built.error());
    if (!*built) return std::optional<Replaced>{};
    board::Board next = std::move(**built);
    if (next.columns.empty()) return std::unexpected("a board needs at least one list");
    if (next.cards.size() > board::kMaxCards) {
      return std::unexpected(board::too_many_cards(next.cards.size()));
    }

    auto backup = persist(next);
    if (!backup) return std::unexpected(backup.error());
    result.backup = std::move(*backup);

    // A card stays on air only if id, list and file are all unchanged: one moved from list A to
    // list B is taken off like a deleted one.
    for (const auto& c : board_.cards) {
      if (!holds(next, c.id, c.column, c.file_path)) result.off_air.push_back(c.id);
    }
    {
      std::lock_guard selection_lock(selection_mutex_);
      // The selection names only list and card, so the file is looked up on the old board. A card
      // that keeps its id but now has another file loses its selection.
      selection_.retain([&](const std::string& column, const std::string& card) {
        auto it = std::find_if(board_.cards.begin(), board_.cards.end(), [&](const board::Card& c) {
          return c.id == card && c.column == column;
        });
        return it != board_.cards.end() && holds(next, card, column, it->file_path);
      });
    }
    {
      std::lock_guard on_air_lock(on_air_mutex_);
      for (const auto& id : result.off_air) on_air_.erase(id);
    }
    std::set<std::string> used;
    for (const auto& c : next.cards) used.insert(c.file_path);
    // A set, so that each file is named once. With a.wav on two old cards, b.wav on a third and
    // only a.wav still used, the result is b.wav alone.
    std::set<std::string> unreferenced;
    for (const auto& c : board_.cards) {
      if (!used.contains(c.file_path)) unreferenced.insert(c.file_path);
    }
    result.unreferenced_files.assign(unreferenced.begin(), unreferenced.end());

    // This comes after the comparisons above, which need the old board.
    board_ = std::move(next);
    result.board = board_;
  }
  // The new board has been persisted by now, so saving may resume. The flag's old value tells
  // whether this call ended a failed load.
  result.repaired = load_failed_.exchange(false);
  // Has to follow the block above, because it takes the board lock again.
  result.selection = effective_selection();
  return std::optional<Replaced>(std::move(result));
}

OrderedJson Armed::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["ok"] = ok;
  j["selection"] = board::selection_to_json(selection);
  return j;
}

// With force, a card that stands in the named list is enough, on air or not; otherwise the
// selection decides and can ask whether a card is on air. A refusal is not an error: ok is false,
// the current selection is returned and no event is sent.
std::expected<Armed, std::string> board_arm(const std::string& column_id,
                                            const std::string& card_id, bool force,
                                            const EventSink& events, BoardState& state) {
  Armed result;
  {
    auto access = StateAccess::board_and_selection(state);
    if (force) {
      const auto& cards = access.board.cards;
      result.ok = std::any_of(cards.begin(), cards.end(), [&](const board::Card& c) {
        return c.id == card_id && c.column == column_id;
      });
      if (result.ok) access.selection.force(column_id, card_id);
    } else {
      result.ok = access.selection.arm(access.board, column_id, card_id,
                                       [&](const std::string& id) { return state.is_on_air(id); });
    }
  }
  result.selection = state.effective_selection();
  if (result.ok) events(events::Selection{result.selection});
  return result;
}

std::expected<EffectiveSelection, std::string> board_advance(const std::string& card_id,
                                                             const EventSink& events,
                                                             BoardState& state) {
  std::optional<std::string> armed;
  {
    auto access = StateAccess::board_and_selection(state);
    armed = access.selection.advance_after(access.board, card_id);
  }
  auto selection = state.effective_selection();
  // Sent only when the advance armed a card; the caller gets the current selection either way.
  if (armed) events(events::Selection{selection});
  return selection;
}

void note_playing(BoardState& state, const std::string& card_id) {
  StateAccess::note_playing(state, card_id);
}

void note_stopped(BoardState& state, const EventSink& events, const std::string& card_id) {
  // A false here ends the call with the selection left alone and no event sent.
  if (!StateAccess::note_stopped(state, card_id)) return;
  std::optional<std::string> armed;
  {
    auto access = StateAccess::board_and_selection(state);
    armed = access.selection.advance_after(access.board, card_id);
  }
  if (armed) events(events::Selection{state.effective_selection()});
}

bool board_set_locked(bool locked, const EventSink& events, BoardState& state) {
  // Set before the event goes out, so a handler that reads the state finds the new value.
  StateAccess::set_locked(state, locked);
  events(events::Locked{locked});
  return locked;
}

OrderedJson BoardLoaded::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["board"] = board.to_json();
  j["selection"] = board::selection_to_json(selection);
  j["locked"] = locked;
  j["loadFailed"] = load_failed;
  j["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  return j;
}

// Gives the same keys in the same order as to_json, but lets the board append its own text instead
// of building a JSON tree for it. A key added to one of the two has to be added to the other.
std::string BoardLoaded::to_json_text() const {
  // Invalid UTF-8 in a string becomes U+FFFD; with the default handler dump() would throw.
  constexpr auto replace = OrderedJson::error_handler_t::replace;
  std::string out;
  // About what a cart of ordinary names and paths takes, so the text is seldom moved.
  out.reserve(256 + 200 * board.cards.size());
  out += R"({"board":)";
  board.append_json_text(out);
  out += R"(,"selection":)";
  out += board::selection_to_json(selection).dump(-1, ' ', false, replace);
  out += R"(,"locked":)";
  out += locked ? "true" : "false";
  out += R"(,"loadFailed":)";
  out += load_failed ? "true" : "false";
  out += R"(,"error":)";
  out += (error ? OrderedJson(*error) : OrderedJson(nullptr)).dump(-1, ' ', false, replace);
  out += '}';
  return out;
}

std::expected<BoardLoaded, std::string> board_load(BoardState& state) {
  auto log = log::get(kTarget);
  board::Uuids ids;
  // Held from before the read until the board is installed, so that no library write falls in
  // between and leaves the text just read out of date.
  auto write_lock = StateAccess::library_write_lock(state);
  auto read = config::load_library_text();

  std::optional<std::string> failure;
  bool wants_save = false;
  board::Board loaded;
  if (!read) {
    failure = read.error();
  } else if (auto library = read_library(*read, ids); !library) {
    failure = std::move(library.error());
  } else {
    if (library->adopted.dropped > 0) {
      log->warn("dropped {} cart(s) naming a list that does not exist", library->adopted.dropped);
    }
    loaded = std::move(library->adopted.board);
    wants_save = library->wants_save;
  }

  BoardLoaded result;
  if (failure) {
    log->error("library unreadable: {}", *failure);
    // Raised before the default board goes in: with the flag down, a save could write that board
    // over the file that did not read.
    StateAccess::set_load_failed(state, true);
    StateAccess::install(state, board::Board::default_board(ids));
    result.load_failed = true;
    result.error = std::move(failure);
  } else {
    // Missing files are marked and logged, but they do not fail the load.
    const std::size_t missing = board::mark_missing_files(loaded.cards);
    if (missing > 0) log->warn("{} cart(s) reference a file that no longer exists", missing);
    StateAccess::install(state, std::move(loaded));
    // The file reads again: edits made from now on are written to it.
    StateAccess::set_load_failed(state, false);
    if (wants_save) StateAccess::request_save(state);
  }
  write_lock.unlock();
  // Read back from the state with the write lock released, so an edit made in between is included.
  // Board and selection come from one read and fit each other.
  state.read([&](const board::Board& b, const EffectiveSelection& selection) {
    result.board = b;
    result.selection = selection;
  });
  result.locked = state.locked();
  return result;
}

// Each round waits for a request, then for a quiet period without another, and writes once.
// Requests at 0 and at half a period lead to a single write, one and a half periods after the
// first.
void library_writer_until(std::stop_token stop, SaveReceiver requests,
                          std::shared_ptr<BoardState> state, EventSink events,
                          std::shared_ptr<const Clock> clock) {
  auto log = log::get(kTarget);
  // The state holds the sending end: holding it here too would keep the channel open for ever.
  std::weak_ptr<BoardState> weak = state;
  state.reset();
  bool last_failed = false;
  for (;;) {
    if (requests.receive(stop, *clock) == SaveReceiver::Wait::Closed) return;
    // Every further request within the quiet period starts it again.
    for (;;) {
      const auto wait = requests.receive_for(kLibraryQuietPeriod, stop, *clock);
      // A stop returns without writing. If the channel closed because the last sender went, the
      // code goes on: a state that is still alive is written, otherwise the next receive reports
      // Closed and ends the function.
      if (wait == SaveReceiver::Wait::Closed && stop.stop_requested()) return;
      if (wait != SaveReceiver::Wait::Request) break;
    }
    auto live = weak.lock();
    if (!live) continue;
    auto saved = StateAccess::write_library(*live);
    // Kept through the next wait, this reference would hold the state, and with it the sending
    // end, alive.
    live.reset();
    if (!saved) continue;  // nothing written while the library stays unreadable
    const bool failed = !saved->has_value();
    if (failed) {
      log->warn("library save failed: {}", saved->error());
      // Each failure is logged, but only the first in a row sends an event: fail, fail, success,
      // fail sends two.
      if (!last_failed) events(events::LibrarySaveFailed{saved->error()});
    }
    last_failed = failed;
  }
}

void library_writer(SaveReceiver requests, std::shared_ptr<BoardState> state, EventSink events) {
  // A default stop_token can never be asked to stop, so this form ends only when the senders are
  // gone.
  library_writer_until(std::stop_token(), std::move(requests), std::move(state), std::move(events));
}

// Writes on the calling thread, without waiting for the quiet period, and returns the error of a
// failed write instead of sending an event.
std::expected<void, std::string> flush_library(BoardState& state) {
  if (!StateAccess::unsaved(state)) return {};
  auto saved = StateAccess::write_library(state);
  if (!saved) return {};  // the library is unreadable: it is never written over
  return *saved;
}

}  // namespace plenko_core::session
