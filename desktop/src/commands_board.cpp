// The board, library, import folder, settings file and UI switch commands.
#include <filesystem>

#include "app_setup.hpp"
#include "command_args.hpp"
#include "command_groups.hpp"
#include "command_kinds.hpp"
#include "plenko_core/config.hpp"
#include "plenko_core/import_folder.hpp"
#include "plenko_core/library.hpp"
#include "plenko_core/log.hpp"
#include "plenko_playout/library.hpp"

namespace velunda_plenko_lib {
namespace session = plenko_core::session;
namespace import_folder = plenko_core::import_folder;
namespace playout_library = plenko_playout::library;

namespace {

// Registers the commands that load and change the board, move whole libraries in and out as files,
// and keep the settings. Each command reads its arguments through an ArgReader, calls the session,
// import folder or config code, and answers with its JSON or its error. Commands that show a
// dialog, import a library or list the import folder are given to the task pool; the board
// commands are registered without it. They share one board state, and calls that change it, apart
// from the initial load, are also handed the board's event sink.
const FileFilter kLibraryFilter{"Plenko library", {"json"}};

// The last component of a chosen path, as text with invalid bytes replaced; empty when none.
std::string file_name_of(const std::string& path) {
  // For "/srv/shows/week.json" this gives "week.json"; for "/srv/shows/", which ends in a
  // separator, it gives an empty string, so a caller that needs a name must have a fallback.
  return std::filesystem::path(path).filename().string();
}

}  // namespace

void register_board_commands(CommandTable& table, TaskPool& pool, const ManagedStates& states,
                             DialogRunner dialogs) {
  // The commands run long after this function has returned, so they capture copies of these
  // handles and not the states reference.
  auto state = states.state;
  auto board = states.board;
  auto audio = states.audio;
  auto ui = states.ui;

  add_main_command(table, "board_load",
                   [state, hub = states.board_loaded](const Json&, const Reply& reply) {
                     auto loaded = session::board_load(*state);
                     if (!loaded) return reply.fail(loaded.error());
                     // The hook is optional and sees the loaded board before the page gets its
                     // answer. It is captured at registration, so it has to be set in the states
                     // before this function is called.
                     if (hub) hub(*loaded);
                     reply.ok(loaded->to_json());
                   });

  add_main_command(table, "board_apply", [state, board](const Json& args, const Reply& reply) {
    ArgReader in("board_apply", args);
    auto op = in.read<session::BoardOp>("op", session::parse_board_op);
    // The reader holds a failed read until ok() is asked. This check has to stand before *op,
    // which has no value when parsing failed; the same order is kept wherever a parsed argument is
    // dereferenced below.
    if (!in.ok()) return reply.fail(in.error());
    // The operation is moved into the session and must not be used after this call.
    auto applied = session::board_apply(std::move(*op), board->sink, *state);
    if (!applied) return reply.fail(applied.error());
    reply.ok(applied->to_json());
  });

  add_main_command(table, "board_arm", [state, board](const Json& args, const Reply& reply) {
    ArgReader in("board_arm", args);
    auto column = in.text("columnId");
    auto card = in.text("cardId");
    bool force = in.boolean("force");
    if (!in.ok()) return reply.fail(in.error());
    auto armed = session::board_arm(column, card, force, board->sink, *state);
    if (!armed) return reply.fail(armed.error());
    reply.ok(armed->to_json());
  });

  add_main_command(table, "board_advance", [state, board](const Json& args, const Reply& reply) {
    ArgReader in("board_advance", args);
    auto cell = in.text("cellId");
    if (!in.ok()) return reply.fail(in.error());
    auto selection = session::board_advance(cell, board->sink, *state);
    if (!selection) return reply.fail(selection.error());
    reply.ok(plenko_core::board::selection_to_json(*selection));
  });

  add_main_command(table, "board_set_locked", [state, board](const Json& args, const Reply& reply) {
    ArgReader in("board_set_locked", args);
    bool locked = in.boolean("locked");
    if (!in.ok()) return reply.fail(in.error());
    // There is no error to pass on: the answer is the lock value the session returns, not the
    // requested one.
    reply.ok(Json(session::board_set_locked(locked, board->sink, *state)));
  });

  add_main_command(table, "library_export", [state](const Json&, const Reply& reply) {
    auto exported = playout_library::export_library(*state);
    if (!exported) return reply.fail(exported.error());
    reply.ok(exported->to_json());
  });

  add_task_command(
      table, pool, "export_library_file", task_failure("export_library_file"),
      [state, dialogs](const Json&, const Reply& reply) {
        // The first export serves two purposes: it supplies the suggested file name, and a library
        // that cannot be exported fails before the operator is asked for a file. Its text is not
        // written.
        auto first = playout_library::export_library(*state);
        if (!first) return reply.fail(first.error());
        std::string suggested = first->name.empty() ? "plenko-library.json" : first->name;
        auto chosen = dialogs(DialogOptions{
            .kind = DialogKind::Save, .filters = {kLibraryFilter}, .file_name = suggested});
        if (!chosen) return reply.fail(chosen.error());
        // An empty choice means the dialog was closed without a file. That is answered with null,
        // not as a failure, and nothing is written.
        if (chosen->empty()) return reply.ok_null();
        const std::string& path = chosen->front();
        // What is written is the board as it stands once the operator has chosen the file.
        auto second = playout_library::export_library(*state);
        if (!second) return reply.fail(second.error());
        auto written = plenko_core::config::write_file_atomically(path, second->text);
        if (!written) return reply.fail(written.error());
        plenko_core::log::get("velunda_plenko_lib")->info("library exported to {}", path);
        std::string name = file_name_of(path);
        // The page gets the name really chosen, which may differ from the suggestion. The
        // suggestion is used only if the path has no last component.
        reply.ok(Json(name.empty() ? suggested : name));
      });

  // The two imports differ only in where the library text comes from: the argument itself or
  // a file of the import folder named by it.
  using Importer = std::expected<Json, std::string> (*)(
      session::BoardState&, plenko_playout::AudioState&, const session::EventSink&,
      const plenko_playout::Reporter&, const std::string&, playout_library::ImportMode);
  // This outer lambda may capture by reference because it is only called while this function runs.
  // The command it registers lives on, so that one captures by value. The key is copied as a bare
  // pointer and must therefore be a string literal or something else that outlives the table.
  auto add_import = [&](const std::string& command, const char* key, Importer importer) {
    add_task_command(
        table, pool, command, task_failure(command),
        [command, key, importer, state, board, audio](const Json& args, const Reply& reply) {
          ArgReader in(command, args);
          auto source = in.text(key);
          auto mode =
              in.read<playout_library::ImportMode>("mode", playout_library::parse_import_mode);
          if (!in.ok()) return reply.fail(in.error());
          // An import gets both the board and the audio state, along with the channel for events
          // of each, so it can change the two together. The mode is dereferenced only because ok()
          // has passed.
          auto report =
              importer(*state, *audio->state, board->sink, audio->reporter, source, *mode);
          if (!report) return reply.fail(report.error());
          reply.ok(*report);
        });
  };
  // The wrapper captures nothing, which is what lets it convert to the plain function pointer that
  // Importer is. A lambda with captures would not compile here.
  add_import("library_import", "text",
             [](session::BoardState& s, plenko_playout::AudioState& a, const session::EventSink& e,
                const plenko_playout::Reporter& r, const std::string& text,
                playout_library::ImportMode mode) {
               return playout_library::import(s, a, e, r, text, mode);
             });
  add_import("library_import_file", "name", playout_library::import_file);

  // Picks and reads a file but imports nothing: the board is not captured at all. The answer holds
  // the file's name and text, and the text has the form library_import takes as its "text"
  // argument.
  add_task_command(table, pool, "pick_library_file", task_failure("pick_library_file"),
                   [dialogs](const Json&, const Reply& reply) {
                     auto chosen = dialogs(DialogOptions{.kind = DialogKind::OpenFile,
                                                         .filters = {kLibraryFilter},
                                                         .start_folder = import_folder::folder()});
                     if (!chosen) return reply.fail(chosen.error());
                     if (chosen->empty()) return reply.ok_null();
                     const std::string& path = chosen->front();
                     auto text = plenko_core::library::read_import_file(path);
                     if (!text) return reply.fail(text.error());
                     Json picked = Json::object();
                     picked["name"] = file_name_of(path);
                     picked["text"] = std::move(*text);
                     reply.ok(picked);
                   });

  // Answers the chosen path only. The stored folder stays unchanged until set_library_settings is
  // called.
  add_task_command(table, pool, "pick_import_folder", task_failure("pick_import_folder"),
                   [dialogs](const Json&, const Reply& reply) {
                     auto chosen = dialogs(DialogOptions{.kind = DialogKind::Folder,
                                                         .start_folder = import_folder::folder()});
                     if (!chosen) return reply.fail(chosen.error());
                     if (chosen->empty()) return reply.ok_null();
                     reply.ok(Json(chosen->front()));
                   });

  add_task_command(table, pool, "list_import_files", task_failure("list_import_files"),
                   [](const Json&, const Reply& reply) {
                     // The settings are loaded anew on each call, so a changed import folder takes
                     // effect at the next listing.
                     auto listed = import_folder::list(import_folder::load_settings());
                     if (!listed) return reply.fail(listed.error());
                     reply.ok(listed->to_json());
                   });

  add_main_command(table, "get_library_settings", [](const Json&, const Reply& reply) {
    reply.ok(import_folder::load_settings().to_json());
  });

  add_task_command(table, pool, "set_library_settings", task_failure("set_library_settings"),
                   [board](const Json& args, const Reply& reply) {
                     ArgReader in("set_library_settings", args);
                     auto settings = in.read<import_folder::LibrarySettings>(
                         "settings", import_folder::parse_settings);
                     if (!in.ok()) return reply.fail(in.error());
                     auto stored = import_folder::set(*settings, board->sink);
                     if (!stored) return reply.fail(stored.error());
                     // The answer is the settings as set() returned them, which the page should
                     // take over in place of what it sent.
                     reply.ok(stored->to_json());
                   });

  add_main_command(table, "load_settings",
                   [](const Json&, const Reply& reply) { reply.ok(plenko_core::config::load()); });

  add_main_command(table, "save_settings", [](const Json& args, const Reply& reply) {
    ArgReader in("save_settings", args);
    const Json& settings = in.any("settings");
    if (!in.ok()) return reply.fail(in.error());
    // Answers once the settings writer has replaced the file; the main loop does not wait.
    plenko_core::config::save_merged(settings, [reply](std::expected<void, std::string> saved) {
      if (!saved) return reply.fail(saved.error());
      reply.ok_null();
    });
  });

  add_main_command(table, "get_ui_settings",
                   [ui](const Json&, const Reply& reply) { reply.ok(ui->get().to_json()); });
}

}  // namespace velunda_plenko_lib
