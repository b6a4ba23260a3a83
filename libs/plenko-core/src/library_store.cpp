/*
 * Loads, saves and backs up the library file in the configuration directory. The three loaders
 * build on each other: load_library_text finds and reads the file, load_library_file parses it,
 * and load_library_checked keeps only the value. An empty optional means there is no library yet,
 * which callers must tell apart from an error. Saving goes to library.json even when the data was
 * loaded from the older name. Backups are time-stamped copies whose names sort by age, and pruning
 * relies on that.
 */
#include "plenko_core/library_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_core::config";
constexpr const char* kLibraryName = "library.json";
// Only ever read, as a fallback. Once library.json exists, this file is ignored.
constexpr const char* kOlderName = "board.json";
constexpr const char* kBackupFolder = "library-backups";
constexpr std::string_view kBackupStem = "library";

// The configuration directory holds the Control API token among others: it is made private.
constexpr WriteMode kLibraryMode{0700, 0666};

// Whether the file's attributes can be read (symbolic links followed).
bool has_attributes(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The returned path names the file actually read, so later messages point at the right one after a
// fallback to the older name.
std::expected<std::optional<LibraryText>, std::string> load_library_text() {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  fs::path path = *dir / kLibraryName;
  if (!has_attributes(path)) {
    fs::path older = *dir / kOlderName;
    if (!has_attributes(older)) return std::optional<LibraryText>{};
    log::get(kTarget)->info("library.json not found — reading {} (pre-rename install)",
                            older.string());
    path = older;
  }
  auto read = read_json_text(path);
  if (!read) return std::unexpected(read.error());
  // Removed between the look and the read: as if it had never been there.
  if (!*read) return std::optional<LibraryText>{};
  return std::optional<LibraryText>(LibraryText{path, std::move(**read)});
}

// Adds the path to parse errors, since the parser sees only the text.
std::expected<std::optional<LibraryFile>, std::string> load_library_file() {
  auto read = load_library_text();
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<LibraryFile>{};
  auto parsed = parse_json_text((*read)->text);
  if (!parsed) {
    return std::unexpected(fmt::format("parse {}: {}", (*read)->path.string(), parsed.error()));
  }
  return std::optional<LibraryFile>(LibraryFile{std::move((*read)->path), std::move(*parsed)});
}

std::expected<std::optional<Json>, std::string> load_library_checked() {
  auto file = load_library_file();
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<Json>{};
  return std::optional<Json>(std::move((*file)->value));
}

std::expected<void, std::string> save_library(const Json& value) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  return save_json(*dir / kLibraryName, value, kLibraryMode);
}

// Writes the text as given, without checking that it is JSON; that is up to the caller. The log
// line appears only after a successful write.
std::expected<void, std::string> save_library_text(std::string_view text) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path path = *dir / kLibraryName;
  auto written = write_file_atomically(path, text, kLibraryMode);
  if (!written) return written;
  log::get(kTarget)->info("saved {}", path.string());
  return {};
}

// Gives a UTC stamp fit for file names, with hyphens where a time would have colons. Fixed-width
// fields, largest unit first, make alphabetical order match time order, which prune_backups
// depends on. For example, 90123004 ms after the epoch is one day plus 3723004 ms and gives
// "1970-01-02T01-02-03-004Z". Times before the epoch are clamped to it.
std::string backup_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  if (since < system_clock::duration::zero()) since = system_clock::duration::zero();
  const auto ms_total = duration_cast<milliseconds>(since);
  const sys_days day = floor<days>(sys_time<milliseconds>(ms_total));
  const year_month_day ymd(day);
  const auto in_day = ms_total - duration_cast<milliseconds>(day.time_since_epoch());
  const hh_mm_ss<milliseconds> t(in_day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     t.hours().count(), t.minutes().count(), t.seconds().count(),
                     t.subseconds().count());
}

// Returns the file name of the new backup without its folder, or nothing if there is no
// library.json to copy. A library that exists only under the older name is not backed up.
std::expected<std::optional<std::string>, std::string> backup_library() {
  const auto now = std::chrono::system_clock::now();
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path library = *dir / kLibraryName;
  struct stat st {};
  if (::stat(library.c_str(), &st) != 0) {
    // Only a missing file counts as nothing to back up. Other failures, such as a denied
    // permission, must surface, or the caller would carry on believing no library exists.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(fmt::format("{}: {}", library.string(), file_io::os_error_text(errno)));
  }
  std::error_code ec;
  const fs::path folder = *dir / kBackupFolder;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", folder.string(), ec.message()));

  const std::string name = fmt::format("{}-{}.json", kBackupStem, backup_stamp(now));
  const fs::path target = folder / name;
  // Two backups within the same millisecond share a name, and the later one replaces the earlier
  // instead of failing.
  fs::copy_file(library, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("copy {} to {}: {}", library.string(), target.string(), ec.message()));
  }
  // The copy is flushed to disk before older backups are pruned, so that they are not given up for
  // one that a power cut could still lose.
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(
        fmt::format("sync {}: {}", target.string(), file_io::os_error_text(err)));
  }
  ::close(fd);
  prune_backups(folder, kBackupStem);
  log::get(kTarget)->info("library: backed up {} as {}", library.string(), target.string());
  return std::optional<std::string>(name);
}

// Keeps the kKeptBackups names that sort last and removes the rest. Age is judged by name alone,
// not by file times, so any file in the folder named with the stem, a hyphen and ".json" takes
// part. Pruning is best effort: failures are logged or ignored and never reach the caller.
void prune_backups(const fs::path& folder, std::string_view stem) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const std::string prefix = std::string(stem) + "-";
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;  // a partial listing could remove the wrong ones
    std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are left alone.
    if (!unicode_text::is_valid_utf8(name)) continue;
    if (name.starts_with(prefix) && name.ends_with(".json")) names.push_back(std::move(name));
  }
  if (names.size() <= kKeptBackups) return;
  std::sort(names.begin(), names.end());
  // After sorting, the oldest come first. With two names more than kKeptBackups, i takes 0 and 1
  // and the rest stay.
  for (std::size_t i = 0; i + kKeptBackups < names.size(); ++i) {
    std::error_code rm;
    // remove returns false without an error code if the file has already gone, hence the two
    // different messages. The loop goes on in both cases.
    if (!fs::remove(folder / names[i], rm) || rm) {
      log::get(kTarget)->warn("library: could not remove the old backup {}: {}", names[i],
                              rm ? rm.message() : "it is no longer there");
    }
  }
}

}  // namespace plenko_core::config
