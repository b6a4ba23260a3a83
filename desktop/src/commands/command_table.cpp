/*
 * Declares the page's commands as rows and turns them into entries of the command table.
 * install_commands picks the rows and add_command wraps each in a closure that either runs it
 * inside the call or hands it to run_task. Both ways end in run_row, which reads the arguments,
 * checks the shared objects and only then calls the handler. The manifest is written from the same
 * rows, so the keys and types it shows are those the readers are chosen by. The installed closures
 * share one CommandServices and keep it alive.
 */
#include "command_table.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "command_handlers.hpp"
#include "feedback.hpp"
#include "plenko_core/import_folder.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/remote_access.hpp"
#include "plenko_core/session.hpp"
#include "plenko_core/udp.hpp"
#include "plenko_core/ws_api.hpp"
#include "plenko_playout/library.hpp"
#include "plenko_playout/settings.hpp"

namespace velunda_plenko_lib {
namespace {

namespace h = handlers;
using arg::any_json;
using arg::boolean;
using arg::duration;
using arg::level;
using arg::optional_text;
using arg::text;
using arg::texts;
using arg::typed;
using enum Kind;
using enum Uses;

constexpr const char* kTarget = "velunda_plenko_lib::commands";

const ArgSpec kBoardOp = typed<plenko_core::session::parse_board_op>("op", "board operation");
const ArgSpec kImportMode =
    typed<plenko_playout::library::parse_import_mode>("mode", "import mode");

// The braces fill CommandRow by position: name, kind, args, uses, handler, failure, automation.
// The order inside args and uses matters too, since the first one that fails decides the error
// text: library_import without both State and Board names state. A row that is an automation one
// must give a failure, if only nullptr, to reach the last field.
std::vector<CommandRow> make_rows() {
  const char* bare = "";  // what the task threw, as it is
  return {
      {"show_main_window", Main, {}, {App}, h::show_main_window},

      // The library is read and the board written out for the page off the main loop.
      {"board_load", Ordered, {}, {State}, h::board_load},
      {"board_apply", Main, {kBoardOp}, {Board, State}, h::board_apply},
      {"board_arm",
       Main,
       {text("columnId"), text("cardId"), boolean("force")},
       {Board, State},
       h::board_arm},
      {"board_advance", Main, {text("cellId")}, {Board, State}, h::board_advance},
      {"board_set_locked", Main, {boolean("locked")}, {Board, State}, h::board_set_locked},
      {"library_export", Main, {}, {State}, h::library_export},
      {"export_library_file", Blocking, {}, {State}, h::export_library_file},
      {"library_import",
       Blocking,
       {text("text"), kImportMode},
       {State, Board, Audio},
       h::library_import},
      {"library_import_file",
       Blocking,
       {text("name"), kImportMode},
       {State, Board, Audio},
       h::library_import_file},
      {"pick_library_file", Blocking, {}, {}, h::pick_library_file},
      {"pick_import_folder", Blocking, {}, {}, h::pick_import_folder},
      {"list_import_files", Blocking, {}, {}, h::list_import_files},
      {"get_library_settings", Main, {}, {}, h::get_library_settings},
      {"set_library_settings",
       Blocking,
       {typed<plenko_core::import_folder::parse_settings>("settings", "LibrarySettings")},
       {Board},
       h::set_library_settings},
      {"load_settings", Main, {}, {}, h::load_settings},
      {"save_settings", Main, {any_json("settings")}, {}, h::save_settings},
      {"get_ui_settings", Main, {}, {Ui}, h::get_ui_settings},

      {"cart_play",
       Blocking,
       {text("cellId"), text("columnId"), text("filePath"), duration("durationMs")},
       {Audio},
       h::cart_play,
       "cart_play: decode task panicked: "},
      {"cart_stop", Main, {text("cellId")}, {Audio}, h::cart_stop},
      {"cart_stop_all", Main, {}, {Audio}, h::cart_stop_all},
      {"cart_fade", Main, {text("cellId"), level("rampDbPerSec")}, {Audio}, h::cart_fade},
      {"preload_track",
       Blocking,
       {text("columnId"), text("path")},
       {Audio},
       h::preload_track,
       "preload_track: decode task panicked: "},
      {"drop_preloaded_tracks", Main, {texts("paths")}, {Audio}, h::drop_preloaded_tracks},
      {"set_list_volume",
       Blocking,
       {text("listId"), level("volume"), boolean("persist")},
       {Audio},
       h::set_list_volume},
      {"list_audio_outputs",
       Blocking,
       {},
       {},
       h::list_audio_outputs,
       "device enumeration panicked: "},
      // Storing a route or the autocue settings waits for the settings writer: never on the
      // main loop. A re-route reports the carts it stopped after its answer, as it did when it
      // ran inside the call.
      {"set_list_audio_device",
       Ordered,
       {text("listId"), optional_text("deviceId")},
       {Audio},
       h::set_list_audio_device},
      {"adopt_legacy_playout_default",
       Blocking,
       {texts("listIds")},
       {Audio},
       h::adopt_legacy_playout_default},
      {"get_audio_settings", Main, {}, {}, h::get_audio_settings},
      {"get_autocue_settings", Main, {}, {Audio}, h::get_autocue_settings},
      {"set_autocue_settings",
       Blocking,
       {typed<plenko_playout::AutocueSettings::from_json>("settings", "AutocueSettings")},
       {Audio},
       h::set_autocue_settings},
      {"is_supported_audio", Main, {text("path")}, {}, h::is_supported_audio},
      {"probe_audio_file", Task, {text("path")}, {}, h::probe_audio_file},
      {"write_audio_tags",
       Task,
       {text("path"), text("title"), text("artist")},
       {},
       h::write_audio_tags},
      {"read_artwork", Blocking, {text("path")}, {}, h::read_artwork},
      {"write_artwork", Blocking, {text("path"), text("imagePath")}, {}, h::write_artwork},
      {"read_colour", Blocking, {text("path")}, {}, h::read_colour},
      {"write_colour", Blocking, {text("path"), optional_text("colour")}, {}, h::write_colour},

      {"machine_serial", Task, {}, {}, h::machine_serial},
      {"get_udp_settings", Main, {}, {Control}, h::get_udp_settings},
      {"set_udp_settings",
       Blocking,
       {typed<plenko_core::udp::udp_settings_from_json>("settings", "UdpSettings")},
       {Control},
       h::set_udp_settings},
      {"get_remote_settings", Main, {}, {Control}, h::get_remote_settings},
      // Stores the section: never on the main loop.
      {"set_remote_settings",
       Blocking,
       {typed<plenko_core::remote_access::remote_settings_from_json>("settings", "RemoteSettings")},
       {Control},
       h::set_remote_settings},
      {"get_ws_api_settings", Main, {}, {Control}, h::get_ws_api_settings},
      // Restarting the server waits for its listener: never on the main loop.
      {"set_ws_api_settings",
       Blocking,
       {typed<plenko_core::ws_api::ws_api_settings_from_json>("settings", "WsApiSettings")},
       {Control},
       h::set_ws_api_settings},
      {"ws_api_status", Main, {}, {Control}, h::ws_api_status},

      {"app_version", Main, {}, {}, h::app_version},
      {"check_update", Task, {}, {}, h::check_update, bare},
      {"run_update", Task, {text("url"), text("sha256")}, {}, h::run_update, bare},
      {"send_feedback",
       Task,
       {typed<read_feedback_payload>("payload", "FeedbackPayload")},
       {},
       h::send_feedback,
       bare},

      {"pick_image_file", Task, {}, {}, h::pick_image_file},
      {"pick_audio_files", Task, {}, {}, h::pick_audio_files},
      {"open_url", Main, {text("url")}, {}, h::open_url},
      {"probe_url", Task, {text("url")}, {}, h::probe_url, bare},

      // The test-only commands read their arguments loosely, each with a default.
      {"automation_echo", Task, {}, {}, h::automation_echo, bare, true},
      {"automation_fail", Main, {}, {}, h::automation_fail, nullptr, true},
      {"automation_emit", Task, {}, {App}, h::automation_emit, bare, true},
      {"automation_resize", Main, {}, {App}, h::automation_resize, nullptr, true},
      {"automation_hide", Main, {}, {App}, h::automation_hide, nullptr, true},
      {"automation_window", Main, {}, {App}, h::automation_window, nullptr, true},
  };
}

// These names appear both in the manifest and in the error of run_row, so changing one changes
// what the page sees. The return after the switch serves only a value outside the enumerators.
std::string_view name_of(Uses uses) {
  switch (uses) {
    case App:
      return "app";
    case Ui:
      return "ui";
    case State:
      return "state";
    case Board:
      return "board";
    case Control:
      return "control";
    case Audio:
      return "audio";
  }
  return "";
}

std::string_view name_of(Kind kind) {
  switch (kind) {
    case Main:
      return "main";
    case Task:
      return "task";
    case Blocking:
      return "blocking";
    case Ordered:
      return "ordered";
  }
  return "";
}

// Tells whether the object behind one Uses value was supplied. Handlers may use these pointers
// without a check of their own, as show_main_window does with the shell, so a row must list in
// uses whatever its handler dereferences.
bool available(Uses uses, const CommandServices& services) {
  const ManagedStates& s = services.states;
  switch (uses) {
    case App:
      return services.shell != nullptr;
    case Ui:
      return s.ui != nullptr;
    case State:
      return s.state != nullptr;
    case Board:
      return s.board != nullptr;
    case Control:
      return s.control != nullptr;
    case Audio:
      // Audio needs two pointers: the audio object itself and the state inside it. The order of
      // the test keeps a null audio from being dereferenced.
      return s.audio != nullptr && s.audio->state != nullptr;
  }
  return false;
}

// Reads the arguments, then looks up the shared objects, then runs the handler; the first
// failure is the answer and the handler does not run.
void run_row(const CommandRow& row, const CommandServices& services, const Json& json,
             const Reply& reply) {
  // The result points into json through Args::raw, so json has to stay alive until the handler
  // returns.
  auto args = read_args(row.name, row.args, json);
  if (!args) return reply.fail(std::move(args.error()));
  // An empty uses list passes straight through. For board_arm without a board the answer is: state
  // not managed for field `board` on command `board_arm`.
  for (Uses uses : row.uses) {
    if (!available(uses, services)) {
      return reply.fail(
          fmt::format("state not managed for field `{}` on command `{}`", name_of(uses), row.name));
    }
  }
  // The arguments die when this function returns. A handler that answers later, such as one
  // waiting for a dialog, must copy what it still needs; a copy of the reply keeps the call open.
  row.handler(*args, services, reply);
}

}  // namespace

// Built on the first call and kept until the program ends, so the span stays valid. Initialisation
// of a local static is thread-safe, so first calls from two threads still build one list.
std::span<const CommandRow> command_rows() {
  static const std::vector<CommandRow> rows = make_rows();
  return rows;
}

// The closures copy the row and the shared pointer, so neither the caller's row nor its pointer
// has to outlive the call. Task and Blocking take the same path here; only Main and Ordered are
// treated apart.
void add_command(CommandTable& table, const CommandRow& row,
                 std::shared_ptr<const CommandServices> services) {
  // Nothing is caught on this path. What a Main handler throws goes up to dispatch, which answers
  // with the bare text, so a failure prefix in the row would have no effect.
  if (row.kind == Main) {
    table.add(std::string(row.name), [row, services](const Json& args, Reply reply) {
      run_row(row, *services, args, reply);
    });
    return;
  }
  // Made once at installation. With a null failure, board_load gets "board_load: task panicked: ",
  // while cart_play keeps its own "cart_play: decode task panicked: ".
  std::string failure = row.failure != nullptr ? std::string(row.failure)
                                               : fmt::format("{}: task panicked: ", row.name);
  table.add(std::string(row.name), [row, services, failure](const Json& args, Reply reply) {
    // Has to come before run_task, while still on the thread that got the call. Inside the task,
    // events sent in the meantime would already be ahead of the answer, and the reply's sender
    // would be changed while shared between threads.
    if (row.kind == Ordered) reply.keep_place();
    // args is copied because the reference is only good during the call, while the task may start
    // after it has returned. The reply copy shares the one answer with the copy kept here.
    auto task = [row, services, failure, args, reply] {
      // The task runs outside the try block of dispatch, so exceptions must be turned into an
      // answer here. If the handler had already answered before throwing, the first answer stands
      // and the fail below is dropped.
      try {
        run_row(row, *services, args, reply);
      } catch (const std::exception& e) {
        plenko_core::log::get(kTarget)->error("command {} failed: {}", row.name, e.what());
        reply.fail(failure + e.what());
      } catch (...) {
        reply.fail(failure + "unknown failure");
      }
    };
    // Covers only the start of the task: std::system_error means no thread took it, and the call
    // is answered at once with the same prefix. Any other exception from run_task goes on to
    // dispatch.
    try {
      services->run_task(std::move(task));
    } catch (const std::system_error& e) {
      reply.fail(failure + e.what());
    }
  });
}

void install_commands(CommandTable& table, std::shared_ptr<const CommandServices> services,
                      bool automation) {
  for (const CommandRow& row : command_rows()) {
    // Automation rows are skipped unless asked for, so calling one then gives the unknown command
    // error of dispatch.
    if (!row.automation || automation) add_command(table, row, services);
  }
}

// Lists every row, automation rows included, whether or not they were installed; the automation
// flag tells them apart. ordered_json keeps members in the order written here, where plain json
// would sort them by key.
nlohmann::ordered_json command_manifest() {
  using Ordered = nlohmann::ordered_json;
  Ordered commands = Ordered::array();
  for (const CommandRow& row : command_rows()) {
    Ordered args = Ordered::array();
    for (const ArgSpec& spec : row.args) {
      // A list made only of pairs that start with a string becomes a JSON object. required is the
      // reverse of nullable, so the colour of write_colour gives false and its path gives true.
      args.push_back({{"key", spec.key}, {"type", spec.type}, {"required", !spec.nullable}});
    }
    Ordered uses = Ordered::array();
    for (Uses u : row.uses) uses.push_back(name_of(u));
    commands.push_back({{"name", row.name},
                        {"kind", name_of(row.kind)},
                        {"args", std::move(args)},
                        {"uses", std::move(uses)},
                        {"automation", row.automation}});
  }
  // The double braces matter: one pair inside a list gives an object, while a single pair of
  // braces would give an array of two elements.
  return Ordered{{"commands", std::move(commands)}};
}

}  // namespace velunda_plenko_lib
