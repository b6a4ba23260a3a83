/*
 * Turns the JSON arguments of one call into typed values held as std::any. Each function in arg
 * pairs a key with a reader, read_args runs those readers in the order of the specs and stops at
 * the first error, and Args::value later finds a result by key. The type a reader stores must be
 * exactly the type the handler asks Args::get for.
 */
#include "command_args.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "plenko_core/json_read.hpp"

namespace velunda_plenko_lib {
namespace json_read = plenko_core::json_read;

namespace {

using Read = std::expected<std::any, std::string>;

// Stands in for an absent nullable member. It lives as long as the program, so a pointer to it can
// be passed on like one into the arguments.
const Json kNull;

template <typename T>
Read wrap(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return std::any(std::move(*read));
}

Read read_text(const Json& value) {
  return wrap(json_read::as_string(value));
}

Read read_optional_text(const Json& value) {
  // Both branches store std::optional<std::string>, so a handler asks for one type whether or not
  // a text came.
  if (value.is_null()) return std::any(std::optional<std::string>());
  if (!value.is_string()) return std::unexpected(json_read::invalid_type(value, "a string"));
  return std::any(std::optional<std::string>(value.get<std::string>()));
}

Read read_texts(const Json& value) {
  if (!value.is_array()) return std::unexpected(json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto s = json_read::as_string(element);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return std::any(std::move(out));
}

Read read_boolean(const Json& value) {
  return wrap(json_read::as_bool(value));
}

Read read_level(const Json& value) {
  if (!value.is_number()) return std::unexpected(json_read::invalid_type(value, "f32"));
  return std::any(static_cast<float>(value.get<double>()));
}

Read read_duration(const Json& value) {
  return wrap(json_read::as_u64(value));
}

Read read_any(const Json& value) {
  return std::any(value);
}

}  // namespace

// A linear search over the call's few arguments. A key that the row did not declare throws, which
// the caller of the handler turns into an error answer.
const std::any& Args::value(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("no argument {} was declared", key));
}

std::expected<Args, std::string> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                           const Json& args) {
  Args out;
  out.values_.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    const Json* member = nullptr;
    // When args is no object, every key counts as missing: a command without specs still runs, and
    // nullable ones read null.
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) member = &*it;
    }
    if (member == nullptr) {
      // Only absence is handled here. A member that is present but null goes to its reader, so
      // text refuses it while any_json keeps it.
      if (!spec.nullable) {
        return std::unexpected(
            fmt::format("command {} missing required key {}", command, spec.key));
      }
      member = &kNull;
    }
    auto value = spec.read(*member);
    if (!value) {
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, value.error()));
    }
    out.values_.emplace_back(spec.key, std::move(*value));
  }
  // Only the address is kept, so the JSON must outlive the returned Args.
  out.raw_ = &args;
  return out;
}

namespace arg {

ArgSpec text(std::string_view key) {
  return {key, "text", false, read_text};
}
ArgSpec optional_text(std::string_view key) {
  return {key, "optional text", true, read_optional_text};
}
ArgSpec texts(std::string_view key) {
  return {key, "list of texts", false, read_texts};
}
ArgSpec boolean(std::string_view key) {
  return {key, "boolean", false, read_boolean};
}
ArgSpec level(std::string_view key) {
  return {key, "level", false, read_level};
}
ArgSpec duration(std::string_view key) {
  return {key, "duration", false, read_duration};
}
ArgSpec any_json(std::string_view key) {
  return {key, "any JSON", false, read_any};
}

}  // namespace arg
}  // namespace velunda_plenko_lib
