// The playout, level, routing, autocue and audio file commands.
#include "command_handlers.hpp"
#include "playout_bridge.hpp"
#include "plenko_playout/levels.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_playout/settings.hpp"

namespace velunda_plenko_lib::handlers {
namespace playout = plenko_playout;

namespace {

// Turns playout requests into calls on the plenko_playout library and sends the outcome back
// through the reply. A handler reads its arguments by key, takes the shared audio state and
// reporter from the services where the call needs them, and answers once on every path: with JSON,
// with null or with the call's error. Results that carry no value go through answer_null_or_fail,
// and optional text goes through text_or_null. The two routing handlers ask for outputs to be
// opened after they have answered, while the colour handler calls its hook before it answers.
template <typename T>
void answer_null_or_fail(const Reply& reply, const std::expected<void, T>& done) {
  if (!done) return reply.fail(done.error());
  reply.ok_null();
}

// An empty string stays a JSON string and only a missing value becomes null, so the receiver can
// tell "" from nothing.
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

using OptionalText = std::optional<std::string>;
using Texts = std::vector<std::string>;

}  // namespace

void cart_play(const Args& a, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  // Held in a local because it is used twice: as the list passed to the playout and as the key by
  // which carts_of_list picks carts from the session state.
  const auto list_id = a.text("columnId");
  answer_null_or_fail(
      reply, playout::cart_play(a.text("cellId"), list_id, a.text("filePath"),
                                a.get<std::uint64_t>("durationMs"), audio.reporter, *audio.state,
                                playout::carts_of_list(*s.states.state, list_id)));
}

void cart_stop(const Args& a, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  answer_null_or_fail(reply, playout::cart_stop(a.text("cellId"), audio.reporter, *audio.state));
}

void cart_stop_all(const Args&, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  answer_null_or_fail(reply, playout::cart_stop_all(audio.reporter, *audio.state));
}

void cart_fade(const Args& a, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  answer_null_or_fail(reply, playout::cart_fade(a.text("cellId"), audio.reporter, *audio.state,
                                                a.get<float>("rampDbPerSec")));
}

void preload_track(const Args& a, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  answer_null_or_fail(reply, playout::preload_track(a.text("columnId"), a.text("path"),
                                                    audio.reporter, *audio.state));
}

void drop_preloaded_tracks(const Args& a, const CommandServices& s, const Reply& reply) {
  answer_null_or_fail(
      reply, playout::drop_preloaded_tracks(a.get<Texts>("paths"), *s.states.audio->state));
}

void set_list_volume(const Args& a, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  auto applied = playout::set_list_volume(a.text("listId"), a.get<bool>("persist"), audio.reporter,
                                          *audio.state, a.get<float>("volume"));
  if (!applied) return reply.fail(applied.error());
  // The answer is what the playout reports as applied, not an echo of the requested volume.
  reply.ok(applied->to_json());
}

void list_audio_outputs(const Args&, const CommandServices&, const Reply& reply) {
  // Made an array explicitly: a default JSON value is null, so without this a machine with no
  // devices would answer null instead of [].
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const auto& device : playout::list_audio_outputs()) {
    devices.push_back(plenko_audio::devices::to_json(device));
  }
  reply.ok(devices);
}

// The lists whose route changed open their new output in the background.
void reopen(const Audio& audio, const std::vector<std::string>& lists) {
  // Without an outputs object nothing is opened here, and the route that was already set stays as
  // it is.
  if (audio.outputs) audio.outputs->open(lists);
}

void set_list_audio_device(const Args& a, const CommandServices& s, const Reply& reply) {
  const Audio& audio = *s.states.audio;
  const std::string list = a.text("listId");
  auto routed = playout::set_list_audio_device(list, a.get<OptionalText>("deviceId"),
                                               audio.reporter, *audio.state);
  // The answer goes out before the output is opened, so the caller does not wait for the device.
  // After a failure the same result object stops the reopen, as the route was not accepted.
  answer_null_or_fail(reply, routed);
  if (routed) reopen(audio, {list});
}

void adopt_legacy_playout_default(const Args& a, const CommandServices& s, const Reply& reply) {
  const auto lists = a.get<Texts>("listIds");
  auto count = playout::adopt_legacy_playout_default(*s.states.audio->state, lists);
  if (!count) return reply.fail(count.error());
  reply.ok(Json(*count));
  // A count of 0 opens nothing. Otherwise the whole requested list is passed on, not just the
  // adopted part: with three ids and a count of 1, the answer is 1 and all three ids go to reopen.
  if (*count > 0) reopen(*s.states.audio, lists);
}

void get_audio_settings(const Args&, const CommandServices&, const Reply& reply) {
  reply.ok(playout::get_audio_settings().to_json());
}

void get_autocue_settings(const Args&, const CommandServices& s, const Reply& reply) {
  auto settings = playout::get_autocue_settings(*s.states.audio->state);
  if (!settings) return reply.fail(settings.error());
  reply.ok(settings->to_json());
}

void set_autocue_settings(const Args& a, const CommandServices& s, const Reply& reply) {
  const auto& settings = a.get<playout::AutocueSettings>("settings");
  answer_null_or_fail(reply, playout::set_autocue_settings(settings.enabled, *s.states.audio->state,
                                                           settings.threshold_db));
}

void is_supported_audio(const Args& a, const CommandServices&, const Reply& reply) {
  // An unsupported file is an ordinary false answer; this handler has no failure path.
  reply.ok(Json(playout::is_supported_audio(a.text("path"))));
}

void probe_audio_file(const Args& a, const CommandServices&, const Reply& reply) {
  auto probed = playout::probe_audio_file(a.text("path"));
  if (!probed) return reply.fail(probed.error());
  reply.ok(probed->to_json());
}

void write_audio_tags(const Args& a, const CommandServices&, const Reply& reply) {
  answer_null_or_fail(reply,
                      playout::write_audio_tags(a.text("path"), a.text("title"), a.text("artist")));
}

void read_artwork(const Args& a, const CommandServices&, const Reply& reply) {
  // The read returns an optional without an error, so a file that yields no artwork answers null
  // rather than failing.
  reply.ok(text_or_null(playout::read_artwork(a.text("path"))));
}

void write_artwork(const Args& a, const CommandServices&, const Reply& reply) {
  answer_null_or_fail(reply, playout::write_artwork(a.text("path"), a.text("imagePath")));
}

void read_colour(const Args& a, const CommandServices&, const Reply& reply) {
  reply.ok(text_or_null(playout::read_colour(a.text("path"))));
}

void write_colour(const Args& a, const CommandServices& s, const Reply& reply) {
  const std::string& path = a.text("path");
  const auto& colour = a.get<OptionalText>("colour");
  auto written = playout::write_colour(path, colour);
  if (!written) return reply.fail(written.error());
  // Runs only after the file was written, so the hook is not told of a colour that failed to be
  // stored. A colour without a value is passed on as such, both to the file and to the hook.
  if (s.states.colour_written) s.states.colour_written(path, colour);
  reply.ok_null();
}

}  // namespace velunda_plenko_lib::handlers
