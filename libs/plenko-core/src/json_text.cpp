#include "plenko_core/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_core::config";

// Far above any settings or library file the program writes: a file past it is not one of them
// (a link to a device that never ends, say), and reading on would only exhaust memory.
constexpr std::uint64_t kMaxDocumentBytes = 256u * 1024 * 1024;

}  // namespace

std::expected<std::optional<std::string>, std::string> read_json_text(const fs::path& path) {
  auto read = file_io::read_regular_file(path, kMaxDocumentBytes);
  if (!read) {
    if (read.error().missing()) return std::optional<std::string>{};
    return std::unexpected(
        fmt::format("read {}: {}", path.string(), file_io::describe(read.error())));
  }
  std::string& text = *read;
  if (!unicode_text::is_valid_utf8(text)) {
    return std::unexpected(
        fmt::format("read {}: stream did not contain valid UTF-8", path.string()));
  }
  std::size_t marks = 0;
  while (std::string_view(text).substr(marks).starts_with(kByteOrderMark)) {
    marks += kByteOrderMark.size();
  }
  text.erase(0, marks);
  return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<Json>, std::string> load_json_checked(const fs::path& path) {
  auto text = read_json_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Json>{};
  auto parsed = parse_json_text(**text);
  if (!parsed) return std::unexpected(fmt::format("parse {}: {}", path.string(), parsed.error()));
  return std::optional<Json>(std::move(*parsed));
}

namespace {

// How deep the brackets of a text nest, counting only those outside strings: the nesting of the
// value the text holds when it is JSON. One pass over the bytes, no allocation.
int bracket_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        --depth;
        break;
      case '"':
        for (++i; i < size && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      default:
        break;
    }
  }
  return deepest;
}

// Reads a text event by event, building nothing, and stops at the first container nested past
// the limit or at the first syntax error, whichever the text reaches first.
struct DepthCheck {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  int depth = 0;
  bool too_deep = false;
  std::optional<std::string> error;

  bool open() {
    if (++depth <= kMaxJsonDepth) return true;
    too_deep = true;
    return false;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool key(string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    error = parse_error_text(e);
    return false;
  }
};

}  // namespace

std::expected<Json, std::string> parse_json_text(std::string_view text) {
  // The reader would skip one byte-order mark by itself; a caller decides how many it takes.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected("syntax error while parsing value - a byte-order mark is not JSON");
  }
  // Deeper documents are no document of this program; the bound keeps a file of nothing but
  // brackets from costing the printers and writers memory and stack without end.
  //
  // Within the bound, JSON nests exactly as its brackets do, so the plain reader (linear, unlike
  // its callback form) reads it as it is. Past it, the event reader tells whether the text first
  // breaks the bound or first stops being JSON, so the sentence names what comes first.
  if (bracket_depth(text) > kMaxJsonDepth) {
    DepthCheck check;
    (void)Json::sax_parse(text.begin(), text.end(), &check);
    if (check.too_deep) {
      return std::unexpected(fmt::format("nested more than {} levels deep", kMaxJsonDepth));
    }
    if (check.error) return std::unexpected(*check.error);
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(parse_error_text(e));
  }
}

namespace {

// The library's own writer, except for floating-point numbers: its float printing is not always
// the shortest text that reads back (now and then it writes a seventeenth digit).
void append_text(const Json& value, std::size_t indent, std::string& out) {
  constexpr auto kStrict = nlohmann::json::error_handler_t::strict;
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = value.is_object();
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? "{\n" : "[\n";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        if (object) {
          out += Json(it.key()).dump(-1, ' ', false, kStrict);
          out += ": ";
        }
        append_text(*it, indent + 2, out);
      }
      out += '\n';
      out.append(indent, ' ');
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::number_float:
      out += float_text(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, kStrict);
      return;
  }
}

}  // namespace

std::expected<std::string, std::string> json_text(const Json& value) {
  try {
    std::string out;
    append_text(value, 0, out);
    return out;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> save_json(const fs::path& path, const Json& value,
                                           WriteMode mode) {
  auto text = json_text(value);
  if (!text) return std::unexpected(text.error());
  auto written = write_file_atomically(path, *text, mode);
  if (!written) return written;
  log::get(kTarget)->info("saved {}", path.string());
  return {};
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";  // as the JSON writer does: JSON has no such numbers
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0.0) return out + "0.0";
  // The shortest digits that read back to the value (the closest such when there are several),
  // then laid out as the JSON writer lays out its numbers: plain decimals from 0.000ddd up to
  // 15 digits before the point, otherwise d.ddde±XX.
  char buf[32];
  const auto written =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buf, static_cast<std::size_t>(written.ptr - buf));
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int k = static_cast<int>(digits.size());  // digits shown
  const int n = exponent + 1;  // where the decimal point falls, counted from the first digit
  constexpr int kMinPoint = -4;
  constexpr int kMaxPoint = 15;
  if (k <= n && n <= kMaxPoint) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxPoint) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (kMinPoint < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    const int shown = n - 1;
    out += shown < 0 ? "e-" : "e+";
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
  return out;
}

std::string parse_error_text(const nlohmann::json::exception& error) {
  std::string what = error.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while
  //  parsing value - invalid literal; last read: '{x'"
  if (auto bracket = what.find("] ");
      what.starts_with("[json.exception") && bracket != std::string::npos)
    what.erase(0, bracket + 2);
  if (auto quoted = what.find("; last read:"); quoted != std::string::npos) what.erase(quoted);
  constexpr std::string_view kPrefix = "parse error ";
  if (what.starts_with(kPrefix)) {
    // Move "at line L, column C" to the end: "syntax error ... at line L, column C".
    std::string rest = what.substr(kPrefix.size());
    if (auto colon = rest.find(": "); rest.starts_with("at ") && colon != std::string::npos) {
      return rest.substr(colon + 2) + " " + rest.substr(0, colon);
    }
    return rest;
  }
  return what;
}

}  // namespace plenko_core::config
