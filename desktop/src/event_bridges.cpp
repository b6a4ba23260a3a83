/*
 * Turns board and playout changes into named events whose payload is JSON text. The sink made here
 * owns the hub and page callbacks and passes each board event to the bridge, which shows it to the
 * hub, converts it by its variant type and emits the result. The playout payload builders only
 * format; delivering what they return is left to their caller. No state is kept between events.
 */
#include "event_bridges.hpp"

#include <charconv>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "plenko_core/config.hpp"
#include "plenko_core/json_text.hpp"
#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {
namespace {

using OrderedJson = nlohmann::ordered_json;
constexpr const char* kTarget = "velunda_plenko_lib::events";

// Indent -1 keeps the text on one line. The replace handler puts U+FFFD in place of bad bytes,
// where the default handler would throw.
template <typename J>
std::string text_of(const J& value) {
  // File paths are bytes: invalid UTF-8 must not stop the event.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Quotes and escapes a string so that it can be placed in hand-formatted JSON: a"b becomes "a\"b",
// with the outer quotes included.
std::string string_text(const std::string& s) {
  return text_of(OrderedJson(s));
}

// Joins the call operators of several lambdas, so std::visit picks one by the alternative's type.
// A variant alternative that none of them accepts does not compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

NamedEvent board_event_payload(const plenko_core::session::Event& event) {
  namespace ev = plenko_core::session::events;
  return std::visit(Overloaded{
                        [](const ev::Locked& e) {
                          // The payload is a bare JSON boolean, not an object.
                          return NamedEvent{"locked", e.locked ? "true" : "false"};
                        },
                        [](const ev::Board& e) {
                          // This text is already serialised and is copied as it stands; the event
                          // must carry a non-null `texts`.
                          return NamedEvent{"board", e.texts->payload};
                        },
                        [](const ev::Selection& e) {
                          return NamedEvent{
                              "selection",
                              text_of(plenko_core::board::selection_to_json(e.selection))};
                        },
                        [](const ev::LibrarySaveFailed& e) {
                          return NamedEvent{"library-save-failed", string_text(e.error)};
                        },
                        [](const ev::LibraryRepaired&) {
                          return NamedEvent{"library-repaired", "null"};
                        },
                        [](const ev::LibrarySettings& e) {
                          return NamedEvent{"library-settings", text_of(e.settings.to_json())};
                        },
                        [](const ev::Ui& e) {
                          return NamedEvent{"ui", text_of(e.settings.to_json())};
                        },
                    },
                    event);
}

void board_event_bridge(plenko_core::session::Event event, const BoardObserver& hub,
                        const Emitter& emit) {
  // The hub has a try block of its own, so its failure is logged and the page still gets the
  // event.
  try {
    if (hub) hub(event);
  } catch (const std::exception& e) {
    plenko_core::log::get(kTarget)->error("the remote-control hub failed on a board event: {}",
                                          e.what());
  }
  try {
    auto named = board_event_payload(event);
    // The name is passed as a view into `named`, which dies after this call: an emitter that
    // queues the event must copy it.
    if (emit) emit(named.name, std::move(named.payload));
  } catch (...) {
    // An event that cannot be delivered is dropped: the change itself has already been made.
  }
}

plenko_core::session::EventSink make_board_event_sink(BoardObserver hub, Emitter emit) {
  return plenko_core::session::EventSink(
      [hub = std::move(hub), emit = std::move(emit)](plenko_core::session::Event event) {
        board_event_bridge(std::move(event), hub, emit);
      });
}

std::string level_text(float level) {
  if (!std::isfinite(level)) return "null";
  char buf[64];
  // The shortest form of a float fits easily in 64 bytes, so `ec` is not consulted.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, level);
  std::string out(buf, end);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

NamedEvent cart_status_payload(const std::string& cell_id, const std::string& state,
                               std::uint64_t position_ms, std::uint64_t duration_ms, float level_l,
                               float level_r) {
  // Doubled braces are literal ones to fmt. The strings arrive already quoted from string_text, so
  // the pattern must not add quotes around them.
  return {
      "cart-status",
      fmt::format(
          R"({{"cellId":{},"state":{},"positionMs":{},"durationMs":{},"levelL":{},"levelR":{}}})",
          string_text(cell_id), string_text(state), position_ms, duration_ms, level_text(level_l),
          level_text(level_r))};
}

NamedEvent playout_fallback_payload(const std::string& list_id, const std::string& requested,
                                    const std::string& opened) {
  // The ordered type writes the keys in the order they are set here.
  OrderedJson j;
  j["listId"] = list_id;
  j["requested"] = requested;
  j["opened"] = opened;
  return {"playout-fallback", text_of(j)};
}

// Unlike the meter levels, 0.1f is handed on here as roughly 0.100000001, because the widening
// keeps the float's exact value.
NamedEvent volume_payload(const std::string& list_id, std::uint64_t seq, float volume) {
  return {"volume", fmt::format(R"({{"listId":{},"seq":{},"volume":{}}})", string_text(list_id),
                                seq, plenko_core::config::float_text(static_cast<double>(volume)))};
}

NamedEvent remote_play_payload(const std::string& cell_id,
                               const std::optional<std::string>& error) {
  OrderedJson j;
  j["cellId"] = cell_id;
  // The key is present in either case, with null when there is no error.
  j["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  return {"remote-play", text_of(j)};
}

}  // namespace velunda_plenko_lib
