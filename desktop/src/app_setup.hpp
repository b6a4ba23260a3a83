#pragma once
// The set-up step: the shared objects of the board, the library writer and the UI switches,
// made once on the main thread before the page can call anything, and the commands that use
// them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "event_bridges.hpp"
#include "playout_bridge.hpp"
#include "plenko_core/event.hpp"
#include "plenko_core/session.hpp"
#include "plenko_core/ui.hpp"
#include "plenko_playout/control.hpp"
#include "services.hpp"

namespace velunda_plenko_lib {

class Shell;
class CommandTable;

// Holds the board-event callback for the commands that change the board.
struct BoardEvents {
  plenko_core::session::EventSink sink;
};

// The shared objects the commands are given. The remote-control hub joins them once remote
// control is wired in here.
struct ManagedStates {
  std::shared_ptr<plenko_core::ui::UiControl> ui;
  std::shared_ptr<plenko_core::session::BoardState> state;
  std::shared_ptr<BoardEvents> board;
  std::shared_ptr<plenko_playout::control::Control> control;
  std::shared_ptr<Audio> audio;
  // What the hub is told by the commands: a loaded board (before its answer goes back) and a
  // colour written into a file, with the colour text as received.
  std::function<void(const plenko_core::session::BoardLoaded&)> board_loaded;
  std::function<void(const std::string& path, const std::optional<std::string>& colour)>
      colour_written;
  // What runs in the background, stopped in reverse order on the close.
  std::shared_ptr<Services> services;
};

// Builds the managed states, starts the services (settings store, library writer, playout
// reporter, list outputs, remote control, command workers), registers the commands and hooks the
// close, which stops the services in reverse and writes an edit still waiting for the writer.
// Runs on the main thread.
ManagedStates app_setup(Shell& shell);

// Installs every command of the page, over the desktop's own task pool, file dialogs and
// installer opener.
void register_commands(CommandTable& table, Shell& shell, const ManagedStates& states);

}  // namespace velunda_plenko_lib
