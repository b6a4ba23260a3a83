// The Control API's transport: listeners, accept threads and one task per client on top of the
// WebSocket protocol layer. Everything that touches the protocol layer lives in this file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"
#include "ws_api_internal.hpp"

namespace plenko_core::ws_api::detail {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kMaxPendingHandshakes = 32;
// One sender cannot take every place: the others keep theirs...
constexpr std::size_t kMaxPendingHandshakesPerPeer = 4;
// ...and a few senders together cannot either: these places are kept for addresses that hold
// none, one each.
constexpr std::size_t kKeptHandshakePlaces = 16;
constexpr auto kHandshakeTimeout = 5s;
constexpr auto kCloseTimeout = 5s;
// TCP keepalive, behind the pings: a peer whose link went down is given up after about a minute
// even while nothing is being read from it.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
// Addresses with wrong tokens remembered, past which the forgotten ones are cleared out.
constexpr std::size_t kGuessersKept = 256;
// After a cancellation, clients get this long to finish their closing handshakes.
constexpr auto kShutdownGrace = 2s;
constexpr auto kAcceptErrorPause = 100ms;
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// A Close frame without a code: final, no mask, no payload.
constexpr unsigned char kEmptyCloseFrame[] = {0x88, 0x00};

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    log::get(kTarget)->error("control api: {} failed: {}", what, e.what());
  } catch (...) {
    log::get(kTarget)->error("control api: {} failed", what);
  }
}

// Lets other threads post onto one accept thread's run time, and nothing once it is gone.
class LoopHandle {
 public:
  explicit LoopHandle(net::io_context& ioc) : ioc_(&ioc) {}
  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mutex_);
    if (ioc_) net::post(*ioc_, std::forward<F>(f));
  }
  void detach() {
    std::lock_guard lock(mutex_);
    ioc_ = nullptr;
  }

 private:
  std::mutex mutex_;
  net::io_context* ioc_;
};

class Session;

// Wrong tokens from one address.
struct Guesses {
  std::uint32_t count = 0;
  std::chrono::steady_clock::time_point last;
};

// One listening socket with its accept loop; used on its accept thread only.
struct Listener : std::enable_shared_from_this<Listener> {
  Listener(net::io_context& ioc, std::shared_ptr<Inner> i, remote_access::RemoteAccess r,
           std::shared_ptr<Cancel> c, std::shared_ptr<LoopHandle> l)
      : io(ioc),
        acceptor(ioc),
        pause(ioc),
        inner(std::move(i)),
        remote(std::move(r)),
        cancel(std::move(c)),
        loop(std::move(l)) {}

