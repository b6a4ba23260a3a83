// Commands that exist only while the program is driven by the WebDriver: they let the
// whole-program tests look at the window and make the native side answer late and raise
// events. A normal start never has them.
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "command_handlers.hpp"
#include "shell.hpp"
#include "startup_guard.hpp"

namespace velunda_plenko_lib::handlers {

// Answers its `value` after `delayMs`.
void automation_echo(const Args& a, const CommandServices&, const Reply& reply) {
  const Json& args = a.raw();
  Json value = args.value("value", Json());
  std::this_thread::sleep_for(std::chrono::milliseconds(args.value("delayMs", 0)));
  reply.ok(value);
}

// Fails with `error`.
void automation_fail(const Args& a, const CommandServices&, const Reply& reply) {
  reply.fail(a.raw().value("error", std::string("failed")));
}

// Emits each of `events` ({name, payload}), then answers "done".
void automation_emit(const Args& a, const CommandServices& s, const Reply& reply) {
  for (const auto& e : a.raw().value("events", Json::array())) {
    s.shell->emit(e.value("name", std::string()), e.value("payload", Json()).dump());
  }
  reply.ok(Json("done"));
}

// Resizes the window as an operator would.
void automation_resize(const Args& a, const CommandServices& s, const Reply& reply) {
  if (GtkWindow* window = s.shell->main_window()) {
    gtk_window_resize(window, a.raw().value("width", 1280), a.raw().value("height", 800));
  }
  reply.ok_null();
}

// Hides the window, as a window that the page has not shown yet.
void automation_hide(const Args&, const CommandServices& s, const Reply& reply) {
  if (GtkWindow* window = s.shell->main_window()) gtk_widget_hide(GTK_WIDGET(window));
  reply.ok_null();
}

void automation_window(const Args&, const CommandServices& s, const Reply& reply) {
  GtkWindow* window = s.shell->main_window();
  Json out;
  out["visible"] = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  out["active"] = window != nullptr && gtk_window_is_active(window);
  out["shownByPage"] = startup_guard::MAIN_SHOWN.load();
  out["shownBeforePage"] = s.shell->shown_before_page();
  int width = 0;
  int height = 0;
  if (window != nullptr) gtk_window_get_size(window, &width, &height);
  out["width"] = width;
  out["height"] = height;
  reply.ok(out);
}

}  // namespace velunda_plenko_lib::handlers
