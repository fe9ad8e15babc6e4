// Around the cells: the toolbar in the formula bar's line, the context line under the body with its key hints,
// the place of the completion box, and the outline of the notebook's headings. Drawn fresh for every frame.

#include <algorithm>

#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui::nbview {

namespace {

// Takes a Kernel it doesn't use so that it fits the enabled test of a button.
bool hasCell(const View& v, const Kernel&) { return !v.h->Cells().empty(); }

}  // namespace

std::string KeyLabel(std::string_view key) {
  // A sequence of two keys is written without its space: "d d" becomes "dd".
  if (auto sp = key.find(' '); sp != std::string_view::npos) {
    return std::string(key.substr(0, sp)) + std::string(key.substr(sp + 1));
  }
  // Four bytes is the longest UTF-8 form of one character, so a single character of one column is
  // its own label; names of keys go on to the theme.
  if (tui::Width(key) == 1 && key.size() <= 4) return std::string(key);
  return theme::KeyLabel(key);
}

// Among several keys for a command the shortest name wins, then the first in byte order, so the
// label doesn't depend on the order of the map. An unbound command gives "".
std::string keyFor(const KeyMap& keys, std::string_view cmd) {
  std::vector<std::string> names;
  for (const auto& [k, c] : keys)
    if (c == cmd) names.push_back(k);
  if (names.empty()) return "";
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return KeyLabel(names[0]);
}

std::string View::hints(const KeyMap& keys, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> flat;
  for (const auto& [cmd, action] : pairs) {
    std::string k = keyFor(keys, cmd);
    // A command without a key is left out together with its action, which keeps flat in pairs of
    // key and words.
    if (k.empty()) continue;
    flat.push_back(k);
    flat.push_back(action);
  }
  return theme::KeyHints(th(), flat).Str();
}

std::vector<button> View::buttons() {
  auto canRun = [](const View& v, const Kernel& k) { return k.Off.empty() && hasCell(v, k); };
  auto busy = [](const View&, const Kernel& k) { return k.Busy || k.Waiting > 0; };
  auto always = [](const View&, const Kernel&) { return true; };
  auto canPaste = [](const View&, const Kernel& k) { return k.Clip > 0; };
  // Separators are told apart by their empty cmd: drawButton gives them the border's style and
  // ToolbarAt passes over them.
  auto separator = [](const View&, const Kernel&) { return false; };
  auto c = Cell();
  std::string kind = c && c->kind == notebook::Kind::Note ? "Markdown ▾" : "Code ▾";
  // The order matters beyond the drawing: layout takes keys and labels away from the right, so the
  // buttons at the left keep theirs longest. Without a cell the last button reads "Code ▾" and is
  // disabled.
  return {{"▶", "Run", "nb.run_next", canRun},
          {"■", "Stop", "nb.stop", busy},
          {"↻", "Restart", "nb.restart", hasCell},
          {"▶▶", "Run all", "nb.run_all", canRun},
          {"│", "", "", separator},
          {"+", "Add", "nb.insert_below", always},
          {"✂", "Cut", "nb.cut", hasCell},
          {"⧉", "Copy", "nb.copy", hasCell},
          {"⎘", "Paste", "nb.paste", canPaste},
          {"│", "", "", separator},
          {kind, "", "nb.kind", hasCell}};
}

std::vector<int> View::layout(const std::vector<button>& bs, int room, const Kernel& k) {
  (void)k;
  // Level 2 is icon, label and key, level 1 is icon and label, level 0 is the icon alone.
  std::vector<int> levels(bs.size(), 2);
  // Counts the margin of 1, a gap of 2 after each button, and for a key a space and 2 columns
  // around it. Keys of disabled buttons count too, though drawButton leaves them out, so a button
  // that turns on doesn't need more room than was planned.
  auto est = [&] {
    int w = 1;
    for (std::size_t i = 0; i < bs.size(); ++i) {
      const auto& b = bs[i];
      w += tui::Width(b.icon);
      if (levels[i] >= 1 && !b.label.empty()) w += 1 + tui::Width(b.label);
      std::string key = b.cmd.empty() ? "" : keyFor(Keys, b.cmd);
      if (levels[i] >= 2 && !key.empty()) w += 1 + tui::Width(key) + 2;
      w += 2;
    }
    return w;
  };
  // The first pass takes keys away from right to left, the second takes labels, and both stop as
  // soon as the estimate fits. Icons stay, so a very narrow room can still be exceeded.
  for (int from = 2; from >= 1; --from) {
    for (std::size_t i = bs.size(); i-- > 0 && est() > room;) {
      if (levels[i] == from) levels[i] = from - 1;
    }
  }
  return levels;
}

