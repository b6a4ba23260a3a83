/*
 * Tests the import folder from stored setting to file content: tidying and saving the path,
 * listing the library files in it, and reading one by name. Settings pass through settings.json in
 * a temporary home, which has to exist before any call that loads or saves them. Listing and
 * reading are tried both with a direct path and through the settings, while setting a folder is
 * also checked for its log record and the event it sends. Refused input is compared by its full
 * message in most cases, so changing a wording breaks these tests.
 */
#include "plenko_core/import_folder.hpp"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plenko_testing/event_recorder.hpp"
#include "plenko_testing/test_support.hpp"

namespace fs = std::filesystem;
namespace folder = plenko_core::import_folder;
using folder::LibrarySettings;
using plenko_core::import_folder::Json;

namespace {

// The import folder settings carried by the recorded events, in order; anything else fails.
std::vector<LibrarySettings> settings_events(plenko_test::EventRecorder& recorder) {
  // take() empties the recorder, so a second call in the same test sees only the events sent since
  // the first.
  std::vector<LibrarySettings> out;
  for (auto& event : recorder.take()) {
    auto* settings = std::get_if<plenko_core::session::events::LibrarySettings>(&event);
    EXPECT_NE(settings, nullptr) << "another kind of event";
    // EXPECT_NE does not stop the function, and ASSERT cannot be used where a value is returned,
    // so the pointer needs its own check before use.
    if (settings) out.push_back(settings->settings);
  }
  return out;
}

// Keeps the listing's order, so comparing the result checks sorting as well as selection.
std::vector<std::string> names_of(const folder::ImportFolder& listing) {
  std::vector<std::string> names;
  for (const auto& file : listing.files) names.push_back(file.name);
  return names;
}

}  // namespace

TEST(ImportFolder, ListsLibraryFilesInNameOrderAndSkipsEverythingElse) {
  plenko_test::TempHome home;
  const fs::path dir = home.path() / "imports";
  // The extension matches in any letter case, and the name is listed as it is spelled on disk.
  plenko_test::write_file(dir / "b.JSON", "{}");
  // This name and the next differ only in case, so they tie when folded; the expected list puts
  // the capital first.
  plenko_test::write_file(dir / "A.json", "[1]");
  plenko_test::write_file(dir / "a.json", "{\"columns\":[]}");
  plenko_test::write_file(dir / "notes.txt", "x");
  // Nothing stands before the extension here, so it does not count as a library file.
  plenko_test::write_file(dir / ".json", "{}");
  // The literal is split because a hex escape takes every hex digit that follows: "\x84b" would be
  // read as one escape, with the b swallowed.
  plenko_test::write_file(dir /
                              "\xC3\x84"
                              "b.json",
                          "{}");  // Äb.json
  plenko_test::write_file(dir /
                              "\xC3\xA4"
                              "a.json",
                          "{}");                     // äa.json
  plenko_test::write_file(dir / "\xFF.json", "{}");  // not UTF-8
  // The right extension is not enough: this directory, the dangling link and the FIFO below are
  // all left out of the listing.
  fs::create_directories(dir / "x.json");
  plenko_test::write_file(home.path() / "elsewhere" / "target.txt", "0123456789");
  fs::create_symlink(home.path() / "elsewhere" / "target.txt", dir / "lib.json");
  fs::create_symlink(home.path() / "missing.json", dir / "dangling.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);

  auto listing = folder::list_dir(dir.string());
  ASSERT_TRUE(listing) << listing.error();
  // Lower case is Unicode-aware: "äa" sorts before "äb", which a byte-wise ASCII fold would get
  // the wrong way round (Ä is C3 84, ä is C3 A4).
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"A.json", "a.json", "b.JSON", "lib.json",
                                                          "\xC3\xA4"
                                                          "a.json",
                                                          "\xC3\x84"
                                                          "b.json"}));
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->path, dir.string());
  // Index 1 is "a.json" with its 14 bytes; "A.json" holds only 3, so a mix-up of the two tied
  // names would show here.
  EXPECT_EQ(listing->files[1].size, 14u);
  EXPECT_EQ(listing->files[3].size, 10u) << "a link is listed with its target's size";
}

