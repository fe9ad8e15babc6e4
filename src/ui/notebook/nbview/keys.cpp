// Keys, pasted text and the mouse: command mode moves the selection between cells and outputs and runs the key
// map's commands (two-key sequences included), edit mode types into the cell editor, and a full-screen output
// takes every key while it is open.

#include <algorithm>

#include "tui/width.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui::nbview {

// Routes keys, pastes and mouse events to whichever part of the view is active: an open
// full-screen output first, then the cell editor, then command mode. Command mode works on shared
// state: sel is the selected cell, anchor the fixed end of a range or -1, onOut whether the
// selection is on the output, and top the first line in view. Typing ends in changed() or rest(),
// whose commands must reach the caller for checks and hovers to follow. StopEdit and Commit write
// the editor's text back through h->Edit.
KeyMap DefaultKeys() {
  return {{"enter", "nb.edit"},
          {"shift+enter", "nb.run_next"},
          {"ctrl+enter", "nb.run"},
          {"r", "nb.run"},
          {"alt+enter", "nb.run_insert"},
          {"a", "nb.insert_above"},
          {"b", "nb.insert_below"},
          {"!", "nb.add_code"},
          {"d d", "nb.delete"},
          {"m", "nb.to_note"},
          {"y", "nb.to_code"},
          {"z", "edit.undo"},
          {"c", "nb.copy"},
          {"x", "nb.cut"},
          {"v", "nb.paste"},
          {"V", "nb.paste_above"},
          {"o", "nb.toggle_output"},
          {"O", "nb.toggle_whole"},
          {"n", "nb.name"},
          {"G", "nb.send"},
          {"f", "nb.stream"},
          {"i i", "nb.stop"},
          {"0 0", "nb.restart"},
          {"f9", "nb.run_all"},
          {"alt+up", "nb.move_up"},
          {"alt+down", "nb.move_down"},
          {"ctrl+shift+up", "nb.move_up"},
          {"ctrl+shift+down", "nb.move_down"},
          {"ctrl+g", "nb.goto"}};
}

KeyMap DefaultEditKeys() {
  return {{"esc", "nb.command_mode"},
          {"shift+enter", "nb.run_next"},
          {"ctrl+enter", "nb.run"},
          {"alt+enter", "nb.run_insert"},
          {"f1", "nb.word_help"}};
}

std::pair<tui::Cmd, bool> View::Key(const tui::Key& k) {
  if (full) {
    if (full->Key(k)) full.reset();
    return {{}, true};
  }
  return edit.on ? editKey(k) : commandKey(k);
}

std::pair<tui::Cmd, bool> View::commandKey(const tui::Key& key) {
  std::string k = keyName(key);
  if (!pending.empty()) {
    // The first key is used up whether or not the second completes a sequence: after "d", a "j"
    // finds no "d j" and goes on as a plain move.
    std::string p = std::move(pending);
    pending.clear();
    if (auto it = Keys.find(p + " " + k); it != Keys.end()) return {h->Run(it->second), true};
  }
  if (k == "esc") return {{}, true};
  // Moves come before the key map, so a map entry for one of these keys alone isn't reached.
  if (move(k)) return {{}, true};
  for (const auto& [name, cmd] : Keys) {
    // "d" matches "d d" because a space follows it, while "c" doesn't match "ctrl+g". A key that
    // starts a sequence waits for the second one even if it is also bound alone, since this comes
    // before the plain lookup.
    if (name.size() > k.size() + 1 && name.starts_with(k) && name[k.size()] == ' ') {
      pending = k;
      return {{}, true};
    }
  }
  if (auto it = Keys.find(k); it != Keys.end()) return {h->Run(it->second), true};
  return {{}, false};
}

bool View::move(std::string_view k) {
  if (k == "j" || k == "down") {
    // An output under the selection scrolls first; the selection steps on only once it can't
    // scroll further.
    if (!scrollOut(1)) step(1);
  } else if (k == "k" || k == "up") {
    if (!scrollOut(-1)) step(-1);
  } else if (k == "J" || k == "shift+down") {
    extend(1);
  } else if (k == "K" || k == "shift+up") {
    extend(-1);
  } else if (k == "home" || k == "ctrl+home") {
    Select(0, false);
  } else if (k == "end" || k == "ctrl+end") {
    Select(std::max<std::int64_t>(0, static_cast<std::int64_t>(cells_().size()) - 1), false);
  } else if (k == "pgup") {
    // Pages move one line less than the height, so one line stays in view. selectAtTop then bounds
    // top.
    top = std::max<std::int64_t>(0, top - (height - 1));
    selectAtTop();
  } else if (k == "pgdown") {
    top += height - 1;
    selectAtTop();
  } else {
    return false;
  }
  return true;
}

