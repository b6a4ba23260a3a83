#pragma once
// Small byte readers shared by the tag modules.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plenko_audio::tag_text {

// Size of an ID3v2 block in front of the data (10 + its synchsafe size) when `head` (at least
// 10 bytes) starts with a valid one.
std::optional<std::uint64_t> leading_id3_size(std::string_view head);

// A named pipe, a device or a socket (links followed): the tag library would wait on it for
// ever or search it without end, so tag reads and writes refuse it before it gets there.
bool is_special_file(const std::filesystem::path& path);

// At most `size` bytes from the start of the file, in one read; nothing when it cannot be read
// or is not a regular file (it is opened without blocking).
std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t size,
                                     std::uint64_t offset = 0);

}  // namespace plenko_audio::tag_text
