/*
 * Finds out whether a newer version is offered and, on request, downloads and starts its
 * installer. check_update fetches the version file and status_from_version_file turns its first
 * three lines into version, URL and checksum, which a caller can then pass to install_update. That
 * function works strictly in order: download into memory, compare the digest, write to a fresh
 * private folder, open. A failure at any step ends the run with a message, so the opener is
 * reached only with bytes whose digest matched.
 */
#include "update.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"
#include "version.hpp"
#include "web_client.hpp"

extern char** environ;

namespace velunda_plenko_lib::update {
namespace {

constexpr const char* kTarget = "velunda_plenko_lib";
constexpr const char* kOriginVariable = "PLENKO_UPDATE_ORIGIN";
constexpr std::size_t kTextLimit = 10u * 1024 * 1024;
constexpr std::size_t kBytesLimit = 128u * 1024 * 1024;

namespace text = plenko_core::unicode_text;
namespace file_io = plenko_core::file_io;

// Lines as the version file defines them: split at line feeds, a carriage return before the
// feed dropped with it, no empty last line after a final feed.
std::vector<std::string_view> lines_of(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // Only a carriage return in front of a line feed is dropped; one at the end of an unterminated
    // last line stays, and status_from_version_file trims the lines it uses.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::equals_ascii_ignore_case(a, b);
}

// A folder of our own under the temporary folder, readable by this user only, so that nobody
// can put a file or a link where the installer is written.
std::expected<std::filesystem::path, std::string> private_folder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(fmt::format("no temporary folder: {}", ec.message()));
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
  // and it then holds the real folder name.
  std::string pattern = (temp / "velunda-plenko-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(
        fmt::format("create a folder in {}: {}", temp.string(), file_io::os_error_text(errno)));
  }
  return std::filesystem::path(pattern);
}

std::expected<std::filesystem::path, std::string> save_installer(std::string_view url,
                                                                 std::string_view bytes) {
  auto folder = private_folder();
  if (!folder) return std::unexpected(folder.error());
  std::filesystem::path file = *folder / installer_file_name(url);

  // Undoes a partly finished save: the file goes first because rmdir removes only empty folders.
  // The error number is passed in as a value, since close, unlink and rmdir may change errno
  // before the message is built.
  auto failed = [&](int err) {
    ::unlink(file.c_str());
    ::rmdir(folder->c_str());
    return std::unexpected(fmt::format("write {}: {}", file.string(), file_io::os_error_text(err)));
  };
  // O_EXCL makes the call fail if the name already exists, so an existing file is never written
  // into. Mode 0600 limits access to the owner.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    ::rmdir(folder->c_str());
    return std::unexpected(
        fmt::format("create {}: {}", file.string(), file_io::os_error_text(err)));
  }
  if (auto written = file_io::write_all(fd, bytes); !written) {
    ::close(fd);
    return failed(written.error());
  }
  // Write errors can surface as late as fsync or close, so both are checked before the path is
  // handed on as a complete file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  return file;
}

}  // namespace

std::string installer_file_name(std::string_view url) {
  std::size_t slash = url.rfind('/');
  std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // Because the name is cut after the last slash and "." and ".." are refused, the result stays
  // inside the folder it is joined to. A URL ending in "/app.dmg" gives "app.dmg"; one ending in
  // "/" or in "/app.dmg?x=1" gives the fallback.
  if (name.empty() || name.find('?') != std::string_view::npos || name == "." || name == ".." ||
      name.find('\0') != std::string_view::npos) {
    return std::string(kFallbackInstallerName);
  }
  return std::string(name);
}

std::string update_origin() {
  // An unset or empty variable selects the built-in server silently; a value that does not match
  // the pattern does the same after a warning.
  if (const char* wanted = std::getenv(kOriginVariable); wanted != nullptr && *wanted != '\0') {
    static const std::regex loopback(R"(^https?://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?/?$)");
    std::string origin(wanted);
    if (std::regex_match(origin, loopback)) {
      // The path constants begin with a slash, so one at the end of the origin would be doubled
      // when they are joined.
      if (origin.back() == '/') origin.pop_back();
      return origin;
    }
    plenko_core::log::get(kTarget)->warn(
        "{} ignored: only http(s)://127.0.0.1 or localhost can stand in for the update server",
        kOriginVariable);
  }
  return std::string(kUpdateOrigin);
}

