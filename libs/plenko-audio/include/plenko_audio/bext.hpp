#pragma once
// The WAV broadcast-extension chunk ("bext"): where it is, its CodingHistory text, and the
// retirement of the colour fragment older tools kept there.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace plenko_audio::tags_other {

// Data offset and size of a WAV file's broadcast-extension ("bext") chunk.
std::optional<std::pair<std::uint64_t, std::uint64_t>> bext_chunk(
    const std::filesystem::path& path);
// Its CodingHistory, cut at the first zero byte.
std::optional<std::string> bext_coding_history(const std::filesystem::path& path);
// Overwrites the first colour fragment of the CodingHistory (and the ";" and " " bytes directly
// before it) with spaces, in place. Nothing to retire is a success.
std::expected<void, std::string> retire_bext_colour(const std::filesystem::path& path);

}  // namespace plenko_audio::tags_other
