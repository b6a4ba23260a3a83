#pragma once
// Audio test files made at test time with the ffmpeg command: a tone after a known silence, in
// every format the product plays. Nothing binary is kept in the repository.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace plenko_test::audio {

// Runs a program with its arguments (no shell) and returns its exit status; -1 if it did not run.
// Its output goes to /dev/null unless `show_output` is set.
inline int run_program(const std::vector<std::string>& argv, bool show_output = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!show_output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One way of writing a file: its extension and the ffmpeg output options that choose the codec.
struct Format {
  std::string name;
  std::string extension;
  std::vector<std::string> options;
};

// Every format the product plays.
inline const std::vector<Format>& all_formats() {
  static const std::vector<Format> formats = {
      {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"mp2", "mp2", {"-c:a", "mp2", "-b:a", "192k"}},
      {"wav_pcm", "wav", {"-c:a", "pcm_s16le"}},
      {"wav_adpcm", "wav", {"-c:a", "adpcm_ms"}},
      {"flac", "flac", {"-c:a", "flac"}},
      {"ogg_vorbis", "ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
      {"m4a", "m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"aac", "aac", {"-c:a", "aac", "-b:a", "192k", "-f", "adts"}},
  };
  return formats;
}

inline const Format& format_named(const std::string& name) {
  for (const auto& f : all_formats())
    if (f.name == name) return f;
  std::abort();
}

// A signal for aevalsrc: one expression per channel (n is the frame index, s the rate).
struct Signal {
  std::vector<std::string> channels;
  std::string layout = "stereo";
  int rate = 44100;
  double seconds = 5.0;
};

// `silence` seconds of digital silence, then a cosine tone (so the first tone frame is at full
// amplitude) until `seconds`; left and right in opposite phase.
inline Signal tone_after_silence(double silence, double seconds, int rate = 44100,
                                 double amplitude = 0.5, double hz = 440) {
  const long start = std::lround(silence * rate);
  auto expr = [&](double sign) {
    return fmt::format("if(gte(n,{0}),{1}*cos(2*PI*{2}*(n-{0})/{3}),0)", start, sign * amplitude,
                       hz, rate);
  };
  return Signal{{expr(1), expr(-1)}, "stereo", rate, seconds};
}

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plenko-audio-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `signal` as `dir/stem.<ext>` in `format`, with extra ffmpeg output options (such as
// "-metadata title=..."), and returns the path; an empty path when ffmpeg failed.
inline std::filesystem::path make_audio_file(const std::filesystem::path& dir,
                                             const std::string& stem, const Format& format,
                                             const Signal& signal,
                                             const std::vector<std::string>& extra = {}) {
  std::string exprs;
  for (const auto& c : signal.channels) exprs += (exprs.empty() ? "" : "|") + c;
  const auto path = dir / (stem + "." + format.extension);
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   fmt::format("aevalsrc='{}':s={}:d={}:c={}", exprs, signal.rate,
                                               signal.seconds, signal.layout)};
  argv.insert(argv.end(), format.options.begin(), format.options.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path.string());
  if (run_program(argv) != 0) return {};
  return path;
}

}  // namespace plenko_test::audio
