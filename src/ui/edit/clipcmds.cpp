// The clipboard: copy and cut of the selection, paste with references moved or values only, the move of a cut,
// the system clipboard's tab-separated text, and text pasted by the terminal.

#include "ui/checks.h"
#include "ui/edit/edit.h"
#include "ui/edit/clipcmds.h"

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "sheet/edit/clip.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "tui/program.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/labels.h"
#include "ui/paste.h"
#include "ui/recorder.h"
#include "ui/widgets/draw/draw.h"
#include "ui/edit/editcmds.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

constexpr std::string_view tooMany = "That would write more cells than max-cells allows (see File > Settings)";
constexpr std::string_view noFit = "The paste doesn't fit: it would go past the edge of the sheet";

// Tabs and line ends would otherwise split the cell, and a leading quote would be read as opening
// a quoted one. A quote further in, as in 5" pipe, needs nothing, because parseTSV gives it a
// meaning only at the start of a cell.
bool needsQuotes(std::string_view cell) {
  return cell.find_first_of("\t\n\r") != std::string_view::npos || (!cell.empty() && cell.front() == '"');
}

// Removes one line feed at the end, then one carriage return.
std::string_view trimEnd(std::string_view text) {
  // The line feed must go first so that a final CR LF is removed whole. Only one line end goes:
  // "a\n\n" keeps a line feed and so still counts as a table of two rows.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Callers pass trimmed text, so one line copied with its line end is still a single entry and not
// a table.
bool isTable(std::string_view rest) { return rest.find_first_of("\t\n\r") != std::string_view::npos; }

std::pair<std::int64_t, std::int64_t> extent(const std::vector<std::vector<std::string>>& rows) {
  std::size_t w = 0;
  // Rows may differ in length; the longest sets the width.
  for (const auto& r : rows) w = std::max(w, r.size());
  return {std::int64_t(w), std::int64_t(rows.size())};
}

bool sheetAlive(Model& m, sheet::Sheet* s) {
  // The pointer may belong to a deleted sheet, so it is only compared with the living ones and
  // never followed.
  std::vector<sheet::Sheet*> all = m.book()->Sheets();
  return std::find(all.begin(), all.end(), s) != all.end();
}

}  // namespace

std::string formatTSV(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += '\n';
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += '\t';
      const std::string& cell = rows[r][c];
      if (!needsQuotes(cell)) {
        out += cell;
        continue;
      }
      // Quotes inside are doubled: a cell holding "a" with its quotes is written as """a""".
      out += '"';
      for (char ch : cell) {
        if (ch == '"') out += '"';
        out += ch;
      }
      out += '"';
    }
  }
  return out;
}

std::vector<std::vector<std::string>> parseTSV(std::string_view text) {
  // Starting with one row means that even empty text gives one row with one empty cell.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  // fresh is true until the first character of a cell has been read; only then can a quote open a
  // quoted cell.
  bool quoted = false, fresh = true;
  auto endCell = [&](bool endsRow) {
    rows.back().push_back(std::move(cell));
    // A moved-from string has no guaranteed content, so it is cleared before the next cell.
    cell.clear();
    fresh = true;
    if (endsRow) rows.emplace_back();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          ++i;
        } else {
          // The cell goes on after its closing quote, and what follows is added plainly: "a"b
          // becomes ab.
          quoted = false;
        }
      } else {
        cell += ch;
      }
      continue;
    }
    if (ch == '"' && fresh) {
      quoted = true;
      fresh = false;
      continue;
    }
    fresh = false;
    if (ch == '\t') {
      endCell(false);
    } else if (ch == '\n' || ch == '\r') {
      // Terminals and tmux paste lines ended by CR alone, Windows programs by CR LF: each ends one row as LF does.
      // A CR that ends the text only ends the last row, as the CR of the last row's CR LF did.
      if (ch == '\r' && i + 1 == text.size()) break;
      // There is a next character here, since a CR at the very end has already left the loop.
      if (ch == '\r' && text[i + 1] == '\n') ++i;
      endCell(true);
    } else {
      cell += ch;
    }
  }
  // The last cell has no separator behind it. A quote never closed ends here too, with the rest of
  // the text in its cell. Text ending in a line feed gains a row with one empty cell, which is why
  // callers trim first.
  endCell(false);
  return rows;
}

