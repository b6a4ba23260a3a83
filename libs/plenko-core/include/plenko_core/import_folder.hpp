#pragma once
// The import folder: one folder chosen by the operator whose library files are offered for
// import. The choice lives only in the `library` section of settings.json and is read anew at
// every use.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plenko_core/event.hpp"
#include "plenko_core/library_settings.hpp"

namespace plenko_core::import_folder {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A listing holds at most this many files.
inline constexpr std::size_t kMaxListed = 500;

// Reads the setting from the settings file or a command's argument: an object with an optional
// "importPath" (text or null), or an array holding just that value.
std::expected<LibrarySettings, std::string> parse_settings(const Json& value);

struct ImportFile {
  std::string name;  // no directory part
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // milliseconds since 1970; absent when unknown

  bool operator==(const ImportFile&) const = default;
  // Keys name, size, modified; modified left out when absent.
  OrderedJson to_json() const;
};

struct ImportFolder {
  std::string path;
  std::vector<ImportFile> files;  // by name, at most kMaxListed
  bool truncated = false;         // more library files were found than listed

  // Keys path, files, truncated.
  OrderedJson to_json() const;
};

// The stored setting; no folder when the file or the section is missing or does not read.
LibrarySettings load_settings();
// Stores the setting as the `library` section, leaving the other sections as they are.
std::expected<void, std::string> save_settings(const LibrarySettings& settings);
// The check of a folder the operator sets: trimmed, absolute, an existing folder; blank clears.
std::expected<LibrarySettings, std::string> tidy(const LibrarySettings& settings);
// Checks and stores the folder the operator chose (none clears it), logs the change and reports
// it to the board-event callback; a refused or unsaved setting changes nothing and sends nothing.
std::expected<LibrarySettings, std::string> set(const LibrarySettings& settings,
                                                const session::EventSink& events);
// The stored folder when it is a folder on this computer now (links followed), else nothing.
std::optional<std::string> folder();

// The library files of the stored folder.
std::expected<ImportFolder, std::string> list(const LibrarySettings& settings);
// The text of one library file of the stored folder, by its plain name.
std::expected<std::string, std::string> read(const LibrarySettings& settings,
                                             const std::string& name);
std::expected<std::string, std::string> read_in(const std::string& folder, const std::string& name);
std::expected<ImportFolder, std::string> list_dir(const std::string& folder);

}  // namespace plenko_core::import_folder
