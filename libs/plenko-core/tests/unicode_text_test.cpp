#include "plenko_core/unicode_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace text = plenko_core::unicode_text;

TEST(UnicodeText, TrimAndBlankUseUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim(" \t\n\u00A0\u3000Beds\u2003 \r"), "Beds");
  EXPECT_EQ(text::trim("  two words  "), "two words");
  EXPECT_EQ(text::trim("\u200BBeds"), "\u200BBeds") << "a zero-width space is not white space";
  EXPECT_TRUE(text::is_blank(""));
  EXPECT_TRUE(text::is_blank(" \u00A0\u2028"));
  EXPECT_FALSE(text::is_blank(" x "));
}

TEST(UnicodeText, LowerCaseIsFullAndLocaleFree) {
  EXPECT_EQ(text::to_lower("JINGLES"), "jingles");
  EXPECT_EQ(text::to_lower("\u00C4RGER \u00D6L"), "\u00E4rger \u00F6l");
  EXPECT_EQ(text::to_lower("\u0130"), "i\u0307") << "dotted capital I becomes two characters";
  EXPECT_EQ(text::to_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2")
      << "a final capital sigma becomes the final form";
}

TEST(UnicodeText, Utf8Validation) {
  EXPECT_TRUE(text::is_valid_utf8("plain \u00E4 \u20AC \U0001F3B5"));
  for (const std::string bad : {std::string("\xFF"), std::string("\xC0\xAF"),  // overlong '/'
                                std::string("\xED\xA0\x80"),                   // a surrogate
                                std::string("\xF4\x90\x80\x80"),               // past U+10FFFF
                                std::string("ab\xE2\x82")}) {                  // cut short
    EXPECT_FALSE(text::is_valid_utf8(bad)) << bad;
  }
}
