#pragma once
// The settings store: where the configuration directory is and settings.json with its sections.
// The text form of stored documents and reading JSON files are json_text.hpp; one section's
// read and write is settings_section.hpp.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "plenko_core/json_text.hpp"

namespace plenko_core::config {

// $HOME/Library/Application Support/Korvane/Velunda/Plenko. Without a HOME in UTF-8 the user's home
// directory from the password database is used; without either there is no configuration
// directory, and every write into it fails with a clear error.
std::expected<std::filesystem::path, std::string> config_dir();
std::expected<std::filesystem::path, std::string> settings_path();

// settings.json, never failing: a missing or unreadable file gives an empty object. Held in
// memory by the settings store (settings_store.hpp) and read again when the file changed.
Json load();
// Writes the value as the whole of settings.json.
std::expected<void, std::string> save(const Json& value);
// Replaces the sections named by the patch's top-level keys and keeps every other section.
std::expected<void, std::string> save_merged(const Json& patch);
// The same without waiting: `done` gets the outcome on the settings writer's thread once the
// file has been replaced.
void save_merged(Json patch, std::function<void(std::expected<void, std::string>)> done);
// Reads settings.json, lets `change` edit the document and writes it back as one step of the
// settings writer, so that no concurrent section write is lost in between.
std::expected<void, std::string> update(const std::function<void(Json&)>& change);

// For start-up, before anything writes: removes the temporary files that writes of
// settings.json, library.json and the other files of the configuration directory left behind
// when their process was killed. Answers how many went; a missing directory has none.
std::size_t remove_stale_temporary_files();

}  // namespace plenko_core::config