// Walks through two stops per cell, the source and then its output, leaving out an output of
// height 0. Going up enters the previous cell at its output, so the path is the same both ways.
void View::step(int d) {
  auto cells = cells_();
  if (cells.empty()) return;
  clamp(cells);
  anchor = -1;
  auto n = static_cast<std::int64_t>(cells.size());
  const auto& c = cells[static_cast<std::size_t>(sel)];
  if (d > 0) {
    if (!onOut && outHeight(c) > 0) {
      onOut = true;
    } else if (sel < n - 1) {
      ++sel;
      onOut = false;
    }
  } else {
    if (onOut) {
      onOut = false;
    } else if (sel > 0) {
      --sel;
      onOut = outHeight(cells[static_cast<std::size_t>(sel)]) > 0;
    }
  }
  follow();
}

void View::extend(int d) {
  auto cells = cells_();
  auto n = static_cast<std::int64_t>(cells.size());
  if (n == 0 || sel + d < 0 || sel + d >= n) return;
  // The anchor stays where the range began: from cell 2, two steps down leave anchor at 2 and sel
  // at 4.
  if (anchor < 0) anchor = sel;
  sel += d;
  onOut = false;
  clamp(cells);
  follow();
}

bool View::scrollOut(std::int64_t n) {
  auto cells = cells_();
  clamp(cells);
  if (cells.empty() || !onOut) return false;
  return scrollBy(sel, n);
}

// Returns whether anything moved. On false, the callers pass the movement on to the selection or
// the page, so an output at its end doesn't trap the keys or the wheel.
bool View::scrollBy(std::int64_t cell, std::int64_t n) {
  auto cells = cells_();
  if (cell < 0 || cell >= static_cast<std::int64_t>(cells.size())) return false;
  const auto& c = cells[static_cast<std::size_t>(cell)];
  if (Hidden(c.ID)) return false;
  auto sh = shown(c);
  bool grid = sh->grid && (sh->kind == outTable || sh->kind == outRecord);
  // A whole output has nothing to scroll, except for a grid that has been entered.
  if (Whole(c.ID) && !(grid && sh->grid->Entered())) return false;
  if (grid) return sh->grid->Scroll(n);
  std::int64_t cur = 0;
  if (auto it = folds.find(c.ID); it != folds.end()) cur = it->second->scroll;
  std::int64_t next = std::clamp<std::int64_t>(cur + n, 0, sh->maxScroll(false, outWidth()));
  if (next == cur) return false;
  foldOf(c.ID).scroll = next;
  return true;
}

void View::selectAtTop() {
  auto cells = cells_();
  top = std::max<std::int64_t>(0, std::min(top, startOf(cells, static_cast<std::int64_t>(cells.size())) - height));
  anchor = -1;
  onOut = false;
  std::int64_t s = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (s >= top) {
      sel = static_cast<std::int64_t>(i);
      return;
    }
    s += blockOf(static_cast<std::int64_t>(i), cells[i]).size();
  }
  sel = cells.empty() ? 0 : static_cast<std::int64_t>(cells.size()) - 1;
}

std::pair<tui::Cmd, bool> View::editKey(const tui::Key& key) {
  std::string k = keyName(key);
  if (!edit.comp.empty()) {
    auto n = static_cast<int>(edit.comp.size());
    if (k == "up" || k == "ctrl+p" || k == "shift+tab") {
      // n is added before the remainder because -1 % n is negative in C++: from 0, up wraps to the
      // last candidate.
      edit.compSel = (edit.compSel + n - 1) % n;
      return {{}, true};
    }
    if (k == "down" || k == "ctrl+n" || k == "tab") {
      edit.compSel = (edit.compSel + 1) % n;
      return {{}, true};
    }
    // With the list open, esc closes only the list; the editor's own binding for it is reached on
    // the next press.
    if (k == "esc") {
      edit.comp.clear();
      return {{}, true};
    }
    if (k == "enter") {
      complete();
      follow();
      return {changed(), true};
    }
    // Any other key closes the list and is then handled as usual, so typing goes on without a
    // break.
    edit.comp.clear();
  }
  if (auto it = EditKeys.find(k); it != EditKeys.end()) return {h->Run(it->second), true};
  if (k == "tab") return {askCompletions(), true};
  std::u32string before = edit.area.Buf;
  int pos = edit.area.Pos;
  if (edit.area.Key(key, boxWidth())) {
    follow();
    if (edit.area.Buf != before) return {changed(), true};
    if (edit.area.Pos != pos) return {rest(), true};
    return {{}, true};
  }
  // Edit mode claims keys it has no use for, so they don't act as commands while typing.
  return {{}, true};
}

