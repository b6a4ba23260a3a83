/*
 * Turns outside text into a checked board upload, and joins one board onto another. An import goes
 * in stages: read_import_file yields UTF-8 text, parse_import_text yields JSON, and parse_upload
 * yields typed lists and carts. Parsing collects problems in one shared vector, so the operator
 * sees many faults at once, and a single problem rejects the upload. append_lists works on a copy
 * of the current board and matches lists by normalised name; preview_append follows the same
 * matching rule without building anything. Failures come back as std::expected errors holding text
 * meant for people.
 */
#include "plenko_core/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "plenko_core/config.hpp"
#include "plenko_core/file_io.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_core::library {
namespace {

using unicode_text::is_blank;

// A megabyte here is 1048576 bytes, so 1572864 bytes read as "1.5 MB". The limit is an integer
// division and drops any fraction.
std::string size_message(std::uint64_t bytes) {
  return fmt::format("the file is {:.1f} MB; a library file may be at most {} MB",
                     static_cast<double>(bytes) / 1048576.0, kMaxFileBytes / 1048576);
}

// ---- parse_upload -------------------------------------------------------------------------

// The text in double quotes with quotes, backslashes and control characters escaped. The JSON
// writer escapes only those below U+0020; DEL and the C1 controls (U+0080 to U+009F, two bytes
// C2 80 to C2 9F in UTF-8) would otherwise reach the operator's message raw.
std::string json_quoted(const std::string& text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw, and
  // quoting a bad id must not abort the check.
  const std::string dumped = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const auto c = static_cast<unsigned char>(dumped[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < dumped.size() &&
               static_cast<unsigned char>(dumped[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(dumped[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(dumped[++i]));
    } else {
      out += dumped[i];
    }
  }
  return out;
}

// A member that is missing or null counts as absent.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Borrows the string inside the JSON value instead of copying it. A null pointer covers both an
// absent member and one of another type, so callers that must tell these apart test the member
// first.
const std::string* text_of(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A text with at least one character that is not white space.
const std::string* filled_text(const Json* value) {
  const std::string* text = text_of(value);
  return text && !is_blank(*text) ? text : nullptr;
}

// Accepts exactly "#" and six hex digits: "#0d47a1" passes, "#fff" fails on length. The lambda
// takes unsigned char because isxdigit is undefined for negative values.
bool is_colour(const std::string& text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A duration in milliseconds: nothing for 0, an error text for a negative number or a non-number.
std::expected<std::optional<std::uint64_t>, std::monostate> duration_of(const Json& value) {
  std::uint64_t ms = 0;
  if (value.is_number_unsigned()) {
    ms = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const std::int64_t signed_ms = value.get<std::int64_t>();  // "-0" reads as a signed 0
    if (signed_ms < 0) return std::unexpected(std::monostate{});
    ms = static_cast<std::uint64_t>(signed_ms);
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (d < 0.0) return std::unexpected(std::monostate{});
    double rounded = std::round(d);  // halves away from zero; -0 stays 0
    // The bound is 2^64, which a double holds exactly, while the largest uint64 is not
    // representable. Converting a double at or above it would be undefined, so such values are
    // clamped.
    ms = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(rounded);
  } else {
    return std::unexpected(std::monostate{});
  }
  if (ms == 0) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(ms);
}

using IndexById = std::map<std::string, std::size_t, std::less<>>;

// Fills ids for check_cards to resolve against, so it has to run first. Elements that are not
// objects are skipped, while lists with other faults are still returned; parse_upload discards the
// whole result once a problem is recorded.
std::vector<UploadColumn> check_columns(const Json& columns, IndexById& ids,
                                        std::vector<std::string>& problems) {
  std::vector<UploadColumn> out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Json& element = columns[i];
    if (!element.is_object()) {
      problems.push_back(fmt::format("columns[{}]: not an object", i));
      continue;
    }
    UploadColumn column;
    const std::string* id = filled_text(member(element, "id"));
    // The id goes into the label only when it is usable, and through json_quoted, because it is
    // untrusted text that ends up in a message.
    const std::string label = id ? fmt::format("columns[{}] (id {})", i, json_quoted(*id))
                                 : fmt::format("columns[{}]", i);
    if (!id) {
      problems.push_back(fmt::format("{}: \"id\" must be a non-empty string", label));
    } else {
      column.id = *id;
      // try_emplace leaves an existing entry alone, so a third use of an id is still reported
      // against the first one.
      auto [first, fresh] = ids.try_emplace(*id, i);
      if (!fresh) {
        problems.push_back(
            fmt::format("{}: the id is already used by columns[{}]", label, first->second));
      }
    }

    const Json* name = member(element, "name");
    // Only a value of the wrong type is a problem. A missing, null or blank name falls through to
    // the default, numbered from 1 by place in the array: an unnamed columns[2] gets the default
    // name for 3.
    if (name && !name->is_string()) {
      problems.push_back(fmt::format("{}: \"name\" must be a string", label));
    } else if (const std::string* given = filled_text(name)) {
      column.name = *given;
    } else {
      column.name = board::default_column_name(i + 1);
    }

    if (const Json* color = member(element, "color")) {
      const std::string* text = text_of(color);
      if (text && is_colour(*text)) {
        // Lower case gives each colour a single spelling: "#0D47A1" is stored as "#0d47a1".
        column.color = unicode_text::ascii_lower(*text);
      } else {
        problems.push_back(
            fmt::format("{}: \"color\" must be a colour such as \"#0d47a1\"", label));
      }
    }

    if (const Json* collapsed = member(element, "collapsed")) {
      if (collapsed->is_boolean()) {
        column.collapsed = collapsed->get<bool>();
      } else {
        problems.push_back(fmt::format("{}: \"collapsed\" must be true or false", label));
      }
    }
    out.push_back(std::move(column));
  }
  return out;
}

// Validates carts against the ids gathered by check_columns. A bad field adds a problem and
// checking goes on with the next field, so one cart can contribute several lines to the report.
std::vector<UploadCard> check_cards(const Json& cards, const IndexById& column_ids,
                                    std::vector<std::string>& problems) {
  std::vector<UploadCard> out;
  IndexById card_ids;
  // The largest position read so far in each list, so that carts without one line up behind.
  std::map<std::string, double, std::less<>> last_position;

  for (std::size_t i = 0; i < cards.size(); ++i) {
    const Json& element = cards[i];
    if (!element.is_object()) {
      problems.push_back(fmt::format("cards[{}]: not an object", i));
      continue;
    }
    UploadCard card;
    card.index = i;

    // The id is optional: a missing, null or blank one leaves card.id unset, without a problem.
    // Only a value that is not a string is reported.
    const Json* id = member(element, "id");
    if (id && !id->is_string()) {
      problems.push_back(fmt::format("cards[{}]: \"id\" must be a string", i));
    } else if (const std::string* given = filled_text(id)) {
      card.id = *given;
    }
    const std::string label = card.id ? fmt::format("cards[{}] (id {})", i, json_quoted(*card.id))
                                      : fmt::format("cards[{}]", i);
    // Only ids that are present are compared, so any number of carts may come without one.
    if (card.id) {
      auto [first, fresh] = card_ids.try_emplace(*card.id, i);
      if (!fresh) {
        problems.push_back(
            fmt::format("{}: the id is already used by cards[{}]", label, first->second));
      }
    }

    if (const std::string* column = filled_text(member(element, "column"))) {
      // The id must match exactly, including case and surrounding white space; the loose matching
      // of name_key applies to list names only.
      if (column_ids.contains(*column)) {
        card.column = *column;
      } else {
        problems.push_back(fmt::format("{}: \"column\" {} names no list in \"columns\"", label,
                                       json_quoted(*column)));
      }
    } else {
      problems.push_back(
          fmt::format("{}: \"column\" must be the id of a list in \"columns\"", label));
    }

    if (const std::string* path = filled_text(member(element, "filePath"))) {
      card.file_path = *path;
    } else {
      problems.push_back(fmt::format("{}: \"filePath\" must be a non-empty string", label));
    }

    // A blank label is dropped rather than refused, whereas a blank artist is kept as given: the
    // artist goes through text_of, which does not look for visible characters.
    if (const Json* title = member(element, "label")) {
      if (!title->is_string()) {
        problems.push_back(fmt::format("{}: \"label\" must be a string", label));
      } else if (const std::string* given = filled_text(title)) {
        card.label = *given;
      }
    }

    if (const Json* artist = member(element, "artist")) {
      if (const std::string* given = text_of(artist)) {
        card.artist = *given;
      } else {
        problems.push_back(fmt::format("{}: \"artist\" must be a string", label));
      }
    }

    if (const Json* duration = member(element, "durationMs")) {
      // The outer value tells valid from invalid. The inner optional is copied as it is, so a
      // duration of 0 leaves the cart without one.
      if (auto ms = duration_of(*duration)) {
        card.duration_ms = *ms;
      } else {
        problems.push_back(
            fmt::format("{}: \"durationMs\" must be a number of milliseconds, 0 or more", label));
      }
    }

    // An explicit position is taken as given, even if negative or equal to another. A cart without
    // one goes one step past the largest position read so far in its list: after 500 and 200 it
    // gets 500 + kPositionStep, not 200 + kPositionStep.
    const Json* position = member(element, "position");
    if (position && position->is_number()) {
      card.position = position->get<double>();
    } else {
      if (position) problems.push_back(fmt::format("{}: \"position\" must be a number", label));
      auto last = last_position.find(card.column);
      card.position =
          last == last_position.end() ? board::kPositionStep : last->second + board::kPositionStep;
    }
    // Generated positions are recorded too, so consecutive carts without a position keep their
    // array order. The first cart sets the maximum directly, which lets a list start below zero.
    auto [last, fresh] = last_position.try_emplace(card.column, card.position);
    if (!fresh) last->second = std::max(last->second, card.position);

    if (const Json* auto_next = member(element, "autoNext")) {
      if (auto_next->is_boolean()) {
        card.auto_next = auto_next->get<bool>();
      } else {
        problems.push_back(fmt::format("{}: \"autoNext\" must be true or false", label));
      }
    }
    out.push_back(std::move(card));
  }
  return out;
}

// ---- append -------------------------------------------------------------------------------

// Lists match by name whatever the case and the white space around it.
std::string name_key(std::string_view name) {
  return unicode_text::to_lower(unicode_text::trim(name));
}

}  // namespace

// Faults in the overall shape or size end the check at once with a single problem; those in
// individual fields are collected. The size limits come before the element checks, which bounds
// the work and the length of the problem list.
std::expected<Upload, std::vector<std::string>> parse_upload(const Json& value) {
  auto fatal = [](std::string problem) {
    return std::unexpected(std::vector<std::string>{std::move(problem)});
  };
  if (!value.is_object()) {
    return fatal("expected an object with a \"columns\" array, the shape of library.json");
  }
  auto columns = value.find("columns");
  if (columns == value.end() || !columns->is_array()) {
    return fatal("expected an object with a \"columns\" array, the shape of library.json");
  }
  if (columns->empty()) return fatal("\"columns\" is empty: a board needs at least one list");
  if (columns->size() > kMaxColumns) {
    return fatal(fmt::format("{} lists: a board holds at most {}", columns->size(), kMaxColumns));
  }
  // Carts are optional: a missing or null "cards" gives an upload with lists only.
  const Json* cards = member(value, "cards");
  if (cards && cards->is_array() && cards->size() > kMaxCards) {
    return fatal(fmt::format("{} carts: at most {} are accepted", cards->size(), kMaxCards));
  }

  std::vector<std::string> problems;
  if (cards && !cards->is_array()) {
    problems.emplace_back("\"cards\" must be an array");
    // Cleared so that the lists are still checked and their problems reported along with this one.
    cards = nullptr;
  }
  IndexById column_ids;
  Upload upload;
  // The order matters: check_cards looks up each cart's list in column_ids, which this call fills.
  upload.columns = check_columns(*columns, column_ids, problems);
  if (cards) upload.cards = check_cards(*cards, column_ids, problems);
  if (!problems.empty()) return std::unexpected(std::move(problems));
  return upload;
}

// A single problem is shown without a count. Beyond kShownProblems the rest is summed up: three
// more than the limit end in "and 3 more", while the heading still gives the full number.
std::string describe_problems(const std::vector<std::string>& problems) {
  if (problems.size() == 1) return "not a Plenko library:\n- " + problems.front();
  std::string text = fmt::format("not a Plenko library: {} problems", problems.size());
  const std::size_t shown = std::min(problems.size(), kShownProblems);
  for (std::size_t i = 0; i < shown; ++i) text += "\n- " + problems[i];
  if (problems.size() > shown)
    text += fmt::format("\n- \u2026 and {} more", problems.size() - shown);
  return text;
}

// Lists whose name_key matches one on the board are merged into it, others are added at the end.
// Ids that clash are replaced from the given source, which lets a caller supply predictable ones.
// All changes go to a copy, so an error leaves the current board as it was.
std::expected<Appended, std::string> append_lists(const board::Board& current,
                                                  const board::Board& incoming,
                                                  board::IdSource& ids) {
  Appended out;
  out.board = current;
  std::set<std::string, std::less<>> card_ids;
  for (const auto& card : current.cards) card_ids.insert(card.id);
  // keys runs parallel to out.board.columns: entry n is the normalised name of list n. Each added
  // list must push to both, or the index taken from keys below would point at the wrong list.
  std::vector<std::string> keys;
  for (const auto& column : current.columns) keys.push_back(name_key(column.name));

  // The pointers lead into incoming.cards, which stays untouched for the whole call. Carts are
  // copied only once their final list is known.
  std::map<std::string, std::vector<const board::Card*>, std::less<>> groups;
  for (const auto& card : incoming.cards) groups[card.column].push_back(&card);

  for (const auto& column : incoming.columns) {
    std::vector<const board::Card*> carts;
    // extract takes the group out of the map, so if two incoming lists share an id the first gets
    // the carts and the second none. Carts whose list id matches no incoming list are never
    // appended.
    if (auto group = groups.extract(column.id)) carts = std::move(group.mapped());
    // The sort is stable so that carts with equal positions keep their order in the incoming
    // board.
    std::stable_sort(carts.begin(), carts.end(), [](const board::Card* a, const board::Card* b) {
      return a->position < b->position;
    });

    const std::string key = name_key(column.name);
    // The first list with that name wins if the board has several. Lists added earlier in this
    // call count too, so incoming "Jingles" and "jingles " end up as one list.
    auto target = std::find(keys.begin(), keys.end(), key);
    std::vector<board::Card> appended;
    appended.reserve(carts.size());
    if (target != keys.end()) {
      const std::string target_id = out.board.columns[target - keys.begin()].id;
      // Starting from 0 means that a target list that is empty or has only negative positions gets
      // its first new cart at exactly one step.
      double base = 0.0;
      for (const auto& card : out.board.cards) {
        if (card.column == target_id) base = std::max(base, card.position);
      }
      for (std::size_t k = 0; k < carts.size(); ++k) {
        board::Card card = *carts[k];
        card.column = target_id;
        // Merged carts are renumbered behind the existing ones, since their own positions could
        // interleave with them. With base 500 and three carts they land at 500 plus one, two and
        // three steps, in sorted order.
        card.position = base + board::kPositionStep * static_cast<double>(k + 1);
        appended.push_back(std::move(card));
      }
      ++out.merged_columns;
    } else {
      board::Column added = column;
      auto taken = [&](const std::string& id) {
        return std::any_of(out.board.columns.begin(), out.board.columns.end(),
                           [&](const board::Column& c) { return c.id == id; });
      };
      // The id is kept if it is free. A generated one is tested as well, since the id source may
      // return an id already on the board.
      if (taken(added.id)) {
        do {
          added.id = ids.next_id();
        } while (taken(added.id));
      }
      for (const board::Card* source : carts) {
        board::Card card = *source;
        // The carts must follow their list to its possibly new id. Their positions stay as they
        // are, as there is nothing in the list to collide with.
        card.column = added.id;
        appended.push_back(std::move(card));
      }
      out.board.columns.push_back(std::move(added));
      keys.push_back(key);
      ++out.new_columns;
    }

    // Cart ids must be unique across the whole board, not just within a list. Each accepted id is
    // recorded at once, so duplicates among the incoming carts are replaced as well.
    for (auto& card : appended) {
      while (card_ids.contains(card.id)) card.id = ids.next_id();
      card_ids.insert(card.id);
      out.board.cards.push_back(std::move(card));
      ++out.cards;
    }
  }

  // The limits are checked on the finished board, because the number of lists depends on how many
  // were merged.
  if (out.board.columns.size() > kMaxColumns) {
    return std::unexpected(fmt::format("appending would make {} lists; a board holds at most {}",
                                       out.board.columns.size(), kMaxColumns));
  }
  if (out.board.cards.size() > kMaxCards) {
    return std::unexpected(
        fmt::format("appending would make {} carts; a library may hold at most {}",
                    out.board.cards.size(), kMaxCards));
  }
  return out;
}

std::expected<Appended, std::string> append_lists(const board::Board& current,
                                                  const board::Board& incoming) {
  board::Uuids ids;
  return append_lists(current, incoming, ids);
}

// Counts what append_lists would merge or add, without its limits on the total. Adding each new
// key to the list makes repeats within the upload count as merges: a board with "A" and an upload
// of "A", "B" and "b" give two merged and one new. A change to the matching in either function
// belongs in both.
AppendPreview preview_append(const board::Board& current, const Upload& upload) {
  AppendPreview preview;
  std::vector<std::string> keys;
  for (const auto& column : current.columns) keys.push_back(name_key(column.name));
  for (const auto& column : upload.columns) {
    std::string key = name_key(column.name);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      ++preview.merged_columns;
    } else {
      keys.push_back(std::move(key));
      ++preview.new_columns;
    }
  }
  return preview;
}

std::expected<std::string, std::string> export_text(const board::Board& board) {
  return config::json_text(board.to_document());
}

// The date is in UTC, so near midnight it can differ from the local one. Times before 1970 are
// clamped to 1970-01-01.
std::string export_file_name(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto seconds_since_epoch = floor<seconds>(now.time_since_epoch());
  if (seconds_since_epoch.count() < 0) seconds_since_epoch = seconds{0};
  const year_month_day date{floor<days>(sys_seconds{seconds_since_epoch})};
  return fmt::format("plenko-library-{:04}-{:02}-{:02}.json", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Returns the contents only if they are valid UTF-8, and leaves JSON parsing to parse_import_text.
// The size limit is handed to the reader, which reports an oversized file as TooLarge.
std::expected<std::string, std::string> read_import_file(const std::string& path) {
  // The system would read the name only up to a NUL: that would be another file.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("{}: file name contained an unexpected NUL byte", path));
  }
  auto read = file_io::read_regular_file(path, kMaxFileBytes);
  if (!read) {
    switch (read.error().kind) {
      case file_io::ReadFailure::Kind::NotRegular:
        return std::unexpected(fmt::format("{}: not a file", path));
      case file_io::ReadFailure::Kind::TooLarge:
        return std::unexpected(size_message(read.error().size));
      case file_io::ReadFailure::Kind::System:
        // System errors leave the switch and are described below by their error number.
        break;
    }
    return std::unexpected(fmt::format("{}: {}", path, file_io::os_error_text(read.error().err)));
  }
  std::string text = std::move(*read);
  if (!unicode_text::is_valid_utf8(text)) {
    return std::unexpected("not a text file: a library is JSON in UTF-8");
  }
  return text;
}

// Checks the size again because the bytes need not come from read_import_file. A byte-order mark
// counts towards the limit, as it is removed only afterwards.
std::expected<Json, std::string> parse_import_text(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes) return std::unexpected(size_message(bytes.size()));
  // One byte-order mark is allowed; a second one is not JSON.
  if (bytes.starts_with(config::kByteOrderMark)) bytes.remove_prefix(config::kByteOrderMark.size());
  auto parsed = config::parse_json_text(bytes);
  if (!parsed) return std::unexpected("not a JSON file: " + parsed.error());
  return std::move(*parsed);
}

// Both slash kinds separate folders whatever the platform, so "C:\music\intro.v2.mp3" gives
// "intro.v2": only the last extension goes.
std::string title_from_filename(std::string_view path) {
  std::string_view name = path;
  if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
    name = path.substr(slash + 1);
  }
  // The dot is searched in the name alone, so "v1.2/track" gives "track". A dot in first place
  // does not start an extension, and ".hidden" stays whole.
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace plenko_core::library
