#pragma once
// Test helpers shared by the core's tests: a temporary HOME and a log record catcher.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "plenko_core/log.hpp"

namespace plenko_test {

// Polls `done` every 10 ms for up to `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A fresh temporary folder set as HOME for the lifetime of the object.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plenko-test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("HOME");
    if (old) old_home_ = old;
    had_home_ = old != nullptr;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (had_home_)
      ::setenv("HOME", old_home_.c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path config() const {
    return dir_ / "Library" / "Application Support" / "Korvane" / "Velunda" / "Plenko";
  }

 private:
  std::filesystem::path dir_;
  std::string old_home_;
  bool had_home_ = false;
};

// Collects every log record written while it lives.
class LogCatcher {
 public:
  LogCatcher() : sink_(std::make_shared<Sink>()) {
    sink_->set_pattern("%l %n: %v");
    plenko_core::log::add_sink(sink_);
  }
  ~LogCatcher() { plenko_core::log::remove_sink(sink_); }
  std::string text() { return sink_->captured(); }

 private:
  // Read under the sink's own lock: other threads (the library writer, the UDP listener) may be
  // logging through it meanwhile.
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string captured() {
      std::lock_guard lock(mutex_);
      return out_.str();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      out_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
    }
    void flush_() override {}

   private:
    std::ostringstream out_;
  };
  std::shared_ptr<Sink> sink_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace plenko_test