  void accept();
  void on_accept(const boost::system::error_code& ec, tcp::socket socket);
  void stop();
  // Whether a connection from the address may start its handshake now.
  bool handshake_place_for(const remote_access::Address& peer) const;
  // Counts a wrong token from the address; answers how long its connection is not read from.
  std::chrono::milliseconds wrong_token_from(const remote_access::Address& peer);
  void close_acceptor() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (!reported_closed) {
      reported_closed = true;
      cancel->listener_closed();
    }
  }

  net::io_context& io;
  tcp::acceptor acceptor;
  net::steady_timer pause;
  std::shared_ptr<Inner> inner;
  remote_access::RemoteAccess remote;
  std::shared_ptr<Cancel> cancel;
  std::shared_ptr<LoopHandle> loop;
  std::size_t pending = 0;  // connections still in their handshake...
  std::map<remote_access::Address, std::size_t> pending_by_peer;  // ...by sender
  std::map<Session*, std::weak_ptr<Session>> sessions;
  std::map<remote_access::Address, Guesses> guesses;
  bool stopping = false;
  bool reported_closed = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, remote_access::Address peer, std::shared_ptr<Listener> listener)
      : ws_(std::move(socket)),
        hold_(ws_.get_executor()),
        peer_(std::move(peer)),
        listener_(std::move(listener)) {}

  ~Session() {
    if (handshaking_) handshake_ended();
    listener_->sessions.erase(this);
    unregister();
  }

  void start() {
    ws_.set_option(
        websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.read_message_max(listener_->inner->token.empty() ? kMessageMax : kStrangerMessageMax);
    ws_.auto_fragment(false);
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
      guarded("a client handshake", [&] { self->on_handshake(ec); });
    });
  }

  // The server is stopping.
  void shut() {
    if (handshaking_) {
      closing_ = true;
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    close_gracefully();
  }

 private:
  void handshake_ended() {
    handshaking_ = false;
    --listener_->pending;
    auto it = listener_->pending_by_peer.find(peer_);
    if (it != listener_->pending_by_peer.end() && --it->second == 0)
      listener_->pending_by_peer.erase(it);
  }

  void on_handshake(beast::error_code ec) {
    handshake_ended();
    if (ec || closing_ || listener_->stopping) return;
    Inner& inner = *listener_->inner;
    // From here on the handshake timeout bounds the closing handshake; the idle limit with its
    // pings frees the place of a client that went away without a word.
    ws_.set_option(websocket::stream_base::timeout{kCloseTimeout, inner.timing.idle_limit, true});
    {
      std::lock_guard lock(inner.clients_mutex);
      if (inner.clients.size() < kMaxClients) {
        id_ = inner.next_id.fetch_add(1);
        std::weak_ptr<Session> weak = shared_from_this();
        outbox_ = std::make_shared<Outbox>([loop = listener_->loop, weak] {
          loop->post([weak] {
            if (auto self = weak.lock()) guarded("a client's send", [&] { self->drain(); });
          });
        });
        inner.clients.emplace(*id_, ClientHandle{{}, outbox_, false});
      }
    }
    if (!id_) {
      // Full: a Close frame without a code, and the connection dropped at once, without
      // waiting for the client's answer.
      closing_ = true;
      net::async_write(
          beast::get_lowest_layer(ws_), net::buffer(kEmptyCloseFrame),
          [self = shared_from_this()](beast::error_code, std::size_t) { self->hang_up(); });
      return;
    }
    std::weak_ptr<Session> weak = shared_from_this();
    senders_.emplace(listener_->remote.subscribe([loop = listener_->loop, weak] {
      loop->post([weak] {
        if (auto self = weak.lock()) guarded("a sender check", [&] { self->recheck(); });
      });
    }));
    read();
  }

  void read() {
    if (closing_ || paused_ || held_ || closing_when_sent_ || reading_) return;
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      guarded("a client's read", [&] { self->on_read(ec); });
    });
  }

  void on_read(beast::error_code ec) {
    reading_ = false;
    if (ec) return finish();
    if (closing_) return;
    if (ws_.got_text()) {
      const std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      guarded("a request", [&] { handle_incoming(listener_->inner, *id_, text); });
      guarded("a client's standing", [&] { review_standing(); });
    } else {
      buffer_.consume(buffer_.size());
    }
    // One large message (a library) must not keep its buffer for the life of the connection.
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    // A client that does not read its replies is not read from until they drain.
    if (outbox_->bytes() > kPauseReadingBytes) {
      paused_ = true;
      // The write of what it waits for must be under way before this handler lets go: with no
      // read and no write pending, nothing would hold the session, and the connection would be
      // dropped unannounced. The drain posted for the newest reply only holds it weakly.
      drain();
    } else {
      read();
    }
  }

  // After a request: a client that has presented the token may send a library; one that
  // presented a wrong one is not read from for a while, and after too many is closed once its
  // last answer is out. Nothing about a right token waits.
  void review_standing() {
    bool authenticated = false;
    std::uint32_t wrong_tokens = 0;
    {
      Inner& inner = *listener_->inner;
      std::lock_guard lock(inner.clients_mutex);
      auto it = inner.clients.find(*id_);
      if (it == inner.clients.end()) return;
      authenticated = it->second.authenticated;
      wrong_tokens = it->second.wrong_tokens;
    }
    if (authenticated) ws_.read_message_max(kMessageMax);
    if (wrong_tokens == wrong_tokens_seen_) return;
    wrong_tokens_seen_ = wrong_tokens;
    const auto wait = listener_->wrong_token_from(peer_);
    if (wrong_tokens >= kWrongTokensPerConnection) {
      log::get(kTarget)->warn("Control API: {} presented {} wrong tokens — connection closed",
                              remote_access::canonical(peer_), wrong_tokens);
      closing_when_sent_ = true;
      return drain();
    }
    held_ = true;
    hold_.expires_after(wait);
    hold_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      guarded("a client's read", [&] {
        self->held_ = false;
        self->read();
      });
    });
  }

  void drain() {
    if (closing_) return;
    if (outbox_->overflowed()) {
      log::get(kTarget)->warn("Control API: {} does not read what it is sent — connection closed",
                              remote_access::canonical(peer_));
      return finish();
    }
    if (writing_) return;
    auto text = outbox_->pop();
    if (!text) {
      if (closing_when_sent_) close_gracefully();
      return;
    }
    writing_ = true;
    current_ = std::move(*text);
    ws_.text(true);
    ws_.async_write(net::buffer(*current_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      guarded("a client's send", [&] { self->on_write(ec); });
                    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (current_) outbox_->sent(current_->size());
    current_.reset();
    if (ec) return finish();
    if (paused_ && outbox_->bytes() <= kPauseReadingBytes) {
      paused_ = false;
      read();
    }
    drain();
  }

  void recheck() {
    if (closing_ || !senders_ || !senders_->changed()) return;
    if (listener_->remote.permits(peer_)) return;
    log::get(kTarget)->warn("Control API: {} is no longer an allowed sender — connection closed",
                            remote_access::canonical(peer_));
    close_gracefully();
  }

  void close_gracefully() {
    if (closing_) return;
    closing_ = true;
    unregister();
    if (!ws_.is_open()) return hang_up();
    ws_.async_close(websocket::close_code::none,
                    [self = shared_from_this()](beast::error_code) { self->hang_up(); });
  }

  // A failed read or write: the protocol layer has already sent what the peer should see.
  void finish() {
    closing_ = true;
    unregister();
    hang_up();
  }

  void hang_up() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void unregister() {
    hold_.cancel();
    senders_.reset();
    if (outbox_) outbox_->close();
    if (!id_) return;
    Inner& inner = *listener_->inner;
    std::lock_guard lock(inner.clients_mutex);
    inner.clients.erase(*id_);
  }

  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer hold_;  // the wait after a wrong token
  remote_access::Address peer_;
  std::shared_ptr<Listener> listener_;
  beast::flat_buffer buffer_;
  std::optional<std::uint32_t> id_;
  std::shared_ptr<Outbox> outbox_;
  std::optional<remote_access::Subscription> senders_;
  Text current_;
  bool handshaking_ = true;
  bool reading_ = false;
  bool writing_ = false;
  bool paused_ = false;
  bool held_ = false;
  bool closing_when_sent_ = false;
  bool closing_ = false;
  std::uint32_t wrong_tokens_seen_ = 0;
};

bool Listener::handshake_place_for(const remote_access::Address& peer) const {
  auto held = pending_by_peer.find(peer);
  if (held == pending_by_peer.end()) return pending < kMaxPendingHandshakes + kKeptHandshakePlaces;
  return held->second < kMaxPendingHandshakesPerPeer && pending < kMaxPendingHandshakes;
}

std::chrono::milliseconds Listener::wrong_token_from(const remote_access::Address& peer) {
  const auto now = std::chrono::steady_clock::now();
  const auto& timing = inner->timing;
  if (guesses.size() >= kGuessersKept) {
    std::erase_if(guesses, [&](const auto& g) {
      return now - g.second.last > timing.wrong_tokens_remembered;
    });
  }
  auto& g = guesses[peer];
  if (g.count > 0 && now - g.last > timing.wrong_tokens_remembered) g.count = 0;
  ++g.count;
  g.last = now;
  auto wait = timing.first_wrong_token_wait;
  for (std::uint32_t i = 1; i < g.count && wait < timing.longest_wrong_token_wait; ++i) wait *= 2;
  return std::min(wait, timing.longest_wrong_token_wait);
}

// A second line behind the pings, for a peer that is gone while nothing is sent to it.
void keep_alive(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(net::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof(int));
}

void Listener::accept() {
  if (stopping) return;
  acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket s) {
    self->on_accept(ec, std::move(s));
  });
}

