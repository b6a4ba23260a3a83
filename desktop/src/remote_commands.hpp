#pragma once
// The commands through which the page reads and changes the settings of the UDP remote, the
// allowed senders and the Control API, asks whether the Control API runs, and reads the machine
// identifier. Each is a thin wrapper around one operation of the remote-control hub.
#include <memory>

#include "commands.hpp"
#include "plenko_playout/control.hpp"

namespace velunda_plenko_lib {

void register_remote_commands(CommandTable& table,
                              std::shared_ptr<plenko_playout::control::Control> control);

}  // namespace velunda_plenko_lib
