#pragma once
// Test helpers shared by the core's tests: a temporary HOME and a log record catcher.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "plenko_core/log.hpp"

namespace plenko_test {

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
    if (had_home_) ::setenv("HOME", old_home_.c_str(), 1); else ::unsetenv("HOME");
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
  LogCatcher() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%l %n: %v");
    plenko_core::log::add_sink(sink_);
  }
  ~LogCatcher() { plenko_core::log::remove_sink(sink_); }
  std::string text() {
    sink_->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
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
