// The one reader every JSON text of the program goes through: the nesting bound, its sentence,
// and large flat documents read in one pass.
#include "plenko_core/json_text.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plenko_core/board.hpp"

namespace {

namespace config = plenko_core::config;
using config::Json;

// The text is closed properly and has twice `levels` characters. Zero levels give an empty string,
// which is not a JSON text.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// A comma goes before each element but the first, so 2 gives [{},{}] and 0 gives []. However long,
// the text is only two levels deep.
std::string empty_objects(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
  return text + "]";
}

std::string library_text(int carts) {
  plenko_core::board::Board board;
  board.columns.push_back({"l1", "Jingles", "#22c55e", false});
  for (int i = 0; i < carts; ++i) {
    board.cards.push_back({fmt::format("c{}", i), fmt::format("Cart number {}", i), "l1",
                           "An artist", fmt::format("/music/cart-{}.mp3", i), 180000, true,
                           1000.0 * i, std::nullopt});
  }
  // value() throws if the board cannot be written, so a bad fixture stops the test instead of
  // passing as a case.
  return config::json_text(board.to_document()).value();
}

TEST(JsonText, NestingIsBoundedAndFlatDocumentsOfAnySizeAreRead) {
  const std::string too_deep = "nested more than 128 levels deep";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: read
  };
  // An object counts as a level just as an array does: an object around 127 arrays is 128 levels
  // and is read, around 128 it is 129 and is refused. The string case has an escaped quote
  // halfway, so a scan that took it for the string's end would count the braces after it.
  const std::vector<Case> cases{
      {"128 levels", nested(128), ""},
      {"128 levels inside an object", R"({"a":)" + nested(127) + "}", ""},
      {"129 levels", nested(129), too_deep},
      {"129 levels of objects", R"({"a":)" + nested(128) + "}", too_deep},
      {"100000 levels", nested(100'000), too_deep},
      {"100000 levels never closed", std::string(100'000, '['), too_deep},
      {"brackets inside strings do not nest",
       "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]", ""},
      {"a syntax error before the bound is the error", "[[x" + std::string(200, '['),
       "syntax error while parsing value - invalid literal at line 1, column 3"},
      {"the bound before a later syntax error is the error", std::string(200, '[') + "x", too_deep},
      {"80000 empty objects", empty_objects(80'000), ""},
      {"a library of 9999 carts", library_text(9999), ""},
  };
  for (const auto& c : cases) {
    auto got = config::parse_json_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      // The JSON library's own parser is the yardstick, so the bound may refuse a text but must
      // not change a value.
      EXPECT_EQ(*got, Json::parse(c.text)) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

}  // namespace
