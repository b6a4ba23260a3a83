/*
 * Exercises the UI switches from three sides: reading them from the "ui" section of settings.json,
 * turning names and JSON values into switches, and changing them through UiControl. The tests that
 * touch the file create a TempHome first and write settings.json under its config folder, where
 * from_settings then looks. A change goes to set, which has it stored, then makes it current and
 * reports it to the event sink. The tests therefore compare four places after a call: the result,
 * the control's current value, the recorded events and the file or log text. A failed store must
 * leave the value and the events as they were.
 */
#include "plenko_core/ui.hpp"

#include <gtest/gtest.h>

#include "plenko_core/config.hpp"
#include "plenko_testing/event_recorder.hpp"
#include "plenko_testing/test_support.hpp"

using namespace plenko_core;
using namespace plenko_core::ui;
namespace fs = std::filesystem;
using config::Json;

namespace {
// Compared as text, so the order of the members counts here: this is the order to_json gives, not
// the alphabetical one in which the file is written. board_always_locked is the one switch that is
// off by default.
const char* kAllDefaults =
    R"({"show_configuration":true,"allow_add_track":true,"allow_dragndrop":true,)"
    R"("allow_drop":true,"allow_modifying_lists":true,"board_always_locked":false,)"
    R"("allow_import":true,"show_mixer":true,"allow_auto_next":true})";
}  // namespace

TEST(UiSettings, ReadingTheSection) {
  plenko_test::TempHome home;
  {
    plenko_test::LogCatcher logs;
    EXPECT_EQ(UiControl::from_settings()->get().to_json().dump(), kAllDefaults);
    EXPECT_EQ(logs.text(), "") << "no section: defaults, silently";
  }
  {
    // A section of the wrong type costs one warning for the whole of it, not one per switch.
    plenko_test::write_file(home.config() / "settings.json", R"({"ui":"off"})");
    plenko_test::LogCatcher logs;
    EXPECT_EQ(UiControl::from_settings()->get(), UiSettings{});
    EXPECT_EQ(logs.text(),
              "warning plenko_core::ui: settings.json: \"ui\" is not an object — every UI switch "
              "keeps its default\n");
  }
  {
    // Switches are judged one by one, so a bad value does not spoil its neighbours: 0, 1 and 1.0
    // are taken, "no" and 2 leave the default, and the unknown name "other" passes without a
    // warning.
    plenko_test::write_file(home.config() / "settings.json",
                            R"({"ui":{"allow_drop":0,"show_mixer":1,"board_always_locked":1.0,)"
                            R"("allow_import":"no","allow_add_track":2,"other":false}})");
    plenko_test::LogCatcher logs;
    UiSettings s = UiControl::from_settings()->get();
    EXPECT_FALSE(s.allow_drop);
    EXPECT_TRUE(s.show_mixer);
    EXPECT_TRUE(s.board_always_locked);
    EXPECT_TRUE(s.allow_import);
    EXPECT_TRUE(s.allow_add_track);
    // The warnings do not follow the order in the file: allow_import stands before allow_add_track
    // there, yet is warned about second.
    EXPECT_EQ(logs.text(),
              "warning plenko_core::ui: settings.json: ui.allow_add_track is 2, not true/false or "
              "1/0 — it keeps true\n"
              "warning plenko_core::ui: settings.json: ui.allow_import is \"no\", not true/false "
              "or 1/0 — it keeps true\n");
  }
}

