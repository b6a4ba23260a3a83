#pragma once
// Readers for JSON values that answer with the error sentences operators and peers already know:
//   missing field `x`
//   invalid type: integer `5`, expected a string
//   unknown variant `x`, expected `a` or `b`   (one name: expected `a`; three or more:
//   expected one of `a`, `b`, `c`)
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plenko_core::json_read {

using Json = nlohmann::json;

// How a found value is named in "invalid type" sentences: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Json& found);
std::string describe(const nlohmann::ordered_json& found);

std::string missing_field(std::string_view field);
std::string invalid_type(const Json& found, std::string_view expected);
std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> expected);

// Member readers. `required_*` fail with missing_field when the key is absent; `optional_*`
// treat an absent key and null as nothing. Both fail with invalid_type on a wrong kind.
// `obj` must be an object (check with `expect_object` first).
std::expected<void, std::string> expect_object(const Json& value, std::string_view expected);

std::expected<std::string, std::string> required_string(const Json& obj, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(const Json& obj,
                                                                       std::string_view key);
std::expected<bool, std::string> required_bool(const Json& obj, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool(const Json& obj,
                                                              std::string_view key);
// Any JSON number as a 64-bit float.
std::expected<double, std::string> required_f64(const Json& obj, std::string_view key);
std::expected<std::optional<double>, std::string> optional_f64(const Json& obj,
                                                               std::string_view key);
// Integers only (a float with a fraction or out of range is "invalid type"/"invalid value").
std::expected<std::uint64_t, std::string> required_u64(const Json& obj, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const Json& obj,
                                                                      std::string_view key);
std::expected<std::int64_t, std::string> required_i64(const Json& obj, std::string_view key);

// A struct in either stored form: an object (read its members by name), or an array of exactly
// `members` values in declaration order. Answers the array's values, or nothing for an object;
// otherwise "invalid length 3, expected struct X with 2 elements" or "invalid type: ..., expected
// struct X".
std::expected<std::optional<std::span<const Json>>, std::string> struct_fields(
    const Json& value, std::string_view struct_name, std::size_t members);

// Value readers for elements of arrays and whole documents.
std::expected<std::string, std::string> as_string(const Json& value);
std::expected<bool, std::string> as_bool(const Json& value);
std::expected<double, std::string> as_f64(const Json& value);
std::expected<std::uint64_t, std::string> as_u64(const Json& value);
// A port or other 16-bit count: "invalid value: integer `70000`, expected u16" out of range.
std::expected<std::uint16_t, std::string> as_u16(const Json& value);

}  // namespace plenko_core::json_read
