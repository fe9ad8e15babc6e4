// One frame of the full-screen program: the menu bar, formula bar, context line, the grid, the status line with
// the sheet tabs, the fill of every bar with its row style, and the frame's settings.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "locale/locale.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/decor.h"
#include "ui/hooks.h"
#include "ui/linecache.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

// The line of the first feature of the list that gives one, from the parts it reads.
template <class List, class... Part>
std::optional<hooks::line> firstLine(const List& list, const Part&... part) {
  // List order is priority: the first feature with an answer ends the search and the later ones
  // are not called.
  for (const auto& h : list)
    if (auto l = h(part...)) return l;
  return std::nullopt;
}

// A negative count, as from a line that is already too wide, gives no blanks; cast straight to
// size_t it would ask for a huge string.
std::string blanks(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

}  // namespace

// Puts the right part at the right edge if at least three blanks stay between the two, and drops
// it otherwise. On a width of 80 with 50 cells on the left, 20 on the right leave a gap of 10 and
// both show, while 28 leave 2 and only the left is returned. The left part is not shortened here;
// frame() cuts the line.
std::string Model::spread(std::string_view left, std::string_view right) const {
  int gap = width - tui::Width(left) - tui::Width(right);
  if (right.empty() || gap < 3) return std::string(left);
  return std::string(left) + blanks(gap) + std::string(right);
}

// The file's own name wins, then the first title a feature gives, then the source of a transfer.
// The status line and the window title both use this.
std::string Model::displayName() const {
  if (!filename.empty()) return shownName(filename);
  for (const auto& h : Hooks().title)
    if (std::string name = h(*this); !name.empty()) return tui::StripControls(name);
  if (!xfer.Source.empty()) return shownName(xfer.Source);
  return "untitled";
}

// The most pressing state comes first: running work hides everything else, and an open overlay
// speaks for itself before the mode is looked at. Features can replace the word for the ready mode
// only, apart from those that report being busy.
std::string Model::indicator() const {
  if (xfer.Busy() || !working.empty()) return "WAIT";
  for (const auto& h : Hooks().busyIndicator)
    if (std::string word = h(*this); !word.empty()) return word;
  if (overlay) return overlay->Indicator();
  if (mode_ == ModePrompt && prompt) return prompt->indicator;
  if (mode_ == ModeReady)
    for (const auto& h : Hooks().readyIndicator)
      if (std::string word = h(*this); !word.empty()) return word;
  return std::string(String(mode_));
}

std::string Model::menuBarLine() const {
  // No title is drawn as open while this stays -1.
  int open = -1;
  if (overlay)
    if (auto* mo = dynamic_cast<const menuOpen*>(overlay.get())) open = mo->openBar();
  std::string left = menuBarTitles(th, open);
  std::string right = th.Indicator.Render(" " + indicator() + " ");
  // Each mark goes in front of what is already there, so the first feature's mark ends up next to
  // the indicator.
  for (const auto& h : Hooks().barMarks)
    if (std::string mark = h(*this); !mark.empty()) right = mark + " " + right;
  // At least one blank always parts the two sides. On a narrow screen the line then comes out too
  // long, and frame() cuts it at the right.
  return left + blanks(std::max(1, width - tui::Width(left) - tui::Width(right))) + right;
}

