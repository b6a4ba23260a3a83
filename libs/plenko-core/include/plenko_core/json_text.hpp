#pragma once
// Stored JSON documents as text: reading a JSON file, the text form every stored document is
// written in, and the error sentences of the JSON reader. Part of the configuration module; the
// settings store itself is config.hpp.
//
//   auto doc = config::load_json_checked(path);          // nothing when the file is missing
//   if (auto saved = config::save_json(path, value); !saved) ...
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plenko_core/file_io.hpp"

namespace plenko_core::config {

// Stored documents keep their object members in ascending byte order of the keys.
using Json = nlohmann::json;

using file_io::write_file_atomically;
using file_io::WriteMode;

// Nothing when the file does not exist; "read {path}: {why}" or "parse {path}: {why}" on failure.
// Only a regular file of at most 256 MiB is read, opened without blocking: a named pipe or a
// device in its place is "read {path}: not a regular file".
std::expected<std::optional<Json>, std::string> load_json_checked(
    const std::filesystem::path& path);
// The same file's text, checked as UTF-8 and without its leading byte-order marks, for a reader
// of its own; nothing when it does not exist, "read {path}: {why}" when it does not read.
std::expected<std::optional<std::string>, std::string> read_json_text(
    const std::filesystem::path& path);

// How deep any JSON text the program reads may nest; deeper text is not read.
inline constexpr int kMaxJsonDepth = 128;
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Exactly one JSON value (white space around it allowed), nested at most kMaxJsonDepth levels.
// The error is the reader's sentence ("syntax error ... at line 1, column 2", "nested more than
// 128 levels deep"). A leading byte-order mark is refused: strip the ones the format allows.
std::expected<Json, std::string> parse_json_text(std::string_view text);

// Text form of stored documents: two-space indent, keys in byte order, no final line feed.
std::expected<std::string, std::string> json_text(const Json& value);

// json_text, written through write_file_atomically, and an information record "saved {path}".
std::expected<void, std::string> save_json(const std::filesystem::path& path, const Json& value,
                                           WriteMode mode = {});

// The shortest text that reads back to the same double, with ".0" on whole numbers.
std::string float_text(double value);

// A parse error of the JSON reader as a sentence ("syntax error ... at line 1, column 2"),
// without the piece of input the reader quotes (files may hold secrets).
std::string parse_error_text(const nlohmann::json::exception& error);

}  // namespace plenko_core::config
