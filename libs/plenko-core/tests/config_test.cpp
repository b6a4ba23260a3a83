/*
 * Checks how JSON files in the configuration directory are loaded, merged and written, and the
 * exact text of the values. Tests that touch files first make a TempHome, then prepare a file,
 * call the config functions and look at the results, the log and what is left on disk. The readers
 * differ in how they report trouble: load logs a warning and returns an empty object, while
 * load_json_checked returns the error text. Both save_merged and save move on from an unreadable
 * settings file by keeping its content under another name before writing.
 */
#include "plenko_core/config.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plenko_testing/test_support.hpp"

namespace fs = std::filesystem;
using plenko_core::config::Json;
namespace config = plenko_core::config;

TEST(Config, MissingSettingsLoadsEmptyObjectSilentlyAndFirstWriteCreatesDirectory) {
  plenko_test::TempHome home;
  plenko_test::LogCatcher logs;
  EXPECT_EQ(config::load(), Json::object());
  // A missing file is the normal state before the first save, so it must not be logged as a
  // problem.
  EXPECT_EQ(logs.text(), "");
  ASSERT_TRUE(config::save_merged({{"ui", {{"show_mixer", true}}}}));
  EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"),
            "{\n  \"ui\": {\n    \"show_mixer\": true\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(home.config().c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. What remains gives access to the owner
  // alone, for the directory and for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home.config() / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Config, SaveMergedReplacesWholeSectionsKeepsOthersInByteOrder) {
  plenko_test::TempHome home;
  // Starts with two byte-order marks, which the reader must skip for the other sections to survive
  // the save.
  plenko_test::write_file(
      home.config() / "settings.json",
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"udp\":{\"port\":1},\"theme\":\"x\",\"zzz\":[1],"
      "\"audio\":{\"listDeviceIds\":{},\"listVolumes\":{}}}");
  // A section in the patch replaces the old one whole: "audio" loses its listDeviceIds because the
  // patch names listVolumes alone. Sections the patch does not mention, such as "udp", stay.
  ASSERT_TRUE(
      config::save_merged({{"ui", Json::object()}, {"audio", {{"listVolumes", Json::object()}}}}));
  EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"),
            "{\n  \"audio\": {\n    \"listVolumes\": {}\n  },\n  \"theme\": \"x\",\n  \"udp\": {\n"
            "    \"port\": 1\n  },\n  \"ui\": {},\n  \"zzz\": [\n    1\n  ]\n}");
}

TEST(Config, NonObjectSettingsIsReplacedByThePatch) {
  plenko_test::TempHome home;
  plenko_test::write_file(home.config() / "settings.json", "[1,2]");
  // An array is valid JSON, so load returns it as it is. It has no sections to keep, though, so
  // the patch becomes the whole document.
  EXPECT_EQ(config::load(), Json::array({1, 2}));
  ASSERT_TRUE(config::save_merged({{"ui", {{"a", false}}}}));
  EXPECT_EQ(config::load(), Json({{"ui", {{"a", false}}}}));
}