void Listener::on_accept(const boost::system::error_code& ec, tcp::socket socket) {
  if (stopping) return;
  if (ec) {
    // Out of descriptors or memory: accepting again at once would only spin.
    if (ec == net::error::no_descriptors || ec == net::error::no_memory ||
        ec == net::error::no_buffer_space) {
      pause.expires_after(kAcceptErrorPause);
      pause.async_wait([self = shared_from_this()](boost::system::error_code e) {
        if (!e) self->accept();
      });
      return;
    }
    return accept();
  }
  guarded("accepting a client", [&] {
    boost::system::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    if (peer_error) return;
    if (!remote.admit(peer.address(), "Control API")) return;  // closed unanswered
    if (!handshake_place_for(peer.address())) return;
    ++pending_by_peer[peer.address()];
    ++pending;
    keep_alive(socket);
    auto session = std::make_shared<Session>(std::move(socket), peer.address(), shared_from_this());
    sessions.emplace(session.get(), session);
    session->start();
  });
  accept();
}

void Listener::stop() {
  if (stopping) return;
  stopping = true;
  close_acceptor();
  pause.cancel();
  auto all = sessions;
  for (auto& [raw, weak] : all) {
    if (auto session = weak.lock()) guarded("closing a client", [&] { session->shut(); });
  }
  // Closing handshakes are bounded, but a stuck peer must not keep the thread alive.
  auto guard = std::make_shared<net::steady_timer>(io, kShutdownGrace);
  guard->async_wait([guard, &ioc = io](boost::system::error_code e) {
    if (!e) ioc.stop();
  });
}

