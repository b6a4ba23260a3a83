/*
 * Runs the updater against a web server on this machine, from reading the version file to handing
 * a downloaded installer to an opener. The Installer tests put files on the server, call
 * check_update or install_update, then look at the returned value, at what the opener recorded and
 * at what lies in the temporary folder. Failures come back as error text, not as exceptions.
 * DesktopOpener covers the last step by itself, with a script in place of xdg-open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "plenko_core/unicode_text.hpp"
#include "plenko_testing/test_support.hpp"
#include "support/local_servers.hpp"
#include "update.hpp"

namespace velunda_plenko_lib {
namespace {

namespace fs = std::filesystem;
using plenko_test::ScopedEnv;
using plenko_test::TestCa;

constexpr const char* kNoHash = "update has no SHA-256 in version.txt — integrity not verified";

TEST(Sha256, KnownDigests) {
  // The digest is lower-case hex. Later tests build their expected hashes with this same function,
  // so these two fixed values are what ties them to real SHA-256.
  EXPECT_EQ(update::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(update::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// An update server on this machine, a private temporary folder and an opener that records
// what it was given.
class Installer : public plenko_test::UpdateServerTest {
 protected:
  std::vector<fs::path> opened;
  std::expected<void, std::string> open_result;

  // The lambda keeps a pointer to the fixture and reads open_result when it is called, so it must
  // not outlive the test.
  update::OpenInstaller opener() {
    return [this](const fs::path& file) {
      opened.push_back(file);
      return open_result;
    };
  }
  // Every file under the temporary folder.
  std::vector<fs::path> saved() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(temp)) {
      // Folders are skipped, so a private folder left empty still counts as nothing saved.
      if (entry.is_regular_file()) out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(Installer, ChecksFindANewerVersionOnTheServer) {
  const std::string image = "installer image";
  const std::string hash = update::sha256_hex(image);
  // Line one is the version, line two the installer's URL, line three its hash. The CRLF ends must
  // not show up in the values compared below.
  server.put("/updates/plenko/macos_version.txt",
             "36.0.1\r\n" + server.url("/files/Plenko-36.dmg") + "\r\n" + hash + "\r\n");
  auto status = update::check_update();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->available);
  EXPECT_EQ(status->latest, "36.0.1");
  EXPECT_EQ(status->url, server.url("/files/Plenko-36.dmg"));
  EXPECT_EQ(status->sha256, hash);

  // With the version line alone, the URL falls back to the default installer on the same server
  // and the hash stays empty.
  server.put("/updates/plenko/macos_version.txt", "35.1205");
  status = update::check_update();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->available);
  EXPECT_EQ(status->url, server.url("/updates/plenko/Velunda_Plenko_Setup.dmg"));
  EXPECT_EQ(status->sha256, "");

  // The same version is an answer too: no update.
  server.put("/updates/plenko/macos_version.txt", "35.1204\n");
  status = update::check_update();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->available);
  EXPECT_EQ(status->latest, "35.1204");
}

// A check that gets no version file has found out nothing: it fails, and never reads as
// "up to date".
TEST_F(Installer, AnUnreachableOrFailingServerIsAFailedCheck) {
  struct Case {
    const char* what;
    std::string origin;
    const char* error_part;
  };
  // An empty origin leaves the fixture's server in use; it answers 404 because this test puts no
  // version file on it.
  const std::vector<Case> cases = {
      {"no version file", "", "404"},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(plenko_test::closed_port()),
       "request to http://127.0.0.1:"},
      {"no TLS server", "https://127.0.0.1:" + std::to_string(plenko_test::closed_port()),
       "request to https://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScopedEnv> origin;
    if (!c.origin.empty()) origin.emplace("PLENKO_UPDATE_ORIGIN", c.origin);
    auto status = update::check_update();
    // status_from_version_file turns a file that was not fetched into a plain status without an
    // update, so check_update has to report the failure itself.
    ASSERT_FALSE(status) << "latest " << status->latest;
    EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
  }
}

TEST_F(Installer, DownloadsChecksSavesPrivatelyAndOpens) {
  const std::string image(300000, '\x5a');
  server.put("/files/Plenko-36.dmg", image);
  // The hash may come in capitals and padded.
  std::string hash = "  " + plenko_core::unicode_text::ascii_upper(update::sha256_hex(image)) + " ";
  plenko_test::LogCatcher logs;
  auto done = update::install_update(server.url("/files/Plenko-36.dmg"), hash, opener());
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].filename(), "Plenko-36.dmg");
  EXPECT_EQ(opened[0].parent_path().parent_path(), temp);
  EXPECT_EQ(plenko_test::read_file(opened[0]), image);

  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(::stat(opened[0].parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(opened[0].c_str(), &file), 0);
  // The mask drops the file type bits that st_mode also carries. 0700 and 0600 leave access to the
  // owner alone, on the folder as well as on the file.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  std::string text = logs.text();
  // The log shows the hash in lower case and without padding, not as the caller passed it.
  EXPECT_NE(text.find("update checksum verified (" + update::sha256_hex(image) + ")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("update saved to " + opened[0].string() + ", launching installer"),
            std::string::npos)
      << text;
}

TEST(InstallerName, TheUrlsLastSegmentOrTheFallback) {
  struct Case {
    const char* url;
    const char* name;
  };
  // Percent escapes are kept, not decoded. A question mark gives the fallback even after a usable
  // name, and so do an empty segment, one dot and two dots, while three dots are an ordinary file
  // name.
  const Case cases[] = {
      {"https://x.test/files/a.dmg", "a.dmg"},
      {"https://x.test/a%20b.dmg", "a%20b.dmg"},
      {"https://x.test/files/a.dmg?from=notice", "Velunda_Plenko_Update.dmg"},
      {"https://x.test/files/?a.dmg", "Velunda_Plenko_Update.dmg"},
      {"https://x.test/files/", "Velunda_Plenko_Update.dmg"},
      {"https://x.test/files/.", "Velunda_Plenko_Update.dmg"},
      {"https://x.test/files/..", "Velunda_Plenko_Update.dmg"},
      {"https://x.test/files/...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(update::installer_file_name(c.url), c.name) << c.url;
}

TEST_F(Installer, AQueryInTheUrlSavesUnderTheFallbackName) {
  server.put("/files/a.dmg", "A");
  auto done = update::install_update(server.url("/files/a.dmg?from=notice"),
                                     update::sha256_hex("A"), opener());
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].filename(), "Velunda_Plenko_Update.dmg");
}

TEST_F(Installer, RefusesAndWritesNothing) {
  const std::string image = "the real image";
  server.put("/files/a.dmg", image);
  const std::string good = update::sha256_hex(image);
  const std::string tampered = update::sha256_hex("something else");
  struct Case {
    std::string url;
    std::string sha256;
    std::string error;
    // Whether the server was asked before the refusal. A bad URL is turned down without a request;
    // a missing or wrong hash is reported after one.
    bool requested;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/a.dmg", good, "update URL must be http(s)://", false},
      {"HTTPS://127.0.0.1/a.dmg", good, "update URL must be http(s)://", false},
      {" " + server.url("/files/a.dmg"), good, "update URL must be http(s)://", false},
      {server.url("/files/a.dmg"), "", kNoHash, true},
      {server.url("/files/a.dmg"), "   \t ", kNoHash, true},
      {server.url("/files/a.dmg"), tampered,
       "checksum mismatch: expected " + tampered + ", got " + good, true},
      {server.url("/files/a.dmg"), good.substr(1),
       "checksum mismatch: expected " + good.substr(1) + ", got " + good, true},
  };
  for (const auto& c : cases) {
    auto before = server.requests().size();
    auto done = update::install_update(c.url, c.sha256, opener());
    ASSERT_FALSE(done) << c.url;
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(server.requests().size() > before, c.requested) << c.url;
  }
  // Neither the record nor the folder is cleared between cases, so one look here covers the whole
  // table.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(saved().empty());
}

TEST_F(Installer, DownloadFailuresAreDescribed) {
  std::string hash = update::sha256_hex("x");
  for (const std::string path :
       {"/status/404", "/missing.dmg", "/redirect?to=file:///etc/hostname"}) {
    auto done = update::install_update(server.url(path), hash, opener());
    ASSERT_FALSE(done) << path;
    EXPECT_NE(done.error().find("failed"), std::string::npos) << done.error();
  }
  EXPECT_TRUE(saved().empty());
}

TEST_F(Installer, AFailedOpenReportsAndKeepsTheFile) {
  server.put("/files/a.dmg", "A");
  // The opener's error must come back word for word, and the file that passed its hash check stays
  // on disk.
  open_result = std::unexpected("xdg-open failed with exit status 4");
  auto done = update::install_update(server.url("/files/a.dmg"), update::sha256_hex("A"), opener());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "xdg-open failed with exit status 4");
  ASSERT_EQ(saved().size(), 1u);
}

TEST_F(Installer, AnUnwritableTemporaryFolderFailsBeforeOpening) {
  server.put("/files/a.dmg", "A");
  // URL and hash are good, so what fails is the saving, and the opener must not be reached.
  ScopedEnv missing("TMPDIR", (temp / "does-not-exist").string());
  auto done = update::install_update(server.url("/files/a.dmg"), update::sha256_hex("A"), opener());
  ASSERT_FALSE(done);
  EXPECT_TRUE(opened.empty());
}

// A stand-in for the desktop's opener on PATH, recording its arguments.
class DesktopOpener : public ::testing::Test {
 protected:
  // Declared before path, which is initialised from it; members are built in the order they are
  // declared.
  fs::path bin = plenko_test::make_temp_dir("plenko-bin");
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};

  void install(int exit_code) {
    TestCa::write(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" +
                                        (bin / "args").string() + "'\nexit " +
                                        std::to_string(exit_code) + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  ~DesktopOpener() override {
    std::error_code ec;
    fs::remove_all(bin, ec);
  }
};

TEST_F(DesktopOpener, PassesThePathAsOneArgumentAndWaits) {
  install(0);
  // A shell would split this path at the spaces and run parts of it, so it arrives whole only when
  // passed directly as an argument.
  fs::path odd = "/tmp/a dir/$(touch x); 'q'.dmg";
  ASSERT_TRUE(update::open_with_desktop(odd));
  // Reading the record straight after the call relies on open_with_desktop having waited for the
  // script to end.
  EXPECT_EQ(plenko_test::read_file(bin / "args"), "1\n" + odd.string() + "\n");
}

TEST_F(DesktopOpener, AFailingOrMissingOpenerIsAnError) {
  install(3);
  auto failed = update::open_with_desktop("/tmp/a.dmg");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xdg-open failed with exit status 3");

  fs::remove(bin / "xdg-open");
  // Drops the system folders from PATH, so that an xdg-open installed on the machine is not found
  // in place of the removed one.
  ScopedEnv only_ours("PATH", bin.string());
  auto missing = update::open_with_desktop("/tmp/a.dmg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "xdg-open could not be started: No such file or directory");
}

}  // namespace
}  // namespace velunda_plenko_lib
