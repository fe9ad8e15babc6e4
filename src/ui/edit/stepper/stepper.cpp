// The evaluation stepper: a formula walked part by part, computed parts shown as values.

#include "ui/edit/stepper/stepper.h"

#include <algorithm>

#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::stepper {

namespace {

std::string hints(const theme::Theme& th, const std::vector<std::string>& pairs) { return theme::KeyHints(th, pairs).Str(); }

std::string local(std::string_view text, const locale::Locale* loc) { return formula::Localize(text, loc); }

}  // namespace

std::vector<std::vector<Run>> FormulaLines(const theme::Theme& th, const locale::Locale* loc,
                                           const std::vector<sheet::Segment>& text, int w, int rows) {
  tui::Style nextValue = th.Evaluated;
  nextValue.SetBold().SetUnderline();
  std::vector<std::vector<Run>> lines(1);
  // widths holds the display width of the line at the same index; the two vectors must grow
  // together.
  std::vector<int> widths(1, 0);
  int nextLine = -1;
  for (const sheet::Segment& seg : text) {
    // Value tells a computed part from formula text, and Next marks the part to come, so there are
    // four styles to choose from.
    const tui::Style& st = !seg.Value ? (seg.Next ? th.EvalNext : th.MenuBar) : seg.Next ? nextValue : th.Evaluated;
    std::string shown = local(seg.Text, loc);
    tui::PieceReader rd(shown);
    bool fresh = true;  // a new run starts on this line for this segment
    for (tui::Piece p; rd.Next(p);) {
      if (p.K != tui::Piece::Kind::Cluster) continue;
      // The test for a non-empty line lets a cluster wider than w stand on a line of its own;
      // without it an empty line would be left before it.
      if (widths.back() > 0 && widths.back() + p.Width > w) {
        lines.emplace_back();
        widths.push_back(0);
        fresh = true;
      }
      // The next part's line is where its first character lands, after any wrap it causes.
      if (seg.Next && nextLine < 0) nextLine = int(lines.size()) - 1;
      // A run is added when its first cluster arrives, so a segment with empty text leaves no run,
      // and one that wraps gets a run on each line it touches.
      if (fresh || lines.back().empty()) {
        lines.back().push_back(Run{"", st});
        fresh = false;
      }
      lines.back().back().Text += p.Text;
      widths.back() += p.Width;
    }
  }
  // Layout passes the screen height less 12, which is zero or negative on a short screen.
  rows = std::max(rows, 1);
  std::size_t skip = 0;
  // Keeps one line of context above the next part, and the upper bound stops the window from
  // running past the last line. With no next part the top lines show.
  if (int(lines.size()) > rows && nextLine >= 0)
    skip = std::size_t(std::min(std::max(nextLine - 1, 0), int(lines.size()) - rows));
  std::vector<std::vector<Run>> out(lines.begin() + std::ptrdiff_t(skip),
                                    lines.begin() + std::ptrdiff_t(std::min(lines.size(), skip + std::size_t(rows))));
  return out;
}

// The stack owns the walks and is never empty: its front is the cell the user started from, its
// back the walk on screen.
View::View(Host& h, std::unique_ptr<sheet::Steps> first) : h_(&h) { stack_.push_back(std::move(first)); }

// Needs at least two walks on the stack. The Step on the outer walk computes the part that was
// stepped into, so leaving B1 puts A1 one part further.
void View::stepOut() {
  stack_.pop_back();
  stack_.back()->Step();
}

tui::Cmd View::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  // This reference dies when stepOut pops the walk, so nothing may use s after that call.
  sheet::Steps& s = *stack_.back();
  bool deep = stack_.size() > 1;
  if (name == "enter" || name == "space" || name == " ") {
    // Enter has three meanings: compute the next part, leave a finished inner walk, or start a
    // finished outermost walk again.
    if (!s.Done()) s.Step();
    else if (deep) stepOut();
    else s.Restart();
  } else if (name == "right") {
    // Into gives null when the next part has no formula cell to enter, and the key then does
    // nothing.
    if (auto in = s.Into()) stack_.push_back(std::move(in));
  } else if (name == "left") {
    if (deep) stepOut();
  } else if (name == "esc") {
    if (deep) stepOut();
    else h_->Close();
  }
  return {};
}

