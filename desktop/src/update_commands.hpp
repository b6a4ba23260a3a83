#pragma once
// The page's commands for updates, feedback mail and the web-page probe: check_update,
// run_update, send_feedback and probe_url. Each runs as a task of its own off the main thread.
#include <functional>

#include "commands.hpp"
#include "update.hpp"

namespace velunda_plenko_lib {

class Shell;

struct UpdateCommandHooks {
  // Runs one command's task off the main thread.
  std::function<void(std::function<void()>)> run_task;
  update::OpenInstaller open_installer;
  // Ends the program once an installer has been opened.
  std::function<void()> end_application;
};

// The desktop's own: a thread per task, xdg-open, and the shell's close with exit code 0.
UpdateCommandHooks desktop_update_hooks(Shell& shell);

void register_update_and_feedback_commands(CommandTable& table, UpdateCommandHooks hooks);

}  // namespace velunda_plenko_lib