std::string version_file_url() {
  return update_origin() + std::string(kVersionFilePath);
}

std::string default_installer_url() {
  return update_origin() + std::string(kDefaultInstallerPath);
}

std::optional<std::string> get_text(std::string_view url) {
  auto body = web_client::get(url, {std::chrono::seconds(5), kTextLimit});
  if (!body) return std::nullopt;
  return text::lossy_utf8(*body);
}

std::expected<std::string, std::string> get_bytes(std::string_view url) {
  return web_client::get(url, {std::chrono::seconds(30), kBytesLimit});
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0x3a becomes "3a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  nlohmann::ordered_json out;
  out["available"] = status.available;
  out["current"] = status.current;
  out["latest"] = status.latest;
  out["url"] = status.url;
  out["sha256"] = status.sha256;
  return out;
}

// Missing lines leave their fields at the defaults. Without a body, latest stays empty and has no
// key, so available is false while url still holds the default installer.
UpdateStatus status_from_version_file(const std::optional<std::string>& body) {
  UpdateStatus status;
  status.current = std::string(version::kAppVersion);
  status.url = default_installer_url();
  if (body) {
    auto lines = lines_of(*body);
    if (lines.size() > 0) status.latest = std::string(text::trim(lines[0]));
    // A blank second line counts as absent and keeps the default URL.
    if (lines.size() > 1 && !text::trim(lines[1]).empty()) {
      status.url = std::string(text::trim(lines[1]));
    }
    if (lines.size() > 2) status.sha256 = std::string(text::trim(lines[2]));
  }
  auto latest = version::version_key(status.latest);
  auto current = version::version_key(status.current);
  // Both texts need a key, and the comparison is strict: an equal or older version, or one that
  // cannot be parsed, is not offered.
  status.available = latest && current && *latest > *current;
  return status;
}

std::expected<UpdateStatus, std::string> check_update() {
  // Calls the client directly because get_text would discard the error description that has to be
  // returned here.
  auto body = web_client::get(version_file_url(), {std::chrono::seconds(5), kTextLimit});
  if (!body) return std::unexpected(body.error());
  return status_from_version_file(text::lossy_utf8(*body));
}

std::expected<void, std::string> open_with_desktop(const std::filesystem::path& file) {
  std::string program = "xdg-open";
  std::string path = file.string();
  // The path is passed as an argument of its own without a shell, so spaces and quotes in it need
  // no escaping.
  char* argv[] = {program.data(), path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno.
  int err = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) {
    return std::unexpected(
        fmt::format("xdg-open could not be started: {}", file_io::os_error_text(err)));
  }
  int status = 0;
  // A signal that interrupts the wait is no failure, so the wait is repeated; this also collects
  // the child process.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(
          fmt::format("xdg-open could not be waited for: {}", file_io::os_error_text(errno)));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return std::unexpected(fmt::format("xdg-open failed with exit status {}", WEXITSTATUS(status)));
  }
  return std::unexpected(fmt::format("xdg-open ended by signal {}", WTERMSIG(status)));
}

std::expected<void, std::string> install_update(std::string_view url, std::string_view sha256,
                                                const OpenInstaller& open) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected("update URL must be http(s)://");
  }
  auto bytes = get_bytes(url);
  if (!bytes) return std::unexpected(bytes.error());

  std::string_view expected = text::trim(sha256);
  // Without a published digest there is nothing to compare with, so the update stops before
  // anything is written to disk.
  if (expected.empty()) {
    return std::unexpected("update has no SHA-256 in version.txt — integrity not verified");
  }
  std::string actual = sha256_hex(*bytes);
  if (!same_ignoring_ascii_case(expected, actual)) {
    return std::unexpected(fmt::format("checksum mismatch: expected {}, got {}", expected, actual));
  }
  auto log = plenko_core::log::get(kTarget);
  log->info("update checksum verified ({})", actual);

  // Saves the same memory that was hashed, without fetching again, so the digest applies to what
  // is written.
  auto file = save_installer(url, *bytes);
  if (!file) return std::unexpected(file.error());
  log->info("update saved to {}, launching installer", file->string());
  // The file is left in place, because xdg-open can return while the application it started is
  // still reading it.
  return open(*file);
}

}  // namespace velunda_plenko_lib::update