tui::Cmd View::Paste(std::string_view text) {
  if (!edit.on) return {};
  edit.area.InsertText(text);
  follow();
  return changed();
}

void View::resetEdit() {
  // Overwriting the editor would only drop its stop sources, so running requests are stopped
  // first.
  edit.cancel();
  edit = editor{};
}

tui::Cmd View::StartEdit() {
  auto cells = cells_();
  clamp(cells);
  if (cells.empty()) return {};
  full.reset();
  onOut = false;
  anchor = -1;
  resetEdit();
  const auto& c = cells[static_cast<std::size_t>(sel)];
  edit.on = true;
  edit.id = c.ID;
  edit.area.InsertText(c.Source);
  follow();
  return changed();
}

void View::StopEdit() {
  if (!edit.on) return;
  // The text and ID are taken before resetEdit wipes them.
  std::string text = lineedit::Utf8(edit.area.Buf);
  std::int64_t id = edit.id;
  resetEdit();
  for (const auto& c : cells_()) {
    if (c.ID == id) {
      // An unchanged cell isn't written, so opening and leaving the editor doesn't count as an
      // edit.
      if (c.Source != text) h->Edit(id, text);
      break;
    }
  }
  follow();
}

// Writes the text back as StopEdit does but leaves the editor open, with its caret and
// completions.
void View::Commit() {
  if (!edit.on) return;
  std::string text = lineedit::Utf8(edit.area.Buf);
  for (const auto& c : cells_()) {
    if (c.ID == edit.id) {
      if (c.Source != text) h->Edit(edit.id, text);
      return;
    }
  }
}

std::string View::outputSummary(const notebook::Cell& c) {
  auto sh = shown(c);
  switch (sh->kind) {
    case outTable:
      return "a table: " + counted(sh->total, "row") + ", " + counted(sh->cols, "column");
    case outRecord:
      return "a record: " + counted(sh->total, "field");
    case outList:
      return "a list: " + counted(sh->total, "item");
    case outText:
      return "text: " + counted(sh->total, "line");
    case outError:
      return "an error";
    case outUnsaved:
      return "not saved in the file; run the cell to see it";
    default:
      return "a value";
  }
}

std::pair<std::string, std::string> View::Head() {
  auto cells = cells_();
  clamp(cells);
  if (cells.empty()) return {"empty", ""};
  const auto& c = cells[static_cast<std::size_t>(sel)];
  std::string name = notebook::Name(c);
  std::string title = name.empty() ? "cell " + std::to_string(sel + 1) : name;
  if (c.Kind == notebook::Kind::Note) return {title, "Markdown"};
  if (onOut) return {title, outputSummary(c)};
  notebook::Source src = notebook::Parse(c);
  std::vector<std::string> reads;
  for (const auto& r : src.Refs()) reads.push_back("$" + r);
  if (src.ReadsSelection()) reads.push_back("$selection");
  for (const auto& r : src.Ranges) {
    reads.push_back(src.Text.substr(static_cast<std::size_t>(r.From), static_cast<std::size_t>(r.To - r.From)));
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string o;
    for (const auto& p : v) o += (o.empty() ? "" : ", ") + p;
    return o;
  };
  std::string d = reads.empty() ? "a nushell pipeline" : "reads " + join(reads);
  std::vector<std::string> sets;
  // The cell's own name is left out, since the "read as" part below already tells it.
  for (const auto& a : src.Assigned())
    if (a != name) sets.push_back("$" + a);
  if (!sets.empty()) d += "; sets " + join(sets);
  if (!name.empty()) d += "; read as $" + name + ", nu." + name + " in formulas";
  return {clean(title), clean(d)};
}

// --- Mouse -----------------------------------------------------------------------------------------------------

