/*
 * A background thread waits for the window deadline and then reads the shown flag once. If the
 * flag is still false, it writes the message to standard error and ends the process with code 5.
 * Setting the flag does not wake the thread; only stop() ends the wait early, through the thread's
 * stop token.
 */
#include "startup_guard.hpp"

#include <cstdio>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <stop_token>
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

namespace {
// Either ends the process, returns once the deadline has passed with the window shown, or is
// stopped with the program's services.
std::jthread watchdog;
}  // namespace

void install(const std::string& name) {
  try {
    watchdog = std::jthread([name](std::stop_token stop) {
      plenko_core::set_thread_name("startup-watchdog");
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // The predicate is constantly false, so a spurious wake-up just resumes the wait. It ends at
      // the deadline or on a stop request, and the next line tells these apart.
      never.wait_for(lock, stop, kWindowDeadline, [] { return false; });
      if (stop.stop_requested() || MAIN_SHOWN.load()) return;
      std::fprintf(stderr, "%s\n", timeout_message(name, kWindowDeadline).c_str());
      exit_process(5);
    });
  } catch (const std::exception& e) {
    plenko_core::log::get("velunda_plenko_lib::startup_guard")
        ->warn("no start-up watchdog: {}", e.what());
  }
}

void stop() {
  // The request comes first because a join alone would block until the deadline. Without a started
  // thread, or on a second call, both steps do nothing.
  watchdog.request_stop();
  if (watchdog.joinable()) watchdog.join();
}

}  // namespace velunda_plenko_lib::startup_guard
