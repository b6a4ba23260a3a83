#pragma once
// Library files: the checks a library value passes before it may replace or extend the board,
// the operator's message for the problems found, the merge of an incoming board by list name,
// and the export text with its suggested file name. Plain functions over values: no locks, no
// state, and no file is touched except the one `read_import_file` reads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plenko_core/board.hpp"

namespace plenko_core::library {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxColumns = 16;
inline constexpr std::size_t kMaxCards = 9999;
// A library file or text of exactly this many bytes is accepted, one byte more is refused.
inline constexpr std::uint64_t kMaxFileBytes = 8u * 1024 * 1024;
// The operator's message shows at most this many problems.
inline constexpr std::size_t kShownProblems = 10;

struct UploadColumn {
  std::string id;                    // as written, never blank
  std::string name;                  // as written, or the default name of its position when blank
  std::optional<std::string> color;  // "#rrggbb" in lower case
  bool collapsed = false;

  bool operator==(const UploadColumn&) const = default;
};

struct UploadCard {
  std::size_t index = 0;          // its place in the value's "cards" array
  std::optional<std::string> id;  // absent when missing, null or blank
  std::string column;
  std::string file_path;
  std::optional<std::string> label;          // absent when missing, null or blank
  std::optional<std::string> artist;         // absent when missing or null; may be empty
  std::optional<std::uint64_t> duration_ms;  // absent when missing, null or 0
  double position = 0.0;  // as written, or placed after the carts before it in its list
  bool auto_next = false;

  bool operator==(const UploadCard&) const = default;
};

// A library value that passed every check: list ids are distinct, the cart ids present are
// distinct, and every cart's list is one of these lists.
struct Upload {
  std::vector<UploadColumn> columns;
  std::vector<UploadCard> cards;
};

// Why a library replacement did not happen: the problems of an invalid library, or one error.
struct ReplaceError {
  struct Invalid {
    std::vector<std::string> problems;
  };
  struct Failed {
    std::string message;
  };
  std::variant<Invalid, Failed> error;
};

// Checks the value field by field; on failure answers every problem found (or the one fatal
// shape problem). The value is not changed.
std::expected<Upload, std::vector<std::string>> parse_upload(const Json& value);

// The one message the operator sees for a non-empty list of problems.
std::string describe_problems(const std::vector<std::string>& problems);

struct Appended {
  board::Board board;
  std::size_t merged_columns = 0;  // incoming lists joined to an existing list of the same name
  std::size_t new_columns = 0;     // incoming lists added as lists of their own
  std::size_t cards = 0;           // carts appended
};

// Merges the incoming board into a copy of the current one, list by list, matching lists by
// name (trimmed, Unicode lower case). Fails when the result would exceed the board's limits.
std::expected<Appended, std::string> append_lists(const board::Board& current,
                                                  const board::Board& incoming,
                                                  board::IdSource& ids);
std::expected<Appended, std::string> append_lists(const board::Board& current,
                                                  const board::Board& incoming);

struct AppendPreview {
  std::size_t merged_columns = 0;
  std::size_t new_columns = 0;

  bool operator==(const AppendPreview&) const = default;
};

// How many of the upload's lists an append would merge and add; no limit is checked.
AppendPreview preview_append(const board::Board& current, const Upload& upload);

// The board as a stored document: keys in byte order, two-space indent, no final line feed.
std::expected<std::string, std::string> export_text(const board::Board& board);

// "plenko-library-YYYY-MM-DD.json" for the UTC date of `now`; 1970-01-01 for earlier times.
std::string export_file_name(std::chrono::system_clock::time_point now);

// The whole file as text, refusing anything but a regular file of at most kMaxFileBytes in UTF-8.
std::expected<std::string, std::string> read_import_file(const std::string& path);

// Size check, one optional byte-order mark, then JSON.
std::expected<Json, std::string> parse_import_text(std::string_view bytes);

// The file name of the path without its last extension: "Intro" for "/music/Intro.mp3".
std::string title_from_filename(std::string_view path);

}  // namespace plenko_core::library