std::string View::drawButton(const button& b, int level, const Kernel& k) {
  if (b.cmd.empty()) return th().Border.Render(b.icon);
  std::string text = b.icon;
  if (level >= 1 && !b.label.empty()) text += " " + b.label;
  // Returns before the key is added: a disabled button is narrower than its level suggests, and
  // ToolbarAt measures this same text.
  if (!b.on(*this, k)) return th().Disabled.Render(text);
  std::string key = keyFor(Keys, b.cmd);
  if (level >= 2 && !key.empty()) text += " " + theme::Chip(th(), key);
  return text;
}

std::string View::status(const Kernel& k) {
  std::string t;
  tui::Style st = th().Hint;
  // The first match wins: off, then live streams, then busy or waiting. The number waiting is
  // given only while something is busy too.
  if (!k.Off.empty()) {
    t = "nu ⊘ off";
    st = th().Warning;
  } else if (k.Live > 0 && (k.Busy || k.Waiting > 0)) {
    t = "nu ● busy, " + std::to_string(k.Live) + " live";
  } else if (k.Live > 0) {
    t = "nu ● " + std::to_string(k.Live) + " live";
  } else if (k.Busy && k.Waiting > 0) {
    t = "nu ● busy, " + std::to_string(k.Waiting) + " waiting";
  } else if (k.Busy || k.Waiting > 0) {
    t = "nu ● busy";
  } else {
    t = "nu ○ idle";
    st = th().Muted;
  }
  std::string out = st.Render(t);
  if (k.Reactive) out = th().Muted.Render("reactive") + "  " + out;
  return out;
}

std::string View::Toolbar(int w) {
  if (full) {
    return " ◀ Back " + theme::Chip(th(), "Esc") + "   " + th().Title.Render(clean(full->Title)) +
           th().Muted.Render(", full-screen");
  }
  Kernel k = h->Kernel();
  std::string st = status(k);
  auto bs = buttons();
  // Two columns are held back beside the status, for the gap before it and the free one at the
  // right edge.
  auto levels = layout(bs, w - tui::Width(st) - 2, k);
  std::string line = " ";
  for (std::size_t i = 0; i < bs.size(); ++i) {
    if (i > 0) line += "  ";
    line += drawButton(bs[i], levels[i], k);
  }
  int room = w - tui::Width(line) - tui::Width(st) - 1;
  // The status is drawn in full or not at all; when drawn, it ends one column before the right
  // edge.
  if (room > 0) line += std::string(static_cast<std::size_t>(room), ' ') + st;
  return line;
}

// Returns the command under column x, "back" for the full screen's button, or "". It repeats the
// steps of Toolbar, so it needs the same w, and a change to margins or gaps there has to be made
// here as well.
std::string View::ToolbarAt(int x, int w) {
  if (full) return x >= 1 && x <= tui::Width("◀ Back") ? "back" : "";
  Kernel k = h->Kernel();
  std::string st = status(k);
  auto bs = buttons();
  auto levels = layout(bs, w - tui::Width(st) - 2, k);
  int col = 1;
  for (std::size_t i = 0; i < bs.size(); ++i) {
    int bw = tui::Width(drawButton(bs[i], levels[i], k));
    // A first button 8 columns wide covers columns 1 to 8 and the next starts at 11. A disabled
    // button answers with "" like the gaps.
    if (x >= col && x < col + bw && !bs[i].cmd.empty() && bs[i].on(*this, k)) return bs[i].cmd;
    col += bw + 2;
  }
  return "";
}

