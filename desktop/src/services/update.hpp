#pragma once
// The update check and the installer: the version file on the update server names the newest
// version, its installer image and the image's SHA-256; an installation downloads the image,
// checks it, saves it in a private folder and hands it to the desktop's opener.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velunda_plenko_lib::update {

// The update server. Tests point it at a server of their own on this machine through
// PLENKO_UPDATE_ORIGIN (http or https, host 127.0.0.1 or localhost, an optional port).
inline constexpr std::string_view kUpdateOrigin = "https://updates.korvane.com";
inline constexpr std::string_view kVersionFilePath = "/updates/plenko/macos_version.txt";
inline constexpr std::string_view kDefaultInstallerPath =
    "/updates/plenko/Velunda_Plenko_Setup.dmg";
inline constexpr std::string_view kFallbackInstallerName = "Velunda_Plenko_Update.dmg";

std::string update_origin();
std::string version_file_url();
std::string default_installer_url();

// The installer's file name: the URL's last segment, unless that cannot name a file of ours
// (empty, ".", ".." or with a query), when the fallback name is used.
std::string installer_file_name(std::string_view url);

// GET with a 5 s limit and a 10 MiB body, decoded as UTF-8 with replacement characters;
// nothing on any failure.
std::optional<std::string> get_text(std::string_view url);
// GET with a 30 s limit and a 128 MiB body; the failure as a sentence.
std::expected<std::string, std::string> get_bytes(std::string_view url);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

struct UpdateStatus {
  bool available = false;
  std::string current;
  std::string latest;
  std::string url;
  std::string sha256;
};
nlohmann::ordered_json to_json(const UpdateStatus& status);

// The status that a version file's text gives (nothing: the file could not be fetched).
UpdateStatus status_from_version_file(const std::optional<std::string>& text);
// Fetches the version file and compares. A version file that cannot be fetched fails with the
// HTTP client's description: an unanswered check is not "no update".
std::expected<UpdateStatus, std::string> check_update();

// Hands the saved installer to the desktop; succeeds only when the opener reported success.
using OpenInstaller = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// `xdg-open` with the file as its one argument, waited for.
std::expected<void, std::string> open_with_desktop(const std::filesystem::path& file);

// Downloads, checks, saves and opens the installer. On success the caller ends the program.
std::expected<void, std::string> install_update(std::string_view url, std::string_view sha256,
                                                const OpenInstaller& open);

}  // namespace velunda_plenko_lib::update
