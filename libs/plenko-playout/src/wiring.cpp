// What the remote interfaces ask for, carried out: fader levels queued for the "control-api"
// thread, which throttles, applies and stores them and pushes the hub's state; and the remote
// cart commands (arm a row, fire or stop a list's armed cart), run on the receiving thread.
#include <cmath>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"
#include "plenko_playout/control.hpp"
#include "plenko_playout/levels.hpp"
#include "plenko_playout/playout.hpp"

namespace plenko_playout::control {
namespace {

namespace ws = plenko_core::ws_api;
namespace udp = plenko_core::udp;

auto logger() {
  return plenko_core::log::get("plenko_playout::control");
}

// A fire counts as still starting for this long after its start call returned, and, while the
// call has not returned, for up to a minute.
constexpr std::chrono::milliseconds kBegunHold{500};
constexpr std::chrono::seconds kStartLimit{60};

// While begun is false, since is the moment of the fire; start() restamps it when the call
// returns. A fire at 0 s whose call returns at 2 s is therefore pending until just before 2.5 s,
// and one whose call never returns stops counting at 60 s.
bool pending(const Starting& entry, Clock::time_point now) {
  return entry.begun ? now - entry.since < kBegunHold : now - entry.since < kStartLimit;
}

// The word a source uses for the number that names a list.
std::string_view number_word(std::string_view source) {
  return source == "udp" ? "list" : "fader";
}

// Keeps the earliest deadline seen so far; an empty wake means nothing is waiting yet.
void lower(std::optional<Clock::time_point>& wake, Clock::time_point at) {
  if (!wake || at < *wake) wake = at;
}

}  // namespace

Wiring::Wiring(std::shared_ptr<Control> control_, std::shared_ptr<AudioState> audio_,
               EventSink board_events_, Reporter reporter_)
    : control(std::move(control_)),
      audio(std::move(audio_)),
      board_events(std::move(board_events_)),
      reporter(std::move(reporter_)) {}

// ---- the "control-api" thread -----------------------------------------------------------------

Due Wiring::collect(Clock::time_point now) {
  // Must run with work_mutex held, as run() does: it takes what is due out of the shared work and
  // returns it by value, so that carry_out() can go on without the lock.
  Work& work = control->work;
  Due due;
  for (auto it = work.pending.begin(); it != work.pending.end();) {
    auto applied = work.applied.find(it->first);
    // A list with no applied level yet is due at once. Later levels wait until kLevelInterval
    // after the last one was handed out, and a newer value arriving meanwhile replaces the waiting
    // one.
    const auto at = applied == work.applied.end() ? now : applied->second + kLevelInterval;
    if (at <= now) {
      // The interval counts from here, whether or not carry_out() then applies the level.
      work.applied[it->first] = now;
      due.levels.emplace_back(it->first, it->second);
      it = work.pending.erase(it);
    } else {
      lower(due.wake, at);
      ++it;
    }
  }
  for (auto it = work.stamped.begin(); it != work.stamped.end();) {
    // Each queued level renews the stamp, so a store comes due only once the list has had no new
    // level for kStoreDelay.
    const auto expiry = it->second + kStoreDelay;
    if (expiry > now) {
      lower(due.wake, expiry);
      // The level must be applied before it can be stored, so the store waits for a later pass. No
      // wake time is needed here: a level left in pending has already lowered due.wake in the loop
      // above.
      ++it;
    } else if (work.pending.contains(it->first)) {
      ++it;
    } else {
      due.stores.emplace_back(it->first, it->second);
      it = work.stamped.erase(it);
    }
  }
  if (work.dirty) {
    if (!work.last_push || *work.last_push + kPushInterval <= now) {
      // Cleared under the lock and before the push itself, so a change marked while the snapshot
      // is being sent leads to another push. Several changes within one kPushInterval share a
      // single push.
      work.dirty = false;
      work.last_push = now;
      due.push = true;
    } else {
      lower(due.wake, *work.last_push + kPushInterval);
    }
  }
  return due;
}

// Called without work_mutex, so queue_level() can keep accepting levels while these are applied.
// Levels go before stores and the push, so both see the new values.
void Wiring::carry_out(const Due& due) {
  auto log = logger();
  for (const auto& [list, level] : due.levels) {
    // queue_level() asked this too, but the operator may have taken hold of the fader while the
    // level was waiting.
    if (audio->operator_holds(list)) {
      log->warn("control api: level for list {} ignored — its fader is being moved on screen",
                list);
      continue;
    }
    const float current = control->level(list);
    if (level == current) continue;
    // Changes under 0.05 dB are dropped: from 1.0 to 1.005 is about 0.043 dB and is skipped, 1.0
    // to 1.01 is about 0.086 dB and is applied. Both sides must be above zero for the logarithm,
    // so a move to or from silence is applied however small.
    if (level > 0.0f && current > 0.0f && std::fabs(20.0 * std::log10(level / current)) < 0.05) {
      continue;
    }
    if (auto applied = apply_level(list, false, reporter, *audio, level); !applied) {
      log->warn("control api: level failed: {}", applied.error());
    }
  }
  for (const auto& [list, stamp] : due.stores) {
    // An operator move after the remote level was queued takes precedence, so nothing is stored on
    // the remote's behalf.
    if (audio->operator_touched_since(list, stamp)) continue;
    // Stores the level the list has now, not the one that was queued, since that one may have been
    // skipped or replaced.
    if (auto stored = apply_level(list, true, reporter, *audio, control->level(list)); !stored) {
      log->warn("control api: level could not be stored: {}", stored.error());
    }
  }
  if (due.push) push();
}

void Wiring::run() {
  // Levels are stamped and operator moves timed on the same clock.
  const std::shared_ptr<const plenko_core::Clock> clock = audio->clock;
  std::unique_lock lock(control->work_mutex);
  while (!control->work.closed) {
    // Collecting needs the lock, carrying out and sleeping do not. After a round with work the
    // loop collects again before it sleeps, because due.wake was worked out before that work was
    // done.
    const Due due = collect(clock->now());
    lock.unlock();
    if (!due.levels.empty() || !due.stores.empty() || due.push) {
      try {
        carry_out(due);
      } catch (const std::exception& e) {
        logger()->error("control api: pushing failed: {}", e.what());
      }
    } else {
      // With no deadline the thread sleeps until it is woken, which queue_level() does after
      // adding a level.
      control->wake.sleep_until(*clock, due.wake.value_or(Clock::time_point::max()));
    }
    lock.lock();
  }
}

void Wiring::push() {
  if (!ws::is_running(control->ws_api)) return;
  ws::push_snapshot(control->ws_api, control->snapshot());
}

// ---- the Control API's faders and the UDP commands ----------------------------------------------

void Wiring::set_fader(std::uint32_t fader, const ws::FaderSet& change) {
  if (auto* on = std::get_if<ws::FaderOn>(&change)) {
    on_air(fader, on->on, "control api");
  } else if (auto* sel = std::get_if<ws::FaderSel>(&change)) {
    select(fader, sel->row, "control api");
  } else {
    queue_level(fader, std::get<ws::FaderLevel>(change).level);
  }
}

void Wiring::queue_level(std::uint32_t fader, double level) {
  auto log = logger();
  // Checked before the clamp, because NaN would pass through std::clamp unchanged and infinity
  // would turn into full level.
  if (!std::isfinite(level)) {
    log->warn("control api: level for list {} is not a number a fader can be at", fader);
    return;
  }
  auto list = control->board->read(
      [&](const plenko_core::board::Board& b,
          const plenko_core::board::EffectiveSelection&) -> std::optional<std::string> {
        // Fader numbers start at 1 and follow the order of the board's columns, so fader 1 is
        // columns[0].
        if (fader == 0 || fader > b.columns.size()) return std::nullopt;
        return b.columns[fader - 1].id;
      });
  // The outer layer is the result of the read itself, the inner one the lambda's answer for this
  // fader number.
  if (!list || !*list) {
    log->warn("control api: fader {} names no list", fader);
    return;
  }
  const std::string& id = **list;
  if (audio->operator_holds(id)) {
    log->warn("control api: level for list {} ignored — its fader is being moved on screen", fader);
    return;
  }
  {
    std::lock_guard lock(control->work_mutex);
    // Only the newest level for a list is kept. The range 0 to 4 is linear gain, with 4.0 about
    // +12 dB. Level and stamp are written under one lock, so collect() finds both or neither.
    control->work.pending[id] = static_cast<float>(std::clamp(level, 0.0, 4.0));
    control->work.stamped[id] = audio->clock->now();
  }
  control->wake.wake();
}

void Wiring::udp_command(const udp::UdpCommand& command) {
  const auto word = udp::action_word(command.action);
  if (command.row) {
    logger()->info("udp: {} list={} row={}", word, command.list, *command.row);
  } else {
    logger()->info("udp: {} list={}", word, command.list);
  }
  switch (command.action) {
    case udp::UdpAction::Select:
      // A select without a row number asks for row 0.
      select(command.list, command.row.value_or(0), "udp");
      break;
    case udp::UdpAction::Play:
      on_air(command.list, true, "udp");
      break;
    case udp::UdpAction::Stop:
      on_air(command.list, false, "udp");
      break;
  }
}

// ---- remote cart commands ---------------------------------------------------------------------

void Wiring::select(std::uint32_t list, std::uint64_t row, std::string_view source) {
  auto log = logger();
  struct Target {
    bool list_found = false;
    std::optional<std::pair<std::string, std::string>> cart;  // list id, cart id
    bool missing_file = false;
  };
  auto target = control->board->read(
      [&](const plenko_core::board::Board& b, const plenko_core::board::EffectiveSelection&) {
        Target t;
        if (list == 0 || list > b.columns.size()) return t;
        t.list_found = true;
        if (const auto* card = b.resolve_address(list, row)) {
          t.cart.emplace(card->column, card->id);
          t.missing_file = card->exists == false;
        }
        return t;
      });
  if (!target || !target->list_found) {
    log->warn("{}: {} {} names no list", source, number_word(source), list);
    return;
  }
  if (!target->cart) {
    log->warn("{}: {} {}, row {} is out of range", source, number_word(source), list, row);
    return;
  }
  if (target->missing_file) {
    log->warn("{}: {} {}, row {} references a missing file", source, number_word(source), list,
              row);
    return;
  }
  const auto& [list_id, cart_id] = *target->cart;
  // Arming can fail in two ways: an error from the call itself, or an answer whose ok is false,
  // which is logged as a refusal.
  auto armed =
      plenko_core::session::board_arm(list_id, cart_id, false, board_events, *control->board);
  if (!armed) {
    log->warn("{}: select failed: {}", source, armed.error());
  } else if (!armed->ok) {
    log->warn("{}: select refused — a cart in list {} is playing", source, list);
  }
}

void Wiring::on_air(std::uint32_t list, bool on, std::string_view source) {
  auto log = logger();
  struct Target {
    bool list_found = false;
    std::optional<plenko_core::board::Card> cart;
  };
  auto target = control->board->read([&](const plenko_core::board::Board& b,
                                         const plenko_core::board::EffectiveSelection& selection) {
    Target t;
    if (list == 0 || list > b.columns.size()) return t;
    t.list_found = true;
    const auto& column = b.columns[list - 1];
    // The remote names only a list, so the cart is the one armed there. If the armed id is no
    // longer among the column's cards, the target stays empty. The card is copied, as it is used
    // after the read has ended.
    if (auto armed = selection.find(column.id); armed != selection.end()) {
      for (const auto* card : b.cards_of_column(column.id)) {
        if (card->id == armed->second) {
          t.cart = *card;
          break;
        }
      }
    }
    return t;
  });
  if (!target || !target->list_found) {
    log->warn("{}: {} {} names no list", source, number_word(source), list);
    return;
  }
  if (!target->cart) {
    log->warn("{}: list {} has no carts to {}", source, list, on ? "play" : "stop");
    return;
  }
  const auto& cart = *target->cart;

  if (!on) {
    // cart_stop() reports a stopped status even for a cart that plays nowhere, so a stop goes
    // ahead only if the cart is live, still starting from a remote fire, or active in the audio
    // state. The two mutexes are taken one after the other, never together.
    bool stop = false;
    {
      std::lock_guard lock(control->live_mutex);
      stop = control->live.contains(cart.id);
    }
    if (!stop) {
      std::lock_guard lock(control->starting_mutex);
      auto it = control->starting.find(cart.id);
      stop = it != control->starting.end() && pending(it->second, Clock::now());
    }
    if (!stop) stop = audio->is_active(cart.id);
    if (!stop) return;
    if (auto stopped = cart_stop(cart.id, reporter, *audio); !stopped) {
      log->warn("{}: stop failed: {}", source, stopped.error());
    }
    return;
  }

  if (cart.exists == false) {
    log->warn("{}: the armed cart in list {} references a missing file", source, list);
    return;
  }
  if (cart.file_path.empty()) {
    log->warn("{}: cart {} has no file", source, cart.id);
    return;
  }
  {
    // Held while the decoding count is asked, so two fires of one cart from the two interfaces
    // cannot both start it.
    std::lock_guard lock(control->starting_mutex);
    const auto now = Clock::now();
    // A repeated fire is dropped silently while the first is pending. The is_decoding() check
    // below also covers starts that have no entry here. A cart that is merely sounding is not held
    // back, so firing it again restarts it.
    if (auto it = control->starting.find(cart.id);
        it != control->starting.end() && pending(it->second, now)) {
      return;
    }
    if (audio->is_decoding(cart.id)) return;
    control->starting[cart.id] = Starting{now, false};
  }
  // Sent before the start is posted, so that an error from failed() follows the announcement it
  // belongs to.
  reporter(events::RemotePlay{cart.id, std::nullopt});
  // Decoding a cart's start takes a while: the remote interfaces' own threads go back to their
  // clients meanwhile.
  boost::asio::post(control->remote_starts.context(), [self = shared_from_this(), cart,
                                                       source = std::string(source)] {
    // start() already turns a throwing cart_play() into a failed start. This catches what the
    // steps after it throw, which would otherwise escape into the thread running the context.
    try {
      self->start(cart, source);
    } catch (const std::exception& e) {
      logger()->error("{}: remote start of {} failed: {}", source, cart.id, e.what());
    }
  });
}

void Wiring::start(const plenko_core::board::Card& cart, std::string_view source) {
  std::expected<void, std::string> played;
  try {
    played = cart_play(cart.id, cart.column, cart.file_path, cart.duration_ms, reporter, *audio);
  } catch (const std::exception& e) {
    // A start that throws must not take the program down: it fails like any other start.
    played = std::unexpected(std::string(e.what()));
  }
  if (played) {
    std::lock_guard lock(control->starting_mutex);
    // Restamps an entry that is still there and does not create one, so that the short kBegunHold
    // now runs from the return of the call.
    if (auto it = control->starting.find(cart.id); it != control->starting.end()) {
      it->second = Starting{Clock::now(), true};
    }
    return;
  }
  failed(cart.id, played.error(), source);
}

void Wiring::failed(const std::string& cart_id, const std::string& error, std::string_view source) {
  auto log = logger();
  {
    std::lock_guard lock(control->starting_mutex);
    // Removed at once, so the cart can be fired again without waiting out kStartLimit. The lock is
    // released before the reporter and the board are called.
    control->starting.erase(cart_id);
  }
  log->warn("{}: cart {} could not start: {}", source, cart_id, error);
  reporter(events::RemotePlay{cart_id, error});
  // Moves the board on from the cart that could not start; if that fails too, it is only logged.
  if (auto advanced = plenko_core::session::board_advance(cart_id, board_events, *control->board);
      !advanced) {
    log->warn("{}: could not advance after {}: {}", source, cart_id, advanced.error());
  }
}

}  // namespace plenko_playout::control
