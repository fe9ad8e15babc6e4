// The view's model and the drawing of its cell blocks: selection with its range and its focus on an output,
// folds, the layout that turns cells into lines with scrolling, the full-screen output, and each block's lines
// (selection bar, prompt, box with name and status, source with run button, output).

#include <algorithm>
#include <cstdio>

#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui::nbview {

namespace {

// Works on strings because the box characters have several bytes each. A count of zero or less
// gives "".
std::string repeat(std::string_view s, std::int64_t n) {
  std::string o;
  for (std::int64_t i = 0; i < n; ++i) o += s;
  return o;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

// The host is used without a test throughout the view, so it must not be null.
View::View(std::shared_ptr<Host> host) : h(std::move(host)), Keys(DefaultKeys()), EditKeys(DefaultEditKeys()) {}

const theme::Theme& View::th() {
  // Static, so the reference returned stays valid when the host has no theme.
  static const theme::Theme none{};
  const theme::Theme* t = h->Theme();
  return t ? *t : none;
}

const locale::Locale& View::loc() { return locale::Or(h->Locale()); }

// --- Selection -----------------------------------------------------------------------------------------------------

void View::clamp(const std::vector<notebook::Cell>& cells) {
  // Brings the selection back in line with the cells, which may have changed since the last call.
  // Afterwards sel is a valid index, or 0 without cells; anchor is -1 or another cell's index;
  // onOut is true only if the selected cell's output has lines. Code that indexes by sel calls
  // this first with the same list.
  auto n = static_cast<std::int64_t>(cells.size());
  sel = n == 0 ? 0 : std::clamp<std::int64_t>(sel, 0, n - 1);
  if (anchor >= n || anchor == sel) anchor = -1;
  // The test of n has to come first, as there is no cell to measure in an empty notebook.
  if (onOut && (n == 0 || outHeight(cells[static_cast<std::size_t>(sel)]) == 0)) onOut = false;
}

void View::clamp() { clamp(cells_()); }

std::pair<std::int64_t, bool> View::Selected() {
  clamp();
  return {sel, onOut};
}

// Both ends are included, the smaller first, whichever way the range was drawn.
std::pair<std::int64_t, std::int64_t> View::Range() {
  clamp();
  if (anchor < 0) return {sel, sel};
  return {std::min(anchor, sel), std::max(anchor, sel)};
}

void View::Select(std::int64_t i, bool out) {
  sel = i;
  // Only a wish: clamp takes it back if the cell has no output to focus.
  onOut = out;
  anchor = -1;
  clamp();
  follow();
}

// b becomes the selected cell and a the fixed end: 5 and 2 give sel 2 and anchor 5, and Range then
// returns 2 and 5.
void View::SelectRange(std::int64_t a, std::int64_t b) {
  sel = b;
  anchor = a == b ? -1 : a;
  onOut = false;
  clamp();
  follow();
}

std::optional<View::cellRef> View::Cell() {
  auto cells = cells_();
  clamp(cells);
  if (cells.empty()) return std::nullopt;
  const auto& c = cells[static_cast<std::size_t>(sel)];
  return cellRef{c.ID, c.Kind, c.Source};
}

// --- Folds -------------------------------------------------------------------------------------------------------

bool View::Hidden(std::int64_t id) const {
  // A lookup that doesn't add a fold; a cell without one counts as neither hidden nor whole.
  auto it = folds.find(id);
  return it != folds.end() && it->second->hidden;
}

bool View::Whole(std::int64_t id) const {
  auto it = folds.find(id);
  return it != folds.end() && it->second->whole;
}

fold& View::foldOf(std::int64_t id) {
  // Adds the fold on first use, so it is meant for changes, not for questions.
  auto& f = folds[id];
  if (!f) f = std::make_shared<fold>();
  return *f;
}

void View::eachFold(const std::function<void(fold&, bool)>& set, const std::function<bool(const fold&)>& test) {
  auto cells = cells_();
  if (!cells.empty()) {
    clamp(cells);
    // The state is read from the selected cell before the loop and applied to the whole range, so
    // a mixed range ends up alike: if the selected output is shown and another hidden,
    // ToggleHidden hides both. Heights change with it, hence follow at the end.
    bool v = test(foldOf(cells[static_cast<std::size_t>(sel)].ID));
    auto [a, b] = Range();
    for (auto i = a; i <= b; ++i) set(foldOf(cells[static_cast<std::size_t>(i)].ID), v);
  }
  clamp();
  follow();
}

void View::ToggleHidden() {
  eachFold([](fold& f, bool v) { f.hidden = !v; }, [](const fold& f) { return f.hidden; });
}

void View::ToggleWhole() {
  eachFold(
      [](fold& f, bool v) {
        // A hidden output is shown first, or the change of whole couldn't be seen.
        f.hidden = false;
        f.whole = !v;
      },
      [](const fold& f) { return f.whole; });
}

// --- Layout ------------------------------------------------------------------------------------------------------

int View::boxWidth() const { return std::max(8, width - 16); }
// Text starts in column 12: bar 1, prompt 8, a space, then two spaces or the box's side and a
// space. A box needs four more at the right for a space, its side, a space and the run button,
// which makes the 16 of boxWidth; an output leaves one free, which makes 13. A width of 80 gives
// 64 and 67.
int View::outWidth() const { return std::max(8, width - 13); }

std::shared_ptr<shown> View::shown(const notebook::Cell& c) {
  if (c.Kind == notebook::Kind::Note) return std::make_shared<nbview::shown>();
  notebook::OutputRef o = h->Output(c.ID);
  if (!o) return std::make_shared<nbview::shown>();
  // The cache is keyed by the address of the output record. The entry keeps the reference beside
  // the parsed form, so that address isn't taken by another record while the entry lasts.
  if (auto it = outs.find(o.get()); it != outs.end()) return it->second.second;
  // Past 256 entries everything is dropped and parsed again when it is next drawn. Callers hold a
  // shared pointer, so what they have stays valid.
  if (outs.size() > 256) outs.clear();
  auto sh = parse(o.get());
  // data is set for tables and records alone; other kinds go without a grid.
  if (!sh->data.empty()) sh->grid = h->Grid(c.ID, sh->data, sh->total);
  outs[o.get()] = {o, sh};
  return sh;
}

std::int64_t View::outHeight(const notebook::Cell& c) {
  if (c.Kind == notebook::Kind::Note) return 0;
  auto sh = shown(c);
  if (sh->kind == outNone) return 0;
  // The one line is the notice that outLine draws in place of the output. An output with nothing
  // to show has no such line.
  if (Hidden(c.ID)) return 1;
  return sh->height(Whole(c.ID), outWidth());
}

std::vector<std::string> View::noteLines(const notebook::Cell& c) {
  if (blank(c.Source)) return {th().Muted.Render("An empty note: Enter writes it, in Markdown")};
  return markdown(th(), c.Source, outWidth());
}

View::block View::blockOf(std::int64_t i, const notebook::Cell& c) {
  (void)i;
  // Measures a cell without drawing it. The counts must agree with what sourceLine and outLine
  // produce at the same widths, because scrolling, hit places and blockLine are computed from
  // them.
  block b;
  bool edited = edit.on && edit.id == c.ID;
  if (edited) {
    // While a cell is edited its buffer counts, not the stored source, so the box grows with the
    // typing.
    b.source = static_cast<std::int64_t>(lineedit::Wrap(edit.area.Buf, boxWidth()).size());
  } else if (c.Kind == notebook::Kind::Note) {
    b.source = static_cast<std::int64_t>(noteLines(c).size());
  } else {
    b.source = static_cast<std::int64_t>(lineedit::Wrap(lineedit::CodePoints(c.Source), boxWidth()).size());
  }
  // A note has a box only while it's edited. The value is used as a number: one line for the top
  // and one for the bottom, hence 2 * boxed elsewhere.
  b.boxed = c.Kind == notebook::Kind::Code || edited ? 1 : 0;
  b.output = outHeight(c);
  return b;
}

std::int64_t View::startOf(const std::vector<notebook::Cell>& cells, std::int64_t n) {
  // Counted from the top of the notebook, not of the screen. An n past the end gives the height of
  // the whole notebook, which total relies on.
  std::int64_t s = 0;
  for (std::int64_t i = 0; i < n && i < static_cast<std::int64_t>(cells.size()); ++i) {
    s += blockOf(i, cells[static_cast<std::size_t>(i)]).size();
  }
  return s;
}

std::int64_t View::startOf(std::int64_t n) { return startOf(cells_(), n); }

std::int64_t View::total() {
  auto cells = cells_();
  return startOf(cells, static_cast<std::int64_t>(cells.size()));
}

void View::Resize(int w, int hgt) {
  hgt = std::max(1, hgt);
  // An unchanged size returns here, so the scrolling is left alone.
  if (w == width && hgt == height) return;
  width = w;
  height = hgt;
  if (full) {
    full->resize(w, std::max(2, hgt));
    // Another width wraps the text anew, so row and top have to be brought into range again.
    full->settle();
  }
  follow();
}

// Scrolls just enough to bring lines a to e of the selected cell into view. The span is held to
// the height of the screen at most.
void View::follow() {
  auto cells = cells_();
  if (cells.empty()) {
    top = 0;
    return;
  }
  clamp(cells);
  std::int64_t s = startOf(cells, sel);
  block b = blockOf(sel, cells[static_cast<std::size_t>(sel)]);
  std::int64_t a = 0, e = 0;
  if (edit.on && b.boxed == 1 && cells[static_cast<std::size_t>(sel)].ID == edit.id) {
    // While editing only the caret's line has to be visible. The 1 added below steps over the top
    // of the box.
    auto [r, col] = edit.caret(boxWidth());
    a = s + 1 + r;
    e = a + 1;
  } else if (onOut) {
    a = s + 2 * b.boxed + b.source;
    e = std::min(a + b.output - 1, a + height - 1);
  } else {
    a = s;
    // Includes the gap line under the block if there is room for it.
    e = s + std::min<std::int64_t>(height - 1, b.source + 2 * b.boxed + b.output);
  }
  if (e >= top + height) top = e - height + 1;
  if (a < top) top = a;
  top = std::max<std::int64_t>(0, top);
}

// Scrolls to a cell and leaves the selection where it is; an ID that isn't found changes nothing.
// The gap under the block isn't counted here.
void View::Reveal(std::int64_t id) {
  auto cells = cells_();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].ID != id) continue;
    auto n = static_cast<std::int64_t>(i);
    std::int64_t a = startOf(cells, n);
    block b = blockOf(n, cells[i]);
    std::int64_t e = a + std::min<std::int64_t>(height - 1, b.source + 2 * b.boxed + b.output - 1);
    if (e >= top + height) top = e - height + 1;
    if (a < top) top = a;
    top = std::max<std::int64_t>(0, top);
    return;
  }
}

