// Cell notes: the note prompt, deletion, the note line, the corner mark and the hover box. Notes are cleaned by
// the model on the way in; what is drawn is stripped of control characters again, as every text from a file is.

#include "ui/format/format.h"
#include "ui/format/notecmds.h"

#include <algorithm>

#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"

namespace qel::ui {

namespace {

// Stands for a line break in the prompt, which has only one line. openNote puts it in when the
// prompt opens and turns it back on saving, so an arrow typed by hand is also stored as a line
// break.
constexpr std::string_view lineBreak = "↵";
constexpr int maxBoxLines = 8;
constexpr int maxBoxWidth = 32;
// The topmost screen line a floating box may start on, counted from 0; besideCell keeps boxes from
// covering the lines above it.
constexpr int firstGridLine = 4;

// Goes on after the inserted text, so a replacement that contains the searched text isn't replaced
// again. The searched text must not be empty, or the loop would never end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

int columnWidth(const grid& g, std::int64_t col) { return int(g.sheet->ColWidth(col)); }

}  // namespace

void openNote(Model& m) {
  m.clearSelection();
  Addr a = m.cur;
  // The sheet and cell are fixed when the prompt opens, so the note is saved there wherever the
  // cursor is later.
  sheet::Sheet* s = m.sheet;
  std::string text = replaceAll(s->Note(a), "\n", lineBreak);
  ui::prompt& p = openText(m, m.mode_, m.entry, "Note on " + a.String() + ":", text,
                           [s, a](Model& m, std::string typed) -> tui::Cmd {
                             // Must be read before SetNote, which overwrites the old note. Only a
                             // note that existed and is now empty is reported as deleted; an empty
                             // save on a bare cell stays silent.
                             bool had = !s->Note(a).empty();
                             std::string note = replaceAll(std::move(typed), lineBreak, "\n");
                             if (Status st = s->SetNote(a, note); !st) {
                               m.fail(st.error().Message());
                               return {};
                             }
                             // Saving an unchanged note makes no undo step, so the flag is
                             // synchronised and not simply set to true.
                             syncChanged(m);
                             if (had && s->Note(a).empty())
                               m.note = "Deleted the note on " + a.String() + "; Ctrl+Z brings it back";
                             return {};
                           });
  p.indicator = "NOTE";
  // Lets Shift+Enter put a line break into the text.
  p.breaks = true;
  // Typing adds to the existing note instead of replacing it.
  p.fresh = false;
}

void deleteNotes(Model& m) {
  Rect r = m.selection();
  std::int64_t n = m.sheet->ClearNotes(r);
  // Nothing was deleted, so the changed flag is left as it was.
  if (n == 0) {
    m.note = "No notes in " + r.String();
    return;
  }
  m.changed = true;
  m.note = n == 1 ? std::string("Deleted 1 note") : "Deleted " + std::to_string(n) + " notes";
}

std::string noteLine(const grid& g, const theme::Theme& th) {
  std::string note = g.sheet->Note(g.cur);
  if (note.empty()) return {};
  std::string out = th.Key.Render("Note") + "  ";
  // Control characters go before any styling is added, since the styles use escape sequences
  // themselves. The second argument keeps the line breaks, which the loop below turns into arrows.
  std::string clean = tui::StripControls(note, true);
  std::string arrow = " " + th.Muted.Render(std::string(lineBreak)) + " ";
  std::size_t from = 0;
  for (std::size_t at; (at = clean.find('\n', from)) != std::string::npos; from = at + 1)
    out += clean.substr(from, at - from) + arrow;
  return out + clean.substr(from);
}

std::string noteMark(const grid& g, const theme::Theme& th, std::string text, std::int64_t col, bool highlighted,
                     const tui::Style& st) {
  int w = columnWidth(g, col);
  // In a column one wide the mark would take the place of the whole text, so the text is kept and
  // the mark left out.
  if (w < 2) return text;
  // The mark takes the last column: at width 10, "1234567890" becomes "123456789" and the mark. On
  // a highlighted cell it takes the cell's style, so the highlight isn't broken.
  return tui::Cut(text, w - 1) + (highlighted ? st : th.NoteMark).Render("▝");
}

overlay::Box besideCell(const grid& g, std::string id, Addr cell, std::vector<std::string> lines) {
  // The first line gives the width for the whole box, so all lines must be equally wide.
  int w = lines.empty() ? 0 : tui::Width(lines.front());
  int n = int(lines.size());
  auto [x, y] = g.cellPos(cell);
  int cw = columnWidth(g, cell.Col);
  int left = x + cw;
  // If the box doesn't fit to the right of the cell, it goes to the left. With the cell at 60, a
  // column of 10, a box of 34 and a screen of 80, 70 + 34 is too wide, so it starts at 60 - 34 =
  // 26.
  if (left + w > g.width) left = std::max(0, x - w);
  left = std::max(0, std::min(left, g.width - w));
  // Moves the box up until one screen line stays free below it: 5 lines on a height of 24 start at
  // 18 at the latest. The first grid line is the stronger bound, so a very tall box runs over the
  // bottom instead of the top. A cell without a screen line counts as being on the first one.
  int top = std::max({0, std::min(y.value_or(firstGridLine), g.height - n - 1), firstGridLine});
  return overlay::Box{std::move(id), left, top, std::move(lines)};
}

std::optional<overlay::Box> noteBox(const mouseState& mouse, const grid& g, mode md, const theme::Theme& th) {
  int k = mouse.hover.kind;
  if (k != HitCell && k != HitCheckbox && k != HitDropdown) return std::nullopt;
  // The box would be in the way while something is typed or dragged, so it shows in READY mode
  // only.
  if (md != ModeReady || mouse.drag != mouseState::DragNone) return std::nullopt;
  Addr cell = mouse.hover.addr;
  std::string note = tui::StripControls(g.sheet->Note(cell), true);
  if (note.empty()) return std::nullopt;
  // The box takes up to 32 columns, or the screen's width less 2; at 7 or fewer there is no box.
  // Text wraps at b - 2, which leaves a space on each side.
  int b = std::min(g.width - 2, maxBoxWidth);
  if (b <= 7) return std::nullopt;
  std::vector<std::string> wrapped = tui::Wrap(note, b - 2);
  if (int(wrapped.size()) > maxBoxLines) {
    // Keeps the first 8 lines and marks the cut on the last one. Cutting to b - 3 leaves a column
    // for the ellipsis, so at b = 32 the line is at most 29 + 1 = 30 wide, the same as the others.
    wrapped.resize(maxBoxLines);
    wrapped.back() = tui::Cut(wrapped.back(), b - 3) + "…";
  }
  std::vector<std::string> lines;
  for (std::string& l : wrapped) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    lines.push_back(th.MenuBar.Render(theme::PadRight(" " + l, b)));
  }
  return besideCell(g, "note", cell, theme::Frame(th, b, "Note", "", lines));
}

void registerNotes(registry& t) {
  command& edit = t.add("note.edit", "Note", "Add or edit the active cell's note, shown when the cell is active or hovered",
                        0, [](Model& m) -> tui::Cmd {
                          openNote(m);
                          return {};
                        });
  // Editing concerns the active cell, while deletion below concerns the whole selection, so the
  // two commands give different targets.
  edit.edits = cellTarget;
  command& del = t.add("note.delete", "Delete notes", "Delete the notes of the selected cells", 0,
                       [](Model& m) -> tui::Cmd {
                         deleteNotes(m);
                         return {};
                       });
  del.edits = [](Model& m) { return m.selection(); };
  t.bind("shift+f2", "note.edit");
}

}  // namespace qel::ui
