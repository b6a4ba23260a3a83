#include "startup_guard.hpp"

#include <cstdio>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"
#include "process_exit.hpp"

namespace velunda_plenko_lib::startup_guard {

std::atomic<bool> MAIN_SHOWN{false};

std::string timeout_message(const std::string& name, std::chrono::seconds deadline) {
  return fmt::format(
      "{} could not bring up its window within {} seconds and will close.\n\nPlease start it "
      "again. If this keeps happening, check that WebKitGTK is installed and working.",
      name, deadline.count());
}

void install(const std::string& name) {
  try {
    std::thread([name] {
      plenko_core::set_thread_name("startup-watchdog");
      std::this_thread::sleep_for(kWindowDeadline);
      if (MAIN_SHOWN.load()) return;
      std::fprintf(stderr, "%s\n", timeout_message(name, kWindowDeadline).c_str());
      exit_process(5);
    }).detach();
  } catch (const std::exception& e) {
    plenko_core::log::get("velunda_plenko_lib::startup_guard")
        ->warn("no start-up watchdog: {}", e.what());
  }
}

}  // namespace velunda_plenko_lib::startup_guard
