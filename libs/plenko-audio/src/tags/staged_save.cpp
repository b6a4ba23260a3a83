#include "staged_save.hpp"
#include "plenko_core/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "plenko_core/unicode_text.hpp"

namespace plenko_audio::staged {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSuffix = ".plenko-tmp";

// The real file behind the path: the rename must replace the file, not a symlink to it.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (!ec) return real;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

std::string file_name_or_cart(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." ||
      !plenko_core::unicode_text::is_valid_utf8(name))
    return "cart";
  return name;
}

// Removes a regular file or symlink; never a folder.
void remove_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

// Copies of another process are left alone for this long after their last change: a folder on
// a network share is also written by processes of other machines, whose ids mean nothing here.
constexpr long kAbandonedAfterSeconds = 3600;

// Staged copies of this file left behind by a crash or a power cut between copy and rename: the
// one under this process's own id (a reused id; this process holds the file's write lock), and
// old ones of processes that no longer run here.
void clean_stale_copies(const fs::path& folder, const std::string& name, long own_pid) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const std::string prefix = name + ".";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string entry = it->path().filename().string();
    if (entry.size() <= prefix.size() + kSuffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(kSuffix))
      continue;
    std::string_view digits(entry);
    digits = digits.substr(prefix.size(), digits.size() - prefix.size() - kSuffix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    long pid = std::stol(std::string(digits));
    if (pid == own_pid) {
      remove_file(it->path());
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool old = ::time(nullptr) - st.st_mtime > kAbandonedAfterSeconds;
    if (old && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      remove_file(it->path());
  }
}

// The process id in a staged copy's name "{name}.{pid}.plenko-tmp"; nothing for other names.
std::optional<long> copy_pid(std::string_view entry) {
  if (!entry.ends_with(kSuffix)) return std::nullopt;
  entry.remove_suffix(kSuffix.size());
  const auto dot = entry.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view digits = entry.substr(dot + 1);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::stol(std::string(digits));
}

// A complete copy with the original's owner, group and permission bits; the copy is a new file
// (O_EXCL), so nothing else can be truncated or overwritten through its name.
std::expected<void, std::string> copy_whole_file(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(plenko_core::file_io::os_error_text(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(plenko_core::file_io::os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return std::unexpected(S_ISDIR(st.st_mode) ? plenko_core::file_io::os_error_text(EISDIR)
                                               : "not a regular file");
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(plenko_core::file_io::os_error_text(err));
  }
  std::vector<char> buffer(1 << 20);
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (auto w = plenko_core::file_io::write_all(
            out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !w) {
      err = w.error();
      break;
    }
  }
  // The original's owner and group where this process may give them (root may; an owner may
  // pass a file on to one of its groups), then its mode, which a change of owner can clear. A
  // copy that cannot keep them is still written, with the owner this process gives it.
  if (err == 0 && ::fchown(out, st.st_uid, st.st_gid) != 0) (void)::fchown(out, -1, st.st_gid);
  if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(plenko_core::file_io::os_error_text(err));
  return {};
}

}  // namespace

fs::path copy_path(const fs::path& path, long pid) {
  return path.parent_path() / fmt::format("{}.{}.plenko-tmp", file_name_or_cart(path), pid);
}

FileWriteLock::FileWriteLock(const fs::path& path) {
  static std::mutex map_mutex;
  static std::map<std::string, std::weak_ptr<std::recursive_mutex>> locks;
  // Keyed by the staged copy's name: files whose names fall back to "cart" share it, so their
  // writes must not overlap either.
  const std::string key = copy_path(resolve(path), 0).string();
  {
    std::lock_guard guard(map_mutex);
    for (auto it = locks.begin(); it != locks.end();) {
      if (it->second.expired())
        it = locks.erase(it);
      else
        ++it;
    }
    auto& slot = locks[key];
    mutex_ = slot.lock();
    if (!mutex_) {
      mutex_ = std::make_shared<std::recursive_mutex>();
      slot = mutex_;
    }
  }
  mutex_->lock();
}

FileWriteLock::~FileWriteLock() {
  mutex_->unlock();
}

std::expected<void, std::string> save(const fs::path& path, std::string_view what,
                                      const TagWriter& write) {
  FileWriteLock lock(path);
  const std::string shown = path.string();
  const fs::path real = resolve(path);
  const fs::path folder = real.parent_path();
  if (path.empty() || folder.empty() || real == real.root_path())
    return std::unexpected(fmt::format("{}: no parent directory", shown));

  const long pid = static_cast<long>(::getpid());
  const fs::path staged = copy_path(real, pid);
  clean_stale_copies(folder, file_name_or_cart(real), pid);

  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    remove_file(staged);
    return std::unexpected(std::move(message));
  };

  if (auto copied = copy_whole_file(real, staged); !copied)
    return fail(fmt::format("{}: could not stage {} write: {}", shown, what, copied.error()));

  if (auto written = write(staged); !written)
    return fail(fmt::format("{}: failed to write {}: {}", shown, what, written.error()));

  int fd = ::open(staged.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("{}: reopen staged {}: {}", shown, what,
                            plenko_core::file_io::os_error_text(errno)));
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(fmt::format("{}: flush staged {}: {}", shown, what,
                            plenko_core::file_io::os_error_text(err)));
  }
  if (::close(fd) != 0)
    return fail(fmt::format("{}: flush staged {}: {}", shown, what,
                            plenko_core::file_io::os_error_text(errno)));
  if (::rename(staged.c_str(), real.c_str()) != 0)
    return fail(fmt::format("{}: could not publish {}: {}", shown, what,
                            plenko_core::file_io::os_error_text(errno)));
  plenko_core::file_io::sync_folder(folder);
  return {};
}

std::size_t remove_copies_of_ended_processes(const fs::path& folder) {
  return plenko_core::file_io::remove_files_of_ended_processes(folder, copy_pid);
}

}  // namespace plenko_audio::staged
