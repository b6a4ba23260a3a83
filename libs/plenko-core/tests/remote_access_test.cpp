/*
 * Exercises the decision whether a sender may reach this program, from the text of a rule to the
 * stored settings. A rule is parsed into a pattern and compared with the canonical text of an
 * address; a sender passes if a rule matches or if the address belongs to this computer. On top of
 * that come the limited reporting of refusals, the change counter that wakes subscribers, and the
 * loading and saving of the list. The settings tests point the configuration at a temporary home,
 * which must exist before settings are read or written.
 */
#include "plenko_core/remote_access.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "plenko_core/config.hpp"
#include "plenko_testing/test_support.hpp"

namespace ra = plenko_core::remote_access;
using plenko_core::config::Json;
using ra::RemoteAccess;

namespace {

// A logger made while a LogCatcher is attached resets the catcher's record pattern.
const bool kLoggerMade = (plenko_core::log::get("plenko_core::remote_access"), true);

// Throws on text that is not an address, so a typing error in a table fails the test instead of
// checking nothing.
ra::Address addr(const std::string& text) {
  return boost::asio::ip::make_address(text);
}

// Each parse result is dereferenced unchecked, so pass only texts that are valid rules.
ra::AllowList rules(std::initializer_list<const char*> texts) {
  ra::AllowList list;
  for (const char* text : texts) list.push_back(*ra::SenderRule::parse(text));
  return list;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// This machine's own non-loopback unicast addresses and its subnets' broadcast addresses.
struct OwnAddresses {
  std::vector<ra::Address> unicast;
  std::vector<ra::Address> broadcast;
};

// If the system call fails, both lists come back empty and the loops over them check nothing.
OwnAddresses own_addresses() {
  OwnAddresses own;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return own;
  for (auto* it = list; it; it = it->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (!it->ifa_addr) continue;
    if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      // Both sides hold the 16 bytes in network order, so they are copied without swapping. The
      // IPv4 constructor below takes a number in host order instead, hence its ntohl.
      std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
      boost::asio::ip::address_v6 a(bytes);
      // Link-local addresses need their zone to be bound, which a peer's address lacks.
      if (!a.is_loopback() && !a.is_link_local()) own.unicast.push_back(a);
      continue;
    }
    if (it->ifa_addr->sa_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    ra::Address a = boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
    if (!a.is_loopback()) own.unicast.push_back(a);
    // The broadcast field can share its storage with the peer address of a point-to-point link, so
    // the flag has to be tested before the field is read as a broadcast address.
    if ((it->ifa_flags & IFF_BROADCAST) && it->ifa_broadaddr &&
        it->ifa_broadaddr->sa_family == AF_INET) {
      const auto* b = reinterpret_cast<const sockaddr_in*>(it->ifa_broadaddr);
      own.broadcast.push_back(boost::asio::ip::address_v4(ntohl(b->sin_addr.s_addr)));
    }
  }
  ::freeifaddrs(list);
  return own;
}

}  // namespace

TEST(SenderRule, ParseAcceptsAddressPatternsAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    std::string result;  // the rule's pattern, or the error text
    bool ok;
  } cases[] = {
      {"192.168.1.*", "192.168.1.*", true},
      {"  FE80::*\t", "fe80::*", true},
      {"10.0.0.?", "10.0.0.?", true},
      {"*", "*", true},
      {"\u00a0::1\u2003", "::1", true},
      {"", "an empty sender rule", false},
      {" \t\r\n", "an empty sender rule", false},
      {"example.com", "not an address rule: example.com", false},
      {" Host.Local ", "not an address rule: Host.Local", false},
      {"10.0.0.0/8", "not an address rule: 10.0.0.0/8", false},
      {"10.0.0.1:9251", "a sender rule names an address, not a port: 10.0.0.1:9251", false},
      {"::FFFF:10.0.0.1", "a sender rule names an address, not a port: ::FFFF:10.0.0.1", false},
      {"10.0.0.1 ", "10.0.0.1", true},
      {"10.0.0. 1", "not an address rule: 10.0.0. 1", false},
  };
  for (const auto& c : cases) {
    auto rule = ra::SenderRule::parse(c.text);
    // Must be an ASSERT: the next line reads the value or the error according to c.ok, and reading
    // the one that is not there is undefined.
    ASSERT_EQ(rule.has_value(), c.ok) << c.text;
    // An accepted pattern comes back trimmed and in lower case, "FE80::*" as "fe80::*", while an
    // error quotes the trimmed text with its case kept, as in "Host.Local".
    EXPECT_EQ(c.ok ? rule->pattern() : rule.error(), c.result) << c.text;
  }
}

