/*
 * Works out where the settings live on disk and lets callers read and change them as one JSON
 * document. Reads and changes go through settings_store(); whole-document, merged and
 * single-section writes differ in the change they hand to it. The path functions compute a
 * location and create nothing.
 */
#include "plenko_core/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_store.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_core::config";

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
    // found->pw_dir points into this buffer, so base must take its copy before the block ends.
    // getpwuid_r can also return 0 with found null when the user has no entry, hence the separate
    // test.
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
  // The return by value copies the document, so edits to the result stay with the caller until
  // passed to save.
  return *settings_store().document();
}

std::expected<void, std::string> save(const Json& value) {
  return settings_store().replace_and_wait(value);
}

namespace {
// Merges the top level only: {"a":{"x":1},"b":2} patched with {"a":{"y":3}} becomes
// {"a":{"y":3},"b":2}. If either side is not an object, the patch replaces the whole document. The
// closure owns its patch, so it may run after the caller has returned.
SettingsStore::Change merge(Json patch) {
  return [patch = std::move(patch)](Json& doc) {
    if (doc.is_object() && patch.is_object()) {
      for (const auto& [key, value] : patch.items()) doc[key] = value;
    } else {
      doc = patch;
    }
  };
}
}  // namespace

std::expected<void, std::string> save_merged(const Json& patch) {
  return settings_store().update_and_wait(merge(patch));
}

void save_merged(Json patch, std::function<void(std::expected<void, std::string>)> done) {
  settings_store().update(merge(std::move(patch)), std::move(done));
}

std::expected<void, std::string> update(const std::function<void(Json&)>& change) {
  return settings_store().update_and_wait(change);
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
  const auto document = settings_store().document();
  if (!document->is_object()) return std::nullopt;
  auto it = document->find(key);
  if (it == document->end()) return std::nullopt;
  return *it;
}

std::expected<void, std::string> write_section(std::string_view key, Json value) {
  // The lambda borrows key and moves value out, so it must finish before this function returns and
  // can run just once.
  return settings_store().update_and_wait([&](Json& doc) {
    if (!doc.is_object()) doc = Json::object();
    doc[std::string(key)] = std::move(value);
  });
}

}  // namespace plenko_core::config
