// The `audio` and `autocue` sections of settings.json: reading with defaults, writing one section
// without touching the others, and refusing to write into a file that is not an object.
#include <gtest/gtest.h>

#include "plenko_playout/settings.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_playout;

class SettingsTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    plenko_test::write_file(home.config() / "settings.json", text);
  }
  std::string text() { return plenko_test::read_file(home.config() / "settings.json"); }
  plenko_test::TempHome home;
};

TEST_F(SettingsTest, AudioSectionReadsOrFallsBackToDefaults) {
  struct Case {
    // Empty text stands for a missing file, not for a file with nothing in it.
    std::string file;
    AudioSettings expected;
  } cases[] = {
      {"", {}},
      {R"({"ui": {}})", {}},
      {R"({"audio": {"listDeviceIds": {"a": "pa:x", "b": ""}, "listVolumes": {"a": 2}}})",
       {std::nullopt, {{"a", "pa:x"}, {"b", ""}}, {{"a", 2.0f}}}},
      {R"({"audio": {"playoutDeviceId": "Old", "other": 1}})", {std::string("Old"), {}, {}}},
      {R"({"audio": ["Old", {"a": "pa:y"}]})", {std::string("Old"), {{"a", "pa:y"}}, {}}},
      // One value of the wrong kind makes the whole section the defaults.
      {R"({"audio": {"listDeviceIds": {"a": "pa:x"}, "listVolumes": {"a": "loud"}}})", {}},
      {R"({"audio": {"listDeviceIds": {"a": null}}})", {}},
      {R"({"audio": 5})", {}},
      {R"([1, 2])", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    // The cases share one home, so the file left by an earlier case has to go before a missing
    // file can be tested.
    if (c.file.empty()) {
      std::filesystem::remove(home.config() / "settings.json");
    } else {
      write(c.file);
    }
    EXPECT_EQ(load_audio_settings(), c.expected) << c.file;
  }
}

// The second load meets the same fault and must add nothing to the log. Equal first and last
// positions show a single occurrence, but they are also equal (npos) when the text is absent, so
// the check against npos is needed too.
TEST_F(SettingsTest, InvalidAudioSectionIsLoggedOnceNamingTheFault) {
  write(R"({"audio": {"listVolumes": {"a": "loud"}}})");
  plenko_test::LogCatcher log;
  load_audio_settings();
  load_audio_settings();
  const std::string text = log.text();
  const std::string fault = "invalid type: string \"loud\", expected f32";
  EXPECT_NE(text.find(fault), std::string::npos) << text;
  EXPECT_EQ(text.find(fault), text.rfind(fault)) << "warned more than once: " << text;
}

// An empty entry ("b") and a missing one ("c") give the same answer, an empty string.
TEST_F(SettingsTest, RouteOfAListIsItsNonEmptyEntry) {
  AudioSettings s{std::string("legacy"), {{"a", "pa:x"}, {"b", ""}}, {}};
  EXPECT_EQ(s.device_for_list("a"), "pa:x");
  EXPECT_EQ(s.device_for_list("b"), "");
  EXPECT_EQ(s.device_for_list("c"), "");  // the legacy device is never a list's route
}

// Half a section is dropped as a whole: "enabled": true without a threshold loads as false and
// -60, not as true and -60. The array form is read by position, enabled first.
TEST_F(SettingsTest, AutocueSectionNeedsBothKeys) {
  struct Case {
    std::string file;
    AutocueSettings expected;
  } cases[] = {
      {R"({"autocue": {"enabled": true, "thresholdDb": -50}})", {true, -50.0f}},
      {R"({"autocue": [true, -45.5]})", {true, -45.5f}},
      // Read unchanged even outside the range a new threshold must keep to.
      {R"({"autocue": {"enabled": true, "thresholdDb": -90, "x": 1}})", {true, -90.0f}},
      {R"({"autocue": {"enabled": true}})", {false, -60.0f}},
      {R"({"autocue": [true]})", {false, -60.0f}},
      {R"({"autocue": {"enabled": 1, "thresholdDb": -50}})", {false, -60.0f}},
      {R"({})", {false, -60.0f}},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(load_autocue_settings(), c.expected) << c.file;
  }
}

// The unset device replaces "Old" with an explicit null instead of leaving the key out. The volume
// 0.8f must come out as 0.8, not as the longer digits it has when widened to double
// (0.800000011920929).
TEST_F(SettingsTest, SectionWritesKeepOtherSectionsAndWriteEveryKey) {
  write(R"({"ui": {"x": true}, "audio": {"playoutDeviceId": "Old"}})");
  ASSERT_TRUE(save_audio_settings(AudioSettings{std::nullopt, {{"a", "pa:x"}}, {{"a", 0.8f}}}));
  ASSERT_TRUE(save_autocue_settings(AutocueSettings{true, -52.5f}));
  EXPECT_EQ(text(), R"({
  "audio": {
    "listDeviceIds": {
      "a": "pa:x"
    },
    "listVolumes": {
      "a": 0.8
    },
    "playoutDeviceId": null
  },
  "autocue": {
    "enabled": true,
    "thresholdDb": -52.5
  },
  "ui": {
    "x": true
  }
})");
}

// The edit callback returns true, which asks for a write, so the refusal is really put to the
// test. The file must keep its exact text, while loading from it still gives defaults and no
// error.
TEST_F(SettingsTest, WritesIntoASettingsFileThatIsNotAnObjectFail) {
  write("[1, 2]");
  EXPECT_EQ(save_audio_settings({}).error(), "settings.json is not an object");
  EXPECT_EQ(save_autocue_settings({}).error(), "settings.json is not an object");
  EXPECT_EQ(edit_audio_settings([](AudioSettings&) { return true; }).error(),
            "settings.json is not an object");
  EXPECT_EQ(text(), "[1, 2]");
  EXPECT_EQ(load_autocue_settings(), AutocueSettings{});
}

// Returning false tells the edit that nothing changed: the call still succeeds, and it must not
// create the file.
TEST_F(SettingsTest, AnEditThatChangesNothingWritesNothing) {
  EXPECT_TRUE(edit_audio_settings([](AudioSettings&) { return false; }));
  EXPECT_FALSE(std::filesystem::exists(home.config() / "settings.json"));
}

}  // namespace
