/*
 * Checks how a Reply and dispatch turn a handler's behaviour into one answer. Handlers are added
 * to a bare CommandTable without a task pool, and their answers are collected as pairs of success
 * flag and text. A handler may answer, answer twice, throw, drop its Reply or answer later from
 * another thread, and the first outcome is the one that counts.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"

namespace velunda_plenko_lib {
namespace {

// Collects answers under a lock, since a reply may come from another thread. The replies it hands
// out point back to it, so it has to outlive them.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> got;
  Reply reply() {
    return Reply([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
    });
  }
};

TEST(Commands, AnAnswerThatKeepsItsPlaceGoesThroughTheReservedSender) {
  std::vector<std::string> sent;
  int reserved = 0;
  // Each Reply has a direct sender and a reserving one; the prefix in sent tells which of them
  // carried the answer.
  auto make = [&] {
    return Reply([&](bool, std::string text) { sent.push_back("posted " + text); },
                 [&]() -> Reply::Send {
                   ++reserved;
                   return [&](bool, std::string text) { sent.push_back("in place " + text); };
                 });
  };
  Reply kept = make();
  kept.keep_place();
  kept.keep_place();  // the place is taken once
  // The place was reserved on this thread, the answer comes from another. The join lets sent be
  // read without a lock.
  std::thread([kept] { kept.ok_text("1"); }).join();

  Reply plain = make();
  plain.ok_text("2");
  // Once answered there is no place left to keep.
  plain.keep_place();

  { make().keep_place(); }  // dropped unanswered: the failure fills the place
  Reply([&](bool, std::string text) { sent.push_back("no reserve " + text); }).keep_place();

  // One for kept, despite its two calls, and one for the dropped Reply; plain had already
  // answered.
  EXPECT_EQ(reserved, 2);
  EXPECT_EQ(sent, (std::vector<std::string>{"in place 1", "posted 2",
                                            "in place the command ended without an answer",
                                            "no reserve the command ended without an answer"}));
}

TEST(Commands, UnknownNamesFailWithoutRunningAnything) {
  CommandTable table;
  bool ran = false;
  table.add("cart_stop", [&](const Json&, Reply r) {
    ran = true;
    r.ok_null();
  });
  Answers answers;
  // Another case, a trailing space, an empty name and a mere prefix: none may match cart_stop.
  for (const char* name : {"CART_STOP", "cart_stop ", "", "cart"})
    dispatch(table, name, Json::object(), answers.reply());
  EXPECT_FALSE(ran);
  ASSERT_EQ(answers.got.size(), 4u);
  EXPECT_EQ(answers.got[0], std::make_pair(false, std::string("unknown command: CART_STOP")));
}

TEST(Commands, EveryCallGetsExactlyOneAnswer) {
  CommandTable table;
  table.add("twice", [](const Json&, Reply r) {
    r.ok(Json(1));
    r.ok(Json(2));
    r.fail("late");
  });
  // Answers nothing: the failure is sent when the last copy of its Reply goes away.
  table.add("never", [](const Json&, Reply) {});
  table.add("throws", [](const Json&, Reply) { throw std::runtime_error("it broke"); });
  table.add("answers then throws", [](const Json&, Reply r) {
    r.ok_null();
    throw std::runtime_error("after");
  });
  // Takes args by copy, as the thread may run after dispatch has returned.
  table.add("later",
            [](const Json& args, Reply r) { std::thread([args, r] { r.ok(args); }).detach(); });

  Answers answers;
  dispatch(table, "twice", {}, answers.reply());
  dispatch(table, "never", {}, answers.reply());
  dispatch(table, "throws", {}, answers.reply());
  dispatch(table, "answers then throws", {}, answers.reply());
  std::vector<std::pair<bool, std::string>> want = {
      {true, "1"},
      {false, "the command ended without an answer"},
      {false, "it broke"},
      {true, "null"},
  };
  EXPECT_EQ(answers.got, want);

  Answers later;
  dispatch(table, "later", Json::parse(R"({"k":"v"})"), later.reply());
  // Polls for about a second, with the lock released during each sleep so that the reply can get
  // in.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(later.mutex);
      if (!later.got.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(later.mutex);
  ASSERT_EQ(later.got.size(), 1u);
  EXPECT_EQ(later.got[0], std::make_pair(true, std::string(R"({"k":"v"})")));
}

TEST(Commands, ResultsKeepTheirKeyOrderAndSurviveBadText) {
  Answers answers;
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  // The byte 0xFF is not valid UTF-8, which makes a plain dump throw. It is replaced by U+FFFD,
  // the bytes EF BF BD.
  ordered["a"] = "\xff";
  answers.reply().ok(ordered);
  EXPECT_EQ(answers.got.at(0).second, "{\"z\":1,\"a\":\"\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace velunda_plenko_lib
