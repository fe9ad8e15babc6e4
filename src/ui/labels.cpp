// The count of cells that the features' notes and context lines say: a text of the core, as the edit feature and
// the notebook's output grids both say it.

#include "ui/labels.h"

#include <cstdint>

#include <fmt/format.h>

namespace qel::ui {

std::string countCells(formula::Rect r) {
  std::int64_t rows = r.To.Row - r.From.Row + 1, cols = r.To.Col - r.From.Col + 1;
  if (r.AllRows() && r.AllCols()) return "the whole sheet";
  if (r.AllRows()) return cols == 1 ? "1 column" : fmt::format("{} columns", cols);
  if (r.AllCols()) return rows == 1 ? "1 row" : fmt::format("{} rows", rows);
  std::int64_t n = rows * cols;
  return n == 1 ? "1 cell" : fmt::format("{} cells", n);
}

}  // namespace qel::ui
