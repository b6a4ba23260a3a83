#pragma once
// The records the Control API's transport, request handling and pushes share. Not part of the
// library's interface; the tests reach the pure helpers through it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "plenko_core/ws_api.hpp"

namespace boost::asio {
class thread_pool;
}

namespace plenko_core::ws_api::detail {

inline constexpr const char* kTarget = "plenko_core::ws_api";
inline constexpr std::size_t kMaxClients = 10;
// A client whose unsent texts pass this much is not read from until they drain...
inline constexpr std::size_t kPauseReadingBytes = std::size_t{1} << 20;
// ...and one that lets them pile up past this is disconnected. Updates do not pile up (a client
// that falls behind gets the newest state once), so only replies and the newest state count.
inline constexpr std::size_t kDropClientBytes = std::size_t{8} << 20;
inline constexpr const char* kFadersPath = "/audio/mixers/0/faders";
// Until a client has presented the token its messages are held to what the largest request
// without a library needs; a library may come once it has (or always, on a server without one).
inline constexpr std::size_t kStrangerMessageMax = std::size_t{64} << 10;
inline constexpr std::size_t kMessageMax = std::size_t{16} << 20;
// A connection that presents this many wrong tokens is closed after the last one's answer.
inline constexpr std::uint32_t kWrongTokensPerConnection = 10;

// The time rules of the transport; tests shorten them.
struct Timing {
  // A client from which nothing arrives for this long, not even the answer to a ping, is
  // dropped and its place freed; it is pinged once half of it has passed in silence.
  std::chrono::milliseconds idle_limit{40'000};
  // After a wrong token the connection is not read from for a while: this long after the
  // address's first wrong token, twice as long after each further one...
  std::chrono::milliseconds first_wrong_token_wait{250};
  // ...up to this. Under half the idle limit, so a held client is not taken for a dead one.
  std::chrono::milliseconds longest_wrong_token_wait{10'000};
  // An address's wrong tokens are forgotten once it has sent none for this long.
  std::chrono::milliseconds wrong_tokens_remembered{600'000};
};

// A setter slot; empty until the hub installs a setter.
template <class F>
struct Slot {
  std::mutex mutex;
  F setter;
  F get() {
    std::lock_guard lock(mutex);
    return setter;
  }
  void set(F f) {
    F old;
    {
      std::lock_guard lock(mutex);
      old = std::exchange(setter, std::move(f));
    }
  }
};

// The library is kept as its compact document text only: a document per cart would cost several
// times the board itself, and every answer that holds the library is made from this text.
struct LibraryNow {
  std::shared_ptr<const std::string> text;
  bool readable = false;
};

struct LibraryState {
  Slot<LibrarySetter> setter;
  std::mutex mutex;
  std::optional<LibraryNow> now;
};

struct UiApiState {
  Slot<UiSetter> setter;
  std::mutex mutex;
  ui::UiSettings switches;
};

using Text = std::shared_ptr<const std::string>;

using Changes = std::vector<std::pair<std::string, Json>>;

// The outgoing queue of one client. Pushes come from any thread; the client's task drains it.
// It never blocks the sender. Updates are state, not history: one not yet sent takes in the
// newer values of later ones (unless a reply was queued after it, which must not see older
// state than what came before it), so a client that stops reading costs the size of the state,
// not of what it missed. Past kDropClientBytes of replies and updates waiting (the text being
// sent and whole-library updates, shared by all clients and one per client, do not count) it is
// marked overflowed and stops taking texts, and the task drops the client; a text pushed while
// nothing else waits always fits.
class Outbox {
 public:
  using Wake = std::function<void()>;
  explicit Outbox(Wake wake) : wake_(std::move(wake)) {}

  // A reply, sent after everything queued before it.
  void push(Text text);
  // An update of fader or switch values.
  void push_changes(const Changes& changes);
  // An update carrying the whole library; the texts are shared by every client.
  void push_library(Text text);
  // The next text to send; the bytes stay counted until sent() is called for it.
  std::optional<Text> pop();
  void sent(std::size_t bytes);
  std::size_t bytes() const;
  bool overflowed() const;
  void close();

 private:
  enum class Kind { Reply, Changes, Library };
  struct Entry {
    Kind kind;
    Text text;
    Changes changes;  // for Kind::Changes: each path once, in the order last set
  };
  // The unsent update of the kind that later updates may fold into, if any. Under `mutex_`.
  Entry* foldable(Kind kind);
  // Counts the text and queues it. Under `mutex_`; answers whether the task has to be woken.
  bool add(Entry entry);
  // Marks the outbox overflowed when replies and updates pass the cap. Under `mutex_`.
  bool check_overflow();
  // Replies and updates waiting, without the text being sent. Under `mutex_`.
  std::size_t counted() const;

  mutable std::mutex mutex_;
  std::deque<Entry> queue_;
  std::size_t bytes_ = 0;          // queued and in flight
  std::size_t library_bytes_ = 0;  // of those, whole-library updates
  std::size_t in_flight_ = 0;      // popped, not yet sent
  bool in_flight_library_ = false;
  bool closed_ = false;
  bool overflowed_ = false;
  Wake wake_;
};

struct ClientHandle {
  std::vector<std::string> subscriptions;
  std::shared_ptr<Outbox> sender;
  bool authenticated = false;
  std::uint32_t wrong_tokens = 0;  // wrong `auth` tokens on this connection
};

// The state of one running server, made anew by every start.
struct Inner {
  std::string token;
  Timing timing;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<LibraryState> library;
  std::shared_ptr<Slot<FaderSetter>> fader;
  std::shared_ptr<UiApiState> ui;
  // Setter tasks; the pool belongs to the AppWsApi, so a task never ends up owning it.
  std::weak_ptr<boost::asio::thread_pool> pool;

  std::mutex tree_mutex;
  Json tree = Json::object();
  std::mutex pushed_mutex;
  Json pushed = Json::object();
  std::mutex clients_mutex;
  std::map<std::uint32_t, ClientHandle> clients;
  std::atomic<std::uint32_t> next_id{1};
};

// Shared by the accept loops and client tasks of one server: firing it ends them all. start()
// waits on it for the old listeners to be closed before binding the port again.
class Cancel {
 public:
  using Hook = std::function<void()>;
  // Runs the hook at once when already fired. Answers an id for remove().
  std::uint64_t on_fire(Hook hook);
  void remove(std::uint64_t id);
  void fire();
  bool fired() const;

  void listener_opened();
  void listener_closed();
  // Whether every listener closed within the time.
  bool wait_listeners_closed(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable closed_cv_;
  bool fired_ = false;
  int open_listeners_ = 0;
  std::uint64_t next_hook_ = 1;
  std::map<std::uint64_t, Hook> hooks_;
};

// An accept thread, with a flag it raises as its last act so that it can be joined without
// waiting once it is done.
struct AcceptThread {
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;
};

struct RunningServer {
  std::shared_ptr<Inner> inner;
  std::shared_ptr<Cancel> cancel;
  std::vector<AcceptThread> threads;
};

struct Shared {
  explicit Shared(remote_access::RemoteAccess r) : remote(std::move(r)) {}
  ~Shared();

  remote_access::RemoteAccess remote;
  std::shared_ptr<LibraryState> library = std::make_shared<LibraryState>();
  std::shared_ptr<Slot<FaderSetter>> fader = std::make_shared<Slot<FaderSetter>>();
  std::shared_ptr<UiApiState> ui = std::make_shared<UiApiState>();
  // Handed to every server started.
  Timing timing;

  std::mutex server_mutex;
  std::optional<RunningServer> server;
  // The last server stopped, whose listeners a new start waits for.
  std::shared_ptr<Cancel> retired;
  // Accept threads of stopped servers, still closing their clients; joined once done, and all
  // of them when this ends.
  std::vector<AcceptThread> draining;
  // The newest fader tree, kept while no server runs, so that a server started later answers
  // for the loaded board's faders from its first client on.
  Json tree = Json::object();
  std::mutex error_mutex;
  std::optional<std::string> last_error;
  // Made at the first start, under server_mutex.
  std::shared_ptr<boost::asio::thread_pool> pool;
};

// Binds the listeners and starts the accept threads; the error is the system's text.
std::expected<RunningServer, std::string> launch(const std::shared_ptr<Inner>& inner,
                                                 const remote_access::RemoteAccess& remote,
                                                 std::uint16_t port);
std::shared_ptr<boost::asio::thread_pool> make_setter_pool();
void join_setter_pool(boost::asio::thread_pool& pool);

// Compact JSON: no white space, members in byte order, floats in the shortest form that reads
// back, invalid UTF-8 replaced.
std::string compact_text(const Json& value);
// Nothing for invalid JSON, numbers out of range and nesting deeper than the readers allow.
std::optional<Json> parse_request(std::string_view text);

void send_to(Inner& inner, std::uint32_t client, const Text& text);
void send_to(Inner& inner, std::uint32_t client, std::string text);
void handle_incoming(const std::shared_ptr<Inner>& inner, std::uint32_t client,
                     std::string_view text);

double fader_db(double level);
double meter_db(std::optional<double> meter);
Json colour_rgb(std::string_view colour);
Json fader_node(std::uint32_t n, const PushList& list);
Json general_json(Inner& inner);
// Either the payload's compact text or an error object {code, message}.
std::expected<std::string, Json> library_get(Inner& inner, std::string_view trimmed_path);
Json tree_from_changes(const std::vector<std::pair<std::string, Json>>& changes);
bool selects(const std::vector<std::string>& subscriptions, std::string_view path);
Json ui_json(const ui::UiSettings& switches);

std::optional<std::uint32_t> parse_fader_node(std::string_view path);
std::optional<std::pair<std::uint32_t, std::string>> parse_fader_path(std::string_view path);

}  // namespace plenko_core::ws_api::detail
