#include "plenko_core/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "plenko_testing/test_support.hpp"

namespace fs = std::filesystem;
namespace file_io = plenko_core::file_io;
using Kind = file_io::ReadFailure::Kind;

TEST(FileIo, ReadsARegularFileWithinItsBound) {
  plenko_test::TempHome home;
  const fs::path file = home.path() / "a.txt";
  plenko_test::write_file(file, "12345");
  EXPECT_EQ(file_io::read_regular_file(file, 5).value(), "12345");
  EXPECT_EQ(file_io::read_regular_file(home.path() / "empty", 5).error().missing(), true);
  plenko_test::write_file(home.path() / "empty", "");
  EXPECT_EQ(file_io::read_regular_file(home.path() / "empty", 0).value(), "");

  auto big = file_io::read_regular_file(file, 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Kind::TooLarge);
  EXPECT_EQ(big.error().size, 5u);
  EXPECT_EQ(file_io::describe(big.error()), "larger than 4 bytes");
}

TEST(FileIo, RefusesWhatIsNotARegularFileWithoutWaitingOrReadingForever) {
  plenko_test::TempHome home;
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = home.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& path : {fifo, zero, home.path()}) {
    auto read = file_io::read_regular_file(path, 1 << 20);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().kind, Kind::NotRegular) << path;
    EXPECT_EQ(file_io::describe(read.error()), "not a regular file");
  }
  EXPECT_EQ(file_io::os_error_text(ENOENT), "No such file or directory");
}

TEST(FileIo, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
  plenko_test::TempHome home;
  const fs::path target = home.path() / "new" / "deeper" / "doc.json";
  ASSERT_TRUE(file_io::write_file_atomically(target, "one", {0700, 0640}));
  ASSERT_TRUE(file_io::write_file_atomically(target, "two", {0700, 0640}));
  EXPECT_EQ(plenko_test::read_file(target), "two");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}
