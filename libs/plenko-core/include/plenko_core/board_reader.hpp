#pragma once
// Reads the text of a stored board (library.json) straight into a Board, in one pass and with no
// document in between: loading a large library then costs about one parse of its bytes.
//
//   if (auto read = board::read_stored_board(text)) ...  // else: Board::from_json on the parsed
//                                                        // text, which names the fault
#include <optional>
#include <string_view>

#include "plenko_core/board.hpp"

namespace plenko_core::board {

// The board a text holds, exactly as Board::from_json reads the parsed text (a repeated member
// counts with its last value, unknown members are skipped), or nothing when the text is anything
// else: not JSON, nested deeper than the JSON reader allows, or not a board. Only what the
// reader takes without a word is read here; for the rest the general reader gives the sentence.
// The text must be valid UTF-8 without a byte-order mark.
std::optional<Board> read_stored_board(std::string_view text);

}  // namespace plenko_core::board
