// The Control API's settings, fader nodes, paths and update trees, without a network.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../src/ws_api_internal.hpp"
#include "plenko_core/config.hpp"
#include "plenko_core/ws_api.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_core::ws_api;
using plenko_core::ws_api::detail::compact_text;
using Json = nlohmann::json;

// The reader accepts two shapes: an object with named fields, or an array in the order port,
// enabled, token. The token may be left out of either and reads as empty, and unknown object keys
// are ignored.
TEST(WsApiSettings, ReadsObjectsAndArraysAndRefusesTheRest) {
  struct Case {
    const char* json;
    // Left empty where the reader must refuse the JSON; the error text is then compared in full,
    // so a change of wording breaks the test.
    std::optional<WsApiSettings> settings;
    const char* error;
  };
  const Case cases[] = {
      {R"({"port": 9300, "enabled": true, "token": "t"})", WsApiSettings{true, 9300, "t"}, ""},
      {R"({"port": 9300, "enabled": false, "extra": 1})", WsApiSettings{false, 9300, ""}, ""},
      {R"([9300, true])", WsApiSettings{true, 9300, ""}, ""},
      {R"([9300, true, "abc"])", WsApiSettings{true, 9300, "abc"}, ""},
      {R"({"enabled": true})", std::nullopt, "missing field `port`"},
      {R"({"port": 1})", std::nullopt, "missing field `enabled`"},
      {R"({"port": 70000, "enabled": true})", std::nullopt,
       "invalid value: integer `70000`, expected u16"},
      {R"({"port": -1, "enabled": true})", std::nullopt,
       "invalid value: integer `-1`, expected u16"},
      {R"({"port": 1.5, "enabled": true})", std::nullopt,
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"port": 1, "enabled": "yes"})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"port": 1, "enabled": true, "token": 5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {R"([9300])", std::nullopt,
       "invalid length 1, expected struct WsApiSettings with 3 elements"},
      {R"([9300, true, "a", 1])", std::nullopt,
       "invalid length 4, expected fewer elements in array"},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct WsApiSettings"},
  };
  for (const auto& c : cases) {
    auto read = ws_api_settings_from_json(Json::parse(c.json));
    if (c.settings) {
      // An ASSERT rather than an EXPECT, because the next line dereferences the result; the first
      // row that fails this way ends the whole test.
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.settings) << c.json;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
  // As built in code: the port is a signed integer.
  EXPECT_EQ(ws_api_settings_from_json(Json{{"port", 9300}, {"enabled", true}}),
            (WsApiSettings{true, 9300, ""}));
  // Port comes before enabled here, so the returned value has to keep insertion order: a plain
  // `nlohmann::json` sorts its keys and would write enabled first.
  EXPECT_EQ(to_json(WsApiSettings{true, 9300, "t"}).dump(),
            R"({"port":9300,"enabled":true,"token":"t"})");
}

TEST(WsApiSettings, StoredSectionRoundTripsAndFallsBackToDefaultsSilently) {
  plenko_test::TempHome home;
  plenko_test::LogCatcher logs;
  EXPECT_EQ(load_settings(), WsApiSettings{});

  // The section lacks its port, so it is refused as a whole: the valid `enabled` and `token` are
  // not kept, and the load gives port 9252, disabled, with no token.
  plenko_test::write_file(home.config() / "settings.json",
                          R"({"wsApi": {"enabled": true, "token": "x"}, "udp": {"port": 1}})");
  EXPECT_EQ(load_settings(), (WsApiSettings{false, 9252, ""}));

  ASSERT_TRUE(save_settings(*ws_api_settings_from_json(Json::parse("[9300, true]"))));
  EXPECT_EQ(load_settings(), (WsApiSettings{true, 9300, ""}));
  const Json stored = Json::parse(plenko_test::read_file(home.config() / "settings.json"));
  EXPECT_EQ(stored["wsApi"], Json::parse(R"({"enabled": true, "port": 9300, "token": ""})"));
  // Saving replaces only the `wsApi` section; the neighbouring `udp` section written above has to
  // survive it.
  EXPECT_EQ(stored["udp"], Json::parse(R"({"port": 1})"));
  EXPECT_EQ(logs.text().find("wsApi"), std::string::npos);
}

