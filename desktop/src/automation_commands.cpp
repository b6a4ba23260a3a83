/*
 * Registers handlers that let a test drive the window and have answers and events come from a pool
 * thread. Echo and emit copy what they need into a pool task, so their answer can come after the
 * handler has returned; the other handlers answer inside the call and keep their GTK calls there,
 * since GTK belongs to the main thread. The shell is captured by reference and must outlive the
 * handlers and their tasks.
 */
#include "automation_commands.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <exception>
#include <thread>

#include "commands.hpp"
#include "shell.hpp"
#include "startup_guard.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {

void register_automation_commands(CommandTable& table, Shell& shell) {
  // Answers its `value` from another thread after `delayMs`.
  table.add("automation_echo", [](const Json& args, Reply reply) {
    // Copied out first, because `args` is a reference the delayed task must not rely on.
    Json value = args.value("value", Json());
    auto delay = std::chrono::milliseconds(args.value("delayMs", 0));
    command_pool().run([value, delay, reply] {
      std::this_thread::sleep_for(delay);
      reply.ok(value);
    });
  });

  // Fails with `error`.
  table.add("automation_fail", [](const Json& args, Reply reply) {
    reply.fail(args.value("error", std::string("failed")));
  });

  // Emits each of `events` ({name, payload}) from another thread, then answers "done".
  table.add("automation_emit", [&shell](const Json& args, Reply reply) {
    Json events = args.value("events", Json::array());
    command_pool().run([&shell, events, reply] {
      try {
        // Sent in list order; an entry that throws ends the loop and fails the call, while events
        // already emitted stay emitted. An entry without a payload goes out as the text "null".
        for (const auto& e : events) {
          shell.emit(e.value("name", std::string()), e.value("payload", Json()).dump());
        }
        reply.ok(Json("done"));
      } catch (const std::exception& error) {
        reply.fail(error.what());
      }
    });
  });

  // Resizes the window as an operator would.
  table.add("automation_resize", [&shell](const Json& args, Reply reply) {
    // With no window the resize is skipped and the call still answers null.
    if (GtkWindow* window = shell.main_window()) {
      gtk_window_resize(window, args.value("width", 1280), args.value("height", 800));
    }
    reply.ok_null();
  });

  // Hides the window, as a window that the page has not shown yet.
  table.add("automation_hide", [&shell](const Json&, Reply reply) {
    if (GtkWindow* window = shell.main_window()) gtk_widget_hide(GTK_WIDGET(window));
    reply.ok_null();
  });

  // Reports the window's state; with no window it answers not visible, not active and 0 by 0.
  table.add("automation_window", [&shell](const Json&, Reply reply) {
    GtkWindow* window = shell.main_window();
    Json out;
    out["visible"] = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
    out["active"] = window != nullptr && gtk_window_is_active(window);
    out["shownByPage"] = startup_guard::MAIN_SHOWN.load();
    out["shownBeforePage"] = shell.shown_before_page();
    int width = 0;
    int height = 0;
    if (window != nullptr) gtk_window_get_size(window, &width, &height);
    out["width"] = width;
    out["height"] = height;
    reply.ok(out);
  });
}

}  // namespace velunda_plenko_lib
