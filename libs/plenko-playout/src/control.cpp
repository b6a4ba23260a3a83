// The hub's own state: its view of the board and the players, the per-list records it pushes,
// the settings of the two remote interfaces and the connecting of everything at start-up.
#include "plenko_playout/control.hpp"

#include <charconv>

#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <type_traits>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"
#include "plenko_playout/library.hpp"
#include "plenko_playout/playout.hpp"
#include "plenko_playout/settings.hpp"

namespace plenko_playout::control {
namespace {

namespace ws = plenko_core::ws_api;
namespace udp = plenko_core::udp;

auto logger() {
  return plenko_core::log::get("plenko_playout::control");
}

// Joins several lambdas into one visitor. Overload resolution prefers an exact event type over the
// `const auto&` fallback, which takes the events nobody handles here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// Goes through the float's shortest decimal text, so 0.8f becomes the double 0.8; a plain cast
// would give about 0.800000012 and show those digits in the pushed records.
double widen(float value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec == std::errc{}) {
    double wide = 0.0;
    auto [stop, parsed] = std::from_chars(text, end, wide);
    if (parsed == std::errc{} && stop == end) return wide;
  }
  return static_cast<double>(value);
}

std::string default_colour(std::size_t position) {
  static constexpr const char* kColours[] = {"#ef4444", "#f97316", "#eab308", "#22c55e",
                                             "#06b6d4", "#3b82f6", "#8b5cf6", "#ec4899"};
  // Repeats after eight columns: position 8 gets the colour of position 0 again.
  return kColours[position % 8];
}

// `ws_api` copies the senders and `remote` then takes them by move. Members are initialised in the
// order of their declaration, so `ws_api` has to stay declared before `remote`.
Control::Control(std::shared_ptr<BoardState> board_state,
                 plenko_core::remote_access::RemoteAccess senders)
    : ws_api(senders), remote(std::move(senders)), board(std::move(board_state)) {}

std::shared_ptr<Control> Control::create(std::shared_ptr<BoardState> board) {
  auto control = std::make_shared<Control>(
      std::move(board), plenko_core::remote_access::RemoteAccess::from_settings());
  // Seeds the faders from the stored levels; from then on the Volume events in `observe_playout`
  // keep them current.
  control->levels = load_audio_settings().list_volumes;
  return control;
}

void Control::board_loaded(const plenko_core::session::BoardLoaded& loaded) {
  ws::library_changed(ws_api, loaded.board, !loaded.load_failed);
  changed();
}

// Board and selection events mark the lists as changed, while interface settings go straight to
// the Control API because the list records do not contain them.
void Control::observe_board(const plenko_core::session::Event& event) {
  namespace ev = plenko_core::session::events;
  std::visit(Overloaded{
                 [&](const ev::Board& b) {
                   // The document text is shared with the event, not copied.
                   ws::library_changed(
                       ws_api, std::shared_ptr<const std::string>(b.texts, &b.texts->document),
                       !board->load_failed());
                   changed();
                 },
                 [&](const ev::Selection&) { changed(); },
                 [&](const ev::Ui& u) { ws::ui_changed(ws_api, u.settings); },
                 [](const auto&) {},
             },
             event);
}

// May run on several threads at once. Each map is changed under its own lock in its own scope, so
// no two are held together and none is held when `changed` takes the work lock.
void Control::observe_playout(const Event& event) {
  std::visit(Overloaded{
                 [&](const events::CartStatus& s) {
                   {
                     std::lock_guard lock(starting_mutex);
                     // Any status ends the "starting" mark, a stop as well as a first position.
                     starting.erase(s.cell_id);
                   }
                   {
                     std::lock_guard lock(live_mutex);
                     if (s.state == "stopped") {
                       // Stopped carts are removed, not stored, because `snapshot` takes mere
                       // presence in `live` to mean on air.
                       live.erase(s.cell_id);
                     } else {
                       live[s.cell_id] = Live{s.position_ms, s.duration_ms, s.level_l, s.level_r};
                     }
                   }
                   changed();
                 },
                 [&](const events::Volume& v) {
                   {
                     std::lock_guard lock(levels_mutex);
                     levels[v.list_id] = v.volume;
                   }
                   changed();
                 },
                 [](const auto&) {},
             },
             event);
}

void Control::colour_written(const std::string& path, const std::optional<std::string>& colour) {
  {
    std::lock_guard lock(colours_mutex);
    // Overwrites the cached answer, also with "no colour". Without this the old colour would stay,
    // since `file_colour` does not read a cached path again.
    colours[path] = colour;
  }
  changed();
}

udp::UdpSettings Control::udp_settings() const {
  return udp::load_settings();
}

std::expected<void, std::string> Control::apply_udp_settings(const udp::UdpSettings& settings) {
  // Held over both the save and the listen, so two callers cannot leave one's settings stored and
  // the other's port open. The settings stay stored when listening fails.
  std::lock_guard serial(udp_settings_mutex_);
  if (auto stored = udp::save_settings(settings); !stored) return stored;
  return listen_udp(settings.port, settings.enabled);
}

plenko_core::remote_access::RemoteSettings Control::remote_settings() const {
  return plenko_core::remote_access::load_settings();
}

std::expected<void, std::string> Control::apply_remote_settings(
    const plenko_core::remote_access::RemoteSettings& settings) {
  std::lock_guard serial(remote_settings_mutex_);
  return plenko_core::remote_access::set_remote_settings(settings, remote);
}

ws::WsApiSettings Control::settings() const {
  return ws::load_settings();
}

std::expected<void, std::string> Control::apply_settings(const ws::WsApiSettings& settings) {
  std::expected<void, std::string> applied;
  {
    std::lock_guard serial(ws_settings_mutex_);
    if (auto stored = ws::save_settings(settings); !stored) return stored;
    // Pushed before the interface starts, so that a client connecting at once finds the current
    // lists.
    if (settings.enabled) ws::push_snapshot(ws_api, snapshot());
    applied = ws::apply(ws_api, settings);
  }
  // Runs after the settings lock is released, and also when the interface failed to apply; only a
  // failed save skips it.
  changed();
  return applied;
}

bool Control::running() const {
  return ws::is_running(ws_api);
}

std::optional<std::string> Control::error() const {
  return ws::last_error(ws_api);
}

// Replaces the running server, under one lock from start to end. The old one is stopped first
// because it may hold the same port, so after a failure no UDP server is left running.
std::expected<void, std::string> Control::listen_udp(std::uint16_t port, bool enabled) {
  std::lock_guard lock(udp_mutex);
  if (udp) {
    udp->stop();
    udp.reset();
  }
  if (!enabled) return {};
  udp::CommandHandler handler;
  {
    std::lock_guard handler_lock(udp_handler_mutex);
    // The handler is there only between `serve` and `close`, so an attempt to listen outside that
    // time is refused.
    if (!udp_handler) return std::unexpected("the UDP remote is not wired to the board yet");
    // Copied, so the handler lock is not held during the retries below.
    handler = *udp_handler;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  while (true) {
    auto socket = udp::UdpServer::bind(port);
    if (socket) {
      auto server = udp::UdpServer::listen(udp_workers, std::move(*socket), remote, handler);
      if (!server)
        return std::unexpected(fmt::format("UDP port {}: {}", port, server.error().message()));
      udp.emplace(std::move(*server));
      return {};
    }
    // Only a port in use is worth waiting for; any other error returns at once. Tries come 25 ms
    // apart for about half a second, roughly twenty in all, which gives a socket just closed time
    // to free the port.
    if (socket.error() == std::errc::address_in_use && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    return std::unexpected(fmt::format("UDP port {}: {}", port, socket.error().message()));
  }
}

// Only sets a flag and wakes the pusher, so several changes before its next look merge into one.
// The flag is set before the wake, so a woken thread finds it.
void Control::changed() {
  {
    std::lock_guard lock(work_mutex);
    work.dirty = true;
  }
  wake.wake();
}

float Control::level(const std::string& list_id) const {
  std::lock_guard lock(levels_mutex);
  auto it = levels.find(list_id);
  // A list without a known level stands at unity gain; `snapshot` uses the same default.
  return it == levels.end() ? 1.0f : it->second;
}

std::optional<std::string> Control::file_colour(const std::string& path) {
  {
    std::lock_guard lock(colours_mutex);
    if (auto it = colours.find(path); it != colours.end()) return it->second;
  }
  // The file is read without the lock, so a slow disk does not hold up other users of the cache.
  std::optional<std::string> found = read_colour(path);
  std::lock_guard lock(colours_mutex);
  // Keeps an entry that appeared during the read, so a colour just noted by `colour_written` wins
  // over the older one read here. A file without a colour is cached as well and not read again.
  return colours.try_emplace(path, std::move(found)).first->second;
}

// Builds one record per column in three steps: copy the live and level maps, walk the board under
// its read access, then look up file colours. No lock of this class is held while the board is
// read.
std::vector<ws::PushList> Control::snapshot() {
  std::map<std::string, Live> live_now;
  {
    std::lock_guard lock(live_mutex);
    live_now = live;
  }
  std::map<std::string, float> levels_now;
  {
    std::lock_guard lock(levels_mutex);
    levels_now = levels;
  }
  using Noted = std::pair<ws::PushList, std::optional<std::string>>;
  auto records = board->read([&](const plenko_core::board::Board& b,
                                 const plenko_core::board::EffectiveSelection& selection) {
    std::vector<Noted> out;
    for (std::size_t position = 0; position < b.columns.size(); ++position) {
      const auto& column = b.columns[position];
      const auto cards = b.cards_of_column(column.id);
      ws::PushList record;
      record.label = column.name;
      record.colour = column.color.value_or(default_colour(position));
      auto level = levels_now.find(column.id);
      record.level = widen(level == levels_now.end() ? 1.0f : level->second);
      record.carts = static_cast<std::uint32_t>(cards.size());

      const plenko_core::board::Card* armed = nullptr;
      // A selection naming a card that is no longer in the column arms nothing, and `sel` keeps
      // its default.
      if (auto chosen = selection.find(column.id); chosen != selection.end()) {
        for (std::size_t row = 0; row < cards.size(); ++row) {
          if (cards[row]->id == chosen->second) {
            armed = cards[row];
            // Rows are numbered from 1: the card at index 0 gives 1.
            record.sel = static_cast<std::uint32_t>(row + 1);
            break;
          }
        }
      }
      const Live* on_air = nullptr;
      // The first live card in column order stands for the list, should two be live for a moment
      // while one start replaces another.
      for (const auto* card : cards) {
        if (auto it = live_now.find(card->id); it != live_now.end()) {
          on_air = &it->second;
          break;
        }
      }
      record.on = on_air != nullptr;
      if (on_air) {
        record.meter_left = widen(on_air->level_left);
        record.meter_right = widen(on_air->level_right);
      }
      std::optional<std::string> path;
      if (armed) {
        // Label and artist come from the armed cart, but the times come from the cart on air if
        // there is one. With a 30000 ms cart armed and another at 5000 of 12000 ms, the record
        // shows 5000 and 12000; with nothing on air it shows 0 and 30000.
        record.cart = ws::PushCart{armed->label, armed->artist, on_air ? on_air->position_ms : 0,
                                   on_air ? on_air->duration_ms : armed->duration_ms};
        path = armed->file_path;
      }
      out.emplace_back(std::move(record), std::move(path));
    }
    return out;
  });
  std::vector<ws::PushList> lists;
  // A board that cannot be read gives no lists at all.
  if (!records) return lists;
  // Colours come from the files, read only once the board is released.
  for (auto& [record, path] : *records) {
    if (path) {
      // The armed file's own colour replaces the column's; without one, the column's or default
      // colour stays.
      if (auto colour = file_colour(*path)) record.colour = *colour;
    }
    lists.push_back(std::move(record));
  }
  return lists;
}

// Shuts down from the outside in: first whatever brings commands, then the pusher, then the
// workers.
void Control::close() {
  {
    std::lock_guard lock(udp_handler_mutex);
    // Emptied before the server is stopped, so that a `listen_udp` arriving afterwards is refused
    // and cannot open a new one.
    udp_handler.reset();
  }
  {
    std::lock_guard lock(udp_mutex);
    if (udp) udp->stop();
    udp.reset();
  }
  ws::stop(ws_api);
  // The setters hold the wiring, which refers back to this object; empty ones let go of it.
  ws::set_ui_setter(ws_api, {});
  ws::set_fader_setter(ws_api, {});
  ws::set_library_setter(ws_api, {});
  {
    std::lock_guard lock(work_mutex);
    work.closed = true;
  }
  wake.wake();
  // Not joinable when the thread could not be created or an earlier close has joined it. The
  // pusher must not call `close` itself, as a thread cannot join itself.
  if (pusher.joinable()) pusher.join();
  // Comes after the server's stop, because the server was given these workers to run on.
  udp_workers.stop();
  remote_starts.stop();
}

// Wires everything before anything listens: the setters and the UDP handler have to be in place
// before the two interfaces start, or `listen_udp` would refuse. A failure to start the pusher or
// either interface is logged and the rest still starts.
void serve(const std::shared_ptr<Control>& control, const std::shared_ptr<AudioState>& audio,
           const EventSink& board_events, const Reporter& reporter,
           const std::shared_ptr<plenko_core::ui::UiControl>& ui) {
  auto log = logger();
  ws::ui_changed(control->ws_api, ui->get());
  ws::set_ui_setter(control->ws_api, [ui, board_events](const ws::UiChanges& changes) {
    return ui->set(changes, board_events);
  });
  // One wiring is shared by the setters, the UDP handler and the pusher thread; each lambda's copy
  // keeps it alive.
  auto wiring = std::make_shared<Wiring>(control, audio, board_events, reporter);
  ws::set_library_setter(
      control->ws_api,
      [wiring](
          const ws::Json& document) -> std::expected<ws::Json, plenko_core::library::ReplaceError> {
        auto report =
            library::replace_with(*wiring->control->board, *wiring->audio, wiring->board_events,
                                  wiring->reporter, document, "the Control API");
        if (!report) return std::unexpected(std::move(report.error()));
        return report->to_json();
      });
  ws::set_fader_setter(control->ws_api, [wiring](std::uint32_t fader, const ws::FaderSet& change) {
    wiring->set_fader(fader, change);
  });
  {
    std::lock_guard lock(control->udp_handler_mutex);
    control->udp_handler = [wiring](const udp::UdpCommand& command,
                                    const plenko_core::remote_access::Address& sender) {
      wiring->udp_command(command, sender);
    };
  }
  try {
    // Creating a thread can throw `std::system_error`; it is caught here so that start-up goes on
    // without the pusher.
    control->pusher = std::jthread([wiring] {
      plenko_core::set_thread_name("control-api");
      wiring->run();
    });
  } catch (const std::system_error& e) {
    log->error("control api: no thread to push from: {}", e.what());
  }

  const auto api = control->settings();
  if (api.enabled) {
    // The first clients may subscribe before the "control-api" thread has pushed once.
    ws::push_snapshot(control->ws_api, control->snapshot());
    if (auto started = ws::apply(control->ws_api, api); started) {
      if (api.token.empty()) {
        log->info("control api on port {} — read-only, no token set", api.port);
      } else {
        log->info("control api on port {}", api.port);
      }
    } else {
      log->error("control api could not start: {}", started.error());
    }
  }
  // Asks for a push once more, to cover whatever changed while the interface was being started.
  control->changed();

  const auto remote = control->udp_settings();
  if (auto listening = control->listen_udp(remote.port, remote.enabled); !listening) {
    log->error("udp server init failed: {}", listening.error());
  }
}

}  // namespace plenko_playout::control
