#pragma once
// Reading a command's arguments: one reader per kind of argument, called in the order the
// command lists its arguments. The first argument that is missing or of the wrong kind is kept
// as the call's error and every later read is skipped, so a handler checks `ok()` once and
// never runs on a bad argument.
//
//   ArgReader in("cart_stop", args);
//   auto cell = in.text("cellId");
//   if (!in.ok()) return reply.fail(in.error());
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velunda_plenko_lib {

class ArgReader {
 public:
  using Json = nlohmann::json;

  ArgReader(std::string_view command, const Json& args);

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  std::vector<std::string> texts(std::string_view key);
  bool boolean(std::string_view key);
  float level(std::string_view key);
  std::uint64_t duration(std::string_view key);
  const Json& any(std::string_view key);

  // An argument read by a reader of its own type (board operation, settings object, import
  // mode); its error text becomes the argument error.
  template <typename T>
  std::optional<T> read(std::string_view key,
                        const std::function<std::expected<T, std::string>(const Json&)>& reader) {
    const Json* value = member(key);
    if (value == nullptr) return std::nullopt;
    auto read = reader(*value);
    if (!read) {
      wrong(key, read.error());
      return std::nullopt;
    }
    return std::move(*read);
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  // The member under `key`; nothing (and the missing-key error) when absent or after an error.
  const Json* member(std::string_view key);
  void wrong(std::string_view key, const std::string& reason);

  std::string command_;
  const Json& args_;
  std::optional<std::string> error_;
};

}  // namespace velunda_plenko_lib
