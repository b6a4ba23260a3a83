#pragma once

namespace velunda_plenko_lib {

// Starts the program and runs it until it ends; returns only by ending the process.
// "--automation" lets the WebDriver drive the window.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velunda_plenko_lib
