#pragma once
// Title, artist and artwork in the audio file's own tags, and the staged save through which
// every tag write replaces an audio file.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plenko_audio/id3_tag.hpp"

namespace plenko_audio::decode {

// Which tag format a file takes, decided from its first bytes (never from its name).
enum class TagKind {
  Id3,     // MPEG audio, WAV and AIFF (ID3 chunk), and every file that matches nothing else
  Mp4,     // MP4 / M4A metadata atoms
  Vorbis,  // Vorbis comments of FLAC and Ogg files
};

TagKind tag_kind(const std::filesystem::path& path);

// A picture read from a file: its MIME type and its bytes as padded standard Base64.
struct Artwork {
  std::string mime_type;
  std::string data;
  bool operator==(const Artwork&) const = default;
};

// The staged copy beside the file: "{name}.{pid}.plenko-tmp" ("cart" when the path has no
// usable file name).
std::filesystem::path staged_copy_path(const std::filesystem::path& path, long pid);

// Removes the staged copies that processes which no longer run left beside the audio files
// (links followed), whatever their age; those of running processes and of this one stay.
// Answers how many it removed.
std::size_t remove_stale_staged_copies(std::span<const std::filesystem::path> audio_files);

// Writes the ID3v2 tag (as version 2.3) through a staged copy; `what` names the write in the
// messages ("tags", "colour", "artwork").
std::expected<void, std::string> write_tag_atomically(const std::filesystem::path& path,
                                                      id3_tag::Id3Tag tag, std::string_view what);

// A blank (after trimming white space) title or artist removes it; any other is stored as given.
std::expected<void, std::string> write_audio_tags(const std::filesystem::path& path,
                                                  std::string_view title, std::string_view artist);

// The front cover, else the first picture; nothing for a file without one or unreadable.
std::optional<Artwork> read_artwork(const std::filesystem::path& path);

// Replaces every picture of the file by the image as its one front cover.
std::expected<void, std::string> write_artwork(const std::filesystem::path& path,
                                               const std::filesystem::path& image_path);

std::string base64_encode(std::span<const unsigned char> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace plenko_audio::decode
