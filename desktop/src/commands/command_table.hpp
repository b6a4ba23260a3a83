#pragma once
// Every command of the page as one row: its name, its kind (which decides the thread it runs
// on), its typed arguments in reading order, the shared objects it uses, and its handler, which
// is given the arguments already read. Installing a row puts it in the shell's table of
// commands; the manifest describes the rows for the page's side of the calls.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_setup.hpp"
#include "command_args.hpp"
#include "commands.hpp"
#include "file_dialogs.hpp"
#include "update.hpp"

namespace velunda_plenko_lib {

class Shell;

enum class Kind {
  // Runs inside the call, on the main thread.
  Main,
  // Runs as a task off the main thread and answers from there.
  Task,
  // As a task, for work that blocks for long (dialogs, imports, decoding); what it throws is
  // answered with the row's failure text first.
  Blocking,
  // As a task, but its answer keeps the place the call had among everything sent to the page:
  // an event raised while the task runs reaches the page after the answer, as it would have if
  // the command had run inside the call.
  Ordered,
};

// The shared objects a handler uses, by the names the manifest gives them.
enum class Uses { App, Ui, State, Board, Control, Audio };

// Shows a file dialog and returns at once; the operator's choice goes to the callback, on the
// main loop. Callable from any thread.
using DialogDone = std::function<void(DialogResult)>;
using DialogRunner = std::function<void(const DialogOptions&, DialogDone)>;

// Everything a handler may reach besides its arguments. Tests give their own dialogs, task
// runner and installer opener.
struct CommandServices {
  ManagedStates states;
  // The shell (`app`); without one, the commands that use it answer an error.
  Shell* shell = nullptr;
  // Runs a task of kind Task or Blocking off the main thread; throws std::system_error when
  // no thread can take it.
  std::function<void(std::function<void()>)> run_task;
  DialogRunner dialogs = open_file_dialog;
  update::OpenInstaller open_installer = update::open_with_desktop;
  // Ends the program once an installer has been opened.
  std::function<void()> end_application;
};

using CommandHandler = void (*)(const Args& args, const CommandServices& services,
                                const Reply& reply);

struct CommandRow {
  std::string_view name;
  Kind kind = Kind::Main;
  std::vector<ArgSpec> args;
  std::vector<Uses> uses;
  CommandHandler handler = nullptr;
  // The start of the answer when a task throws; null gives "{name}: task panicked: ".
  const char* failure = nullptr;
  // Exists only while the program is driven by the WebDriver.
  bool automation = false;
};

// The rows of every command, in the order the page's operations list them by subject.
std::span<const CommandRow> command_rows();

// Adds one row to the table. A row whose shared objects are missing from `services` answers
// every call with an error and never runs its handler.
void add_command(CommandTable& table, const CommandRow& row,
                 std::shared_ptr<const CommandServices> services);

// Adds every row; the automation rows only when `automation` is set.
void install_commands(CommandTable& table, std::shared_ptr<const CommandServices> services,
                      bool automation = false);

// {"commands": [{"name", "kind": "main"|"task"|"blocking"|"ordered", "args": [{"key", "type",
// "required"}], "uses": [...], "automation"}]}, in the rows' order.
nlohmann::ordered_json command_manifest();

// Opens an http or https address in the operator's browser; any other address is refused.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace velunda_plenko_lib
