/*
 * Reads a few bytes of a file with plain system calls and measures a leading ID3v2 block in them,
 * so callers can judge the content before TagLib opens the file.
 */
#include "tag_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plenko_audio::tag_text {
std::optional<std::uint64_t> leading_id3_size(std::string_view head) {
  if (head.size() < 10 || head.substr(0, 3) != "ID3") return std::nullopt;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    auto b = static_cast<unsigned char>(head[i]);
    if (b >= 0x80) return std::nullopt;
    // Each byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, and the function returns
    // 267 with the header added.
    size = (size << 7) | b;
  }
  return size + 10;
}

bool is_special_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t size,
                                     std::uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string buffer(size, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  // A short file gives a shorter string, and an offset at or past the end an empty one, so callers
  // must check the size.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace plenko_audio::tag_text
