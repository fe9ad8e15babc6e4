#pragma once
// The full-screen program's sorting: the whole sheet or a data range by the active column, and the sort bar for a
// sort by several columns with or without a header row, with the checks that refuse a sort and its note.

#include <cstdint>

#include "formula/ref.h"

namespace qel::ui {

class Model;
struct grid;
struct registry;

// The rows at the top of r that stay out of a sort: frozen rows, an autofilter's or a table's header row, and,
// when the user did not select r, a first row that reads as a header; always leaving one row to sort.
std::int64_t headerRows(const grid& g, formula::Rect r, bool selected);
// The first row holds text and no other value, and some text cell has a number or a boolean below it.
bool looksLikeHeader(const grid& g, formula::Rect r);

}  // namespace qel::ui
