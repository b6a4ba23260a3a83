/*
 * Decides which senders are let in: an address passes when its canonical text matches an allow
 * rule or when it belongs to this machine. Stored texts go through parse_rules into SenderRule
 * patterns, which RemoteAccess keeps in an Inner shared with its Subscriptions. admit asks permits
 * and logs refusals at a limited rate. replace swaps the list, raises the change counter, wakes
 * the waiters and then runs the callbacks, in that order, so that whoever hears of a change finds
 * the new list. List, refusals, counter and callbacks have a mutex each; subscribe takes the
 * callbacks' lock before the counter's.
 */
#include "plenko_core/remote_access.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "plenko_core/json_read.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/settings_section.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::remote_access {
namespace {

constexpr const char* kTarget = "plenko_core::remote_access";
constexpr auto kReportEvery = std::chrono::seconds(10);

using Json = nlohmann::json;

// Applied to lowered text, so capitals need no case here. The letters serve IPv6 groups; "*" and
// "?" are the wildcards of SenderRule::matches.
bool rule_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':' || c == '*' ||
         c == '?';
}

Address unmapped(const Address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// Example: the groups 2001 db8 0 0 1 0 0 1 have two zero runs of length 2; the first is shortened
// and the text is 2001:db8::1:0:0:1. Rules are matched against this text, so a rule that spells a
// group with leading zeros does not match.
std::string v6_text(const boost::asio::ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  // The longest run of two or more zero groups becomes "::"; on a tie the first one.
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best_start = -1;

  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // A "::" already ends in a colon, so the group after it gets none.
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

// A successful bind alone does not prove an address is ours: with ip_nonlocal_bind or a
// subnet's broadcast address Linux binds addresses that name no interface of this machine.
bool assigned_to_an_interface(const Address& address) {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (auto* it = list; it && !found; it = it->ifa_next) {
    // An interface without an address is listed with a null ifa_addr.
    if (!it->ifa_addr) continue;
    if (address.is_v4() && it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      // to_uint() gives host byte order, while the interface list holds network order.
      found = sin->sin_addr.s_addr == htonl(address.to_v4().to_uint());
    } else if (address.is_v6() && it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      const auto bytes = address.to_v6().to_bytes();
      found = std::memcmp(&sin6->sin6_addr, bytes.data(), bytes.size()) == 0;
    }
  }
  ::freeifaddrs(list);
  return found;
}

// The port stays 0 from the zeroed storage, so the kernel picks a free one and a busy port cannot
// make one of our addresses look foreign. The socket is only a probe: nothing is sent or received
// on it.
bool can_bind(const Address& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.is_v4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(address.to_v4().to_uint());
    length = sizeof(sockaddr_in);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
    sin6->sin6_family = AF_INET6;
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&sin6->sin6_addr, bytes.data(), bytes.size());
    length = sizeof(sockaddr_in6);
  }
  int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  ::close(fd);
  return bound;
}