std::string labelOf(const clipboard& copied, const grid& g, Rect r) {
  if (copied.sheet && copied.sheet != g.sheet) return formula::Qualified(copied.sheet->Name(), r);
  return r.String();
}

tui::Cmd copyCells(Model& m, bool cut) {
  Rect sel = m.selection();
  auto clip = std::make_shared<sheet::Clip>(m.sheet->Copy(sel.From, sel.To));
  // Ctrl+V reads this clip and not the system clipboard, so it is stored before the text form is
  // tried and works even when there is none.
  m.copied = {clip, m.sheet, cut, true, false};
  std::vector<std::vector<std::string>> rows = clip->TextIn(m.widgets.Locale());
  bool anyInput = std::any_of(clip->cells.begin(), clip->cells.end(), [](const auto& c) { return !c.second.Input.empty(); });
  // No rows although some cell has input means the text form was given up for size. A range
  // without input goes on and sends empty text.
  if (rows.empty() && anyInput) {
    m.note = "Copied; too many cells for the system clipboard, but Ctrl+V pastes them here";
    return {};
  }
  std::string seq = tui::ClipboardSequence(formatTSV(rows));
  // Inside tmux the sequence goes to tmux (which keeps it when set-clipboard is on) and, wrapped, past it to the
  // terminal outside.
  if (m.term.tmux) return tui::Raw(seq + m.term.wrap(seq));
  return tui::Raw(seq);
}

void pasteCells(Model& m, bool valuesOnly) {
  ui::clipboard& cb = m.copied;
  if (!cb.clip) {
    m.note = "Nothing to paste: copy with Ctrl+C first";
    return;
  }
  Rect sel = m.selection();
  // Pasting only the values of a cut is no move: it takes the ordinary path below and the cut
  // cells stay where they are.
  if (cb.cut && !valuesOnly) {
    // Clip and sheet are saved before the reset, which would otherwise drop them. The cut is used
    // up from here on, so after a failed move the cells must be cut again.
    std::shared_ptr<const sheet::Clip> clip = cb.clip;
    sheet::Sheet* from = cb.sheet;
    cb = {};
    if (!sheetAlive(m, from)) {
      m.note = "Nothing to move: the cut cells' sheet was deleted";
      return;
    }
    Rect src = clip->MoveRange(m.cur);
    // On a big sheet a move takes a while (its cells, and the formulas that read them), which no Esc stops: the
    // screen names it, and offers Esc only for the recalculation after it.
    if (from->cells().len() >= Model::longCells) {
      // Both ends are included: B2:C4 gives 2 columns by 3 rows, 6 cells.
      std::int64_t cells = (src.To.Col - src.From.Col + 1) * (src.To.Row - src.From.Row + 1);
      m.workOn("Moving " + transfer::Thousands(cells) + (cells == 1 ? " cell…" : " cells…"));
    }
    auto r = from->MoveTo(m.sheet, src.From, src.To, m.cur);
    if (!r) {
      m.fail(r.error().Message());
      return;
    }
    m.changed = true;
    m.selectRect(r->From, r->To);
    // The source is named with its sheet only when the move crossed sheets.
    std::string label = from != m.sheet ? formula::Qualified(from->Name(), src) : src.String();
    m.note = "Moved " + label + " to " + r->String();
    return;
  }
  // Paste changes the book, and clipAfterUpdate would then take the copy marker away; keep spares
  // it for this one update, so the same cells can be pasted again.
  cb.keep = true;
  auto r = writeChecked(m, "Paste", [&] { return m.sheet->Paste(*cb.clip, sel.From, sel.To, valuesOnly); });
  if (!r) return;
  m.changed = true;
  m.selectRect(r->From, r->To);
  m.note = std::string(valuesOnly ? "Pasted values into " : "Pasted ") + countCells(*r) + " at " + r->String();
}

