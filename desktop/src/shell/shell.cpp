/*
 * Runs the application's window: a GTK main loop around one WebKit view that shows the embedded
 * page. startup() builds the window, starts the load and then runs the set-up; show_main_window()
 * brings the window on screen. Messages from the page arrive in ShellCallbacks::message, go
 * through dispatch() and are answered by way of the main queue, while emit() gathers events into
 * batches for the page. The window, the view and the list of waiting events are touched on the
 * main loop. When the web process crashes, PageRestarts chooses between a reload and the notice,
 * and close() saves the window's state and ends the process.
 */
#include "shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>

#include "drag_drop.hpp"
#include "file_dialogs.hpp"
#include "main_queue.hpp"
#include "page_bridge.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_store.hpp"
#include "process_exit.hpp"
#include "startup_guard.hpp"
#include "window_state.hpp"

namespace velunda_plenko_lib {
namespace {

constexpr const char* kTarget = "velunda_plenko_lib::shell";
// Set by create(), which has to run before instance() is used.
Shell* the_shell = nullptr;

auto logger() {
  return plenko_core::log::get(kTarget);
}

bool own_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

std::string data_folder(const char* base) {
  char* path = g_build_filename(base, "velunda-plenko", nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

// Any status but 200 is sent with the reason "Not Found". The stream takes its own reference to
// `bytes`, so the caller still has to drop the one it holds.
void finish_response(WebKitURISchemeRequest* request, GBytes* bytes, int status,
                     const std::string& content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Turns on one of the web engine's optional features by its name; one this engine does not
// have is left alone.
void enable_feature(WebKitSettings* settings, std::string_view identifier, bool on = true) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, on ? TRUE : FALSE);
      break;
    }
  }
  // The features belong to the list and must not be used once it is released.
  webkit_feature_list_unref(features);
}

// The page's language as the page keeps it in the settings; the page's own default otherwise.
std::string page_language() {
  auto settings = plenko_core::config::settings_store().document();
  // end() stands for "not found" in both branches, so a document that is no object and one without
  // the key take the same way to "en", as does a value that is not a string.
  auto it = settings->is_object() ? settings->find("language") : settings->end();
  return it != settings->end() && it->is_string() ? it->get<std::string>() : "en";
}

}  // namespace

