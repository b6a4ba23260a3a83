#pragma once
// The page's commands, group by group. Each group is added to the table by the set-up step.
#include <expected>
#include <functional>
#include <string>

#include "file_dialogs.hpp"

namespace velunda_plenko_lib {

class CommandTable;
class TaskPool;
struct ManagedStates;

// Shows a file dialog and waits for the operator; called on a pool thread.
using DialogRunner = std::function<DialogResult(const DialogOptions&)>;

// Board, library, import folder, settings file and UI switches.
void register_board_commands(CommandTable& table, TaskPool& pool, const ManagedStates& states,
                             DialogRunner dialogs = run_file_dialog);

// Firing, stopping and fading carts, preloading, levels, routing, autocue and audio files.
void register_playout_commands(CommandTable& table, TaskPool& pool, const ManagedStates& states);

// The image and audio pickers and opening a web page in the browser.
void register_page_commands(CommandTable& table, TaskPool& pool,
                            DialogRunner dialogs = run_file_dialog);

// Opens an http or https address in the operator's browser; any other address is refused.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace velunda_plenko_lib
