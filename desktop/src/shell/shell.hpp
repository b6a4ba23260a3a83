#pragma once
// The desktop shell: one GTK application with one window holding the web view, the embedded
// assets served on our own scheme, the bridge between page and commands, single-instance
// activation, window state and the close.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "commands.hpp"
#include "page_bridge.hpp"
#include "page_lost_notice.hpp"
#include "page_restarts.hpp"

typedef struct _GApplication GApplication;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCContext JSCContext;

namespace velunda_plenko_lib {

// The program's command-line options, read by the application from its arguments.
struct ShellOptions {
  // --automation: started by the WebDriver, the page may be driven from outside.
  bool automation = false;
};

class Shell {
 public:
  // Runs once on the main thread after the window exists and before the main loop turns,
  // so that no command can see the program half set up.
  using SetupHook = std::function<void(Shell&)>;
  // Runs on a close request before the process ends.
  using CloseHook = std::function<void()>;

  static Shell& create(AppContext context);
  static Shell& instance();

  CommandTable& commands() { return commands_; }
  const AppContext& context() const { return context_; }
  const ShellOptions& options() const { return options_; }
  void on_setup(SetupHook hook) { setup_ = std::move(hook); }
  void on_close(CloseHook hook) { close_ = std::move(hook); }

  // Queues one named event for the page; any thread, never blocks. Names other than lower-case
  // letters and hyphens are dropped.
  void emit(std::string_view name, std::string payload_json);

  // Runs the application until it ends; answers the exit code of a run that ended without
  // ending the process (a second start that handed over to the first).
  // Reads the options from the arguments, then runs the main loop until the application ends.
  int run(int argc, char** argv);

  // Shows and focuses the main window; marks the window as shown for the watchdog.
  std::expected<void, std::string> show_main_window();
  // A close request: the close hook, the window state, then the end with code 0.
  [[noreturn]] void close();

  GtkWindow* main_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool shown_before_page() const { return shown_before_page_; }

 private:
  explicit Shell(AppContext context);

  void startup();
  void activate();
  void build_window();
  void save_window_state();
  void load_home();
  // The page's web process crashed: load it again, or give it up for a while and say so.
  void page_crashed();
  // Loads a page that was given up again, in place of the notice.
  void retry_page();
  // Events wait here on the main loop for at most one frame and go to the page together in one
  // call: the page's cost is per call much more than per event.
  void queue_event(std::string name, std::string payload);
  // Hands every waiting event to the page now. Runs before any answer goes to the page, so an
  // answer never overtakes an event raised before it.
  void flush_events();

  static int on_local_options(GApplication*, GVariantDict* options, void* self);
  static void on_startup(GtkApplication*, void* self);
  static void on_activate(GtkApplication*, void* self);

  AppContext context_;
  ShellOptions options_;
  CommandTable commands_;
  SetupHook setup_;
  CloseHook close_;
  std::string token_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  JSCContext* script_context_ = nullptr;  // the engine's, kept (see the message handler)
  GtkWidget* stack_ = nullptr;  // the view, or the notice in its place while the page is given up
  std::unique_ptr<PageLostNotice> notice_;
  PageRestarts page_restarts_;
  std::vector<PageEvent> events_;  // raised, not yet handed to the page
  unsigned event_timer_ = 0;
  int activations_ = 0;
  bool showing_ = false;
  bool shown_before_page_ = false;
  // The window's last size and position while neither maximised nor full screen.
  int normal_width_ = 0;
  int normal_height_ = 0;
  int normal_x_ = 0;
  int normal_y_ = 0;
  bool placed_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;

  friend struct ShellCallbacks;
};

}  // namespace velunda_plenko_lib
