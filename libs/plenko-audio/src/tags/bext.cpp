// The WAV broadcast-extension chunk ("bext"): where it is, its CodingHistory text, and the
// retirement of the colour fragment older tools kept there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plenko_audio/bext.hpp"
#include "plenko_audio/colour_tag.hpp"
#include "plenko_core/file_io.hpp"
#include "plenko_core/unicode_text.hpp"
#include "staged_save.hpp"
#include "tag_text.hpp"

namespace plenko_audio::tags_other {
namespace fs = std::filesystem;
namespace {

// CodingHistory follows the fixed fields of a version 2 "bext" chunk.
constexpr std::uint64_t kCodingHistoryOffset = 602;

// Going through unsigned char stops a byte of 0x80 or more from being sign-extended into the
// higher bits. The bytes 5A 02 00 00 give 90 + 512 = 602.
std::uint32_t le32(std::string_view b) {
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
  return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}

// Owns one descriptor and closes it at the end of its scope unless released; a negative value
// means none. It can't be copied, since two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// early counts as failure.
bool pread_all(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Walks the chunks from byte 12 and returns the data offset and size of the first "bext", leaving
// out its 8-byte header. The RIFF header's own size field is not consulted; the real file length
// bounds the walk.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_bext(int fd) {
  char header[12];
  if (!pread_all(fd, header, 12, 0)) return std::nullopt;
  std::string_view h(header, 12);
  if (!h.starts_with("RIFF") || h.substr(8, 4) != "WAVE") return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t offset = 12;
  while (offset + 8 <= length) {
    char chunk[8];
    if (!pread_all(fd, chunk, 8, offset)) return std::nullopt;
    std::string_view c(chunk, 8);
    const std::uint64_t size = le32(c.substr(4));
    // A stored size that runs past the end is cut to the bytes present; the loop condition keeps
    // the subtraction from wrapping.
    if (c.starts_with("bext")) return std::pair{offset + 8, std::min(size, length - (offset + 8))};
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
    offset += 8 + size + (size & 1);  // no overflow: each term is below 2^33
  }
  return std::nullopt;
}

// The stored CodingHistory bytes, cut at the first zero byte.
std::optional<std::pair<std::uint64_t, std::string>> coding_history_bytes(int fd) {
  auto chunk = find_bext(fd);
  if (!chunk || chunk->second < kCodingHistoryOffset + 1) return std::nullopt;
  const std::uint64_t start = chunk->first + kCodingHistoryOffset;
  const std::uint64_t size = chunk->second - kCodingHistoryOffset;
  if (size > (std::uint64_t{1} << 30)) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!pread_all(fd, text.data(), text.size(), start)) return std::nullopt;
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return std::pair{start, std::move(text)};
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> bext_chunk(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return find_bext(fd.get());
}

std::optional<std::string> bext_coding_history(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto history = coding_history_bytes(fd.get());
  if (!history) return std::nullopt;
  return plenko_core::unicode_text::lossy_utf8(history->second);
}

// Succeeds without opening the file for writing when there is no history or no fragment in it.
std::expected<void, std::string> retire_bext_colour(const fs::path& path) {
  // In place: no creating and no truncating open; only the fragment's bytes change.
  std::optional<std::pair<std::uint64_t, std::string>> history;
  {
    Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() < 0) return std::unexpected(plenko_core::file_io::os_error_text(errno));
    history = coding_history_bytes(reader.get());
  }
  if (!history) return {};
  // The span counts raw stored bytes, so adding history->first gives file offsets; text repaired
  // by lossy_utf8 could have other lengths.
  auto span = colour_span(history->second);
  if (!span) return {};
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(plenko_core::file_io::os_error_text(errno));
  auto [start, end] = *span;
  const std::string& bytes = history->second;
  while (start > 0 && (bytes[start - 1] == ';' || bytes[start - 1] == ' ')) --start;
  // Spaces keep the length of the file and its chunks. In "A=PCM; Colour: RGB(1,2,3)" the span
  // starts at 7, the separators move it back to 5, and the 20 bytes up to 25 are blanked.
  std::string spaces(end - start, ' ');
  std::uint64_t at = history->first + start;
  const char* data = spaces.data();
  std::size_t left = spaces.size();
  while (left > 0) {
    ssize_t n = ::pwrite(fd.get(), data, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(plenko_core::file_io::os_error_text(n < 0 ? errno : EIO));
    data += n;
    left -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(plenko_core::file_io::os_error_text(errno));
  // Closed by hand so that an error is reported; release keeps the destructor from closing the
  // number again.
  if (::close(fd.release()) != 0)
    return std::unexpected(plenko_core::file_io::os_error_text(errno));
  return {};
}

}  // namespace plenko_audio::tags_other
