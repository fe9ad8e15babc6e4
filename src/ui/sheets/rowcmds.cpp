// The row commands and row heights.

#include "ui/checks.h"
#include "ui/recorder.h"
#include "ui/sheetlist.h"
#include "ui/sheets/sheets.h"
#include "ui/sheets/rowcmds.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "sheet/edit/clip.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/widgets/transfer/transfer.h"
#include "ui/keys/keys.h"

namespace qel::ui {
namespace {

// Copies, cuts, pastes and opens whole rows, and sets or clears row heights. copyRows stores one
// clip both as the row register and as the general clipboard, and the paste commands are enabled
// while the two are still the same object. pasteRows makes room and fills it in one batch. The
// height prompt previews on the sheet itself, so it saves the rows' own heights when it opens and
// puts them back on cancel or a bad answer.
constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;
constexpr std::int64_t maxHeight = 50;
// Shared by pasteRows and openRow, which report it before touching the sheet when the new rows
// would end past the last one.
constexpr const char* pushedOff = "There's data at the edge of the sheet that would be pushed off";

// Keeps the selection's rows and widens it to all columns: B2:C3 becomes rows 2:3 from A to the
// last column.
Rect wholeRows(const Model& m) {
  Rect sel = m.selection();
  return {{0, sel.From.Row}, {lastCol, sel.To.Row}};
}

// Cell texts as tab-separated lines, for the system clipboard.
std::string tabSeparated(const std::vector<std::vector<std::string>>& rows) {
  // Separators go in front of every item but the first, so the text has no trailing tab or
  // newline.
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += '\n';
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += '\t';
      out += rows[r][c];
    }
  }
  return out;
}

// The rows' own heights inside first..last.
std::map<std::int64_t, std::int64_t> heightsIn(const sheet::Sheet& s, std::int64_t first, std::int64_t last) {
  // A row missing from the result has no height of its own. The restore in openHeight relies on
  // that difference.
  std::map<std::int64_t, std::int64_t> out;
  if (auto all = s.Heights())
    for (const auto& [row, h] : *all)
      if (row >= first && row <= last) out[row] = h;
  return out;
}

}  // namespace


// The cells are copied at once, but the system clipboard gets its text only through the returned
// command, so a caller has to pass that on.
tui::Cmd copyRows(Model& m, Rect r) {
  auto clip = std::make_shared<const sheet::Clip>(m.sheet->Copy(r.From, r.To));
  // The rows are the clipboard's content, as a plain copy, for as long as nothing else is copied over them.
  m.copied = {clip, m.sheet, false, false, false};
  m.rowClip = clip;
  return tui::SetClipboard(tabSeparated(clip->TextIn(m.sheet->Locale())));
}

// Compares the pointers, not the contents: copying the same cells again by other means makes a
// different clip. The null test matters before anything is copied, when two null pointers would be
// equal.
bool rowsCopied(const std::shared_ptr<const sheet::Clip>& rows, const clipboard& copied) {
  return rows && rows == copied.clip;
}

