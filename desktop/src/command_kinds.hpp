#pragma once
// How a command runs: on the main thread inside the call, or as a task on the command pool
// that answers later. A task that throws answers its command's failure text followed by what
// was thrown; every call is answered.
#include <string>

#include "commands.hpp"

namespace velunda_plenko_lib {

class TaskPool;

using CommandBody = std::function<void(const Json& args, const Reply& reply)>;

// Runs on the main thread, inside the call.
void add_main_command(CommandTable& table, std::string name, CommandBody body);

// Runs on the pool. `failure` starts the answer when the body throws, e.g.
// "cart_play: decode task panicked: ".
void add_task_command(CommandTable& table, TaskPool& pool, std::string name, std::string failure,
                      CommandBody body);

// The usual failure start of a pooled command: "{name}: task panicked: ".
std::string task_failure(const std::string& name);

}  // namespace velunda_plenko_lib