std::optional<hit> View::hitAt(int y) {
  std::int64_t line = y + top;
  if (line < 0) return std::nullopt;
  auto cells = cells_();
  std::int64_t s = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    block b = blockOf(static_cast<std::int64_t>(i), cells[i]);
    if (line < s + b.size()) {
      std::int64_t j = line - s;
      hit r{static_cast<std::int64_t>(i), rowGap, 0};
      if (j < b.boxed) {
        r.kind = rowTop;
      } else if (j < b.boxed + b.source) {
        r.kind = rowSource;
        r.line = j - b.boxed;
      } else if (j < b.source + 2 * b.boxed) {
        r.kind = rowBottom;
      } else if (j < b.source + 2 * b.boxed + b.output) {
        r.kind = rowOutput;
        r.line = j - b.source - 2 * b.boxed;
      }
      return r;
    }
    s += b.size();
  }
  return std::nullopt;
}

tui::Cmd View::Click(int x, int y, bool shift) {
  if (full) return {};
  auto hh = hitAt(y);
  if (!hh) return {};
  auto cells = cells_();
  const auto& c = cells[static_cast<std::size_t>(hh->cell)];
  int B = boxWidth();
  bool isEdited = edit.on && edit.id == c.ID;
  // A click inside the open editor only moves the caret and must return before StopEdit below.
  // Text starts at column 12, the offset Cursor() adds.
  if (isEdited && hh->kind == rowSource && x > 10 && x < B + 13) {
    edit.area.Place(B, static_cast<int>(hh->line), x - 12);
    follow();
    return rest();
  }
  auto t = now();
  // A double click needs the same cell and the same kind of row within 400 ms, and no shift.
  bool dbl =
      !shift && lastTap.cell == hh->cell && lastTap.kind == hh->kind && t - lastTap.at < std::chrono::milliseconds(400);
  lastTap = tap{t, hh->cell, hh->kind};
  bool canEdit = editable(c);
  // The cases below act outside the open editor, so its text is written back first; a click on the
  // run button then runs the cell as typed.
  StopEdit();
  if (shift) {
    SelectRange(anchor >= 0 ? anchor : sel, hh->cell);
    return {};
  }
  if (hh->kind == rowSource && hh->line == 0 && canEdit && c.Kind == notebook::Kind::Code &&
      (x == B + 14 || x == B + 15)) {
    Select(hh->cell, false);
    return h->Run(h->State(c.ID).Running ? "nb.stop" : "nb.run");
  }
  if (hh->kind == rowOutput && x < 10) {
    Select(hh->cell, true);
    ToggleHidden();
    return {};
  }
  if (hh->kind == rowOutput) {
    Select(hh->cell, true);
    if (dbl) OpenFull();
    return {};
  }
  if (hh->kind == rowSource && canEdit && x > 10 && x < B + 13) {
    Select(hh->cell, false);
    tui::Cmd cmd = StartEdit();
    // Placed after StartEdit, which fills the editor anew and would lose the position.
    edit.area.Place(B, static_cast<int>(hh->line), x - 12);
    follow();
    return cmd;
  }
  Select(hh->cell, false);
  if (dbl && c.Kind == notebook::Kind::Note) return StartEdit();
  return {};
}

void View::RightClick(int y) {
  auto hh = hitAt(y);
  if (!hh) return;
  clamp();
  auto [a, b] = Range();
  // A click inside the selected range keeps it, so that it can be acted on as a whole.
  if (hh->cell < a || hh->cell > b) {
    StopEdit();
    Select(hh->cell, false);
  }
}

void View::Wheel(int y, int lines) {
  if (full) {
    if (auto g = full->Grid()) {
      g->Scroll(lines);
    } else {
      full->row += lines;
      full->settle();
    }
    return;
  }
  // The page scrolls only when the output under the pointer can't.
  if (auto hh = hitAt(y); hh && hh->kind == rowOutput && scrollBy(hh->cell, lines)) return;
  top = std::max<std::int64_t>(0, std::min(top + lines, total() - height));
}

std::optional<View::cursor> View::Cursor() {
  if (!edit.on) return std::nullopt;
  auto cells = cells_();
  clamp(cells);
  if (cells.empty()) return std::nullopt;
  auto [r, c] = edit.caret(boxWidth());
  std::int64_t y = startOf(cells, sel) + r + 1 - top;
  if (y < 0 || y >= height) return std::nullopt;
  return cursor{c + 12, static_cast<int>(y)};
}

}  // namespace qel::ui::nbview