std::vector<std::string> View::Lines() {
  if (full) return full->lines(th(), loc());
  auto cells = cells_();
  clamp(cells);
  std::vector<std::string> out;
  if (cells.empty()) {
    std::string hintPairs[] = {"b", "add a code cell", "m", "make it a note"};
    out.emplace_back();
    out.push_back(std::string(12, ' ') + th().Muted.Render("An empty notebook: ") + theme::KeyHints(th(), hintPairs).Str());
  } else {
    // For the time of drawing, boxStyle and bar read these instead of asking for the cells again
    // on every line. The pointer leads to a local list, so the destructor of end clears it on
    // every way out, exceptions included.
    drawCells_ = &cells;
    drawRange_ = Range();
    struct done {
      View* v;
      ~done() {
        v->drawCells_ = nullptr;
        v->drawRange_.reset();
      }
    } end{this};
    std::int64_t line = 0;
    for (std::size_t i = 0; i < cells.size() && static_cast<int>(out.size()) < height; ++i) {
      block b = blockOf(static_cast<std::int64_t>(i), cells[i]);
      std::int64_t n = b.size();
      // Blocks that end above the screen are measured but not drawn.
      if (line + n <= top) {
        line += n;
        continue;
      }
      for (std::int64_t j = std::max<std::int64_t>(0, top - line); j < n && static_cast<int>(out.size()) < height;
           ++j) {
        out.push_back(blockLine(static_cast<std::int64_t>(i), cells[i], b, j));
      }
      line += n;
    }
  }
  while (static_cast<int>(out.size()) < height) out.emplace_back();
  out.resize(static_cast<std::size_t>(height));
  return out;
}

