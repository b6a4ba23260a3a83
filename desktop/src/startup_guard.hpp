#pragma once
// The start-up watchdog: a program whose page never shows the window ends instead of hanging
// on invisibly.
#include <atomic>
#include <chrono>
#include <string>

namespace velunda_plenko_lib::startup_guard {

// Set once the page has shown the main window; never cleared.
extern std::atomic<bool> MAIN_SHOWN;

inline constexpr std::chrono::seconds kWindowDeadline{45};

// The text written to standard error when the window did not come up in time.
std::string timeout_message(const std::string& name, std::chrono::seconds deadline);

// Starts the "startup-watchdog" thread; a thread that cannot be made means no watchdog.
void install(const std::string& name);
// Ends the watchdog thread and waits for it; main thread only.
void stop();

}  // namespace velunda_plenko_lib::startup_guard
