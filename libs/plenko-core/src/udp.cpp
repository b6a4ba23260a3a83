/*
 * Takes short text commands over UDP and passes them to a handler, and loads and saves the port
 * and on/off setting for it. A caller binds a socket first and gives it to `listen`, which moves
 * the descriptor into an asio socket inside a shared State. A datagram passes the sender check,
 * the UTF-8 check and the parser before the handler sees it, and the next receive starts only
 * afterwards. Pending callbacks keep the State alive; its mutex and `stopped` flag let a stop from
 * another thread end that chain.
 */
#include "plenko_core/udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plenko_core/json_read.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_section.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::udp {
namespace {

constexpr const char* kTarget = "plenko_core::udp";
// Bytes of a datagram past this size are lost in the receive. The longest command without padding,
// SELECT with a letter and a ten-digit row, takes 17.
constexpr std::size_t kDatagramBytes = 256;
// Keeps a receive error that persists from turning into a busy loop.
constexpr auto kRecvErrorPause = std::chrono::milliseconds(100);
constexpr auto kLineEvery = std::chrono::seconds(1);

using Json = nlohmann::json;

// The port is checked first, so when both values are bad the error speaks of the port.
std::expected<UdpSettings, std::string> settings_of(const Json& port, const Json& enabled) {
  auto p = json_read::as_u16(port);
  if (!p) return std::unexpected(p.error());
  auto e = json_read::as_bool(enabled);
  if (!e) return std::unexpected(e.error());
  return UdpSettings{*p, *e};
}

}  // namespace

nlohmann::ordered_json to_json(const UdpSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["port"] = settings.port;
  out["enabled"] = settings.enabled;
  return out;
}

std::expected<UdpSettings, std::string> udp_settings_from_json(const Json& value) {
  auto fields = json_read::struct_fields(value, "UdpSettings", 2);
  if (!fields) return std::unexpected(fields.error());
  // Values that come without keys are taken by position: port, then enabled.
  if (*fields) return settings_of((**fields)[0], (**fields)[1]);
  auto port = value.find("port");
  if (port == value.end()) return std::unexpected(json_read::missing_field("port"));
  auto enabled = value.find("enabled");
  if (enabled == value.end()) return std::unexpected(json_read::missing_field("enabled"));
  return settings_of(*port, *enabled);
}

namespace {

Json stored_form(const UdpSettings& settings) {
  // The plain JSON type sorts its keys, so the order set in `to_json` does not survive this
  // conversion.
  return Json(to_json(settings));
}

constexpr config::Section<UdpSettings> kSection{"udp", udp_settings_from_json, stored_form};

}  // namespace

UdpSettings load_settings() {
  return config::load_section(kSection);
}

std::expected<void, std::string> save_settings(const UdpSettings& settings) {
  if (auto saved = config::save_section(kSection, settings); !saved) {
    return std::unexpected(saved.error());
  }
  return {};
}

std::string_view action_word(UdpAction action) {
  switch (action) {
    case UdpAction::Select:
      return "select";
    case UdpAction::Play:
      return "play";
    case UdpAction::Stop:
      return "stop";
  }
  return "play";
}