std::string Model::formulaBar() const {
  std::string addr = cur.String();
  // While an entry started on another sheet is open, the address carries that sheet's name, so it
  // stays clear where the entry will go.
  if (entry.home && entry.home != sheet) addr = formula::Qualified(entry.home->Name(), Rect{cur, cur});
  if ((mode_ == ModeReady || mode_ == ModeMenu) && hasRange()) addr = selection().String();
  // A feature's name for the selection replaces the address or range; the first one found wins.
  if (mode_ == ModeReady || mode_ == ModeMenu)
    for (const auto& h : Hooks().selectionName)
      if (std::optional<std::string> name = h(*this)) {
        addr = std::move(*name);
        break;
      }
  // The address is cut to 10 cells, gets a space in front and is padded to 11, and one more space
  // follows: 12 cells in all. cursorPos() counts on that 12 to place the caret, so the two must
  // change together.
  std::string box = th.Header.Render(theme::PadRight(" " + tui::Truncate(addr, 10), 11)) + " ";
  switch (mode_) {
    case ModeEnter:
    // Only as much of a long entry as can matter for this width is prepared; cursorPos() uses the
    // same limit.
    case ModeEdit: return box + tui::StripControls(entry.line.First(shownCodePoints(width)));
    case ModePoint:
      // The reference being picked stands between the text before and after it, highlighted, so
      // the formula reads as it will be entered.
      return box + tui::StripControls(entry.prefix) + th.Selection.Render(pointRef(point, entry, *this)) +
             tui::StripControls(entry.suffix);
    default: break;
  }
  if (overlay)
    if (auto* bar = dynamic_cast<const overlay::Bar*>(overlay.get())) return box + bar->FormulaBar();
  return box + tui::StripControls(shownEntry(*sheet, cur, width));
}

std::pair<std::string, std::string> Model::readyContext() const {
  const hooks& hk = Hooks();
  auto first = [&](const auto& list) -> std::optional<hooks::line> {
    for (const auto& h : list)
      if (auto l = h(*this)) return l;
    return std::nullopt;
  };
  // The order of the returns is the priority, and each one hides all that follow. A feature in
  // firstContext can therefore cover a warning, a warning covers a note, and a note covers what
  // the cell itself has to say about validation or spilling.
  if (auto l = first(hk.firstContext)) return *l;
  if (!warn.empty()) return {th.Warning.Render(warn), ""};
  if (!note.empty()) return {noteLine(tui::Style{}).Str(), ""};
  if (auto l = first(hk.readyContext)) return *l;
  if (std::string v = validationLine(*this, th); !v.empty()) return {v, ""};
  if (auto l = firstLine(hk.cellContext, *this, th)) return *l;
  if (std::string s = spillLine(*this, th); !s.empty()) return {s, ""};
  if (auto l = first(hk.lastContext)) return *l;
  return {};
}

void Model::offerKey(std::string_view id, std::string action) {
  // The keys are stored with the note they belong to, so the note has to be set before this is
  // called. If the command has no shortcut, nothing is stored.
  if (std::string key = shortcut(id); !key.empty()) noteKeys = {note, {std::move(key), std::move(action)}};
}

tui::Styled Model::noteLine(const tui::Style& st) const {
  tui::Styled out = st.Paint(tui::StripControls(note));
  // Compared by text, so keys offered for an earlier note vanish once another note replaces it,
  // with no need to clear them.
  if (!noteKeys.pairs.empty() && noteKeys.note == note)
    out += tui::Styled::Plain("   ") + theme::KeyHints(th, noteKeys.pairs);
  return out;
}

