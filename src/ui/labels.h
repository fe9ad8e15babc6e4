#pragma once
// Texts several features put on the context line and in messages: a count of cells, the label of a range (by
// column names in a notebook's output grid) and a head with its explanation cut to the screen.

#include <string>
#include <string_view>
#include <utility>

#include "formula/ref.h"
#include "tui/style.h"

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct grid;
class outGrid;

// "the whole sheet", "1 column", "3 rows", "1 cell", "6 cells".
std::string countCells(formula::Rect r);

// A head and an explanation on one line of the screen's width, the explanation cut (with an "F1 more" hint) when
// it does not fit.
std::pair<std::string, std::string> explainLine(const grid& g, const theme::Theme& th, std::string_view head,
                                                std::string_view why, const tui::Style& style);

// The label of a range: A1 form, or in a notebook's output grid (out, when the model draws one) by column names
// and record numbers.
std::string rangeLabel(const outGrid* out, formula::Rect r);
// The name of a column: its letters, or in a notebook's output grid its header.
std::string colName(const outGrid* out, std::int64_t col);

}  // namespace qel::ui
