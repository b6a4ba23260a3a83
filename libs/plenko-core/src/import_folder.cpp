/*
 * Keeps one optional folder setting and lists or reads the ".json" files directly inside that
 * folder. A new setting is trimmed and checked, stored as a section of the settings document, then
 * announced as an event. Listing and reading take the settings as an argument instead of loading
 * them, and look at the folder afresh on each call, since it may have changed after it was set.
 */
#include "plenko_core/import_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/library.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_section.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::import_folder {
namespace {

constexpr const char* kTarget = "plenko_core::import_folder";
constexpr const char* kSection = "library";
constexpr const char* kNoFolder =
    "no import folder is set \u2014 choose one in Configuration \u2192 System \u2192 Library";

// "x.json", "Y.JSON": at least one character before an extension of ".json" in any ASCII case.
bool has_library_name(std::string_view name) {
  constexpr std::string_view kExtension = ".json";
  if (name.size() < kExtension.size() + 1) return false;
  return unicode_text::equals_ascii_ignore_case(name.substr(name.size() - kExtension.size()),
                                                kExtension);
}

// Null means no path. The result type matches json_read::optional_string, so parse_settings can
// choose between the two in one expression.
std::expected<std::optional<std::string>, std::string> path_member(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = json_read::as_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The system reads a path only up to a NUL byte, so such a path would name another place.
bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::string nul_error(std::string_view shown) {
  return fmt::format("{}: file name contained an unexpected NUL byte", shown);
}

}  // namespace

// Reads two shapes: {"importPath":"/a"} and the one-element array ["/a"] give the same settings.
// An object without the key, or with null, means no folder; an array of another length is an
// error.
std::expected<LibrarySettings, std::string> parse_settings(const Json& value) {
  auto fields = json_read::struct_fields(value, "LibrarySettings", 1);
  if (!fields) return std::unexpected(fields.error());
  auto path =
      *fields ? path_member((**fields)[0]) : json_read::optional_string(value, "importPath");
  if (!path) return std::unexpected(path.error());
  return LibrarySettings{std::move(*path)};
}

namespace {

Json stored_form(const LibrarySettings& settings) {
  return Json(settings.to_json());
}

constexpr config::Section<LibrarySettings> kStored{kSection, parse_settings, stored_form};

}  // namespace

// An unknown modification time leaves the key out instead of writing null.
OrderedJson ImportFile::to_json() const {
  OrderedJson out = {{"name", name}, {"size", size}};
  if (modified) out["modified"] = *modified;
  return out;
}

OrderedJson ImportFolder::to_json() const {
  OrderedJson listed = OrderedJson::array();
  for (const auto& file : files) listed.push_back(file.to_json());
  return {{"path", path}, {"files", std::move(listed)}, {"truncated", truncated}};
}

LibrarySettings load_settings() {
  return config::load_section(kStored);
}

std::expected<void, std::string> save_settings(const LibrarySettings& settings) {
  if (auto saved = config::save_section(kStored, settings); !saved) {
    return std::unexpected(saved.error());
  }
  return {};
}

// Absent or blank input succeeds with no path, which is how the setting is cleared. Anything else
// has to be an absolute path to an existing directory, and the result holds the trimmed text.
std::expected<LibrarySettings, std::string> tidy(const LibrarySettings& settings) {
  if (!settings.import_path) return LibrarySettings{};
  const std::string path(unicode_text::trim(*settings.import_path));
  if (path.empty()) return LibrarySettings{};
  if (!std::filesystem::path(path).is_absolute()) {
    return std::unexpected(fmt::format(
        "{}: not a full path \u2014 the import folder has to be given from the drive on", path));
  }
  struct stat st {};
  // The NUL test comes first because stat would see just the part before it. stat follows links,
  // so a link to a directory passes.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("{}: no such folder on this computer", path));
  }
  return LibrarySettings{path};
}

// The event goes out after the save has succeeded, so listeners do not hear of a setting that was
// not stored. Event and result both carry the tidied form, not the caller's input.
std::expected<LibrarySettings, std::string> set(const LibrarySettings& settings,
                                                const session::EventSink& events) {
  auto tidied = tidy(settings);
  if (!tidied) return tidied;
  if (auto saved = save_settings(*tidied); !saved) return std::unexpected(saved.error());
  if (tidied->import_path) {
    log::get(kTarget)->info("library: import folder {}", *tidied->import_path);
  } else {
    log::get(kTarget)->info("library: import folder cleared");
  }
  events(session::events::LibrarySettings{*tidied});
  return tidied;
}

// A stored folder may have been deleted or unmounted since it was set; that gives nullopt, the
// same as no setting, and leaves the stored value alone.
std::optional<std::string> folder() {
  auto settings = load_settings();
  if (!settings.import_path) return std::nullopt;
  struct stat st {};
  if (has_nul(*settings.import_path) || ::stat(settings.import_path->c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return std::nullopt;
  return settings.import_path;
}

std::expected<ImportFolder, std::string> list(const LibrarySettings& settings) {
  if (!settings.import_path) return std::unexpected(kNoFolder);
  return list_dir(*settings.import_path);
}

std::expected<std::string, std::string> read(const LibrarySettings& settings,
                                             const std::string& name) {
  if (!settings.import_path) return std::unexpected(kNoFolder);
  return read_in(*settings.import_path, name);
}

std::expected<ImportFolder, std::string> list_dir(const std::string& folder) {
  if (has_nul(folder)) return std::unexpected(nul_error(folder));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(fmt::format("{}: {}", folder, file_io::os_error_text(errno)));
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};

  // The lower-case name is the sort key; it is computed once per file.
  std::vector<std::pair<std::string, ImportFile>> found;
  // An entry is valid until the next readdir call, so its name is copied into the ImportFile.
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!has_library_name(name) || !unicode_text::is_valid_utf8(name)) continue;
    struct stat st {};
    // Looked up relative to the open directory. Flag 0 follows links, so a link to a regular file
    // is listed and a broken one skipped.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    ImportFile file{std::string(name), static_cast<std::uint64_t>(st.st_size), std::nullopt};
    // Converts to milliseconds: 1700000000 s and 250000000 ns give 1700000000250. Times before
    // 1970 are negative and do not fit the unsigned field, so it stays unset.
    if (st.st_mtim.tv_sec >= 0) {
      file.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    }
    found.emplace_back(unicode_text::to_lower(name), std::move(file));
  }

  // The exact name breaks ties, so "A.json" and "a.json", whose keys are equal, keep a fixed order
  // whatever readdir returns.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  ImportFolder listing;
  listing.path = folder;
  // Cut after sorting, so the files kept are the first by name, not the first read. The flag is
  // set before resize, which would hide that more were found.
  listing.truncated = found.size() > kMaxListed;
  if (listing.truncated) found.resize(kMaxListed);
  listing.files.reserve(found.size());
  for (auto& [key, file] : found) listing.files.push_back(std::move(file));
  return listing;
}

std::expected<std::string, std::string> read_in(const std::string& folder,
                                                const std::string& name) {
  // One plain name of this folder: nothing that could lead out of it.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == ".." || !has_library_name(name)) {
    return std::unexpected(fmt::format("{}: not a library file of the import folder", name));
  }
  const std::string path = (std::filesystem::path(folder) / name).string();
  if (has_nul(folder)) return std::unexpected(nul_error(name));
  // Checked here so that a missing file or a directory is reported by its name instead of the full
  // path.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{}: {}", name, file_io::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a file", name));
  return library::read_import_file(path);
}

}  // namespace plenko_core::import_folder
