#include "plenko_core/udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_section.hpp"
#include "plenko_core/thread_name.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::udp {
namespace {

constexpr const char* kTarget = "plenko_core::udp";
constexpr std::size_t kDatagramBytes = 256;
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr auto kWakeEvery = std::chrono::milliseconds(5);
constexpr auto kRecvErrorPause = std::chrono::milliseconds(100);

using Json = nlohmann::json;

std::expected<UdpSettings, std::string> settings_of(const Json& port, const Json& enabled) {
  auto p = json_read::as_u16(port);
  if (!p) return std::unexpected(p.error());
  auto e = json_read::as_bool(enabled);
  if (!e) return std::unexpected(e.error());
  return UdpSettings{*p, *e};
}

std::optional<boost::asio::ip::address> sender_address(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
    return boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
  }
  if (from.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&from);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
    return boost::asio::ip::address_v6(bytes);
  }
  return std::nullopt;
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
  if (*fields) return settings_of((**fields)[0], (**fields)[1]);
  auto port = value.find("port");
  if (port == value.end()) return std::unexpected(json_read::missing_field("port"));
  auto enabled = value.find("enabled");
  if (enabled == value.end()) return std::unexpected(json_read::missing_field("enabled"));
  return settings_of(*port, *enabled);
}

namespace {

Json stored_form(const UdpSettings& settings) {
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

std::optional<UdpCommand> parse_command(std::string_view raw) {
  const std::string text = unicode_text::ascii_upper(unicode_text::trim(raw));
  std::string_view rest;
  UdpAction action;
  if (text.size() >= 6 && text.starts_with("SELECT")) {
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
  if (letter < 'A' || letter > 'P') return std::nullopt;
  UdpCommand command;
  command.list = static_cast<std::uint32_t>(letter - 'A' + 1);
  command.action = action;
  const std::string_view tail = rest.substr(1);

  if (action != UdpAction::Select) {
    if (!tail.empty()) return std::nullopt;
    return command;
  }
  if (tail.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  command.row = static_cast<std::uint32_t>(row);
  return command;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t UdpSocket::local_port() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    return 0;
  }
  return ntohs(local.sin_port);
}

struct UdpServer::Shared {
  explicit Shared(UdpSocket s) : socket(std::move(s)) {}
  UdpSocket socket;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};

  // A single zero byte to our own port, so a blocked receive returns and sees the stop flag.
  void wake(std::uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char zero = 0;
    (void)::sendto(socket.fd(), &zero, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
  }
};

std::expected<UdpSocket, std::error_code> UdpServer::bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  UdpSocket socket(fd);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return socket;
}

std::expected<UdpServer, std::error_code> UdpServer::listen(UdpSocket socket,
                                                            remote_access::RemoteAccess senders,
                                                            CommandHandler handler) {
  const std::uint16_t port = socket.local_port();
  auto shared = std::make_shared<Shared>(std::move(socket));
  std::thread thread;
  try {
    thread = std::thread(
        [shared, senders = std::move(senders), handler = std::move(handler), port]() mutable {
          set_thread_name(fmt::format("udp-{}", port));
          receive_loop(shared, senders, handler, port);
          shared->finished = true;
        });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  log::get(kTarget)->info("udp server listening on 0.0.0.0:{}", port);
  return UdpServer(std::move(shared), std::move(thread), port);
}

UdpServer::UdpServer(std::shared_ptr<Shared> shared, std::thread thread, std::uint16_t port)
    : shared_(std::move(shared)), thread_(std::move(thread)), port_(port) {}

UdpServer& UdpServer::operator=(UdpServer&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
    port_ = other.port_;
  }
  return *this;
}

UdpServer::~UdpServer() {
  stop();
}

void UdpServer::stop() {
  if (!shared_) return;
  shared_->stop = true;
  if (!thread_.joinable()) {
    shared_.reset();
    return;
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Stopped by the handler on the receive thread: it ends by itself once the handler returns.
    shared_->wake(port_);
    thread_.detach();
    shared_.reset();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (!shared_->finished && std::chrono::steady_clock::now() < deadline) {
    shared_->wake(port_);
    std::this_thread::sleep_for(kWakeEvery);
  }
  if (shared_->finished) {
    thread_.join();
  } else {
    log::get(kTarget)->warn(
        "udp server on port {} did not stop — left behind, so the port stays bound", port_);
    thread_.detach();
  }
  shared_.reset();
}

void UdpServer::receive_loop(const std::shared_ptr<Shared>& shared,
                             const remote_access::RemoteAccess& senders,
                             const CommandHandler& handler, std::uint16_t port) {
  auto logger = log::get(kTarget);
  char buffer[kDatagramBytes];
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    // A longer datagram is cut to the buffer by the kernel.
    const ssize_t received = ::recvfrom(shared->socket.fd(), buffer, sizeof buffer, 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);
    const int err = errno;
    if (shared->stop) break;
    if (received < 0) {
      if (err == EINTR || err == ECONNRESET) continue;
      logger->warn("udp recv error: {}", file_io::os_error_text(err));
      std::this_thread::sleep_for(kRecvErrorPause);
      continue;
    }
    const auto address = sender_address(from);
    if (!address || !senders.admit(*address, "UDP")) continue;

    const std::string_view text(buffer, static_cast<std::size_t>(received));
    if (!unicode_text::is_valid_utf8(text)) {
      logger->warn("udp: ignoring non-UTF-8 datagram");
      continue;
    }
    const auto command = parse_command(text);
    if (!command) {
      logger->warn("udp: ignoring unrecognized command {}", unicode_text::quoted_for_log(text));
      continue;
    }
    // A failing handler must not take the listener (or the process) down with it.
    try {
      if (handler) handler(*command);
    } catch (const std::exception& e) {
      logger->error("udp: command handler failed: {}", e.what());
    } catch (...) {
      logger->error("udp: command handler failed");
    }
  }
  logger->info("udp server on port {} stopped", port);
}

}  // namespace plenko_core::udp