// Picks one message for the line under the formula bar. Work in progress comes first, then a drag
// of a border or a feature's drag, then a hint about the entry, and only after those the text of
// the mode. The right part is added only where spread() finds room.
std::string Model::contextLineText() const {
  std::vector<std::string> hints;
  // Takes keys and actions in turn, so the list must have an even length.
  auto keyHints = [&](std::initializer_list<std::string> pairs) {
    hints.assign(pairs);
    return theme::KeyHints(th, hints).Str();
  };
  const hooks& hk = Hooks();
  auto first = [&](const auto& list) -> std::optional<hooks::line> {
    for (const auto& h : list)
      if (auto l = h(*this)) return l;
    return std::nullopt;
  };
  std::pair<std::string, std::string> lr;
  if (!working.empty()) {
    lr = {th.Key.Render(tui::StripControls(working)), ""};
  } else if (xfer.Busy()) {
    lr = {xfer.Line(th), ""};
  } else if (auto running = first(hk.busyContext)) {
    // A negative index means that no border is being dragged; column 0 is a real one.
    lr = std::move(*running);
  } else if (mouse.resizeCol >= 0) {
    lr = {th.Key.Render("Column " + formula::ColName(mouse.resizeCol)) + th.Muted.Render(" width ") +
              std::to_string(colWidth(mouse.resizeCol)) + th.Muted.Render("   double-click the border to fit"),
          ""};
  } else if (mouse.resizeRow >= 0) {
    int n = shape(mouse.resizeRow).Lines;
    lr = {th.Key.Render("Row " + std::to_string(mouse.resizeRow + 1)) + th.Muted.Render(" height ") +
              std::to_string(n) + th.Muted.Render(std::string(n == 1 ? " line" : " lines") +
                                                  "   double-click the corner to fit"),
          ""};
  } else if (auto dragged = firstLine(hk.dragContext, mouse, *this, th)) {
    lr = std::move(*dragged);
  } else if (!entry.hint.empty()) {
    // A hint replaces the key help of whatever mode is active.
    lr = {th.Warning.Render(entry.hint), ""};
  } else {
    bool formulaLine = entry.line.IsFormula();
    switch (mode_) {
      case ModeReady: lr = readyContext(); break;
      case ModeEnter:
        if (auto a = firstLine(hk.entryContext, entry, *this, th)) {
          lr = *a;
          break;
        }
        // Only the arrows differ: in a formula they can pick cells after an operator, in other
        // text they accept the entry and move.
        lr = {formulaLine ? keyHints({"Enter", "accept", "Tab", "accept and go right", "Arrows",
                                      "pick cells after an operator", "Esc", "cancel"})
                          : keyHints({"Enter", "accept", "Tab", "accept and go right", "Arrows", "accept and move",
                                      "Esc", "cancel"}),
              ""};
        break;
      case ModeEdit:
        if (auto a = firstLine(hk.entryContext, entry, *this, th)) {
          lr = *a;
          break;
        }
        lr = {keyHints({"Enter", "accept", "Left/Right", "move the caret", "Esc", "cancel"}), ""}; break;
      case ModePoint:
        lr = {keyHints({"Arrows", "pick a cell", "Shift+arrows", "pick a range", "Enter", "accept", "Esc", "back"}),
              ""};
        break;
      case ModeMenu:
        // An overlay that does not provide a context line leaves it blank.
        if (overlay)
          if (auto* l = dynamic_cast<const overlay::Liner*>(overlay.get())) lr = l->ContextLine();
        break;
      case ModePrompt:
        if (prompt) lr = prompt->line(entry.line, point, th);
        break;
      // The line stays empty, as statusLayout() shows the error message at the bottom.
      case ModeError: break;
    }
  }
  return spread(lr.first, lr.second);
}

// Gives the caret as column and row from zero, or nothing to hide it. Row 1 is the formula bar and
// row 2 the context line, where prompts are drawn. A text overlay decides for itself, and its
// answer is final even when it wants no caret.
std::optional<std::pair<int, int>> Model::cursorPos() const {
  if (overlay)
    if (auto* t = dynamic_cast<const overlay::Text*>(overlay.get())) {
      auto [x, y] = t->Cursor();
      if (x >= 0) return std::pair{x, y};
      return std::nullopt;
    }
  if (mode_ == ModeReady)
    for (const auto& h : Hooks().readyCursor)
      if (std::optional<std::pair<int, int>> at; h(*this, at)) return at;
  if (mode_ == ModeEnter || mode_ == ModeEdit) {
    // Measured as drawn: a control kept in the line shows as its escape.
    std::string head = entry.line.First(std::min(std::size_t(entry.line.Pos), shownCodePoints(width)));
    // 12 is the width of the address box in formulaBar(), so a caret behind "abc" stands in column
    // 15.
    return std::pair{12 + tui::Width(tui::StripControls(head)), 1};
  }
  if (mode_ == ModePrompt && prompt) {
    // While the range is being picked with the arrows there is no text position to show.
    if (prompt->kind == PromptRange && !prompt->typing) return std::nullopt;
    // The one is the space between the label and the typed text.
    return std::pair{tui::Width(prompt->label) + 1 + tui::Width(prompt->head(entry.line)), 2};
  }
  return std::nullopt;
}

