/*
 * Moves whole cart libraries in and out: it checks, appends or overwrites from an uploaded JSON
 * document, and exports the current board as text. Both changing paths parse the upload, let
 * prepare turn it into a board of usable cards, hand that to BoardState with backup_then_save as
 * the storing step, and then call announce to stop carts, send events and free preloads. check
 * stops at a preview and changes nothing. Cards whose files cannot be used are left out and listed
 * in the report with a reason, so one bad file does not fail the import.
 */
#include "plenko_playout/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "plenko_audio/decode.hpp"
#include "plenko_audio/tags.hpp"
#include "plenko_core/import_folder.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/library_store.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"
#include "plenko_playout/playout.hpp"

namespace plenko_playout::library {
namespace {

namespace board = plenko_core::board;
namespace core_library = plenko_core::library;
namespace session = plenko_core::session;

constexpr const char* kTarget = "plenko_playout::library";

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json skipped_json(const std::vector<Skipped>& skipped) {
  Json out = Json::array();
  for (const auto& s : skipped) out.push_back(s.to_json());
  return out;
}

std::string backup_note(const std::optional<std::string>& backup) {
  return backup ? ", backup " + *backup : std::string();
}

// Why the card's file cannot be used, or nothing. The file is opened without blocking and its
// kind checked on the open file, so a FIFO or a device never holds the import.
std::optional<std::string> unusable_file(const std::string& path) {
  // c_str() would end at the NUL, and a different, shorter path would be opened and judged.
  if (path.find('\0') != std::string::npos) {
    return "cannot open the file: file name contained an unexpected NUL byte";
  }
  // O_NOCTTY keeps a terminal device named by a card from becoming the controlling terminal of the
  // process.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return "cannot open the file: " + std::error_code(errno, std::generic_category()).message();
  }
  struct stat st {};
  const int stat_result = ::fstat(fd, &st);
  // Copied before close, which may overwrite errno.
  const int stat_errno = errno;
  ::close(fd);
  if (stat_result != 0) {
    return "cannot open the file: " +
           std::error_code(stat_errno, std::generic_category()).message();
  }
  if (!S_ISREG(st.st_mode)) return std::string("not a file");
  return std::nullopt;
}

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(plenko_core::unicode_text::trim(*text)) : std::string();
}

// The sequence every replacement ends with: the vanished carts stop before listeners see the
// new board, then the board, then its heads that no card uses any more are freed.
std::vector<std::string> announce(const session::Replaced& replaced, AudioState& audio,
                                  const EventSink& events, const Reporter& reporter,
                                  std::string_view free_failure) {
  auto stopped = stop_carts(replaced.off_air, reporter, audio);
  events(session::events::Board{plenko_core::board::BoardTexts::of(replaced.board)});
  events(session::events::Selection{replaced.selection});
  if (replaced.repaired) events(session::events::LibraryRepaired{});
  if (!replaced.unreferenced_files.empty()) {
    // The new board is already in place here, so a failure to free is logged and does not fail the
    // import.
    if (auto freed = drop_preloaded_tracks(replaced.unreferenced_files, audio); !freed) {
      plenko_core::log::get(kTarget)->warn("{}: {}", free_failure, freed.error());
    }
  }
  return stopped;
}