std::expected<std::vector<std::string>, std::string> text_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& element : value) {
    auto text = json_read::as_string(element);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// The rules of the texts in order, blank ones skipped; the first error ends the parse.
std::expected<AllowList, std::string> parse_rules(const std::vector<std::string>& texts) {
  AllowList rules;
  for (const auto& text : texts) {
    if (trim_white_space(text).empty()) continue;
    auto rule = SenderRule::parse(text);
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace

// Owned jointly by a RemoteAccess and its Subscriptions, so a Subscription can still be used and
// ended after the RemoteAccess it came from is gone.
struct RemoteAccess::Inner {
  Predicate this_computer;
  Clock clock;

  mutable std::shared_mutex list_mutex;
  AllowList allow;

  std::mutex refusal_mutex;
  // Empty until a refusal has been logged, so the first one is reported at once.
  std::optional<std::chrono::steady_clock::time_point> last_report;
  std::uint32_t unreported = 0;

  std::mutex change_mutex;
  std::condition_variable change_cv;
  // Raised by one in each replace. A Subscription compares it with the value it saw last, which is
  // how it also notices changes made while it was not waiting.
  std::uint64_t counter = 0;

  // Held while the change callbacks run, so that a subscription never ends mid-call.
  std::mutex notify_mutex;
  std::uint64_t next_subscriber = 1;
  // A subscription made without a callback has an id but no entry here.
  std::map<std::uint64_t, std::function<void()>> notifiers;
};

std::string_view trim_white_space(std::string_view text) {
  return unicode_text::trim(text);
}

std::expected<SenderRule, std::string> SenderRule::parse(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected("an empty sender rule");
  std::string lower = unicode_text::ascii_lower(trimmed);
  for (char c : lower) {
    if (!rule_char(c)) return std::unexpected(fmt::format("not an address rule: {}", trimmed));
  }
  if (lower.find('.') != std::string::npos && lower.find(':') != std::string::npos) {
    return std::unexpected(fmt::format("a sender rule names an address, not a port: {}", trimmed));
  }
  return SenderRule(std::move(lower));
}

// Matches the whole text, with one point to fall back to. A mismatch after a "*" returns to it and
// lets it take one more character; only the latest "*" is remembered, as an earlier one would gain
// nothing by taking more. Example: "1*.5" against "1.5.5" first lets "*" take nothing and runs out
// of pattern at the second dot; "*" then grows to ".5" and the last ".5" ends the text. A "*" also
// runs across dots and colons.
bool SenderRule::matches(std::string_view text) const {
  const std::string_view pattern = pattern_;
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;  // position of the last "*" seen in the pattern
  std::size_t star_text = 0;        // where the text stood when that "*" was seen
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star) {
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // A "*" at the end may match nothing; anything else left over means the text was too short.
  return p == pattern.size();
}

Json to_json(const RemoteSettings& settings) {
  return Json{{"allow", settings.allow}};
}

// Takes the list either as the first of the positional fields or under the key "allow". Without
// that key the settings are empty; an "allow" that is not an array, null included, is an error.
std::expected<RemoteSettings, std::string> remote_settings_from_json(const Json& value) {
  auto fields = json_read::struct_fields(value, "RemoteSettings", 1);
  if (!fields) return std::unexpected(fields.error());
  const Json* allow = nullptr;
  if (*fields) {
    allow = &(**fields)[0];
  } else if (auto it = value.find("allow"); it != value.end()) {
    allow = &*it;
  }
  if (!allow) return RemoteSettings{};
  auto texts = text_list(*allow);
  if (!texts) return std::unexpected(texts.error());
  return RemoteSettings{std::move(*texts)};
}

std::string canonical(const Address& address) {
  const Address plain = unmapped(address);
  if (plain.is_v4()) return plain.to_v4().to_string();
  return v6_text(plain.to_v6());
}

bool is_this_computer(const Address& address) {
  const Address plain = unmapped(address);
  if (plain.is_v4()) {
    const auto v4 = plain.to_v4();
    if ((v4.to_uint() >> 24) == 127) return true;
    if (v4.is_unspecified() || v4 == boost::asio::ip::address_v4::broadcast() ||
        v4.is_multicast()) {
      return false;
    }
    return can_bind(plain) && assigned_to_an_interface(plain);
  }
  const auto v6 = plain.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_unspecified() || v6.is_multicast()) return false;
  return can_bind(plain) && assigned_to_an_interface(plain);
}

RemoteAccess::RemoteAccess(AllowList allow)
    : RemoteAccess(std::move(allow), is_this_computer,
                   [] { return std::chrono::steady_clock::now(); }) {}

RemoteAccess::RemoteAccess(AllowList allow, Predicate this_computer, Clock clock)
    : inner_(std::make_shared<Inner>()) {
  inner_->allow = std::move(allow);
  inner_->this_computer = std::move(this_computer);
  inner_->clock = std::move(clock);
}

// One bad rule discards the whole stored list instead of leaving part of it in force. The stored
// settings are not changed here.
RemoteAccess RemoteAccess::from_settings() {
  auto rules = parse_rules(load_settings().allow);
  if (!rules) {
    log::get(kTarget)->error(
        "remote access: the stored allow list is unusable ({}) — only this computer is allowed",
        rules.error());
    return RemoteAccess(AllowList{});
  }
  return RemoteAccess(std::move(*rules));
}

bool RemoteAccess::permits(const Address& address) const {
  const std::string text = canonical(address);
  {
    // The lock ends before this_computer is asked, since that can make system calls and would hold
    // up replace.
    std::shared_lock lock(inner_->list_mutex);
    for (const auto& rule : inner_->allow) {
      if (rule.matches(text)) return true;
    }
  }
  return inner_->this_computer(unmapped(address));
}

// The limit covers all senders together, not each address. Refusals at 0, 3 and 12 seconds give a
// line at 0, a count of one at 3, and at 12 a line that mentions 1 more refused.
bool RemoteAccess::admit(const Address& address, std::string_view source) const {
  if (permits(address)) return true;
  std::lock_guard lock(inner_->refusal_mutex);
  const auto now = inner_->clock();
  if (inner_->last_report) {
    // Cut to whole seconds: 9.9 seconds count as 9 and are still within the interval.
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - *inner_->last_report);
    if (since < kReportEvery) {
      ++inner_->unreported;
      return false;
    }
  }
  std::string more;
  if (inner_->unreported > 0) {
    more = fmt::format(" ({} more refused since the last report)", inner_->unreported);
  }
  log::get(kTarget)->warn("{}: refused {} — not an allowed sender{}", source, canonical(address),
                          more);
  inner_->last_report = now;
  inner_->unreported = 0;
  return false;
}

// After the swap the parameter holds the old list, which is freed outside the list lock. The
// callbacks run on the calling thread under notify_mutex, which is not recursive: a callback must
// not call replace or subscribe, nor end a Subscription.
void RemoteAccess::replace(AllowList allow) const {
  {
    std::unique_lock lock(inner_->list_mutex);
    inner_->allow.swap(allow);
  }
  {
    std::lock_guard lock(inner_->change_mutex);
    ++inner_->counter;
  }
  inner_->change_cv.notify_all();
  std::lock_guard lock(inner_->notify_mutex);
  for (const auto& [id, notify] : inner_->notifiers) notify();
}

std::uint64_t RemoteAccess::changes() const {
  std::lock_guard lock(inner_->change_mutex);
  return inner_->counter;
}

Subscription RemoteAccess::subscribe(std::function<void()> on_change) const {
  // The counter is read under the callbacks' lock: a change that raised it earlier is seen
  // here, and one that raises it later calls this subscription's callback as well.
  std::lock_guard lock(inner_->notify_mutex);
  const std::uint64_t seen = changes();
  const std::uint64_t id = inner_->next_subscriber++;
  if (on_change) inner_->notifiers.emplace(id, std::move(on_change));
  return Subscription(inner_, seen, id);
}

Subscription::Subscription(std::shared_ptr<RemoteAccess::Inner> inner, std::uint64_t seen,
                           std::uint64_t id)
    : inner_(std::move(inner)), seen_(seen), id_(id) {}

// Leaves the other object with a null inner_, so its destructor does not remove the callback that
// now belongs to this one.
Subscription::Subscription(Subscription&& other) noexcept
    : inner_(std::move(other.inner_)), seen_(other.seen_), id_(other.id_) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far; without this its callback would stay registered with no
    // handle left to remove it.
    release();
    inner_ = std::move(other.inner_);
    seen_ = other.seen_;
    id_ = other.id_;
  }
  return *this;
}

