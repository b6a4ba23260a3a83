#pragma once
// What travels between the page and the shell, kept apart from the window so that it can be
// checked on its own: the script that gives the page its bridge object, the check of every
// message that claims to come from it, and the text of the answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace velunda_plenko_lib {

// The name of the script-message handler the injected script posts to.
inline constexpr const char* kMessageHandler = "plenko";

// A fresh random token for one run of the program (64 hexadecimal digits).
std::string new_bridge_token();

// The script run at document start in the top frame of our own page. The token lives only in
// its closure: a frame that did not get this script cannot produce a message the shell takes.
std::string bridge_script(std::string_view token);

// The function body that hands a batch of events to the page; the token and the batch text
// are its arguments, never part of its text.
std::string_view event_delivery_body();

// One event on its way to the page: its name and its payload as JSON text.
struct PageEvent {
  std::string name;
  std::string payload;
};

// The batch text: a JSON array of [name, payload text] pairs in the order raised.
std::string event_batch_text(const std::vector<PageEvent>& events);

struct PageCall {
  std::string cmd;
  Json args;
};

// The call in a message, when the message carries this run's token and comes from our own
// page; nothing otherwise (the message is dropped without running anything).
std::optional<PageCall> accept_message(std::string_view message_json, std::string_view token,
                                       std::string_view page_uri);

// The answer as the injected script reads it: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string answer_text(bool ok, std::string_view text);

// Event names are lower-case letters and hyphens.
bool valid_event_name(std::string_view name);

}  // namespace velunda_plenko_lib
