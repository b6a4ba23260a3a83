/*
 * Runs the playout and file commands through the command table, as the page would, against real
 * audio files. Rig.call gives back whether the command succeeded together with its JSON or error
 * text, and take_events gives the events sent to the page. Playing is asynchronous, so the first
 * test polls for events, while the others can compare answers at once. The last test builds its
 * own command table so that it can listen for colour writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "command_rig.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_testing/audio_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"

namespace velunda_plenko_lib {
namespace {
namespace fs = std::filesystem;
namespace audio = plenko_test::audio;
using namespace velunda_plenko_lib::testing;

// Adds the events it takes to seen and searches all of seen, so an event gathered by an earlier
// call also counts. A caller that wants only new ones must clear seen first.
bool wait_for_event(Rig& rig, const std::string& prefix, std::vector<std::string>& seen) {
  // 300 rounds of 20 ms give an event about 6 seconds to arrive before the wait fails.
  for (int i = 0; i < 300; ++i) {
    for (auto& e : rig.take_events()) seen.push_back(e);
    if (std::any_of(seen.begin(), seen.end(), [&](auto& e) { return e.starts_with(prefix); })) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PlayoutCommands, PlayReportsPlayingAndStopReportsStoppedThroughTheBridge) {
  plenko_test::SoundServer server;
  ASSERT_TRUE(server.running());
  Rig rig;
  audio::TempDir dir;
  // The tone lasts 20 seconds, longer than both waits below together. A stop seen within them
  // comes from the fade and not from the end of the file.
  auto file = audio::make_audio_file(dir.path(), "tone", audio::format_named("wav_pcm"),
                                     audio::tone_after_silence(0, 20));
  ASSERT_FALSE(file.empty());
  auto loaded = Json::parse(rig.call("board_load").second);
  std::string list = loaded["board"]["columns"][0]["id"];
  // The test starts the reporter itself, over the rig's audio state and callback, and keeps the
  // result in scope until the end so that reports can arrive during the waits.
  auto reporting =
      plenko_playout::spawn_reporter(rig.states.audio->state, rig.states.audio->reporter);
  ASSERT_TRUE(reporting);

  EXPECT_EQ(rig.call("preload_track", {{"columnId", list}, {"path", file.string()}}),
            Answer(true, "null"));
  EXPECT_EQ(rig.call("cart_play", {{"cellId", "c1"},
                                   {"columnId", list},
                                   {"filePath", file.string()},
                                   {"durationMs", 20000}}),
            Answer(true, "null"));
  std::vector<std::string> seen;
  // The prefix ends after the state, because position and levels vary from run to run.
  EXPECT_TRUE(wait_for_event(rig, R"(cart-status {"cellId":"c1","state":"playing")", seen));

  // At 50 dB per second the level falls by 100 dB in 2 seconds, well within the wait for the
  // stopped event.
  EXPECT_EQ(rig.call("cart_fade", {{"cellId", "c1"}, {"rampDbPerSec", 50}}), Answer(true, "null"));
  // Drops what the first wait gathered, so only a status taken after the fade was ordered can
  // satisfy the second.
  seen.clear();
  EXPECT_TRUE(wait_for_event(rig, R"(cart-status {"cellId":"c1","state":"stopped")", seen));

  auto missing = rig.call("cart_play", {{"cellId", "c2"},
                                        {"columnId", list},
                                        {"filePath", (dir.path() / "none.wav").string()},
                                        {"durationMs", 1}});
  // A file that does not exist fails the command itself, with its name in the error; the page need
  // not wait for an event to learn of it.
  EXPECT_FALSE(missing.first);
  EXPECT_NE(missing.second.find("none.wav"), std::string::npos) << missing.second;

  auto outputs = Json::parse(rig.call("list_audio_outputs").second);
  ASSERT_EQ(outputs.size(), 3u) << outputs.dump();
  EXPECT_EQ(outputs[0].size(), 3u);
}

TEST(PlayoutCommands, VolumeAnswersShortestSinglePrecisionAndStoresOnlyWhenAsked) {
  plenko_test::SoundServer server;
  Rig rig;
  auto first = Json::parse(
      rig.call("set_list_volume", {{"listId", "l1"}, {"volume", 0.8}, {"persist", false}}).second);
  // The answer has the short form 0.8, while the event for the same call carries the gain widened
  // to double.
  EXPECT_EQ(first["volume"].dump(), "0.8");
  // Without persist nothing is written, not even a settings file with defaults.
  EXPECT_FALSE(fs::exists(rig.home.config() / "settings.json"));
  // A volume of 7 is limited to 4.0, and the answer reports the gain in use. The number seq goes
  // up by one with each change, so it is compared with the first answer and not with a fixed
  // value.
  EXPECT_EQ(
      rig.call("set_list_volume", {{"listId", "l1"}, {"volume", 7}, {"persist", true}}).second,
      R"({"volume":4.0,"seq":)" + std::to_string(first["seq"].get<std::uint64_t>() + 1) + "}");
  // Below zero the volume is limited to 0.0. As this call does not persist, the settings read next
  // must still hold 4.0.
  EXPECT_EQ(Json::parse(
                rig.call("set_list_volume", {{"listId", "l1"}, {"volume", -1}, {"persist", false}})
                    .second)["volume"]
                .dump(),
            "0.0");
  EXPECT_EQ(Json::parse(rig.call("get_audio_settings").second)["listVolumes"].dump(),
            R"({"l1":4.0})");
  auto events = rig.take_events();
  // Each of the three calls sends an event, whether or not it was stored.
  ASSERT_EQ(events.size(), 3u);
  // The event keeps the gain widened to double, as the page has always received it.
  EXPECT_EQ(events[0], R"(volume {"listId":"l1","seq":)" + first["seq"].dump() +
                           R"(,"volume":0.800000011920929})");
}

TEST(PlayoutCommands, TagsArtworkAndColourGoIntoTheFile) {
  Rig rig;
  audio::TempDir dir;
  auto file = audio::make_audio_file(dir.path(), "song", audio::format_named("mp3"),
                                     audio::tone_after_silence(0, 1), {"-metadata", "artist=Band"});
  ASSERT_FALSE(file.empty());
  const std::string path = file.string();

  auto probed = rig.call("probe_audio_file", {{"path", path}});
  // Only the end is compared, since the earlier fields depend on the encoded file. A tag the file
  // does not have is reported as null.
  EXPECT_TRUE(probed.second.ends_with(R"(,"title":null,"artist":"Band"})")) << probed.second;

  // An artist of nothing but blanks removes the tag, so the file has none afterwards where it had
  // "Band".
  EXPECT_EQ(rig.call("write_audio_tags", {{"path", path}, {"title", "Hello"}, {"artist", "   "}}),
            Answer(true, "null"));
  probed = rig.call("probe_audio_file", {{"path", path}});
  EXPECT_TRUE(probed.second.ends_with(R"(,"title":"Hello","artist":null})")) << probed.second;

  EXPECT_EQ(rig.call("read_colour", {{"path", path}}), Answer(true, "null"));
  EXPECT_EQ(rig.call("write_colour", {{"path", path}, {"colour", "#FF8800"}}),
            Answer(true, "null"));
  // The colour was written in capitals and is read back in lower case.
  EXPECT_EQ(rig.call("read_colour", {{"path", path}}), Answer(true, "\"#ff8800\""));
  EXPECT_EQ(rig.call("write_colour", {{"path", path}, {"colour", ""}}),
            fail(": not a #rrggbb colour"));
  // Leaving the colour out clears it, and the next read answers null as it did before the first
  // write.
  EXPECT_EQ(rig.call("write_colour", {{"path", path}}), Answer(true, "null"));
  EXPECT_EQ(rig.call("read_colour", {{"path", path}}), Answer(true, "null"));

  EXPECT_EQ(rig.call("read_artwork", {{"path", path}}), Answer(true, "null"));
  const auto text = dir.path() / "notes.txt";
  plenko_test::write_file(text, "just words");
  EXPECT_EQ(rig.call("write_artwork", {{"path", path}, {"imagePath", text.string()}}),
            fail(text.string() + ": not a recognized image (expected JPEG, PNG, GIF or WebP)"));
  const auto png = dir.path() / "cover.png";
  // Makes a real PNG of 8 by 8 pixels, so the ffmpeg program has to be installed for this test.
  ASSERT_EQ(audio::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=red:s=8x8", "-frames:v", "1", png.string()}),
            0);
  EXPECT_EQ(rig.call("write_artwork", {{"path", path}, {"imagePath", png.string()}}),
            Answer(true, "null"));
  // The picture comes back as a JSON string with a data URL, ready for the page to show, and with
  // the type of the image that was stored.
  EXPECT_TRUE(
      rig.call("read_artwork", {{"path", path}}).second.starts_with("\"data:image/png;base64,"));
  // A file that is not audio has no artwork, which is an answer and not an error.
  EXPECT_EQ(rig.call("read_artwork", {{"path", text.string()}}), Answer(true, "null"));

  // Paths without a readable file behind them answer null too, never an error.
  for (const auto& none : {dir.path() / "missing.mp3", dir.path(), fs::path("/dev/zero")}) {
    // /dev/zero never ends, so a command that read it like an ordinary file would not return. The
    // directory and the missing file stand for paths that cannot be read as files at all.
    EXPECT_EQ(rig.call("read_colour", {{"path", none.string()}}), Answer(true, "null")) << none;
    EXPECT_EQ(rig.call("read_artwork", {{"path", none.string()}}), Answer(true, "null")) << none;
  }
}

TEST(PlayoutCommands, ColourWritesReachTheHubOnlyWhenTheyLand) {
  audio::TempDir dir;
  auto file = audio::make_audio_file(dir.path(), "song", audio::format_named("flac"),
                                     audio::tone_after_silence(0, 1));
  ASSERT_FALSE(file.empty());
  plenko_test::TempHome home;
  // Guards told, because commands run over a pool and the callback may come from one of its
  // threads.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> told;
  ManagedStates states;
  auto [sender, receiver] = plenko_core::session::save_channel();
  states.state = std::make_shared<plenko_core::session::BoardState>(std::move(sender));
  states.audio = std::make_shared<Audio>();
  states.audio->state = std::make_shared<plenko_playout::AudioState>();
  states.colour_written = [&](const std::string& path, const std::optional<std::string>& colour) {
    std::lock_guard lock(mutex);
    told.emplace_back(path, colour);
  };
  CommandTable table;
  // Declared after told, states and the table, so it is destroyed before the objects its tasks
  // use.
  TaskPool pool(2);
  install_commands(table, services_over(pool, states));
  auto call = [&](const Json& args) {
    // The promise is shared with the reply, so it lives until the reply has finished with it, even
    // if this function has already returned. Waiting here makes the calls run one after another,
    // which fixes the order of the entries in told.
    auto promise = std::make_shared<std::promise<Answer>>();
    dispatch(table, "write_colour", args, Reply([promise](bool ok, std::string t) {
               promise->set_value({ok, t});
             }));
    return promise->get_future().get();
  };
  EXPECT_TRUE(call({{"path", file.string()}, {"colour", "#FF8800"}}).first);
  // Not a #rrggbb colour, so nothing is written and the callback must not run: three calls leave
  // two entries.
  EXPECT_FALSE(call({{"path", file.string()}, {"colour", "red"}}).first);
  EXPECT_TRUE(call({{"path", file.string()}, {"colour", nullptr}}).first);
  // Taken only after the last call has returned; holding it during a call would block the
  // callback.
  std::lock_guard lock(mutex);
  ASSERT_EQ(told.size(), 2u);
  // The hub gets the colour as the caller wrote it, in capitals, and a cleared colour arrives as
  // an empty optional.
  EXPECT_EQ(told[0].second, std::optional<std::string>("#FF8800"));
  EXPECT_EQ(told[1].second, std::nullopt);
}

}  // namespace
}  // namespace velunda_plenko_lib
