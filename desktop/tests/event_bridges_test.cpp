/*
 * Checks how session and playout events become the name and JSON text that the page receives.
 * Board events pass through board_event_payload, either directly or inside the sink from
 * make_board_event_sink, which calls the hub and then the page. Playout payloads come from one
 * function for each kind of event. Payloads are compared as text and not parsed, so key order,
 * escaping and number form are part of what the tests hold fixed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_bridges.hpp"

namespace velunda_plenko_lib {
namespace {

namespace ev = plenko_core::session::events;

TEST(BoardEvents, NamesAndPayloads) {
  plenko_core::import_folder::LibrarySettings folder;
  // The payload is JSON text even when there is nothing to tell: a repaired library gives null,
  // while a selection with no fields set gives an empty object.
  const std::vector<std::pair<plenko_core::session::Event, NamedEvent>> cases = {
      {ev::Locked{true}, {"locked", "true"}},
      {ev::Locked{false}, {"locked", "false"}},
      {ev::LibraryRepaired{}, {"library-repaired", "null"}},
      {ev::Selection{}, {"selection", "{}"}},
      {ev::LibrarySaveFailed{"disk \"full\""}, {"library-save-failed", R"("disk \"full\"")"}},
      {ev::LibrarySettings{folder}, {"library-settings", R"({"importPath":null})"}},
      {ev::Board{plenko_core::board::BoardTexts::of({})},
       {"board", R"({"columns":[],"cards":[]})"}},
  };
  for (const auto& [event, want] : cases) {
    auto got = board_event_payload(event);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.payload, want.payload) << want.name;
  }
  // Finding the text at position 0 means the payload must begin with this key. The rest of the
  // object is left open, so other settings can change without touching this test.
  auto ui = board_event_payload(ev::Ui{});
  EXPECT_EQ(ui.name, "ui");
  EXPECT_EQ(ui.payload.find("{\"show_configuration\":"), 0u);
}

TEST(BoardEvents, TheHubSeesEveryEventBeforeThePage) {
  std::vector<std::string> order;
  auto sink = make_board_event_sink(
      [&](const plenko_core::session::Event& e) {
        order.push_back("hub " + board_event_payload(e).name);
      },
      [&](std::string_view name, std::string payload) {
        order.push_back("page " + std::string(name) + " " + payload);
      });
  sink(ev::Locked{true});
  sink(ev::LibraryRepaired{});
  std::vector<std::string> want = {"hub locked", "page locked true", "hub library-repaired",
                                   "page library-repaired null"};
  EXPECT_EQ(order, want);
}

// Both callbacks throw on each call. The counter goes up before the page callback throws, so a
// count of 2 after two events shows that a failing hub does not keep an event from the page, and
// that one failure does not silence the next event.
TEST(BoardEvents, AFailingHubOrPageDoesNotReachTheCaller) {
  int emitted = 0;
  auto sink = make_board_event_sink(
      [](const plenko_core::session::Event&) { throw std::runtime_error("hub broke"); },
      [&](std::string_view, std::string) {
        ++emitted;
        throw std::runtime_error("page gone");
      });
  EXPECT_NO_THROW(sink(ev::Locked{true}));
  EXPECT_NO_THROW(sink(ev::Locked{false}));
  EXPECT_EQ(emitted, 2);
}

TEST(PlayoutEvents, PayloadsKeepTheirKeyOrderAndNumberForms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(
      cart_status_payload("c1", "stopped", 0, 0, -125.0f, -125.0f).payload,
      R"({"cellId":"c1","state":"stopped","positionMs":0,"durationMs":0,"levelL":-125.0,"levelR":-125.0})");
  // JSON has no NaN, so such a level is written as null. The other level must print as -6.1, not
  // as the longer number the float becomes when widened to double.
  EXPECT_EQ(
      cart_status_payload("c1", "playing", 1500, 90000, -6.1f, nan).payload,
      R"({"cellId":"c1","state":"playing","positionMs":1500,"durationMs":90000,"levelL":-6.1,"levelR":null})");
  EXPECT_EQ(cart_status_payload("c1", "playing", 0, 0, 0, 0).name, "cart-status");

  EXPECT_EQ(volume_payload("L", 7, 1.0f).payload, R"({"listId":"L","seq":7,"volume":1.0})");
  // The largest unsigned 64-bit value must come out whole, so seq may not pass through a signed or
  // floating type. The volume, unlike the levels, is widened to double first: 0.8f gives
  // 0.800000011920929.
  EXPECT_EQ(volume_payload("L", 18446744073709551615ull, 0.8f).payload,
            R"({"listId":"L","seq":18446744073709551615,"volume":0.800000011920929})");
  EXPECT_EQ(volume_payload("L", 1, std::numeric_limits<float>::infinity()).payload,
            R"({"listId":"L","seq":1,"volume":null})");

  EXPECT_EQ(remote_play_payload("c", std::nullopt).payload, R"({"cellId":"c","error":null})");
  EXPECT_EQ(remote_play_payload("c", "no such file").payload,
            R"({"cellId":"c","error":"no such file"})");
  auto fallback = playout_fallback_payload("L", "pa:one", "pa:two");
  EXPECT_EQ(fallback.name, "playout-fallback");
  EXPECT_EQ(fallback.payload, R"({"listId":"L","requested":"pa:one","opened":"pa:two"})");
}

TEST(PlayoutEvents, LevelsInTheShortestSinglePrecisionForm) {
  // Whole numbers keep their ".0", and a small value such as 1e-7f uses an exponent of two digits.
  const std::pair<float, const char*> cases[] = {
      {-125.0f, "-125.0"}, {0.0f, "0.0"}, {-0.5f, "-0.5"}, {-3.0103f, "-3.0103"}, {1e-7f, "1e-07"}};
  for (const auto& [level, text] : cases) EXPECT_EQ(level_text(level), text);
}

}  // namespace
}  // namespace velunda_plenko_lib
