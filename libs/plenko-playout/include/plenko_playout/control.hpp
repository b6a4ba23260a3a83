#pragma once
// The remote-control hub: the one object through which the UDP remote and the Control API reach
// the board and the players. It owns the running UDP listener and the Control API, keeps its own
// view of what is on air, what is starting, each list's level and each audio file's colour, and
// turns that view into the per-list records the Control API pushes. The Wiring carries out what
// the remote interfaces ask for; `serve` connects both at start-up.
//
// Every map has its own mutex, held only for the map operation itself. Nothing here is called
// with a board lock held, and the hub never calls back into playout from the reporter's thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>

#include "plenko_core/board.hpp"
#include "plenko_core/clock.hpp"
#include "plenko_core/event.hpp"
#include "plenko_core/io_workers.hpp"
#include "plenko_core/log_throttle.hpp"
#include "plenko_core/remote_access.hpp"
#include "plenko_core/session.hpp"
#include "plenko_core/udp.hpp"
#include "plenko_core/ui.hpp"
#include "plenko_core/ws_api.hpp"
#include "plenko_playout/audio_state.hpp"
#include "plenko_playout/event.hpp"

namespace plenko_playout::control {

using Clock = std::chrono::steady_clock;
using plenko_core::session::BoardState;
using plenko_core::session::EventSink;

// The last status of a cart that is not stopped.
struct Live {
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  float level_left = -125.0f;  // dB
  float level_right = -125.0f;
};

// A remote fire not yet confirmed by a status.
struct Starting {
  Clock::time_point since;
  bool begun = false;  // the start call returned
};

// The work of the "control-api" thread.
struct Work {
  std::optional<Clock::time_point> last_push;
  std::map<std::string, float> pending;              // newest remote level not yet applied
  std::map<std::string, Clock::time_point> applied;  // when a level was last taken for applying
  std::map<std::string, Clock::time_point> stamped;  // when the newest level arrived, until stored
  bool dirty = false;
  bool closed = false;  // the thread is to end (only ever set by `Control::close`)
};

// What one pass of the "control-api" thread found due, carried out without the work lock.
struct Due {
  std::vector<std::pair<std::string, float>> levels;
  std::vector<std::pair<std::string, Clock::time_point>> stores;
  std::optional<Clock::time_point> wake;
  bool push = false;
};

inline constexpr std::chrono::milliseconds kLevelInterval{33};
inline constexpr std::chrono::milliseconds kStoreDelay{400};
inline constexpr std::chrono::milliseconds kPushInterval{60};

// A float as the double that its shortest decimal text reads as: 0.8f is sent as 0.8.
double widen(float value);
// The colour of a list without one of its own, by its 0-based position.
std::string default_colour(std::size_t position);

class Control {
 public:
  // The stored list volumes as the first levels, the stored sender rules, no listener yet.
  static std::shared_ptr<Control> create(std::shared_ptr<BoardState> board);
  // The Control API and every UDP listener judge senders by this one rule list.
  Control(std::shared_ptr<BoardState> board, plenko_core::remote_access::RemoteAccess senders);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Called by the desktop application.
  void board_loaded(const plenko_core::session::BoardLoaded& loaded);
  void observe_board(const plenko_core::session::Event& event);
  void observe_playout(const Event& event);
  void colour_written(const std::string& path, const std::optional<std::string>& colour);

  plenko_core::udp::UdpSettings udp_settings() const;
  // Stores the section, then listens as it says.
  std::expected<void, std::string> apply_udp_settings(
      const plenko_core::udp::UdpSettings& settings);
  plenko_core::remote_access::RemoteSettings remote_settings() const;
  std::expected<void, std::string> apply_remote_settings(
      const plenko_core::remote_access::RemoteSettings& settings);
  plenko_core::ws_api::WsApiSettings settings() const;
  // Stores the section, then starts, restarts or stops the Control API as it says.
  std::expected<void, std::string> apply_settings(
      const plenko_core::ws_api::WsApiSettings& settings);
  bool running() const;
  std::optional<std::string> error() const;

  // Stops the running listener and starts one as asked, once `serve` has installed the handler.
  std::expected<void, std::string> listen_udp(std::uint16_t port, bool enabled);
  void changed();
  float level(const std::string& list_id) const;
  std::optional<std::string> file_colour(const std::string& path);
  std::vector<plenko_core::ws_api::PushList> snapshot();

