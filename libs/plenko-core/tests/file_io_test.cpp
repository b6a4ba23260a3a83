/*
 * Checks bounded reads, atomic replacement and the clean-up of leftover temporary files on real
 * files under a temporary home. Each test builds its own home first, because the config clean-up
 * takes no path and works on that home's config directory. The clean-up test needs process ids in
 * known states, so a helper forks a child and reaps it before any file is named after it.
 */
#include "plenko_core/file_io.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plenko_core/config.hpp"
#include "plenko_testing/test_support.hpp"

namespace fs = std::filesystem;
namespace file_io = plenko_core::file_io;
using Kind = file_io::ReadFailure::Kind;

TEST(FileIo, ReadsARegularFileWithinItsBound) {
  plenko_test::TempHome home;
  const fs::path file = home.path() / "a.txt";
  plenko_test::write_file(file, "12345");
  EXPECT_EQ(file_io::read_regular_file(file, 5).value(), "12345");
  // The file does not exist yet, so this covers absence before the next line creates it. An empty
  // file then passes even a bound of 0.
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
  // Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends, so a size
  // bound alone would not protect the reader.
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
  // The first write had to create both parent directories; this one meets an existing file and
  // must replace it.
  ASSERT_TRUE(file_io::write_file_atomically(target, "two", {0700, 0640}));
  EXPECT_EQ(plenko_test::read_file(target), "two");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

namespace {

// The id of a process that has ended: a child that exited and was reaped.
long ended_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
  // otherwise run or flush twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

}  // namespace

TEST(FileIo, StartUpRemovesTemporaryFilesOfEndedProcessesOnly) {
  plenko_test::TempHome home;
  const fs::path dir = home.config();
  const long gone = ended_pid();
  const long running = static_cast<long>(::getppid());
  const long own = static_cast<long>(::getpid());
  // The pattern is target name, process id, a number, then ".tmp".
  const std::vector<std::string> stale = {
      "library.json." + std::to_string(gone) + ".0.tmp",
      "settings.json." + std::to_string(gone) + ".17.tmp",
  };
  // A live owner protects a file, whether it is this process or its parent, and so does any
  // departure from the pattern.
  const std::vector<std::string> kept = {
      "library.json." + std::to_string(running) + ".0.tmp",
      "settings.json." + std::to_string(own) + ".3.tmp",
      "library.json",
      "notes." + std::to_string(gone) + ".tmp",  // not the atomic write's pattern
      "x." + std::to_string(gone) + ".1.tmp.bak",
      "cart.mp3." + std::to_string(gone) + ".plenko-tmp",
  };
  for (const auto& name : stale) plenko_test::write_file(dir / name, "old");
  for (const auto& name : kept) plenko_test::write_file(dir / name, "keep");
  // A directory stays even when its name matches and its process has ended.
  fs::create_directory(dir / ("folder." + std::to_string(gone) + ".0.tmp"));

  EXPECT_EQ(plenko_core::config::remove_stale_temporary_files(), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ("folder." + std::to_string(gone) + ".0.tmp")));
  EXPECT_EQ(file_io::remove_stale_temporary_files(dir / "missing"), 0u);
}
