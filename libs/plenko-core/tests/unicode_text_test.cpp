/*
 * Pins down the text helpers on UTF-8 strings: trimming, lower-casing, validation, repair of bad
 * bytes, ASCII-only case changes and quoting for the log. The helpers take bytes that may be
 * malformed, so beside ordinary text the tests feed them cut-short, overlong and surrogate
 * sequences. Expected values are written as exact strings, and the repaired text is passed back
 * through is_valid_utf8 to tie the two helpers together.
 */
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
  // Sigma has two lower-case forms, so the result depends on its place in the word and cannot be
  // found one character at a time.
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
  // Long ASCII runs are read in steps: a fault or a good character at any offset is still seen.
  for (std::size_t at = 0; at < 20; ++at) {
    // Twenty letters with the insertion moved from offset 0 to 19 put the odd bytes at every
    // alignment, at the start and just before the last letter.
    std::string ascii(20, 'a');
    EXPECT_FALSE(text::is_valid_utf8(std::string(ascii).insert(at, "\xC0\xAF"))) << at;
    // The two bytes begin a three-byte character, but the next byte is an 'a', so the sequence is
    // broken off in mid-text.
    EXPECT_FALSE(text::is_valid_utf8(std::string(ascii).insert(at, "\xE2\x82"))) << at;
    EXPECT_TRUE(text::is_valid_utf8(std::string(ascii).insert(at, "\u20AC"))) << at;
    EXPECT_TRUE(text::is_valid_utf8(std::string(ascii).insert(at, std::string(1, '\0')))) << at;
  }
}

TEST(UnicodeText, TrimAtOneEndAndMalformedBytesCountAsText) {
  EXPECT_EQ(text::trim_start("\u00A0 a b \u3000"), "a b \u3000");
  EXPECT_EQ(text::trim_end("\u00A0 a b \u3000"), "\u00A0 a b");
  EXPECT_EQ(text::trim(" \xFF "), "\xFF");
  EXPECT_EQ(text::trim("\xE2\x80 "), "\xE2\x80") << "half of U+2003 is not white space";
  // With its third byte present the same sequence is U+2003, and the whole string is trimmed away.
  EXPECT_EQ(text::trim(" \xE2\x80\x83"), "");
}

TEST(UnicodeText, LossyUtf8ReplacesEachMaximalBadRun) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The literals are split after \xFF and \x82 because a hex escape takes in all the hex digits
  // that follow: "\xFFb" would be read as one number.
  const Case cases[] = {
      {"ok \u00E4", "ok \u00E4"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82"
       "x",
       "\uFFFD"
       "x"},                         // a cut-short sequence is one replacement
      {"\xC0\xAF", "\uFFFD\uFFFD"},  // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"end\xF0\x9F\x8E", "end\uFFFD"},
  };
  for (const auto& c : cases) {
    // How many replacements appear depends on how far the bytes could have begun a character: F0
    // 9F 8E is a good start and gives one, while A0 cannot follow ED, so ED A0 80 gives three.
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(text::is_valid_utf8(text::lossy_utf8(c.in)));
  }
}

TEST(UnicodeText, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(text::ascii_lower("MP3 \u00C4.JSON"), "mp3 \u00C4.json");
  EXPECT_EQ(text::ascii_upper("play a \u00E4"), "PLAY A \u00E4");
  EXPECT_TRUE(text::equals_ascii_ignore_case(".JSON", ".json"));
  // Only A to Z are folded, so the two cases of a non-ASCII letter stay different.
  EXPECT_FALSE(text::equals_ascii_ignore_case("\u00C4", "\u00E4"));
  EXPECT_FALSE(text::equals_ascii_ignore_case("ab", "abc"));
}

TEST(UnicodeText, LogQuotingEscapesWhatCouldForgeOrHideARecord) {
  EXPECT_EQ(text::quoted_for_log("PLAY A"), "\"PLAY A\"");
  EXPECT_EQ(text::quoted_for_log("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  // The length is given because a plain literal would end at its zero byte.
  EXPECT_EQ(text::quoted_for_log(std::string("x\0y", 3)), R"("x\0y")");
  EXPECT_EQ(text::quoted_for_log("\u202Eevil\u2028\u00A0\x7F"),
            R"("\u{202e}evil\u{2028}\u{a0}\u{7f}")");
  // The bad byte first becomes U+FFFD, and that character is then written as an escape, so damage
  // stays visible in the log.
  EXPECT_EQ(text::quoted_for_log("bad\xFF"), R"("bad\u{fffd}")");
  EXPECT_EQ(text::quoted_for_log("caf\u00E9 \U0001F3B5"), "\"caf\u00E9 \U0001F3B5\"");
}