TEST(SenderRule, MatchesTheWholeCanonicalTextWithStarAndQuestionMark) {
  struct Case {
    const char* rule;
    const char* address;
    bool matches;
  } cases[] = {
      {"192.168.1.*", "192.168.1.10", true},
      {"192.168.1.*", "192.168.10.1", false},
      {"10.0.0.?", "10.0.0.7", true},
      {"10.0.0.?", "10.0.0.17", false},
      {"*", "2001:db8::1", true},
      {"*", "", true},
      {"1*1", "1", false},
      {"1*1", "11", true},
      {"*.1", "10.1.1.1", true},
      {"*.1", "10.1.1.10", false},
      {"10.*.1", "10.2.3.1", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyca", false},
      {"fe80::*", "fe80::1", true},
      {"10.0.0.1**", "10.0.0.1", true},
      {"??", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ra::SenderRule::parse(c.rule)->matches(c.address), c.matches)
        << c.rule << " vs " << c.address;
  }
}

TEST(RemoteAccess, CanonicalTextIsDottedIpv4OrRfc5952Ipv6) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"::ffff:10.0.0.200", "10.0.0.200"},
      {"::FFFF:127.0.0.1", "127.0.0.1"},
      {"2001:0DB8:0000:0000:0008:0800:200C:417A", "2001:db8::8:800:200c:417a"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"fe80::1%1", "fe80::1"},
      {"::1", "::1"},
      {"::", "::"},
      {"1::", "1::"},
      {"::1.2.3.4", "::102:304"},
  };
  for (const auto& c : cases) EXPECT_EQ(ra::canonical(addr(c.in)), c.out) << c.in;
}

