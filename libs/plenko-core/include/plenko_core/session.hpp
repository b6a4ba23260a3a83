#pragma once
// The one shared board of the running program and every operation on it: loading, edits,
// arming, advancing, the on-air set, the operator's lock, wholesale replacement and the
// library writer.
//
// Locks are always taken in this order: library write, board, selection, on-air set. Events
// go to the callback only after every one of them is released.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "plenko_core/board.hpp"
#include "plenko_core/clock.hpp"
#include "plenko_core/event.hpp"
#include "plenko_core/save_channel.hpp"

namespace plenko_core::session {

using board::EffectiveSelection;
using board::OrderedJson;

// The result of a wholesale replacement of the board.
struct Replaced {
  board::Board board;                           // the board now installed
  EffectiveSelection selection;                 // after the replacement
  std::vector<std::string> off_air;             // old carts with no same id/list/file in the new
  std::vector<std::string> unreferenced_files;  // old file paths no new cart uses, sorted, once
  std::optional<std::string> backup;            // what the persist step backed up, if anything
  bool repaired = false;                        // the library had been unreadable until now
};

// Writes the new board (after a backup); answers the backup's file name, if one was made.
using PersistStep =
    std::function<std::expected<std::optional<std::string>, std::string>(const board::Board&)>;
// Makes the new board from the current one; nothing means no replacement.
using BuildStep =
    std::function<std::expected<std::optional<board::Board>, std::string>(const board::Board&)>;

class BoardState {
 public:
  explicit BoardState(SaveSender saves);

  bool load_failed() const { return load_failed_.load(); }
  bool locked() const { return locked_.load(); }
  EffectiveSelection effective_selection() const;
  bool is_on_air(const std::string& card_id) const;

  // Calls `fn(board, effective selection)` with the board lock held and answers its value.
  template <typename F>
  auto read(F&& fn) const
      -> std::expected<std::invoke_result_t<F, const board::Board&, const EffectiveSelection&>,
                       std::string> {
    std::lock_guard board_lock(board_mutex_);
    EffectiveSelection selection;
    {
      std::lock_guard selection_lock(selection_mutex_);
      selection = selection_.effective(board_);
    }
    if constexpr (std::is_void_v<
                      std::invoke_result_t<F, const board::Board&, const EffectiveSelection&>>) {
      fn(static_cast<const board::Board&>(board_),
         static_cast<const EffectiveSelection&>(selection));
      return {};
    } else {
      return fn(static_cast<const board::Board&>(board_),
                static_cast<const EffectiveSelection&>(selection));
    }
  }

  // Neither sends events: the caller reports the change and stops the carts of `off_air`.
  std::expected<Replaced, std::string> replace_board(board::Board board,
                                                     const PersistStep& persist);
  std::expected<std::optional<Replaced>, std::string> replace_board_with(
      const BuildStep& build, const PersistStep& persist);

 private:
  friend struct StateAccess;

  SaveSender saves_;
  mutable std::mutex board_mutex_;
  board::Board board_;
  mutable std::mutex selection_mutex_;
  board::Selection selection_;
  mutable std::mutex on_air_mutex_;
  std::set<std::string, std::less<>> on_air_;
  mutable std::mutex library_write_mutex_;
  std::atomic<bool> locked_{false};
  std::atomic<bool> load_failed_{false};
  std::atomic<bool> unsaved_{false};  // a save was requested and not yet written
};

// ---- arming, the on-air set and the lock ----------------------------------------------------

struct Armed {
  EffectiveSelection selection;
  bool ok = false;

