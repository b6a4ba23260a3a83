#include "remote_commands.hpp"

#include <exception>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "plenko_core/machine_info.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {
namespace {

using plenko_playout::control::Control;
using OrderedJson = nlohmann::ordered_json;

// The `settings` argument read by its type's own reader; nothing is stored when it fails.
template <typename Read>
auto settings_argument(const Json& args, std::string_view command, Read read)
    -> decltype(read(args)) {
  if (!args.is_object() || !args.contains("settings")) {
    return std::unexpected(fmt::format("{}: the argument `settings` is missing", command));
  }
  auto value = read(args["settings"]);
  if (!value) {
    return std::unexpected(
        fmt::format("{}: the argument `settings` is not valid: {}", command, value.error()));
  }
  return value;
}

void answer(const Reply& reply, const std::expected<void, std::string>& done) {
  if (done) {
    reply.ok_null();
  } else {
    reply.fail(done.error());
  }
}

// Runs `work` on the command workers, so the main thread does not wait for it; whatever it
// throws becomes "{command}: task panicked: {what}".
template <typename Work>
void off_the_main_thread(const Reply& reply, std::string_view command, Work work) {
  auto run = [reply, command = std::string(command), work = std::move(work)]() mutable {
    try {
      work();
    } catch (const std::exception& e) {
      reply.fail(fmt::format("{}: task panicked: {}", command, e.what()));
    }
  };
  try {
    command_pool().run(std::move(run));
  } catch (const std::system_error& e) {
    reply.fail(fmt::format("{}: task panicked: {}", command, e.what()));
  }
}

}  // namespace

void register_remote_commands(CommandTable& table, std::shared_ptr<Control> control) {
  table.add("machine_serial", [](const Json&, Reply reply) {
    // The first call runs operating-system commands.
    off_the_main_thread(reply, "machine_serial", [reply] {
      reply.ok(OrderedJson(plenko_core::machine_info::hardware_serial()));
    });
  });

  table.add("get_udp_settings", [control](const Json&, Reply reply) {
    reply.ok(plenko_core::udp::to_json(control->udp_settings()));
  });
  table.add("set_udp_settings", [control](const Json& args, Reply reply) {
    auto settings =
        settings_argument(args, "set_udp_settings", plenko_core::udp::udp_settings_from_json);
    if (!settings) return reply.fail(settings.error());
    // Stopping the listener waits for its thread and a held port is retried for up to 500 ms.
    off_the_main_thread(reply, "set_udp_settings", [control, reply, settings = *settings] {
      answer(reply, control->apply_udp_settings(settings));
    });
  });

  table.add("get_remote_settings", [control](const Json&, Reply reply) {
    reply.ok(plenko_core::remote_access::to_json(control->remote_settings()));
  });
  table.add("set_remote_settings", [control](const Json& args, Reply reply) {
    auto settings = settings_argument(args, "set_remote_settings",
                                      plenko_core::remote_access::remote_settings_from_json);
    if (!settings) return reply.fail(settings.error());
    answer(reply, control->apply_remote_settings(*settings));
  });

  table.add("get_ws_api_settings", [control](const Json&, Reply reply) {
    reply.ok(plenko_core::ws_api::to_json(control->settings()));
  });
  table.add("set_ws_api_settings", [control](const Json& args, Reply reply) {
    auto settings = settings_argument(args, "set_ws_api_settings",
                                      plenko_core::ws_api::ws_api_settings_from_json);
    if (!settings) return reply.fail(settings.error());
    // Restarting the server waits for its listener: never on the main loop. The page reads the
    // outcome as before, from the answer and from ws_api_status.
    off_the_main_thread(reply, "set_ws_api_settings", [control, reply, settings = *settings] {
      answer(reply, control->apply_settings(settings));
    });
  });
  table.add("ws_api_status", [control](const Json&, Reply reply) {
    OrderedJson status;
    status["running"] = control->running();
    const auto error = control->error();
    status["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
    reply.ok(status);
  });
}

}  // namespace velunda_plenko_lib
