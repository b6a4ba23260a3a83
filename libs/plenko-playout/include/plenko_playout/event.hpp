#pragma once
// Playout events and the one callback that receives them.
//
// The callback's body belongs to the desktop application (see plenko_core/event.hpp for what
// the core relies on it to do). It may be called from any thread, also from several at once,
// and from a thread that is opening an output engine: it must never call back into playout.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace plenko_playout {

namespace events {
struct CartStatus {
  std::string cell_id;
  std::string state;  // "playing" or "stopped"
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  float level_l = -125.0f;
  float level_r = -125.0f;

  bool operator==(const CartStatus&) const = default;
  // What a command reports for a cart that it stopped itself.
  static CartStatus stopped(std::string cell_id) {
    return CartStatus{std::move(cell_id), "stopped", 0, 0, -125.0f, -125.0f};
  }
};
struct PlayoutFallback {
  std::string list_id;
  std::string requested;  // the list's route: a device id or name
  std::string opened;     // the name of the device really opened

  bool operator==(const PlayoutFallback&) const = default;
};
struct Volume {
  std::string list_id;
  std::uint64_t seq = 0;
  float volume = 1.0f;

  bool operator==(const Volume&) const = default;
};
struct RemotePlay {
  std::string cell_id;
  std::optional<std::string> error;

  bool operator==(const RemotePlay&) const = default;
};
}  // namespace events

using Event =
    std::variant<events::CartStatus, events::PlayoutFallback, events::Volume, events::RemotePlay>;

// The shared playout callback. Copies share one callable; an empty one drops every event.
class Reporter {
 public:
  using Fn = std::function<void(Event)>;

  Reporter() = default;
  explicit Reporter(Fn fn) : fn_(std::make_shared<const Fn>(std::move(fn))) {}

  void operator()(Event event) const {
    if (fn_ && *fn_) (*fn_)(std::move(event));
  }

 private:
  std::shared_ptr<const Fn> fn_;
};

}  // namespace plenko_playout
