/*
 * Holds the answer side of a call and the lookup that starts one. dispatch finds the handler by
 * name and gives it a Reply; copies of that Reply share one State, whose done flag lets a single
 * answer through to the sender, from whichever thread comes first.
 */
#include "commands.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "plenko_core/log.hpp"

namespace velunda_plenko_lib {
namespace {
constexpr const char* kTarget = "velunda_plenko_lib::commands";
}

struct Reply::State {
  State(Send s, Reserve r) : send(std::move(s)), reserve(std::move(r)) {}
  // Runs when the last copy of the reply goes away.
  ~State() {
    if (!done.exchange(true)) deliver(false, "the command ended without an answer");
  }
  // Exceptions from the sender are logged here because the destructor also calls this, and one
  // leaving a destructor would end the program.
  void deliver(bool ok, std::string text) {
    try {
      send(ok, std::move(text));
    } catch (const std::exception& e) {
      plenko_core::log::get(kTarget)->error("an answer could not be sent: {}", e.what());
    }
  }

  Send send;
  Reserve reserve;
  std::atomic<bool> done{false};
};

Reply::Reply(Send send, Reserve reserve)
    : state_(std::make_shared<State>(std::move(send), std::move(reserve))) {}

void Reply::ok_text(std::string json_text) const {
  // The exchange tests and sets in one step, so of two threads answering together only one sees
  // false and sends.
  if (!state_->done.exchange(true)) state_->deliver(true, std::move(json_text));
}

void Reply::fail(std::string text) const {
  if (!state_->done.exchange(true)) state_->deliver(false, std::move(text));
}

bool Reply::answered() const {
  return state_->done.load();
}

void Reply::keep_place() const {
  if (!state_->reserve || state_->done.load()) return;
  state_->send = state_->reserve();
  // Cleared so that a second call does not take another place.
  state_->reserve = nullptr;
}

void CommandTable::add(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const Handler* CommandTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

void dispatch(const CommandTable& table, std::string_view name, const Json& args, Reply reply) {
  const Handler* handler = table.find(name);
  if (handler == nullptr) {
    reply.fail(fmt::format("unknown command: {}", name));
    return;
  }
  try {
    (*handler)(args, reply);
  } catch (const std::exception& e) {
    plenko_core::log::get(kTarget)->error("command {} failed: {}", name, e.what());
    // Has no effect if the handler answered before it threw.
    reply.fail(e.what());
  } catch (...) {
    plenko_core::log::get(kTarget)->error("command {} failed", name);
    reply.fail(fmt::format("command {} failed", name));
  }
}

}  // namespace velunda_plenko_lib
