#pragma once
// The audio tests' real sound server: a private PulseAudio daemon or PipeWire (as
// PLENKO_AUDIO_SERVER says) with three null sinks, started by scripts/test-audio-server for one
// test process, and recordings of its sinks' monitors.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace plenko_test {

inline std::string audio_server_script() {
  return std::string(PLENKO_SOURCE_DIR) + "/scripts/test-audio-server";
}

// Starts a daemon in a folder of its own and points this process at it (PULSE_SERVER), so tests
// that run at the same time never share a server.
class SoundServer {
 public:
  SoundServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plenko-pulse-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::string command = audio_server_script() + " start " + dir_ + "/server";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return;
    char line[512] = {};
    if (std::fgets(line, sizeof line, pipe)) server_ = line;
    bool ok = ::pclose(pipe) == 0;
    while (!server_.empty() && (server_.back() == '\n' || server_.back() == '\r')) {
      server_.pop_back();
    }
    if (!ok) server_.clear();
    if (!server_.empty()) ::setenv("PULSE_SERVER", server_.c_str(), 1);
  }
  ~SoundServer() {
    if (dir_.empty()) return;
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ::unsetenv("PULSE_SERVER");
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool running() const { return !server_.empty(); }
  // Ends the server while its clients are connected, as a crash of it would.
  void stop() {
    std::string command = audio_server_script() + " stop " + dir_ + "/server";
    [[maybe_unused]] int rc = std::system(command.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string server_;
};

// Records one sink's monitor as raw float at the sink's rate (stereo unless told otherwise), with a
// short latency so that stopping it loses nothing. A recorder's latency lowers the sink's own (and
// on PipeWire the graph's quantum) when it is shorter: one longer than the playing streams ask for
// hears the sink as it runs without a recorder.
class MonitorRecording {
 public:
  MonitorRecording(const std::string& sink, std::uint32_t rate, std::filesystem::path file,
                   int channels = 2, int latency_ms = 20)
      : file_(std::move(file)) {
    std::vector<std::string> argv = {"parec",
                                     "-d",
                                     sink + ".monitor",
                                     "--latency-msec=" + std::to_string(latency_ms),
                                     "--format=float32le",
                                     "--channels=" + std::to_string(channels),
                                     "--rate=" + std::to_string(rate),
                                     "--raw"};
    // Four channels as the tests' four-channel sinks have them: libpulse's own default for four
    // differs, and PipeWire would remix the monitor into it.
    if (channels == 4) argv.push_back("--channel-map=front-left,front-right,rear-left,rear-right");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (::posix_spawnp(&pid_, "parec", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~MonitorRecording() { stop(); }
  // Waits until the monitor's samples reach the file: from then on nothing played is missed.
  bool wait_recording(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(file_, ec);
      if (!ec && size > 0) return true;
      if (pid_ <= 0 || std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Ends the recording and gives the samples.
  std::vector<float> stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return samples();
  }
  // The samples recorded so far; the recording goes on.
  std::vector<float> samples() const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

}  // namespace plenko_test
