// The Control API's shared records, the server's life cycle, and the state tree with its pushes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "plenko_core/config.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/machine_info.hpp"
#include "ws_api_internal.hpp"

namespace plenko_core::ws_api {
namespace detail {
namespace {

// Old listeners get this long to let go of the port before a restart binds it again.
constexpr auto kRebindWait = std::chrono::milliseconds(1000);

// Recurses through containers itself instead of calling dump once on the whole value, because
// floats at any depth have to be written by `config::float_text`. The replace handler substitutes
// invalid UTF-8, where the default handler would throw.
void append_compact(const Json& value, std::string& out) {
  constexpr auto kReplace = Json::error_handler_t::replace;
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key in a Json string lets dump add the quotes and escapes.
        out += Json(it.key()).dump(-1, ' ', false, kReplace);
        out += ':';
        append_compact(*it, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_compact(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      out += config::float_text(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, kReplace);
      return;
  }
}

// Halves round away from zero: -6.25 becomes -62.5, then -63, then -6.3.
double round_tenth(double value) {
  return std::round(value * 10.0) / 10.0;
}

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Two hexadecimal digits, or "+" and one digit.
std::optional<std::uint8_t> hex_pair(char a, char b) {
  // The plus sign stands where the high digit would be, so "+f" gives 15. A minus sign has no such
  // case and fails as a digit.
  if (a == '+') return hex_digit(b);
  auto high = hex_digit(a);
  auto low = hex_digit(b);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

// Every subscribed client gets one update made of the changes its subscriptions select.
// Called with `clients_mutex` held.
void push_changes(Inner& inner, const Changes& changes) {
  for (auto& [id, client] : inner.clients) {
    if (client.subscriptions.empty()) continue;
    // Built afresh for each client because subscriptions differ; a client for which nothing is
    // selected gets no message at all.
    Changes selected;
    for (const auto& change : changes) {
      if (selects(client.subscriptions, change.first)) selected.push_back(change);
    }
    if (!selected.empty()) client.sender->push_changes(selected);
  }
}

// Later values replace earlier ones of the same path, as if both updates had been applied.
void fold(Changes& into, const Changes& changes) {
  for (const auto& change : changes) {
    // Erasing before appending keeps one entry per path and moves it to the end. The order matters
    // because `tree_from_changes` applies entries in sequence.
    std::erase_if(into, [&](const auto& old) { return old.first == change.first; });
    into.push_back(change);
  }
}

Text update_text(const Changes& changes) {
  const Json message{{"method", "update"}, {"payload", tree_from_changes(changes)}};
  return std::make_shared<const std::string>(compact_text(message));
}

}  // namespace

void Outbox::push(Text text) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // A closed or overflowed outbox drops new texts silently; the caller gets no error.
    if (closed_ || overflowed_) return;
    wake = add(Entry{Kind::Reply, std::move(text), {}});
  }
  // The callback runs after the mutex is released, so it may call back into this outbox without
  // blocking on its own thread's lock.
  if (wake && wake_) wake_();
}

// Merges into a waiting update where possible, so a slow client gets one message with the newest
// values instead of a growing backlog.
void Outbox::push_changes(const Changes& changes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || overflowed_) return;
    if (Entry* waiting = foldable(Kind::Changes)) {
      fold(waiting->changes, changes);
      // The old text's size comes off before the text is replaced; otherwise `bytes_` would drift
      // from what is really waiting.
      bytes_ -= waiting->text->size();
      waiting->text = update_text(waiting->changes);
      bytes_ += waiting->text->size();
      // A merged entry is already queued, so it needs no wake of its own. A wake here means the
      // limit was passed and the queue dropped.
      wake = check_overflow();
    } else {
      Entry entry{Kind::Changes, nullptr, {}};
      entry.changes = changes;
      // The text has to exist before `add`, which reads its size.
      entry.text = update_text(entry.changes);
      wake = add(std::move(entry));
    }
  }
  if (wake && wake_) wake_();
}

