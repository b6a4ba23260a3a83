/*
 * Carries each playout event to the hub, then to the board's on-air set, then to the page. The
 * reporter made here owns its callbacks and shares ownership of the board, so the board lives at
 * least as long as the reporter. The bridge borrows them for one event at a time and converts the
 * event to JSON only at the last step.
 */
#include "playout_bridge.hpp"

#include <exception>
#include <type_traits>

#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {
namespace events = plenko_playout::events;

NamedEvent playout_event_payload(const plenko_playout::Event& event) {
  return std::visit(
      [](const auto& e) -> NamedEvent {
        using E = std::decay_t<decltype(e)>;
        // Branches for other types are discarded at compile time, so each may name fields that
        // only its own event has.
        if constexpr (std::is_same_v<E, events::CartStatus>) {
          return cart_status_payload(e.cell_id, e.state, e.position_ms, e.duration_ms, e.level_l,
                                     e.level_r);
        } else if constexpr (std::is_same_v<E, events::PlayoutFallback>) {
          return playout_fallback_payload(e.list_id, e.requested, e.opened);
        } else if constexpr (std::is_same_v<E, events::Volume>) {
          return volume_payload(e.list_id, e.seq, e.volume);
        } else {
          // Takes whatever type is not named above; it must have `cell_id` and `error` or the code
          // does not compile.
          return remote_play_payload(e.cell_id, e.error);
        }
      },
      event);
}

void playout_event_bridge(plenko_playout::Event event, const PlayoutObserver& hub,
                          plenko_core::session::BoardState& board,
                          const plenko_core::session::EventSink& board_events,
                          const Emitter& emit) {
  try {
    if (hub) hub(event);
    if (const auto* status = std::get_if<events::CartStatus>(&event)) {
      // Only the exact text "stopped" takes a cart off the air; a status with any other state is
      // noted as playing, again on every report.
      if (status->state == "stopped") {
        plenko_core::session::note_stopped(board, board_events, status->cell_id);
      } else {
        plenko_core::session::note_playing(board, status->cell_id);
      }
    }
    auto named = playout_event_payload(event);
    emit(named.name, std::move(named.payload));
  } catch (const std::exception& e) {
    plenko_core::log::get("velunda_plenko_lib::events")
        ->error("a playout event could not be delivered: {}", e.what());
  }
}

plenko_playout::Reporter make_playout_reporter(
    PlayoutObserver hub, std::shared_ptr<plenko_core::session::BoardState> board,
    plenko_core::session::EventSink board_events, Emitter emit) {
  return plenko_playout::Reporter([hub = std::move(hub), board = std::move(board),
                                   board_events = std::move(board_events),
                                   emit = std::move(emit)](plenko_playout::Event event) {
    // The board is dereferenced for each event, so the reporter must be made with a non-null
    // pointer.
    playout_event_bridge(std::move(event), hub, *board, board_events, emit);
  });
}

}  // namespace velunda_plenko_lib