TEST(Config, UnreadableSettingsWarnsThenIsKeptAsideBeforeASectionWrite) {
  plenko_test::TempHome home;
  auto path = home.config() / "settings.json";
  // The text breaks off before its closing braces, so it fails to parse after the token has been
  // read.
  plenko_test::write_file(path, "{\"wsApi\": {\"token\": \"s3cret\"");
  plenko_test::LogCatcher logs;
  EXPECT_EQ(config::load(), Json::object());
  auto text = logs.text();
  EXPECT_NE(text.find("warning plenko_core::config: parse " + path.string() + ": "),
            std::string::npos);
  EXPECT_NE(text.find(" — continuing with defaults"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the reader's quote of the input leaked";
  // Loading must not touch the file; its content is still there to be kept aside by the first
  // write.
  EXPECT_EQ(plenko_test::read_file(path), "{\"wsApi\": {\"token\": \"s3cret\"");

  ASSERT_TRUE(config::save_merged({{"ui", Json::object()}}));
  EXPECT_EQ(plenko_test::read_file(path), "{\n  \"ui\": {}\n}");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(home.config())) {
    // The end of the name varies, so copies are found by their prefix.
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
      ++copies;
      EXPECT_EQ(plenko_test::read_file(e.path()), "{\"wsApi\": {\"token\": \"s3cret\"");
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST(Config, JsonTextForm) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"b", {{"x", 1.5}}}, {"a", Json::array()}},
       "{\n  \"a\": [],\n  \"b\": {\n    \"x\": 1.5\n  }\n}"},
      {Json(1000.0), "1000.0"},
      {Json(-3), "-3"},
      {Json(18446744073709551615ull), "18446744073709551615"},
      {Json(0.1), "0.1"},
      {Json("q\"b\\/\x01\n\té"), "\"q\\\"b\\\\/\\u0001\\n\\té\""},
      {Json{{"cards", 1}, {"columns", 2}, {"B", 3}},
       "{\n  \"B\": 3,\n  \"cards\": 1,\n  \"columns\": 2\n}"},
      {Json{{"a", {Json::array(), Json::object(), {nullptr, true}}}},
       "{\n  \"a\": [\n    [],\n    {},\n    [\n      null,\n      true\n    ]\n  ]\n}"},
      // Floating-point numbers: the shortest text that reads back, also where the JSON
      // library's own printer writes a seventeenth digit (212602.70314015239).
      {Json(212602.7031401524), "212602.7031401524"},
      {Json(-557995.800158692), "-557995.800158692"},
      {Json(5.950215050061723e-99), "5.950215050061723e-99"},
      {Json(-0.0), "-0.0"},
      {Json(100000.0), "100000.0"},
      {Json(1e14), "100000000000000.0"},
      {Json(1e15), "1e+15"},
      {Json(1.5e300), "1.5e+300"},
      {Json(0.0001), "0.0001"},
      {Json(0.00001), "1e-05"},
      {Json(-2.5e-7), "-2.5e-07"},
      {Json(5e-324), "5e-324"},
      {Json(std::nan("")), "null"},
  };
  // Empty containers stay on one line and others are indented by two spaces. A float with a whole
  // value keeps ".0", so it does not read back as an integer, and a value that is not a number
  // becomes null.
  for (const auto& c : cases) EXPECT_EQ(*config::json_text(c.value), c.text) << c.text;
  // The failure comes back as an empty result, so a caller can stop before it replaces a good
  // file.
  EXPECT_FALSE(config::json_text(Json{{"k", "\xFF"}}))
      << "text that is not UTF-8 cannot be written";
}