// Upper-cases the trimmed text and reads word, list letter and row with nothing between them: "
// selectb12 " gives Select, list 2, row 12, and "STOPP" gives Stop, list 16. "PLAY A" is refused,
// as the space stands where the letter should be.
std::optional<UdpCommand> parse_command(std::string_view raw) {
  const std::string text = unicode_text::ascii_upper(unicode_text::trim(raw));
  std::string_view rest;
  UdpAction action;
  if (text.size() >= 6 && text.starts_with("SELECT")) {
    // A bare word has no list letter; returning here also keeps `rest.front()` below from reading
    // an empty view.
    if (text.size() == 6) return std::nullopt;
    action = UdpAction::Select;
    rest = std::string_view(text).substr(6);
  } else {
    if (text.size() < 4) return std::nullopt;
    if (text.starts_with("PLAY")) {
      action = UdpAction::Play;
    } else if (text.starts_with("STOP")) {
      action = UdpAction::Stop;
    } else {
      return std::nullopt;
    }
    if (text.size() == 4) return std::nullopt;
    rest = std::string_view(text).substr(4);
  }

  const char letter = rest.front();
  // 'A' to 'P' become lists 1 to 16.
  if (letter < 'A' || letter > 'P') return std::nullopt;
  UdpCommand command;
  command.list = static_cast<std::uint32_t>(letter - 'A' + 1);
  command.action = action;
  const std::string_view tail = rest.substr(1);

  // Play and Stop take nothing after the letter, so "PLAYA1" is refused; their row keeps its
  // default.
  if (action != UdpAction::Select) {
    if (!tail.empty()) return std::nullopt;
    return command;
  }
  if (tail.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `row` is at most 4294967295 before the next multiplication and
    // the 64-bit value cannot overflow, however many digits follow.
    if (row > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // Rows count from one. Leading zeros are accepted: "007" is row 7.
  if (row == 0) return std::nullopt;
  command.row = static_cast<std::uint32_t>(row);
  return command;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor a second time.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the kernel, so a socket bound to port 0 reports the port it was really given. Zero means
// the address could not be read or is not IPv4.
std::uint16_t UdpSocket::local_port() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    return 0;
  }
  return ntohs(local.sin_port);
}

struct UdpServer::State {
  State(boost::asio::io_context& context, remote_access::RemoteAccess s, CommandHandler h,
        std::uint16_t p, log::Throttle::Clock clock)
      : socket(context),
        retry(context),
        senders(std::move(s)),
        handler(std::move(h)),
        lines(kLineEvery, std::move(clock)),
        port(p) {}

  // Guards the socket, the timer and the flags: a stop from any thread and the receive's own
  // completion never touch them at once.
  std::mutex mutex;
  // Signalled each time a datagram has been handled; `stop` waits on it.
  std::condition_variable idle;
  boost::asio::ip::udp::socket socket;
  boost::asio::steady_timer retry;
  // The sender and the buffer belong to the receive in flight. None is in flight while a datagram
  // is handled, so `handle` can read the buffer without the mutex.
  boost::asio::ip::udp::endpoint from;
  std::array<char, kDatagramBytes> buffer{};
  remote_access::RemoteAccess senders;
  CommandHandler handler;
  log::Throttle lines;  // only ever used on the receiving thread, one datagram at a time
  std::uint16_t port;
  bool stopped = false;
  std::optional<std::thread::id> handling;  // the thread in the handler, if one is

  // Call with the mutex held. The callback's copy of `self` keeps the buffer and the endpoint
  // alive until the receive completes.
  static void receive(const std::shared_ptr<State>& self) {
    self->socket.async_receive_from(
        boost::asio::buffer(self->buffer), self->from,
        [self](const boost::system::error_code& error, std::size_t received) {
          self->received(self, error, received);
        });
  }

  void received(const std::shared_ptr<State>& self, const boost::system::error_code& error,
                std::size_t received) {
    std::unique_lock lock(mutex);
    // Returning without a new receive ends the chain and lets go of this callback's hold on the
    // State. A datagram that arrived just before the stop is dropped here too.
    if (stopped) return;
    if (error) {
      // These two errors say nothing lasting about the socket, so the receive starts again at
      // once, with no log line and no pause.
      if (error == boost::asio::error::connection_reset ||
          error == boost::asio::error::interrupted) {
        receive(self);
        return;
      }
      log::get(kTarget)->warn("udp recv error: {}", error.message());
      retry.expires_after(kRecvErrorPause);
      retry.async_wait([self](const boost::system::error_code& waited) {
        std::lock_guard lock(self->mutex);
        // A cancelled wait reports an error, but a timer that expired just before the cancel does
        // not; the flag covers that case.
        if (!waited && !self->stopped) receive(self);
      });
      return;
    }
    const auto sender = from.address();
    // Set before the mutex is released, so that `stop` sees a command in hand and can tell whether
    // it is being called from inside that command.
    handling = std::this_thread::get_id();
    // The handler may call `stop`, which takes this same mutex; holding it here would deadlock.
    lock.unlock();
    handle(sender, std::string_view(buffer.data(), received));
    lock.lock();
    handling.reset();
    idle.notify_all();
    // Looked at again, since a stop may have come while the mutex was free.
    if (!stopped) receive(self);
  }

  void handle(const boost::asio::ip::address& sender, std::string_view text) {
    auto logger = log::get(kTarget);
    if (!senders.admit(sender, "UDP")) return;
    if (!unicode_text::is_valid_utf8(text)) {
      // The throttle is asked by sender and kind of complaint. An empty answer suppresses the
      // line; otherwise the answer supplies the note on lines held back.
      if (auto held = lines.due(remote_access::canonical(sender), "non-UTF-8")) {
        logger->warn("udp: ignoring non-UTF-8 datagram{}", log::held_back_note(*held));
      }
      return;
    }
    const auto command = parse_command(text);
    if (!command) {
      if (auto held = lines.due(remote_access::canonical(sender), "unrecognized")) {
        logger->warn("udp: ignoring unrecognized command {}{}", unicode_text::quoted_for_log(text),
                     log::held_back_note(*held));
      }
      return;
    }
    // A failing handler must not take the listener (or the process) down with it.
    try {
      if (handler) handler(*command, sender);
    } catch (const std::exception& e) {
      logger->error("udp: command handler failed: {}", e.what());
    } catch (...) {
      logger->error("udp: command handler failed");
    }
  }
};

std::expected<UdpSocket, std::error_code> UdpServer::bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // Owns the descriptor from here on, so a failed bind closes it on return. The error code is
  // built from errno before that close can change it.
  UdpSocket socket(fd);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // Listens on every IPv4 interface; which senders count is decided per datagram.
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return socket;
}

