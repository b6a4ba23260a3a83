// The playout reporter callback: the hub sees each event first, the board's on-air set follows
// the cart statuses before the page hears of them, and the page gets each event's payload.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "event_bridges.hpp"
#include "playout_bridge.hpp"
#include "plenko_core/save_channel.hpp"

namespace velunda_plenko_lib {
namespace {

namespace ev = plenko_playout::events;

// The callbacks write down whether the cart is on air at the moment they run. The reporter's
// change to the set therefore shows up as a difference between the hub's line and the page's line
// for the same event.
TEST(PlayoutBridge, HubFirstThenTheOnAirSetThenThePage) {
  auto [saves, receiver] = plenko_core::session::save_channel();
  auto board = std::make_shared<plenko_core::session::BoardState>(std::move(saves));
  std::vector<std::string> order;
  auto reporter = make_playout_reporter(
      [&](const plenko_playout::Event& e) {
        if (auto* s = std::get_if<ev::CartStatus>(&e)) {
          order.push_back("hub " + s->state + (board->is_on_air(s->cell_id) ? " on" : " off"));
        } else {
          order.push_back("hub");
        }
      },
      board, plenko_core::session::EventSink(),
      [&](std::string_view name, std::string payload) {
        // Asks about "c1" for every event, even one that names no cart, so the last two events
        // also show that they leave the set alone.
        order.push_back(std::string(name) + " " + payload +
                        (board->is_on_air("c1") ? " on" : " off"));
      });

  // When playing is reported, the hub still finds the cart off and the page finds it on; when
  // stopped is reported, the hub finds it on and the page off. Updating the set earlier or later
  // would turn one of these around.
  reporter(ev::CartStatus{"c1", "playing", 250, 1000, -6.5f, -125.0f});
  // A stopped status carries no position or duration and has both levels at -125, as the expected
  // text shows.
  reporter(ev::CartStatus::stopped("c1"));
  reporter(ev::RemotePlay{"c1", "c1.wav: cannot open the file"});
  reporter(ev::Volume{"l1", 3, 1.0f});
  const std::vector<std::string> want = {
      "hub playing off",
      R"(cart-status {"cellId":"c1","state":"playing","positionMs":250,"durationMs":1000,"levelL":-6.5,"levelR":-125.0} on)",
      "hub stopped on",
      R"(cart-status {"cellId":"c1","state":"stopped","positionMs":0,"durationMs":0,"levelL":-125.0,"levelR":-125.0} off)",
      "hub",
      R"(remote-play {"cellId":"c1","error":"c1.wav: cannot open the file"} off)",
      "hub",
      R"(volume {"listId":"l1","seq":3,"volume":1.0} off)",
  };
  EXPECT_EQ(order, want);
}

}  // namespace
}  // namespace velunda_plenko_lib
