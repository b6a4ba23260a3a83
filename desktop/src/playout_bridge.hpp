#pragma once
// The playout side of the commands: the playout state with its reporter callback, and the
// callback's body, which tells the hub, keeps the board's on-air set and then tells the page.
#include <functional>
#include <memory>

#include "event_bridges.hpp"
#include "plenko_core/session.hpp"
#include "plenko_playout/audio_state.hpp"
#include "plenko_playout/event.hpp"
#include "plenko_playout/outputs.hpp"

namespace velunda_plenko_lib {

// The playout state, the reporter callback that its operations report through, and the
// service that keeps the lists' outputs open.
struct Audio {
  std::shared_ptr<plenko_playout::AudioState> state;
  plenko_playout::Reporter reporter;
  std::shared_ptr<plenko_playout::ListOutputs> outputs;
};

// The hub's look at a playout event; empty until the remote-control hub exists.
using PlayoutObserver = std::function<void(const plenko_playout::Event&)>;

// The page's event for one playout event.
NamedEvent playout_event_payload(const plenko_playout::Event& event);

// The body of the reporter callback: the hub first, then for a cart status the on-air set (a
// stopped auto-next cart arms the next one, whose selection reaches the page first), then the
// page. Nothing escapes to the caller.
void playout_event_bridge(plenko_playout::Event event, const PlayoutObserver& hub,
                          plenko_core::session::BoardState& board,
                          const plenko_core::session::EventSink& board_events, const Emitter& emit);

plenko_playout::Reporter make_playout_reporter(
    PlayoutObserver hub, std::shared_ptr<plenko_core::session::BoardState> board,
    plenko_core::session::EventSink board_events, Emitter emit);

}  // namespace velunda_plenko_lib
