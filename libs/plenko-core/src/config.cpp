#include "plenko_core/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_core::config";

// Every read-merge-write of settings.json in this process runs under this lock.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

std::string os_error(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Creates the missing directories of `dir` with the given mode, outermost first.
std::expected<void, std::string> create_dirs(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("create {}: {}", dir.string(), os_error(errno)));
    }
  }
  if (!fs::is_directory(dir, ec)) {
    return std::unexpected(fmt::format("create {}: {}", dir.string(), os_error(ENOTDIR)));
  }
  return {};
}

std::string utc_stamp() {
  auto now = std::chrono::system_clock::now();
  return fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
}

// Keeps an unreadable settings file aside before a section write replaces it.
void keep_unreadable(const fs::path& path, const std::string& why) {
  fs::path aside = path;
  aside += ".unreadable-" + utc_stamp();
  std::error_code ec;
  fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log::get(kTarget)->error("{} — could not keep a copy at {}: {}", why, aside.string(),
                             ec.message());
  } else {
    ::chmod(aside.c_str(), 0600);
    log::get(kTarget)->error("{} — kept a copy at {} before replacing it", why, aside.string());
  }
}

Json load_settings_at(const fs::path& path, std::optional<std::string>* failure) {
  auto loaded = load_json_checked(path);
  if (!loaded) {
    log::get(kTarget)->warn("{} — continuing with defaults", loaded.error());
    if (failure) *failure = loaded.error();
    return Json::object();
  }
  if (!*loaded) return Json::object();
  return std::move(**loaded);
}

constexpr WriteMode kSettingsMode{0700, 0600};

std::expected<void, std::string> save_locked(const Json& value) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  auto text = json_text(value);
  if (!text) return std::unexpected(text.error());
  auto written = write_file_atomically(*path, *text, kSettingsMode);
  if (!written) return written;
  log::get(kTarget)->info("saved {}", path->string());
  return {};
}

std::expected<void, std::string> update_locked(const std::function<void(Json&)>& change) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  std::optional<std::string> failure;
  Json doc = load_settings_at(*path, &failure);
  if (failure) keep_unreadable(*path, *failure);
  change(doc);
  return save_locked(doc);
}

}  // namespace

std::expected<fs::path, std::string> config_dir() {
  fs::path base;
  // A HOME that is not valid UTF-8 counts as unset: its path could not be shown in messages or
  // written into a JSON document.
  if (const char* home = std::getenv("HOME"); home && unicode_text::is_valid_utf8(home)) {
    base = home;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
      base = found->pw_dir;
    } else {
      return std::unexpected(
          "no configuration directory: HOME is not set (or not valid UTF-8) and the user has "
          "no home directory");
    }
  }
  return base / "Library" / "Application Support" / "Korvane" / "Velunda" / "Plenko";
}

std::expected<fs::path, std::string> settings_path() {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "settings.json";
}

std::expected<std::optional<Json>, std::string> load_json_checked(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Json>{};
    return std::unexpected(fmt::format("read {}: {}", path.string(), os_error(errno)));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("read {}: {}", path.string(), os_error(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!unicode_text::is_valid_utf8(text)) {
    return std::unexpected(
        fmt::format("read {}: stream did not contain valid UTF-8", path.string()));
  }
  std::string_view rest = text;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
  try {
    return std::optional<Json>(Json::parse(rest));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("parse {}: {}", path.string(), parse_error_text(e)));
  }
}

Json load() {
  auto path = settings_path();
  if (!path) {
    log::get(kTarget)->warn("{} — continuing with defaults", path.error());
    return Json::object();
  }
  return load_settings_at(*path, nullptr);
}

std::expected<void, std::string> save(const Json& value) {
  std::lock_guard lock(settings_mutex());
  // Whole-document writers read the file with `load` first; an unreadable one would be lost.
  if (auto path = settings_path()) {
    if (auto current = load_json_checked(*path); !current) keep_unreadable(*path, current.error());
  }
  return save_locked(value);
}

std::expected<void, std::string> save_merged(const Json& patch) {
  std::lock_guard lock(settings_mutex());
  return update_locked([&](Json& doc) {
    if (doc.is_object() && patch.is_object()) {
      for (const auto& [key, value] : patch.items()) doc[key] = value;
    } else {
      doc = patch;
    }
  });
}

std::expected<void, std::string> update(const std::function<void(Json&)>& change) {
  std::lock_guard lock(settings_mutex());
  return update_locked(change);
}

namespace {

// The library's own writer, except for floating-point numbers: its float printing is not always
// the shortest text that reads back (now and then it writes a seventeenth digit).
void append_text(const Json& value, std::size_t indent, std::string& out) {
  constexpr auto kStrict = nlohmann::json::error_handler_t::strict;
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = value.is_object();
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? "{\n" : "[\n";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        if (object) {
          out += Json(it.key()).dump(-1, ' ', false, kStrict);
          out += ": ";
        }
        append_text(*it, indent + 2, out);
      }
      out += '\n';
      out.append(indent, ' ');
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::number_float:
      out += float_text(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, kStrict);
      return;
  }
}

}  // namespace

std::expected<std::string, std::string> json_text(const Json& value) {
  try {
    std::string out;
    append_text(value, 0, out);
    return out;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> save_json(const fs::path& path, const Json& value,
                                           WriteMode mode) {
  auto text = json_text(value);
  if (!text) return std::unexpected(text.error());
  auto written = write_file_atomically(path, *text, mode);
  if (!written) return written;
  log::get(kTarget)->info("saved {}", path.string());
  return {};
}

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

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.file_mode);
  if (fd < 0) return std::unexpected(fmt::format("create {}: {}", tmp.string(), os_error(errno)));

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(fmt::format("write {}: {}", tmp.string(), os_error(err)));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("sync {}: {}", tmp.string(), os_error(err)));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return std::unexpected(fmt::format("rename to {}: {}", path.string(), os_error(errno)));
  }
  return {};
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";  // as the JSON writer does: JSON has no such numbers
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0.0) return out + "0.0";
  // The shortest digits that read back to the value (the closest such when there are several),
  // then laid out as the JSON writer lays out its numbers: plain decimals from 0.000ddd up to
  // 15 digits before the point, otherwise d.ddde±XX.
  char buf[32];
  const auto written =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buf, static_cast<std::size_t>(written.ptr - buf));
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int k = static_cast<int>(digits.size());  // digits shown
  const int n = exponent + 1;  // where the decimal point falls, counted from the first digit
  constexpr int kMinPoint = -4;
  constexpr int kMaxPoint = 15;
  if (k <= n && n <= kMaxPoint) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxPoint) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (kMinPoint < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    const int shown = n - 1;
    out += shown < 0 ? "e-" : "e+";
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
  return out;
}

std::string parse_error_text(const nlohmann::json::exception& error) {
  std::string what = error.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while
  //  parsing value - invalid literal; last read: '{x'"
  if (auto bracket = what.find("] ");
      what.starts_with("[json.exception") && bracket != std::string::npos)
    what.erase(0, bracket + 2);
  if (auto quoted = what.find("; last read:"); quoted != std::string::npos) what.erase(quoted);
  constexpr std::string_view kPrefix = "parse error ";
  if (what.starts_with(kPrefix)) {
    // Move "at line L, column C" to the end: "syntax error ... at line L, column C".
    std::string rest = what.substr(kPrefix.size());
    if (auto colon = rest.find(": "); rest.starts_with("at ") && colon != std::string::npos) {
      return rest.substr(colon + 2) + " " + rest.substr(0, colon);
    }
    return rest;
  }
  return what;
}

}  // namespace plenko_core::config
