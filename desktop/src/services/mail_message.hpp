#pragma once
// Plain-text e-mail messages built so that no outside text can shape a header: addresses pass a
// strict parser, display names and subjects go out as RFC 2047 encoded words, and the body is
// base64 with CRLF line ends.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velunda_plenko_lib::mail {

// A bare address "user@domain": a dot-atom user of at most 64 characters and a domain of
// letter, digit and hyphen labels. Anything else (spaces, line breaks, quotes, angle brackets,
// commas, semicolons, a second "@") is refused with "Invalid input", or with "Missing domain or
// user" when one side is absent.
std::expected<std::string, std::string> parse_address(std::string_view text);

// Letter, digit and hyphen labels between dots, as in the domain of an address (an IPv4
// address passes too).
bool is_host_name(std::string_view text);

// The text as UTF-8 "B" encoded words of at most 75 characters, folded onto continuation lines;
// the empty text gives the empty text.
std::string encoded_words(std::string_view utf8);

// Header text on one line: each run of line breaks and every other control character except the
// tab becomes one space, since a header value cannot hold a line of its own.
std::string single_line(std::string_view text);

// Every line end (CRLF, LF or a lone CR) as CRLF.
std::string crlf_lines(std::string_view text);

struct Mailbox {
  std::string name;     // shown as the display name; empty for a bare address
  std::string address;  // already parsed
};

struct Message {
  Mailbox from;
  Mailbox to;
  std::optional<Mailbox> reply_to;
  std::string subject;
  std::string body;
};

// The whole message as it goes to the server (display names and the subject on one line), with a
// Date of `date` and the Message-ID
// "<{id}@{domain of From}>".
std::string render(const Message& message, std::chrono::system_clock::time_point date,
                   std::string_view id);

}  // namespace velunda_plenko_lib::mail