// Merges the upload into the current board. The report is filled in along the way: by prepare's
// results, inside the merge callback, and after announce.
std::expected<Json, std::string> append(BoardState& state, AudioState& audio,
                                        const EventSink& events, const Reporter& reporter,
                                        const Json& value) {
  auto upload = core_library::parse_upload(value);
  if (!upload) return std::unexpected(core_library::describe_problems(upload.error()));
  // Tested before prepare so that no files are opened for an append that will be refused anyway.
  if (state.load_failed()) return std::unexpected(std::string(kUnreadableRefusal));
  // Opens and probes the files ahead of the replacement, so the callback below is left with the
  // merge alone.
  Prepared prepared = prepare(*upload);

  AppendReport report;
  report.filled_from_file = prepared.filled_from_file;
  report.skipped = prepared.skipped;
  auto replaced = state.replace_board_with(
      [&](const board::Board& current) -> std::expected<std::optional<board::Board>, std::string> {
        // Tested again because the state may have changed while prepare was going through the
        // files.
        if (state.load_failed()) return std::unexpected(std::string(kUnreadableRefusal));
        auto merged = core_library::append_lists(current, prepared.board);
        if (!merged) return std::unexpected(merged.error());
        report.merged_columns = merged->merged_columns;
        report.new_columns = merged->new_columns;
        report.added = merged->cards;
        // Counts the whole board after the merge, unlike the figures above. Uploading one known
        // and one new list to a board of three gives 4 columns, 1 merged and 1 new.
        report.columns = merged->board.columns.size();
        // An empty optional says there is nothing to replace, as when every uploaded card is
        // already there or was left out and no list is new.
        if (merged->new_columns == 0 && merged->cards == 0) return std::optional<board::Board>{};
        return std::optional<board::Board>(std::move(merged->board));
      },
      backup_then_save);
  if (!replaced) return std::unexpected(replaced.error());
  // Without a replacement there is nothing to announce and no backup to name; the report then goes
  // out with zero added and still lists the skipped cards.
  if (*replaced) {
    report.stopped = announce(**replaced, audio, events, reporter,
                              "library: could not free unreferenced preloads");
    report.backup = (*replaced)->backup;
  }
  plenko_core::log::get(kTarget)->info(
      "library appended through an import: {} carts, {} lists merged by name, {} new, {} left "
      "out{}",
      report.added, report.merged_columns, report.new_columns, report.skipped.size(),
      backup_note(report.backup));
  return report.to_json();
}

}  // namespace

// Matches the exact lower-case words. Other text gives an error that names the accepted values.
std::expected<ImportMode, std::string> parse_import_mode(const Json& value) {
  auto text = plenko_core::json_read::as_string(value);
  if (!text) return std::unexpected(text.error());
  if (*text == "check") return ImportMode::Check;
  if (*text == "append") return ImportMode::Append;
  if (*text == "overwrite") return ImportMode::Overwrite;
  return std::unexpected(
      plenko_core::json_read::unknown_variant(*text, {"check", "append", "overwrite"}));
}

Json Skipped::to_json() const {
  return Json{{"index", index},
              {"id", optional_text(id)},
              {"column", column},
              {"filePath", file_path},
              {"reason", reason}};
}

Json CheckReport::to_json() const {
  return Json{{"mode", "check"},
              {"columns", columns},
              {"cards", cards},
              {"mergedColumns", merged_columns},
              {"newColumns", new_columns},
              {"appendAllowed", append_allowed}};
}

Json AppendReport::to_json() const {
  return Json{{"mode", "append"},
              {"columns", columns},
              {"added", added},
              {"mergedColumns", merged_columns},
              {"newColumns", new_columns},
              {"filledFromFile", filled_from_file},
              {"skipped", skipped_json(skipped)},
              {"stopped", stopped},
              {"backup", optional_text(backup)}};
}

// Carries no mode key, unlike the check and append reports; import adds it for an overwrite.
Json ReplaceReport::to_json() const {
  return Json{{"columns", columns},
              {"cards", cards},
              {"filledFromFile", filled_from_file},
              {"skipped", skipped_json(skipped)},
              {"stopped", stopped},
              {"backup", optional_text(backup)}};
}

Json ExportedLibrary::to_json() const {
  return Json{{"name", name}, {"text", text}};
}

