#pragma once
// The one home of the small text jobs every module needs. White space and lower case follow
// Unicode (what an operator sees as "the same name"), never the C locale's.
//
//   auto name = unicode_text::trim(raw);                 // "  Jingles\u00A0" -> "Jingles"
//   if (unicode_text::is_blank(title)) ...               // empty or white space only
//   log->warn("ignored {}", unicode_text::quoted_for_log(datagram));
//   auto shown = unicode_text::lossy_utf8(bytes_from_a_file);
#include <string>
#include <string_view>

namespace plenko_core::unicode_text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8, every malformed sequence replaced by U+FFFD (one per maximal bad run,
// as browsers decode).
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode white space (the White_Space property) at either end, or at the
// start or end only. Malformed bytes count as text, never as white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text has no character other than Unicode white space (the empty text too).
bool is_blank(std::string_view text);

// Full Unicode lower case, independent of any locale (one character may become several).
std::string to_lower(std::string_view text);

// A-Z and a-z only; every other byte is kept. For names that are ASCII by definition (file
// extensions, tag keys, command words, address rules).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ascii_ignore_case(std::string_view a, std::string_view b);

// Outside text put into a log record: in double quotes, with everything that could forge or
// hide part of a record escaped (quotes, backslashes, control, format, separator and unassigned
// characters as \u{hex}, malformed bytes as \u{fffd}).
std::string quoted_for_log(std::string_view text);

}  // namespace plenko_core::unicode_text
