#pragma once
// Files for the engine tests, made at test time with the ffmpeg command: exact levels in float
// WAV so that what comes out of the mixer can be compared sample by sample.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace plenko_test {

inline int run_quietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stereo float WAV file of `seconds` at `rate` whose channels follow ffmpeg's aevalsrc
// expressions (`left|right`, with t in seconds), such as "0.5|-0.25".
inline bool make_wav(const std::filesystem::path& path, const std::string& expressions,
                     double seconds, int rate) {
  return run_quietly({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                      "lavfi", "-i",
                      "aevalsrc=" + expressions + ":s=" + std::to_string(rate) +
                          ":d=" + std::to_string(seconds),
                      "-c:a", "pcm_f32le", path.string()}) == 0;
}

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/plenko-audio-test-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace plenko_test
