#pragma once
// Board events and the one callback that receives them.
//
// The callback's body belongs to the desktop application, which makes it once at set-up. The
// core relies on that body to:
//   - run synchronously on the caller's thread and return nothing; it may be called from any
//     thread, also from several at once;
//   - hand every event first to the remote-control hub and then to every window of the front
//     end: Locked as "locked", Board as "board", Selection as "selection", LibrarySaveFailed as
//     "library-save-failed", LibraryRepaired as "library-repaired" (no payload),
//     LibrarySettings as "library-settings" and Ui as "ui", each payload in its JSON form;
//   - use only the event's own payload, and call back neither into the board operations nor
//     into the UI switches holder (the Ui event is sent while that holder's lock is held).
// The board operations call it only after releasing every lock of the board state.
//
// The playout reporter callback, also made at set-up, keeps the board's on-air set: for every
// cart status it calls `note_stopped` (state, the board-event callback, cart id) when the
// status is "stopped" and `note_playing` (state, cart id) otherwise, after passing the status
// to the remote-control hub and before the front end hears of it. It never calls back into the
// making of an output engine.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "plenko_core/board.hpp"
#include "plenko_core/library_settings.hpp"
#include "plenko_core/ui_settings.hpp"

namespace plenko_core::session {

namespace events {
struct Locked {
  bool locked = false;
};
// The board after a change, as text written once for every receiver.
struct Board {
  std::shared_ptr<const board::BoardTexts> texts;
};
struct Selection {
  board::EffectiveSelection selection;
};
struct LibrarySaveFailed {
  std::string error;
};
struct LibraryRepaired {};
struct LibrarySettings {
  import_folder::LibrarySettings settings;
};
struct Ui {
  ui::UiSettings settings;
};
}  // namespace events

using Event =
    std::variant<events::Locked, events::Board, events::Selection, events::LibrarySaveFailed,
                 events::LibraryRepaired, events::LibrarySettings, events::Ui>;

// The shared board-event callback. Copies share one callable; an empty sink drops every event.
class EventSink {
 public:
  using Fn = std::function<void(Event)>;

  EventSink() = default;
  explicit EventSink(Fn fn) : fn_(std::make_shared<const Fn>(std::move(fn))) {}

  void operator()(Event event) const {
    if (fn_ && *fn_) (*fn_)(std::move(event));
  }

 private:
  std::shared_ptr<const Fn> fn_;
};

}  // namespace plenko_core::session
