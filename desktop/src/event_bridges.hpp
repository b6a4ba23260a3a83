#pragma once
// The two callbacks through which the board and playout tell the page what changed. Each
// hands its event to the remote-control hub first and then emits it to the page under its
// name. Emitting queues the event for the main loop and never blocks the calling thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plenko_core/event.hpp"
#include "plenko_core/session.hpp"
#include "plenko_playout/event.hpp"

namespace velunda_plenko_lib {

// Delivers one named event with its JSON payload text to the page; callable from any thread.
using Emitter = std::function<void(std::string_view name, std::string payload)>;

// The hub's look at a board event; empty until the remote-control hub exists.
using BoardObserver = std::function<void(const plenko_core::session::Event&)>;

struct NamedEvent {
  std::string name;
  std::string payload;  // JSON text
};

// The page's event for one board event.
NamedEvent board_event_payload(const plenko_core::session::Event& event);

// The body of the board-event callback: the hub, then the page. Nothing escapes to the caller.
void board_event_bridge(plenko_core::session::Event event, const BoardObserver& hub,
                        const Emitter& emit);

plenko_core::session::EventSink make_board_event_sink(BoardObserver hub, Emitter emit);

// The hub's look at a playout event.
using PlayoutObserver = std::function<void(const plenko_playout::Event&)>;

// The page's event for one playout event.
NamedEvent playout_event_payload(const plenko_playout::Event& event);

// The body of the playout reporter callback: the hub, then the board's on-air set (a cart
// status), then the page. Nothing escapes to the caller, and nothing here calls into playout.
void playout_event_bridge(plenko_playout::Event event, const PlayoutObserver& hub,
                          plenko_core::session::BoardState& board,
                          const plenko_core::session::EventSink& board_events, const Emitter& emit);

plenko_playout::Reporter make_playout_reporter(
    PlayoutObserver hub, std::shared_ptr<plenko_core::session::BoardState> board,
    plenko_core::session::EventSink board_events, Emitter emit);

// The payloads of the playout events, for the reporter callback.
// A single-precision meter level in its shortest form with a decimal point; null when not
// finite.
std::string level_text(float level);
NamedEvent cart_status_payload(const std::string& cell_id, const std::string& state,
                               std::uint64_t position_ms, std::uint64_t duration_ms, float level_l,
                               float level_r);
NamedEvent playout_fallback_payload(const std::string& list_id, const std::string& requested,
                                    const std::string& opened);
// The gain widened to double precision first, as the page has always received it.
NamedEvent volume_payload(const std::string& list_id, std::uint64_t seq, float volume);
NamedEvent remote_play_payload(const std::string& cell_id, const std::optional<std::string>& error);

}  // namespace velunda_plenko_lib
