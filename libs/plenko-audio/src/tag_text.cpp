/*
 * Trims Unicode white space from UTF-8 text, lowers ASCII letters, sizes a leading ID3v2 tag and
 * reads files whole or in part. Both trims step through code points with decode_at and return
 * views into the caller's text, so that text must outlive the result. The two readers open and
 * close their own descriptor in each call and share no state.
 */
#include "tag_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace plenko_audio::tag_text {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `i`, with its length; invalid bytes are not white space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c < 0x80             ? 1
                  : (c & 0xE0) == 0xC0 ? 2
                  : (c & 0xF0) == 0xE0 ? 3
                  : (c & 0xF8) == 0xF0 ? 4
                                       : 1;
  // A sequence cut off by the end of the text counts as one invalid byte, which keeps the loop
  // below inside the view.
  if (i + n > s.size()) n = 1;
  // The mask keeps the payload bits of the lead byte: for E3 80 80, n is 3, the mask 0x0F leaves
  // 3, and two shifts by 6 give 0x3000.
  std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  *len = n;
  return n == 1 && c >= 0x80 ? 0xFFFD : cp;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, i, &len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t len = 1;
    std::uint32_t cp = decode_at(text, start, &len);
    // The code point must end exactly at end. In a space followed by a stray 0x80, the step back
    // lands on the space with length 1, not 2, so nothing is cut.
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::optional<std::uint64_t> leading_id3_size(std::string_view head) {
  if (head.size() < 10 || head.substr(0, 3) != "ID3") return std::nullopt;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    auto b = static_cast<unsigned char>(head[i]);
    if (b >= 0x80) return std::nullopt;
    // Seven bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257, and the 10 header bytes make it
    // 267.
    size = (size << 7) | b;
  }
  return size + 10;
}

std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t size,
                                     std::uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buffer(size, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  // Fewer bytes than asked for come back near the end of the file, none at or past it.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto error = [](int err) { return std::error_code(err, std::generic_category()).message(); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error(errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's error is kept first.
      int err = errno;
      ::close(fd);
      return std::unexpected(error(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace plenko_audio::tag_text
