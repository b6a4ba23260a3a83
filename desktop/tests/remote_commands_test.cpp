// The remote-control settings commands over a real hub: what they answer, what they store and
// that a refused argument or rule stores nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_table.hpp"
#include "commands.hpp"
#include "plenko_core/save_channel.hpp"
#include "plenko_testing/test_support.hpp"
#include "task_pool.hpp"

namespace velunda_plenko_lib {
namespace {

using namespace std::chrono_literals;

class RemoteCommands : public ::testing::Test {
 protected:
  RemoteCommands() {
    auto [saves, receiver] = plenko_core::session::save_channel();
    board = std::make_shared<plenko_core::session::BoardState>(std::move(saves));
    control = plenko_playout::control::Control::create(board);
    auto services = std::make_shared<CommandServices>();
    services->states.control = control;
    services->run_task = [this](std::function<void()> task) { pool.run(std::move(task)); };
    install_commands(table, std::move(services));
  }
  // A task may still hold the hub after it answered: every task has ended before the hub
  // closes and the test's folder goes.
  ~RemoteCommands() override {
    pool.stop(std::chrono::seconds(60));
    control->close();
  }

  // The answer: ok with its JSON text, or the error text.
  // Arguments as the page sends them: JSON text.
  std::pair<bool, std::string> call(const std::string& name, const Json& given = Json::object()) {
    const Json args = Json::parse(given.dump());
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto got = answer->get_future();
    dispatch(table, name, args, Reply([answer](bool ok, std::string text) {
               answer->set_value({ok, text});
             }));
    EXPECT_EQ(got.wait_for(10s), std::future_status::ready) << name;
    return got.get();
  }
  Json section(const char* name) {
    auto text = plenko_test::read_file(home.config() / "settings.json");
    return Json::parse(text).value(name, Json());
  }

  plenko_test::TempHome home;
  TaskPool pool{4};
  std::shared_ptr<plenko_core::session::BoardState> board;
  std::shared_ptr<plenko_playout::control::Control> control;
  CommandTable table;
};

using Answer = std::pair<bool, std::string>;

TEST_F(RemoteCommands, GettersAnswerTheDefaultsWithoutSections) {
  EXPECT_EQ(call("get_udp_settings"), Answer(true, R"({"port":9251,"enabled":true})"));
  EXPECT_EQ(call("get_ws_api_settings"),
            Answer(true, R"({"port":9252,"enabled":false,"token":""})"));
  EXPECT_EQ(call("get_remote_settings"), Answer(true, R"({"allow":[]})"));
  EXPECT_EQ(call("ws_api_status"), Answer(true, R"({"running":false,"error":null})"));
  const auto serial = call("machine_serial");
  ASSERT_TRUE(serial.first);
  EXPECT_EQ(Json::parse(serial.second).get<std::string>().rfind("PLNK", 0), 0u);
}

TEST_F(RemoteCommands, SettersStoreWhatTheyAreGivenAndRefuseBadArgumentsWithoutStoring) {
  EXPECT_EQ(call("set_udp_settings", {{"settings", {{"port", 9251}, {"enabled", false}}}}),
            Answer(true, "null"));
  EXPECT_EQ(call("get_udp_settings"), Answer(true, R"({"port":9251,"enabled":false})"));

  const auto refused =
      call("set_udp_settings", {{"settings", {{"port", 70000}, {"enabled", true}}}});
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(call("set_ws_api_settings", {{"settings", {{"port", 9252}}}}).first, false);
  EXPECT_FALSE(call("set_remote_settings", Json::object()).first);
  EXPECT_EQ(section("udp"), (Json{{"port", 9251}, {"enabled", false}}));
  EXPECT_TRUE(section("wsApi").is_null());

  // A missing token is an empty one: the Control API is off here, so nothing runs.
  EXPECT_EQ(call("set_ws_api_settings", {{"settings", {{"port", 9399}, {"enabled", false}}}}),
            Answer(true, "null"));
  EXPECT_EQ(call("get_ws_api_settings"),
            Answer(true, R"({"port":9399,"enabled":false,"token":""})"));

  EXPECT_EQ(call("set_remote_settings", {{"settings", {{"allow", {"  ", " 192.168.1.* "}}}}}),
            Answer(true, "null"));
  EXPECT_EQ(call("get_remote_settings"), Answer(true, R"({"allow":["192.168.1.*"]})"));
  EXPECT_EQ(call("set_remote_settings", {{"settings", {{"allow", {"10.0.0.1", "bad rule"}}}}}),
            Answer(false, "not an address rule: bad rule"));
  EXPECT_EQ(call("get_remote_settings"), Answer(true, R"({"allow":["192.168.1.*"]})"));
}

TEST_F(RemoteCommands, UdpSettingsBeforeTheHubServesSayItIsNotWiredYet) {
  EXPECT_EQ(call("set_udp_settings", {{"settings", {{"port", 9251}, {"enabled", true}}}}),
            Answer(false, "the UDP remote is not wired to the board yet"));
  EXPECT_EQ(section("udp"), (Json{{"port", 9251}, {"enabled", true}}));  // stored first
}

}  // namespace
}  // namespace velunda_plenko_lib