TEST(ImportFolder, ModifiedTimeInMillisecondsAndTheJsonForm) {
  plenko_test::TempHome home;
  const fs::path dir = home.path() / "imports";
  plenko_test::write_file(dir / "one.json", "{}");
  // utimes takes the access time first and the modification time second. Only the second has a
  // fraction, so reading the wrong one would give ...000 instead of ...123.
  const timeval times[2] = {{1700000000, 0}, {1700000000, 123456}};
  ASSERT_EQ(::utimes((dir / "one.json").c_str(), times), 0);

  auto listing = folder::list_dir(dir.string());
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->files.size(), 1u);
  // 1700000000 s and 123456 µs become 1700000000 * 1000 + 123; the remaining 456 µs are dropped.
  EXPECT_EQ(listing->files[0].modified, 1700000000123u);
  // The path goes through Json's own dump so that any character needing an escape is quoted the
  // same way on both sides.
  EXPECT_EQ(listing->to_json().dump(),
            fmt::format("{{\"path\":{},\"files\":[{{\"name\":\"one.json\",\"size\":2,"
                        "\"modified\":1700000000123}}],\"truncated\":false}}",
                        Json(dir.string()).dump()));

  // A file without a known modification time leaves the key out instead of writing null.
  folder::ImportFile unknown{"x.json", 5, std::nullopt};
  EXPECT_EQ(unknown.to_json().dump(), "{\"name\":\"x.json\",\"size\":5}");
}

TEST(ImportFolder, MoreThanTheLimitListsTheFirstByName) {
  plenko_test::TempHome home;
  const fs::path dir = home.path() / "many";
  fs::create_directories(dir);
  // Makes 501 files, 000 to 500, in descending order, so creation order cannot pass for name
  // order. The zero padding makes name order equal number order.
  for (int i = 500; i >= 0; --i) plenko_test::write_file(dir / fmt::format("{:03}.json", i), "");
  auto listing = folder::list_dir(dir.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->truncated);
  ASSERT_EQ(listing->files.size(), 500u);
  EXPECT_EQ(listing->files.front().name, "000.json");
  // The cut comes after sorting: the one file dropped is 500.json, although it was created first.
  EXPECT_EQ(listing->files.back().name, "499.json");

  // With exactly 500 files left the list is just full, and that must not count as truncated.
  fs::remove(dir / "500.json");
  listing = folder::list_dir(dir.string());
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->files.size(), 500u);
}

TEST(ImportFolder, ListingAFolderThatIsGoneNamesIt) {
  plenko_test::TempHome home;
  const std::string gone = (home.path() / "gone").string();
  EXPECT_EQ(folder::list_dir(gone).error(), gone + ": No such file or directory");
  // The same error has to come through the settings as from the direct path.
  EXPECT_EQ(folder::list(LibrarySettings{gone}).error(), gone + ": No such file or directory");
}

