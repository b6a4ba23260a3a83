/*
 * Pins the exact error sentences of the JSON reading helpers and the range accepted for 16-bit
 * integers. Both tests are tables that pair a result with its expected value, so a new case needs
 * only a new row. Successful reads and failures share one table where the helper returns
 * std::expected.
 */
#include "plenko_core/json_read.hpp"

#include <gtest/gtest.h>

namespace jr = plenko_core::json_read;
using jr::Json;

TEST(JsonRead, SentencesOfTheSharedReader) {
  // A number of the right kind but out of range is an "invalid value"; another kind is an "invalid
  // type". 18446744073709551615 is 2^64 - 1, above the i64 maximum of 9223372036854775807.
  const std::pair<std::string, std::string> cases[] = {
      {jr::unknown_variant("x", {}), "unknown variant `x`, there are no variants"},
      {jr::unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`"},
      {jr::unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`"},
      {jr::unknown_variant("x", {"a", "b", "c"}),
       "unknown variant `x`, expected one of `a`, `b`, `c`"},
      {jr::missing_field("count"), "missing field `count`"},
      {jr::invalid_type(Json(nullptr), "a string"), "invalid type: null, expected a string"},
      {jr::invalid_type(Json(2.0), "a boolean"),
       "invalid type: floating point `2.0`, expected a boolean"},
      {jr::invalid_type(Json("a\"b"), "u64"), "invalid type: string \"a\\\"b\", expected u64"},
      {jr::invalid_type(Json::array(), "f64"), "invalid type: sequence, expected f64"},
      {jr::invalid_type(Json::object(), "f64"), "invalid type: map, expected f64"},
      {jr::as_u64(Json(-1)).error(), "invalid value: integer `-1`, expected u64"},
      {jr::required_i64(Json{{"n", 18446744073709551615ull}}, "n").error(),
       "invalid value: integer `18446744073709551615`, expected i64"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The edge lies between 65535, accepted, and 65536, refused. A whole floating point number such as
// 9252.0 is still the wrong type, and digits in a string are not converted.
TEST(JsonRead, U16TakesSignedAndUnsignedIntegersInRange) {
  // Numbers built in code are signed, numbers parsed from text unsigned: both are ports.
  const std::pair<Json, std::expected<std::uint16_t, std::string>> cases[] = {
      {Json(0), 0},
      {Json(9252), 9252},
      {Json::parse("9252"), 9252},
      {Json(std::int64_t{65535}), 65535},
      {Json(65536), std::unexpected("invalid value: integer `65536`, expected u16")},
      {Json::parse("70000"), std::unexpected("invalid value: integer `70000`, expected u16")},
      {Json(-1), std::unexpected("invalid value: integer `-1`, expected u16")},
      {Json(9252.0), std::unexpected("invalid type: floating point `9252.0`, expected u16")},
      {Json("9252"), std::unexpected("invalid type: string \"9252\", expected u16")},
  };
  // Comparing whole std::expected values checks the number or the error text, whichever the row
  // holds.
  for (const auto& [value, want] : cases) EXPECT_EQ(jr::as_u16(value), want) << value.dump();
}