// Shows the path from the first cell to the current one, as in "Evaluate A1 › B1 › C1". A cell on
// another sheet than the first gets its sheet name.
std::string View::Title() const {
  std::string out = "Evaluate ";
  const sheet::Sheet* first = stack_.front()->Cell().first;
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    auto [s, a] = stack_[i]->Cell();
    if (i) out += " › ";
    out += s == first || !s ? a.String() : formula::Qualified(s->Name(), {a, a});
  }
  return out;
}

// Fills w cells, by padding or by cutting, so that the row meets the frame's right edge.
std::string View::nextRow(int w) const {
  const theme::Theme& th = h_->Theme();
  const locale::Locale* loc = &h_->Locale();
  const sheet::Steps& s = *stack_.back();
  std::vector<Run> runs;
  auto [part, value, more] = s.Next();
  if (more) {
    runs = {{" Next  ", th.Muted}, {local(part, loc), th.EvalNext}, {" = ", th.Muted}, {local(value, loc), th.Evaluated}};
  } else {
    runs = {{" Value  ", th.Muted}, {local(s.Result(), loc), th.Evaluated}};
  }
  int total = 0;
  for (const Run& r : runs) total += tui::Width(r.Text);
  std::string out;
  int used = 0;
  for (const Run& r : runs) {
    int rw = tui::Width(r.Text);
    // A text that fits as a whole is not cut. With w at 76, " Value  " takes 8 cells, so a value
    // of 200 letters keeps 67 of them and the ellipsis takes the last cell.
    if (total > w && used + rw > w - 1) {
      // The cut keeps the last cell for the ellipsis, in the style of the run it cuts.
      std::string cut = tui::Cut(r.Text, std::max(w - 1 - used, 0)) + "…";
      out += r.Style.Render(cut);
      used += tui::Width(cut);
      break;
    }
    out += r.Style.Render(r.Text);
    used += rw;
  }
  if (used < w) out += th.MenuBar.Render(std::string(std::size_t(w - used), ' '));
  return out;
}

std::vector<overlay::Box> View::Layout() {
  const theme::Theme& th = h_->Theme();
  auto [W, H] = h_->Size();
  // Two columns go to the frame's borders. The formula gets another two less, one as a margin on
  // each side.
  int inner = std::min(W - 2, 76);
  const sheet::Steps& s = *stack_.back();
  std::vector<std::string> lines;
  for (const std::vector<Run>& line : FormulaLines(th, &h_->Locale(), s.Text(), inner - 2, H - 12)) {
    std::string out = th.MenuBar.Render(" ");
    int used = 1;
    for (const Run& r : line) {
      out += r.Style.Render(r.Text);
      used += tui::Width(r.Text);
    }
    if (used < inner) out += th.MenuBar.Render(std::string(std::size_t(inner - used), ' '));
    lines.push_back(std::move(out));
  }
  lines.emplace_back(1, '\0');
  lines.push_back(nextRow(inner));
  auto [n, m] = s.Progress();
  overlay::Box b;
  b.ID = "evaluate";
  b.Lines = theme::Frame(th, inner, Title(), std::to_string(n) + " of " + std::to_string(m), lines);
  // Centres the box with its borders: a screen 200 wide and an inner width of 76 put it at column
  // 61.
  b.X = (W - inner - 2) / 2;
  b.Y = 1;
  return {std::move(b)};
}

tui::Cmd View::Mouse(const overlay::MouseEvent& e) {
  // A press outside the panel closes it at any depth, without stepping out first.
  if (e.Kind == overlay::MousePress && e.Box != "evaluate") h_->Close();
  return {};
}

std::pair<std::string, std::string> View::Status() const {
  const sheet::Steps& s = *stack_.back();
  bool deep = stack_.size() > 1;
  std::vector<std::string> pairs;
  // The hints depend on the same conditions as Key, so a change to what Enter or the arrows do
  // there has to be made here too.
  if (!s.Done()) pairs = {"Enter", "evaluate"};
  else pairs = {"Enter", deep ? "step out" : "restart"};
  if (s.CanStepIn()) pairs.insert(pairs.end(), {"→", "step in"});
  if (deep) pairs.insert(pairs.end(), {"←", "step out"});
  pairs.insert(pairs.end(), {"Esc", "close"});
  return {s.Done() ? "Every part is computed" : "The underlined part is computed next", hints(h_->Theme(), pairs)};
}

}  // namespace qel::ui::stepper
