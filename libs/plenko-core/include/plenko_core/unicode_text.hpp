#pragma once
// Text operations that have to agree with what an operator sees as "the same name": white space
// and lower case in the full Unicode sense, never the C locale's.
#include <string>
#include <string_view>

namespace plenko_core::unicode_text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim(std::string_view text);

// True when the text has no character other than Unicode white space (the empty text too).
bool is_blank(std::string_view text);

// Full Unicode lower case, independent of any locale (one character may become several).
std::string to_lower(std::string_view text);

}  // namespace plenko_core::unicode_text