// The GTK and WebKit callbacks, with access to the shell. Each one catches what escapes: an
// exception must never unwind into the toolkit.
struct ShellCallbacks {
  // An address that yields no path, a path with no asset and an exception on the way all lead to
  // the 404 at the end. The request has to be finished in these cases too, or the page would go on
  // waiting for it.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    try {
      auto path = asset_path_of(uri ? uri : "");
      auto asset = path ? shell->context_.assets.get(*path) : std::nullopt;
      if (asset) {
        finish_response(request, asset->bytes, 200, asset->content_type);
        g_bytes_unref(asset->bytes);
        return;
      }
    } catch (const std::exception& e) {
      logger()->error("serving {}: {}", uri ? uri : "?", e.what());
    }
    // A miss is an error the page sees, never some other page in its place.
    logger()->warn("no embedded file for {}", uri ? uri : "?");
    GBytes* empty = g_bytes_new_static("", 0);
    finish_response(request, empty, 404, "text/plain");
    g_bytes_unref(empty);
  }

  // Handles one message from the page: accept_message() decides first, and only a call it returns
  // reaches dispatch(). TRUE tells WebKit that the reply is taken care of here, even when the
  // answer is sent long after this function has returned.
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    try {
      // The address comes from the view and not from the message, so a message has no say in it.
      // Without a view or an address the check gets an empty text.
      const char* page = shell->view_ ? webkit_web_view_get_uri(shell->view_) : nullptr;
      char* json = jsc_value_to_json(value, 0);
      auto call = accept_message(json ? json : "", shell->token_, page ? page : "");
      g_free(json);
      if (!call) {
        logger()->warn("refused a command message that did not come from the application's page");
        shell->flush_events();
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
      }
      // The value only lends its context, and the reply is lent for the length of this callback. A
      // command may answer later, so a reference to each is held until the answer has been sent.
      JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
      // The engine lets its script context go once nothing has used it for a while, which
      // happens only while the page is away; a reference kept for the life of the window
      // spares the engine tearing its machine down and building it again each time.
      if (shell->script_context_ == nullptr) {
        shell->script_context_ = JSC_CONTEXT(g_object_ref(context));
      }
      webkit_script_message_reply_ref(reply);
      // Runs on the main loop, once: the first Send that is used takes both references.
      auto settle = [shell, context, reply](std::string wire) {
        // Works in two steps: the outer call only stores the finished text and touches no WebKit
        // object, and the closure it returns does the JavaScript work when the main queue runs it.
        return [shell, context, reply, wire = std::move(wire)] {
          // Waiting events go ahead of the answer. Left to the timer, an event raised by the
          // command could reach the page up to 16 ms after the command's own answer.
          shell->flush_events();
          JSCValue* v = jsc_value_new_string(context, wire.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        };
      };
      // Offers two ways to answer: the first posts the text to the main queue when it is ready,
      // the second reserves a place in the queue now and fills it later. Both end in the same
      // closure from settle().
      Reply answer(
          [settle](bool ok, std::string text) { main_queue().post(settle(answer_text(ok, text))); },
          [settle]() -> Reply::Send {
            return [settle, place = main_queue().reserve()](bool ok, std::string text) {
              place.fill(settle(answer_text(ok, text)));
            };
          });
      dispatch(shell->commands_, call->cmd, call->args, answer);
    } catch (const std::exception& e) {
      logger()->error("command message: {}", e.what());
      shell->flush_events();
      webkit_script_message_reply_return_error_message(reply, e.what());
    }
    return TRUE;
  }

  // TRUE means that the decision has been made here, FALSE leaves it to WebKit. A navigation
  // without an address is refused like one that is not allowed.
  static gboolean policy(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Under the WebDriver, the tests' own pages on this machine stand in for outside
        // pages in frames.
        const bool test_page = shell->options_.automation && uri != nullptr &&
                               std::string_view(uri).starts_with("http://127.0.0.1:");
        if (uri != nullptr && (navigation_allowed(uri) || test_page)) {
          webkit_policy_decision_use(decision);
        } else {
          logger()->warn("navigation refused: {}", uri ? uri : "?");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // A link that asks for a window of its own ends here; the view does not follow it in place
        // either.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Nothing is ever downloaded into the window.
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  // Waits for the commit, because from then on the view's address is that of the document it
  // shows. load_home() leads to an address that own_page() accepts, so going back does not set off
  // another round.
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (own_page(uri)) return;
    // The window only ever shows our page: whatever took the main frame elsewhere, go back.
    logger()->warn("the window left the application's page for {}; loading it again",
                   uri ? uri : "?");
    static_cast<Shell*>(data)->load_home();
  }

  static void process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const bool abnormal =
        reason == WEBKIT_WEB_PROCESS_CRASHED || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    logger()->error("the web view's process ended ({})",
                    reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended");
    // An end that is neither a crash nor the memory limit was asked for through the API; it is
    // logged but does not count towards the restarts.
    if (!abnormal) return;
    try {
      shell->page_crashed();
    } catch (const std::exception& e) {
      logger()->error("after the page's crash: {}", e.what());
    }
  }

  // Returning no widget refuses the window that a script asks for with window.open().
  static GtkWidget* no_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
  }

  // A page that calls window.close() takes the same way out as the window's own close button.
  static void view_close(WebKitWebView*, gpointer data) { static_cast<Shell*>(data)->close(); }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->close();
  }

  // Keeps the size and place to return to: a window of 1200 x 800 that is maximized still has 1200
  // x 800 here, and that is what save_window_state() writes. A hidden window is skipped. FALSE
  // lets GTK go on with the event, which it needs for its own layout.
  static gboolean configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->maximized_ && !shell->fullscreen_ && gtk_widget_get_visible(widget)) {
      gtk_window_get_size(GTK_WINDOW(widget), &shell->normal_width_, &shell->normal_height_);
      gtk_window_get_position(GTK_WINDOW(widget), &shell->normal_x_, &shell->normal_y_);
      shell->placed_ = true;
    }
    return FALSE;
  }

  // Both flags are worked out afresh from the full new state. configure() relies on them to leave
  // the size of a maximized or fullscreen window out of the normal one.
  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    shell->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // showing_ is true only inside show_main_window(). A window mapped without it, before the main
  // window counts as shown, was brought up some other way, for example by a second start handled
  // in activate().
  static void map(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->showing_ && !startup_guard::MAIN_SHOWN.load()) shell->shown_before_page_ = true;
  }

  // Gives the session the view that already exists, so a test drives the real window and not a
  // fresh one.
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view_;
  }

  // Names the product to the session and connects the signal through which the session asks for a
  // view.
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_.config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), shell);
  }

  static gboolean event_tick(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Cleared before the flush, since this source ends with the return below. queue_event() starts
    // a timer only when it finds 0, so an id left here would keep later events from getting one,
    // even after an exception.
    shell->event_timer_ = 0;
    try {
      shell->flush_events();
    } catch (const std::exception& e) {
      logger()->error("handing events to the page: {}", e.what());
    }
    return G_SOURCE_REMOVE;
  }

  static void javascript_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The call has to be finished to release what it holds, though neither its result nor its
    // error is used.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    // A page that is loading or gone misses the event, as any listener that is not there yet.
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
  }
};