// --- Full screen -----------------------------------------------------------------------------------------------

bool View::OpenFull() {
  auto cells = cells_();
  clamp(cells);
  if (cells.empty()) return false;
  const auto& c = cells[static_cast<std::size_t>(sel)];
  auto sh = shown(c);
  if (sh->kind == outNone) return false;
  std::string name = notebook::Name(c);
  std::string title = name.empty() ? "Output" : name;
  if (auto o = h->Output(c.ID); o && o->Count > 0) title += " [" + std::to_string(o->Count) + "]";
  full = std::make_shared<nbview::Full>();
  full->Title = title;
  // The parsed output is shared, not copied, so a grid keeps its state between the cell and the
  // full screen.
  full->sh = sh;
  full->resize(width, std::max(2, height));
  return true;
}

// --- Output grids --------------------------------------------------------------------------------------------------

std::shared_ptr<Grid> View::SelectedGrid() {
  auto cells = cells_();
  clamp(cells);
  // Without the focus on the output there is no selected grid, even if the cell has one.
  if (cells.empty() || !onOut) return nullptr;
  auto sh = shown(cells[static_cast<std::size_t>(sel)]);
  return sh->kind == outTable || sh->kind == outRecord ? sh->grid : nullptr;
}

bool View::Shows(const Grid* g) {
  if (g == nullptr) return false;
  if (full) return full->Grid().get() == g;
  return SelectedGrid().get() == g;
}