// Turns a parsed upload into a board, card by card in upload order. It never fails as a whole: a
// card with an unusable file goes to skipped, and the rest carry on.
Prepared prepare(const Upload& upload) {
  Prepared out;
  std::set<std::string> taken;
  // All uploaded ids are collected before any is generated. Otherwise a new id for an early card
  // could equal the given id of a later one.
  for (const auto& card : upload.cards) {
    if (card.id) taken.insert(*card.id);
  }
  board::Uuids uuids;
  for (const auto& card : upload.cards) {
    auto skip = [&](std::string reason) {
      out.skipped.push_back(
          Skipped{card.index, card.id, card.column, card.file_path, std::move(reason)});
    };
    if (auto why = unusable_file(card.file_path)) {
      skip(std::move(*why));
      continue;
    }
    board::Card made;
    // The file is probed only when the label or the duration is missing. A card that has both but
    // no artist is not probed and gets an empty artist.
    if (!card.label || !card.duration_ms) {
      auto probe = plenko_audio::decode::probe_audio_info(card.file_path);
      if (!probe) {
        skip("not a readable audio file: " + probe.error());
        continue;
      }
      ++out.filled_from_file;
      std::string title = trimmed(probe->title);
      // The card's own label wins, then the title tag unless it is blank after trimming, then a
      // title made from the file name. A label given as an empty string counts as given.
      made.label = card.label       ? *card.label
                   : !title.empty() ? title
                                    : core_library::title_from_filename(card.file_path);
      made.artist = card.artist ? *card.artist : trimmed(probe->artist);
      // Values from the upload take precedence over the file, so a card that lacks only its label
      // keeps its own duration.
      made.duration_ms = card.duration_ms ? *card.duration_ms : probe->duration;
    } else {
      made.label = *card.label;
      made.artist = card.artist.value_or("");
      made.duration_ms = *card.duration_ms;
    }
    if (card.id) {
      made.id = *card.id;
    } else {
      // Draws again until the id is neither in the upload nor already handed out in this run.
      do {
        made.id = uuids.next_id();
      } while (taken.contains(made.id));
      taken.insert(made.id);
    }
    made.column = card.column;
    made.file_path = card.file_path;
    made.position = card.position;
    // unusable_file has just opened this file and found it regular.
    made.exists = true;
    if (card.auto_next) made.auto_next = true;
    out.board.cards.push_back(std::move(made));
  }
  // Every uploaded list is kept, even if all its cards were left out.
  for (const auto& column : upload.columns) {
    out.board.columns.push_back(
        board::Column{column.id, column.name, column.color,
                      column.collapsed ? std::optional<bool>(true) : std::nullopt});
  }
  return out;
}

// The storing step for both append and overwrite. The backup comes first and its failure ends the
// step, so the stored library is not overwritten without it. On success the result is what
// backup_library returned, which may be empty; the reports then show a null backup.
std::expected<std::optional<std::string>, std::string> backup_then_save(const board::Board& board) {
  auto backup = plenko_core::config::backup_library();
  if (!backup) return std::unexpected(backup.error());
  if (auto saved = plenko_core::config::save_library(board.to_document()); !saved) {
    return std::unexpected(saved.error());
  }
  return std::move(*backup);
}

// Previews an append without opening the audio files, so the card count is that of the upload and
// includes cards a real import might leave out.
std::expected<CheckReport, std::string> check(BoardState& state, const Json& value) {
  auto upload = core_library::parse_upload(value);
  if (!upload) return std::unexpected(core_library::describe_problems(upload.error()));
  auto preview = state.read([&](const board::Board& current, const board::EffectiveSelection&) {
    return core_library::preview_append(current, *upload);
  });
  if (!preview) return std::unexpected(preview.error());
  // A library that failed to load is not an error here: the preview is still returned, with
  // appendAllowed false.
  return CheckReport{upload->columns.size(), upload->cards.size(), preview->merged_columns,
                     preview->new_columns, !state.load_failed()};
}

std::expected<ExportedLibrary, std::string> export_library(BoardState& state) {
  // Refused so that the board held after a failed load is not handed out as if it were the stored
  // library.
  if (state.load_failed()) return std::unexpected(std::string(kUnreadableRefusal));
  auto text = state.read([](const board::Board& current, const board::EffectiveSelection&) {
    return core_library::export_text(current);
  });
  // Two results are nested: the outer one tells whether the board could be read, the inner one
  // whether its text could be made.
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(text->error());
  return ExportedLibrary{core_library::export_file_name(std::chrono::system_clock::now()),
                         std::move(**text)};
}

