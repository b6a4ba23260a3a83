/*
 * Puts a check in front of the audio library: reads and writes of metadata, colour and artwork
 * first ask refuse_non_file about the path and go on to plenko_audio::decode if it passes. The
 * colour and artwork readers turn a refusal into an empty optional, so their callers cannot tell
 * it from an absent value, while the probe and the writers hand the error text back.
 * is_supported_audio judges the text of a path and never opens it.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "plenko_audio/colour_tag.hpp"
#include "plenko_audio/decode.hpp"
#include "plenko_audio/tags.hpp"
#include "plenko_core/unicode_text.hpp"
#include "plenko_playout/playout.hpp"

namespace plenko_playout {

OrderedJson ProbedAudio::to_json() const {
  return {{"durationMs", duration_ms},
          {"title", title ? OrderedJson(*title) : OrderedJson(nullptr)},
          {"artist", artist ? OrderedJson(*artist) : OrderedJson(nullptr)}};
}

std::expected<ProbedAudio, std::string> probe_audio_file(const std::string& path) {
  if (auto file = refuse_non_file(path); !file) return std::unexpected(file.error());
  auto probe = plenko_audio::decode::probe_audio_info(path);
  if (!probe) return std::unexpected(probe.error());
  return ProbedAudio{probe->duration, std::move(probe->title), std::move(probe->artist)};
}

std::optional<std::string> read_colour(const std::string& path) {
  if (!refuse_non_file(path)) return std::nullopt;
  return plenko_audio::decode::read_colour(path);
}

std::expected<void, std::string> write_colour(const std::string& path,
                                              const std::optional<std::string>& colour) {
  if (auto file = refuse_non_file(path); !file) return file;
  return plenko_audio::decode::write_colour(path, colour);
}

// Builds a data URL. The art data goes in unchanged behind the base64 marker, so it has to be
// base64 text already.
std::optional<std::string> read_artwork(const std::string& path) {
  if (!refuse_non_file(path)) return std::nullopt;
  auto art = plenko_audio::decode::read_artwork(path);
  if (!art) return std::nullopt;
  return fmt::format("data:{};base64,{}", art->mime_type, art->data);
}

std::expected<void, std::string> write_artwork(const std::string& path,
                                               const std::string& image_path) {
  if (auto file = refuse_non_file(path); !file) return file;
  // Both paths are checked before the write starts, so a refused image leaves the audio file
  // untouched.
  if (auto image = refuse_non_file(image_path); !image) return image;
  return plenko_audio::decode::write_artwork(path, image_path);
}

std::expected<void, std::string> write_audio_tags(const std::string& path, const std::string& title,
                                                  const std::string& artist) {
  if (auto file = refuse_non_file(path); !file) return file;
  return plenko_audio::decode::write_audio_tags(path, title, artist);
}

std::vector<plenko_audio::devices::AudioDeviceInfo> list_audio_outputs() {
  return plenko_audio::devices::list_output_devices();
}

bool is_supported_audio(const std::string& path) {
  // Trailing slashes are dropped before the last component is cut out, so "a/b.mp3/" gives
  // "b.mp3". One character is kept, so "/" does not become empty here.
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, so ".mp3" has no extension. ".." needs its own test because
  // its last dot is at position 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  std::string_view extension = name.substr(dot + 1);
  if (!plenko_core::unicode_text::is_valid_utf8(extension)) return false;
  static constexpr std::array<std::string_view, 7> kKnown = {"mp3", "mp2", "wav", "flac",
                                                             "ogg", "m4a", "aac"};
  return std::any_of(kKnown.begin(), kKnown.end(), [&](std::string_view known) {
    // The sizes must match first: std::equal walks the whole extension and would read past the end
    // of a shorter known name.
    return extension.size() == known.size() &&
           std::equal(extension.begin(), extension.end(), known.begin(), [](char a, char b) {
             // Folds ASCII capitals alone, independent of the locale, so "MP3" matches "mp3".
             return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
  });
}

}  // namespace plenko_playout
