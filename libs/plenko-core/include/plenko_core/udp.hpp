#pragma once
// The UDP remote: automation systems and hardware panels on allowed machines send one short
// plain-text command per datagram (PLAYA, STOPB, SELECTC12). The listener admits the sender,
// parses the text and hands the command to the handler it was given; there are no replies.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "plenko_core/io_workers.hpp"
#include "plenko_core/log_throttle.hpp"
#include "plenko_core/remote_access.hpp"

namespace plenko_core::udp {

// The section "udp" of settings.json.
struct UdpSettings {
  std::uint16_t port = 9251;
  bool enabled = true;
  bool operator==(const UdpSettings&) const = default;
};

// Keys in the order port, enabled (settings.json sorts them itself).
nlohmann::ordered_json to_json(const UdpSettings& settings);
// Both keys required; other keys ignored; [port, enabled] is taken too.
std::expected<UdpSettings, std::string> udp_settings_from_json(const nlohmann::json& value);

// The defaults (9251, on) when the section is missing or does not read.
UdpSettings load_settings();
std::expected<void, std::string> save_settings(const UdpSettings& settings);

enum class UdpAction { Select, Play, Stop };
// "select", "play" or "stop".
std::string_view action_word(UdpAction action);

struct UdpCommand {
  std::optional<std::uint32_t> row;  // only for Select, 1 or more
  std::uint32_t list = 0;            // 1 to 16, from the letters A to P
  UdpAction action = UdpAction::Play;
  bool operator==(const UdpCommand&) const = default;
};

// SELECT<letter><row>, PLAY<letter> or STOP<letter>, in any letter case, white space around.
std::optional<UdpCommand> parse_command(std::string_view text);

// The sender comes along so that the handler can hold back a flooding sender's log lines per
// sender, as the listener does with its own.
using CommandHandler = std::function<void(const UdpCommand&, const remote_access::Address& sender)>;

// A bound IPv4 UDP socket (closed on exec, so programs we start never inherit the port).
class UdpSocket {
 public:
  explicit UdpSocket(int fd) : fd_(fd) {}
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  int fd() const { return fd_; }
  // Gives the descriptor up to a new owner.
  int release() { return std::exchange(fd_, -1); }
  // The local port; 0 when it cannot be read.
  std::uint16_t local_port() const;

 private:
  int fd_ = -1;
};

// One running listener, receiving on its owner's I/O workers. Stopping it (stop(), destruction
// or move-assignment) closes the socket at once, so the port can be bound again straight away,
// and waits for a command being handled on another thread; stopped from inside its own handler,
// it returns at once. The handler is never called after the stop.
class UdpServer {
 public:
  // A socket bound to 0.0.0.0 and the port; starts nothing.
  static std::expected<UdpSocket, std::error_code> bind(std::uint16_t port);
  // Starts receiving on `workers`, which must outlive the listener; the handler runs on one of
  // their threads. Lines about a sender's datagrams are written at most once a second per kind
  // by `clock` (tests pass their own).
  static std::expected<UdpServer, std::error_code> listen(IoWorkers& workers, UdpSocket socket,
                                                          remote_access::RemoteAccess senders,
                                                          CommandHandler handler,
                                                          log::Throttle::Clock clock = {});

  UdpServer(UdpServer&& other) noexcept = default;
  UdpServer& operator=(UdpServer&& other) noexcept;
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;
  ~UdpServer();

  std::uint16_t port() const { return port_; }
  void stop();

 private:
  struct State;
  UdpServer(std::shared_ptr<State> state, std::uint16_t port);

  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace plenko_core::udp
