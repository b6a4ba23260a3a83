#include "app_setup.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

#include "command_table.hpp"
#include "main_queue.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_core/settings_store.hpp"
#include "plenko_core/thread_name.hpp"
#include "plenko_playout/control.hpp"
#include "plenko_playout/playout.hpp"
#include "process_exit.hpp"
#include "shell.hpp"
#include "startup_guard.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {
namespace {
constexpr const char* kTarget = "velunda_plenko_lib::setup";
}

ManagedStates app_setup(Shell& shell) {
  auto log = plenko_core::log::get(kTarget);
  ManagedStates states;
  states.services = std::make_shared<Services>();
  Services& services = *states.services;
  // From here on settings are written on the store's own thread, never on the main loop. The
  // other services read and write settings until they have stopped, so it starts first and
  // stops last, once the saves already asked for have landed.
  plenko_core::config::settings_store().start();
  services.started("settings store", [] { plenko_core::config::settings_store().stop(); });
  // Started in the run before the shell, so stopped after every service that came after it.
  services.started("start-up watchdog", [] { startup_guard::stop(); });

  // Playout: the playout state comes first; its reporter callback is made once the board and
  // its callback exist.
  states.audio = std::make_shared<Audio>();
  states.audio->state = std::make_shared<plenko_playout::AudioState>();

  auto [saves, requests] = plenko_core::session::save_channel();
  states.state = std::make_shared<plenko_core::session::BoardState>(std::move(saves));

  // Remote control: the hub is made here over the board, and observes every board event
  // before the page does.
  states.control = plenko_playout::control::Control::create(states.state);
  BoardObserver hub = [control = states.control](const plenko_core::session::Event& event) {
    control->observe_board(event);
  };

  Emitter emit = [&shell](std::string_view name, std::string payload) {
    shell.emit(name, std::move(payload));
  };
  states.board = std::make_shared<BoardEvents>(BoardEvents{make_board_event_sink(hub, emit)});

  try {
    auto writer =
        std::make_shared<std::jthread>([requests = std::move(requests), state = states.state,
                                        sink = states.board->sink](std::stop_token stop) mutable {
          plenko_core::set_thread_name("library-writer");
          try {
            plenko_core::session::library_writer_until(stop, std::move(requests), std::move(state),
                                                       sink);
          } catch (const std::exception& e) {
            plenko_core::log::get(kTarget)->error("library writer ended: {}", e.what());
          }
        });
    services.started("library writer", [writer, state = states.state, log] {
      writer->request_stop();
      writer->join();
      // An edit made just before the close is still waiting for the writer's quiet period.
      if (auto flushed = plenko_core::session::flush_library(*state); !flushed) {
        log->error("library save failed: {}", flushed.error());
      }
    });
  } catch (const std::exception&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    exit_process(101);
  }

  // Playout: the reporter callback and the reporter thread start here.
  PlayoutObserver playout_hub = [control = states.control](const plenko_playout::Event& event) {
    control->observe_playout(event);
  };
  states.audio->reporter =
      make_playout_reporter(std::move(playout_hub), states.state, states.board->sink, emit);
  auto reporting = plenko_playout::spawn_reporter(states.audio->state, states.audio->reporter);
  if (!reporting) {
    std::fprintf(stderr, "%s\n", reporting.error().c_str());
    exit_process(101);
  }
  services.started("playout reporter",
                   [reporter = std::make_shared<std::jthread>(std::move(*reporting))] {
                     reporter->request_stop();
                     reporter->join();
                   });

  // The lists' outputs close after every service that starts carts has stopped.
  try {
    states.audio->outputs =
        std::make_shared<plenko_playout::ListOutputs>(states.audio->state, states.audio->reporter);
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    exit_process(101);
  }
  services.started("list outputs", [outputs = states.audio->outputs] { outputs->stop(); });
  // The lists with a stored route open now, while the page loads; the others once it has loaded
  // the board.
  states.audio->outputs->open_routed();

  states.ui = plenko_core::ui::UiControl::from_settings();

  // Remote control: the hub starts serving here, as the settings say.
  states.board_loaded = [control = states.control](const plenko_core::session::BoardLoaded& l) {
    control->board_loaded(l);
  };
  states.colour_written = [control = states.control](const std::string& path,
                                                     const std::optional<std::string>& colour) {
    control->colour_written(path, colour);
  };
  plenko_playout::control::serve(states.control, states.audio->state, states.board->sink,
                                 states.audio->reporter, states.ui);
  services.started("remote control", [control = states.control] { control->close(); });

  // The command workers start with the first command that needs one.
  services.started("command workers", [log] {
    if (!command_pool().stop(std::chrono::seconds(2))) {
      log->warn("a command was still running at the end");
    }
  });

  shell.on_close([services = states.services] { services->stop_all(); });

  register_commands(shell.commands(), shell, states);
  return states;
}

void register_commands(CommandTable& table, Shell& shell, const ManagedStates& states) {
  auto services = std::make_shared<CommandServices>();
  services->states = states;
  services->shell = &shell;
  services->run_task = [](std::function<void()> task) { command_pool().run(std::move(task)); };
  services->end_application = [&shell] { main_queue().post([&shell] { shell.close(); }); };
  install_commands(table, std::move(services), shell.options().automation);
}

}  // namespace velunda_plenko_lib
