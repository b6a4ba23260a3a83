#include "plenko_core/json_read.hpp"

#include <gtest/gtest.h>

namespace jr = plenko_core::json_read;
using jr::Json;

TEST(JsonRead, SentencesOfTheSharedReader) {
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
