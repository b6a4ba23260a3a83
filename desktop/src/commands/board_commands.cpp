// The board, library, import folder, settings file and UI switch commands.
#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "command_handlers.hpp"
#include "plenko_core/config.hpp"
#include "plenko_core/import_folder.hpp"
#include "plenko_core/library.hpp"
#include "plenko_core/log.hpp"
#include "plenko_playout/library.hpp"

namespace velunda_plenko_lib::handlers {
namespace session = plenko_core::session;
namespace import_folder = plenko_core::import_folder;
namespace playout_library = plenko_playout::library;

namespace {

// Shared by the export and pick dialogs, so both offer the same kind of file.
const FileFilter kLibraryFilter{"Plenko library", {"json"}};

// The last component of a chosen path, as text with invalid bytes replaced; empty when none.
std::string file_name_of(const std::string& path) {
  // "/shows/friday.json" gives "friday.json"; "/shows/" gives an empty text, which the export
  // replaces with its suggested name.
  return std::filesystem::path(path).filename().string();
}

// What follows a dialog's choice reads or writes files, so it goes back to the workers instead
// of running on the main loop, and fails as the command's own task would.
void after_choice(const std::function<void(std::function<void()>)>& run_task, const Reply& reply,
                  std::string_view command, std::function<void()> work) {
  // For pick_library_file this gives "pick_library_file: task panicked: ", the same form as
  // `task_failure` builds. It is an owned string, as is `name`, because the task can run after
  // this call has returned.
  const std::string failure = fmt::format("{}: task panicked: ", command);
  // Two layers of catching: the inner one answers for what `work` throws on the worker, the outer
  // one for a task that could not be started, where the inner one never runs.
  try {
    run_task([work = std::move(work), reply, failure, name = std::string(command)] {
      try {
        work();
      } catch (const std::exception& e) {
        plenko_core::log::get("velunda_plenko_lib::commands")
            ->error("command {} failed: {}", name, e.what());
        reply.fail(failure + e.what());
      } catch (...) {
        reply.fail(failure + "unknown failure");
      }
    });
  } catch (const std::system_error& e) {
    reply.fail(failure + e.what());
  }
}

// Gives both imports the same answer: the error text, or the report as JSON.
void answer_report(const Reply& reply, const std::expected<Json, std::string>& report) {
  if (!report) return reply.fail(report.error());
  reply.ok(*report);
}

}  // namespace

// A failed load answers its error and stops there, so neither the hub nor the list outputs hear of
// it.
void board_load(const Args&, const CommandServices& s, const Reply& reply) {
  auto loaded = session::board_load(*s.states.state);
  if (!loaded) return reply.fail(loaded.error());
  // The page waits for its board; the remote-control hub writes its own copy of a large library
  // for the Control API, and can do that once the page has its answer.
  reply.ok_text(loaded->to_json_text());
  // Checked because calling an empty std::function throws; `app_setup` fills it with a call to the
  // control hub.
  if (s.states.board_loaded) s.states.board_loaded(*loaded);
  // Set-up has already opened the lists with a stored route through `open_routed`; this passes on
  // every column of the loaded board, so that the others can open too.
  if (s.states.audio && s.states.audio->outputs) {
    std::vector<std::string> lists;
    for (const auto& column : loaded->board.columns) lists.push_back(column.id);
    s.states.audio->outputs->open_board(lists);
  }
}

// The sink passed down is the one `app_setup` builds over the control hub and the shell's emit, so
// events raised by the operation reach both. The same sink serves the arm, advance and lock
// commands below.
void board_apply(const Args& a, const CommandServices& s, const Reply& reply) {
  auto applied =
      session::board_apply(a.get<session::BoardOp>("op"), s.states.board->sink, *s.states.state);
  if (!applied) return reply.fail(applied.error());
  reply.ok_text(applied->to_json_text());
}

void board_arm(const Args& a, const CommandServices& s, const Reply& reply) {
  auto armed = session::board_arm(a.text("columnId"), a.text("cardId"), a.get<bool>("force"),
                                  s.states.board->sink, *s.states.state);
  if (!armed) return reply.fail(armed.error());
  reply.ok(armed->to_json());
}

// Takes just the cell's id and answers the selection that the advance returns.
void board_advance(const Args& a, const CommandServices& s, const Reply& reply) {
  auto selection = session::board_advance(a.text("cellId"), s.states.board->sink, *s.states.state);
  if (!selection) return reply.fail(selection.error());
  reply.ok(plenko_core::board::selection_to_json(*selection));
}

// Has no failure branch: whatever the session call returns is the answer.
void board_set_locked(const Args& a, const CommandServices& s, const Reply& reply) {
  reply.ok(Json(
      session::board_set_locked(a.get<bool>("locked"), s.states.board->sink, *s.states.state)));
}

void library_export(const Args&, const CommandServices& s, const Reply& reply) {
  auto exported = playout_library::export_library(*s.states.state);
  if (!exported) return reply.fail(exported.error());
  reply.ok(exported->to_json());
}

// Exports twice. The first export runs before the dialog, so a board that cannot be exported fails
// without asking the operator, and it supplies the suggested name. The second, on a worker,
// supplies the text that is written.
void export_library_file(const Args&, const CommandServices& s, const Reply& reply) {
  auto first = playout_library::export_library(*s.states.state);
  if (!first) return reply.fail(first.error());
  std::string suggested = first->name.empty() ? "plenko-library.json" : first->name;
  // The callback holds its own copies of the runner, the state pointer and the reply instead of a
  // reference to `s`, so it does not depend on this handler still being on the stack when the
  // operator chooses.
  s.dialogs(
      DialogOptions{.kind = DialogKind::Save, .filters = {kLibraryFilter}, .file_name = suggested},
      [run_task = s.run_task, state = s.states.state, suggested, reply](DialogResult chosen) {
        if (!chosen) return reply.fail(chosen.error());
        // An empty choice is not a failure: the page gets null and nothing is written.
        if (chosen->empty()) return reply.ok_null();
        after_choice(
            run_task, reply, "export_library_file",
            [state, suggested, reply, path = chosen->front()] {
              // What is written is the board as it stands once the operator has chosen the file.
              auto second = playout_library::export_library(*state);
              // The board can change while the dialog is open, so this export needs its own check;
              // on failure the chosen file is left alone.
              if (!second) return reply.fail(second.error());
              auto written = plenko_core::config::write_file_atomically(path, second->text);
              if (!written) return reply.fail(written.error());
              plenko_core::log::get("velunda_plenko_lib")->info("library exported to {}", path);
              std::string name = file_name_of(path);
              // The answer is the name the operator chose, not the suggestion: with
              // "plenko-library.json" suggested and "/shows/friday.json" chosen, it is
              // "friday.json".
              reply.ok(Json(name.empty() ? suggested : name));
            });
      });
}

// The two imports differ only in where the library text comes from: the argument itself or a
// file of the import folder named by it.
void library_import(const Args& a, const CommandServices& s, const Reply& reply) {
  // Both imports dereference the board, the audio state and the sink unchecked; `app_setup` makes
  // them all before it registers the commands.
  const ManagedStates& st = s.states;
  answer_report(reply, playout_library::import(*st.state, *st.audio->state, st.board->sink,
                                               st.audio->reporter, a.text("text"),
                                               a.get<playout_library::ImportMode>("mode")));
}

void library_import_file(const Args& a, const CommandServices& s, const Reply& reply) {
  const ManagedStates& st = s.states;
  answer_report(reply, playout_library::import_file(*st.state, *st.audio->state, st.board->sink,
                                                    st.audio->reporter, a.text("name"),
                                                    a.get<playout_library::ImportMode>("mode")));
}

// Only reads the chosen file and answers its name and text; the board is not touched. The dialog
// starts in the import folder.
void pick_library_file(const Args&, const CommandServices& s, const Reply& reply) {
  s.dialogs(DialogOptions{.kind = DialogKind::OpenFile,
                          .filters = {kLibraryFilter},
                          .start_folder = import_folder::folder()},
            [run_task = s.run_task, reply](DialogResult chosen) {
              if (!chosen) return reply.fail(chosen.error());
              if (chosen->empty()) return reply.ok_null();
              after_choice(run_task, reply, "pick_library_file", [reply, path = chosen->front()] {
                auto text = plenko_core::library::read_import_file(path);
                if (!text) return reply.fail(text.error());
                Json picked = Json::object();
                // Just the last component goes to the page, not the folder it came from.
                picked["name"] = file_name_of(path);
                picked["text"] = std::move(*text);
                reply.ok(picked);
              });
            });
}

// Answers straight from the dialog's callback, without `after_choice`, because no file is read or
// written afterwards. The path is only returned; nothing is stored here.
void pick_import_folder(const Args&, const CommandServices& s, const Reply& reply) {
  s.dialogs(DialogOptions{.kind = DialogKind::Folder, .start_folder = import_folder::folder()},
            [reply](DialogResult chosen) {
              if (!chosen) return reply.fail(chosen.error());
              if (chosen->empty()) return reply.ok_null();
              reply.ok(Json(chosen->front()));
            });
}

// Loads the settings on each call instead of keeping them between calls, then lists by them.
void list_import_files(const Args&, const CommandServices&, const Reply& reply) {
  auto listed = import_folder::list(import_folder::load_settings());
  if (!listed) return reply.fail(listed.error());
  reply.ok(listed->to_json());
}

void get_library_settings(const Args&, const CommandServices&, const Reply& reply) {
  reply.ok(import_folder::load_settings().to_json());
}

// Answers the settings that `set` hands back, not the ones the page sent, so the page should take
// over the answer.
void set_library_settings(const Args& a, const CommandServices& s, const Reply& reply) {
  auto stored =
      import_folder::set(a.get<import_folder::LibrarySettings>("settings"), s.states.board->sink);
  if (!stored) return reply.fail(stored.error());
  reply.ok(stored->to_json());
}

void load_settings(const Args&, const CommandServices&, const Reply& reply) {
  reply.ok(plenko_core::config::load());
}

void save_settings(const Args& a, const CommandServices&, const Reply& reply) {
  // Answers once the settings writer has replaced the file; the main loop does not wait.
  plenko_core::config::save_merged(a.get<Json>("settings"),
                                   [reply](std::expected<void, std::string> saved) {
                                     // Runs after the handler may have returned, hence the
                                     // captured copy of `reply`; a failed save answers its error
                                     // text, a good one null.
                                     if (!saved) return reply.fail(saved.error());
                                     reply.ok_null();
                                   });
}

// Relies on `ui` being set: `app_setup` fills it before `register_commands` copies the states, and
// a pointer set later would not reach that copy.
void get_ui_settings(const Args&, const CommandServices& s, const Reply& reply) {
  reply.ok(s.states.ui->get().to_json());
}

}  // namespace velunda_plenko_lib::handlers
