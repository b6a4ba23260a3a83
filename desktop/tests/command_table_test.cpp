/*
 * Runs named commands through a table and compares their text answers, errors and side effects
 * with fixed expectations. An answer is a pair of success flag and text. Several tests use a Rig,
 * which holds the state, a scripted dialog choice, the events raised and the dialogs shown. Others
 * build a TaskPool and CommandTable of their own and give dispatch a Reply that fulfils a promise,
 * since an answer may come from a pool thread. Calls within a test build on one another: a board
 * is loaded before it is edited or exported. The last tests drive the TaskPool alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include "command_rig.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_testing/audio_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"
#include "plenko_testing/test_support.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {
namespace {
namespace fs = std::filesystem;
using namespace velunda_plenko_lib::testing;

// One call and the whole error text it must answer, compared letter for letter.
struct ArgCase {
  const char* command;
  Json args;
  std::string error;
};

// Sends calls with a missing or ill-typed argument, then checks at the end that none of them left
// an event, a dialog or a settings file behind.
TEST(CommandTable, BadArgumentsAreRefusedBeforeTheHandlerRuns) {
  Rig rig;
  // The wording depends on how the value fails. For durationMs, 1500.5 has the wrong type and
  // gives "invalid type: floating point", while -1 is an integer out of range and gives "invalid
  // value". Where several keys are absent, the text names just one: board_apply with {} reports
  // op.
  const std::vector<ArgCase> cases = {
      {"board_apply", Json::object(), "command board_apply missing required key op"},
      {"board_apply",
       {{"op", 5}},
       "invalid args `op` for command `board_apply`: invalid type: integer `5`, expected "
       "internally tagged enum BoardOp"},
      {"board_arm",
       {{"columnId", "a"}, {"cardId", "b"}},
       "command board_arm missing required key force"},
      {"board_arm",
       {{"columnId", 1}, {"cardId", "b"}, {"force", true}},
       "invalid args `columnId` for command `board_arm`: invalid type: integer `1`, expected a "
       "string"},
      {"board_advance", Json::object(), "command board_advance missing required key cellId"},
      {"board_set_locked",
       {{"locked", "yes"}},
       "invalid args `locked` for command `board_set_locked`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"library_import",
       {{"text", "{}"}, {"mode", "Check"}},
       "invalid args `mode` for command `library_import`: unknown variant `Check`, expected one "
       "of `check`, `append`, `overwrite`"},
      {"library_import", {{"mode", "check"}}, "command library_import missing required key text"},
      {"library_import_file",
       {{"name", "a.json"}},
       "command library_import_file missing required key mode"},
      {"set_library_settings", Json::object(),
       "command set_library_settings missing required key settings"},
      {"save_settings", Json::object(), "command save_settings missing required key settings"},
      // Keys are case-sensitive.
      {"cart_stop", {{"cellid", "x"}}, "command cart_stop missing required key cellId"},
      {"cart_play",
       {{"cellId", "c"}, {"columnId", "l"}, {"filePath", "/f"}, {"durationMs", 1500.5}},
       "invalid args `durationMs` for command `cart_play`: invalid type: floating point `1500.5`, "
       "expected u64"},
      {"cart_play",
       {{"cellId", "c"}, {"columnId", "l"}, {"filePath", "/f"}, {"durationMs", -1}},
       "invalid args `durationMs` for command `cart_play`: invalid value: integer `-1`, expected "
       "u64"},
      {"cart_fade",
       {{"cellId", "c"}, {"rampDbPerSec", "fast"}},
       "invalid args `rampDbPerSec` for command `cart_fade`: invalid type: string \"fast\", "
       "expected f32"},
      {"preload_track", {{"columnId", "l"}}, "command preload_track missing required key path"},
      {"drop_preloaded_tracks",
       {{"paths", "a"}},
       "invalid args `paths` for command `drop_preloaded_tracks`: invalid type: string \"a\", "
       "expected a sequence"},
      {"drop_preloaded_tracks",
       {{"paths", {"a", 2}}},
       "invalid args `paths` for command `drop_preloaded_tracks`: invalid type: integer `2`, "
       "expected a string"},
      {"set_list_volume",
       {{"listId", "l"}, {"volume", 1}},
       "command set_list_volume missing required key persist"},
      {"set_list_audio_device",
       {{"listId", "l"}, {"deviceId", 3}},
       "invalid args `deviceId` for command `set_list_audio_device`: invalid type: integer `3`, "
       "expected a string"},
      {"adopt_legacy_playout_default", Json::object(),
       "command adopt_legacy_playout_default missing required key listIds"},
      {"set_autocue_settings",
       {{"settings", {{"enabled", true}}}},
       "invalid args `settings` for command `set_autocue_settings`: missing field `thresholdDb`"},
      {"is_supported_audio", Json::array(), "command is_supported_audio missing required key path"},
      {"probe_audio_file",
       {{"path", nullptr}},
       "invalid args `path` for command `probe_audio_file`: invalid type: null, expected a string"},
      {"write_audio_tags",
       {{"path", "/a"}, {"title", "t"}},
       "command write_audio_tags missing required key artist"},
      {"read_artwork", Json::object(), "command read_artwork missing required key path"},
      {"write_artwork", {{"path", "/a"}}, "command write_artwork missing required key imagePath"},
      {"read_colour", Json::object(), "command read_colour missing required key path"},
      {"write_colour",
       {{"path", "/a"}, {"colour", 5}},
       "invalid args `colour` for command `write_colour`: invalid type: integer `5`, expected a "
       "string"},
      {"open_url", Json::object(), "command open_url missing required key url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call(c.command, c.args), fail(c.error)) << c.command << " " << c.args.dump();
  }
  // The rig has seen no call but the refused ones so far, so anything found here would mean a
  // handler had started its work. The settings file would come from save_settings.
  EXPECT_TRUE(rig.take_events().empty());
  EXPECT_TRUE(rig.dialogs_shown.empty());
  EXPECT_FALSE(fs::exists(rig.home.config() / "settings.json"));
  // Names are matched exactly: the trailing space is not trimmed, and it comes back in the error
  // text.
  EXPECT_EQ(rig.call("cart_stop ", Json::object()), fail("unknown command: cart_stop "));
}

// A form every reader of a type accepts, and one it refuses (none for "any JSON"), by the type
// names of the table. A command with an argument of a new type needs its row here.
struct TypeForms {
  // Also used to fill in the arguments before the one under test, so it has to pass the reader in
  // full.
  Json good;
  // Empty when no JSON value can be refused; the ill-typed call is then left out for that
  // argument.
  std::optional<Json> bad;
};
// Keyed by the type name a table row gives its argument. The transparent std::less<> lets find
// compare a string view or literal without building a std::string first.
const std::map<std::string, TypeForms, std::less<>>& type_forms() {
  static const std::map<std::string, TypeForms, std::less<>> forms = {
      {"text", {"x", 5}},
      {"optional text", {"x", 5}},
      {"list of texts", {Json::parse(R"(["x"])"), "x"}},
      {"boolean", {true, "yes"}},
      {"level", {1.5, "fast"}},
      {"duration", {1500, -1}},
      {"any JSON", {Json::object(), std::nullopt}},
      {"import mode", {"check", "Check"}},
      {"board operation", {Json::parse(R"({"op":"removeCard","id":"x"})"), 5}},
      {"LibrarySettings", {Json::parse(R"({"importPath":null})"), 5}},
      {"AutocueSettings",
       {Json::parse(R"({"enabled":true,"thresholdDb":-50})"), Json::parse(R"({"enabled":true})")}},
      {"UdpSettings", {Json::parse(R"({"port":9251,"enabled":false})"), 5}},
      {"RemoteSettings", {Json::parse(R"({"allow":[]})"), 5}},
      {"WsApiSettings", {Json::parse(R"({"port":9252,"enabled":false,"token":""})"), 5}},
      {"FeedbackPayload", {Json::parse(R"(["","","","","Hi"])"), Json::parse(R"(["a"])")}},
  };
  return forms;
}

std::atomic<int> handler_runs{0};

// Every argument of every row, from the table itself: without its key, and with a form its
// reader refuses, the call fails with the argument error and the handler never runs.
TEST(CommandTable, EveryRowRefusesAMissingOrIllTypedArgumentBeforeItsHandler) {
  Rig rig;
  // A copy of the rig's states with a control added, so that rows which use one find it and get as
  // far as their handler.
  ManagedStates states = rig.states;
  states.control = plenko_playout::control::Control::create(states.state);
  TaskPool pool(4);
  CommandTable table;
  auto services = services_over(pool, states);
  // Each row is taken by value: its name, arguments, kind and uses stay as the real table has
  // them, and just the handler is swapped for one that counts and answers null. The checks made
  // before the handler are therefore the real ones.
  for (CommandRow row : command_rows()) {
    row.handler = [](const Args&, const CommandServices&, const Reply& reply) {
      ++handler_runs;
      reply.ok_null();
    };
    add_command(table, row, services);
  }
  auto call = [&](std::string_view name, const Json& args) {
    // Shared because the callable holding it has to be copyable and may still exist on a pool
    // thread after this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(table, name, args, Reply([promise](bool ok, std::string t) {
               promise->set_value({ok, std::move(t)});
             }));
    return future.get();
  };

  // Counts the refusals checked, for the lower bound after the loop.
  int cases = 0;
  for (const CommandRow& row : command_rows()) {
    // Grows by one good argument per step, in the order of the row. For required arguments a and b
    // the calls are {} (a missing), {a: bad}, {a: good} (b missing), {a: good, b: bad}, and last
    // {a: good, b: good}. The error is thus expected to name the first argument that fails.
    Json valid = Json::object();
    for (const ArgSpec& spec : row.args) {
      auto forms = type_forms().find(spec.type);
      // Stops the whole test, since the code below reads through this iterator and must not do so
      // at end().
      ASSERT_NE(forms, type_forms().end()) << row.name << ": no forms for type " << spec.type;
      // A nullable argument may be left out, so there is no missing-key error to expect for it.
      if (!spec.nullable) {
        EXPECT_EQ(call(row.name, valid),
                  fail(fmt::format("command {} missing required key {}", row.name, spec.key)));
        ++cases;
      }
      if (forms->second.bad) {
        // Arguments after this one are still absent here, yet the error must be about this one's
        // type: arguments are judged in row order, not all keys first and types afterwards.
        Json wrong = valid;
        wrong[std::string(spec.key)] = *forms->second.bad;
        auto answer = call(row.name, wrong);
        EXPECT_FALSE(answer.first) << row.name << " " << spec.key;
        // Just the start is compared, because the rest of the text differs with the type and the
        // bad form.
        EXPECT_TRUE(answer.second.starts_with(
            fmt::format("invalid args `{}` for command `{}`: ", spec.key, row.name)))
            << answer.second;
        ++cases;
      }
      valid[std::string(spec.key)] = forms->second.good;
    }
    // exchange reads the count and sets it back to zero in one step, so the good call below starts
    // from a clean count.
    EXPECT_EQ(handler_runs.exchange(0), 0) << row.name;
    // With every argument in a good form the handler runs, so the forms above are good ones;
    // only the window is missing here.
    const bool needs_window = std::ranges::count(row.uses, Uses::App) > 0;
    // A row that uses App is expected to fail even with good arguments, as the services here carry
    // no window. That failure comes before the handler, which is why such a row counts 0 runs
    // below and any other row 1.
    EXPECT_EQ(call(row.name, valid),
              needs_window
                  ? fail(fmt::format("state not managed for field `app` on command `{}`", row.name))
                  : Answer(true, "null"))
        << row.name << " " << valid.dump();
    EXPECT_EQ(handler_runs.exchange(0), needs_window ? 0 : 1) << row.name;
  }
  // Guards against a loop that passes because it checked nothing, for instance over an empty table
  // or rows without arguments.
  EXPECT_GT(cases, 60);
  // This control was created by the test and not by the rig, so the test closes it.
  states.control->close();
}

// One success of every command that needs no sound server.
TEST(CommandTable, EachCommandAnswersItsResultForm) {
  Rig rig;
  // Returns the answer's text so that it can be compared or parsed. A failure is recorded with the
  // command name but does not stop the test, and the error text is returned in its place.
  auto ok = [&](const std::string& name, const Json& args = Json::object()) {
    auto answer = rig.call(name, args);
    EXPECT_TRUE(answer.first) << name << ": " << answer.second;
    return answer.second;
  };
  // The order matters: the rig starts without stored settings, so the first load gives an empty
  // object, and the load after the save must give back just what was saved.
  EXPECT_EQ(ok("load_settings"), "{}");
  EXPECT_EQ(ok("save_settings", {{"settings", {{"theme", "ocean"}}}}), "null");
  EXPECT_EQ(ok("load_settings"), R"({"theme":"ocean"})");
  EXPECT_EQ(ok("get_ui_settings"),
            R"({"show_configuration":true,"allow_add_track":true,"allow_dragndrop":true,)"
            R"("allow_drop":true,"allow_modifying_lists":true,"board_always_locked":false,)"
            R"("allow_import":true,"show_mixer":true,"allow_auto_next":true})");

  auto loaded = Json::parse(ok("board_load"));
  EXPECT_EQ(loaded.size(), 5u);
  EXPECT_EQ(loaded["loadFailed"], false);
  EXPECT_EQ(loaded["board"]["columns"].size(), 8u);
  // List ids come from the loaded board, so the later commands address a column that exists.
  std::string first_list = loaded["board"]["columns"][0]["id"];

  // Parsed with ordered_json, which keeps keys in the order of the text, so the loop below sees
  // them as the page would receive them.
  auto applied =
      nlohmann::ordered_json::parse(ok("board_apply", {{"op",
                                                        {{"op", "insertCard"},
                                                         {"card",
                                                          {{"id", "card-1"},
                                                           {"label", "Jingle"},
                                                           {"column", first_list},
                                                           {"artist", ""},
                                                           {"filePath", "/music/jingle.mp3"},
                                                           {"durationMs", 0},
                                                           {"position", 0}}}}}}));
  std::vector<std::string> keys;
  for (auto& [k, v] : applied.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"board", "ok", "moved", "id", "selection"}));

  // An operation that finds nothing to work on is still a successful call. The refusal is told
  // inside the result, as ok false, and board_arm below does the same for an unknown card.
  auto unknown = Json::parse(ok("board_apply", {{"op", {{"op", "removeCard"}, {"id", "none"}}}}));
  EXPECT_EQ(unknown["ok"], false);

  EXPECT_EQ(Json::parse(ok("board_arm",
                           {{"columnId", first_list}, {"cardId", "none"}, {"force", false}}))["ok"],
            false);
  EXPECT_TRUE(Json::parse(ok("board_advance", {{"cellId", "none"}})).is_object());
  EXPECT_EQ(ok("board_set_locked", {{"locked", true}}), "true");

  auto exported = Json::parse(ok("library_export"));
  EXPECT_TRUE(exported["name"].get<std::string>().starts_with("plenko-library-"));
  // Feeds the exported text straight back in, so the check runs on a library this program wrote
  // itself.
  auto report = Json::parse(ok("library_import", {{"text", exported["text"]}, {"mode", "check"}}));
  EXPECT_TRUE(report.contains("appendAllowed")) << report.dump();

  EXPECT_EQ(ok("get_library_settings"), R"({"importPath":null})");
  // A path of blanks alone is stored as null. The list_import_files call below relies on that: it
  // must fail because no folder is set.
  EXPECT_EQ(ok("set_library_settings", {{"settings", {{"importPath", "   "}}}}),
            R"({"importPath":null})");
  EXPECT_EQ(rig.call("list_import_files"),
            fail("no import folder is set — choose one in Configuration → System → Library"));

  EXPECT_EQ(ok("cart_stop", {{"cellId", "nothing"}}), "null");
  EXPECT_EQ(ok("cart_stop_all"), "null");
  EXPECT_EQ(ok("drop_preloaded_tracks", {{"paths", {"/a.mp3"}}}), "null");
  EXPECT_EQ(ok("get_audio_settings"),
            R"({"playoutDeviceId":null,"listDeviceIds":{},"listVolumes":{}})");
  EXPECT_EQ(ok("adopt_legacy_playout_default", {{"listIds", {first_list}}}), "0");
  // The level must come back as written. Held as a 32-bit float and printed as a double, -45.3
  // would read -45.29999923706055.
  EXPECT_EQ(ok("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -45.3}}}}),
            "null");
  EXPECT_EQ(ok("get_autocue_settings"), R"({"enabled":true,"thresholdDb":-45.3})");
  // -39.9 lies just above the upper bound of -40, so it is refused with a failed answer and not
  // clamped.
  EXPECT_EQ(
      rig.call("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -39.9}}}}),
      fail("autocue level must be between -70 and -40 dB"));
  // The extension is compared without regard to case. In "/x/.mp3" the dot begins the file name,
  // so the name has no extension at all and the answer is false.
  EXPECT_EQ(ok("is_supported_audio", {{"path", "/x/a.Flac"}}), "true");
  EXPECT_EQ(ok("is_supported_audio", {{"path", "/x/.mp3"}}), "false");
  // deviceId is nullable: leaving the key out and sending null are both accepted.
  EXPECT_EQ(ok("set_list_audio_device", {{"listId", first_list}}), "null");
  EXPECT_EQ(ok("set_list_audio_device", {{"listId", first_list}, {"deviceId", nullptr}}), "null");

  auto events = rig.take_events();
  // cart_stop of a card nothing plays reports it stopped once; the lock is always announced.
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       std::string(R"(cart-status {"cellId":"nothing","state":"stopped",)"
                                   R"("positionMs":0,"durationMs":0,"levelL":-125.0,)"
                                   R"("levelR":-125.0})")),
            1);
  EXPECT_EQ(std::count(events.begin(), events.end(), std::string("locked true")), 1);
}

// Sets rig.chosen to what the operator would pick before each call. The rig starts with no choice,
// which stands for a cancelled dialog, and records the options of every dialog it is asked for.
TEST(CommandTable, FileDialogsAnswerTheChoiceAndNullWhenCancelled) {
  Rig rig;
  plenko_test::audio::TempDir dir;
  ASSERT_TRUE(rig.call("board_load").first);

  // Cancelled: nothing written, null (an empty list for the audio picker).
  for (const char* name :
       {"export_library_file", "pick_library_file", "pick_import_folder", "pick_image_file"}) {
    EXPECT_EQ(rig.call(name), Answer(true, "null")) << name;
  }
  EXPECT_EQ(rig.call("pick_audio_files"), Answer(true, "[]"));

  const auto target = dir.path() / "show.json";
  rig.chosen = std::vector<std::string>{target.string()};
  // The answer holds the file name alone, while the file itself is written at the full chosen
  // path.
  EXPECT_EQ(rig.call("export_library_file"), Answer(true, "\"show.json\""));
  ASSERT_TRUE(fs::exists(target));
  // Index 0 is the cancelled export from the loop above, as the record is never cleared in this
  // test. Its options are built before the outcome is known, so they serve as well as those of the
  // accepted one.
  EXPECT_EQ(rig.dialogs_shown[0].kind, DialogKind::Save);
  EXPECT_TRUE(rig.dialogs_shown[0].file_name->starts_with("plenko-library-"));
  EXPECT_EQ(rig.dialogs_shown[0].filters[0].name, "Plenko library");

  // rig.chosen still names the exported file, so the picker reads back what the export has just
  // written.
  auto picked = Json::parse(rig.call("pick_library_file").second);
  EXPECT_EQ(picked.dump(),
            Json({{"name", "show.json"}, {"text", plenko_test::read_file(target)}}).dump());

  // One megabyte counts as 1,048,576 bytes here: 9,750,000 / 1,048,576 is 9.298, shown as 9.3.
  // Counted in millions it would have been 9.8.
  plenko_test::write_file(dir.path() / "big.json", std::string(9'750'000, ' '));
  rig.chosen = std::vector<std::string>{(dir.path() / "big.json").string()};
  EXPECT_EQ(rig.call("pick_library_file"),
            fail("the file is 9.3 MB; a library file may be at most 8 MB"));

  // The import folder: picked, stored, listed and imported from by name.
  rig.chosen = std::vector<std::string>{dir.path().string()};
  EXPECT_EQ(rig.call("pick_import_folder"), Answer(true, Json(dir.path().string()).dump()));
  EXPECT_TRUE(
      rig.call("set_library_settings", {{"settings", {{"importPath", dir.path().string()}}}})
          .first);
  // Five cancelled dialogs, then the export, two library picks and the folder pick make nine.
  // Storing the setting opened none.
  EXPECT_EQ(rig.dialogs_shown.size(), 9u);
  // The choice is still the folder itself, so the answer is ignored; the call is made for the
  // start folder its dialog is given.
  rig.call("pick_library_file");
  EXPECT_EQ(rig.dialogs_shown.back().start_folder, dir.path().string());
  auto listed = Json::parse(rig.call("list_import_files").second);
  // show.json and big.json: a file over the size limit is still listed, though picking it was
  // refused above.
  EXPECT_EQ(listed["files"].size(), 2u) << listed.dump();
  auto imported = rig.call("library_import_file", {{"name", "show.json"}, {"mode", "check"}});
  EXPECT_TRUE(imported.first) << imported.second;
  // The name must stay inside the import folder, so one that climbs out with ".." is refused.
  EXPECT_EQ(rig.call("library_import_file", {{"name", "../x.json"}, {"mode", "check"}}).first,
            false);

  rig.chosen = std::vector<std::string>{"/a/one.mp3", "/b/two.wav", "/c/three.flac"};
  EXPECT_EQ(rig.call("pick_audio_files"),
            Answer(true, R"(["/a/one.mp3","/b/two.wav","/c/three.flac"])"));
  EXPECT_EQ(rig.dialogs_shown.back().filters[0].extensions,
            (std::vector<std::string>{"mp3", "mp2", "wav", "flac", "ogg", "m4a", "aac"}));
  // An error from the dialog, as opposed to a cancelled one, becomes the failed answer with its
  // text unchanged.
  rig.chosen = std::unexpected(std::string("sftp://host/x.png: not a local file"));
  EXPECT_EQ(rig.call("pick_image_file"), fail("sftp://host/x.png: not a local file"));
}

// An open dialog holds no worker: with one worker only, another command still answers while the
// operator has not chosen, and the choice answers the call once it comes from another thread.
TEST(CommandTable, AnOpenFileDialogHoldsNoWorker) {
  Rig rig;
  plenko_test::audio::TempDir dir;
  ASSERT_TRUE(rig.call("board_load").first);
  // Guards open, which is filled by whichever thread opens a dialog and read by the test thread.
  std::mutex mutex;
  // The callbacks of dialogs still open, kept so that the test can choose later.
  std::vector<DialogDone> open;
  TaskPool pool{1};
  CommandTable table;
  // A second table over the rig's states, so the board loaded through the rig above is the one
  // exported here. Its dialog function just stores the callback and returns, which leaves the
  // dialog open.
  install_commands(table,
                   services_over(pool, rig.states, [&](const DialogOptions&, DialogDone done) {
                     std::lock_guard lock(mutex);
                     open.push_back(std::move(done));
                   }));
  // Unlike rig.call this does not wait: it hands back the future, so several calls can be pending
  // together.
  auto start = [&](const std::string& name) {
    auto promise = std::make_shared<std::promise<Answer>>();
    dispatch(table, name, Json::object(), Reply([promise](bool ok, std::string text) {
               promise->set_value({ok, std::move(text)});
             }));
    return promise->get_future();
  };
  // Bounded, so that a worker held by a dialog shows as a failed check and not as a test that
  // hangs.
  auto answered = [](std::future<Answer>& future) {
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  auto open_dialogs = [&] {
    std::lock_guard lock(mutex);
    return open.size();
  };

  auto exported = start("export_library_file");
  auto picked = start("pick_library_file");
  // Both dialogs have to be open before the next command is sent, or its answer would prove
  // nothing. The steps below also count on open[0] being the export's and open[1] the pick's, the
  // order of the two calls.
  ASSERT_TRUE(
      plenko_test::eventually([&] { return open_dialogs() == 2; }, std::chrono::seconds(30)));
  auto listed = start("list_import_files");
  ASSERT_TRUE(answered(listed));
  EXPECT_EQ(listed.get(), rig.call("list_import_files"));
  // A wait of zero only asks for the state: the export must still be pending after the other
  // command has answered.
  EXPECT_NE(exported.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

  // The operator answers on another thread, as the main loop would.
  const auto target = dir.path() / "show.json";
  std::thread([&] { open[0](std::vector<std::string>{target.string()}); }).join();
  ASSERT_TRUE(answered(exported));
  EXPECT_EQ(exported.get(), Answer(true, "\"show.json\""));
  // Comes after the export has answered, because this pick reads the very file the export writes.
  std::thread([&] { open[1](std::vector<std::string>{target.string()}); }).join();
  ASSERT_TRUE(answered(picked));
  EXPECT_EQ(Json::parse(picked.get().second)["text"], plenko_test::read_file(target));
}

// The library is read off the thread that took the call, and the answer keeps the place the call
// had: events raised meanwhile must not reach the page ahead of the board they follow.
TEST(CommandTable, BoardLoadRunsAsATaskWhoseAnswerKeepsItsPlace) {
  // Passes dispatch a Reply with two senders, a direct one and one that reserves a place, and
  // notes on which thread the reservation and the answer happen.
  Rig rig;
  struct Seen {
    bool reserved_on_caller = false;
    std::thread::id answered_on;
    Answer answer;
  };
  // Shared with the sender, which runs on another thread and may outlive this function if the wait
  // below gives up.
  auto seen = std::make_shared<Seen>();
  auto done = std::make_shared<std::promise<void>>();
  const auto caller = std::this_thread::get_id();
  dispatch(rig.table, "board_load", Json::object(),
           Reply([](bool, std::string) { ADD_FAILURE() << "answered out of its place"; },
                 [seen, done, caller]() -> Reply::Send {
                   // Runs when the place is taken. That has to happen on the calling thread,
                   // before dispatch returns, for the place to come ahead of later events.
                   seen->reserved_on_caller = std::this_thread::get_id() == caller;
                   return [seen, done](bool ok, std::string text) {
                     seen->answered_on = std::this_thread::get_id();
                     seen->answer = {ok, std::move(text)};
                     // Set last, so that both fields are written before the waiting thread goes on
                     // to read them.
                     done->set_value();
                   };
                 }));
  ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(seen->reserved_on_caller);
  EXPECT_NE(seen->answered_on, caller);
  ASSERT_TRUE(seen->answer.first) << seen->answer.second;
  EXPECT_EQ(Json::parse(seen->answer.second)["board"]["columns"].size(), 8u);

  // The page side learns from the manifest how a command is run, so the kind listed there has to
  // agree with the behaviour seen above.
  auto manifest = command_manifest()["commands"];
  auto row = std::find_if(manifest.begin(), manifest.end(),
                          [](const auto& r) { return r["name"] == "board_load"; });
  ASSERT_NE(row, manifest.end());
  EXPECT_EQ((*row)["kind"], "ordered");
}

TEST(CommandTable, UnreadableLibraryRefusesExportWithoutADialog) {
  Rig rig;
  // Written before board_load, which is the call that reads it. The load itself still answers with
  // success and reports the trouble in loadFailed and error.
  plenko_test::write_file(rig.home.config() / "library.json", "{ not json");
  auto loaded = Json::parse(rig.call("board_load").second);
  EXPECT_EQ(loaded["loadFailed"], true);
  EXPECT_TRUE(loaded["error"].is_string());
  const std::string refusal =
      "library.json could not be read at startup, so there is no library to export or append "
      "to — an Overwrite can replace it";
  EXPECT_EQ(rig.call("library_export"), fail(refusal));
  // A choice is ready, so an export that did ask would go through. The refusal together with the
  // empty dialog list shows that the library's state is checked before any dialog opens.
  rig.chosen = std::vector<std::string>{"/tmp/never.json"};
  EXPECT_EQ(rig.call("export_library_file"), fail(refusal));
  EXPECT_TRUE(rig.dialogs_shown.empty());
}

// Puts a script named xdg-open first on PATH and reads from its log what it was started with.
TEST(CommandTable, OpenUrlStartsTheOpenerWithTheAddressAsOneArgument) {
  plenko_test::audio::TempDir dir;
  const auto log = dir.path() / "args";
  // The script prints the number of its arguments and then each argument, every item followed by a
  // bar; printf repeats its format until the arguments run out. One argument "u" gives "1|u|",
  // while an address split at a space would give a count of 2.
  plenko_test::write_file(dir.path() / "xdg-open",
                          "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + log.string() + "'\n");
  // The lookup along PATH needs an executable file.
  fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
  // PATH belongs to the whole process, so it is kept here and put back at the end for the tests
  // that follow.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

  // The scheme is compared with case, so even HTTPS in capitals is refused, as is an empty
  // address.
  for (const char* refused : {"HTTPS://example.com", "mailto:a@b.c", "file:///etc/passwd", ""}) {
    auto opened = open_url(refused);
    ASSERT_FALSE(opened.has_value()) << refused;
    EXPECT_EQ(opened.error(), "only http(s) URLs are allowed") << refused;
  }
  // Holds a space, quotes, a semicolon and a command substitution, each of which a shell would act
  // on. The log must show them unchanged in a single argument.
  const std::string url = "https://example.com/a b?x=$(touch /tmp/no);y='1'";
  ASSERT_TRUE(open_url(url).has_value());
  // open_url returns without waiting for the script to finish, so the log is polled for up to 200
  // times 20 ms, four seconds.
  for (int i = 0; i < 200 && !fs::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The shell creates the log before printf writes to it, so the file can exist while still empty;
  // this gives the text time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(plenko_test::read_file(log), "1|" + url + "|");

  ::setenv("PATH", dir.path().string().c_str(), 1);
  // PATH now names just the temporary folder, and with the script gone there is no opener to be
  // found, so the call has to report failure.
  fs::remove(dir.path() / "xdg-open");
  auto missing = open_url("https://example.com");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(missing.has_value());
}

TEST(CommandTable, TasksThatThrowAnswerTheirFailureText) {
  CommandTable table;
  TaskPool pool(2);
  // The last field is the text put before the exception's own. No argument or use is listed, so
  // the handler is reached with empty states.
  CommandRow row{
      "cart_play",
      Kind::Blocking,
      {},
      {},
      [](const Args&, const CommandServices&, const Reply&) { throw std::runtime_error("boom"); },
      "cart_play: decode task panicked: "};
  add_command(table, row, services_over(pool, {}));
  // The same variable is changed and added again. The first command must keep its own name and
  // prefix, which the loop below checks by calling both.
  row.name = "read_colour";
  // Without a prefix of its own the row falls back to one made from its name: "read_colour: task
  // panicked: ".
  row.failure = nullptr;
  add_command(table, row, services_over(pool, {}));
  for (auto [name, text] : {std::pair{"cart_play", "cart_play: decode task panicked: boom"},
                            std::pair{"read_colour", "read_colour: task panicked: boom"}}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    dispatch(table, name, Json::object(), Reply([promise](bool ok, std::string t) {
               promise->set_value({ok, t});
             }));
    EXPECT_EQ(promise->get_future().get(), fail(text));
  }
}

// Blocks the single thread with one task, queues a second behind it, and stops the pool before and
// after the first is released.
TEST(CommandTable, AStoppedPoolJoinsItsThreadsDropsWhatWaitedAndTakesNoMore) {
  TaskPool pool(1);
  std::promise<void> release;
  std::promise<void> started;
  std::atomic<int> ran{0};
  pool.run([&] {
    started.set_value();
    release.get_future().wait();
    ++ran;
  });
  pool.run([&] { ++ran; });  // queued behind the first: dropped by the stop
  // Makes sure the first task is already running. Stopped any earlier, it might still be waiting
  // and be dropped along with the second.
  started.get_future().wait();
  // A task still running past the patience is waited for no longer.
  EXPECT_FALSE(pool.stop(std::chrono::milliseconds(1)));
  release.set_value();
  // A second stop is allowed after one that ran out of patience, and it succeeds now that the task
  // can end.
  EXPECT_TRUE(pool.stop(std::chrono::seconds(30)));
  EXPECT_EQ(pool.threads(), 0u);
  pool.run([&] { ++ran; });
  // Just the first task has counted: the queued one was dropped, and the one posted after the stop
  // was not taken and started no thread.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool.threads(), 0u);
}

// Six tasks block while the pool may use sixteen threads, so a seventh must get a thread of its
// own and finish before the six are released.
TEST(CommandTable, WaitingTasksDoNotHoldUpOthers) {
  TaskPool pool(16);
  std::promise<void> release;
  // A shared future, so that each task waits on a copy of its own and a single set_value releases
  // them all.
  auto released = release.get_future().share();
  for (int i = 0; i < 6; ++i) pool.run([released] { released.wait(); });
  std::promise<void> done;
  pool.run([&done] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
}

// Two tasks posted back to back while one thread is idle: that thread is woken for the first,
// and the second must not wait behind it for as long as the first blocks.
TEST(CommandTable, ATaskPostedWhileTheIdleThreadIsBeingWokenDoesNotWaitBehindIt) {
  // Whether the second post falls into the moment of waking depends on timing, so the case is
  // tried twenty times, each with a fresh pool.
  for (int round = 0; round < 20; ++round) {
    TaskPool pool(16);
    std::promise<void> warmed;
    pool.run([&warmed] { warmed.set_value(); });
    warmed.get_future().wait();
    // The warming thread goes idle once its task has returned.
    ASSERT_TRUE(plenko_test::eventually([&] { return pool.idle_threads() == 1; },
                                        std::chrono::seconds(30)));
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> done;
    // The two posts must stay next to each other: the idle thread may still be counted as idle
    // when the second arrives. That one needs another thread, since the first returns only after
    // release is set, which happens after the check.
    pool.run([released] { released.wait(); });
    pool.run([&done] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "round " << round;
    release.set_value();
  }
}

}  // namespace
}  // namespace velunda_plenko_lib
