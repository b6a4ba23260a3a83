/*
 * Keeps a mutex-guarded list of running services with their stop callbacks. Stopping takes the
 * whole list, runs the callbacks from the newest to the oldest, then logs the threads that Linux
 * still lists for the process.
 */
#include "services.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {

void Services::started(std::string name, Stop stop) {
  std::lock_guard lock(mutex_);
  running_.emplace_back(std::move(name), std::move(stop));
}

void Services::stop_all() {
  std::vector<std::pair<std::string, Stop>> stopping;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the list under the lock and the callbacks run without it, so a stop that
    // calls back into this object does not deadlock.
    stopping.swap(running_);
  }
  auto log = plenko_core::log::get("velunda_plenko_lib::services");
  for (auto it = stopping.rbegin(); it != stopping.rend(); ++it) {
    try {
      if (it->second) it->second();
      log->info("{} stopped", it->first);
    } catch (const std::exception& e) {
      log->error("stopping {}: {}", it->first, e.what());
    }
  }
  log->info("threads left at the end: {}", thread_names());
}

std::string thread_names() {
  std::vector<std::string> names;
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended after being listed yields no line and is left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

std::vector<std::string> Services::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, stop] : running_) out.push_back(name);
  return out;
}

}  // namespace velunda_plenko_lib