std::string Model::fmtStat(double x) const {
  // Two decimals at most: 1234.567 becomes 123457 after scaling and rounding, then 1234.57.
  double r = std::round(x * 100) / 100;
  // Minus zero equals zero, so -0.001, which rounds to minus zero, is replaced by a plain 0.
  if (r == 0) r = 0;  // no "-0"
  std::string s = fmt::format("{}", r);
  // Very large numbers come out with an exponent. They are written again in fixed form, so 1e+16
  // becomes 10000000000000000.00, then loses its zeros and its point. The trimming cannot eat
  // zeros of the whole part, because it stops at the point.
  if (s.find_first_of("eE") != std::string::npos) {
    s = fmt::format("{:.2f}", r);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  const locale::Locale& loc = locale::Effective(book() ? book()->settings().locale : nullptr);
  // Done last, since the trimming above looks for a point.
  if (loc.Decimal != '.')
    for (char& ch : s)
      if (ch == '.') ch = loc.Decimal;
  return s;
}

// Collects the short notices about the workbook. lead says that something stands before them, so
// the first piece needs its two spaces too; statusLayout() asks for both forms.
std::string Model::statusState(bool lead) const {
  std::string s;
  // Each piece is two spaces and its styled text; the first loses its spaces when the state stands alone. The
  // spaces stay outside the styling so that dropping them never cuts into an escape sequence.
  auto piece = [&](const tui::Style& role, std::string_view text) {
    if (lead || !s.empty()) s += "  ";
    s += role.Render(text);
  };
  auto featured = [&](const auto& list) {
    for (const auto& h : list) {
      hooks::piece p = h(*this);
      if (p.text.empty()) continue;
      // Text with a role is styled and spaced like the built-in pieces. Text without one is taken
      // as it is, and gets the spaces only if it asks for them.
      if (p.role) {
        piece(*p.role, p.text);
        continue;
      }
      if (p.spaced && (lead || !s.empty())) s += "  ";
      s += p.text;
    }
  };
  if (changed) piece(th.Muted, "modified");
  featured(Hooks().stateAfterModified);
  if (book() && book()->settings().decimal) piece(th.Muted, "decimal");
  if (book() && book()->Circular()) piece(th.Warning, "Circular reference");
  if (std::int64_t h = hiddenRows(*sheet); h > 0)
    piece(th.Hint, "Filter hides " + (h == 1 ? std::string("1 row") : transfer::Thousands(h) + " rows"));
  featured(Hooks().stateLast);
  return s;
}

// Returns the possible right sides from widest to narrowest, ending in an empty one, and
// statusLayout() takes the first that fits. A selected range in ready mode gives its statistics,
// anything else gives key hints.
std::vector<std::string> Model::statusRights() const {
  std::vector<std::string> out;
  if (!hasRange() || mode_ != ModeReady) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (prefs.vim) pairs.push_back({":", "command"});
    for (auto [id, action] : {std::pair{"palette", "search"}, {"help", "shortcuts"}, {"menu", "menu"}}) {
      // A command this build lacks has no key to show.
      std::string key = shortcut(id);
      if (!key.empty()) pairs.push_back({key, action});
    }
    // Pairs are dropped from the end, so those pushed first survive longest on a narrow screen.
    for (std::size_t n = pairs.size(); n > 0; --n) {
      std::vector<std::string> flat;
      for (std::size_t i = 0; i < n; ++i) {
        flat.push_back(pairs[i].first);
        flat.push_back(pairs[i].second);
      }
      out.push_back(theme::KeyHints(th, flat).Str());
    }
    out.push_back("");
    return out;
  }
  Rect sel = selection();
  // The sums are kept until the sheet, its version or the selection changes, so redrawing does not
  // read a large range again. All three have to be compared, since a change to any of them can
  // alter the result.
  if (stats_.s != sheet || stats_.version != sheet->version() || stats_.r != sel) {
    stats_ = {sheet, sheet->version(), sel, statsOf(*sheet, sel)};
  }
  const rangeStats& st = stats_.st;
  std::string label = th.Key.Render(sel.String());
  std::string sum, avg;
  // Without numbers both texts stay empty and join() skips them, which also avoids dividing by
  // zero.
  if (st.nums > 0) {
    sum = th.Muted.Render("Sum ") + fmtStat(st.sum);
    avg = th.Muted.Render("Avg ") + fmtStat(st.sum / double(st.nums));
  }
  std::string count = th.Muted.Render("Count ") + std::to_string(st.count);
  auto join = [](std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) {
      if (p.empty()) continue;
      if (!s.empty()) s += "   ";
      s += p;
    }
    return s;
  };
  // The average is given up first, then the sum, then the count; the range itself goes last.
  out = {join({label, sum, avg, count}), join({label, sum, count}), join({label, count}), label, ""};
  return out;
}

