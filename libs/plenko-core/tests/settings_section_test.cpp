/*
 * Checks a settings section, one typed value under one key of settings.json, through a small
 * section made of a parser, a writer and a check. Reading goes from the file through the parser
 * and gives the default without a log line when the file, the key or a usable value is missing.
 * Saving runs the check first, then rewrites the whole document with the other keys kept. Each
 * test writes the file under a temporary home of its own.
 */
#include "plenko_core/settings_section.hpp"

#include <gtest/gtest.h>

#include "plenko_core/json_read.hpp"
#include "plenko_testing/test_support.hpp"

namespace config = plenko_core::config;
using config::Json;

namespace {

// The default 7 is a number that no test stores, so reading 7 back can only mean the fallback.
struct Level {
  std::uint64_t value = 7;
};

std::expected<Level, std::string> parse_level(const Json& stored) {
  auto value = plenko_core::json_read::as_u64(stored);
  if (!value) return std::unexpected(value.error());
  return Level{*value};
}

Json level_json(const Level& level) {
  return Json(level.value);
}

std::expected<Level, std::string> at_most_ten(const Level& level) {
  if (level.value > 10) return std::unexpected("a level goes up to 10");
  return level;
}

constexpr config::Section<Level> kLevel{"level", parse_level, level_json, at_most_ten};

}  // namespace

TEST(SettingsSection, ReadsTheSectionOrFallsBackToDefaultsSilently) {
  plenko_test::TempHome home;
  plenko_test::LogCatcher logs;
  EXPECT_EQ(config::load_section(kLevel).value, 7u) << "no settings file";
  plenko_test::write_file(home.config() / "settings.json", R"({"other": 1})");
  EXPECT_EQ(config::load_section(kLevel).value, 7u) << "no section";
  plenko_test::write_file(home.config() / "settings.json", R"([{"level": 3}])");
  EXPECT_EQ(config::load_section(kLevel).value, 7u) << "not an object";
  EXPECT_EQ(logs.text(), "");

  plenko_test::write_file(home.config() / "settings.json", R"({"level": 3})");
  EXPECT_EQ(config::load_section(kLevel).value, 3u);
  plenko_test::write_file(home.config() / "settings.json", R"({"level": 30})");
  EXPECT_EQ(config::load_section(kLevel).value, 30u) << "reading does not run the check";

  // The parser refuses a string, and the fallback passed by the caller, 2, wins over Level's own
  // 7.
  plenko_test::write_file(home.config() / "settings.json", R"({"level": "high"})");
  EXPECT_EQ(config::load_section(kLevel, Level{2}).value, 2u);
  EXPECT_EQ(logs.text(), "");
}

TEST(SettingsSection, SavesTheCheckedValueAndKeepsEveryOtherSection) {
  plenko_test::TempHome home;
  const auto file = home.config() / "settings.json";
  plenko_test::write_file(file, R"({"zz": [1], "level": 1, "ui": {}})");
  auto refused = config::save_section(kLevel, Level{11});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a level goes up to 10");
  // The odd order and spacing are still there, so a refused value did not even cause a rewrite of
  // equal content.
  EXPECT_EQ(plenko_test::read_file(file), R"({"zz": [1], "level": 1, "ui": {}})");

  ASSERT_EQ(config::save_section(kLevel, Level{4}).value().value, 4u);
  // The document is written anew, sorted by key and indented by two, which is why "zz" moves from
  // first to last.
  EXPECT_EQ(plenko_test::read_file(file),
            "{\n  \"level\": 4,\n  \"ui\": {},\n  \"zz\": [\n    1\n  ]\n}");

  plenko_test::write_file(file, "[1, 2]");
  ASSERT_TRUE(config::save_section(kLevel, Level{5}));
  EXPECT_EQ(plenko_test::read_file(file), "{\n  \"level\": 5\n}") << "a document that is no object";
}