TEST(UiSettings, NamesAndValues) {
  EXPECT_EQ(switch_from_name("allow_import"), UiSwitch::AllowImport);
  EXPECT_EQ(switch_from_name("show_configuration"), UiSwitch::ShowConfiguration);
  EXPECT_EQ(switch_from_name("allow_auto_next"), UiSwitch::AllowAutoNext);
  // Names must match exactly; case, spaces and camel case are not smoothed over.
  for (const char* bad : {"Allow_Import", "allow import", "", "allowImport"}) {
    EXPECT_FALSE(switch_from_name(bad)) << bad;
  }
  // A number counts when it equals 1 or 0, whatever its JSON type, so 1.0 is true and -0.0 is
  // false. Anything else gives nullopt, which the caller can tell apart from false.
  struct Case {
    Json value;
    std::optional<bool> expected;
  } cases[] = {{true, true},
               {false, false},
               {1, true},
               {0, false},
               {1.0, true},
               {0.0, false},
               {-0.0, false},
               {2, std::nullopt},
               {"1", std::nullopt},
               {nullptr, std::nullopt},
               {Json::array({1}), std::nullopt},
               {0.5, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(switch_value(c.value), c.expected) << c.value.dump();
}

TEST(UiControl, ChangesAreStoredLoggedAndReported) {
  plenko_test::TempHome home;
  plenko_test::write_file(home.config() / "settings.json", R"({"udp":{"port":7000}})");
  auto control = UiControl::from_settings();
  plenko_test::EventRecorder events;

  {
    plenko_test::LogCatcher logs;
    // A set that changes nothing still succeeds with the current settings. The file keeping its
    // compact form and gaining no "ui" section shows that nothing was stored.
    auto same = control->set({}, events.sink());
    EXPECT_EQ(*same, UiSettings{});
    same = control->set({{UiSwitch::ShowMixer, true}}, events.sink());
    EXPECT_EQ(*same, UiSettings{});
    EXPECT_EQ(events.size(), 0u);
    EXPECT_EQ(logs.text(), "");
    EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"), R"({"udp":{"port":7000}})");
  }

  plenko_test::LogCatcher logs;
  // allow_drop goes to false and back to true within one call, so board_always_locked is the only
  // net difference from the defaults.
  auto changed = control->set({{UiSwitch::AllowDrop, false},
                               {UiSwitch::BoardAlwaysLocked, true},
                               {UiSwitch::AllowDrop, true}},
                              events.sink());
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->board_always_locked);
  EXPECT_TRUE(changed->allow_drop) << "the last change of a switch wins";
  // Storing merges into the existing file: "udp" survives, and the "ui" section holds all nine
  // switches in name order, not just the changed one.
  EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"),
            "{\n"
            "  \"udp\": {\n"
            "    \"port\": 7000\n"
            "  },\n"
            "  \"ui\": {\n"
            "    \"allow_add_track\": true,\n"
            "    \"allow_auto_next\": true,\n"
            "    \"allow_dragndrop\": true,\n"
            "    \"allow_drop\": true,\n"
            "    \"allow_import\": true,\n"
            "    \"allow_modifying_lists\": true,\n"
            "    \"board_always_locked\": true,\n"
            "    \"show_configuration\": true,\n"
            "    \"show_mixer\": true\n"
            "  }\n"
            "}");
  EXPECT_NE(logs.text().find("info plenko_core::ui: ui switches: board_always_locked=1\n"),
            std::string::npos)
      << logs.text();
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 1u);
  // The event carries the complete settings, so a receiver need not combine it with an earlier
  // state.
  EXPECT_EQ(std::get<session::events::Ui>(sent[0]).settings, *changed);
  EXPECT_EQ(control->get(), *changed);
  EXPECT_EQ(UiControl::from_settings()->get(), *changed) << "read back from the file";

  // The log line names switches that differ from their defaults; once none does, it has its own
  // wording.
  ASSERT_TRUE(control->set({{UiSwitch::BoardAlwaysLocked, false}}, events.sink()));
  EXPECT_NE(logs.text().find("info plenko_core::ui: ui switches: all at their defaults\n"),
            std::string::npos);
}

TEST(UiControl, AChangeThatCannotBeStoredIsNotMade) {
  plenko_test::TempHome home;
  // A file where the configuration folders should go: no settings file can be written.
  plenko_test::write_file(home.path() / "Library", "");
  UiControl control(UiSettings{}, save);
  plenko_test::EventRecorder events;
  plenko_test::LogCatcher logs;
  auto failed = control.set({{UiSwitch::ShowMixer, false}}, events.sink());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("create " + home.config().string() + ": "))
      << failed.error();
  EXPECT_NE(logs.text().find("warning plenko_core::ui: ui switches: not changed — they could not "
                             "be stored: " +
                             failed.error()),
            std::string::npos);
  EXPECT_EQ(control.get(), UiSettings{});
  EXPECT_EQ(events.size(), 0u);
}

TEST(UiControl, StoreFailureFromTheCallback) {
  // The store callback alone decides whether a change is made; its error text is handed back
  // unaltered.
  UiControl control(UiSettings{}, [](const UiSettings&) {
    return std::expected<void, std::string>(std::unexpected("rename to /x: No space left"));
  });
  plenko_test::EventRecorder events;
  auto failed = control.set({{UiSwitch::ShowMixer, false}}, events.sink());
  EXPECT_EQ(failed.error(), "rename to /x: No space left");
  EXPECT_TRUE(control.get().show_mixer);
  EXPECT_EQ(events.size(), 0u);
}