std::expected<UdpServer, std::error_code> UdpServer::listen(IoWorkers& workers, UdpSocket socket,
                                                            remote_access::RemoteAccess senders,
                                                            CommandHandler handler,
                                                            log::Throttle::Clock clock) {
  // Read now, while `socket` still holds the descriptor.
  const std::uint16_t port = socket.local_port();
  auto state = std::make_shared<State>(workers.context(), std::move(senders), std::move(handler),
                                       port, std::move(clock));
  boost::system::error_code error;
  // Until this succeeds the descriptor stays with `socket`, which closes it on the error return.
  // After the release below, only the asio socket closes it.
  state->socket.assign(boost::asio::ip::udp::v4(), socket.fd(), error);
  if (error) return std::unexpected(std::error_code(error.value(), std::system_category()));
  socket.release();
  {
    // A worker may complete the receive before this call returns, and then waits for the mutex.
    std::lock_guard lock(state->mutex);
    State::receive(state);
  }
  log::get(kTarget)->info("udp server listening on 0.0.0.0:{}", port);
  return UdpServer(std::move(state), port);
}

UdpServer::UdpServer(std::shared_ptr<State> state, std::uint16_t port)
    : state_(std::move(state)), port_(port) {}

UdpServer& UdpServer::operator=(UdpServer&& other) noexcept {
  if (this != &other) {
    // The listener held so far must end before its state is replaced.
    stop();
    state_ = std::move(other.state_);
    port_ = other.port_;
  }
  return *this;
}

UdpServer::~UdpServer() {
  stop();
}

void UdpServer::stop() {
  // Taking the pointer out makes a second stop, or one on a moved-from server, return at once.
  auto state = std::move(state_);
  if (!state) return;
  std::unique_lock lock(state->mutex);
  // Set before the cancels, so callbacks that run once the mutex is free find it and start nothing
  // new.
  state->stopped = true;
  boost::system::error_code ignored;
  state->retry.cancel();
  state->socket.cancel(ignored);
  state->socket.close(ignored);
  // A command in hand on another thread finishes first; the handler may stop its own listener.
  state->idle.wait(
      lock, [&] { return !state->handling || *state->handling == std::this_thread::get_id(); });
  log::get(kTarget)->info("udp server on port {} stopped", port_);
}

}  // namespace plenko_core::udp
