#include "plenko_core/card_files.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "plenko_testing/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plenko_core::board;

// Short lists are looked at on one thread, long ones on several: both mark every card as a
// plain look at its own file does, in card order.
TEST(CardFiles, EveryCardIsMarkedAsItsOwnFileIs) {
  plenko_test::TempHome home;
  const fs::path dir = home.path();
  plenko_test::write_file(dir / "here.mp3", "x");
  plenko_test::write_file(dir / "h\u00e9re.mp3", "x");
  fs::create_directories(dir / "folder.mp3");
  fs::create_symlink(dir / "here.mp3", dir / "link.mp3");
  fs::create_symlink(dir / "nowhere.mp3", dir / "dangling.mp3");
  fs::create_symlink(dir / "folder.mp3", dir / "folder-link.mp3");
  const std::string kinds[] = {"here.mp3",           "h\u00e9re.mp3",
                               "folder.mp3",         "link.mp3",
                               "dangling.mp3",       "folder-link.mp3",
                               "gone.mp3",           "here.mp3/inside",
                               "no/such/folder.mp3", "../" + dir.filename().string() + "/here.mp3"};
  for (std::size_t count : {0u, 12u, 5000u}) {
    std::vector<Card> cards(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Shared files, an empty path now and then, and a distinct missing file for every card.
      const std::size_t pick = i % 13;
      if (pick < std::size(kinds)) {
        cards[i].file_path = (dir / kinds[pick]).string();
      } else if (pick == 10) {
        cards[i].file_path = "";
      } else {
        cards[i].file_path = (dir / ("missing-" + std::to_string(i) + ".mp3")).string();
      }
      cards[i].exists = pick % 2 == 0;  // what the file said before counts for nothing
    }
    const std::size_t missing = mark_missing_files(cards);
    std::size_t expected_missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::error_code ec;
      const bool there = !cards[i].file_path.empty() && fs::is_regular_file(cards[i].file_path, ec);
      ASSERT_EQ(cards[i].exists, there) << i << " " << cards[i].file_path;
      if (!there) ++expected_missing;
    }
    EXPECT_EQ(missing, expected_missing) << count;
  }
}

}  // namespace
