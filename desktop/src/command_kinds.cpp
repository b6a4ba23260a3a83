/*
 * Wraps a command body for the table, either called directly or packed into a pool task that turns
 * exceptions into failure answers. A direct body has no such catch, so what it throws reaches the
 * table's caller.
 */
#include "command_kinds.hpp"

#include <exception>
#include <system_error>

#include "plenko_core/log.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {

void add_main_command(CommandTable& table, std::string name, CommandBody body) {
  table.add(std::move(name),
            [body = std::move(body)](const Json& args, Reply reply) { body(args, reply); });
}

void add_task_command(CommandTable& table, TaskPool& pool, std::string name, std::string failure,
                      CommandBody body) {
  table.add(name, [&pool, name, failure = std::move(failure), body = std::move(body)](
                      const Json& args, Reply reply) {
    // Everything is captured by copy, since the task can outlive the call and its `args`.
    auto task = [name, failure, body, args, reply] {
      try {
        body(args, reply);
      } catch (const std::exception& e) {
        plenko_core::log::get("velunda_plenko_lib::commands")
            ->error("command {} failed: {}", name, e.what());
        reply.fail(failure + e.what());
      } catch (...) {
        reply.fail(failure + "unknown failure");
      }
    };
    try {
      pool.run(std::move(task));
    } catch (const std::system_error& e) {
      // The task was moved away, but this `reply` and `failure` are separate copies and still
      // usable.
      reply.fail(failure + e.what());
    }
  });
}

std::string task_failure(const std::string& name) {
  return name + ": task panicked: ";
}

}  // namespace velunda_plenko_lib
