/*
 * Checks the parts of the updater that need no server, mostly from tables: version text to a
 * number, version file to an UpdateStatus, status to JSON, and the choice of update origin. A
 * version counts as an update when its number is above that of the running 35.1204. The origin,
 * which PLENKO_UPDATE_ORIGIN can change, also leads to the default URLs.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/local_servers.hpp"
#include "update.hpp"
#include "version.hpp"

namespace velunda_plenko_lib {
namespace {

TEST(VersionKey, ShapesAndParts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> key;
  };
  // Three parts a.b.c make a*10000 + b*100 + c, so 35.12.4 is 350000 + 1200 + 4 = 351204. With one
  // dot the second part must be exactly four digits and is added as it stands, so 35.1204 gives
  // the same key. 1844674407370955.1615 lands exactly on the largest 64-bit value and must still
  // be accepted.
  const Case cases[] = {
      {"35.1204", 351204},
      {"35.12.4", 351204},
      {"  35.1204\t", 351204},
      {"\u00A035.12.4\u2003", 351204},
      {"+35.+12.+4", 351204},
      {"+35.1204", 351204},
      {"1.200.3", 30003},  // parts spill into the next position
      {"3.0.3", 30003},
      {"0.0.0", 0},
      {"36.0.0", 360000},
      {"36", std::nullopt},
      {"35.12", std::nullopt},
      {"35.120", std::nullopt},
      {"35.12045", std::nullopt},
      {"35.+204", std::nullopt},  // the four characters must all be digits
      {"35.12a4", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v35.1204", std::nullopt},
      {"35..4", std::nullopt},
      {"35.+.4", std::nullopt},
      {"35.-1.4", std::nullopt},
      {"35. 12.4", std::nullopt},
      {"", std::nullopt},
      {"١.٢.٣", std::nullopt},                     // other digits than ASCII
      {"18446744073709551615.0.0", std::nullopt},  // beyond 64 bits once multiplied
      {"18446744073709551616.0.0", std::nullopt},
      {"1844674407370955.1615", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version::version_key(c.text), c.key) << c.text;
  }
  // Ties the table to the running version. A new release changes this key and the 35.1204 written
  // out in the status checks.
  EXPECT_EQ(version::version_key(version::kAppVersion), 351204u);
}

TEST(UpdateStatus, FromTheVersionFile) {
  plenko_test::ScopedEnv origin("PLENKO_UPDATE_ORIGIN", std::nullopt);
  const std::string kDefault =
      "https://updates.korvane.com/updates/plenko/Velunda_Plenko_Setup.dmg";
  const std::string kHash = std::string(64, 'a');
  struct Case {
    std::optional<std::string> file;
    bool available;
    std::string latest;
    std::string url;
    std::string sha256;
  };
  // Lines count by position and are trimmed. A blank second line keeps the default URL and the
  // third is still the hash, but a blank first line is not skipped: 36.0.0 then lands in the URL.
  // A version without a key, such as 36, is shown as latest yet offers no update.
  const Case cases[] = {
      {"35.1205", true, "35.1205", kDefault, ""},
      {"35.1205\n", true, "35.1205", kDefault, ""},
      {"35.12.4\n", false, "35.12.4", kDefault, ""},
      {"35.12.3\n", false, "35.12.3", kDefault, ""},
      {"35.1204\n", false, "35.1204", kDefault, ""},
      {"36.0.0\n", true, "36.0.0", kDefault, ""},
      {"36\n", false, "36", kDefault, ""},
      {"beta 36\n", false, "beta 36", kDefault, ""},
      {"36.0.0\r\nhttps://x.test/a.dmg\r\n" + kHash + "\r\n", true, "36.0.0",
       "https://x.test/a.dmg", kHash},
      {"  36.0.0 \n\t https://x.test/a.dmg  \n  " + kHash + " \nignored\n", true, "36.0.0",
       "https://x.test/a.dmg", kHash},
      {"36.0.0\n\n" + kHash + "\n", true, "36.0.0", kDefault, kHash},
      {"36.0.0\n   \n" + kHash, true, "36.0.0", kDefault, kHash},
      {"", false, "", kDefault, ""},
      {"\n36.0.0\n", false, "", "36.0.0", ""},
      {std::nullopt, false, "", kDefault, ""},
  };
  for (const auto& c : cases) {
    auto status = update::status_from_version_file(c.file);
    std::string label = c.file ? *c.file : "(not fetched)";
    EXPECT_EQ(status.available, c.available) << label;
    EXPECT_EQ(status.current, "35.1204") << label;
    EXPECT_EQ(status.latest, c.latest) << label;
    EXPECT_EQ(status.url, c.url) << label;
    EXPECT_EQ(status.sha256, c.sha256) << label;
  }
}

TEST(UpdateStatus, JsonKeepsTheFieldOrder) {
  // Filled by position. The last four values are all strings, so swapping those members in the
  // struct would still compile and show up here as wrong JSON.
  update::UpdateStatus status{true, "35.1204", "36.0.0", "https://x.test/a.dmg", "ab"};
  EXPECT_EQ(update::to_json(status).dump(),
            R"({"available":true,"current":"35.1204","latest":"36.0.0",)"
            R"("url":"https://x.test/a.dmg","sha256":"ab"})");
}

TEST(UpdateOrigin, OnlyThisMachineCanStandInForTheServer) {
  struct Case {
    const char* value;
    const char* origin;
  };
  // The host must match whole, after http or https, with an optional port and at most a closing
  // slash, which is dropped. The other values, with a path or a user name for example, fall back
  // to the public origin without an error.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://localhost:443/", "https://localhost:443"},
      {"http://localhost", "http://localhost"},
      {"https://updates.example.com", "https://updates.korvane.com"},
      {"http://127.0.0.1.example.com", "https://updates.korvane.com"},
      {"http://127.0.0.1:80/elsewhere", "https://updates.korvane.com"},
      {"http://user@127.0.0.1", "https://updates.korvane.com"},
      {"ftp://127.0.0.1", "https://updates.korvane.com"},
      {"", "https://updates.korvane.com"},
  };
  for (const auto& c : cases) {
    plenko_test::ScopedEnv origin("PLENKO_UPDATE_ORIGIN", std::string(c.value));
    EXPECT_EQ(update::update_origin(), c.origin) << c.value;
  }
  plenko_test::ScopedEnv origin("PLENKO_UPDATE_ORIGIN", std::nullopt);
  EXPECT_EQ(update::version_file_url(),
            "https://updates.korvane.com/updates/plenko/macos_version.txt");
}

}  // namespace
}  // namespace velunda_plenko_lib