void pasteRows(Model& m, std::int64_t at, std::int64_t count) {
  if (!m.rowClip) return;
  // A reference of its own keeps the clip alive through the write, whatever happens to the
  // register meanwhile.
  std::shared_ptr<const sheet::Clip> clip = m.rowClip;
  auto [w, h] = clip->Size();
  // Two copied rows with a count of 3 need six new ones; a count of 0 means none was typed and
  // pastes once.
  std::int64_t n = count > 0 ? h * count : h;
  // The last new row is at + n - 1, so one row at lastRow still fits and two don't.
  if (at + n - 1 > lastRow) {
    m.fail(pushedOff);
    return;
  }
  // The target is as tall as all the repeats together, which is what makes Paste fill it with
  // several copies. A clip of zero width still gets column A, not a right edge of -1.
  Rect target{{0, at}, {std::max<std::int64_t>(w, 1) - 1, at + n - 1}};
  auto kept = writeChecked(m, "Paste", [&]() -> Result<Rect> {
    QEL_TRY(m.sheet->Batch(
        [&]() -> Status {
          // Inserting comes first, so the rows from here on move down and aren't overwritten by
          // the paste.
          QEL_TRY(m.sheet->insert(true, at, n));
          auto pasted = m.sheet->Paste(*clip, target.From, target.To, false);
          if (!pasted) return std::unexpected(std::move(pasted.error()));
          return {};
        },
        sheet::Change{"paste " + transfer::RowsText(n), target, m.sheet}));
    return target;
  });
  // After a failure the selection, the cursor and the note stay as they were.
  if (!kept) return;
  m.clearSelection();
  // Only the row moves; the cursor keeps its column, and ext follows it so that no range stays
  // selected.
  m.cur.Row = at;
  m.ext = m.cur;
  m.note = "Pasted " + transfer::RowsText(n);
}

void openRow(Model& m, std::int64_t at) {
  // Opening below the last row asks for lastRow + 1, which ends here.
  if (at > lastRow) {
    m.fail(pushedOff);
    return;
  }
  if (Status st = m.sheet->InsertRows(at, 1); !st) {
    m.fail(st.error().Message());
    return;
  }
  m.clearSelection();
  m.cur.Row = at;
  m.ext = m.cur;
  // Typing starts only once the cursor is on the new row, as that is where the entry goes.
  m.startEntry(ModeEnter, "");
}

void openHeight(Model& m) {
  Rect sel = m.selection();
  sheet::Sheet* s = m.sheet;
  // Read before the first preview overwrites the heights, and shared because restore is copied
  // into both callbacks.
  auto saved = std::make_shared<std::map<std::int64_t, std::int64_t>>(heightsIn(*s, sel.From.Row, sel.To.Row));
  auto restore = [s, saved, sel] {
    (void)s->Batch(
        [&]() -> Status {
          // Clearing the whole range comes first, since rows without their own height aren't in
          // the saved map and would otherwise keep the previewed one.
          s->SetRowHeight(sel.From.Row, sel.To.Row, 0);
          for (const auto& [row, h] : *saved) s->SetRowHeight(row, row, h);
          return {};
        },
        sheet::Change{"row height", sel, s});
  };
  auto p = std::make_unique<ui::prompt>();
  p->kind = PromptSize;
  p->label = "Row height (1-" + std::to_string(maxHeight) + " lines):";
  p->indicator = "HEIGHT";
  p->fresh = true;
  p->maxSize = int(maxHeight);
  Model* mp = &m;
  // The sheet and the selection are those from when the prompt opened, so preview, answer and
  // restore act on the same rows.
  p->resize = [s, sel](int h) { s->SetRowHeight(sel.From.Row, sel.To.Row, h); };
  p->onCancel = restore;
  p->onText = [mp, s, sel, restore](std::string text) -> tui::Cmd {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Covers text that isn't a number or is empty, a number too large to hold, trailing characters
    // as in "12a", and values outside the range.
    if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > maxHeight) {
      restore();
      mp->fail("Row height must be between 1 and " + std::to_string(maxHeight) + " lines");
      return {};
    }
    s->SetRowHeight(sel.From.Row, sel.To.Row, n);
    mp->changed = true;
    return {};
  };
  // Starts from the lines the active row takes now, so a row without its own height begins at its
  // fitted size.
  openPrompt(m, m.mode_, m.entry, std::move(p), std::to_string(m.shape(m.cur.Row).Lines));
}