void View::SelectGrid(const Grid* g) {
  auto cells = cells_();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].Kind != notebook::Kind::Code) continue;
    // Without the test of g, null would match the first code cell that has no grid.
    if (shown(cells[i])->grid.get() == g && g != nullptr) {
      // Editing ends before the selection moves to the other cell.
      StopEdit();
      Select(static_cast<std::int64_t>(i), true);
      return;
    }
  }
}

std::optional<View::gridHit> View::GridAt(int x, int y) {
  if (full) {
    auto g = full->Grid();
    if (g && y >= 0 && y < full->height) return gridHit{g, x, y};
    return std::nullopt;
  }
  auto hh = hitAt(y);
  // Columns below 12 are the bar, the prompt and the margin, so x - 12 is a column of the grid.
  if (!hh || hh->kind != rowOutput || x < 12) return std::nullopt;
  auto cells = cells_();
  const auto& c = cells[static_cast<std::size_t>(hh->cell)];
  if (Hidden(c.ID)) return std::nullopt;
  auto sh = shown(c);
  if (!sh->grid || (sh->kind != outTable && sh->kind != outRecord)) return std::nullopt;
  auto [first, r] = sh->gridRows(Whole(c.ID));
  if (hh->line > r) return std::nullopt;
  return gridHit{sh->grid, x - 12, hh->line};
}

std::optional<std::pair<int, std::int64_t>> View::GridOrigin(const Grid* g) {
  if (g == nullptr) return std::nullopt;
  if (full) {
    if (full->Grid().get() == g) return std::pair<int, std::int64_t>{0, 0};
    return std::nullopt;
  }
  auto cells = cells_();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].Kind != notebook::Kind::Code || shown(cells[i])->grid.get() != g) continue;
    auto n = static_cast<std::int64_t>(i);
    block b = blockOf(n, cells[i]);
    // The counterpart of GridAt: adding the origin to a place in the grid gives the place in the
    // body. The row is negative if the output starts above the screen.
    return std::pair<int, std::int64_t>{12, startOf(cells, n) + 2 * b.boxed + b.source - top};
  }
  return std::nullopt;
}

int View::GridWidth() const { return full ? width : outWidth(); }

void View::FollowOutput() {
  if (!full && onOut) follow();
}