  OrderedJson to_json() const;  // {"ok", "selection"}
};

// With `force` the on-air set is not consulted; without it a cart of a list whose other cart
// is on air is refused. Sends Selection when armed.
std::expected<Armed, std::string> board_arm(const std::string& column_id,
                                            const std::string& card_id, bool force,
                                            const EventSink& events, BoardState& state);
// Arms the next cart after `card_id` when it has auto-next set; sends Selection when it did.
std::expected<EffectiveSelection, std::string> board_advance(const std::string& card_id,
                                                             const EventSink& events,
                                                             BoardState& state);
// The playout reporter's notes of a cart starting and stopping.
void note_playing(BoardState& state, const std::string& card_id);
void note_stopped(BoardState& state, const EventSink& events, const std::string& card_id);
// Stores the operator's lock flag and always sends Locked.
bool board_set_locked(bool locked, const EventSink& events, BoardState& state);

// ---- board edits --------------------------------------------------------------------------

namespace ops {
struct SetColumnCount {
  std::uint64_t count = 0;
};
struct RenameColumn {
  std::string id;
  std::string name;
};
struct ResetColumnNames {};
struct SetColumnColor {
  std::string id;
  std::optional<std::string> color;
};
struct ResetColumnColors {};
struct SetColumnCollapsed {
  std::string id;
  bool collapsed = false;
};
struct InsertCard {
  board::Card card;
  std::optional<std::string> before;
};
struct MoveCard {
  std::string id;
  std::string column;
  std::optional<std::string> before;
};
struct RemoveCard {
  std::string id;
};
struct UpdateCardTags {
  std::string id;
  std::string label;
  std::string artist;
};
struct SetCardAutoNext {
  std::string id;
  bool on = false;
};
}  // namespace ops

// One board edit request, tagged on the wire by its member "op".
using BoardOp =
    std::variant<ops::SetColumnCount, ops::RenameColumn, ops::ResetColumnNames, ops::SetColumnColor,
                 ops::ResetColumnColors, ops::SetColumnCollapsed, ops::InsertCard, ops::MoveCard,
                 ops::RemoveCard, ops::UpdateCardTags, ops::SetCardAutoNext>;

// Reads a request; fails with the reader's sentence ("missing field `name`", "unknown variant
// `x`, expected one of ...").
std::expected<BoardOp, std::string> parse_board_op(const board::Json& request);

struct BoardApplied {
  // The board after the edit; the Board event carries the same texts.
  std::shared_ptr<const board::BoardTexts> board;
  bool ok = false;
  std::uint64_t moved = 0;
  std::optional<std::string> id;
  EffectiveSelection selection;

  // The compact text of {"board", "ok", "moved", "id", "selection"} (invalid UTF-8 replaced).
  std::string to_json_text() const;
};

// Applies one edit. When it applied (ok), a save is requested and Board then Selection are
// sent, also when nothing actually changed. The board is not copied: its texts are written
// once, under the board lock, and shared by the answer and the event.
std::expected<BoardApplied, std::string> board_apply(BoardOp op, const EventSink& events,
                                                     BoardState& state);

// ---- loading and the library writer -------------------------------------------------------

struct BoardLoaded {
  board::Board board;
  EffectiveSelection selection;
  bool locked = false;
  bool load_failed = false;
  std::optional<std::string> error;

  OrderedJson to_json() const;  // {"board", "selection", "locked", "loadFailed", "error"}
  // The text of to_json() as dumped compactly (invalid UTF-8 replaced), the board written
  // straight out.
  std::string to_json_text() const;
};

// Reads library.json (or the older board.json), repairs it and installs it. An unreadable file
// gives the eight default lists and marks the library as failed, so that the writer never
// overwrites it; a later successful load clears that mark.
std::expected<BoardLoaded, std::string> board_load(BoardState& state);

// How long the writer waits after the last save request before it writes.
inline constexpr std::chrono::milliseconds kLibraryQuietPeriod{300};

// The body of the library writer thread: writes the board after every burst of save requests.
// It does not keep the state alive; it returns once every sender (the state's among them) is
// gone, or once `stop` is requested (what is still unsaved is then flush_library's).
void library_writer(SaveReceiver requests, std::shared_ptr<BoardState> state, EventSink events);
// The quiet period runs on `clock`.
void library_writer_until(std::stop_token stop, SaveReceiver requests,
                          std::shared_ptr<BoardState> state, EventSink events,
                          std::shared_ptr<const Clock> clock = steady_clock());

// Writes the board at once when a requested save has not been written yet (the program is
// closing within the writer's quiet period); nothing while the library is unreadable.
std::expected<void, std::string> flush_library(BoardState& state);

}  // namespace plenko_core::session
