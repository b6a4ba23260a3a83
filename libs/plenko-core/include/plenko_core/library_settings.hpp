#pragma once
// The import folder setting: the `library` section of settings.json and the payload of the
// board event that reports a change of it.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plenko_core::import_folder {

struct LibrarySettings {
  std::optional<std::string> import_path;  // the folder's full path; none when no folder is set

  bool operator==(const LibrarySettings&) const = default;

  // {"importPath": path or null}; the key is always written.
  nlohmann::ordered_json to_json() const {
    return nlohmann::ordered_json{{"importPath", import_path ? nlohmann::ordered_json(*import_path)
                                                             : nlohmann::ordered_json(nullptr)}};
  }
};

}  // namespace plenko_core::import_folder
