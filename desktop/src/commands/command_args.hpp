#pragma once
// A command's typed arguments and the one reader that checks them all before its handler runs.
// Each argument is a key and a reader for its JSON form; the reader gives the value or the
// reason it refuses the form. The first missing or refused argument ends the call with its
// error text, so a handler only ever sees arguments that were read.
#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velunda_plenko_lib {

using Json = nlohmann::json;

// Reads one argument's JSON form into its value.
using ArgRead = std::expected<std::any, std::string> (*)(const Json& value);

struct ArgSpec {
  std::string_view key;
  // The name of its type, as the command manifest shows it.
  std::string_view type;
  // A missing member is read as null instead of being an error.
  bool nullable = false;
  ArgRead read = nullptr;
};

// The arguments of one call, read and typed.
class Args {
 public:
  // The value under `key`; `T` is the type the argument's reader gives (a handler asking for
  // another type is a fault of the table, thrown as std::bad_any_cast).
  template <typename T>
  const T& get(std::string_view key) const {
    return std::any_cast<const T&>(value(key));
  }
  const std::string& text(std::string_view key) const { return get<std::string>(key); }

  // The argument object as the page sent it, for the test-only commands that read it loosely;
  // valid while the call runs.
  const Json& raw() const { return *raw_; }

 private:
  friend std::expected<Args, std::string> read_args(std::string_view command,
                                                    std::span<const ArgSpec> specs,
                                                    const Json& args);
  const std::any& value(std::string_view key) const;

  std::vector<std::pair<std::string_view, std::any>> values_;
  const Json* raw_ = nullptr;
};

// Reads `specs` in order from the argument object: "command {cmd} missing required key {key}"
// for the first absent one, "invalid args `{key}` for command `{cmd}`: {reason}" for the first
// refused one.
std::expected<Args, std::string> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                           const Json& args);

// The argument types.
namespace arg {

// Any string; anything else, null included, is refused.
ArgSpec text(std::string_view key);
// A string, or no value when missing or null (std::optional<std::string>).
ArgSpec optional_text(std::string_view key);
// An array of strings (std::vector<std::string>).
ArgSpec texts(std::string_view key);
ArgSpec boolean(std::string_view key);
// Any number, taken as single precision (float).
ArgSpec level(std::string_view key);
// A non-negative integer (std::uint64_t).
ArgSpec duration(std::string_view key);
// Any JSON value, kept as it is (Json).
ArgSpec any_json(std::string_view key);

// A value read by its type's own reader, whose refusal is the reason given.
template <auto Reader>
constexpr ArgSpec typed(std::string_view key, std::string_view type) {
  return ArgSpec{key, type, false, [](const Json& value) -> std::expected<std::any, std::string> {
                   auto read = Reader(value);
                   if (!read) return std::unexpected(std::move(read.error()));
                   return std::any(std::move(*read));
                 }};
}

}  // namespace arg
}  // namespace velunda_plenko_lib