// One token serves for the life of the shell: the injected script, the check of messages and the
// delivery of events all use it, so a reloaded page works with the same one.
Shell::Shell(AppContext context) : context_(std::move(context)), token_(new_bridge_token()) {}

Shell& Shell::create(AppContext context) {
  // Never destroyed: the process ends while its threads still hold the shell.
  the_shell = new Shell(std::move(context));
  return *the_shell;
}

Shell& Shell::instance() {
  return *the_shell;
}

// Drops an event whose name is not valid or whose payload is not UTF-8, the only encoding a
// GVariant string may hold. The rest is handed to the main loop, so events_ is changed there and
// needs no lock.
void Shell::emit(std::string_view name, std::string payload_json) {
  if (!valid_event_name(name) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return;
  }
  main_queue().post([this, event = std::string(name), payload = std::move(payload_json)]() mutable {
    queue_event(std::move(event), std::move(payload));
  });
}

// About one frame at 60 Hz: the page draws what the events change once per frame anyway.
constexpr unsigned kEventTickMs = 16;

// Without a view the event is dropped, not kept for later. The first event starts the timer and
// those that follow join its batch: events at 0, 5 and 12 ms leave together in one call at about
// 16 ms.
void Shell::queue_event(std::string name, std::string payload) {
  if (view_ == nullptr) return;
  events_.push_back({std::move(name), std::move(payload)});
  if (event_timer_ == 0) {
    event_timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kEventTickMs, &ShellCallbacks::event_tick,
                                      this, nullptr);
  }
}

// Called by the timer and ahead of answers to the page. An answer that empties the list leaves the
// timer running; its tick then sends whatever has come in since, or returns at once.
void Shell::flush_events() {
  if (events_.empty() || view_ == nullptr) return;
  std::string batch = event_batch_text(events_);
  events_.clear();
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // WebKit turns the names in this dictionary into the parameters of the function body, so "key"
  // and "batch" have to be the names the body reads.
  g_variant_builder_add(&args, "{sv}", "key", g_variant_new_string(token_.c_str()));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  auto body = event_delivery_body();
  // The web view only borrows the arguments: the floating reference is ours to sink and drop,
  // or every event's payload stays on the heap for the life of the process.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
      &ShellCallbacks::javascript_done, nullptr);
  g_variant_unref(arguments);
}