void fitRange(Model& m, std::int64_t a, std::int64_t b) {
  sheet::Sheet* s = m.sheet;
  // Only rows with their own height are touched. With none the batch changes nothing, but the note
  // is still given.
  std::map<std::int64_t, std::int64_t> own = heightsIn(*s, a, b);
  (void)s->Batch(
      [&]() -> Status {
        for (const auto& [row, h] : own) s->SetRowHeight(row, row, 0);
        return {};
      },
      sheet::Change{"fit rows to data", Rect{{0, a}, {lastCol, b}}, s});
  m.changed = true;
  m.note = a == b ? "Row " + std::to_string(a + 1) + " fits its contents"
                  : "Rows " + std::to_string(a + 1) + ":" + std::to_string(b + 1) + " fit their contents";
}

void fitRows(Model& m, std::int64_t r) {
  Rect sel = m.selection();
  std::int64_t first = r, last = r;
  // The clicked row takes the others along only when it lies inside a selection of whole rows:
  // with rows 3:7 selected, row 5 fits all five and row 8 only itself.
  if (m.selecting && m.whole == WholeRows && sel.From.Row <= r && r <= sel.To.Row) {
    first = sel.From.Row;
    last = sel.To.Row;
  }
  fitRange(m, first, last);
  // Called here and not in fitRange, so the row.fit command, which calls fitRange directly,
  // doesn't reach it.
  recordSize(m.macros, m, false, first, last);
}

void registerRows(registry& t) {
  t.add("row.yank", "Copy rows", "Copy the selected rows whole, to paste as new rows", 0, [](Model& m) {
    Rect r = wholeRows(m);
    tui::Cmd c = copyRows(m, r);
    m.note = "Copied " + transfer::RowsText(r.To.Row - r.From.Row + 1);
    return c;
  });
  t.add("row.cut", "Cut rows", "Delete the selected rows, keeping them to paste as new rows", 0, [](Model& m) {
    Rect r = wholeRows(m);
    std::int64_t n = r.To.Row - r.From.Row + 1;
    // Asked before copying, so a refused cut leaves the earlier clipboard and row register in
    // place.
    if (Status st = m.sheet->guardLines(true, r.From.Row); !st) {
      m.fail(st.error().Message());
      return tui::Cmd{};
    }
    // Must come before the deletion, which takes away the cells it reads.
    tui::Cmd c = copyRows(m, r);
    (void)m.sheet->DeleteRows(r.From.Row, n);
    m.clearSelection();
    m.note = "Deleted " + transfer::RowsText(n) + "; p pastes them back";
    return c;
  });
  // The offset turns the active row into the insertion row: 1 inserts below it, 0 at the row
  // itself, pushing it down.
  auto paste = [](std::int64_t after) {
    return [after](Model& m) -> tui::Cmd {
      pasteRows(m, m.cur.Row + after, vimCount(m.vim));
      return {};
    };
  };
  auto open = [](std::int64_t after) {
    return [after](Model& m) -> tui::Cmd {
      openRow(m, m.cur.Row + after);
      return {};
    };
  };
  // Decided anew at each check, so pasting rows is no longer offered once something else has been
  // copied.
  auto copied = [](Model& m) { return rowsCopied(m.rowClip, m.copied); };
  t.add("row.paste_below", "Paste rows below", "Insert the copied rows below the active cell's row", 0, paste(1))
      .enabled = copied;
  t.add("row.paste_above", "Paste rows above", "Insert the copied rows above the active cell's row", 0, paste(0))
      .enabled = copied;
  t.add("row.open_below", "Open a row below", "Insert a row below the active cell and start typing in it", 0,
        open(1));
  t.add("row.open_above", "Open a row above", "Insert a row above the active cell and start typing in it", 0,
        open(0));
  t.add("row.height", "Row height", "Set the height of the selected rows, in lines", 0, [](Model& m) -> tui::Cmd {
    openHeight(m);
    return {};
  });
  t.add("row.fit", "Fit rows to data", "Size the selected rows to their contents again", 0, [](Model& m) -> tui::Cmd {
    Rect sel = m.selection();
    fitRange(m, sel.From.Row, sel.To.Row);
    return {};
  });
}

}  // namespace qel::ui
