#pragma once
// The board state's internals for the session operations of this library.
#include <mutex>

#include "plenko_core/library_store.hpp"
#include "plenko_core/session.hpp"

namespace plenko_core::session {

struct StateAccess {
  // The board and the selection, both locked in that order for the life of the object.
  struct BoardAndSelection {
    std::unique_lock<std::mutex> board_lock;
    std::unique_lock<std::mutex> selection_lock;
    board::Board& board;
    board::Selection& selection;
  };

  static BoardAndSelection board_and_selection(BoardState& s) {
    std::unique_lock board_lock(s.board_mutex_);
    std::unique_lock selection_lock(s.selection_mutex_);
    return BoardAndSelection{std::move(board_lock), std::move(selection_lock), s.board_,
                             s.selection_};
  }

  // Runs `fn(board&)` under the board lock.
  template <typename F>
  static auto with_board(BoardState& s, F&& fn) {
    std::lock_guard lock(s.board_mutex_);
    return fn(s.board_);
  }

  static void install(BoardState& s, board::Board b) {
    std::lock_guard lock(s.board_mutex_);
    s.board_ = std::move(b);
  }

  static void note_playing(BoardState& s, const std::string& id) {
    std::lock_guard lock(s.on_air_mutex_);
    s.on_air_.insert(id);
  }

  // Whether the id was on air.
  static bool note_stopped(BoardState& s, const std::string& id) {
    std::lock_guard lock(s.on_air_mutex_);
    return s.on_air_.erase(id) > 0;
  }

  static void set_locked(BoardState& s, bool locked) { s.locked_.store(locked); }
  static void set_load_failed(BoardState& s, bool failed) { s.load_failed_.store(failed); }
  static void request_save(BoardState& s) {
    s.unsaved_.store(true);
    s.saves_.send();
  }

  // One pass of the library writer: nothing when the library is not to be written.
  // Held while a load reads and installs the library, so that no writer pass can slip in
  // between reading an unreadable file and marking it so, and write over it.
  static std::unique_lock<std::mutex> library_write_lock(BoardState& s) {
    return std::unique_lock(s.library_write_mutex_);
  }

  static std::optional<std::expected<void, std::string>> write_library(BoardState& s) {
    std::lock_guard write_lock(s.library_write_mutex_);
    if (s.load_failed_.load()) return std::nullopt;
    // The text is written straight from the board under its lock: no copy of a large board
    // and no document of it, only the bytes the file gets.
    std::string text;
    std::optional<std::string> unwritable;
    {
      std::lock_guard board_lock(s.board_mutex_);
      try {
        s.board_.append_stored_text(text);
      } catch (const nlohmann::json::exception& e) {
        unwritable = e.what();
      }
      // Cleared with the text taken: a change after this point asks again.
      s.unsaved_.store(false);
    }
    auto saved = unwritable ? std::expected<void, std::string>(std::unexpected(*unwritable))
                            : config::save_library_text(text);
    if (!saved) s.unsaved_.store(true);
    return saved;
  }

  static bool unsaved(const BoardState& s) { return s.unsaved_.load(); }
};

}  // namespace plenko_core::session
