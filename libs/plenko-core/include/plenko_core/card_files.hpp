#pragma once
// Whether the files the carts play are there, as the board shows it to the operator.
#include <cstddef>
#include <vector>

#include "plenko_core/board.hpp"

namespace plenko_core::board {

// Sets every card's `exists`: whether its file is a regular file (links followed); an empty path
// never is. Each distinct file is looked at once, a long list on a few threads at a time.
// Answers how many cards are marked missing.
std::size_t mark_missing_files(std::vector<Card>& cards);

}  // namespace plenko_core::board