Rect pasteTextRange(Addr cursor, std::string_view text) {
  std::string_view rest = trimEnd(text);
  if (!isTable(rest)) return {cursor, cursor};
  auto [w, h] = extent(parseTSV(rest));
  // Cut off at the last column and row, where pasteText refuses instead. Two columns pasted at the
  // last one give a range of just that column.
  return {cursor,
          {std::min(cursor.Col + w - 1, formula::MaxCols - 1), std::min(cursor.Row + h - 1, formula::MaxRows - 1)}};
}

bool pasteText(Model& m, std::string_view text) {
  std::string_view rest = trimEnd(text);
  // False means "not a table", and handlePaste then starts an entry. Every later exit returns
  // true, refusals included, so a table that was turned down never ends up in the entry line.
  if (!isTable(rest)) return false;
  std::vector<std::vector<std::string>> rows = parseTSV(rest);
  auto [w, h] = extent(rows);
  // The full rectangle counts, gaps included: rows of 3 and 1 cells make 6.
  if (w * h > sheet::MaxCells()) {
    m.fail(tooMany);
    return true;
  }
  Addr from = m.cur;
  // from.Col + w is one past the last column written, so being equal to MaxCols still fits.
  if (from.Col + w > formula::MaxCols || from.Row + h > formula::MaxRows) {
    m.fail(noFit);
    return true;
  }
  Rect target{from, {from.Col + w - 1, from.Row + h - 1}};
  // Asked before the first write, for the whole target.
  if (m.refuseEdit(target, false)) return true;
  sheet::Sheet* s = m.sheet;
  auto done = writeChecked(m, "Paste", [&]() -> Result<Rect> {
    // All cells are written in one batch under one change, whose label names the whole target.
    Status st = s->Batch(
      [&]() -> Status {
        for (std::int64_t r = 0; r < h; ++r)
          for (std::int64_t c = 0; c < w; ++c) {
            const auto& row = rows[std::size_t(r)];
            // Short rows are filled up with empty text, so the cells there are overwritten too.
            std::string cell = std::size_t(c) < row.size() ? row[std::size_t(c)] : std::string();
            Addr a{from.Col + c, from.Row + r};
            // A text that can't be entered as typed (a broken formula) still lands, as text.
            if (!s->Set(a, storedEntry(*entrySheet(m.entry, m), cell))) QEL_TRY(s->Set(a, "'" + cell));
          }
        return {};
      },
      sheet::Change{"paste into " + target.String(), target, s});
    if (!st) return std::unexpected(st.error());
    return target;
  });
  if (!done) return true;
  m.changed = true;
  m.selectRect(target.From, target.To);
  m.note = "Pasted " + countCells(target) + " at " + target.String();
  return true;
}

tui::Cmd handlePaste(Model& m, std::string_view text) {
  switch (m.mode_) {
    case ModeReady: {
      flushRecording(m.macros, m);
      // The state is compared afterwards so that a paste that was refused or changed nothing is
      // not recorded.
      std::int64_t before = m.sheet->StateID();
      if (pasteText(m, text)) {
        if (m.mode_ != ModeError && m.sheet->StateID() != before) recordPaste(m.macros, m, text);
        return {};
      }
      // A single line is not written to the cell but opens an entry with it, still to be
      // committed. Blank text does nothing.
      std::string_view word = TrimSpace(text);
      if (!word.empty()) m.startEntry(ModeEnter, word);
      return {};
    }
    case ModeEnter:
    // While typing, the text goes in at the caret untrimmed, and tabs do not spread it over cells.
    case ModeEdit: m.entry.line.Insert(text); return {};
    case ModeMenu:
      // Only a text overlay takes pasted text, and it must be told, since the line was changed
      // without its knowledge.
      if (auto* t = dynamic_cast<overlay::Text*>(m.overlay.get())) {
        m.entry.line.Insert(text);
        t->Changed();
      }
      return {};
    case ModePrompt:
      if (m.prompt) m.prompt->paste(m.entry.line, text);
      return {};
    default: return {};
  }
}

