#include "app_setup.hpp"

#include <cstdio>
#include <exception>
#include <thread>

#include "command_table.hpp"
#include "main_queue.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_playout/control.hpp"
#include "plenko_playout/playout.hpp"
#include "process_exit.hpp"
#include "shell.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {
namespace {
constexpr const char* kTarget = "velunda_plenko_lib::setup";
}

ManagedStates app_setup(Shell& shell) {
  auto log = plenko_core::log::get(kTarget);
  ManagedStates states;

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
    std::thread([requests = std::move(requests), state = states.state,
                 sink = states.board->sink]() mutable {
      try {
        plenko_core::session::library_writer(std::move(requests), std::move(state), sink);
      } catch (const std::exception& e) {
        plenko_core::log::get(kTarget)->error("library writer ended: {}", e.what());
      }
    }).detach();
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
  if (auto started = plenko_playout::spawn_reporter(states.audio->state, states.audio->reporter);
      !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    exit_process(101);
  }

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

  shell.on_close([state = states.state, log] {
    // An edit made just before the close is still waiting for the writer's quiet period.
    if (auto flushed = plenko_core::session::flush_library(*state); !flushed) {
      log->error("library save failed: {}", flushed.error());
    }
  });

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
