#include "plenko_core/unicode_text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace plenko_core::unicode_text {
namespace {

// Decodes the character that starts at `i`; a malformed sequence answers a negative value.
UChar32 next_char(std::string_view text, std::int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
          static_cast<std::int32_t>(text.size()), c);
  return c;
}

bool is_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // One character at a time through a window of at most four bytes, so that texts of any
  // length stay within ICU's 32-bit offsets.
  std::size_t at = 0;
  while (at < text.size()) {
    std::string_view window = text.substr(at, 4);
    std::int32_t i = 0;
    if (next_char(window, i) < 0) return false;
    at += static_cast<std::size_t>(i);
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t first = n;
  std::int32_t end = 0;
  while (i < n) {
    std::int32_t at = i;
    UChar32 c = next_char(text, i);
    if (!is_space(c)) {
      if (first == n) first = at;
      end = i;
    }
  }
  if (first >= end) return text.substr(0, 0);
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

bool is_blank(std::string_view text) {
  return trim(text).empty();
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace plenko_core::unicode_text
