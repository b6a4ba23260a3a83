#pragma once
// Who may send remote commands: the operator's sender rules (address patterns such as
// 192.168.1.* or fe80::*) plus this computer, which is always allowed. One RemoteAccess is
// shared by the UDP remote and the Control API; it reports refused senders without flooding
// the log and counts rule changes so that open connections can check their peer again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace plenko_core::remote_access {

using Address = boost::asio::ip::address;

// One rule: lower-case hex digits, ".", ":", "*" (any run) and "?" (one character).
class SenderRule {
 public:
  // "an empty sender rule", "not an address rule: {}" or
  // "a sender rule names an address, not a port: {}" (with the trimmed text as written).
  static std::expected<SenderRule, std::string> parse(std::string_view text);

  const std::string& pattern() const { return pattern_; }
  // Whether the pattern covers the whole canonical address text.
  bool matches(std::string_view canonical_address) const;

  bool operator==(const SenderRule&) const = default;

 private:
  explicit SenderRule(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

using AllowList = std::vector<SenderRule>;

// The section "remote" of settings.json: the rules as the operator wrote them.
struct RemoteSettings {
  std::vector<std::string> allow;
  bool operator==(const RemoteSettings&) const = default;
};

nlohmann::json to_json(const RemoteSettings& settings);
// `allow` may be missing; other keys are ignored; [["a", "b"]] is taken as {"allow": ["a", "b"]}.
std::expected<RemoteSettings, std::string> remote_settings_from_json(const nlohmann::json& value);

// The text rules are matched against: IPv4-mapped IPv6 becomes IPv4; IPv6 in the compressed
// lower-case form of RFC 5952, without a zone.
std::string canonical(const Address& address);

// Loopback, or a unicast address of one of this machine's interfaces that it can bind to. The
// unspecified, broadcast and multicast addresses never count: a datagram can carry them as its
// source.
bool is_this_computer(const Address& address);

// Unicode white space removed at both ends of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);

class Subscription;

class RemoteAccess {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Predicate = std::function<bool(const Address&)>;

  explicit RemoteAccess(AllowList allow);
  // For tests: another this-computer predicate and another monotonic clock.
  RemoteAccess(AllowList allow, Predicate this_computer, Clock clock);

  // From the stored rules; an unusable stored list allows this computer alone (logged).
  static RemoteAccess from_settings();

  bool permits(const Address& address) const;
  // As permits; a refusal is reported at most once every 10 seconds. `source` is "UDP" or
  // "Control API".
  bool admit(const Address& address, std::string_view source) const;
  // The new list applies to every later check; the change counter goes up by one.
  void replace(AllowList allow) const;

  // The change counter: 0 at creation, one more at every replace.
  std::uint64_t changes() const;
  // `on_change`, when given, is called on the thread that changed the list, after each change,
  // while the subscription lives (an asynchronous task uses it to wake itself); it must not
  // subscribe or end a subscription itself.
  Subscription subscribe(std::function<void()> on_change = {}) const;

 private:
  struct Inner;
  friend class Subscription;
  std::shared_ptr<Inner> inner_;
};

// Watches the change counter: several changes between two looks count as one.
class Subscription {
 public:
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // The counter value last seen.
  std::uint64_t seen() const { return seen_; }
  // The new counter value when it changed since the last look (and takes it as seen).
  std::optional<std::uint64_t> changed();
  // Blocks until the counter changed since the last look; answers the new value.
  std::uint64_t wait();
  std::optional<std::uint64_t> wait_for(std::chrono::milliseconds timeout);

 private:
  friend class RemoteAccess;
  Subscription(std::shared_ptr<RemoteAccess::Inner> inner, std::uint64_t seen, std::uint64_t id);
  void release();

  std::shared_ptr<RemoteAccess::Inner> inner_;
  std::uint64_t seen_ = 0;
  std::uint64_t id_ = 0;
};

// The section "remote"; missing or unreadable gives an empty list.
RemoteSettings load_settings();
// Writes the section "remote" through the settings merge.
std::expected<void, std::string> save_settings(const RemoteSettings& settings);
// The operator's change: trimmed, blank texts dropped, every rule parsed (the first error is
// returned and nothing changes), stored, then applied.
std::expected<void, std::string> set_remote_settings(const RemoteSettings& settings,
                                                     const RemoteAccess& access);

}  // namespace plenko_core::remote_access