TEST(RemoteAccess, ThisComputerIsLoopbackAndOwnUnicastAddressesOnly) {
  for (const char* a : {"127.0.0.1", "127.5.5.5", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(ra::is_this_computer(addr(a))) << a;
  }
  // Linux binds to all of these, and a broadcast datagram may carry a zero source address.
  for (const char* a : {"0.0.0.0", "::", "255.255.255.255", "224.0.0.1", "ff02::1",
                        "::ffff:0.0.0.0", "192.0.2.1", "2001:db8::1"}) {
    EXPECT_FALSE(ra::is_this_computer(addr(a))) << a;
  }
  // Taken from the live interfaces, so how much is checked depends on the machine; a host with
  // nothing but loopback adds no cases.
  auto own = own_addresses();
  for (const auto& a : own.unicast) EXPECT_TRUE(ra::is_this_computer(a)) << a.to_string();
  for (const auto& a : own.broadcast) EXPECT_FALSE(ra::is_this_computer(a)) << a.to_string();
}

TEST(RemoteAccess, PermitsByRuleOrAsThisComputer) {
  // An empty list shuts out other machines but never this computer, by loopback or by its own
  // addresses.
  RemoteAccess empty{ra::AllowList{}};
  for (const char* a : {"127.0.0.1", "127.5.5.5", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(empty.permits(addr(a))) << a;
  }
  for (const auto& a : own_addresses().unicast) EXPECT_TRUE(empty.permits(a));
  EXPECT_FALSE(empty.permits(addr("192.0.2.1")));
  EXPECT_FALSE(empty.permits(addr("0.0.0.0")));

  RemoteAccess subnet{rules({"10.0.0.*", "FE80::*"})};
  EXPECT_TRUE(subnet.permits(addr("10.0.0.200")));
  EXPECT_TRUE(subnet.permits(addr("::ffff:10.0.0.200")));
  EXPECT_TRUE(subnet.permits(addr("fe80::1")));
  EXPECT_FALSE(subnet.permits(addr("10.0.1.1")));
  // No rule here names loopback; it passes as this computer.
  EXPECT_TRUE(subnet.permits(addr("127.0.0.1")));

  RemoteAccess all{rules({"*"})};
  EXPECT_TRUE(all.permits(addr("203.0.113.9")));
  EXPECT_TRUE(all.permits(addr("2001:db8::1")));
}

TEST(RemoteAccess, RefusalsAreReportedOncePerTenSecondsWithTheCountInBetween) {
  plenko_test::LogCatcher logs;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The first callback says no to every address, which leaves the decision to the rules. The
  // second reads now by reference, so the test moves time by assignment and never sleeps.
  RemoteAccess access(
      rules({"10.0.0.*"}), [](const ra::Address&) { return false; }, [&] { return now; });
  const auto t0 = now;
  // Twelve refusals from 0 to 2750 ms, from two senders in turn. The first is logged and the other
  // eleven are only counted, so the limit is shared by all senders and not kept for each address.
  for (int i = 0; i < 12; ++i) {
    now = t0 + std::chrono::milliseconds(250 * i);
    EXPECT_FALSE(access.admit(addr(i % 2 ? "192.0.2.1" : "::ffff:192.0.2.7"), "UDP"));
  }
  // An admitted sender writes nothing: the exact comparison below still finds the one line.
  EXPECT_TRUE(access.admit(addr("10.0.0.3"), "UDP"));
  EXPECT_EQ(logs.text(),
            "warning plenko_core::remote_access: UDP: refused 192.0.2.7 — not an allowed sender\n");

  now = t0 + std::chrono::milliseconds(9999);  // nine whole seconds: still quiet
  // Another service name does not open a window of its own; this refusal becomes the twelfth that
  // is counted silently.
  EXPECT_FALSE(access.admit(addr("192.0.2.1"), "Control API"));
  EXPECT_EQ(count(logs.text(), ": refused "), 1u);

  // Exactly ten seconds after the last report is enough. The 12 in the message are eleven from the
  // loop and one from 9999 ms.
  now = t0 + std::chrono::seconds(10);
  EXPECT_FALSE(access.admit(addr("2001:db8::5"), "Control API"));
  EXPECT_EQ(count(logs.text(), ": refused "), 2u);
  EXPECT_NE(logs.text().find("warning plenko_core::remote_access: Control API: refused "
                             "2001:db8::5 — not an allowed sender (12 more refused since the last "
                             "report)\n"),
            std::string::npos);

  // Ten seconds after the second report, not the first. That report reset the count and nothing
  // was refused since, so the line ends without a number in brackets.
  now = t0 + std::chrono::seconds(20);
  EXPECT_FALSE(access.admit(addr("192.0.2.1"), "UDP"));
  EXPECT_TRUE(logs.text().ends_with("UDP: refused 192.0.2.1 — not an allowed sender\n"));
}

TEST(RemoteAccess, EveryReplaceRaisesTheCounterAndWakesSubscribers) {
  RemoteAccess access{ra::AllowList{}};
  EXPECT_EQ(access.changes(), 0u);
  std::atomic<int> notified{0};
  std::atomic<std::uint64_t> counter_in_callback{0};
  // The callback reads the counter itself, which shows that the new value is already in place when
  // subscribers are called.
  auto watcher = access.subscribe([&] {
    counter_in_callback = access.changes();
    ++notified;
  });
  auto plain = access.subscribe();
  // A new subscription has nothing pending; it reports changes made after it was taken.
  EXPECT_EQ(plain.changed(), std::nullopt);
  EXPECT_EQ(plain.wait_for(std::chrono::milliseconds(1)), std::nullopt);

  access.replace(rules({"10.0.0.*"}));
  EXPECT_TRUE(access.permits(addr("10.0.0.1")));
  access.replace(rules({"10.0.0.*"}));  // the same list still counts as a change
  EXPECT_EQ(access.changes(), 2u);
  EXPECT_EQ(plain.wait(), 2u);  // two quick changes wake once, with the latest value
  // The wait above consumed the change, so asking again finds nothing.
  EXPECT_EQ(plain.changed(), std::nullopt);
  EXPECT_EQ(notified.load(), 2);
  EXPECT_EQ(counter_in_callback.load(), 2u);

  // Each subscription remembers what it has seen: the 2 is still new here although the other one
  // has taken it, and having a callback makes no difference.
  EXPECT_EQ(watcher.changed(), 2u);
  // The thread works on a copy of access. Copies share one state, so its replace wakes the watcher
  // and changes what the original permits.
  std::thread later([access] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    access.replace({});
  });
  // Ten seconds is the upper limit; the wait ends as soon as the third replace arrives, after
  // about 20 ms.
  EXPECT_EQ(watcher.wait_for(std::chrono::seconds(10)), 3u);
  later.join();
  EXPECT_FALSE(access.permits(addr("10.0.0.1")));

  { auto gone = std::move(watcher); }
  // The subscription was moved into the block above and ended at its closing brace, so this fourth
  // replace leaves the callback count at 3.
  access.replace({});
  EXPECT_EQ(notified.load(), 3) << "an ended subscription is not called any more";
}

// A missing list reads as an empty one, but null does not. An array stands for the section's
// fields in order, so it must hold exactly one element, the list itself: [["10.0.0.*"]] is read,
// while [] and [["a"], ["b"]] fail. The texts are not checked as rules at this stage.
TEST(RemoteSettingsTest, ReadsTheSectionShapes) {
  struct Case {
    std::string json;
    std::optional<std::vector<std::string>> allow;  // nothing: the reader fails
  } cases[] = {
      {R"({"allow": ["10.0.0.*", "FE80::*"], "other": 1})",
       std::vector<std::string>{"10.0.0.*", "FE80::*"}},
      {R"({})", std::vector<std::string>{}},
      {R"([["10.0.0.*"]])", std::vector<std::string>{"10.0.0.*"}},
      {R"({"allow": "10.0.0.*"})", std::nullopt},
      {R"({"allow": [1]})", std::nullopt},
      {R"({"allow": null})", std::nullopt},
      {R"([])", std::nullopt},
      {R"([["a"], ["b"]])", std::nullopt},
      {R"("10.0.0.*")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = ra::remote_settings_from_json(Json::parse(c.json));
    ASSERT_EQ(read.has_value(), c.allow.has_value()) << c.json;
    if (read) {
      EXPECT_EQ(read->allow, *c.allow) << c.json;
    }
  }
  EXPECT_EQ(ra::remote_settings_from_json(Json::parse(R"({"allow": [1]})")).error(),
            "invalid type: integer `1`, expected a string");
}

TEST(RemoteSettingsTest, SetStoresTrimmedTextsAsTypedAndAppliesTheRules) {
  plenko_test::TempHome home;
  RemoteAccess access{ra::AllowList{}};
  // Four texts go in and two are kept: blank ones are dropped, not refused.
  ASSERT_TRUE(ra::set_remote_settings({{"  192.168.1.*  ", "", " \t", "FE80::*"}}, access));
  // The file keeps "FE80::*" as typed, while the live rule matches in lower case, as the fe80::1
  // check below shows.
  EXPECT_EQ(plenko_test::read_file(home.config() / "settings.json"),
            "{\n  \"remote\": {\n    \"allow\": [\n      \"192.168.1.*\",\n      \"FE80::*\"\n"
            "    ]\n  }\n}");
  EXPECT_EQ(ra::load_settings().allow, (std::vector<std::string>{"192.168.1.*", "FE80::*"}));
  EXPECT_TRUE(access.permits(addr("fe80::1")));
  EXPECT_TRUE(access.permits(addr("192.168.1.20")));
  EXPECT_EQ(access.changes(), 1u);

  // One bad text refuses the whole list. The two good ones before it are neither stored nor
  // applied, and the counter stays at 1.
  auto refused = ra::set_remote_settings({{"10.0.0.*", "10.0.1.*", "example.com"}}, access);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not an address rule: example.com");
  EXPECT_EQ(ra::load_settings().allow, (std::vector<std::string>{"192.168.1.*", "FE80::*"}));
  EXPECT_FALSE(access.permits(addr("10.0.0.1")));
  EXPECT_TRUE(access.permits(addr("192.168.1.20")));
  EXPECT_EQ(access.changes(), 1u);
}

TEST(RemoteSettingsTest, SaveErrorLeavesTheLiveListAsItWas) {
  plenko_test::TempHome home;
  // A file where the configuration folder should be makes every settings write fail.
  plenko_test::write_file(home.path() / "Library", "x");
  RemoteAccess access{rules({"10.0.0.*"})};
  auto result = ra::set_remote_settings({{"192.168.1.*"}}, access);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("create "), std::string::npos) << result.error();
  // The old rule still works and the new one does not, so a list that could not be stored is never
  // in force.
  EXPECT_TRUE(access.permits(addr("10.0.0.1")));
  EXPECT_FALSE(access.permits(addr("192.168.1.1")));
  EXPECT_EQ(access.changes(), 0u);
}

TEST(RemoteSettingsTest, FromSettingsFallsBackToThisComputerAlone) {
  plenko_test::TempHome home;
  auto settings = home.config() / "settings.json";
  {
    plenko_test::write_file(settings, R"({"remote": {"allow": ["10.0.0.*", " ", "10.0.0.1:80"]}})");
    // Attached before the settings are loaded, and anew in each block, so that the text holds just
    // this load's lines.
    plenko_test::LogCatcher logs;
    auto access = RemoteAccess::from_settings();
    EXPECT_FALSE(access.permits(addr("10.0.0.1")));
    EXPECT_TRUE(access.permits(addr("127.0.0.1")));
    EXPECT_EQ(logs.text(),
              "error plenko_core::remote_access: remote access: the stored allow list is unusable "
              "(a sender rule names an address, not a port: 10.0.0.1:80) — only this computer is "
              "allowed\n");
    // Loading leaves the unusable list in the file untouched.
    EXPECT_EQ(plenko_test::read_file(settings),
              R"({"remote": {"allow": ["10.0.0.*", " ", "10.0.0.1:80"]}})");
  }
  {
    // A list of the wrong shape also leaves this computer alone allowed, but this load logs
    // nothing.
    plenko_test::write_file(settings, R"({"remote": {"allow": "10.0.0.*"}})");
    plenko_test::LogCatcher logs;
    auto access = RemoteAccess::from_settings();
    EXPECT_FALSE(access.permits(addr("10.0.0.1")));
    EXPECT_EQ(logs.text(), "");
  }
  {
    plenko_test::write_file(settings, R"({"remote": {"allow": [" 10.0.0.* ", ""]}})");
    auto access = RemoteAccess::from_settings();
    EXPECT_TRUE(access.permits(addr("10.0.0.1")));
    // The rules found at the start are not a change; the counter begins at zero.
    EXPECT_EQ(access.changes(), 0u);
  }
}
