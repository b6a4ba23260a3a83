#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "app_setup.hpp"
#include "plenko_core/config.hpp"
#include "plenko_playout/library.hpp"
#include "process_exit.hpp"
#include "shell.hpp"
#include "startup_guard.hpp"
#include "web_client.hpp"

namespace velunda_plenko_lib {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->result = build_context();
  } catch (const std::exception& e) {
    build->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

// The context is built on a thread with a large stack of its own, before anything else.
AppContext context_or_exit() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &build);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    exit_process(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!build.result || !*build.result) {
    std::fprintf(stderr, "creating the generated application context failed: %s\n",
                 build.result ? build.result->error().c_str() : "no result");
    exit_process(101);
  }
  return std::move(**build.result);
}

}  // namespace

void run(int argc, char** argv) {
  // The network library must be set up before any thread exists.
  web_client::global_init();

  AppContext context = context_or_exit();
  std::string name =
      context.config.product_name.empty() ? "Velunda Plenko" : context.config.product_name;
  startup_guard::install(name);

  // GTK would end the process with its own code when there is no display; the shell's
  // failure to run is ours to report.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "error while running the application: cannot open display %s\n",
                 display ? display : "(none)");
    exit_process(101);
  }

  Shell& shell = Shell::create(std::move(context));
  // Kept for the life of the process: the commands and threads share these objects.
  static ManagedStates* states = nullptr;
  shell.on_setup([](Shell& s) {
    // Saves cut short by a kill leave their temporary files behind; only the running
    // instance gets here, so no live writer's file is taken.
    plenko_core::config::remove_stale_temporary_files();
    plenko_playout::library::remove_stale_staged_copies();
    states = new ManagedStates(app_setup(s));
  });
  int code = 0;
  try {
    code = shell.run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    exit_process(101);
  }
  // A run that ends without the window's close still lets the saves already asked for land.
  if (states) states->services->stop_all();
  exit_process(code);
}

}  // namespace velunda_plenko_lib