std::string clipLine(const Model& m) {
  const ui::clipboard& cb = m.copied;
  // A clip without its marker can still be pasted but is no longer announced.
  if (!cb.clip || !cb.marked) return {};
  std::string label = labelOf(m.copied, m, cb.clip->Range);
  if (cb.cut) {
    std::vector<std::string> hints = {"Ctrl+V", "move here", "Esc", "cancel"};
    return (tui::Styled::Plain("Cut " + label + "   ") + theme::KeyHints(m.th, hints)).Str();
  }
  tui::Styled copied = tui::Styled::Plain("Copied " + label + "   ");
  std::vector<std::string> full = {"Ctrl+V", "paste", "Ctrl+Shift+V", "paste values", "Esc", "clear"};
  // The full hints are used only if they fit the width; the short ones are not measured again.
  if (tui::Styled line = copied + theme::KeyHints(m.th, full); line.Width() <= m.width) return line.Str();
  std::vector<std::string> shortHints = {"Ctrl+V", "paste", "Esc", "clear"};
  return (copied + theme::KeyHints(m.th, shortHints)).Str();
}

void clipAfterUpdate(ui::clipboard& copied, bool bookChanged) {
  ui::clipboard& cb = copied;
  // A change to the book other than a paste removes the marker. A cut is forgotten altogether,
  // while a copy stays ready for Ctrl+V.
  if (bookChanged && !cb.keep) {
    if (cb.cut) cb = {};
    cb.marked = false;
  }
  // Cleared on every update, so the exception made by a paste never covers a later edit.
  cb.keep = false;
}

void clipCancel(clipboard& copied) {
  // A cancelled cut leaves nothing to paste; a cancelled copy loses only its marker.
  if (copied.cut) copied = {};
  copied.marked = false;
}

void registerClip(registry& t) {
  t.add("select.none", "Deselect", "Collapse the selection and clear the copy marker", 1, [](Model& m) -> tui::Cmd {
    m.clearSelection();
    clipCancel(m.copied);
    return {};
  });
  t.add("edit.copy", "Copy", "Copy the selection", 0, [](Model& m) { return copyCells(m, false); });
  t.add("edit.cut", "Cut", "Cut the selection, to move it where you paste", 0,
        [](Model& m) { return copyCells(m, true); })
      .edits = [](Model& m) { return m.selection(); };
  t.add("edit.paste", "Paste", "Paste into the selection, adjusting references", 0, [](Model& m) -> tui::Cmd {
     pasteCells(m, false);
     return {};
   }).edits = [](Model& m) { return pasteTarget(m, m.copied); };
  t.add("edit.paste_values", "Paste values only", "Paste the copied values without formulas", 0,
        [](Model& m) -> tui::Cmd {
          pasteCells(m, true);
          return {};
        })
      .edits = [](Model& m) { return pasteTarget(m, m.copied); };
  for (auto [key, id] : {std::pair{"ctrl+c", "edit.copy"}, {"ctrl+x", "edit.cut"}, {"ctrl+v", "edit.paste"},
                         {"ctrl+shift+v", "edit.paste_values"}})
    t.bind(key, id);
  // The chord can also arrive spelled with a capital V, and it has to reach the same binding.
  t.keyAliases["ctrl+V"] = "ctrl+shift+v";
}

}  // namespace qel::ui
