// The freeze commands.

#include "ui/sheets/sheets.h"
#include "ui/sheets/freezecmds.h"

#include <functional>

#include "sheet/view.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/model.h"

namespace qel::ui {

// Pins the first rows or columns of the sheet on screen and offers this as commands built from a
// table. A command's count function is asked when its availability is checked and again when it
// runs, so the "current" ones follow the active cell. The count then goes to freeze, which refuses
// a line through merged cells before changing anything, sets the one axis, brings the view in line
// and leaves a note.
void freeze(Model& m, bool rows, std::int64_t n) {
  // A count of 0 has no line that could cut a merge, so unfreezing skips the check.
  if (n > 0)
    if (auto cut = m.sheet->MergeAcross(rows, n)) {
      m.fail("Can't freeze through the merged cells " + cut->String() + "; unmerge them first");
      return;
    }
  // SetFrozen takes both counts, so the other axis is read first and passed back unchanged.
  auto [fr, fc] = m.sheet->Frozen();
  if (rows) m.sheet->SetFrozen(n, fc);
  else m.sheet->SetFrozen(fr, n);
  syncChanged(m);
  m.clampView();
  std::string axis = rows ? "row" : "column";
  if (n == 0) {
    m.note = "Unfroze " + axis + "s";
    return;
  }
  m.note = "Froze " + std::to_string(n) + " " + axis + (n == 1 ? "" : "s");
  auto [r, c] = m.frozen();
  std::int64_t fit = rows ? r : c;
  if (fit < n) m.note += " (" + std::to_string(fit) + " fit in this window)";
}

void registerFreeze(registry& t) {
  struct row {
    const char* id;
    const char* title;
    const char* desc;
    bool rows;
    std::function<std::int64_t(Model&)> count;
  };
  auto fixed = [](std::int64_t n) { return [n](Model&) { return n; }; };
  const row table[] = {
      {"view.freeze_rows0", "Unfreeze rows", "Let every row scroll", true, fixed(0)},
      {"view.freeze_rows1", "Freeze 1 row", "Keep the first row on screen while the rest scrolls", true, fixed(1)},
      {"view.freeze_rows2", "Freeze 2 rows", "Keep the first two rows on screen while the rest scrolls", true,
       fixed(2)},
      {"view.freeze_rows_cur", "Freeze up to current row",
       "Keep the rows down to the active cell on screen while the rest scrolls", true,
       [](Model& m) { return m.cur.Row + 1; }},
      {"view.freeze_cols0", "Unfreeze columns", "Let every column scroll", false, fixed(0)},
      {"view.freeze_cols1", "Freeze 1 column", "Keep the first column on screen while the rest scrolls", false,
       fixed(1)},
      {"view.freeze_cols2", "Freeze 2 columns", "Keep the first two columns on screen while the rest scrolls", false,
       fixed(2)},
      {"view.freeze_cols_cur", "Freeze up to current column",
       "Keep the columns up to the active cell on screen while the rest scrolls", false,
       [](Model& m) { return m.cur.Col + 1; }},
  };
  for (const row& r : table) {
    // Copies for the lambdas below: they are kept in the registry, while the table and r are gone
    // once this function returns.
    bool rows = r.rows;
    auto count = r.count;
    t.add(r.id, r.title, r.desc, 0, [rows, count](Model& m) -> tui::Cmd {
       freeze(m, rows, count(m));
       return {};
     }).enabled = [count](Model& m) { return count(m) <= sheet::MaxFrozen; };
  }
}

}  // namespace qel::ui
