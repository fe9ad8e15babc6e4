// Bulk loading for importers: cells and widths straight into a sheet, without undo steps or recalculation.
#include <algorithm>

#include "sheet/entry.h"
#include "sheet/file.h"
#include "sheet/file_internal.h"
#include "sheet/view.h"

namespace qel::sheet {

// Hands imported values to the sheet, with Load and LoadColWidth ignoring positions outside the
// grid instead of failing. Input that readEntry refuses is the one error reported here.
Status Load(Sheet& s, Addr a, std::string_view input, const value::Format& f, const sheet::Style& st) {
  if (!a.Valid()) return Ok();
  auto c = readEntry(input, f, f.IsZero(), f.Kind == value::FormatKind::Text, st);
  if (!c) return std::unexpected(std::move(c.error()));
  // An entry that reads as nothing leaves the cell as it was; emptying one is Unload's job.
  if (*c) s.place(a, std::move(*c));
  return Ok();
}

void LoadColWidth(Sheet& s, std::int64_t col, std::int64_t width) {
  if (col < 0 || col >= formula::MaxCols) return;
  fileAccess::recordWidth(s, col);
  fileAccess::touched(s);
  s.setWidth(col, width);
}

void Unload(Sheet& s, Addr a) { s.place(a, std::nullopt); }

void LoadFrozen(Sheet& s, std::int64_t rows, std::int64_t cols) {
  // Counts out of range are pulled to the nearest limit, so -3 rows freezes none.
  fileAccess::setFrozen(s, std::clamp<std::int64_t>(rows, 0, MaxFrozen), std::clamp<std::int64_t>(cols, 0, MaxFrozen));
}

void LoadFilter(Sheet& s, const Filter* f) {
  if (f) {
    s.LoadFilter(*f);
  } else {
    fileAccess::dropFilter(s);
  }
}

}  // namespace qel::sheet
