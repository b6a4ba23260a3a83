/*
 * Checks the pieces a mail is made of and then the whole text. parse_address accepts or refuses an
 * address, single_line and encoded_words make text fit for a header, crlf_lines sets the line ends
 * of the body, and render puts them together. The encoder is checked by a small decoder written
 * here, so it is not measured against itself.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "mail_message.hpp"

namespace velunda_plenko_lib {
namespace {

TEST(MailAddress, StrictParser) {
  for (const char* good : {"a@b", "first.last@example.com", "o'neil+tag@mail.example.co.uk",
                           "x!#$%&*/=?^_`{|}~-y@host-1.example", "feedback@localhost"}) {
    // A good address comes back exactly as it was given, with no change of case or form.
    EXPECT_EQ(mail::parse_address(good), std::string(good)) << good;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // There are two kinds of error. When there is no @, or nothing on one side of it, the user or
  // domain is missing; other faults are invalid input. Quoted names, address literals in brackets
  // and letters outside ASCII are refused too, although some mail systems take them.
  const Bad bad[] = {
      {"", "Missing domain or user"},
      {"no-at-sign", "Missing domain or user"},
      {"@example.com", "Missing domain or user"},
      {"user@", "Missing domain or user"},
      {"a b@example.com", "Invalid input"},
      {"a@example.com\r\nBcc: victim@example.com", "Invalid input"},
      {"a@example.com\n", "Invalid input"},
      {"<a@example.com>", "Invalid input"},
      {"a@example.com>", "Invalid input"},
      {"a@example.com,b@example.com", "Invalid input"},
      {"a@example.com;b@example.com", "Invalid input"},
      {"\"a\"@example.com", "Invalid input"},
      {"a@b@example.com", "Invalid input"},
      {".a@example.com", "Invalid input"},
      {"a.@example.com", "Invalid input"},
      {"a..b@example.com", "Invalid input"},
      {"a@-example.com", "Invalid input"},
      {"a@example..com", "Invalid input"},
      {"a@example.com.", "Invalid input"},
      {"a@exa_mple.com", "Invalid input"},
      {"a@[127.0.0.1]", "Invalid input"},
      {"\xC3\xA9@example.com", "Invalid input"},
      {"a\x01@example.com", "Invalid input"},
  };
  for (const auto& b : bad) {
    auto got = mail::parse_address(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error(), b.error) << b.text;
  }
  // Each is one over the limit: the part before the @ may have 64 characters, and one label of the
  // domain 63.
  EXPECT_FALSE(mail::parse_address(std::string(65, 'a') + "@example.com"));
  EXPECT_FALSE(mail::parse_address("a@" + std::string(64, 'b') + ".com"));
}

// Decodes what encoded_words made, checking the form of every word on the way.
std::string decode_words(const std::string& encoded) {
  std::string out;
  std::size_t pos = 0;
  while (pos < encoded.size()) {
    // Words after the first are preceded by a line break and a space, which fold the header and
    // are no part of the text.
    if (encoded.compare(pos, 3, "\r\n ") == 0) pos += 3;
    EXPECT_EQ(encoded.compare(pos, 10, "=?utf-8?b?"), 0) << encoded;
    std::size_t end = encoded.find("?=", pos + 10);
    EXPECT_NE(end, std::string::npos);
    // An encoded word may be at most 75 characters long, counting its opening and closing marks,
    // so the length is taken from pos to just past "?=".
    EXPECT_LE(end + 2 - pos, 75u);
    std::string b64 = encoded.substr(pos + 10, end - pos - 10);
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string word;
    // Each base64 character adds 6 bits, and a byte is taken off the top as soon as 8 are waiting.
    // For "SGk=", S and G (18 and 6) make 12 bits, of which the upper 8 are 72, "H"; k (36) brings
    // the 4 left over to 10, which gives 105, "i". The last 2 bits are padding and are dropped.
    unsigned bits = 0;
    int count = 0;
    for (char c : b64) {
      if (c == '=') break;
      bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
      count += 6;
      if (count >= 8) {
        count -= 8;
        word += static_cast<char>((bits >> count) & 0xff);
      }
    }
    // No word may end inside a character.
    EXPECT_FALSE(!word.empty() && (static_cast<unsigned char>(word.back()) & 0xC0) == 0xC0);
    out += word;
    pos = end + 2;
  }
  return out;
}

TEST(MailHeaderText, EncodedWordsCarryAnyTextSafely) {
  EXPECT_EQ(mail::encoded_words(""), "");
  EXPECT_EQ(mail::encoded_words("Hi"), "=?utf-8?b?SGk=?=");
  // The samples cover a line break, mixed text, lengths that need several words, characters of
  // three bytes that must not be split, and text that already looks encoded. The marks take 12 of
  // the 75 characters, which leaves room for 60 of base64 or 45 bytes, so the 200 letters need at
  // least five words.
  for (std::string text :
       {std::string("Hello\r\nBcc: victim@example.com"),
        std::string("Grüße aus Köln — über die Sendung von gestern Abend, 20 Uhr"),
        std::string(200, 'x'), std::string("€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€"),
        std::string("=?utf-8?q?already_encoded?=")}) {
    std::string encoded = mail::encoded_words(text);
    // A line break only ever folds the header onto a continuation line.
    for (std::size_t i = encoded.find_first_of("\r\n"); i != std::string::npos;
         i = encoded.find_first_of("\r\n", i + 3)) {
      EXPECT_EQ(encoded.compare(i, 3, "\r\n "), 0) << encoded;
    }
    // Decoding must give back every byte, the line break in the first sample included: it is
    // carried inside the base64 and not removed.
    EXPECT_EQ(decode_words(encoded), text);
  }
}

TEST(MailHeaderText, LineBreaksAndControlsBecomeSpaces) {
  // A run of line breaks becomes one space, whether it is "\r\n", "\n\n" or a single "\r".
  EXPECT_EQ(mail::single_line("Hello\r\nBcc: x@y\n\nZ\rW"), "Hello Bcc: x@y Z W");
  // A tab stays as it is. Other control characters become one space each, so the two here leave
  // two spaces, and the bytes of é are not mistaken for controls.
  EXPECT_EQ(mail::single_line("a\tb\x01\x7f\u00e9"), "a\tb  \u00e9");
  EXPECT_EQ(mail::single_line(""), "");
}

TEST(MailBody, LineEndsBecomeCrlf) {
  EXPECT_EQ(mail::crlf_lines("a\nb\r\nc\rd\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  EXPECT_EQ(mail::crlf_lines(""), "");
  // The first "\r" is a line end by itself and the "\r\n" after it is one more, so the result has
  // two, not three.
  EXPECT_EQ(mail::crlf_lines("\r\r\n"), "\r\n\r\n");
}

TEST(MailRender, HeadersAndBody) {
  // From and To are the same mailbox, followed by the reply address, the subject and the body with
  // a plain "\n" in it.
  mail::Message message{{"Velunda Plenko", "feedback@example.com"},
                        {"Velunda Plenko", "feedback@example.com"},
                        mail::Mailbox{"Ann", "ann@example.org"},
                        "Hi",
                        "line 1\nline 2"};
  auto date = std::chrono::system_clock::from_time_t(1797470488);  // a Thursday in December
  // The date and the identifier are passed in and not made by render, so the whole text can be
  // compared.
  std::string text = mail::render(message, date, "id-1");
  EXPECT_EQ(text,
            "From: Velunda Plenko <feedback@example.com>\r\n"
            "To: Velunda Plenko <feedback@example.com>\r\n"
            "Reply-To: =?utf-8?b?QW5u?= <ann@example.org>\r\n"
            "Subject: =?utf-8?b?SGk=?=\r\n"
            "Date: Thu, 17 Dec 2026 01:21:28 +0000\r\n"
            "Message-ID: <id-1@example.com>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "bGluZSAxDQpsaW5lIDI=\r\n");

  // A mailbox without a name is written as the bare address without angle brackets, and a header
  // without text has no space after its colon.
  message.reply_to = mail::Mailbox{"", "ann@example.org"};
  message.subject = "";
  text = mail::render(message, date, "id-1");
  EXPECT_NE(text.find("\r\nReply-To: ann@example.org\r\nSubject:\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace velunda_plenko_lib
