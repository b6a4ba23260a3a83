// The settings of the UDP remote, the allowed senders and the Control API, whether the Control
// API runs, and the machine identifier: each a thin wrapper around one operation of the
// remote-control hub.
#include "command_handlers.hpp"
#include "plenko_core/machine_info.hpp"
#include "plenko_core/remote_access.hpp"
#include "plenko_core/udp.hpp"
#include "plenko_core/ws_api.hpp"

namespace velunda_plenko_lib::handlers {
namespace {

using OrderedJson = nlohmann::ordered_json;

void answer(const Reply& reply, const std::expected<void, std::string>& done) {
  if (!done) return reply.fail(done.error());
  reply.ok_null();
}

}  // namespace

// The first call runs operating-system commands.
void machine_serial(const Args&, const CommandServices&, const Reply& reply) {
  reply.ok(OrderedJson(plenko_core::machine_info::hardware_serial()));
}

void get_udp_settings(const Args&, const CommandServices& s, const Reply& reply) {
  reply.ok(plenko_core::udp::to_json(s.states.control->udp_settings()));
}

// Stopping the listener waits for its thread, and a held port is retried for up to 500 ms.
void set_udp_settings(const Args& a, const CommandServices& s, const Reply& reply) {
  answer(reply,
         s.states.control->apply_udp_settings(a.get<plenko_core::udp::UdpSettings>("settings")));
}

void get_remote_settings(const Args&, const CommandServices& s, const Reply& reply) {
  reply.ok(plenko_core::remote_access::to_json(s.states.control->remote_settings()));
}

void set_remote_settings(const Args& a, const CommandServices& s, const Reply& reply) {
  answer(reply, s.states.control->apply_remote_settings(
                    a.get<plenko_core::remote_access::RemoteSettings>("settings")));
}

void get_ws_api_settings(const Args&, const CommandServices& s, const Reply& reply) {
  reply.ok(plenko_core::ws_api::to_json(s.states.control->settings()));
}

void set_ws_api_settings(const Args& a, const CommandServices& s, const Reply& reply) {
  answer(reply,
         s.states.control->apply_settings(a.get<plenko_core::ws_api::WsApiSettings>("settings")));
}

void ws_api_status(const Args&, const CommandServices& s, const Reply& reply) {
  const auto& control = *s.states.control;
  OrderedJson status;
  status["running"] = control.running();
  const auto error = control.error();
  status["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  reply.ok(status);
}

}  // namespace velunda_plenko_lib::handlers
