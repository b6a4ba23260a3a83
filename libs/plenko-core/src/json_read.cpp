/*
 * Reads typed values out of parsed JSON and words an error message when a type or range does not
 * fit. The as_ functions check one value and do not convert between text and numbers; the
 * required_ and optional_ functions look up a key first and then apply such a check. struct_fields
 * lets a structure be given either as an object or as an array of its fields.
 */
#include "plenko_core/json_read.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "plenko_core/json_text.hpp"

namespace plenko_core::json_read {
namespace {

// A template because Json and ordered_json are different types with the same interface. Signed and
// unsigned integers are read separately, since a value above the int64 range would come out
// negative.
template <typename J>
std::string describe_any(const J& found) {
  switch (found.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", found.template get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", found.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", found.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", config::float_text(found.template get<double>()));
    case nlohmann::json::value_t::string:
      // Dumping the text as JSON adds quotes and escapes. The replace handler matters: the default
      // one throws on bytes that are not UTF-8, and building an error message should not fail.
      return fmt::format("string {}",
                         J(found.template get<std::string>())
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

// The pointer refers into obj and is valid while obj lives unchanged. On a value that is not an
// object, find gives end(), so the required_ functions report a missing field; call expect_object
// first to get a type error.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string describe(const Json& found) {
  return describe_any(found);
}
std::string describe(const nlohmann::ordered_json& found) {
  return describe_any(found);
}

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// The wording follows the count: one name gives "expected `a`", two give "expected `a` or `b`",
// three give "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> expected) {
  std::string list;
  for (auto name : expected) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", name);
  }
  if (expected.size() == 0)
    return fmt::format("unknown variant `{}`, there are no variants", variant);
  if (expected.size() == 2) {
    return fmt::format("unknown variant `{}`, expected `{}` or `{}`", variant, *expected.begin(),
                       *(expected.begin() + 1));
  }
  return fmt::format("unknown variant `{}`, expected {}", variant,
                     expected.size() == 1 ? list : "one of " + list);
}

std::expected<void, std::string> expect_object(const Json& value, std::string_view expected) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
  return {};
}

std::expected<std::string, std::string> as_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// Integers are accepted too, so 3 gives 3.0; beyond 2^53 the double may not hold the integer
// exactly.
std::expected<double, std::string> as_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

std::expected<std::uint64_t, std::string> as_u64(const Json& value) {
  // Tested first because is_number_integer is true for unsigned numbers as well, and a value above
  // the int64 range must not pass through int64.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // Values built in code keep non-negative numbers as signed integers.
    if (auto n = value.get<std::int64_t>(); n >= 0) return static_cast<std::uint64_t>(n);
    // -1 has the right type but is out of range, so it is an "invalid value"; 3.0 falls through to
    // "invalid type", as floats are not rounded.
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

// The range is tested before narrowing: 65535 passes, while 65536 is refused instead of wrapping
// to 0.
std::expected<std::uint16_t, std::string> as_u16(const Json& value) {
  constexpr auto max = std::numeric_limits<std::uint16_t>::max();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= max) return static_cast<std::uint16_t>(n);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", n));
  }
  if (value.is_number_integer()) {
    // Values built in code keep non-negative numbers as signed integers.
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= max) return static_cast<std::uint16_t>(n);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", n));
  }
  return std::unexpected(invalid_type(value, "u16"));
}

// A missing key and a null are different errors here: null reaches as_string and gives "invalid
// type: null, expected a string".
std::expected<std::string, std::string> required_string(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return std::unexpected(missing_field(key));
  return as_string(*v);
}

// A missing key and a null both give an empty optional, but a value of the wrong type is still an
// error, so a mistyped field is not taken for an unset one. The other optional_ functions do the
// same.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& obj,
                                                                       std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = as_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<bool, std::string> required_bool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return std::unexpected(missing_field(key));
  return as_bool(*v);
}

// A stored false comes back as a set optional holding false, so callers must test presence apart
// from the value.
std::expected<std::optional<bool>, std::string> optional_bool(const Json& obj,
                                                              std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  auto b = as_bool(*v);
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>(*b);
}

std::expected<double, std::string> required_f64(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return std::unexpected(missing_field(key));
  return as_f64(*v);
}

std::expected<std::optional<double>, std::string> optional_f64(const Json& obj,
                                                               std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<double>{};
  auto d = as_f64(*v);
  if (!d) return std::unexpected(d.error());
  return std::optional<double>(*d);
}

std::expected<std::uint64_t, std::string> required_u64(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return std::unexpected(missing_field(key));
  return as_u64(*v);
}

std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const Json& obj,
                                                                      std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto u = as_u64(*v);
  if (!u) return std::unexpected(u.error());
  return std::optional<std::uint64_t>(*u);
}

std::expected<std::int64_t, std::string> required_i64(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return std::unexpected(missing_field(key));
  // Excludes unsigned, for which is_number_integer is also true. The parser stores non-negative
  // literals as unsigned, so they take the branch below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted; one more would not fit the signed result.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
  }
  return std::unexpected(invalid_type(*v, "i64"));
}

// An empty optional means value is an object, to be read by key; a span holds the array's elements
// in field order. The span borrows from value, which must outlive it. With one member, [] gives
// "invalid length 0, expected struct LibrarySettings with 1 element".
std::expected<std::optional<std::span<const Json>>, std::string> struct_fields(
    const Json& value, std::string_view struct_name, std::size_t members) {
  if (value.is_object()) return std::optional<std::span<const Json>>{};
  if (value.is_array()) {
    if (value.size() != members) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                         value.size(), struct_name, members,
                                         members == 1 ? "" : "s"));
    }
    // Taken by reference because a span over a local copy would dangle on return.
    const auto& array = value.get_ref<const Json::array_t&>();
    return std::optional<std::span<const Json>>(std::span<const Json>(array.data(), array.size()));
  }
  return std::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
}

}  // namespace plenko_core::json_read