TEST(Config, FloatTextIsTheShortestThatReadsBack) {
  std::mt19937_64 random(20260131);  // fixed: the same numbers on every run
  for (int i = 0; i < 50000; ++i) {
    double value;
    const std::uint64_t bits = random();
    // Random bits taken as a double reach very large, very small and negative values that a plain
    // range would rarely give.
    std::memcpy(&value, &bits, sizeof value);
    // An exponent with its bits all set means infinity or not a number, and JSON has no number for
    // either.
    if (!std::isfinite(value)) continue;
    // Odd rounds use numbers of everyday size instead: a whole number below 2,000,000,000 divided
    // by 64, which a double holds exactly. For example, 100 becomes 1.5625.
    if (i % 2 == 1) value = static_cast<double>(static_cast<std::int64_t>(bits % 2000000000)) / 64;
    const std::string text = config::float_text(value);
    ASSERT_EQ(Json::parse(text).get<double>(), value) << text;
    // The library's own text serves as an upper limit for the length.
    ASSERT_LE(text.size(), Json(value).dump().size()) << text;
    // Without a point or an exponent the text would read back as an integer.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(Config, LoadJsonChecked) {
  plenko_test::TempHome home;
  auto p = home.path() / "x.json";
  auto missing = config::load_json_checked(p);
  ASSERT_TRUE(missing);
  // The outer result says whether reading worked, the inner optional whether there was a file. A
  // missing file is therefore a success with nothing in it.
  EXPECT_FALSE(missing->has_value());
  plenko_test::write_file(p, "\"a\" \n");
  // The first star opens the result, the second the optional. White space after the value is
  // allowed, but a second value, as in the next text, is a parse error.
  EXPECT_EQ(**config::load_json_checked(p), Json("a"));
  plenko_test::write_file(p, "1 2");
  EXPECT_TRUE(config::load_json_checked(p).error().starts_with("parse " + p.string() + ": "));
  plenko_test::write_file(p, "\"\xff\"");
  // The encoding is checked before parsing, which is why this error begins with "read" and not
  // "parse".
  EXPECT_EQ(config::load_json_checked(p).error(),
            "read " + p.string() + ": stream did not contain valid UTF-8");
  fs::create_directory(home.path() / "dir.json");
  EXPECT_TRUE(config::load_json_checked(home.path() / "dir.json").error().starts_with("read "));
}

TEST(Config, AtomicWriteErrors) {
  plenko_test::TempHome home;
  // A bare name has no parent part, and it is refused instead of being taken as relative to the
  // working directory.
  EXPECT_EQ(config::write_file_atomically("plain.json", "x").error(),
            "plain.json: no parent directory");
  plenko_test::write_file(home.path() / "file", "");
  // "file" is a regular file, so no directory can be created below it.
  auto blocked = home.path() / "file" / "sub";
  auto err = config::write_file_atomically(blocked / "a.json", "x").error();
  EXPECT_TRUE(err.starts_with("create " + blocked.string() + ": ")) << err;

  // A rename onto a directory fails: the temporary file stays, the target is unchanged.
  fs::create_directories(home.path() / "t" / "target.json");
  err = config::write_file_atomically(home.path() / "t" / "target.json", "new").error();
  EXPECT_TRUE(err.starts_with("rename to " + (home.path() / "t" / "target.json").string() + ": "))
      << err;
  int temps = 0;
  for (const auto& e : fs::directory_iterator(home.path() / "t")) {
    auto name = e.path().filename().string();
    // The temporary file lies beside its target, with the process id in its name. Being in the
    // same directory keeps the rename within one file system.
    if (name.starts_with("target.json." + std::to_string(::getpid()) + ".") &&
        name.ends_with(".tmp"))
      ++temps;
  }
  EXPECT_EQ(temps, 1);
}

TEST(Config, ConcurrentSectionWritesAllSurvive) {
  plenko_test::TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Each thread writes a section of its own, so loading, merging and writing must happen as
      // one step: a thread that merged into an older copy would wipe out another's section.
      // ASSERT_TRUE leaves just this lambda when it fails.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(config::save_merged({{"s" + std::to_string(t), i}}));
    });
  }
  for (auto& th : threads) th.join();
  auto doc = config::load();
  // Each thread's last round writes 19, so a lower value would mean that a newer write was
  // overwritten by an older one.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(doc["s" + std::to_string(t)], 19);
}

TEST(Config, HomeUnsetFallsBackToPasswordDatabase) {
  plenko_test::TempHome home;
  ::unsetenv("HOME");
  auto dir = config::config_dir();
  ASSERT_TRUE(dir);
  // The start of the path is the home directory of whoever runs the test, so just the ending can
  // be compared.
  EXPECT_TRUE(dir->string().ends_with("/Library/Application Support/Korvane/Velunda/Plenko"));
  EXPECT_FALSE(dir->string().starts_with("/tmp/Library"));

  // A HOME that is not valid UTF-8 is passed over like a missing one.
  ::setenv("HOME", "/tmp/caf\xE9", 1);
  auto latin1 = config::config_dir();
  ASSERT_TRUE(latin1);
  EXPECT_EQ(*latin1, *dir);
  // An empty HOME is joined unchanged: a path relative to the working directory.
  ::setenv("HOME", "", 1);
  EXPECT_EQ(config::config_dir()->string(), "Library/Application Support/Korvane/Velunda/Plenko");
}