// Options and signals have to be in place before g_application_run(), which parses the command
// line and then emits startup and activate. The identifier makes the application unique: a second
// process passes its activation to the first and ends without a startup of its own.
int Shell::run(int argc, char** argv) {
  app_ = gtk_application_new(context_.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  static const GOptionEntry kOptions[] = {
      {"automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
       "Let a WebDriver session drive the window", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_application_add_main_option_entries(G_APPLICATION(app_), kOptions);
  g_signal_connect(app_, "handle-local-options", G_CALLBACK(&Shell::on_local_options), this);
  g_signal_connect(app_, "startup", G_CALLBACK(&Shell::on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(&Shell::on_activate), this);
  return g_application_run(G_APPLICATION(app_), argc, argv);
}

// Runs before startup, so options_ is settled by the time build_window() reads it. The option
// names no variable to fill, which is why GLib puts it into `options`.
int Shell::on_local_options(GApplication*, GVariantDict* options, void* self) {
  static_cast<Shell*>(self)->options_.automation = g_variant_dict_contains(options, "automation");
  return -1;  // go on starting
}

void Shell::on_startup(GtkApplication*, void* self) {
  try {
    static_cast<Shell*>(self)->startup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    // A failed start leaves no window to go on with, so the process ends. A failed activation is
    // only logged, as the application is already running by then.
    exit_process(101);
  }
}

void Shell::on_activate(GtkApplication*, void* self) {
  try {
    static_cast<Shell*>(self)->activate();
  } catch (const std::exception& e) {
    logger()->error("activation: {}", e.what());
  }
}

void Shell::startup() {
  build_window();
  // The web process starts with the load and comes up while the set-up runs. The page cannot
  // reach a command before the set-up has registered them all: its messages are handled on
  // this thread, once the set-up has returned.
  load_home();
  if (setup_) setup_(*this);
}

void Shell::load_home() {
  std::string home = std::string(kOrigin) + "/" + context_.config.window.page;
  webkit_web_view_load_uri(view_, home.c_str());
}

// With three reloads allowed in 120 s, crashes at 0, 20 and 40 s each load the page again at once.
// A fourth at 60 s brings the notice with a pause of 10 s, and another crash soon after that retry
// makes the pause 20 s.
void Shell::page_crashed() {
  // The board comes back with whatever is on air: playout never depended on the page.
  auto decision = page_restarts_.crashed(PageRestarts::Clock::now());
  if (decision.reload) {
    logger()->warn("loading the page again");
    load_home();
    return;
  }
  // The count is 1 only for the crash that first gave the page up. That crash was not followed by
  // a reload, hence the one added to kMaxRestarts in the message: 4 crashes for 3 reloads.
  if (page_restarts_.give_ups() == 1) {
    logger()->error(
        "the page crashed {} times within {} s; showing that the board stopped and loading it "
        "again in {} s (playout goes on)",
        PageRestarts::kMaxRestarts + 1, PageRestarts::kSpan.count(), decision.pause.count());
  } else {
    logger()->error(
        "the page crashed again soon after it was loaded again; showing that the board stopped "
        "and loading it again in {} s (playout goes on)",
        decision.pause.count());
  }
  // The dead page would go on showing a board that looks alive: the notice takes its place.
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), "notice");
  // The language is read from the settings at each crash, so the notice follows a change made
  // since the last one.
  notice_->start(page_language(), decision.pause);
}

// Reached from the notice's button and from its timer. The time noted here decides how the next
// crash counts: one 90 s later lengthens the pause, one 130 s later is past the span and gets a
// plain reload again.
void Shell::retry_page() {
  logger()->warn("loading the page again after it was given up");
  page_restarts_.retried(PageRestarts::Clock::now());
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");
  load_home();
}

void Shell::activate() {
  // The first activation is this process's own start; every later one is a second start
  // handing over.
  if (++activations_ == 1 || window_ == nullptr) return;
  logger()->info("a second start brings the window to the front");
  // Between them these calls cover a window that is minimized, one that is hidden and one that
  // lies behind others.
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// Builds from the inside out: the web context with its scheme, the content manager with the bridge
// script, the view made from both, and last the window around it. The window itself stays hidden
// here; only its contents are marked visible.
void Shell::build_window() {
  const auto& cfg = context_.config;
  auto data_dir = data_folder(g_get_user_data_dir());
  auto cache_dir = data_folder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(), &ShellCallbacks::serve,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Secure puts the scheme on a level with https, which some web features demand; CORS-enabled
  // lets cross-origin requests be made to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(&ShellCallbacks::automation_started),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(token_);
  // The pattern and the top-frame setting together limit where the script, and the token inside
  // it, is placed. The null ends the list.
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens. The part after "::" limits the signal to this one handler.
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&ShellCallbacks::message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation);
  // Meters and progress change a few small areas every frame. Without a GPU, redrawing the
  // whole window for each frame is most of what the page costs while carts play; this
  // redraws only the areas that changed.
  enable_feature(settings, "UseDamagingInformationForCompositing");
  enable_feature(settings, "AsyncOverflowScrolling", false);

  // The context, the content manager and the automation flag can be given only while the view is
  // being made, so the automation option has to be known by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellCallbacks::policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellCallbacks::load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(&ShellCallbacks::no_new_window), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&ShellCallbacks::process_gone),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(&ShellCallbacks::view_close), this);
  watch_file_drops(view_);

  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, cfg.window.title.c_str());
  GdkGeometry hints{};
  hints.min_width = cfg.window.min_width;
  hints.min_height = cfg.window.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/app/velunda_plenko.png", nullptr);
  // Without the resource the pixbuf is null, and the window simply goes without an icon of its
  // own.
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  // The configured size comes first, so that it stands when no earlier state can be loaded.
  normal_width_ = cfg.window.width;
  normal_height_ = cfg.window.height;
  auto state_path = window_state_path();
  if (state_path) {
    if (auto kept = load_window_state(*state_path, cfg.window.min_width, cfg.window.min_height)) {
      normal_width_ = kept->width;
      normal_height_ = kept->height;
      // A position counts only with both halves. Without one the window manager places the window,
      // and placed_ stays false until configure() has seen a real position.
      if (kept->x && kept->y) {
        gtk_window_move(window_, *kept->x, *kept->y);
        normal_x_ = *kept->x;
        normal_y_ = *kept->y;
        placed_ = true;
      }
      if (kept->maximized) gtk_window_maximize(window_);
      if (kept->fullscreen) gtk_window_fullscreen(window_);
      // Set here without waiting for window_state(): a configure event that came first would
      // otherwise store the maximized size as the normal one.
      maximized_ = kept->maximized;
      fullscreen_ = kept->fullscreen;
    }
  }
  // The normal size is the default even for a window that opens maximized, so there is a size to
  // go back to.
  gtk_window_set_default_size(window_, normal_width_, normal_height_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellCallbacks::delete_event), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&ShellCallbacks::configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&ShellCallbacks::window_state), this);
  g_signal_connect(window_, "map", G_CALLBACK(&ShellCallbacks::map), this);
  // The notice calls this from a GLib timer or a button signal, and an exception must not unwind
  // through either.
  notice_ = std::make_unique<PageLostNotice>([this] {
    try {
      retry_page();
    } catch (const std::exception& e) {
      logger()->error("loading the page again: {}", e.what());
    }
  });
  // Both children stay in the stack, so switching to the notice hides the view without destroying
  // it, and retry_page() can load into the same view.
  stack_ = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), "page");
  gtk_stack_add_named(GTK_STACK(stack_), notice_->widget(), "notice");
  // A stack switches only to a child that is itself visible, so the view is shown first. The
  // notice has shown its box in its constructor.
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");
  gtk_container_add(GTK_CONTAINER(window_), stack_);
  gtk_widget_show(stack_);
  set_dialog_parent(window_);
}