std::string View::selectedWords() {
  auto [a, b] = Range();
  if (a == b) return "the cell";
  // Both ends of the range belong to it: cells 2 to 4 are 3 cells.
  return std::to_string(b - a + 1) + " cells";
}

std::string View::missing(int room) {
  std::string m = h->Kernel().Missing;
  return m.empty() ? m : th().Warning.Render(tui::Truncate(clean(m), std::max(room, 1)));
}

std::pair<std::string, std::string> View::ContextLine() {
  // There is room for one message, so the order of the tests is their priority: full screen,
  // editing, a half-typed command, a range, a problem, a failure, and last what is selected.
  const auto& t = th();
  if (full) return full->ContextLine(t);
  if (edit.on) {
    std::string tab[] = {"Tab", "complete"};
    std::string R = hints(EditKeys, {{"nb.command_mode", "done"}}) + "  " + theme::KeyHints(t, tab).Str();
    std::string s = lineedit::Utf8(edit.area.Buf);
    auto c = static_cast<std::int64_t>(edit.area.Offset());
    // The positions in diags hold for the text they were made for; after another keystroke they
    // would point elsewhere, so they wait until the texts match again. The hover below follows the
    // same rule.
    if (edit.diagFor == s) {
      for (const auto& d : edit.diags) {
        // An empty span is widened by one: From = To = 5 still matches the caret at 5 and 6.
        if (d.From <= c && c <= std::max(d.To, d.From + 1)) return {t.Warning.Render(clean(d.Msg)), R};
      }
    }
    if (edit.hover && edit.hoverFor == s && !edit.hover->Text.empty() && edit.hover->From <= c && c <= edit.hover->To) {
      if (edit.hover->Help) R = hints(EditKeys, {{"nb.word_help", "help"}});
      return {hoverLine(t, width - tui::Width(R) - 6, *edit.hover), R};
    }
    return {missing(width - tui::Width(R) - 6), R};
  }
  std::string esc[] = {"Esc", "cancel"};
  if (pending == "d") return {t.Hint.Render("d again deletes " + selectedWords()), theme::KeyHints(t, esc).Str()};
  if (pending == "0") return {t.Hint.Render("0 again restarts: every output is cleared"), theme::KeyHints(t, esc).Str()};
  auto cells = cells_();
  // The selection may lie past the end if cells have gone, so it's limited before sel is used as
  // an index below.
  clamp(cells);
  if (cells.empty()) {
    std::string add = hints(Keys, {{"nb.insert_below", "add a cell"}});
    return {missing(width - tui::Width(add) - 6), add};
  }
  auto [a, b] = Range();
  if (a != b) {
    return {t.Hint.Render(selectedWords() + " selected"),
            hints(Keys, {{"nb.delete", "delete"}, {"nb.move_up", "move up"}, {"nb.move_down", "down"}})};
  }
  const auto& c = cells[static_cast<std::size_t>(sel)];
  nbview::State st = h->State(c.ID);
  if (!st.Problem.empty()) return {t.Warning.Render(clean(st.Problem)), ""};
  auto o = h->Output(c.ID);
  // With the focus on the output the error is in view there, and the line goes to the output's
  // summary and hints instead.
  if (o && !o->Err.empty() && !onOut) {
    return {t.Warning.Render("Failed: " + clean(o->Err)), hints(Keys, {{"nb.edit", "edit"}})};
  }
  if (onOut) {
    auto sh = shown(c);
    bool grid = sh->grid && (sh->kind == outTable || sh->kind == outRecord);
    return {t.Muted.Render(outputSummary(c)), hints(Keys, {{"nb.edit", grid ? "work in it" : "full-screen"},
                                                           {"nb.toggle_output", "hide"},
                                                           {"nb.toggle_whole", "whole"},
                                                           {"nb.send", "to a sheet"}})};
  }
  auto [title, desc] = Head();
  std::string sel2[] = {"Shift+↑↓", "select"};
  return {t.Muted.Render(title + ": " + desc), hints(Keys, {{"nb.edit", "edit"}}) + "  " + theme::KeyHints(t, sel2).Str()};
}

