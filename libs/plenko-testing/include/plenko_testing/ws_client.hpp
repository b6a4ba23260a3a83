#pragma once
// A WebSocket client for the Control API tests: a real connection over TCP, with a time limit
// on every wait so a missing message fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace plenko_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A port free on both 0.0.0.0 and :: right now.
inline std::uint16_t free_port() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int v4 = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    ::bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(v4, reinterpret_cast<sockaddr*>(&a), &length);
    int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_port = a.sin_port;
    const bool both = ::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    ::close(v4);
    ::close(v6);
    if (both) return ntohs(a.sin_port);
  }
  return 0;
}

// A bare connection from the given loopback address through the WebSocket handshake, that reads
// nothing afterwards and so never answers a ping: -1 on failure.
inline int silent_client(std::uint16_t port, const char* from = "127.0.0.1") {
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(upgrade.size())) {
    pollfd p{fd, POLLIN, 0};
    char c;
    while (!got.ends_with("\r\n\r\n") && ::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) == 1) {
      got += c;
    }
  }
  if (!got.starts_with("HTTP/1.1 101") || !got.ends_with("\r\n\r\n")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class WsClient {
 public:
  // Connects over TCP, from the given local address if any (another loopback address makes
  // another sender); the handshake is separate so a test can see it refused.
  WsClient(const std::string& host, std::uint16_t port, const std::string& from = "") : ws_(ioc_) {
    net::ip::tcp::endpoint to(net::ip::make_address(host), port);
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (!from.empty()) {
      socket.open(to.protocol(), error);
      if (!error) socket.bind(net::ip::tcp::endpoint(net::ip::make_address(from), 0), error);
      if (error) return;
    }
    socket.connect(to, error);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view data) {
      if (kind == websocket::frame_type::pong) pongs.emplace_back(data);
      if (kind == websocket::frame_type::ping) ++pings;
    });
  }

  beast::error_code handshake(std::chrono::milliseconds limit = 5s) {
    beast::error_code ec = net::error::timed_out;
    ws_.async_handshake("localhost", "/", [&](beast::error_code e) { ec = e; });
    run(limit);
    return ec;
  }

  WsClient(WsClient&&) = delete;

  // Connected and through the handshake.
  static std::unique_ptr<WsClient> open(const std::string& host, std::uint16_t port,
                                        const std::string& from = "") {
    auto client = std::make_unique<WsClient>(host, port, from);
    client->handshake();
    return client;
  }

  void send(std::string_view text) {
    ws_.text(true);
    ws_.write(net::buffer(text.data(), text.size()), error);
  }
  void send_binary(std::string_view data) {
    ws_.binary(true);
    ws_.write(net::buffer(data.data(), data.size()), error);
  }
  void ping(std::string_view data) {
    ws_.ping(websocket::ping_data(beast::string_view(data.data(), data.size())), error);
  }

  // The next message, or nothing when the connection ended or the time ran out.
  std::optional<std::string> next(std::chrono::milliseconds limit = 5s) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
    if (!run(limit)) {
      timed_out = true;
      return std::nullopt;
    }
    if (ec) {
      error = ec;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  std::string ask(std::string_view request) {
    send(request);
    return next().value_or("<nothing>");
  }

  bool closed_by_server() const { return error == websocket::error::closed; }
  websocket::close_reason reason() const { return ws_.reason(); }
  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  beast::error_code error;
  bool timed_out = false;
  std::vector<std::string> pongs;
  std::atomic<int> pings{0};  // answered by the protocol layer while reading

 private:
  // False when the time ran out (the operation is then cancelled).
  bool run(std::chrono::milliseconds limit) {
    ioc_.restart();
    ioc_.run_for(limit);
    if (ioc_.stopped()) return true;
    beast::get_lowest_layer(ws_).socket().cancel();
    ioc_.restart();
    ioc_.run();
    return false;
  }

  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

}  // namespace plenko_test