// A newer document replaces a waiting one outright, since each text carries the whole library. No
// overflow check follows a replacement, because library bytes do not count towards the limit.
void Outbox::push_library(Text text) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || overflowed_) return;
    if (Entry* waiting = foldable(Kind::Library)) {
      bytes_ -= waiting->text->size();
      library_bytes_ -= waiting->text->size();
      waiting->text = std::move(text);
      bytes_ += waiting->text->size();
      library_bytes_ += waiting->text->size();
    } else {
      wake = add(Entry{Kind::Library, std::move(text), {}});
    }
  }
  if (wake && wake_) wake_();
}

// Searches from the newest entry back and stops at a reply, so that later state is never moved
// ahead of a reply queued before it. With Changes, Reply, Library waiting, a search for Changes
// skips Library, meets Reply and returns null; with Reply, Changes, Library it finds the Changes
// entry. The pointer is good only while the mutex is held and the queue is unchanged.
Outbox::Entry* Outbox::foldable(Kind kind) {
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    if (it->kind == Kind::Reply) return nullptr;
    if (it->kind == kind) return &*it;
  }
  return nullptr;
}

// Returns whether the client's task must be woken: for the first queued text, or after an
// overflow, when the new entry is not queued either. Call with the mutex held and `entry.text`
// set.
bool Outbox::add(Entry entry) {
  const std::size_t size = entry.text->size();
  const bool library = entry.kind == Kind::Library;
  // Measured before the new size is added. A single text larger than the limit is still accepted
  // when nothing else that counts is waiting; otherwise a big reply could never be delivered.
  const bool alone = counted() == 0;
  bytes_ += size;
  if (library) library_bytes_ += size;
  if (!library && !alone && check_overflow()) return true;
  queue_.push_back(std::move(entry));
  // The client's task drains until empty, so only the first text has to wake it.
  return queue_.size() == 1;
}

// Bytes held against the client: neither library texts nor the text now being sent. With 900 bytes
// in total, 500 of them library, a 100-byte reply in flight leaves 300. If the library text itself
// is in flight the result is 400, as its size is already inside `library_bytes_` and must not be
// subtracted twice.
std::size_t Outbox::counted() const {
  return bytes_ - library_bytes_ - (in_flight_library_ ? 0 : in_flight_);
}

// Exactly `kDropClientBytes` is still allowed. Passing it discards the waiting texts and sets the
// flag that makes later pushes return at once.
bool Outbox::check_overflow() {
  if (counted() <= kDropClientBytes) return false;
  overflowed_ = true;
  queue_.clear();
  return true;
}

// The popped text stays in `bytes_` until `sent` is called. There is one in-flight slot, so each
// pop needs its `sent` before the next pop.
std::optional<Text> Outbox::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  in_flight_ = entry.text->size();
  in_flight_library_ = entry.kind == Kind::Library;
  return std::move(entry.text);
}

void Outbox::sent(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // The sizes are unsigned, so the subtraction is capped: reporting 12 bytes with 10 recorded
  // leaves 0 instead of wrapping to a huge number.
  bytes_ -= std::min(bytes, bytes_);
  if (in_flight_library_) library_bytes_ -= std::min(in_flight_, library_bytes_);
  in_flight_ = 0;
  in_flight_library_ = false;
}

std::size_t Outbox::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool Outbox::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

// Waiting texts are discarded, not flushed. A text already popped is unaffected and stays counted
// until `sent`.
void Outbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

// A hook added after firing runs at once on the caller's thread and is not stored, hence the id 0.
// The lock is released first so that the hook may use this object.
std::uint64_t Cancel::on_fire(Hook hook) {
  std::unique_lock lock(mutex_);
  if (fired_) {
    lock.unlock();
    hook();
    return 0;
  }
  const auto id = next_hook_++;
  hooks_.emplace(id, std::move(hook));
  return id;
}

// An unknown id is ignored. Once `fire` has taken the hooks, removal no longer holds one back, so
// a hook can still run after this returns.
void Cancel::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  hooks_.erase(id);
}

// The flag is set and the hooks are taken under one lock, so a concurrent `on_fire` either lands
// in the map and is run here, or sees the flag and runs its hook itself. Later calls return at
// once, possibly while the first is still running hooks.
void Cancel::fire() {
  std::map<std::uint64_t, Hook> hooks;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    hooks.swap(hooks_);
  }
  // Hooks run outside the lock, in ascending id, which is the order they were added.
  for (auto& [id, hook] : hooks) hook();
}

