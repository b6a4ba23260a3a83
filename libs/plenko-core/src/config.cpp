#include "plenko_core/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "plenko_core/file_io.hpp"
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

}  // namespace plenko_core::config

namespace plenko_core::config {

std::size_t remove_stale_temporary_files() {
  auto dir = config_dir();
  if (!dir) return 0;
  const std::size_t removed = file_io::remove_stale_temporary_files(*dir);
  if (removed > 0) {
    log::get(kTarget)->info("removed {} temporary file(s) left in {} by ended processes", removed,
                            dir->string());
  }
  return removed;
}

std::optional<Json> find_section(std::string_view key) {
  const Json document = load();
  if (!document.is_object()) return std::nullopt;
  auto it = document.find(key);
  if (it == document.end()) return std::nullopt;
  return *it;
}

std::expected<void, std::string> write_section(std::string_view key, Json value) {
  std::lock_guard lock(settings_mutex());
  return update_locked([&](Json& doc) {
    if (!doc.is_object()) doc = Json::object();
    doc[std::string(key)] = std::move(value);
  });
}

}  // namespace plenko_core::config
