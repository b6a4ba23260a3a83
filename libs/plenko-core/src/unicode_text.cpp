/*
 * Checks, repairs, trims, changes case and quotes UTF-8 text, with ICU supplying the character
 * data. Most functions walk forward through one shared decoder, which marks malformed bytes with a
 * negative value and still says how many to step over. The trim functions return views into the
 * caller's text, so that text must outlive them; the case, repair and quoting functions return new
 * strings.
 */
#include "plenko_core/unicode_text.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace plenko_core::unicode_text {
namespace {

// Decodes the character that starts at `at`, through a window of at most four bytes so that
// texts of any length stay within ICU's 32-bit offsets. A malformed sequence answers a negative
// value; `length` is the bytes taken either way.
UChar32 char_at(std::string_view text, std::size_t at, std::size_t& length) {
  const std::string_view window = text.substr(at, 4);
  // The macro moves `i` on by at least one byte, even over malformed input. The callers' loops
  // rely on this to end, and must pass an `at` inside the text.
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(window.data()), i,
          static_cast<std::int32_t>(window.size()), c);
  length = static_cast<std::size_t>(i);
  return c;
}

// A malformed sequence is not white space, so trimming stops at it.
bool is_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // ASCII, the bulk of every document the program stores, eight bytes at a time.
    while (at + sizeof(std::uint64_t) <= size) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      // ASCII bytes have their top bit clear. One byte with it set, such as 0xC3, sends the word
      // to the slower steps below, which then try eight bytes again after each character.
      if ((word & kHighBits) != 0) break;
      at += sizeof word;
    }
    if (at == size) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    if (char_at(text, at, length) < 0) return false;
    at += length;
  }
  return true;
}

// Puts one U+FFFD in place of each malformed sequence. The result can outgrow the reserved size:
// "a", 0xFF, "b" is three bytes in and five out.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = 0;
    if (char_at(bytes, at, length) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (!is_space(char_at(text, at, length))) break;
    at += length;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  // Forward, remembering where the last character that is not white space ends: stepping back
  // over malformed bytes could split them differently than reading forward does.
  std::size_t at = 0;
  // Stays 0 when everything is white space, which gives an empty view. For "a b " it goes to 1 and
  // then 3, so the inner space is kept.
  std::size_t end = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const bool space = is_space(char_at(text, at, length));
    at += length;
    if (!space) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result the same whatever the system language; Turkish rules, for
  // one, would turn "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  // ASCII case changes never alter the length, so different sizes cannot match. Other characters
  // must agree byte for byte: "É" and "é" differ.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// Keeps the quoted text on one line and makes invisible characters visible, while printable ones,
// accented letters included, stay as they are.
std::string quoted_for_log(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const UChar32 c = char_at(text, at, length);
    const std::string_view bytes = text.substr(at, length);
    at += length;
    if (c < 0) {
      // Written as an escape, so malformed bytes can be told from a real U+FFFD in the text, which
      // is printed as itself.
      out += "\\u{fffd}";
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    const auto kind = u_charType(c);
    const bool hidden = kind == U_CONTROL_CHAR || kind == U_FORMAT_CHAR ||
                        kind == U_LINE_SEPARATOR || kind == U_PARAGRAPH_SEPARATOR ||
                        kind == U_UNASSIGNED || kind == U_PRIVATE_USE_CHAR ||
                        (kind == U_SPACE_SEPARATOR && c != ' ');
    if (hidden) {
      // Doubled braces are literal braces to fmt; the inner pair takes the hexadecimal number.
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

}  // namespace plenko_core::unicode_text