TEST(ImportFolder, ReadsOnlyPlainLibraryNamesOfTheFolder) {
  plenko_test::TempHome home;
  const fs::path dir = home.path() / "imports";
  plenko_test::write_file(dir / "X.JSON", "{\"columns\":[]}");
  // This file and the x.json in the parent folder really exist, so refusing "sub/x.json" and
  // "../x.json" below cannot be mistaken for a missing file.
  plenko_test::write_file(dir / "sub" / "x.json", "{}");
  plenko_test::write_file(home.path() / "x.json", "{}");
  fs::create_directories(dir / "y.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  // 9,000,000 / 1,048,576 is about 8.58, which the message below rounds to 8.6 MB.
  plenko_test::write_file(dir / "big.json", std::string(9'000'000, ' '));

  const std::string base = dir.string();
  EXPECT_EQ(folder::read_in(base, "X.JSON"), "{\"columns\":[]}");

  // These are turned down for the name alone, all with one message. The last entry gives its
  // length of 8 because a plain literal would end at the NUL and become "a".
  const std::vector<std::string> refused = {"../x.json",
                                            "sub/x.json",
                                            "x.txt",
                                            ".json",
                                            "",
                                            ".",
                                            "..",
                                            "/etc/x.json",
                                            std::string("a\0b.json", 8)};
  for (const auto& name : refused) {
    EXPECT_EQ(folder::read_in(base, name).error(),
              name + ": not a library file of the import folder")
        << name;
  }
  // An acceptable name gets past the name check, so the failure now carries the system's own text.
  EXPECT_EQ(folder::read_in(base, "nope.json").error(), "nope.json: No such file or directory");
  EXPECT_EQ(folder::read_in(base, "y.json").error(), "y.json: not a file");
  // A FIFO is refused from its metadata: reading it would wait for a writer forever.
  EXPECT_EQ(folder::read_in(base, "pipe.json").error(), "pipe.json: not a file");
  EXPECT_EQ(folder::read_in(base, "big.json").error(),
            "the file is 8.6 MB; a library file may be at most 8 MB");
  EXPECT_EQ(folder::read(LibrarySettings{base}, "X.JSON"), "{\"columns\":[]}");

  // A stored folder cut short at a NUL would be another folder: nothing is read or listed.
  const std::string with_nul = base + std::string("\0/sub", 5);
  // The error names the requested file here, while the listing below names the folder, NUL
  // included.
  EXPECT_EQ(folder::read_in(with_nul, "x.json").error(),
            "x.json: file name contained an unexpected NUL byte");
  EXPECT_EQ(folder::list_dir(with_nul).error(),
            with_nul + ": file name contained an unexpected NUL byte");
}

TEST(ImportFolder, WithoutAFolderListingAndReadingSayWhereToChooseOne) {
  // Listing and reading share this sentence; without a folder, reading fails before the file name
  // matters.
  const std::string expected =
      "no import folder is set \u2014 choose one in Configuration \u2192 System \u2192 Library";
  EXPECT_EQ(folder::list(LibrarySettings{}).error(), expected);
  EXPECT_EQ(folder::read(LibrarySettings{}, "a.json").error(), expected);
}

TEST(ImportFolder, TidyTrimsAndRefusesWhatIsNotAnExistingFullPath) {
  plenko_test::TempHome home;
  const fs::path dir = home.path() / "imports";
  fs::create_directories(dir);
  plenko_test::write_file(home.path() / "file.json", "{}");
  fs::create_directory_symlink(dir, home.path() / "linked");

  // Trimming covers Unicode white space too: U+3000 is the ideographic space.
  EXPECT_EQ(folder::tidy(LibrarySettings{"  " + dir.string() + "\t\u3000"}),
            LibrarySettings{dir.string()});
  // A link to a directory is accepted and kept as given, not replaced by the path it leads to.
  EXPECT_EQ(folder::tidy(LibrarySettings{(home.path() / "linked").string()}),
            LibrarySettings{(home.path() / "linked").string()});
  EXPECT_EQ(folder::tidy(LibrarySettings{}), LibrarySettings{});
  // A blank path means no folder, which is a valid setting and not an error.
  EXPECT_EQ(folder::tidy(LibrarySettings{" \n "}), LibrarySettings{});

  struct Case {
    std::string path;
    std::string message;
  };
  const std::string file = (home.path() / "file.json").string();
  const std::string missing = (home.path() / "missing").string();
  // The system would stop reading the path at the NUL and check the folder before it.
  const std::string with_nul = dir.string() + std::string("\0x", 2);
  // Messages quote the trimmed path, as " ~/carts " shows. The tilde is not expanded, so that path
  // counts as relative, and a regular file gets the same answer as a missing folder.
  const Case cases[] = {
      {with_nul, with_nul + ": no such folder on this computer"},
      {"music/carts",
       "music/carts: not a full path \u2014 the import folder has to be given "
       "from the drive on"},
      {" ~/carts ",
       "~/carts: not a full path \u2014 the import folder has to be given from the "
       "drive on"},
      {missing, missing + ": no such folder on this computer"},
      {file, file + ": no such folder on this computer"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder::tidy(LibrarySettings{c.path}).error(), c.message);
}

TEST(ImportFolder, SettingsReadFromTheLibrarySection) {
  plenko_test::TempHome home;
  const fs::path settings = home.config() / "settings.json";
  // No settings.json has been written yet, and that reads as no folder.
  EXPECT_EQ(folder::load_settings(), LibrarySettings{});

  struct Case {
    std::string document;
    LibrarySettings expected;
  };
  // The section may be an object or an array holding just the path. An array of another length, a
  // bare string or a document that is not an object gives no folder instead of an error.
  const Case cases[] = {
      {R"({"library":{"importPath":"/srv/carts","other":1}})", {"/srv/carts"}},
      {R"({"library":{"importPath":null}})", {}},
      {R"({"library":{}})", {}},
      {R"({"library":["/srv/carts"]})", {"/srv/carts"}},
      {R"({"library":[null]})", {}},
      {R"({"library":[]})", {}},
      {R"({"library":["/a","/b"]})", {}},
      {R"({"library":"/srv/carts"})", {}},
      {R"({"ui":{}})", {}},
      {R"([1])", {}},
  };
  for (const auto& c : cases) {
    plenko_test::write_file(settings, c.document);
    EXPECT_EQ(folder::load_settings(), c.expected) << c.document;
  }

  // A path of the wrong kind reads as no folder, without a record of its own.
  plenko_test::write_file(settings, R"({"library":{"importPath":5}})");
  // Created only now, so that it catches just the records of the load below.
  plenko_test::LogCatcher logs;
  EXPECT_EQ(folder::load_settings(), LibrarySettings{});
  EXPECT_EQ(logs.text(), "");
}

TEST(ImportFolder, SaveWritesTheSectionWithNullAndKeepsTheOthers) {
  plenko_test::TempHome home;
  const fs::path settings = home.config() / "settings.json";
  plenko_test::write_file(settings, R"({"udp":{"port":9251}})");
  ASSERT_TRUE(folder::save_settings(LibrarySettings{}));
  // The missing path is written as null and not left out, the udp section survives, and the new
  // section stands before it. The text is indented by two spaces and has no newline at the end.
  EXPECT_EQ(
      plenko_test::read_file(settings),
      "{\n  \"library\": {\n    \"importPath\": null\n  },\n  \"udp\": {\n    \"port\": 9251\n"
      "  }\n}");
  ASSERT_TRUE(folder::save_settings(LibrarySettings{"/srv/carts"}));
  EXPECT_EQ(folder::load_settings(), LibrarySettings{"/srv/carts"});
}

TEST(ImportFolder, DialogStartFolderOnlyWhileItExists) {
  plenko_test::TempHome home;
  EXPECT_EQ(folder::folder(), std::nullopt);
  const fs::path dir = home.path() / "imports";
  fs::create_directories(dir);
  fs::create_directory_symlink(dir, home.path() / "linked");
  ASSERT_TRUE(folder::save_settings(LibrarySettings{(home.path() / "linked").string()}));
  // The link's own path comes back, not the directory it points to.
  EXPECT_EQ(folder::folder(), (home.path() / "linked").string());
  // Saving succeeds even for this path: save_settings stores what it is given, and the checks in
  // tidy are not applied here.
  ASSERT_TRUE(folder::save_settings(LibrarySettings{dir.string() + std::string("\0x", 2)}));
  EXPECT_EQ(folder::folder(), std::nullopt) << "a stored path cut short at a NUL is no folder";
  ASSERT_TRUE(folder::save_settings(LibrarySettings{dir.string()}));
  // The setting still names the folder, but its existence is looked up when asked, so the answer
  // changes without a new save.
  fs::remove(dir);
  EXPECT_EQ(folder::folder(), std::nullopt);
}

TEST(ImportFolder, SetStoresTheTrimmedFolderLogsAndReports) {
  plenko_test::TempHome home;
  const fs::path dir = home.path() / "imports";
  fs::create_directories(dir);
  plenko_test::EventRecorder recorder;
  plenko_test::LogCatcher logs;

  // The padded path should be trimmed once, with the same clean value returned, stored, logged and
  // sent.
  auto stored = folder::set(LibrarySettings{" " + dir.string() + " "}, recorder.sink());
  EXPECT_EQ(stored, LibrarySettings{dir.string()});
  EXPECT_EQ(folder::load_settings(), LibrarySettings{dir.string()});
  // The newline right after the path proves that the trailing space did not reach the log.
  EXPECT_NE(logs.text().find("info plenko_core::import_folder: library: import folder " +
                             dir.string() + "\n"),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(settings_events(recorder), std::vector<LibrarySettings>{{dir.string()}});
  EXPECT_EQ(folder::list(folder::load_settings())->path, dir.string());

  // Blank input clears the folder through the same call, and is logged in different words.
  stored = folder::set(LibrarySettings{"  "}, recorder.sink());
  EXPECT_EQ(stored, LibrarySettings{});
  EXPECT_EQ(folder::load_settings(), LibrarySettings{});
  EXPECT_NE(logs.text().find("info plenko_core::import_folder: library: import folder cleared"),
            std::string::npos);
  // Exactly one event with no folder in it: clearing is reported too, and the earlier event was
  // already taken.
  EXPECT_EQ(settings_events(recorder), std::vector<LibrarySettings>{{}});
  EXPECT_EQ(LibrarySettings{}.to_json().dump(), "{\"importPath\":null}");
}

TEST(ImportFolder, SetRefusedOrUnsavedChangesNothingAndSendsNothing) {
  plenko_test::TempHome home;
  const fs::path settings = home.config() / "settings.json";
  plenko_test::write_file(settings, R"({"library":{"importPath":"/srv/carts"}})");
  plenko_test::EventRecorder recorder;

  EXPECT_EQ(folder::set(LibrarySettings{"~/carts"}, recorder.sink()).error(),
            "~/carts: not a full path \u2014 the import folder has to be given from the drive on");
  const std::string missing = (home.path() / "missing").string();
  EXPECT_EQ(folder::set(LibrarySettings{missing}, recorder.sink()).error(),
            missing + ": no such folder on this computer");
  // Both refusals came before any write, so the document is still the same byte for byte.
  EXPECT_EQ(plenko_test::read_file(settings), R"({"library":{"importPath":"/srv/carts"}})");

  // settings.json cannot be replaced when a folder stands in its place.
  fs::remove(settings);
  fs::create_directories(settings);
  // The home directory exists and passes the path checks, so this failure can only come from
  // saving.
  auto failed = folder::set(LibrarySettings{home.path().string()}, recorder.sink());
  ASSERT_FALSE(failed);
  // Only the start is compared, since the rest of the message is the system's reason.
  EXPECT_TRUE(failed.error().starts_with("rename to " + settings.string())) << failed.error();
  // Covers all three attempts: an event goes out only after the setting has been saved.
  EXPECT_EQ(recorder.size(), 0u);
}

// Parsing an argument is strict where loading is lenient: {"importPath":5} is an error here, but
// load_settings reads the same value as no folder.
TEST(ImportFolder, SettingsArgumentsThatDoNotRead) {
  EXPECT_EQ(folder::parse_settings(Json::parse(R"({"importPath":5})")).error(),
            "invalid type: integer `5`, expected a string");
  // An array is an accepted form of the struct, so the complaint is about its length and not its
  // type.
  EXPECT_EQ(folder::parse_settings(Json::parse("[]")).error(),
            "invalid length 0, expected struct LibrarySettings with 1 element");
  EXPECT_EQ(folder::parse_settings(Json::parse("true")).error(),
            "invalid type: boolean `true`, expected struct LibrarySettings");
  // Unknown keys are ignored.
  EXPECT_EQ(folder::parse_settings(Json::parse(R"({"importPath":"/a","x":1})")),
            LibrarySettings{"/a"});
}
