#pragma once
// The files the system keeps: where the configuration directory is, settings.json and its
// sections, reading JSON files, the text form of stored documents and the atomic write.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plenko_core::config {

// Stored documents keep their object members in ascending byte order of the keys.
using Json = nlohmann::json;

// $HOME/Library/Application Support/Korvane/Velunda/Plenko. Without a HOME in UTF-8 the user's home
// directory from the password database is used; without either there is no configuration
// directory, and every write into it fails with a clear error.
std::expected<std::filesystem::path, std::string> config_dir();
std::expected<std::filesystem::path, std::string> settings_path();

// Nothing when the file does not exist; "read {path}: {why}" or "parse {path}: {why}" on failure.
std::expected<std::optional<Json>, std::string> load_json_checked(
    const std::filesystem::path& path);

// settings.json, never failing: a missing or unreadable file gives an empty object.
Json load();
// Writes the value as the whole of settings.json.
std::expected<void, std::string> save(const Json& value);
// Replaces the sections named by the patch's top-level keys and keeps every other section.
std::expected<void, std::string> save_merged(const Json& patch);
// Reads settings.json, lets `change` edit the document and writes it back, all under the one
// settings lock, so that no concurrent section write is lost in between.
std::expected<void, std::string> update(const std::function<void(Json&)>& change);

// Text form of stored documents: two-space indent, keys in byte order, no final line feed.
std::expected<std::string, std::string> json_text(const Json& value);

struct WriteMode {
  unsigned dir_mode = 0777;   // for directories that have to be created
  unsigned file_mode = 0666;  // for the new file
};
std::expected<void, std::string> save_json(const std::filesystem::path& path, const Json& value,
                                           WriteMode mode = {});
// Replaces the file with the bytes; a reader sees either the old or the complete new content.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, WriteMode mode = {});

// The shortest text that reads back to the same double, with ".0" on whole numbers.
std::string float_text(double value);

// A parse error of the JSON reader as a sentence ("syntax error ... at line 1, column 2"),
// without the piece of input the reader quotes (files may hold secrets).
std::string parse_error_text(const nlohmann::json::exception& error);

}  // namespace plenko_core::config
