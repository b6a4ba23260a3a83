/*
 * Fills the command table with handlers that, apart from the version one, hand their work to the
 * task runner in the hooks and answer through a captured reply. Arguments are checked inside the
 * task, and the first failure is answered and ends it. An update that installs also calls the hook
 * that ends the program. The desktop hooks tie this to the shared command pool and the shell's
 * close.
 */
#include "update_commands.hpp"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "feedback.hpp"
#include "main_queue.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/log.hpp"
#include "shell.hpp"
#include "task_pool.hpp"
#include "version.hpp"

namespace velunda_plenko_lib {
namespace {

constexpr const char* kTarget = "velunda_plenko_lib::commands";

std::string missing_argument(std::string_view command, std::string_view key) {
  return fmt::format("command {} is missing the argument `{}`", command, key);
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid argument `{}` for command {}: {}", key, command, why);
}

// A text argument: present and a string.
std::expected<std::string, std::string> text_argument(const Json& args, std::string_view command,
                                                      std::string_view key) {
  // Arguments that are not an object count as missing, and the key is checked before at(), which
  // throws on an absent one.
  if (!args.is_object() || !args.contains(key)) {
    return std::unexpected(missing_argument(command, key));
  }
  auto text = plenko_core::json_read::as_string(args.at(key));
  if (!text) return std::unexpected(invalid_argument(command, key, text.error()));
  return *text;
}

// The probe reaches only web pages; any other scheme is answered without a request.
bool probe(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  return update::get_text(url).has_value();
}

}  // namespace

UpdateCommandHooks desktop_update_hooks(Shell& shell) {
  UpdateCommandHooks hooks;
  // Tasks share the command pool, so one may wait in its queue while all the pool's threads are
  // busy.
  hooks.run_task = [](std::function<void()> task) { command_pool().run(std::move(task)); };
  hooks.open_installer = update::open_with_desktop;
  // The hook is called from inside a task and close() never returns, so the close is posted to the
  // main queue and the task can still go on to its answer. The shell is held by reference and must
  // outlive the hooks.
  hooks.end_application = [&shell] { main_queue().post([&shell] { shell.close(); }); };
  return hooks;
}

void register_update_and_feedback_commands(CommandTable& table, UpdateCommandHooks hooks) {
  // The handlers stay in the table after this function returns, so they and their tasks share one
  // read-only copy of the hooks.
  auto hooks_ptr = std::make_shared<const UpdateCommandHooks>(std::move(hooks));

  // Every task answers its call whatever happens inside it.
  auto task = [hooks_ptr](Reply reply, std::function<void()> work) {
    hooks_ptr->run_task([reply, work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& e) {
        plenko_core::log::get(kTarget)->error("command task failed: {}", e.what());
        reply.fail(e.what());
      }
    });
  };

  // Synchronous and infallible: the page shows it in the bottom bar and the About dialog.
  table.add("app_version",
            [](const Json&, Reply reply) { reply.ok(Json(std::string(version::kAppVersion))); });

  table.add("check_update", [task](const Json&, Reply reply) {
    task(reply, [reply] { reply.ok(update::to_json(update::check_update())); });
  });

  table.add("run_update", [task, hooks_ptr](const Json& args, Reply reply) {
    // The task may run after the handler has returned, so it holds its own copy of the arguments
    // rather than the reference.
    task(reply, [args, reply, hooks_ptr] {
      auto url = text_argument(args, "run_update", "url");
      if (!url) return reply.fail(url.error());
      auto sha256 = text_argument(args, "run_update", "sha256");
      if (!sha256) return reply.fail(sha256.error());
      // Both arguments are known to be strings here. A failed install returns before the end hook,
      // so the program keeps running and the page gets the error.
      if (auto installed = update::install_update(*url, *sha256, hooks_ptr->open_installer);
          !installed) {
        return reply.fail(installed.error());
      }
      // The installer is open: the program ends as on a close request, so the page rarely
      // sees this answer.
      hooks_ptr->end_application();
      reply.ok_null();
    });
  });

  table.add("send_feedback", [task](const Json& args, Reply reply) {
    task(reply, [args, reply] {
      if (!args.is_object() || !args.contains("payload")) {
        return reply.fail(missing_argument("send_feedback", "payload"));
      }
      auto payload = read_feedback_payload(args.at("payload"));
      if (!payload)
        return reply.fail(invalid_argument("send_feedback", "payload", payload.error()));
      if (auto sent = send_feedback(*payload); !sent) return reply.fail(sent.error());
      reply.ok_null();
    });
  });

  table.add("probe_url", [task](const Json& args, Reply reply) {
    task(reply, [args, reply] {
      auto url = text_argument(args, "probe_url", "url");
      if (!url) return reply.fail(url.error());
      // An unreachable page is a successful answer of false; the call fails only when the argument
      // is missing or not a string, or the task throws.
      reply.ok(Json(probe(*url)));
    });
  });
}

}  // namespace velunda_plenko_lib
