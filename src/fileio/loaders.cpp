// What importers set on the sheets they load: column widths, and widths fitted to the contents.

#include "fileio/loaders_internal.h"

#include <algorithm>

#include "base/utf8.h"
#include "sheet/display.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace qel::fileio {

// Puts cells and widths straight into a sheet for the importers, and fits widths once the contents
// are there. loadFitWidths has to come after the cells and any widths read from the file, since it
// measures filled cells and skips columns already in the width map.
Status load(sheet::Sheet& s, formula::Addr a, std::string_view input, const value::Format& f,
            const sheet::Style& st) {
  return sheet::Load(s, a, input, f, st);
}

void loadColWidth(sheet::Sheet& s, std::int64_t col, std::int64_t width) {
  if (col < 0 || col >= formula::MaxCols) return;
  if (width <= 0 || width == 10) width = 0;
  s.setWidth(col, std::min<std::int64_t>(width, 240));
}

void unload(sheet::Sheet& s, formula::Addr a) { s.place(a, std::nullopt); }

formula::Rect usedRange(const sheet::Sheet& s) {
  formula::Rect r;
  if (auto b = s.cells().filled().bounds({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1})) r.To = b->To;
  return r;
}

void loadFitWidths(sheet::Sheet& s) {
  if (s.Len() == 0) return;
  formula::Rect used = usedRange(s);
  // Rows 0 to 199 at most, which bounds the formatting work on a long sheet.
  std::int64_t last = std::min(used.To.Row, used.From.Row + 199);
  const auto& loc = s.Locale();
  for (std::int64_t c = 0; c <= used.To.Col; c++) {
    if (s.Widths().count(c)) continue;
    std::size_t widest = 0;
    s.cells().keysIn({c, 0}, {c, last}, [&](formula::Addr a) {
      if (!s.Filled(a)) return true;
      widest = std::max(widest, utf8::Count(sheet::FormatTextIn(s.Value(a), s.DisplayFormat(a), loc)));
      return true;
    });
    if (widest == 0) continue;
    // One character gives 2 + 2 = 4, and fifty give 30 + 2 = 32. Eight give 10, which is not
    // stored, in line with loadColWidth treating 10 as no width of its own.
    std::int64_t w = std::clamp<std::int64_t>(std::int64_t(widest), 2, 30) + 2;
    if (w != 10) s.setWidth(c, w);
  }
}

}  // namespace qel::fileio
