/*
 * Reads regular files under a size limit, replaces files in one step, and deletes temporary files
 * whose writing process has ended. A write fills a temporary file beside the target, syncs it,
 * renames it over the target and syncs the folder. The temporary name carries the process id,
 * which the cleanup parses back out, so the name pattern has to change in both places together.
 */
#include "plenko_core/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "plenko_core/unicode_text.hpp"

namespace plenko_core::file_io {
namespace fs = std::filesystem;
namespace {

// Closes the descriptor when the scope ends; a negative value means the open failed. A copy would
// close the same number twice, so keep it as one local variable.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Creates the missing directories of `dir` with the given mode, outermost first.
std::expected<void, std::string> create_dirs(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    // EEXIST passes because another process may have created the directory since the check. A
    // plain file of that name gives EEXIST too, which is why the path is tested again after the
    // loop.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("create {}: {}", dir.string(), os_error_text(errno)));
    }
  }
  if (!fs::is_directory(dir, ec)) {
    return std::unexpected(fmt::format("create {}: {}", dir.string(), os_error_text(ENOTDIR)));
  }
  return {};
}

}  // namespace

std::string os_error_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

std::string describe(const ReadFailure& failure) {
  switch (failure.kind) {
    case ReadFailure::Kind::NotRegular:
      return "not a regular file";
    case ReadFailure::Kind::TooLarge:
      return fmt::format("larger than {} bytes", failure.limit);
    case ReadFailure::Kind::System:
      break;
  }
  return os_error_text(failure.err);
}

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path,
                                                          std::uint64_t max_bytes) {
  using Kind = ReadFailure::Kind;
  auto system = [](int err) { return std::unexpected(ReadFailure{Kind::System, err, 0, 0}); };
  auto too_large = [&](std::uint64_t size) {
    return std::unexpected(ReadFailure{Kind::TooLarge, 0, size, max_bytes});
  };
  // The kind is checked before opening: opening a FIFO waits for a writer, and opening some
  // devices has effects of their own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{Kind::NotRegular, 0, 0, 0});
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(st.st_size);

  // Non-blocking in case the name was swapped for a FIFO since; the open file is checked again.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return system(errno);
  if (::fstat(file.fd, &st) != 0) return system(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{Kind::NotRegular, 0, 0, 0});

  // At most one byte past the bound is read, so a file that grows meanwhile is still refused
  // without being loaded.
  const std::uint64_t cap = max_bytes + 1;
  // One byte more than the reported length lets an unchanged file fit and the next read return 0
  // without a resize: 10 bytes under a limit of 100 get a buffer of 11. The doubling below serves
  // files that have grown.
  std::string text(static_cast<std::size_t>(
                       std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, cap)),
                   '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (text.size() == cap) break;
      text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, text.size() * 2)));
    }
    ssize_t n = ::read(file.fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system(errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) {
    std::uint64_t size = used;
    if (::fstat(file.fd, &st) == 0) size = std::max<std::uint64_t>(size, st.st_size);
    return too_large(size);
  }
  text.resize(used);
  return text;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes becomes EIO, since repeating it could loop without end.
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// A rename is recorded in the folder, so syncing the folder helps it last through a crash. This is
// best effort: the new file is already in place, and a failure here is not reported.
void sync_folder(const fs::path& folder) {
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// The temporary file sits in the target's own folder because rename cannot cross file systems.
// Until the rename succeeds, the old file at path stays untouched.
std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes,
                                                       WriteMode mode) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("{}: no parent directory", path.string()));
  if (auto made = create_dirs(parent, mode.dir_mode); !made) return made;

  // A name unique to each write: two writers of one file must never share a temporary file.
  static std::atomic<unsigned long> sequence{0};
  std::string name = path.has_filename() ? path.filename().string() : "data.json";
  if (!unicode_text::is_valid_utf8(name)) name = "data.json";
  fs::path tmp = parent / fmt::format("{}.{}.{}.tmp", name, static_cast<long>(::getpid()),
                                      sequence.fetch_add(1));

  // The sequence restarts at 0 in each process, so a file left by an ended process with the same
  // id can already have this name; O_TRUNC empties and reuses it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.file_mode);
  if (fd < 0) {
    return std::unexpected(fmt::format("create {}: {}", tmp.string(), os_error_text(errno)));
  }
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return std::unexpected(
        fmt::format("write {}: {}", tmp.string(), os_error_text(written.error())));
  }
  // Synced before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("sync {}: {}", tmp.string(), os_error_text(err)));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return std::unexpected(fmt::format("rename to {}: {}", path.string(), os_error_text(errno)));
  }
  sync_folder(parent);
  return {};
}

std::size_t remove_files_of_ended_processes(
    const fs::path& folder, const std::function<std::optional<long>(std::string_view)>& pid_of) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const long own = static_cast<long>(::getpid());
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto pid = pid_of(it->path().filename().string());
    // Zero and negative ids address process groups in kill, and this process's own files may still
    // be in use.
    if (!pid || *pid <= 0 || *pid == own) continue;
    // Signal 0 delivers nothing and just tests for the process. ESRCH means it is gone; EPERM
    // means it exists under another user, so its file stays.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::size_t remove_stale_temporary_files(const fs::path& folder) {
  // "{name}.{pid}.{n}.tmp": the process id is the second number from the end.
  return remove_files_of_ended_processes(folder, [](std::string_view name) -> std::optional<long> {
    if (!name.ends_with(".tmp")) return std::nullopt;
    name.remove_suffix(4);
    // Takes the number after the last dot and shortens text to what stands before it:
    // "settings.json.4242.7" gives 7, then 4242, leaving "settings.json".
    auto number_before = [](std::string_view& text) -> std::optional<long> {
      const auto dot = text.rfind('.');
      if (dot == std::string_view::npos) return std::nullopt;
      const std::string_view digits = text.substr(dot + 1);
      // Eighteen digits fit a 64-bit long, so stol stays in range.
      if (digits.empty() || digits.size() > 18 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      text = text.substr(0, dot);
      return std::stol(std::string(digits));
    };
    if (!number_before(name)) return std::nullopt;
    const auto pid = number_before(name);
    // ".4242.7.tmp" has both numbers but no name before them, so it does not match.
    if (name.empty()) return std::nullopt;
    return pid;
  });
}

}  // namespace plenko_core::file_io