bool Cancel::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void Cancel::listener_opened() {
  std::lock_guard lock(mutex_);
  ++open_listeners_;
}

void Cancel::listener_closed() {
  {
    std::lock_guard lock(mutex_);
    --open_listeners_;
  }
  closed_cv_.notify_all();
}

// Returns true at once when no listener is open, and false if some still are when the timeout
// ends.
bool Cancel::wait_listeners_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return closed_cv_.wait_for(lock, timeout, [&] { return open_listeners_ <= 0; });
}

// The order matters: cancel first so the accept threads can end, then let go of current and
// draining threads, and join the setter pool last. The server is taken out under the lock, but the
// waiting happens without it.
Shared::~Shared() {
  std::optional<RunningServer> running;
  {
    std::lock_guard lock(server_mutex);
    running = std::exchange(server, std::nullopt);
  }
  if (running) running->cancel->fire();
  // Each accept thread ends within its shutdown grace once fired.
  if (running) running->threads.clear();
  draining.clear();
  if (pool) join_setter_pool(*pool);
}

std::string compact_text(const Json& value) {
  std::string out;
  append_compact(value, out);
  return out;
}

std::optional<Json> parse_request(std::string_view text) {
  // Clients have always been allowed one byte-order mark before their JSON.
  if (text.starts_with(config::kByteOrderMark)) text.remove_prefix(config::kByteOrderMark.size());
  auto parsed = config::parse_json_text(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A client that has already left is skipped silently. The client's outbox is locked while
// `clients_mutex` is held, so nothing holding an outbox lock may take `clients_mutex`.
void send_to(Inner& inner, std::uint32_t client, const Text& text) {
  std::lock_guard lock(inner.clients_mutex);
  auto it = inner.clients.find(client);
  if (it == inner.clients.end()) return;
  it->second.sender->push(text);
}

void send_to(Inner& inner, std::uint32_t client, std::string text) {
  send_to(inner, client, std::make_shared<const std::string>(std::move(text)));
}

// Converts a linear level: 1.0 gives 0, 0.5 gives -6.0, and 10 or more gives 20.
double fader_db(double level) {
  // Written as a negation so that NaN also lands here. The threshold equals -100 dB, so the result
  // jumps from about -100 straight to -160.
  if (!(level > 0.00001)) return -160.0;
  return round_tenth(std::clamp(20.0 * std::log10(level), -160.0, 20.0));
}

// The meter is only rounded, not converted from a linear level. An absent, infinite or NaN reading
// becomes -160, which keeps the JSON value a number.
double meter_db(std::optional<double> meter) {
  if (!meter || !std::isfinite(*meter)) return -160.0;
  return round_tenth(*meter);
}

// "#FF8000" gives [255, 128, 0], with or without the hash. Any other length or a bad digit makes
// the whole colour black, so a three-digit shorthand is black too.
Json colour_rgb(std::string_view colour) {
  const Json black = Json::array({0, 0, 0});
  if (colour.starts_with('#')) colour.remove_prefix(1);
  if (colour.size() != 6) return black;
  for (char c : colour) {
    if (static_cast<unsigned char>(c) >= 0x80) return black;
  }
  Json rgb = Json::array();
  for (std::size_t i = 0; i < 6; i += 2) {
    auto value = hex_pair(colour[i], colour[i + 1]);
    if (!value) return black;
    rgb.push_back(*value);
  }
  return rgb;
}

Json fader_node(std::uint32_t n, const PushList& list) {
  Json node = Json::object();
  if (list.cart) {
    node["_cart"] = Json{{"artist", list.cart->artist},
                         {"duration", list.cart->duration},
                         {"elapsed", list.cart->elapsed},
                         {"label", list.cart->label}};
  } else {
    // An empty cart is sent as null, not left out: `push_snapshot` compares the members present in
    // the new node, so an omitted member would never tell clients that the cart had gone.
    node["_cart"] = nullptr;
  }
  node["_carts"] = list.carts;
  node["_colour"] = colour_rgb(list.colour);
  node["_volume"] = list.level;
  node["fader"] = fader_db(list.level);
  node["id"] = n;
  node["label"] = list.label;
  node["meter"] =
      Json{{"_input", Json::array({meter_db(list.meter_left), meter_db(list.meter_right)})}};
  node["on"] = list.on;
  node["sel"] = list.sel;
  return node;
}

// Takes `clients_mutex` itself, so it must not be called with that lock held.
Json general_json(Inner& inner) {
  std::size_t active = 0;
  {
    std::lock_guard lock(inner.clients_mutex);
    active = inner.clients.size();
  }
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - inner.started);
  // Uptime is held at zero or above before the cast, as a negative count would turn into a huge
  // unsigned one.
  return Json{{"_activewebsockets", active},
              {"_api_version", "1.0.0"},
              {"_firmware_version", "35.1204"},
              {"_hardwareserial", machine_info::hardware_serial()},
              {"_maxwebsockets", kMaxClients},
              {"_systemfrequency", 48000},
              {"_uptime", static_cast<std::uint64_t>(std::max<std::int64_t>(0, uptime.count()))}};
}

Json ui_json(const ui::UiSettings& switches) {
  Json out = Json::object();
  // Relies on the switch values running from 0 to `kSwitchCount` - 1 without gaps.
  for (std::size_t i = 0; i < ui::kSwitchCount; ++i) {
    const auto which = static_cast<ui::UiSwitch>(i);
    out[std::string(ui::switch_name(which))] = switches.get(which);
  }
  return out;
}

// Returns JSON text, not a parsed value, or an error object when no document has arrived or it was
// unreadable. The exact library path gets the document alone; any other path gets the library
// together with the switches.
std::expected<std::string, Json> library_get(Inner& inner, std::string_view trimmed_path) {
  std::lock_guard lock(inner.library->mutex);
  const auto& now = inner.library->now;
  if (!now) {
    return std::unexpected(Json{{"code", -32603}, {"message", "the library is not available yet"}});
  }
  if (!now->readable) {
    return std::unexpected(
        Json{{"code", -32603},
             {"message", "library.json could not be read at startup; a set replaces it"}});
  }
  if (trimmed_path == "/plenko/library") return *now->text;
  // Taken while the library lock is held; code that needs both must keep this order to avoid a
  // deadlock.
  std::lock_guard switches_lock(inner.ui->mutex);
  // The document is already JSON text, so it is spliced in without parsing and writing it again.
  return R"({"library":)" + *now->text + R"(,"ui":)" + compact_text(ui_json(inner.ui->switches)) +
         "}";
}

// Turns flat paths into nested objects: "/a/b" = 1 and "/a/c" = 2 become {"a": {"b": 1, "c": 2}}.
// Later entries win over earlier ones.
Json tree_from_changes(const std::vector<std::pair<std::string, Json>>& changes) {
  Json root = Json::object();
  for (const auto& [path, value] : changes) {
    std::string_view rest = path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    Json* node = &root;
    for (;;) {
      const auto slash = rest.find('/');
      const std::string name(rest.substr(0, slash));
      if (slash == std::string_view::npos) {
        (*node)[name] = value;
        break;
      }
      Json& child = (*node)[name];
      // Covers both a name just created, which starts as null, and an earlier plain value at this
      // place, which the deeper path replaces.
      if (!child.is_object()) child = Json::object();
      node = &child;
      rest.remove_prefix(slash + 1);
    }
  }
  return root;
}

// A subscription matches its own path and everything below it. The slash check makes "/plenko"
// match "/plenko/ui" but not "/plenkox".
bool selects(const std::vector<std::string>& subscriptions, std::string_view path) {
  return std::any_of(subscriptions.begin(), subscriptions.end(), [&](const std::string& s) {
    return path == s || (path.size() > s.size() && path.starts_with(s) && path[s.size()] == '/');
  });
}

}  // namespace detail

