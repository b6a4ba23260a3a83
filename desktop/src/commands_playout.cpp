// The playout, level, routing, autocue and audio file commands.
#include "app_setup.hpp"
#include "command_args.hpp"
#include "command_groups.hpp"
#include "command_kinds.hpp"
#include "playout_bridge.hpp"
#include "plenko_playout/levels.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_playout/settings.hpp"

namespace velunda_plenko_lib {
namespace playout = plenko_playout;

namespace {

// Registers the commands that play, stop and fade carts, set the level and route of a list, and
// read or write audio files. Each one reads all its arguments through an ArgReader, checks the
// reader once, and only then calls the playout with the shared audio state and, where it has
// events to report, the reporter. Commands that decode, probe or rewrite files, list devices or
// set a volume go to the task pool, and the others are registered without it. Every path ends in
// one reply: a JSON value, null for calls without a result, or an error.
template <typename T>
void answer_null_or_fail(const Reply& reply, const std::expected<void, T>& done) {
  if (!done) return reply.fail(done.error());
  reply.ok_null();
}

// Nothing but a missing value becomes null; a text that is present but empty is answered as "".
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

void register_playout_commands(CommandTable& table, TaskPool& pool, const ManagedStates& states) {
  // A copy of the handle, captured again by value in each command that needs it, since the states
  // reference cannot be relied on once registration is over. Commands that work on a file alone do
  // not capture it.
  auto audio = states.audio;

  // Playing may have to decode the file first, so it runs on the pool. The failure text is spelled
  // out here because it names the decoding, where other task commands take theirs from
  // task_failure.
  add_task_command(table, pool, "cart_play", "cart_play: decode task panicked: ",
                   [audio](const Json& args, const Reply& reply) {
                     ArgReader in("cart_play", args);
                     auto cell = in.text("cellId");
                     auto column = in.text("columnId");
                     auto file = in.text("filePath");
                     auto duration = in.duration("durationMs");
                     // One check covers all four reads, because the reader remembers a failure. If
                     // any argument is bad the playout is not called, so no cart starts with half
                     // its arguments.
                     if (!in.ok()) return reply.fail(in.error());
                     answer_null_or_fail(reply, playout::cart_play(cell, column, file, duration,
                                                                   audio->reporter, *audio->state));
                   });

  add_main_command(table, "cart_stop", [audio](const Json& args, const Reply& reply) {
    ArgReader in("cart_stop", args);
    auto cell = in.text("cellId");
    if (!in.ok()) return reply.fail(in.error());
    answer_null_or_fail(reply, playout::cart_stop(cell, audio->reporter, *audio->state));
  });

  // Takes no arguments, so there is no reader and the only possible failure is the playout's own.
  add_main_command(table, "cart_stop_all", [audio](const Json&, const Reply& reply) {
    answer_null_or_fail(reply, playout::cart_stop_all(audio->reporter, *audio->state));
  });

  add_main_command(table, "cart_fade", [audio](const Json& args, const Reply& reply) {
    ArgReader in("cart_fade", args);
    auto cell = in.text("cellId");
    auto ramp = in.level("rampDbPerSec");
    if (!in.ok()) return reply.fail(in.error());
    // The ramp comes last in the call, behind the reporter and the state, although it is read
    // right after the cell.
    answer_null_or_fail(reply, playout::cart_fade(cell, audio->reporter, *audio->state, ramp));
  });

  // Runs on the pool for the same reason as cart_play: the decoding would otherwise hold up the
  // caller's thread.
  add_task_command(
      table, pool, "preload_track",
      "preload_track: decode task panicked: ", [audio](const Json& args, const Reply& reply) {
        ArgReader in("preload_track", args);
        auto column = in.text("columnId");
        auto path = in.text("path");
        if (!in.ok()) return reply.fail(in.error());
        answer_null_or_fail(reply,
                            playout::preload_track(column, path, audio->reporter, *audio->state));
      });

  add_main_command(table, "drop_preloaded_tracks", [audio](const Json& args, const Reply& reply) {
    ArgReader in("drop_preloaded_tracks", args);
    auto paths = in.texts("paths");
    if (!in.ok()) return reply.fail(in.error());
    // The paths go over as one batch with one result, so the page learns whether the call failed
    // but not for which path.
    answer_null_or_fail(reply, playout::drop_preloaded_tracks(paths, *audio->state));
  });

  add_task_command(table, pool, "set_list_volume", task_failure("set_list_volume"),
                   [audio](const Json& args, const Reply& reply) {
                     ArgReader in("set_list_volume", args);
                     auto list = in.text("listId");
                     auto volume = in.level("volume");
                     auto persist = in.boolean("persist");
                     if (!in.ok()) return reply.fail(in.error());
                     // The order of this call differs from the order of the reads: persist stands
                     // second and volume last. Keep the two apart when editing, as a bool and a
                     // number convert to each other silently.
                     auto applied = playout::set_list_volume(list, persist, audio->reporter,
                                                             *audio->state, volume);
                     if (!applied) return reply.fail(applied.error());
                     // Answers the values the playout applied, so the page can show those and not
                     // its own request.
                     reply.ok(applied->to_json());
                   });

  add_task_command(table, pool, "list_audio_outputs",
                   "device enumeration panicked: ", [](const Json&, const Reply& reply) {
                     // Starting from an explicit array makes an empty device list come out as []
                     // and not as null. The ordered type keeps the keys of each device in the
                     // order they were inserted.
                     nlohmann::ordered_json devices = nlohmann::ordered_json::array();
                     for (const auto& device : playout::list_audio_outputs()) {
                       devices.push_back(plenko_audio::devices::to_json(device));
                     }
                     reply.ok(devices);
                   });

  add_main_command(table, "set_list_audio_device", [audio](const Json& args, const Reply& reply) {
    ArgReader in("set_list_audio_device", args);
    auto list = in.text("listId");
    // The device may be missing. It is passed on as an optional, so the playout call decides what
    // a list without a device means.
    auto device = in.optional_text("deviceId");
    if (!in.ok()) return reply.fail(in.error());
    answer_null_or_fail(
        reply, playout::set_list_audio_device(list, device, audio->reporter, *audio->state));
  });

  add_main_command(table, "adopt_legacy_playout_default",
                   [audio](const Json& args, const Reply& reply) {
                     ArgReader in("adopt_legacy_playout_default", args);
                     auto lists = in.texts("listIds");
                     if (!in.ok()) return reply.fail(in.error());
                     // The lists are handed over together and the answer is a count. A count of 0
                     // is a success like any other, separate from the error branch below.
                     auto count = playout::adopt_legacy_playout_default(*audio->state, lists);
                     if (!count) return reply.fail(count.error());
                     reply.ok(Json(*count));
                   });

  // Reads no shared state and has no error branch, unlike the autocue settings below, which come
  // from the audio state and can fail.
  add_main_command(table, "get_audio_settings", [](const Json&, const Reply& reply) {
    reply.ok(playout::get_audio_settings().to_json());
  });

  add_main_command(table, "get_autocue_settings", [audio](const Json&, const Reply& reply) {
    auto settings = playout::get_autocue_settings(*audio->state);
    if (!settings) return reply.fail(settings.error());
    reply.ok(settings->to_json());
  });

  add_main_command(table, "set_autocue_settings", [audio](const Json& args, const Reply& reply) {
    ArgReader in("set_autocue_settings", args);
    auto settings =
        in.read<playout::AutocueSettings>("settings", playout::AutocueSettings::from_json);
    if (!in.ok()) return reply.fail(in.error());
    // The parsed settings are taken apart: the switch goes before the state and the threshold
    // after it. The arrows are valid only because ok() was checked first, as a failed parse leaves
    // no settings to point to.
    answer_null_or_fail(reply, playout::set_autocue_settings(settings->enabled, *audio->state,
                                                             settings->threshold_db));
  });

  add_main_command(table, "is_supported_audio", [](const Json& args, const Reply& reply) {
    ArgReader in("is_supported_audio", args);
    auto path = in.text("path");
    if (!in.ok()) return reply.fail(in.error());
    // False is a normal answer for a file that is not supported; only a bad argument makes this
    // command fail.
    reply.ok(Json(playout::is_supported_audio(path)));
  });

  add_task_command(table, pool, "probe_audio_file", task_failure("probe_audio_file"),
                   [](const Json& args, const Reply& reply) {
                     ArgReader in("probe_audio_file", args);
                     auto path = in.text("path");
                     if (!in.ok()) return reply.fail(in.error());
                     auto probed = playout::probe_audio_file(path);
                     // A file that cannot be probed is an error with its reason, in contrast to
                     // is_supported_audio, which answers just true or false.
                     if (!probed) return reply.fail(probed.error());
                     reply.ok(probed->to_json());
                   });

  add_task_command(table, pool, "write_audio_tags", task_failure("write_audio_tags"),
                   [](const Json& args, const Reply& reply) {
                     ArgReader in("write_audio_tags", args);
                     auto path = in.text("path");
                     auto title = in.text("title");
                     auto artist = in.text("artist");
                     if (!in.ok()) return reply.fail(in.error());
                     // Title and artist are written by one call, so the page must send both even
                     // when it changes only one.
                     answer_null_or_fail(reply, playout::write_audio_tags(path, title, artist));
                   });

  add_task_command(table, pool, "read_artwork", task_failure("read_artwork"),
                   [](const Json& args, const Reply& reply) {
                     ArgReader in("read_artwork", args);
                     auto path = in.text("path");
                     if (!in.ok()) return reply.fail(in.error());
                     // A file without artwork answers null. The read has no error to report, so
                     // the page cannot learn from this answer why there was none.
                     reply.ok(text_or_null(playout::read_artwork(path)));
                   });

  add_task_command(table, pool, "write_artwork", task_failure("write_artwork"),
                   [](const Json& args, const Reply& reply) {
                     ArgReader in("write_artwork", args);
                     auto path = in.text("path");
                     auto image = in.text("imagePath");
                     if (!in.ok()) return reply.fail(in.error());
                     // The first path is the file to be changed and the second the image; both are
                     // plain text, so swapping them would still compile.
                     answer_null_or_fail(reply, playout::write_artwork(path, image));
                   });

  add_task_command(table, pool, "read_colour", task_failure("read_colour"),
                   [](const Json& args, const Reply& reply) {
                     ArgReader in("read_colour", args);
                     auto path = in.text("path");
                     if (!in.ok()) return reply.fail(in.error());
                     reply.ok(text_or_null(playout::read_colour(path)));
                   });

  // The hook is copied out of the states at registration. One that is set later would not be seen
  // by this command.
  add_task_command(table, pool, "write_colour", task_failure("write_colour"),
                   [hub = states.colour_written](const Json& args, const Reply& reply) {
                     ArgReader in("write_colour", args);
                     auto path = in.text("path");
                     auto colour = in.optional_text("colour");
                     if (!in.ok()) return reply.fail(in.error());
                     auto written = playout::write_colour(path, colour);
                     if (!written) return reply.fail(written.error());
                     // Called after the write has succeeded and before the answer, so by the time
                     // the page hears of success the hook has already run. It gets the same
                     // optional colour as the file, including one without a value.
                     if (hub) hub(path, colour);
                     reply.ok_null();
                   });
}

}  // namespace velunda_plenko_lib
