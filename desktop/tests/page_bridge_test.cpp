/*
 * Checks the text that passes between the page and the program. A random token is put into the
 * page's script, the page returns it with each command, and accept_message lets a command through
 * only if both the token and the address of the page are right. Answers and batches of events go
 * the other way as JSON.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "page_bridge.hpp"

namespace velunda_plenko_lib {
namespace {

// Has the length and alphabet of a real token, so bridge_script accepts it, and is constant, so
// messages can be built around it.
const std::string kToken(64, 'a');
const std::string kPage = "app://localhost/index.html";

TEST(PageBridge, TokensAreFreshHexadecimal) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = new_bridge_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  // A set drops duplicates, so any token given out twice would make it smaller than 8.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(PageBridge, ScriptKeepsTheTokenAndRefusesAnythingElse) {
  auto script = bridge_script(kToken);
  EXPECT_NE(script.find("var token = '" + kToken + "'"), std::string::npos);
  EXPECT_NE(script.find("__PLENKO_BRIDGE__"), std::string::npos);
  // The token stands between single quotes in the script, and a quote inside it would end the
  // string and run the rest as code. Anything but a proper token therefore throws and is not
  // escaped.
  EXPECT_THROW(bridge_script("abc'; alert(1); '"), std::invalid_argument);
  // The delivery body names its values as arguments; nothing is ever put into its text.
  EXPECT_EQ(std::string(event_delivery_body()).find(kToken), std::string::npos);
}

TEST(PageBridge, BatchKeepsEveryEventInOrderWithItsPayloadText) {
  // The payloads are chosen to break careless quoting: quotes, a closing script tag, a line break
  // and text that is not JSON. "board" occurs twice because events of the same name must not be
  // merged.
  const std::vector<PageEvent> events = {{"volume", R"({"listId":"a","volume":0.5})"},
                                         {"board", "null"},
                                         {"cart-status", R"("'); alert(1); (' \u2028 </script>")"},
                                         {"board", "not json \"at all\" \n Grüße"}};
  auto batch = Json::parse(event_batch_text(events));
  ASSERT_TRUE(batch.is_array());
  ASSERT_EQ(batch.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A payload stays a string inside the batch and is not parsed into it, so the second event is
    // ["board","null"] with the text null, not a JSON null.
    EXPECT_EQ(batch[i], Json::array({events[i].name, events[i].payload})) << i;
  }
  EXPECT_EQ(Json::parse(event_batch_text({})), Json::array());
}

TEST(PageBridge, AcceptsOnlyOurPagesMessagesWithTheToken) {
  auto good = R"({"token":")" + kToken + R"(","cmd":"board_load","args":{"a":1}})";
  auto call = accept_message(good, kToken, kPage);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "board_load");
  EXPECT_EQ(call->args, Json::parse(R"({"a":1})"));

  auto no_args = accept_message(R"({"token":")" + kToken + R"(","cmd":"x"})", kToken, kPage);
  ASSERT_TRUE(no_args);
  // A command sent without arguments gets an empty object, so its handler can look up keys in the
  // same way as for any other.
  EXPECT_EQ(no_args->args, Json::object());

  // Covers a missing token, one of the right length but wrong, one a character short, one that is
  // a number, a command that is missing or no string, and messages that are no object or no JSON.
  // Each must give an empty result and not an exception.
  const std::string refused[] = {
      R"({"cmd":"run_update","args":{}})",
      R"({"token":"","cmd":"run_update"})",
      R"({"token":")" + std::string(64, 'b') + R"(","cmd":"run_update"})",
      R"({"token":")" + kToken.substr(1) + R"(","cmd":"run_update"})",
      R"({"token":1,"cmd":"run_update"})",
      R"({"token":")" + kToken + R"(","cmd":5})",
      R"({"token":")" + kToken + R"("})",
      R"(["run_update"])",
      R"("run_update")",
      "not json",
  };
  for (const auto& message : refused)
    EXPECT_FALSE(accept_message(message, kToken, kPage)) << message;

  // The right token from a page that is not ours (the main frame went elsewhere) is refused.
  for (const char* page : {"https://www.korvane.com/", "about:blank", "", "app://localhost"}) {
    // The address must be that of the page itself: the right scheme and host without the path are
    // not enough.
    EXPECT_FALSE(accept_message(good, kToken, page)) << page;
  }
  EXPECT_FALSE(accept_message(R"({"token":"","cmd":"x"})", "", kPage));
}

TEST(PageBridge, AnswersAreJsonTheScriptReads) {
  // A successful value is already JSON and is placed in the answer as it is, while an error is
  // plain text and has to be quoted.
  EXPECT_EQ(answer_text(true, R"({"a":[1,2]})"), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(answer_text(true, "null"), R"({"ok":true,"value":null})");
  // The byte 0xff can never occur in UTF-8. It is replaced by U+FFFD, the bytes ef bf bd, so the
  // answer is still valid JSON and the rest of the sentence survives.
  auto error = Json::parse(answer_text(false, "a \"quoted\" \xff sentence"));
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(error["error"], "a \"quoted\" \xef\xbf\xbd sentence");
}

TEST(PageBridge, EventNamesAreLowerCaseAndHyphens) {
  for (const char* ok : {"board", "cart-status", "drag-enter", "library-save-failed"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  // An underscore is refused although the hyphen is allowed, and so is a letter outside ASCII.
  for (const char* bad : {"", "Board", "cart_status", "a b", "x'", "évent"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace velunda_plenko_lib
