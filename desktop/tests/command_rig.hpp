#pragma once
// The page's commands over real shared objects, a temporary configuration folder and, where
// sound is involved, the private sound server.
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_setup.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_testing/test_support.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib::testing {
using Answer = std::pair<bool, std::string>;

// The command services over a test's own pool and shared objects; without `dialogs`, every
// dialog is answered as cancelled.
inline std::shared_ptr<CommandServices> services_over(TaskPool& pool, ManagedStates states,
                                                      DialogRunner dialogs = {}) {
  auto services = std::make_shared<CommandServices>();
  services->states = std::move(states);
  services->run_task = [&pool](std::function<void()> task) { pool.run(std::move(task)); };
  services->dialogs = dialogs ? std::move(dialogs) : [](const DialogOptions&, DialogDone done) {
    done(std::vector<std::string>{});
  };
  return services;
}

// The commands over real shared objects, a temporary configuration folder and, where sound is
// involved, the private sound server. File dialogs answer what the test puts in `chosen`.
struct Rig {
  plenko_test::TempHome home;
  std::mutex mutex;
  std::vector<std::string> events;  // "name payload"
  DialogResult chosen = std::vector<std::string>{};
  std::vector<DialogOptions> dialogs_shown;
  CommandTable table;
  TaskPool pool{8};
  ManagedStates states;
  std::optional<plenko_core::session::SaveReceiver> saves;

  Rig() {
    auto [sender, receiver] = plenko_core::session::save_channel();
    saves.emplace(std::move(receiver));
    states.state = std::make_shared<plenko_core::session::BoardState>(std::move(sender));
    Emitter emit = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex);
      events.push_back(std::string(name) + " " + payload);
    };
    states.board = std::make_shared<BoardEvents>(BoardEvents{make_board_event_sink({}, emit)});
    states.ui = plenko_core::ui::UiControl::from_settings();
    states.audio = std::make_shared<Audio>();
    states.audio->state = std::make_shared<plenko_playout::AudioState>();
    states.audio->reporter = make_playout_reporter({}, states.state, states.board->sink, emit);
    DialogRunner dialogs = [this](const DialogOptions& options, DialogDone done) {
      DialogResult result;
      {
        std::lock_guard lock(mutex);
        dialogs_shown.push_back(options);
        result = chosen;
      }
      done(std::move(result));
    };
    install_commands(table, services_over(pool, states, std::move(dialogs)));
  }

  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(table, name, args, Reply([promise](bool ok, std::string text) {
               promise->set_value({ok, std::move(text)});
             }));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return {false, "no answer"};
    }
    return future.get();
  }

  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

inline Answer fail(const std::string& text) {
  return {false, text};
}

}  // namespace velunda_plenko_lib::testing