std::expected<void, std::string> Shell::show_main_window() {
  if (window_ == nullptr) return std::unexpected("main window not found");
  // Showing the window runs map() from inside the call; the flag tells it that this is the
  // intended way.
  showing_ = true;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  showing_ = false;
  // exchange() returns the earlier value, so the line is logged only when the flag was not yet
  // set.
  if (!startup_guard::MAIN_SHOWN.exchange(true)) logger()->info("main window shown");
  return {};
}

// Writes the normal size next to the two flags, so a window closed while maximized opens maximized
// and still knows its smaller size. The position is left out until one is known. A failure is
// logged and does not hold up closing.
void Shell::save_window_state() {
  if (window_ == nullptr) return;
  auto path = window_state_path();
  if (!path) {
    logger()->warn("window state not kept: {}", path.error());
    return;
  }
  WindowState state;
  state.width = normal_width_;
  state.height = normal_height_;
  if (placed_) {
    state.x = normal_x_;
    state.y = normal_y_;
  }
  state.maximized = maximized_;
  state.fullscreen = fullscreen_;
  // The namespace is needed: inside the class the plain name finds this member function, which
  // takes no arguments.
  if (auto saved = velunda_plenko_lib::save_window_state(*path, state); !saved) {
    logger()->warn("window state not kept: {}", saved.error());
  }
}

// The close handler runs first, while the window is still there. Each step has its own try, so a
// failure in the handler neither loses the window's state nor keeps the process from ending.
void Shell::close() {
  try {
    if (close_) close_();
  } catch (const std::exception& e) {
    logger()->error("closing: {}", e.what());
  }
  try {
    save_window_state();
  } catch (const std::exception& e) {
    logger()->error("closing: {}", e.what());
  }
  logger()->info("closed");
  exit_process(0);
}

}  // namespace velunda_plenko_lib