void accept_thread(int fd, bool v6, std::shared_ptr<Inner> inner,
                   remote_access::RemoteAccess remote, std::shared_ptr<Cancel> cancel,
                   std::uint16_t port) {
  set_thread_name(fmt::format("ws-api-accept-{}", port));
  bool reported = false;
  try {
    net::io_context ioc(1);
    auto loop = std::make_shared<LoopHandle>(ioc);
    auto listener =
        std::make_shared<Listener>(ioc, std::move(inner), std::move(remote), cancel, loop);
    boost::system::error_code ec;
    listener->acceptor.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      reported = true;
      cancel->listener_closed();
      return;
    }
    fd = -1;
    reported = true;  // from here on the listener reports its own closing
    const auto hook = cancel->on_fire([loop, weak = std::weak_ptr<Listener>(listener)] {
      loop->post([weak] {
        if (auto l = weak.lock()) l->stop();
      });
    });
    listener->accept();
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (const std::exception& e) {
        log::get(kTarget)->error("control api on port {}: {}", port, e.what());
      } catch (...) {
        log::get(kTarget)->error("control api on port {}: unknown failure", port);
      }
    }
    cancel->remove(hook);
    loop->detach();
    listener->close_acceptor();
  } catch (const std::exception& e) {
    log::get(kTarget)->error("control api on port {}: {}", port, e.what());
  } catch (...) {
    log::get(kTarget)->error("control api on port {}: unknown failure", port);
  }
  if (fd >= 0) ::close(fd);
  if (!reported) cancel->listener_closed();
}

// A bound, listening, non-blocking socket on all addresses of one family.
std::expected<int, std::string> bind_listener(bool v6, std::uint16_t port) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto fail = [fd] {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  };
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  int bound = -1;
  if (v6) {
    // Without it the IPv6 socket would claim IPv4 too and collide with the IPv4 listener.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) return fail();
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) return fail();
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

std::expected<RunningServer, std::string> launch(const std::shared_ptr<Inner>& inner,
                                                 const remote_access::RemoteAccess& remote,
                                                 std::uint16_t port) {
  auto v4 = bind_listener(false, port);
  if (!v4) return std::unexpected(v4.error());
  if (port == 0) port = local_port(*v4);
  std::vector<std::pair<int, bool>> listeners{{*v4, false}};
  if (auto v6 = bind_listener(true, port)) listeners.emplace_back(*v6, true);

  RunningServer running{inner, std::make_shared<Cancel>(), {}};
  auto& cancel = running.cancel;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    const auto [fd, v6] = listeners[i];
    cancel->listener_opened();
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::jthread thread([=, fd = fd, v6 = v6] {
        accept_thread(fd, v6, inner, remote, cancel, port);
        done->store(true);
      });
      running.threads.push_back({std::move(done), std::move(thread)});
    } catch (const std::system_error& e) {
      cancel->listener_closed();
      cancel->fire();
      for (std::size_t j = i; j < listeners.size(); ++j) ::close(listeners[j].first);
      // The threads already started end at the fire; this joins them.
      return std::unexpected(e.code().message());
    }
  }
  return running;
}

}  // namespace plenko_core::ws_api::detail
