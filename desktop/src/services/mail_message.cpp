/*
 * Turns a Message into the complete text that is sent to a mail server, and supplies the checks
 * that its parts must pass first. The work is split in two: parse_address and is_host_name only
 * accept or refuse text, while single_line, encoded_words and crlf_lines rewrite it. render joins
 * the rewritten parts in a fixed order of headers, blank line and body, and does not check
 * addresses again, so they must have gone through parse_address beforehand. Nothing here keeps
 * state between calls.
 */
#include "mail_message.hpp"

#include <ctime>

#include <fmt/format.h>

#include <glib.h>

namespace velunda_plenko_lib::mail {
namespace {

constexpr std::size_t kMaxUser = 64;
constexpr std::size_t kMaxDomain = 253;
constexpr std::size_t kMaxLabel = 63;
// Bytes of text in one encoded word: "=?utf-8?b?" + 60 base64 characters + "?=" is 72.
constexpr std::size_t kWordBytes = 45;
constexpr std::size_t kBodyLine = 76;

std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_atext(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Needs a non-empty user, because front() and back() are undefined on an empty view; parse_address
// rules that out before calling.
bool valid_user(std::string_view user) {
  if (user.size() > kMaxUser || user.front() == '.' || user.back() == '.') return false;
  char previous = 0;
  for (char c : user) {
    // A dot is refused only directly after another dot, so "a.b" passes and "a..b" stops at the
    // second dot. Every other character must be atext.
    if (c == '.' ? previous == '.' : !is_atext(c)) return false;
    previous = c;
  }
  return true;
}

bool valid_domain(std::string_view domain) {
  if (domain.size() > kMaxDomain) return false;
  for (std::size_t start = 0;;) {
    std::size_t dot = domain.find('.', start);
    std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The empty test covers a leading dot, two dots in a row and a trailing dot: for "a." the
    // second round starts at the end of the text and gets an empty label.
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!is_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A constant name of ours is written as it is; every name from outside is encoded.
std::string mailbox_text(const Mailbox& box, bool trusted_name) {
  if (box.name.empty()) return box.address;
  std::string name = trusted_name ? box.name : encoded_words(single_line(box.name));
  return fmt::format("{} <{}>", name, box.address);
}

std::string date_text(std::chrono::system_clock::time_point when) {
  // Spelled out here: the C library's names follow the user's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The fixed "+0000" is right only because gmtime_r broke the time down as UTC.
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

bool is_host_name(std::string_view text) {
  return !text.empty() && valid_domain(text);
}

std::expected<std::string, std::string> parse_address(std::string_view text) {
  // The split is at the first "@". A second one ends up in the domain, where valid_domain refuses
  // it as neither alphanumeric nor a hyphen.
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) {
    return std::unexpected("Missing domain or user");
  }
  std::string_view user = text.substr(0, at);
  std::string_view domain = text.substr(at + 1);
  if (!valid_user(user) || !valid_domain(domain)) return std::unexpected("Invalid input");
  return std::string(text);
}

std::string encoded_words(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    // The cut moves back while the byte after it is a UTF-8 continuation byte. With 44 ASCII
    // letters and then a two-byte character, take drops from 45 to 44 and that character opens the
    // next word. Stopping at 1 keeps the loop advancing on malformed input made of continuation
    // bytes alone.
    std::size_t take = std::min(kWordBytes, utf8.size());
    // Never split a character between two words.
    while (take < utf8.size() && take > 1 && is_continuation(utf8[take])) --take;
    // The space after the line break marks the next line as part of the same header; without it,
    // the second word would be read as a new header.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + base64(utf8.substr(0, take)) + "?=";
    utf8.remove_prefix(take);
  }
  return out;
}

std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
      out += ' ';
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // The line feed of a CRLF pair is consumed here, otherwise one line end would come out as
      // two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string render(const Message& message, std::chrono::system_clock::time_point date,
                   std::string_view id) {
  std::string_view from = message.from.address;
  std::string_view domain = from.substr(from.find('@') + 1);
  std::string out;
  // From and To names are written unencoded, so they must be plain constant text; only the
  // Reply-To name is encoded.
  out += "From: " + mailbox_text(message.from, true) + "\r\n";
  out += "To: " + mailbox_text(message.to, true) + "\r\n";
  if (message.reply_to) out += "Reply-To: " + mailbox_text(*message.reply_to, false) + "\r\n";
  std::string subject = encoded_words(single_line(message.subject));
  out += subject.empty() ? std::string("Subject:\r\n") : "Subject: " + subject + "\r\n";
  out += "Date: " + date_text(date) + "\r\n";
  out += fmt::format("Message-ID: <{}@{}>\r\n", id, domain);
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "\r\n";
  // Line ends are converted before encoding, since they can no longer be reached inside the base64
  // text.
  std::string encoded = base64(crlf_lines(message.body));
  // An encoded text of 100 characters gives lines of 76 and 24. An empty body gives no lines, and
  // the message ends with the blank line after the headers.
  for (std::size_t i = 0; i < encoded.size(); i += kBodyLine) {
    out += encoded.substr(i, kBodyLine);
    out += "\r\n";
  }
  return out;
}

}  // namespace velunda_plenko_lib::mail
