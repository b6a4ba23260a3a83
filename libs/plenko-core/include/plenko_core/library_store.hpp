#pragma once
// library.json in the configuration directory, the older board.json, and the dated backups in
// library-backups.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plenko_core/config.hpp"

namespace plenko_core::config {

// How many dated backups the backup folder keeps.
inline constexpr std::size_t kKeptBackups = 10;

struct LibraryFile {
  std::filesystem::path path;  // library.json, or board.json when only that one is there
  Json value;
};

struct LibraryText {
  std::filesystem::path path;
  std::string text;  // valid UTF-8, without leading byte-order marks
};

// The content of library.json, or of board.json when library.json is not there; nothing when
// neither is; "read {}: {}" or "parse {}: {}" when the chosen file does not read.
std::expected<std::optional<Json>, std::string> load_library_checked();
// The same, also naming the file that was read.
std::expected<std::optional<LibraryFile>, std::string> load_library_file();
// The same file's text, not yet parsed ("read {}: {}" when it does not read).
std::expected<std::optional<LibraryText>, std::string> load_library_text();

// Writes the value as library.json in the stored text form, atomically.
std::expected<void, std::string> save_library(const Json& value);
// Writes text already in that form (Board::append_stored_text) as library.json, atomically,
// with the same record "saved {path}".
std::expected<void, std::string> save_library_text(std::string_view text);

// Copies library.json into library-backups as library-<UTC time>.json and keeps the ten newest.
// Answers the backup's file name, or nothing when there is no library.json.
std::expected<std::optional<std::string>, std::string> backup_library();
// "2026-01-31T09-05-07-042Z" for that UTC time; a time before 1970 counts as 1970.
std::string backup_stamp(std::chrono::system_clock::time_point when);
// Removes all but the ten newest "<stem>-*.json" entries of the folder; failures are warnings.
void prune_backups(const std::filesystem::path& folder, std::string_view stem);

}  // namespace plenko_core::config