TEST(Config, WholeDocumentSaveAlsoKeepsAnUnreadableFileAside) {
  plenko_test::TempHome home;
  auto path = home.config() / "settings.json";
  plenko_test::write_file(path, "{oops");
  // The unreadable file loads as an empty object, so the document saved below has lost the old
  // content; the copy kept aside is the one place where it remains.
  Json doc = config::load();
  doc["audio"] = Json::object();
  ASSERT_TRUE(config::save(doc));
  EXPECT_EQ(plenko_test::read_file(path), "{\n  \"audio\": {}\n}");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(home.config())) {
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
      ++copies;
      EXPECT_EQ(plenko_test::read_file(e.path()), "{oops");
    }
  }
  EXPECT_EQ(copies, 1);
  // A readable file is simply replaced.
  ASSERT_TRUE(config::save(Json::object()));
  copies = 0;
  for (const auto& e : fs::directory_iterator(home.config())) {
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) ++copies;
  }
  // Still one: a save over a readable file adds no further copy.
  EXPECT_EQ(copies, 1);
}

TEST(Config, SettingsOrLibraryInPlaceOfAFileIsUnreadableWithoutWaitingOrFillingMemory) {
  plenko_test::TempHome home;
  fs::create_directories(home.config());
  const fs::path settings = home.config() / "settings.json";
  // Opening a FIFO for reading normally waits until something opens it for writing, so a plain
  // open would hang here.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  {
    plenko_test::LogCatcher logs;
    EXPECT_EQ(config::load(), Json::object());
    EXPECT_NE(logs.text().find("warning plenko_core::config: read " + settings.string() +
                               ": not a regular file — continuing with defaults"),
              std::string::npos)
        << logs.text();
  }
  fs::remove(settings);
  // Reading /dev/zero has no end. The link is followed, and the kind of file it leads to decides.
  fs::create_symlink("/dev/zero", settings);
  EXPECT_EQ(config::load_json_checked(settings).error(),
            "read " + settings.string() + ": not a regular file");
  EXPECT_EQ(config::load(), Json::object());

  const fs::path library = home.config() / "library.json";
  ASSERT_EQ(::mkfifo(library.c_str(), 0600), 0);
  EXPECT_EQ(config::load_json_checked(library).error(),
            "read " + library.string() + ": not a regular file");

  // A section write replaces the link with a real file.
  ASSERT_TRUE(config::save_merged({{"ui", Json::object()}}));
  // The new file takes the place of the link itself; writing through the link would have sent the
  // text to /dev/zero.
  EXPECT_EQ(plenko_test::read_file(settings), "{\n  \"ui\": {}\n}");
}

TEST(Config, DeeplyNestedSettingsAreUnreadableAndCostNothing) {
  plenko_test::TempHome home;
  const fs::path settings = home.config() / "settings.json";
  // Deep enough to overflow the stack of a recursive printer, and a section write's text would
  // grow with the square of the depth.
  const std::string deep = R"({"udp":{"port":7000,"enabled":true},"ui":{"show_mixer":)" +
                           std::string(75'000, '[') + std::string(75'000, ']') + "}}";
  plenko_test::write_file(settings, deep);
  {
    plenko_test::LogCatcher logs;
    EXPECT_EQ(config::load(), Json::object());
    EXPECT_NE(logs.text().find("parse " + settings.string() +
                               ": nested more than 128 levels deep — continuing with defaults"),
              std::string::npos)
        << logs.text().substr(0, 500);
  }
  // The unreadable file is kept aside and replaced by the one section written.
  ASSERT_TRUE(config::save_merged({{"ui", Json::object()}}));
  EXPECT_EQ(plenko_test::read_file(settings), "{\n  \"ui\": {}\n}");

  const fs::path library = home.config() / "library.json";
  // Pins down the limit from both sides: 129 levels are refused, and the 128 written next are
  // accepted.
  plenko_test::write_file(library, std::string(129, '[') + std::string(129, ']'));
  EXPECT_EQ(config::load_json_checked(library).error(),
            "parse " + library.string() + ": nested more than 128 levels deep");
  plenko_test::write_file(library, std::string(128, '[') + std::string(128, ']'));
  EXPECT_TRUE(config::load_json_checked(library));
}
