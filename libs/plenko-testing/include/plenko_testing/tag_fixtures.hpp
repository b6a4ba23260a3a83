#pragma once
// Audio fixtures made with the ffmpeg command, and small readers for the bytes that tag writes
// produce (ID3v2 frames, RIFF/AIFF chunks), so tests check the files and not the library.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plenko_testing/test_support.hpp"

namespace plenko_tag_test {
namespace fs = std::filesystem;

// A fresh folder, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plenko-tags-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Container extension -> encoder arguments. A half-second stereo tone after some silence.
inline std::string encoder_arguments(const std::string& ext) {
  if (ext == ".mp3") return "-c:a libmp3lame -b:a 128k";
  if (ext == ".mp2") return "-c:a mp2 -b:a 128k -f mp2";
  if (ext == ".wav") return "-c:a pcm_s16le";
  if (ext == ".aiff" || ext == ".aif") return "-c:a pcm_s16be -f aiff";
  if (ext == ".flac") return "-c:a flac";
  if (ext == ".ogg") return "-c:a libvorbis -q:a 2";
  if (ext == ".m4a") return "-c:a aac -b:a 96k";
  if (ext == ".aac") return "-c:a aac -b:a 96k -f adts";
  return "";
}

// Every distinct fixture is encoded by ffmpeg once per test process and copied from then on;
// the decoded samples of an untouched fixture are likewise kept, keyed by its exact bytes.
class FixtureCache {
 public:
  static FixtureCache& instance() {
    static FixtureCache cache;
    return cache;
  }

  // A fresh copy of the fixture for `name`'s container and the extra encoder arguments.
  fs::path copy_to(const fs::path& out, const std::string& extra) {
    std::lock_guard guard(mutex_);
    const std::string ext = fs::path(out).extension().string();
    const std::string key = ext + "|" + extra;
    auto it = made_.find(key);
    if (it == made_.end()) {
      fs::path file = dir_.path() / ("fixture" + std::to_string(made_.size()) + ext);
      std::string cmd =
          "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
          "'aevalsrc=if(gt(t\\,0.1)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=0.6' -ac 2 " +
          extra + " " + encoder_arguments(ext) + " '" + file.string() + "' </dev/null";
      int status = std::system(cmd.c_str());
      EXPECT_EQ(status, 0) << cmd;
      if (status != 0) return out;
      it = made_.emplace(key, Made{file, plenko_test::read_file(file), {}}).first;
    }
    std::error_code ec;
    fs::copy_file(it->second.file, out, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    return out;
  }

  // The samples of a file that is byte for byte an untouched fixture, decoded once.
  template <typename Decode>
  std::string pcm_of(const std::string& bytes, Decode decode) {
    std::lock_guard guard(mutex_);
    for (auto& [key, made] : made_) {
      if (made.bytes != bytes) continue;
      if (made.pcm.empty()) made.pcm = decode(made.file);
      return made.pcm;
    }
    return {};
  }

 private:
  struct Made {
    fs::path file;
    std::string bytes;
    std::string pcm;
  };
  FixtureCache() = default;
  std::mutex mutex_;
  TempDir dir_;
  std::map<std::string, Made> made_;
};

inline fs::path make_audio(const fs::path& dir, const std::string& name,
                           const std::string& extra = "") {
  return FixtureCache::instance().copy_to(dir / name, extra);
}

inline std::string decode_pcm_uncached(const fs::path& file) {
  return run_capture("ffmpeg -hide_banner -loglevel error -i '" + file.string() +
                     "' -map 0:a -f s16le -ac 2 - </dev/null");
}

// The decoded audio as raw stereo 16-bit PCM.
inline std::string decode_pcm(const fs::path& file) {
  std::string pcm =
      FixtureCache::instance().pcm_of(plenko_test::read_file(file), decode_pcm_uncached);
  return pcm.empty() ? decode_pcm_uncached(file) : pcm;
}

// A format tag as ffprobe reads it (an independent reader).
inline std::string probe_tag(const fs::path& file, const std::string& key) {
  std::string out =
      run_capture("ffprobe -v error -show_entries format_tags=" + key + ":stream_tags=" + key +
                  " -of default=nw=1:nk=1 '" + file.string() + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

inline std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
inline std::uint32_t le32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}
inline std::string le32_bytes(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}
inline std::string be32_bytes(std::uint32_t v) {
  return {static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

struct Frame {
  std::string id;
  std::string data;
};
struct Id3Bytes {
  int major = 0;
  int flags = 0;
  std::vector<Frame> frames;
};

// Parses an ID3v2.3 tag at `at` (no unsynchronisation, no extended header).
inline std::optional<Id3Bytes> parse_id3v23(const std::string& b, std::size_t at = 0) {
  if (b.size() < at + 10 || b.compare(at, 3, "ID3") != 0) return std::nullopt;
  Id3Bytes out;
  out.major = static_cast<unsigned char>(b[at + 3]);
  out.flags = static_cast<unsigned char>(b[at + 5]);
  std::size_t size = 0;
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(b[at + i]) & 0x7F);
  std::size_t pos = at + 10, end = at + 10 + size;
  if (end > b.size()) return std::nullopt;
  while (pos + 10 <= end && b[pos] != '\0') {
    std::string id = b.substr(pos, 4);
    std::size_t len = be32(b, pos + 4);
    if (pos + 10 + len > end) return std::nullopt;
    out.frames.push_back({id, b.substr(pos + 10, len)});
    pos += 10 + len;
  }
  return out;
}

struct Chunk {
  std::string id;
  std::size_t offset;  // of the chunk's data
  std::size_t size;
};

// The chunks of a RIFF (little-endian sizes) or FORM (big-endian sizes) file.
inline std::vector<Chunk> chunks(const std::string& b) {
  std::vector<Chunk> out;
  bool big = b.compare(0, 4, "FORM") == 0;
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::size_t size = big ? be32(b, pos + 4) : le32(b, pos + 4);
    out.push_back({b.substr(pos, 4), pos + 8, size});
    pos += 8 + size + (size & 1);
  }
  return out;
}

inline std::optional<Chunk> find_chunk(const std::string& b, const std::string& id) {
  for (const auto& c : chunks(b))
    if (c.id == id) return c;
  return std::nullopt;
}

// Everything in the folder besides the names given.
inline std::vector<std::string> other_entries(const fs::path& dir,
                                              const std::vector<std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), n) == expected.end()) out.push_back(n);
  }
  return out;
}

inline std::string tag_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace plenko_tag_test
