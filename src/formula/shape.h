#pragma once
// The shape of a formula text: what stays the same when the formula is filled down a column or across a row.
// Two texts have one shape when they read as the same tokens and each cell reference names the same cell
// relative to the cell holding the formula (absolute parts compared as written), so a reader can parse one
// of them and move its tree to the other's cell instead of parsing again.

#include <cstdint>
#include <string>
#include <string_view>

#include "formula/ref.h"

namespace qel::formula {

// Writes the shape key of formula text (with its leading "=") at cell `at` into key, and the number of cell
// references it found into refs (each corner of a range counts once); false when the text does not lex, and
// then key says nothing. Whitespace is kept in the key, so texts that differ in spacing have different shapes.
bool ShapeKey(std::string_view text, Addr at, std::string& key, std::int64_t& refs);

}  // namespace qel::formula
