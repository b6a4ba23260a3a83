#pragma once
// What the playout tests share: a private sound server with its three null sinks, a temporary
// HOME for settings.json, tone files, and a recorder of playout events.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plenko_playout/audio_state.hpp"
#include "plenko_playout/event.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"
#include "plenko_testing/test_support.hpp"

namespace plenko_test {

// What a pactl command printed (the test's own sound server, through PULSE_SERVER).
inline std::string pactl(const std::string& args) {
  std::string out;
  FILE* pipe = ::popen(("pactl " + args + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// The first field (an index) of the first line that holds `needle`.
inline std::string first_field_of_line_with(const std::string& listing, const std::string& needle) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(needle) != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return "";
}

// Takes a null sink of the test server away, as a card that is unplugged; false when it has none.
inline bool unload_sink(const std::string& name) {
  const std::string module =
      first_field_of_line_with(pactl("list short modules"), "sink_name=" + name);
  if (module.empty()) return false;
  pactl("unload-module " + module);
  return true;
}

// Brings a null sink back, described by one word.
inline void load_sink(const std::string& name, const std::string& description) {
  pactl("load-module module-null-sink sink_name=" + name +
        " format=float32le rate=48000 sink_properties=device.description=" + description);
}

class PlayoutRecorder {
 public:
  plenko_playout::Reporter reporter() {
    return plenko_playout::Reporter([this](plenko_playout::Event e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    });
  }
  std::vector<plenko_playout::Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::vector<plenko_playout::events::CartStatus> statuses() {
    std::vector<plenko_playout::events::CartStatus> out;
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      if (auto* s = std::get_if<plenko_playout::events::CartStatus>(&e)) out.push_back(*s);
    }
    return out;
  }
  template <typename T>
  std::size_t count() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<plenko_playout::Event> events_;
};

// A sound server, a HOME of its own and a folder for files, for one test.
class PlayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.running()) << "the test sound server did not start"; }

  // A stereo tone of `seconds` at 44.1 kHz, with `amplitude` on both channels.
  std::string tone(const std::string& name, double seconds = 1.0, double amplitude = 0.5) {
    const std::string path = dir.file(name + ".wav");
    const std::string expr = std::to_string(amplitude) + "*sin(2*PI*1000*t)";
    EXPECT_TRUE(make_wav(path, expr, expr, seconds, 44100));
    return path;
  }

  void write_settings(const std::string& text) {
    write_file(home.config() / "settings.json", text);
  }
  std::string settings_text() { return read_file(home.config() / "settings.json"); }

  SoundServer server;
  TempHome home;
  TempDir dir;
  PlayoutRecorder events;
  plenko_playout::Reporter reporter = events.reporter();
};

}  // namespace plenko_test