// The level is a linear gain, the meters are in dB. Meters left out stay unset, which the node
// writes differently from a measured value, and the list has no cart.
PushList list_with(double level, std::optional<double> left = std::nullopt,
                   std::optional<double> right = std::nullopt, std::string colour = "#ef4444") {
  PushList list;
  list.label = "Jingles";
  list.colour = std::move(colour);
  list.level = level;
  list.meter_left = left;
  list.meter_right = right;
  return list;
}

TEST(WsApiFaderNode, LevelsMetersAndColoursAreWrittenAsSubscribersSeeThem) {
  struct Case {
    double level;
    const char* fader;
  };
  // The fader is 20·log10(level) with one decimal: 0.5 gives -6.02, written -6.0. The top is
  // capped, so 20.0 (26.02 dB) reads 20.0. The bottom is a cut-off and not a plain clamp: 0.00001
  // is -100 dB, yet it already reads -160.0.
  const Case levels[] = {{1.0, "0.0"},        {0.5, "-6.0"},   {4.0, "12.0"},
                         {0.00001, "-160.0"}, {0.0, "-160.0"}, {20.0, "20.0"},
                         {1e-9, "-160.0"},    {0.8, "-1.9"},   {1e30, "20.0"}};
  for (const auto& c : levels) {
    const Json node = detail::fader_node(1, list_with(c.level));
    EXPECT_EQ(compact_text(node["fader"]), c.fader) << c.level;
    // `_volume` carries the linear level untouched, even where the fader value was capped: 1e30
    // stays 1e30.
    EXPECT_EQ(node["_volume"].get<double>(), c.level);
  }

  // -3.25 is exact in binary, so this pins the rounding of halves: away from zero, to -3.3.
  EXPECT_EQ(compact_text(detail::fader_node(3, list_with(1.0, -125.0, -3.25))["meter"]),
            R"({"_input":[-125.0,-3.3]})");
  EXPECT_EQ(compact_text(detail::fader_node(3, list_with(1.0))["meter"]),
            R"({"_input":[-160.0,-160.0]})");

  // One leading # is optional, then six bytes are read as three hex pairs. A bad pair makes the
  // whole colour black, so #ef44zz does not keep its red. A pair may hold a plus sign: +f reads as
  // 15. The é takes two bytes in UTF-8, so #é4444 has the right length and still has to be refused
  // without splitting into valid pairs.
  const std::pair<const char*, const char*> colours[] = {
      {"#ef4444", "[239,68,68]"}, {"ef4444", "[239,68,68]"}, {"#EF4444", "[239,68,68]"},
      {"#ef44", "[0,0,0]"},       {"##ef4444", "[0,0,0]"},   {"#+f+f+f", "[15,15,15]"},
      {"#ef44zz", "[0,0,0]"},     {"#é4444", "[0,0,0]"},     {"", "[0,0,0]"}};
  for (const auto& [text, rgb] : colours) {
    EXPECT_EQ(compact_text(detail::colour_rgb(text)), rgb) << text;
  }

  PushList full = list_with(1.0);
  full.on = true;
  full.sel = 2;
  full.carts = 5;
  full.cart = PushCart{"Intro", "Band", 1500, 30000};
  // Keys are in byte order, which puts the underscore names ahead of the lowercase ones.
  EXPECT_EQ(compact_text(detail::fader_node(7, full)),
            R"({"_cart":{"artist":"Band","duration":30000,"elapsed":1500,"label":"Intro"},)"
            R"("_carts":5,"_colour":[239,68,68],"_volume":1.0,"fader":0.0,"id":7,)"
            R"("label":"Jingles","meter":{"_input":[-160.0,-160.0]},"on":true,"sel":2})");
  // Without a cart the key is still written, as null. Position 1 is right after the opening brace,
  // since `_cart` sorts first.
  EXPECT_EQ(compact_text(detail::fader_node(1, list_with(1.0))).find(R"("_cart":null)"), 1u);
}

TEST(WsApiText, CompactTextSortsKeysKeepsShortFloatsAndReplacesBadUtf8) {
  Json value = Json::parse(R"({"b": [1, 0.1, -0.0, 1e300], "a": {"z": true, "y": null}})");
  // A byte that is not valid UTF-8 becomes U+FFFD (ef bf bd), in values and in keys alike; the
  // library's default `dump()` would throw on it instead.
  value["c"] = std::string("bad \xff byte");
  value[std::string("k\xfe")] = 1;
  EXPECT_EQ(compact_text(value),
            "{\"a\":{\"y\":null,\"z\":true},\"b\":[1,0.1,-0.0,1e+300],\"c\":\"bad \xef\xbf\xbd "
            "byte\",\"k\xef\xbf\xbd\":1}");
}

