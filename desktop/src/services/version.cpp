/*
 * Turns a version text into one integer, so that two versions can be compared with an ordinary
 * greater-than. version_key trims and splits the text at its dots, picks one of two accepted
 * shapes by the number of parts, and lets parse_u64 and combine do the checked arithmetic. Failure
 * at any stage yields no key instead of a guess.
 */
#include "version.hpp"

#include <vector>

#include "plenko_core/unicode_text.hpp"

namespace velunda_plenko_lib::version {
namespace {

// Refuses an empty part, a lone "+", a second sign and any value above 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, digit, &value)) return std::nullopt;
  }
  return value;
}

// a * 10000 + b * 100 + c, or nothing when it does not fit: a wrapped key would compare as
// an arbitrary small version.
std::optional<std::uint64_t> combine(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t key = 0;
  std::uint64_t part = 0;
  if (__builtin_mul_overflow(a, 10000u, &key)) return std::nullopt;
  if (__builtin_mul_overflow(b, 100u, &part)) return std::nullopt;
  if (__builtin_add_overflow(key, part, &key)) return std::nullopt;
  if (__builtin_add_overflow(key, c, &key)) return std::nullopt;
  return key;
}

bool is_four_digits(std::string_view part) {
  if (part.size() != 4) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> version_key(std::string_view text) {
  text = plenko_core::unicode_text::trim(text);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }

  // "1.10.0" gives 11000 and "1.9.3" gives 10903, so 1.10.0 ranks higher, which a plain text
  // comparison would get wrong.
  if (parts.size() == 3) {
    auto a = parse_u64(parts[0]);
    auto b = parse_u64(parts[1]);
    auto c = parse_u64(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    return combine(*a, *b, *c);
  }
  if (parts.size() == 2 && is_four_digits(parts[1])) {
    auto a = parse_u64(parts[0]);
    if (!a) return std::nullopt;
    // The four digits are read as two pairs: "1.0203" gives 2 and 3, hence 10203, the same key as
    // "1.2.3".
    auto bb = static_cast<std::uint64_t>((parts[1][0] - '0') * 10 + (parts[1][1] - '0'));
    auto cc = static_cast<std::uint64_t>((parts[1][2] - '0') * 10 + (parts[1][3] - '0'));
    return combine(*a, bb, cc);
  }
  return std::nullopt;
}

}  // namespace velunda_plenko_lib::version