// Hands the parsed table of an old output on to a new one that has more rows, so the grid stays
// the same object and the table isn't parsed afresh. The tests come before the first change: if it
// returns false, nothing was touched and shown parses the new output in the usual way.
bool View::Carry(std::int64_t id, const notebook::OutputRef& old, const notebook::OutputRef& now,
                 std::string_view rows) {
  if (!old || !now) return false;
  auto it = outs.find(old.get());
  if (it == outs.end()) return false;
  auto prev = it->second.second;
  if (prev->kind != outTable || !prev->grid) return false;
  if (h->Output(id) != now) return false;
  auto v = nuon::Parse(rows);
  if (!v || v->Kind != nuon::KindList) return false;
  for (const auto& x : v->List)
    if (x.Kind != nuon::KindRecord) return false;
  auto added = static_cast<std::int64_t>(v->List.size());
  // Limits the table as a whole, not the addition: 19,990 rows and 10 more pass, 11 more don't.
  if (prev->total + added > 20000) return false;
  auto next = std::make_shared<nbview::shown>();
  next->kind = outTable;
  next->keys = prev->keys;
  // New rows may bring new fields, so the column count comes from the joined set of keys.
  for (const auto& r : v->List)
    for (const auto& f : r.Fields) next->keys.insert(f.Key);
  next->total = prev->total + added;
  next->cols = static_cast<std::int64_t>(next->keys.size());
  next->data = now->NUON ? *now->NUON : std::string();
  next->grid = prev->grid;
  if (added > 0) next->grid->Append(rows, added, next->data);
  // prev is a shared pointer of its own and outlives the entry erased here.
  outs.erase(it);
  if (outs.size() > 256) outs.clear();
  outs[now.get()] = {now, next};
  // A full screen showing the old table moves to the new one, or it would go on with the old
  // totals.
  if (full && full->sh == prev) full->sh = next;
  return true;
}

// --- Drawing one block ---------------------------------------------------------------------------------------------

tui::Style View::boxStyle(std::int64_t i) {
  std::vector<notebook::Cell> own;
  // Outside Lines there is no list at hand, so one is fetched; own keeps it alive for the
  // reference below.
  if (!drawCells_) own = cells_();
  const auto& cells = drawCells_ ? *drawCells_ : own;
  if (edit.on && i < static_cast<std::int64_t>(cells.size()) && cells[static_cast<std::size_t>(i)].ID == edit.id) {
    return th().CellBarEdit;
  }
  if (i == sel && !onOut) return th().CellBar;
  return th().Border;
}

std::string View::bar(std::int64_t i, rowKind part) {
  auto [a, b] = drawRange_ ? *drawRange_ : Range();
  if (i < a || i > b) return " ";
  // With the focus on its output, the selected cell has its bar beside the output lines alone.
  if (i == sel && onOut && part != rowOutput) return " ";
  bool hot = edit.on;
  // A grid being worked in gets the same style as a source being edited.
  if (!hot && i == sel && onOut) {
    auto g = SelectedGrid();
    hot = g && g->Entered();
  }
  const tui::Style& st = hot ? th().CellBarEdit : th().CellBar;
  // The thick bar is the selected cell, the thin one the rest of the range.
  return st.Render(i == sel ? "▌" : "▎");
}

namespace {

std::string countOf(const notebook::Output* o) {
  if (o != nullptr && o->Count != 0) return std::to_string(o->Count);
  return " ";
}

}  // namespace

std::string View::prompt(const notebook::Cell& c, rowKind part, std::int64_t line) {
  std::string t;
  if (c.Kind == notebook::Kind::Code && line == 0) {
    auto o = h->Output(c.ID);
    if (part == rowSource) {
      t = h->State(c.ID).Running ? "[*]:" : "[" + countOf(o.get()) + "]:";
    } else if (part == rowOutput && shown(c)->kind != outError) {
      t = "Out[" + countOf(o.get()) + "]:";
      // The prompt has 8 columns: "Out[99]:" just fits, and at 100 the word Out is dropped to give
      // "[100]:".
      if (t.size() >= 9) t = "[" + countOf(o.get()) + "]:";
    }
  }
  if (t.empty()) return std::string(8, ' ');
  // The min keeps the unsigned subtraction from wrapping round when the text is longer than 8.
  return th().CellHead.Render(std::string(8 - std::min<std::size_t>(8, t.size()), ' ') + t);
}

