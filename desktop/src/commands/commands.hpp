#pragma once
// The table of commands that the page can call: a name, and a handler that takes the JSON
// arguments and answers exactly once through its Reply, at once or later from any thread.
// The shell's own commands are added by the shell; every other command is added by the
// dispatcher before the window opens.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velunda_plenko_lib {

using Json = nlohmann::json;

// The one answer of a command. Copies share it; the first answer counts and later ones are
// dropped. When the last copy goes away unanswered, the call fails, so the page never waits
// for ever.
class Reply {
 public:
  // Receives the answer: ok with the result's JSON text, or the error text.
  using Send = std::function<void(bool ok, std::string text)>;
  // Keeps the answer's place among everything sent to the page from now on, and gives the
  // Send that fills that place.
  using Reserve = std::function<Send()>;

  explicit Reply(Send send, Reserve reserve = {});

  template <typename J>
  void ok(const J& value) const {
    ok_text(value.dump(-1, ' ', false, J::error_handler_t::replace));
  }
  void ok_null() const { ok_text("null"); }
  void ok_text(std::string json_text) const;
  void fail(std::string text) const;
  bool answered() const;
  // From here on the answer keeps the place the call has now: whatever is sent to the page
  // after this reaches it after the answer, however late the answer comes. Called on the
  // thread that got the call, before the reply is handed to another one; without a Reserve it
  // changes nothing.
  void keep_place() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Handler = std::function<void(const Json& args, Reply reply)>;

class CommandTable {
 public:
  // A second handler under one name replaces the first.
  void add(std::string name, Handler handler);
  const Handler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// Runs the named command: an unknown name fails without running anything, and whatever a
// handler throws becomes its error text.
void dispatch(const CommandTable& table, std::string_view name, const Json& args, Reply reply);

}  // namespace velunda_plenko_lib