// Replaces the whole board with the upload. It makes no load_failed check of its own, unlike
// append. Errors stay structured: Invalid carries the list of problems in the upload, Failed a
// message from the replacement, so a caller can treat them differently.
std::expected<ReplaceReport, ReplaceError> replace_with(BoardState& state, AudioState& audio,
                                                        const EventSink& events,
                                                        const Reporter& reporter, const Json& value,
                                                        const std::string& source) {
  auto upload = core_library::parse_upload(value);
  if (!upload) return std::unexpected(ReplaceError{ReplaceError::Invalid{upload.error()}});
  Prepared prepared = prepare(*upload);
  // Only the board is moved out of prepared; its skipped list and count are still needed for the
  // report below.
  auto replaced = state.replace_board(std::move(prepared.board), backup_then_save);
  if (!replaced) return std::unexpected(ReplaceError{ReplaceError::Failed{replaced.error()}});
  ReplaceReport report;
  // Comes after the replacement has succeeded, so a failed backup or save takes no cart off the
  // air and sends no board event.
  report.stopped = announce(*replaced, audio, events, reporter,
                            "library: could not free the replaced carts' preloads");
  // Read from the board now in place, so the card count excludes those left out.
  report.columns = replaced->board.columns.size();
  report.cards = replaced->board.cards.size();
  report.filled_from_file = prepared.filled_from_file;
  report.skipped = std::move(prepared.skipped);
  report.backup = replaced->backup;
  plenko_core::log::get(kTarget)->info(
      "library replaced through {}: {} lists, {} carts, {} read from file, {} left out, {} taken "
      "off air{}",
      source, report.columns, report.cards, report.filled_from_file, report.skipped.size(),
      report.stopped.size(), backup_note(report.backup));
  return report;
}

// Runs one import from raw text and flattens every outcome to JSON or an error text. Parsing the
// text comes first for all modes, so malformed input is refused before the mode matters.
std::expected<Json, std::string> import(BoardState& state, AudioState& audio,
                                        const EventSink& events, const Reporter& reporter,
                                        std::string_view text, ImportMode mode) {
  auto value = core_library::parse_import_text(text);
  if (!value) return std::unexpected(value.error());
  switch (mode) {
    case ImportMode::Check: {
      auto report = check(state, *value);
      if (!report) return std::unexpected(report.error());
      return report->to_json();
    }
    case ImportMode::Overwrite: {
      auto report = replace_with(state, audio, events, reporter, *value, "an import");
      if (!report) {
        if (auto* invalid = std::get_if<ReplaceError::Invalid>(&report.error().error)) {
          return std::unexpected(core_library::describe_problems(invalid->problems));
        }
        // replace_with builds only Invalid and Failed, and Invalid was handled above, so this get
        // finds its alternative.
        return std::unexpected("the library could not be stored: " +
                               std::get<ReplaceError::Failed>(report.error().error).message);
      }
      Json out = report->to_json();
      out["mode"] = "overwrite";
      return out;
    }
    case ImportMode::Append:
      return append(state, audio, events, reporter, *value);
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return std::unexpected(std::string("unknown import mode"));
}

// Takes the file by name through the configured import folder, whose settings are loaded anew on
// each call.
std::expected<Json, std::string> import_file(BoardState& state, AudioState& audio,
                                             const EventSink& events, const Reporter& reporter,
                                             const std::string& name, ImportMode mode) {
  auto text = plenko_core::import_folder::read(plenko_core::import_folder::load_settings(), name);
  if (!text) return std::unexpected(text.error());
  return import(state, audio, events, reporter, *text, mode);
}

// Collects the audio paths named by the stored library and has the decoder remove staged copies
// for them. It reads the stored document, not the live board, so it needs no BoardState.
std::size_t remove_stale_staged_copies() {
  auto document = plenko_core::config::load_library_checked();
  // A failed load, an absent document or one of the wrong shape counts as nothing to do: the
  // result is 0, not an error.
  if (!document || !*document || !(*document)->is_object()) return 0;
  const auto cards = (*document)->find("cards");
  if (cards == (*document)->end() || !cards->is_array()) return 0;
  std::vector<std::filesystem::path> files;
  for (const auto& card : *cards) {
    // Malformed cards are passed over one by one, so the files of the others are still handled.
    if (!card.is_object()) continue;
    const auto file = card.find("filePath");
    if (file != card.end() && file->is_string()) files.emplace_back(file->get<std::string>());
  }
  const std::size_t removed = plenko_audio::decode::remove_stale_staged_copies(files);
  if (removed > 0) {
    plenko_core::log::get(kTarget)->info("removed {} staged audio cop{} left by ended processes",
                                         removed, removed == 1 ? "y" : "ies");
  }
  return removed;
}

}  // namespace plenko_playout::library