using namespace detail;

AppWsApi::AppWsApi(remote_access::RemoteAccess remote)
    : shared_(std::make_shared<Shared>(std::move(remote))) {}

AppWsApi::~AppWsApi() = default;

// The setter lives in `Shared`, and each server's `Inner` points to the same object, so it
// survives restarts and may be set before or after a start.
void set_ui_setter(AppWsApi& api, UiSetter setter) {
  api.shared()->ui->setter.set(std::move(setter));
}

void set_fader_setter(AppWsApi& api, FaderSetter setter) {
  api.shared()->fader->set(std::move(setter));
}

void set_library_setter(AppWsApi& api, LibrarySetter setter) {
  api.shared()->library->setter.set(std::move(setter));
}

namespace {

// Under `server_mutex`: stops the running server, keeping its threads until they are done.
void retire_locked(Shared& shared) {
  // There must be a running server, as the result is used unchecked; both callers test for it
  // first.
  auto server = std::exchange(shared.server, std::nullopt);
  // The cancel object is kept so that `start_locked` can wait for these listeners to close.
  shared.retired = server->cancel;
  shared.retired->fire();
  // Finished threads are cleared out here, so repeated restarts do not pile them up. The others
  // are moved over below instead of being waited for under the lock.
  std::erase_if(shared.draining, [](const AcceptThread& t) { return t.done->load(); });
  for (auto& t : server->threads) shared.draining.push_back(std::move(t));
}

// Under `server_mutex`.
std::expected<void, std::string> start_locked(Shared& shared, std::uint16_t port,
                                              const std::string& token) {
  // The old server goes first because the new one may want the same port. If a later step fails,
  // no server is left running.
  if (shared.server) retire_locked(shared);
  if (shared.retired) {
    // Linux refuses a second listener on the port while the old one is open, reuse flag or not.
    if (!shared.retired->wait_listeners_closed(kRebindWait)) {
      log::get(kTarget)->warn("control api: the old listeners did not close in time for port {}",
                              port);
    }
    shared.retired.reset();
  }
  if (!shared.pool) {
    try {
      // Made on the first start and reused by later ones. An exception, such as a failure to
      // create threads, becomes an ordinary error.
      shared.pool = make_setter_pool();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  // Each start gets a fresh `Inner`, so no clients carry over, while the library, setters,
  // switches and pool stay shared. The tree is copied in so the new server begins with the last
  // snapshot.
  auto inner = std::make_shared<Inner>();
  inner->token = token;
  inner->timing = shared.timing;
  inner->started = std::chrono::steady_clock::now();
  inner->library = shared.library;
  inner->fader = shared.fader;
  inner->ui = shared.ui;
  inner->pool = shared.pool;
  inner->tree = shared.tree;
  auto running = launch(inner, shared.remote, port);
  if (!running) return std::unexpected(running.error());
  shared.server = std::move(*running);
  return {};
}

}  // namespace

// Enabling restarts a running server even when the settings are unchanged. The outcome is returned
// and also kept for `last_error`, which any success, including disabling, clears.
std::expected<void, std::string> apply(AppWsApi& api, const WsApiSettings& settings) {
  Shared& shared = *api.shared();
  std::expected<void, std::string> result;
  if (settings.enabled) {
    std::lock_guard lock(shared.server_mutex);
    auto started = start_locked(shared, settings.port, settings.token);
    if (!started) {
      result =
          std::unexpected(fmt::format("WebSocket API port {}: {}", settings.port, started.error()));
    }
  } else {
    // `stop` locks `server_mutex` itself, so this branch must not already hold it.
    stop(api);
  }
  std::lock_guard lock(shared.error_mutex);
  shared.last_error = result ? std::nullopt : std::optional<std::string>(result.error());
  return result;
}

// Signals the server and returns without waiting for its threads. Calling it with nothing running
// is harmless.
void stop(AppWsApi& api) {
  Shared& shared = *api.shared();
  std::lock_guard lock(shared.server_mutex);
  if (!shared.server) return;
  retire_locked(shared);
}

bool is_running(const AppWsApi& api) {
  std::lock_guard lock(api.shared()->server_mutex);
  return api.shared()->server.has_value();
}

std::optional<std::string> last_error(const AppWsApi& api) {
  std::lock_guard lock(api.shared()->error_mutex);
  return api.shared()->last_error;
}

// Stores the full state, then sends subscribed clients the members that differ from the last push.
// Locks are taken in the order server, clients, pushed, with the tree lock held briefly in
// between.
void push_snapshot(AppWsApi& api, const std::vector<PushList>& lists) {
  Shared& shared = *api.shared();
  Json tree = Json::object();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Faders are numbered from 1, so lists[0] becomes "1".
    const auto n = static_cast<std::uint32_t>(i + 1);
    tree[std::to_string(n)] = fader_node(n, lists[i]);
  }
  std::lock_guard server_lock(shared.server_mutex);
  // Stored even with no server running, so that a later start can hand it to the new one.
  shared.tree = tree;
  if (!shared.server) return;
  Inner& inner = *shared.server->inner;
  {
    std::lock_guard tree_lock(inner.tree_mutex);
    inner.tree = tree;
  }

  std::lock_guard clients_lock(inner.clients_mutex);
  // `pushed` is left alone here, so the next push with a client present also carries what changed
  // in the meantime.
  if (inner.clients.empty()) return;
  std::vector<std::pair<std::string, Json>> changes;
  {
    std::lock_guard pushed_lock(inner.pushed_mutex);
    // Compares member by member: if just the second list's `on` changed, the one change is
    // `kFadersPath` followed by "/2/on". A node not pushed before is sent with all its members.
    for (const auto& [name, node] : tree.items()) {
      const auto old_node = inner.pushed.find(name);
      const bool had_node = old_node != inner.pushed.end() && old_node->is_object();
      for (const auto& [member, value] : node.items()) {
        if (had_node) {
          const auto old_value = old_node->find(member);
          if (old_value != old_node->end() && *old_value == value) continue;
        }
        changes.emplace_back(fmt::format("{}/{}/{}", kFadersPath, name, member), value);
      }
    }
    if (changes.empty()) return;
    // Moved only after the loop, whose references point into `tree`; the changes hold their own
    // copies of the values.
    inner.pushed = std::move(tree);
  }
  push_changes(inner, changes);
}

// The new switches are stored whether or not a server runs, since `library_get` reads them from
// the same place. Each differing switch becomes one change.
void ui_changed(AppWsApi& api, const ui::UiSettings& switches) {
  Shared& shared = *api.shared();
  std::vector<std::pair<std::string, Json>> changes;
  {
    std::lock_guard lock(shared.ui->mutex);
    const ui::UiSettings old = std::exchange(shared.ui->switches, switches);
    for (std::size_t i = 0; i < ui::kSwitchCount; ++i) {
      const auto which = static_cast<ui::UiSwitch>(i);
      if (old.get(which) != switches.get(which)) {
        changes.emplace_back(fmt::format("/plenko/ui/{}", ui::switch_name(which)),
                             switches.get(which));
      }
    }
  }
  if (changes.empty()) return;
  std::lock_guard server_lock(shared.server_mutex);
  if (!shared.server) return;
  Inner& inner = *shared.server->inner;
  std::lock_guard clients_lock(inner.clients_mutex);
  push_changes(inner, changes);
}

void library_changed(AppWsApi& api, const board::Board& board, bool readable) {
  auto document = std::make_shared<std::string>();
  board.append_document_text(*document);
  library_changed(api, std::move(document), readable);
}

// Stores the document and sends it whole to interested clients. An unreadable one is stored but
// not sent, and makes `library_get` answer with an error.
void library_changed(AppWsApi& api, std::shared_ptr<const std::string> document, bool readable) {
  Shared& shared = *api.shared();
  {
    std::lock_guard lock(shared.library->mutex);
    auto& now = shared.library->now;
    // Compares the text, not the pointer, so an equal document in a new buffer causes no push.
    if (now && *now->text == *document && now->readable == readable) return;
    now = LibraryNow{document, readable};
  }
  if (!readable) return;

  std::lock_guard server_lock(shared.server_mutex);
  if (!shared.server) return;
  Inner& inner = *shared.server->inner;
  std::lock_guard clients_lock(inner.clients_mutex);
  Text message;
  for (auto& [id, client] : inner.clients) {
    const bool wants =
        std::any_of(client.subscriptions.begin(), client.subscriptions.end(),
                    [](const std::string& s) { return s == "/plenko" || s == "/plenko/library"; });
    if (!wants) continue;
    // Built for the first client that wants it and then shared by pointer, so the megabytes are
    // copied once at most.
    if (!message) {
      // The compact text of {"method": "update", "payload": {"plenko": {"library": document}}},
      // made from the document's text: a library can be megabytes.
      message = std::make_shared<const std::string>(
          R"({"method":"update","payload":{"plenko":{"library":)" + *document + "}}}");
    }
    client.sender->push_library(message);
  }
}

}  // namespace plenko_core::ws_api