std::string View::Rule(std::string_view left, std::string_view right, int w) {
  std::string l;
  if (!left.empty()) l = " " + tui::Truncate(left, std::max(1, w - 2)) + " ";
  std::string r;
  // The 4 are the spaces around both texts. If they don't fit the right text is dropped whole,
  // while the left one is shortened. With w = 40 and texts of 10 and 8, 18 columns of rule remain.
  if (!right.empty() && w >= tui::Width(left) + tui::Width(right) + 4) r = " " + std::string(right) + " ";
  int fill = std::max(0, w - tui::Width(l) - tui::Width(r));
  std::string line;
  for (int i = 0; i < fill; ++i) line += "─";
  return l + th().Border.Render(line) + r;
}

std::vector<overlay::Box> View::Boxes(int y) {
  if (!edit.on) return {};
  auto lines = completionBox(th());
  if (!lines || lines->empty()) return {};
  auto cur = Cursor();
  if (!cur) return {};
  overlay::Box b;
  b.ID = "nbcomplete";
  b.Lines = *lines;
  int bw = b.Width();
  b.X = std::max(0, std::min(cur->x, width - bw));
  int ht = b.Height();
  // Below the caret if the box fits in the body, otherwise above it: with a height of 20, the
  // caret in row 17 and a box of 5, it covers rows 12 to 16. y is added as the offset of the body.
  if (cur->y + 1 + ht <= height) {
    b.Y = y + cur->y + 1;
  } else {
    b.Y = y + std::max(0, cur->y - ht);
  }
  return {b};
}

// --- Outline -----------------------------------------------------------------------------------------------------

namespace {

// Calls f once per line until it returns false. An empty text counts as one empty line, and so
// does what follows a final newline. The views passed to f point into s.
template <typename F>
void eachLine(std::string_view s, F&& f) {
  std::size_t at = 0;
  while (true) {
    std::size_t nl = s.find('\n', at);
    if (!f(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at))) return;
    if (nl == std::string_view::npos) return;
    at = nl + 1;
  }
}

}  // namespace

std::vector<Entry> headings(std::int64_t cell, std::string_view source) {
  std::vector<Entry> out;
  bool fence = false;
  eachLine(source, [&](std::string_view raw) {
    std::string_view t = trimmed(raw);
    if (t.starts_with("```")) {
      // A line starting with three backticks opens or closes a code block, so a "# comment" inside
      // one isn't taken for a heading.
      fence = !fence;
      return true;
    }
    if (fence) return true;
    std::size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    // One to six # and then a space: "## Plan" is level 2, while "#Plan" and seven # are plain
    // text. The size is tested before t[n] is read.
    if (n >= 1 && n <= 6 && n < t.size() && t[n] == ' ') {
      std::string_view title = trimmed(t.substr(n + 1));
      if (!title.empty()) out.push_back({cell, static_cast<int>(n), clean(title)});
    }
    return true;
  });
  return out;
}

std::string firstLine(std::string_view source) {
  std::string found;
  eachLine(source, [&](std::string_view raw) {
    std::string_view t = trimmed(raw);
    if (t.empty()) return true;
    found = tui::Truncate(clean(t), 56);
    return false;
  });
  return found.empty() ? "(empty)" : found;
}

std::vector<Entry> View::Outline(bool all) {
  std::vector<Entry> out;
  auto cells = cells_();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& c = cells[i];
    auto idx = static_cast<std::int64_t>(i);
    std::vector<Entry> hs;
    if (c.Kind == notebook::Kind::Note) hs = headings(idx, c.Source);
    out.insert(out.end(), hs.begin(), hs.end());
    // Level 0 marks a cell that has no heading. The number in an entry is the cell's place in the
    // list, not its ID.
    if (all && hs.empty()) out.push_back({idx, 0, firstLine(c.Source)});
  }
  return out;
}

}  // namespace qel::ui::nbview