TEST(WsApiText, RequestsTooDeepOrOutOfRangeAreNotJson) {
  // Nesting of 128 is the deepest accepted and 129 is refused. The check is whether a value was
  // parsed at all, so an empty array counts as success.
  EXPECT_TRUE(detail::parse_request(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(detail::parse_request(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(detail::parse_request(std::string(1'000'000, '[')));
  // 1e400 does not fit a double, so the whole request is refused rather than read as infinity.
  EXPECT_FALSE(detail::parse_request(R"({"payload": 1e400})"));
  EXPECT_FALSE(detail::parse_request("{"));
  EXPECT_TRUE(detail::parse_request("[]"));
}

TEST(WsApiPaths, FaderNodesAndPropertiesParseAsClientsWriteThem) {
  using detail::parse_fader_node;
  using detail::parse_fader_path;
  const std::string p = "/audio/mixers/0/faders/";
  // The number may have leading zeros, a plus sign and one trailing slash, up to the largest
  // 32-bit value. One more, 4294967296, is refused rather than wrapped to 0.
  EXPECT_EQ(parse_fader_node(p + "3"), 3u);
  EXPECT_EQ(parse_fader_node(p + "3/"), 3u);
  EXPECT_EQ(parse_fader_node(p + "03"), 3u);
  EXPECT_EQ(parse_fader_node(p + "+3"), 3u);
  EXPECT_EQ(parse_fader_node(p + "4294967295"), 4294967295u);
  for (const auto& bad : {p, p + "/", p + "-3", p + "4294967296", p + "3//", p + "3/x", p + "+",
                          p + "a", std::string("/audio/mixers/0/faders")}) {
    EXPECT_FALSE(parse_fader_node(bad)) << bad;
  }
  // Everything after the slash behind the number is handed on verbatim, so `fader/` with its
  // trailing slash is a different property from `fader`.
  EXPECT_EQ(parse_fader_path(p + "2/fader"), (std::pair<std::uint32_t, std::string>{2, "fader"}));
  EXPECT_EQ(parse_fader_path(p + "2/fader/"), (std::pair<std::uint32_t, std::string>{2, "fader/"}));
  EXPECT_EQ(parse_fader_path(p + "2/meter/_input"),
            (std::pair<std::uint32_t, std::string>{2, "meter/_input"}));
  for (const auto& bad : {p + "2", p + "2/", p + "x/fader", p + "/fader"}) {
    EXPECT_FALSE(parse_fader_path(bad)) << bad;
  }
}

TEST(WsApiUpdates, ChangesNestIntoOneTreeAndSubscriptionsSelectByPrefix) {
  // Changes apply in order and the later one wins, even when the shapes clash: the value 1
  // replaces the object holding `fader`, then `on` replaces that 1 with a new object, so `fader`
  // is gone. The doubled slash leaves no key with an empty name.
  const Json tree = detail::tree_from_changes({{"/audio/mixers/0/faders/3/fader", -12.5},
                                               {"/audio/mixers/0/faders/3", 1},
                                               {"/audio/mixers/0/faders/3/on", true},
                                               {"//plenko/ui/show_mixer", false},
                                               {"/plenko/ui/show_mixer", true}});
  EXPECT_EQ(compact_text(tree), R"({"audio":{"mixers":{"0":{"faders":{"3":{"on":true}}}}},)"
                                R"("plenko":{"ui":{"show_mixer":true}}})");

  const std::vector<std::string> subs{"/audio/mixers/0/faders/3", "/plenko"};
  EXPECT_TRUE(detail::selects(subs, "/audio/mixers/0/faders/3/fader"));
  EXPECT_TRUE(detail::selects(subs, "/audio/mixers/0/faders/3"));
  // The prefix has to end at a path segment: fader 30 is not below fader 3, although the text
  // begins the same.
  EXPECT_FALSE(detail::selects(subs, "/audio/mixers/0/faders/30/fader"));
  EXPECT_TRUE(detail::selects(subs, "/plenko/ui/show_mixer"));
  EXPECT_FALSE(detail::selects(subs, "/plenkoX"));
}

TEST(WsApiState, SettersAndStateLiveOutsideAnyServer) {
  AppWsApi api{plenko_core::remote_access::RemoteAccess(plenko_core::remote_access::AllowList{})};
  EXPECT_FALSE(is_running(api));
  EXPECT_FALSE(last_error(api));
  // Nothing runs: pushes and changes are kept or dropped without error.
  push_snapshot(api, {list_with(1.0)});
  plenko_core::ui::UiSettings off;
  off.show_mixer = false;
  ui_changed(api, off);
  EXPECT_FALSE(api.shared()->ui->switches.show_mixer);
  plenko_core::board::Board board;
  library_changed(api, board, false);
  ASSERT_TRUE(api.shared()->library->now);
  EXPECT_FALSE(api.shared()->library->now->readable);
  stop(api);
  // Applying disabled settings succeeds and starts nothing, also right after a stop with no server
  // running.
  ASSERT_TRUE(apply(api, WsApiSettings{false, 9252, ""}));
  EXPECT_FALSE(is_running(api));
}

// What a client's queue would send, in order, once it reads again.
std::vector<std::string> drain(detail::Outbox& box) {
  std::vector<std::string> out;
  while (auto text = box.pop()) {
    out.push_back(**text);
    // Reporting the size after each pop is what takes the text off the queue's byte count; without
    // it `bytes()` would not return to 0.
    box.sent((*text)->size());
  }
  return out;
}

detail::Text text_of(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

TEST(WsApiOutbox, AClientThatFallsBehindGetsTheNewestStateOnceAndRepliesInOrder) {
  int wakes = 0;
  detail::Outbox box([&] { ++wakes; });
  const std::string fader = "/audio/mixers/0/faders/1/";
  box.push_changes({{fader + "fader", -1.0}, {fader + "on", true}});
  box.push_changes({{fader + "fader", -2.0}});
  box.push_library(text_of("library 1"));
  box.push_changes({{"/plenko/ui/show_mixer", false}});
  box.push_library(text_of("library 2"));
  // A reply must not see older state than the updates before it: later updates queue after it.
  box.push(text_of("reply"));
  // The reply closed the earlier update, so -3.0 opens a new one behind it. The -4.0 pushed last
  // merges into that update and is sent ahead of library 3, which arrived before it.
  box.push_changes({{fader + "fader", -3.0}});
  box.push_library(text_of("library 3"));
  box.push_changes({{fader + "fader", -4.0}});
  // Nine pushes with nothing read in between ring once: only the first finds the queue idle.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(
      drain(box),
      (std::vector<std::string>{
          R"({"method":"update","payload":{"audio":{"mixers":{"0":{"faders":{"1":{"fader":-2.0,"on":true}}}}},"plenko":{"ui":{"show_mixer":false}}}})",
          "library 2", "reply",
          R"({"method":"update","payload":{"audio":{"mixers":{"0":{"faders":{"1":{"fader":-4.0}}}}}}})",
          "library 3"}));
  EXPECT_EQ(box.bytes(), 0u);
  EXPECT_FALSE(box.overflowed());
}

TEST(WsApiOutbox, RepliesPilingUpPastTheCapOverflowButOneLargeTextAndLibrariesFit) {
  const std::string mib(std::size_t{1} << 20, 'x');
  {
    // One text always fits an idle queue, however large; whole libraries do not count.
    detail::Outbox box([] {});
    box.push(text_of(std::string(detail::kDropClientBytes + 1, 'r')));
    // Each library replaces the one still waiting, so the twenty leave one, and the drain yields
    // two texts: the large reply and the newest library.
    for (int i = 0; i < 20; ++i) box.push_library(text_of(mib + std::to_string(i)));
    EXPECT_FALSE(box.overflowed());
    EXPECT_EQ(drain(box).size(), 2u);
  }
  {
    detail::Outbox box([] {});
    std::size_t pushed = 0;
    // The second condition ends the loop even if the overflow does not come, so a broken cap fails
    // the test instead of filling memory.
    while (!box.overflowed() && pushed < 2 * detail::kDropClientBytes) {
      box.push(text_of(mib));
      pushed += mib.size();
    }
    EXPECT_TRUE(box.overflowed());
    EXPECT_GT(pushed, detail::kDropClientBytes);
    // The overflow comes with the very push that passes the cap, so the total exceeds it by at
    // most one text.
    EXPECT_LE(pushed, detail::kDropClientBytes + mib.size());
    // Overflowing discards what was queued, and the state is final: a later push is dropped too.
    EXPECT_TRUE(drain(box).empty());
    box.push(text_of("after"));
    EXPECT_TRUE(drain(box).empty());
  }
}

}  // namespace