// Returns the bottom line and where the sheet tabs lie in it. An error comes first, then a
// transfer, then an overlay or a feature. These lines carry no tabs, so their spans are empty. If
// none supplies a line, the tabs are laid out with the file name, the state and the right side.
std::pair<std::string, std::vector<tabstrip::Span>> Model::statusLayout() {
  if (mode_ == ModeError) return {th.Error.Render(tui::StripControls(errMsg)) + th.Muted.Render("   press any key"), {}};
  if (xfer.Busy()) {
    auto [l, r] = xfer.Status(th, width);
    return {spread(l, r), {}};
  }
  if (overlay && working.empty()) {
    auto [l, r] = overlay->Status();
    // An overlay with nothing to show here falls through to the line with the tabs.
    if (auto line = overlay::StatusLine(l, r, width)) return {*line, {}};
  } else {
    for (const auto& h : Hooks().status)
      if (auto st = h(*this)) {
        if (auto line = overlay::StatusLine(st->first, st->second, width)) return {*line, {}};
        // Only the first feature that answers is tried; if it yields no line, the tabs are shown
        // instead of asking the next.
        break;
      }
  }
  tabstrip::View v = tabView();
  int full = v.FullWidth();
  std::string sep = th.FrozenLine.Render(" │ ");
  std::string alone = statusState(false);
  std::vector<std::string> lefts = {sep + displayName() + statusState(true), alone.empty() ? alone : sep + alone};
  if (lefts[0] == sep) lefts[0].clear();
  std::vector<std::string> rights = statusRights();
  // For each tab width the right sides shrink first, and only then does the file name go. With a
  // width of 80, a left of 30 and a right of 27, 20 cells remain after the gap of 3. Tabs that
  // need 25 do not fit, but with a right of 15 they get 32.
  for (int tabW : {full, std::min(width / 2, full), v.MinWidth()}) {
    for (const std::string& left : lefts) {
      for (const std::string& right : rights) {
        int room = width - tui::Width(left) - (right.empty() ? 0 : tui::Width(right) + 3);
        // With both sides empty the tabs take the whole width, even if that is less than was asked
        // for.
        if (room >= tabW || (right.empty() && left.empty())) {
          auto [strip, spans] = tabs.Layout(th, v, room);
          std::string head = strip + left;
          return {head + blanks(std::max(1, width - tui::Width(head) - tui::Width(right))) + right, spans};
        }
      }
    }
  }
  return {};
}

