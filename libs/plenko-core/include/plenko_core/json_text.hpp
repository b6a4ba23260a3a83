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
std::expected<std::optional<Json>, std::string> load_json_checked(
    const std::filesystem::path& path);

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