std::string live(std::int64_t rows) { return "● live, " + grouped(rows) + " row" + (rows == 1 ? "" : "s"); }

// Seconds are cut, not rounded, from 10 on: 0.4 gives "<1s", 42.9 gives "42s", 125 gives "2m05s".
// There are no hours, so 3700 gives "61m40s".
std::string duration(std::chrono::nanoseconds d) {
  double s = std::chrono::duration<double>(d).count();
  char buf[32];
  if (s < 1) return "<1s";
  if (s < 10) {
    std::snprintf(buf, sizeof buf, "%.1fs", s);
    return buf;
  }
  if (s < 60) return std::to_string(static_cast<std::int64_t>(s)) + "s";
  auto whole = static_cast<std::int64_t>(s);
  std::snprintf(buf, sizeof buf, "%lldm%02llds", static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
  return buf;
}

std::pair<std::string, tui::Style> View::state(const notebook::Cell& c) {
  if (c.Kind != notebook::Kind::Code) return {"", {}};
  const auto& t = th();
  nbview::State st = h->State(c.ID);
  // What is happening now comes before what the last run left: a problem, live rows, running and
  // waiting win over the state of the output.
  if (!st.Problem.empty()) return {clean(st.Problem), t.Warning};
  if (st.Live) return {live(st.Rows), t.CellHead};
  if (st.Running) {
    auto el = now() - st.Started;
    if (el < std::chrono::seconds(3)) return {"running", t.CellHead};
    static constexpr std::string_view kSpin[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    // A new frame every 100 ms, so the ten frames take a second: at 3,450 ms it is 34 % 10, frame
    // 4.
    auto frame = std::chrono::duration_cast<std::chrono::milliseconds>(el).count() / 100 % 10;
    return {std::string(kSpin[frame]) + " running " + duration(el), t.CellHead};
  }
  if (st.Waiting) return {"waiting", t.CellHead};
  auto o = h->Output(c.ID);
  if (!o) return {"", {}};
  auto took = [&](std::string s) {
    if (o->Took > 0) s += " " + duration(std::chrono::nanoseconds(o->Took));
    return s;
  };
  if (!o->Err.empty()) return {took("failed"), t.Warning};
  if (st.Stale) return {took("stale"), t.Stale};
  // An output without a run count is one that came with the notebook rather than from a numbered
  // run.
  if (o->Count != 0) return {took("✓"), t.CellHead};
  return {"saved", t.CellHead};
}

std::string View::boxTop(std::int64_t i, const notebook::Cell& c) {
  bool edited = edit.on && edit.id == c.ID;
  tui::Style bs = boxStyle(i);
  std::string hz = edited ? "━" : "─";
  int B = boxWidth();
  auto [status, sst] = state(c);
  int room = B;
  if (!status.empty()) {
    status = tui::Truncate(status, std::max(8, B / 2));
    // Name and status each bring 3 columns with them: a piece of border and two spaces.
    room = B - tui::Width(status) - 3;
  }
  std::string name = c.Kind == notebook::Kind::Note ? "Markdown" : clean(notebook::Name(c));
  std::string namePiece, statusPiece;
  int used = 0;
  if (!name.empty() && room > 4) {
    name = tui::Truncate(name, room - 2);
    namePiece = bs.Render(hz + " ") + th().CellHead.Render(name) + " ";
    used += tui::Width(name) + 3;
  }
  if (!status.empty()) {
    statusPiece = " " + sst.Render(status) + " " + bs.Render(hz);
    used += tui::Width(status) + 3;
  }
  // The line is boxWidth + 4 wide, like the one boxEdge draws. With a box of 64, a name of 6 and a
  // status of 2, used is 14 and 52 columns of border fill the rest.
  return bs.Render(edited ? "┏" : "╭") + namePiece + bs.Render(repeat(hz, std::max(0, B + 2 - used))) + statusPiece +
         bs.Render(edited ? "┓" : "╮");
}

std::string View::boxEdge(std::int64_t i, bool edited, std::string_view l, std::string_view r, std::string_view le,
                          std::string_view re) {
  tui::Style bs = boxStyle(i);
  return bs.Render(std::string(edited ? le : l) + repeat(edited ? "━" : "─", boxWidth() + 2) +
                   std::string(edited ? re : r));
}

std::string View::runButton(std::int64_t i, const notebook::Cell& c) {
  std::string g = h->State(c.ID).Running ? "■" : "▶";
  return (i == sel ? boxStyle(i) : th().CellHead).Render(g);
}

std::string View::sourceLine(std::int64_t i, const notebook::Cell& c, std::int64_t line) {
  (void)i;
  if (edit.on && edit.id == c.ID) {
    bool plain = c.Kind == notebook::Kind::Note;
    std::string text = lineedit::Utf8(edit.area.Buf);
    auto kinds = syntax.spansFor(Providers, text, plain, true);
    return edit.line(th(), static_cast<int>(line), boxWidth(), kinds ? *kinds : std::vector<std::int8_t>{});
  }
  if (c.Kind == notebook::Kind::Note) {
    auto lines = noteLines(c);
    return line < static_cast<std::int64_t>(lines.size()) ? lines[static_cast<std::size_t>(line)] : "";
  }
  std::u32string chars = lineedit::CodePoints(c.Source);
  // Must be the same wrapping as in blockOf. Start and End count code points, so they index chars
  // and not the UTF-8 source.
  auto rows = lineedit::Wrap(chars, boxWidth());
  if (line >= static_cast<std::int64_t>(rows.size())) return "";
  auto kinds = syntax.spansFor(Providers, c.Source, false, false);
  const auto& r = rows[static_cast<std::size_t>(line)];
  return drawRow(th(), chars, r.Start, r.End, r.Cont, kinds ? *kinds : std::vector<std::int8_t>{}, std::nullopt);
}

std::string View::outLine(const notebook::Cell& c, std::int64_t line) {
  if (Hidden(c.ID)) return th().Muted.Render("⋯ output hidden  (o shows it)");
  auto sh = shown(c);
  std::int64_t scroll = 0;
  // Looks the fold up without adding one; a scroll that is too large is limited in line.
  if (auto it = folds.find(c.ID); it != folds.end()) scroll = it->second->scroll;
  return sh->line(th(), loc(), line, Whole(c.ID), scroll, outWidth());
}

// Maps line j of a block to its part and to the line k in that part. A boxed cell with 3 source
// lines and 2 of output has the top at 0, source at 1 to 3, the bottom at 4, output at 5 and 6 and
// the gap at 7. Without a box, top and bottom can't occur.
std::string View::blockLine(std::int64_t i, const notebook::Cell& c, const block& b, std::int64_t j) {
  rowKind part = rowGap;
  std::int64_t k = 0;
  if (j < b.boxed) {
    part = rowTop;
  } else if (j < b.boxed + b.source) {
    part = rowSource;
    k = j - b.boxed;
  } else if (j < b.source + 2 * b.boxed) {
    part = rowBottom;
  } else if (j < b.source + 2 * b.boxed + b.output) {
    part = rowOutput;
    k = j - b.source - 2 * b.boxed;
  }
  if (part == rowGap) return "";
  bool edited = edit.on && edit.id == c.ID;
  std::string out = bar(i, part) + prompt(c, part, k) + " ";
  switch (part) {
    case rowTop:
      out += boxTop(i, c);
      break;
    case rowBottom:
      out += boxEdge(i, edited, "╰", "╯", "┗", "┛");
      break;
    case rowSource:
      if (b.boxed) {
        tui::Style bs = boxStyle(i);
        std::string side = bs.Render(edited ? "┃" : "│");
        // Padding to the full width keeps the right side of the box straight.
        out += side + " " + tui::PadRight(sourceLine(i, c, k), boxWidth()) + " " + side;
        if (k == 0 && c.Kind == notebook::Kind::Code) out += " " + runButton(i, c);
      } else {
        // Two spaces stand in for the box's side and its space, so a note's text starts in the
        // same column as code.
        out += "  " + sourceLine(i, c, k);
      }
      break;
    case rowOutput:
      out += "  " + outLine(c, k);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace qel::ui::nbview