// Draws the screen from top to bottom into lines, cuts and fills them, joins them, and lays the
// boxes on top. The order matters: a line is cut before it is filled, and boxes need the finished
// text beneath them.
tui::Frame Model::frame() {
  bool timed = telemetry::Enabled();
  auto start = std::chrono::steady_clock::now();
  ++frames;
  // These belong to one frame and are cleared before anything is drawn, or the last frame's values
  // would mix with the new.
  paints.clear();
  mergeLines.clear();
  leftEdges.clear();
  roles.reset();
  for (const auto& h : Hooks().frameStart) h(*this);
  framing = true;
  // The destructor clears the flag however the function is left, also by an exception.
  struct endFrame {
    bool& on;
    ~endFrame() { on = false; }
  } ending{framing};
  std::vector<std::string> lines;
  lines.reserve(std::size_t(std::max(height, 6)));
  lines.push_back(menuBarLine());
  std::size_t bodyFrom = 0, bodyTo = 0;
  bool bodyFits = true;
  // A feature may draw the part below the menu bar itself; the first that does ends the search.
  // bodyTo then stays 0, which later tells that there is no column header.
  if (std::ranges::any_of(Hooks().screen, [&](const auto& h) { return h(*this, lines); })) {
  } else {
    lines.push_back(formulaBar());
    lines.push_back(contextLineText());
    // Kept from frame to frame, so that lines drawn earlier can be used again.
    if (!drawn) drawn = std::make_shared<drawnLines>();
    drawn->begin(*this);
    drawnLines::headID head = drawn->headerID(*this, active(), highlight(), mouse);
    // The header row is built anew only when something it depends on, as gathered in head, has
    // changed.
    if (const std::string* kept = drawn->findHeader(head)) {
      lines.push_back(*kept);
    } else {
      lines.push_back(headerRow());
      drawn->keepHeader(head, lines.back());
    }
    bodyFrom = lines.size();
    for (const band& b : bands()) appendBand(lines, b);
    drawn->end();
    bodyTo = lines.size();
    // Grid lines are laid out column by column within the columns that fit, so they need no measuring, unless a
    // single column is wider than the screen; measuring every line would cost a third of a bordered frame.
    bodyFits = scrollX() + colStart(left + visibleCols(left)) - colStart(left) <= width;
  }
  while (int(lines.size()) < std::max(height - 1, 5)) lines.emplace_back();
  // The blank lines above fill up to one less than the height, so this lands on the last row: on
  // 24 rows it is the 24th. Screens lower than six rows still get six lines.
  lines.push_back(statusLayout().first);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!bodyFits || i < bodyFrom || i >= bodyTo) lines[i] = tui::Cut(lines[i], width);
  const tui::Style* bars[] = {&th.MenuBarRow, &th.FormulaBarRow, &th.ContextRow, &th.ColumnHeaderRow};
  // The styles match the first four lines by position. If a feature drew the screen, the fourth is
  // not a column header and is left alone.
  for (int i = 0; i < (bodyTo > 0 ? 4 : 3); ++i) lines[std::size_t(i)] = theme::Fill(lines[std::size_t(i)], width, *bars[i]);
  lines.back() = theme::Fill(lines.back(), width, th.StatusBarRow);
  bool screen = th.Screen.HasForeground() || th.Screen.HasBackground();
  if (screen) {
    while (int(lines.size()) < height) lines.emplace_back();
    for (std::string& l : lines) l = theme::Fill(l, width, th.Screen);
  }
  tui::Frame f;
  // Starts at the number of lines to leave room for the line breaks.
  std::size_t size = lines.size();
  for (const std::string& l : lines) size += l.size();
  f.Content.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) f.Content += '\n';
    f.Content += lines[i];
  }
  std::vector<overlay::Box> boxes;
  // Boxes of features come before the floating ones in the list given to compose().
  for (const auto& h : Hooks().underBoxes)
    for (overlay::Box& b : h(*this, *this, th, term)) boxes.push_back(std::move(b));
  // Long work under way: no overlay stands over the screen that says so.
  if (working.empty())
    for (overlay::Box& b : floating()) boxes.push_back(std::move(b));
  if (!boxes.empty()) f.Content = compose(*this, f.Content, boxes);
  // These run on the joined text, boxes included.
  for (const auto& h : Hooks().framed) h(*this, f.Content);
  f.AltScreen = true;
  f.ReportFocus = true;
  f.Mouse = tui::MouseMode::AllMotion;
  f.KeyReleases = true;
  f.WindowTitle = "qel - " + displayName() + (changed ? " (modified)" : "");
  // A transfer that knows its progress reports it; other work shows only that something is going
  // on.
  if (auto p = xfer.ProgressBar()) f.ProgressBar = *p;
  else if (!working.empty()) f.ProgressBar = {tui::ProgressState::Indeterminate, 0};
  if (auto c = cursorPos(); c && working.empty()) f.Cursor = tui::Cursor{c->first, c->second, tui::CursorShape::Bar, true, {}};
  if (timed) {
    auto now = std::chrono::steady_clock::now();
    // A keyAt at its default means that no key led to this frame, and the delay is reported as
    // zero. It is reset below so that one key is not counted for later frames too.
    auto key = keyAt == std::chrono::steady_clock::time_point{} ? telemetry::Duration{} : now - keyAt;
    keyAt = {};
    telemetry::Frame(now - start, std::chrono::duration_cast<telemetry::Duration>(key));
  }
  return f;
}

}  // namespace qel::ui
