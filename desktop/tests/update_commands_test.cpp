/*
 * Runs the page's update, probe and feedback commands through the real command table against a TLS
 * web server on this machine. A call goes from dispatch() to the command, which may hand its work
 * to the task pool through run_task, and the Reply carries the result back to the waiting test
 * thread. The hooks that would open an installer or end the program just record that they were
 * called, so the tests can check side effects as well as answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "command_table.hpp"
#include "commands.hpp"
#include "plenko_testing/test_support.hpp"
#include "support/local_servers.hpp"
#include "task_pool.hpp"
#include "update.hpp"

namespace velunda_plenko_lib {
namespace {

namespace fs = std::filesystem;

// One call's answer, waited for.
struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::pair<bool, std::string>> got;

  Reply reply() {
    return Reply([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace(ok, std::move(text));
      // Notified with the mutex still held: the waiter cannot leave wait() and destroy this
      // Answer, which lives on the stack of call(), before notify_all() has returned.
      done.notify_all();
    });
  }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an answer given inside dispatch(), before wait()
    // was reached, is not missed.
    done.wait_for(lock, std::chrono::seconds(60), [this] { return got.has_value(); });
    // After 60 seconds without an answer the result is a failure reading "no answer", so a
    // comparison fails instead of the test hanging.
    return got.value_or(std::make_pair(false, std::string("no answer")));
  }
};

// The base class is built first and destroyed last: its environment variables already point at the
// test server when the commands are installed, and they are restored after the pool has gone.
class UpdateCommands : public plenko_test::UpdateServerTest {
 protected:
  CommandTable table;
  std::vector<fs::path> opened;
  std::atomic<bool> ended{false};
  std::atomic<std::thread::id> task_thread;
  // Owned task threads: each has ended, with what it holds, before the test's objects go.
  TaskPool pool{4};

  UpdateCommands() {
    auto hooks = std::make_shared<CommandServices>();
    hooks->run_task = [this](std::function<void()> task) {
      pool.run([this, task = std::move(task)] {
        // Stored before the task runs, so the id is in place by the time the task can answer.
        task_thread = std::this_thread::get_id();
        task();
      });
    };
    hooks->open_installer = [this](const fs::path& file) -> std::expected<void, std::string> {
      opened.push_back(file);
      // An empty expected<void> means success, which lets run_update go on to end the program.
      return {};
    };
    hooks->end_application = [this] { ended = true; };
    install_commands(table, std::move(hooks));
  }

  std::pair<bool, std::string> call(const char* name, const Json& args) {
    Answer answer;
    dispatch(table, name, args, answer.reply());
    return answer.wait();
  }
};

using Result = std::pair<bool, std::string>;

TEST_F(UpdateCommands, AppVersionAnswersTheBuiltInTextWhateverItIsGiven) {
  for (const Json& args : {Json::object(), Json(nullptr), Json{{"x", 1}}}) {
    // Answers are JSON text, so a string result keeps its quotes.
    EXPECT_EQ(call("app_version", args), Result(true, "\"35.1204\""));
  }
}

TEST_F(UpdateCommands, CheckUpdateAnswersTheStatusFromItsOwnTask) {
  // The first line comes back as latest and the third as sha256; 36.0.0 against the built-in
  // 35.1204 makes available true.
  server.put("/updates/plenko/macos_version.txt", "36.0.0\n\nabc\n");
  EXPECT_EQ(call("check_update", Json::parse(R"({"ignored":1})")),
            Result(true, R"({"available":true,"current":"35.1204","latest":"36.0.0","url":")" +
                             server.url("/updates/plenko/Velunda_Plenko_Setup.dmg") +
                             R"(","sha256":"abc"})"));
  EXPECT_NE(task_thread.load(), std::this_thread::get_id());
}

TEST_F(UpdateCommands, CheckUpdateFailsWhenTheVersionFileCannotBeHad) {
  // Nothing is served: the page must see a failed check, not an answer without an update.
  auto [ok, text] = call("check_update", Json::object());
  EXPECT_FALSE(ok) << text;
  // The status code in the text shows that the failure came from the server's reply and not from
  // the connection.
  EXPECT_NE(text.find("404"), std::string::npos) << text;
  EXPECT_EQ(text.find("available"), std::string::npos) << text;
}

TEST_F(UpdateCommands, RunUpdateOpensTheInstallerAndThenEndsTheProgram) {
  server.put("/files/new.dmg", "image");
  // The hash is computed from the same bytes that are served, so the download passes the integrity
  // check.
  Json args = {{"url", server.url("/files/new.dmg")}, {"sha256", update::sha256_hex("image")}};
  EXPECT_EQ(call("run_update", args), Result(true, "null"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].filename(), "new.dmg");
  EXPECT_TRUE(ended);
}

TEST_F(UpdateCommands, RunUpdateFailuresKeepTheProgramRunning) {
  server.put("/files/new.dmg", "image");
  // A hash of blanks counts as no hash, although the key is present and the file could be fetched.
  EXPECT_EQ(call("run_update", {{"url", server.url("/files/new.dmg")}, {"sha256", " "}}),
            Result(false, "update has no SHA-256 in version.txt — integrity not verified"));
  EXPECT_EQ(call("run_update", {{"url", "ftp://x/new.dmg"}, {"sha256", "ab"}}),
            Result(false, "update URL must be http(s)://"));
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(ended);
}

TEST_F(UpdateCommands, ProbeUrlAnswersWhetherAPageCanBeFetched) {
  server.put("/news/index.html", "<p>news</p>");
  struct Case {
    std::string url;
    bool reachable;
  };
  // An unreachable page is still a successful call whose answer is false, so the first value of
  // each expected result is true.
  const Case cases[] = {
      {server.url("/news/index.html"), true},
      {server.url("/status/404"), false},
      {server.url("/status/500"), false},
      {"https://127.0.0.1:" + std::to_string(plenko_test::closed_port()) + "/", false},
      {"file:///etc/hostname", false},
      {"ftp://127.0.0.1/", false},
      {"HTTPS://127.0.0.1/", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("probe_url", {{"url", c.url}}), Result(true, c.reachable ? "true" : "false"))
        << c.url;
  }
  // Other schemes are answered without a request.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/news/index.html", "/status/404", "/status/500"}));
}

TEST_F(UpdateCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Keys match by exact case, so "URL" leaves url missing, while a null url is present but of the
  // wrong type. A payload may be an array, which must have five elements, or an object, where the
  // missing field is named.
  const Case cases[] = {
      {"probe_url", "{}", "command probe_url missing required key url"},
      {"probe_url", R"({"URL":"https://x"})", "command probe_url missing required key url"},
      {"probe_url", R"({"url":null})",
       "invalid args `url` for command `probe_url`: invalid type: null, expected a string"},
      {"run_update", R"({"url":"https://x/a.dmg"})",
       "command run_update missing required key sha256"},
      {"run_update", R"({"url":5,"sha256":"a"})",
       "invalid args `url` for command `run_update`: invalid type: integer `5`, expected a "
       "string"},
      {"send_feedback", "{}", "command send_feedback missing required key payload"},
      {"send_feedback", R"({"payload":["a","b","c","d"]})",
       "invalid args `payload` for command `send_feedback`: invalid length 4, expected struct "
       "FeedbackPayload with 5 elements"},
      {"send_feedback", R"({"payload":{"name":"a","company":"b","email":"c","subject":"d"}})",
       "invalid args `payload` for command `send_feedback`: missing field `message`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, Json::parse(c.args)), Result(false, c.error)) << c.args;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(ended);
}

TEST_F(UpdateCommands, SendFeedbackReportsItsFailureText) {
  plenko_test::TempHome home;
  // Five strings by position make a valid payload with "Hi" as the message, so the call gets past
  // the argument checks and fails on the absent feedback.json in the temporary home.
  auto got = call("send_feedback", {{"payload", {"", "", "", "", "Hi"}}});
  EXPECT_EQ(got, Result(false, "feedback mail is not set up: " +
                                   (home.config() / "feedback.json").string() + " does not exist"));
}

}  // namespace
}  // namespace velunda_plenko_lib
