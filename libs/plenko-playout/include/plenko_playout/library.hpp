#pragma once
// Library files against the running board: check one, append it, let it overwrite the board (or
// replace the library for a control surface), and export the board. Every card's audio file is
// checked first and fills in a missing title or duration; the old library.json is backed up
// before a new one is written; carts that vanished are taken off the air.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plenko_core/board.hpp"
#include "plenko_core/event.hpp"
#include "plenko_core/library.hpp"
#include "plenko_core/session.hpp"
#include "plenko_playout/audio_state.hpp"

namespace plenko_playout::library {

using plenko_core::library::ReplaceError;
using plenko_core::library::Upload;

enum class ImportMode { Check, Append, Overwrite };
// "check", "append" or "overwrite"; any other value is refused with the reader's sentence.
std::expected<ImportMode, std::string> parse_import_mode(const Json& value);

// A card that `prepare` left out.
struct Skipped {
  std::size_t index = 0;  // in the upload's "cards" array
  std::optional<std::string> id;
  std::string column;
  std::string file_path;
  std::string reason;

  bool operator==(const Skipped&) const = default;
  Json to_json() const;
};

struct Prepared {
  plenko_core::board::Board board;
  std::vector<Skipped> skipped;
  std::size_t filled_from_file = 0;  // cards whose audio file filled in a label or duration
};

// The reports keep their keys in byte order, as every stored or served document does.
struct CheckReport {
  std::size_t columns = 0;
  std::size_t cards = 0;
  std::size_t merged_columns = 0;
  std::size_t new_columns = 0;
  bool append_allowed = true;
  Json to_json() const;
};

struct AppendReport {
  std::size_t columns = 0;  // of the board after the append
  std::size_t added = 0;
  std::size_t merged_columns = 0;
  std::size_t new_columns = 0;
  std::size_t filled_from_file = 0;
  std::vector<Skipped> skipped;
  std::vector<std::string> stopped;
  std::optional<std::string> backup;
  Json to_json() const;
};

struct ReplaceReport {
  std::size_t columns = 0;
  std::size_t cards = 0;
  std::size_t filled_from_file = 0;
  std::vector<Skipped> skipped;
  std::vector<std::string> stopped;
  std::optional<std::string> backup;
  Json to_json() const;  // without "mode"
};

struct ExportedLibrary {
  std::string name;
  std::string text;
  Json to_json() const;
};

inline constexpr std::string_view kUnreadableRefusal =
    "library.json could not be read at startup, so there is no library to export or append to — "
    "an Overwrite can replace it";

using plenko_core::session::BoardState;
using plenko_core::session::EventSink;

// The report of the mode, as JSON, or the operator's error sentence.
std::expected<Json, std::string> import(BoardState& board, AudioState& audio,
                                        const EventSink& events, const Reporter& reporter,
                                        std::string_view text, ImportMode mode);
// The same with a library file of the import folder, by its plain name.
std::expected<Json, std::string> import_file(BoardState& board, AudioState& audio,
                                             const EventSink& events, const Reporter& reporter,
                                             const std::string& name, ImportMode mode);
std::expected<CheckReport, std::string> check(BoardState& board, const Json& upload);
std::expected<ExportedLibrary, std::string> export_library(BoardState& board);
std::expected<ReplaceReport, ReplaceError> replace_with(BoardState& board, AudioState& audio,
                                                        const EventSink& events,
                                                        const Reporter& reporter,
                                                        const Json& upload,
                                                        const std::string& source);
// Checks every card's file (opened without blocking; folders, FIFOs and devices are "not a
// file") and reads the audio file where the card lacks a label or a duration.
Prepared prepare(const Upload& upload);
// Backs up library.json, then writes the board as the new one; answers the backup's name.
std::expected<std::optional<std::string>, std::string> backup_then_save(
    const plenko_core::board::Board& board);

// For start-up: the staged copies that tag writes of processes which no longer run left beside
// the library's audio files are removed. Answers how many; an unreadable library removes none.
std::size_t remove_stale_staged_copies();

}  // namespace plenko_playout::library