Subscription::~Subscription() {
  release();
}

void Subscription::release() {
  if (!inner_) return;
  std::lock_guard lock(inner_->notify_mutex);
  inner_->notifiers.erase(id_);
  inner_.reset();
}

// Several changes since the last look are reported as one: with 3 seen and the counter at 6 it
// returns 6, then nothing until the next change.
std::optional<std::uint64_t> Subscription::changed() {
  std::lock_guard lock(inner_->change_mutex);
  if (inner_->counter == seen_) return std::nullopt;
  seen_ = inner_->counter;
  return seen_;
}

std::uint64_t Subscription::wait() {
  std::unique_lock lock(inner_->change_mutex);
  // The condition is tested before sleeping, so a change made before the call returns at once.
  inner_->change_cv.wait(lock, [&] { return inner_->counter != seen_; });
  seen_ = inner_->counter;
  return seen_;
}

std::optional<std::uint64_t> Subscription::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(inner_->change_mutex);
  // False means the time ran out with the counter unchanged; seen_ stays as it was.
  if (!inner_->change_cv.wait_for(lock, timeout, [&] { return inner_->counter != seen_; })) {
    return std::nullopt;
  }
  seen_ = inner_->counter;
  return seen_;
}

namespace {

constexpr config::Section<RemoteSettings> kSection{"remote", remote_settings_from_json, to_json};

}  // namespace

RemoteSettings load_settings() {
  return config::load_section(kSection);
}

std::expected<void, std::string> save_settings(const RemoteSettings& settings) {
  if (auto saved = config::save_section(kSection, settings); !saved) {
    return std::unexpected(saved.error());
  }
  return {};
}

// The rules are checked, then stored, then put in force. A bad rule or a failed save returns
// early, so the list in force changes only after the new one has been stored.
std::expected<void, std::string> set_remote_settings(const RemoteSettings& settings,
                                                     const RemoteAccess& access) {
  RemoteSettings kept;
  for (const auto& text : settings.allow) {
    const std::string_view trimmed = trim_white_space(text);
    if (!trimmed.empty()) kept.allow.emplace_back(trimmed);
  }
  auto rules = parse_rules(kept.allow);
  if (!rules) return std::unexpected(rules.error());
  if (auto saved = save_settings(kept); !saved) return saved;
  access.replace(std::move(*rules));
  return {};
}

}  // namespace plenko_core::remote_access
