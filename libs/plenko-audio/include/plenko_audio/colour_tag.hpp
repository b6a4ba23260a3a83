#pragma once
// The cart colour kept in the audio file: an ID3v2 private frame, a Vorbis comment field or the
// end of an MP4 comment, with the older forms read as fallbacks and replaced on every write.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plenko_audio/bext.hpp"

namespace plenko_audio::tags_other {

// Owner identifiers of the colour's private frame. The legacy one is only read.
inline constexpr std::string_view kColourOwner = "com.korvane.colour";
inline constexpr std::string_view kLegacyColourOwner = "com.korvane.velunda.colour";

// "RGB(r,g,b)" (or "rgb(", spaces allowed around the numbers) as "#rrggbb".
std::optional<std::string> rgb_text_to_hex(std::string_view text);
// Byte positions [start, end) of the first "colour: rgb(...)" fragment.
std::optional<std::pair<std::size_t, std::size_t>> colour_span(std::string_view text);
// The colour of a comment's fragment, and the comment without it.
std::pair<std::optional<std::string>, std::string> split_colour(std::string_view comment);

}  // namespace plenko_audio::tags_other

namespace plenko_audio::decode {

// The file's colour as "#rrggbb"; nothing for files without one, unreadable or malformed.
std::optional<std::string> read_colour(const std::filesystem::path& path);
// Writes the colour ("#rrggbb" or "rrggbb", either case) or, without one, removes every colour.
std::expected<void, std::string> write_colour(const std::filesystem::path& path,
                                              const std::optional<std::string>& colour);

}  // namespace plenko_audio::decode