  // Stops both remote interfaces, drops the setters and the handler and ends the "control-api"
  // thread and the UDP remote's workers, waiting for each. Called once before the program ends
  // (and by a hub that is discarded); never from the hub's own threads.
  void close();

  plenko_core::ws_api::AppWsApi ws_api;
  plenko_core::remote_access::RemoteAccess remote;

  // Declared before the listener so that it outlives it.
  plenko_core::IoWorkers udp_workers{"udp-remote"};
  // The carts the remote interfaces fire start here, a few at once.
  plenko_core::IoWorkers remote_starts{"remote-play", 4};
  std::mutex udp_mutex;
  std::optional<plenko_core::udp::UdpServer> udp;
  std::mutex udp_handler_mutex;
  std::optional<plenko_core::udp::CommandHandler> udp_handler;

  std::shared_ptr<BoardState> board;

  std::mutex live_mutex;
  std::map<std::string, Live> live;
  std::mutex starting_mutex;
  std::map<std::string, Starting> starting;
  mutable std::mutex levels_mutex;
  std::map<std::string, float> levels;
  std::mutex colours_mutex;
  std::map<std::string, std::optional<std::string>> colours;

  std::mutex work_mutex;
  Work work;
  // Rung after `work` changed (outside `work_mutex`).
  plenko_core::Alarm wake;
  // Runs the Wiring once `serve` has started it; joined by `close`.
  std::jthread pusher;

 private:
  // Overlapping changes of one section are carried out one after the other, so the running
  // listener or server always matches what is stored.
  std::mutex udp_settings_mutex_;
  std::mutex ws_settings_mutex_;
  std::mutex remote_settings_mutex_;
};

// Who asked for a remote cart command, and where the lines about it go: a UDP sender's through
// the throttle, so that a flood of datagrams cannot fill the disk.
struct Origin {
  std::string_view source;                      // "udp" or "control api"
  std::string sender;                           // the UDP sender's address
  plenko_core::log::Throttle* lines = nullptr;  // none: every line is written

  template <class... Args>
  void info(fmt::format_string<Args...> text, Args&&... args) const {
    write(spdlog::level::info, kind_of(text),
          [&] { return fmt::format(text, std::forward<Args>(args)...); });
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> text, Args&&... args) const {
    write(spdlog::level::warn, kind_of(text),
          [&] { return fmt::format(text, std::forward<Args>(args)...); });
  }

 private:
  static std::string_view kind_of(fmt::string_view text) { return {text.data(), text.size()}; }
  // `kind` is the line's template: each is held back on its own.
  void write(spdlog::level::level_enum level, std::string_view kind,
             const std::function<std::string()>& line) const;
};

class Wiring : public std::enable_shared_from_this<Wiring> {
 public:
  Wiring(std::shared_ptr<Control> control, std::shared_ptr<AudioState> audio,
         EventSink board_events, Reporter reporter);

  // The "control-api" thread: applies queued levels, stores them and pushes, throttled.
  void run();
  void push();

  // Remote cart commands.
  void select(std::uint32_t list, std::uint64_t row, const Origin& origin);
  void on_air(std::uint32_t list, bool on, const Origin& origin);
  void start(const plenko_core::board::Card& cart, const Origin& origin);
  void failed(const std::string& cart_id, const std::string& error, const Origin& origin);

  // The Control API's fader setter and the UDP command handler.
  void set_fader(std::uint32_t fader, const plenko_core::ws_api::FaderSet& change);
  void udp_command(const plenko_core::udp::UdpCommand& command,
                   const plenko_core::remote_access::Address& sender);

  const std::shared_ptr<Control> control;
  const std::shared_ptr<AudioState> audio;
  const EventSink board_events;
  const Reporter reporter;

 private:
  // Lines about UDP commands, per sender and kind.
  plenko_core::log::Throttle udp_lines;

  void queue_level(std::uint32_t fader, double level);
  Due collect(Clock::time_point now);
  void carry_out(const Due& due);
};

// Connects the hub at the end of start-up: the setters, the UDP handler, the "control-api"
// thread, the Control API and the UDP listener as the settings say. Failures are logged.
void serve(const std::shared_ptr<Control>& control, const std::shared_ptr<AudioState>& audio,
           const EventSink& board_events, const Reporter& reporter,
           const std::shared_ptr<plenko_core::ui::UiControl>& ui);

}  // namespace plenko_playout::control
