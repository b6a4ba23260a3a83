/*
 * Turns one command's JSON arguments into typed values. Required readers find their value through
 * `member`, convert it, and hand a failed conversion to `wrong`. A failed read returns an empty,
 * false or zero value that looks like a real one, so only `ok()` tells them apart. The reader
 * keeps a reference to the arguments, which must outlive it.
 */
#include "command_args.hpp"

#include <cmath>

#include <fmt/format.h>

#include "plenko_core/json_read.hpp"

namespace velunda_plenko_lib {
namespace json_read = plenko_core::json_read;

namespace {
// Lives as long as the program, so `any` can return a reference to it after a failed lookup.
const nlohmann::json kNull;
}

ArgReader::ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

// Arguments that are not an object count as a missing key: `text("cellId")` on an array for
// cart_stop gives "command cart_stop missing required key cellId". A member holding JSON null is
// found, and its reader decides on it.
const ArgReader::Json* ArgReader::member(std::string_view key) {
  if (error_) return nullptr;
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  error_ = fmt::format("command {} missing required key {}", command_, key);
  return nullptr;
}

void ArgReader::wrong(std::string_view key, const std::string& reason) {
  if (!error_)
    error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string ArgReader::text(std::string_view key) {
  const Json* value = member(key);
  if (value == nullptr) return {};
  auto s = json_read::as_string(*value);
  if (!s) {
    wrong(key, s.error());
    return {};
  }
  return std::move(*s);
}

// Absent, null and non-object arguments all give nothing without an error; a present value of
// another type, such as 5, is an error.
std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  if (error_ || !args_.is_object()) return std::nullopt;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    wrong(key, json_read::invalid_type(*it, "a string"));
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::vector<std::string> ArgReader::texts(std::string_view key) {
  const Json* value = member(key);
  if (value == nullptr) return {};
  if (!value->is_array()) {
    wrong(key, json_read::invalid_type(*value, "a sequence"));
    return {};
  }
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const Json& element : *value) {
    auto s = json_read::as_string(element);
    // One bad element rejects the whole list, so a caller never gets part of it.
    if (!s) {
      wrong(key, s.error());
      return {};
    }
    out.push_back(std::move(*s));
  }
  return out;
}

bool ArgReader::boolean(std::string_view key) {
  const Json* value = member(key);
  if (value == nullptr) return false;
  auto b = json_read::as_bool(*value);
  if (!b) {
    wrong(key, b.error());
    return false;
  }
  return *b;
}

// Integers pass too, so 1 becomes 1.0f. The range is not checked here.
float ArgReader::level(std::string_view key) {
  const Json* value = member(key);
  if (value == nullptr) return 0.0f;
  if (!value->is_number()) {
    wrong(key, json_read::invalid_type(*value, "f32"));
    return 0.0f;
  }
  return static_cast<float>(value->get<double>());
}

std::uint64_t ArgReader::duration(std::string_view key) {
  const Json* value = member(key);
  if (value == nullptr) return 0;
  auto n = json_read::as_u64(*value);
  if (!n) {
    wrong(key, n.error());
    return 0;
  }
  return *n;
}

const ArgReader::Json& ArgReader::any(std::string_view key) {
  const Json* value = member(key);
  return value == nullptr ? kNull : *value;
}

}  // namespace velunda_plenko_lib
