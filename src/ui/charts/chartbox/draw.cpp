// Chart frames and their boxes over the grid.

#include "ui/charts/chartbox/draw.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/width.h"

namespace qel::ui::chartbox {

namespace {

// The kitty graphics protocol's row and column diacritics, as ranges of code points in table order.
struct markRange {
  // Both ends are part of the range; a single mark has the same value twice.
  char32_t from, to;
};
// A mark's place in this list is the row or column number it stands for, so adding, removing or
// moving an entry shifts the number of every mark after it.
constexpr markRange markRanges[] = {
    {0x0305, 0x0305},   {0x030D, 0x030E},   {0x0310, 0x0310},   {0x0312, 0x0312},   {0x033D, 0x033F},
    {0x0346, 0x0346},   {0x034A, 0x034C},   {0x0350, 0x0352},   {0x0357, 0x0357},   {0x035B, 0x035B},
    {0x0363, 0x036F},   {0x0483, 0x0487},   {0x0592, 0x0595},   {0x0597, 0x0599},   {0x059C, 0x05A1},
    {0x05A8, 0x05A9},   {0x05AB, 0x05AC},   {0x05AF, 0x05AF},   {0x05C4, 0x05C4},   {0x0610, 0x0617},
    {0x0657, 0x065B},   {0x065D, 0x065E},   {0x06D6, 0x06DC},   {0x06DF, 0x06E2},   {0x06E4, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EB, 0x06EC},   {0x0730, 0x0730},   {0x0732, 0x0733},   {0x0735, 0x0736},
    {0x073A, 0x073A},   {0x073D, 0x073D},   {0x073F, 0x0741},   {0x0743, 0x0743},   {0x0745, 0x0745},
    {0x0747, 0x0747},   {0x0749, 0x074A},   {0x07EB, 0x07F1},   {0x07F3, 0x07F3},   {0x0816, 0x0819},
    {0x081B, 0x0823},   {0x0825, 0x0827},   {0x0829, 0x082D},   {0x0951, 0x0951},   {0x0953, 0x0954},
    {0x0F82, 0x0F83},   {0x0F86, 0x0F87},   {0x135D, 0x135F},   {0x17DD, 0x17DD},   {0x193A, 0x193A},
    {0x1A17, 0x1A17},   {0x1A75, 0x1A7C},   {0x1B6B, 0x1B6B},   {0x1B6D, 0x1B73},   {0x1CD0, 0x1CD2},
    {0x1CDA, 0x1CDB},   {0x1CE0, 0x1CE0},   {0x1DC0, 0x1DC1},   {0x1DC3, 0x1DC9},   {0x1DCB, 0x1DCC},
    {0x1DD1, 0x1DE6},   {0x1DFE, 0x1DFE},   {0x20D0, 0x20D1},   {0x20D4, 0x20D7},   {0x20DB, 0x20DC},
    {0x20E1, 0x20E1},   {0x20E7, 0x20E7},   {0x20E9, 0x20E9},   {0x20F0, 0x20F0},   {0x2CEF, 0x2CF1},
    {0x2DE0, 0x2DFF},   {0xA66F, 0xA66F},   {0xA67C, 0xA67D},   {0xA6F0, 0xA6F1},   {0xA8E0, 0xA8F1},
    {0xAAB0, 0xAAB0},   {0xAAB2, 0xAAB3},   {0xAAB7, 0xAAB8},   {0xAABE, 0xAABF},   {0xAAC1, 0xAAC1},
    {0xFE20, 0xFE26},   {0x10A0F, 0x10A0F}, {0x10A38, 0x10A38}, {0x1D185, 0x1D189}, {0x1D1AA, 0x1D1AD},
    {0x1D242, 0x1D244},
};

// Spreads the ranges into one flat list, so that a number can be used as an index: the first range
// gives mark 0, the second gives marks 1 and 2.
std::vector<char32_t> buildMarks() {
  std::vector<char32_t> out;
  for (const markRange& r : markRanges)
    if (r.from)
      for (char32_t c = r.from; c <= r.to; ++c) out.push_back(c);
  return out;
}

const std::vector<char32_t>& marks() {
  // Built on the first call and kept for the life of the program, so the reference handed out
  // stays valid.
  static const std::vector<char32_t> m = buildMarks();
  return m;
}

// How a cell is drawn: 0 plain, 1 placeholder, 2 coloured by its roles.
struct treatment {
  // The roles are filled in for kind 2 alone. Two placeholder cells therefore compare equal
  // whatever their own colours, and share one run.
  int kind = 0;
  chart::Role fg = 0, bg = 0;
  bool operator==(const treatment&) const = default;
};

// The named roles are tested before the series range, and whatever is left is drawn as an axis.
// Series colours repeat after six, so the seventh series looks like the first.
tui::Style roleStyle(const theme::Theme& th, chart::Role fg, chart::Role bg) {
  tui::Style st;
  if (fg == chart::RolePlain) st = th.Cell;
  else if (fg == chart::RoleLabel) st = th.ChartLabel;
  else if (fg == chart::RoleMuted) st = th.Muted;
  else if (fg >= chart::RoleSeries) st = th.Series[std::size_t((fg - chart::RoleSeries) % 6)];
  else st = th.ChartAxis;
  if (bg >= chart::RoleSeries) st = st.Inherit(th.SeriesBg[std::size_t((bg - chart::RoleSeries) % 6)]);
  return st;
}

}  // namespace

char32_t placeholderMark(int n) {
  const std::vector<char32_t>& m = marks();
  // Negative numbers are caught as well, before the conversion to an unsigned index could turn
  // them into huge ones.
  if (n < 0 || std::size_t(n) >= m.size()) return m.front();
  return m[std::size_t(n)];
}

std::string chartRow(const theme::Theme& th, const chart::Grid& g, int row, int id, bool images) {
  std::string out, run;
  treatment cur;
  bool open = false;
  // Writes the collected run in the treatment of its cells, which is still in cur. It must
  // therefore run before cur takes the next treatment.
  auto flush = [&]() {
    if (!open) return;
    if (cur.kind == 0) out += run;
    else if (cur.kind == 1) out += tui::Style().Foreground(tui::Color::Indexed(id)).Wrap(run);
    else out += roleStyle(th, cur.fg, cur.bg).Wrap(run);
    run.clear();
  };
  for (int c = 0; c < g.W; ++c) {
    const chart::Cell* cell = g.At(c, row);
    // A row or column the grid does not have ends the line here, leaving it shorter.
    if (!cell) break;
    // Minimum included, maximum excluded, on both axes.
    bool inPlot = c >= g.Plot.Min.X && c < g.Plot.Max.X && row >= g.Plot.Min.Y && row < g.Plot.Max.Y;
    treatment t;
    if (images && inPlot) t.kind = 1;
    else if (cell->Fg != chart::RolePlain || cell->Bg != chart::RolePlain) t = {2, cell->Fg, cell->Bg};
    // Without the open test a plain first cell would equal the default treatment, no run would be
    // opened and flush would drop its text.
    if (!open || !(t == cur)) {
      flush();
      cur = t;
      open = true;
    }
    if (t.kind == 1) {
      // A placeholder is this code point followed by its row mark and its column mark. They count
      // from the plot area's corner, so the image's first cell gets marks 0 and 0.
      utf8::Append(run, 0x10EEEE);
      utf8::Append(run, placeholderMark(row - g.Plot.Min.Y));
      utf8::Append(run, placeholderMark(c - g.Plot.Min.X));
    } else {
      run += cell->Text;
    }
  }
  // The last run has no change of treatment after it to write it out.
  flush();
  return out;
}

std::vector<std::string> frameChart(const theme::Theme& th, int index, bool selected, const sheet::Chart& c,
                                    const sheet::ChartData& data, const chart::Options& o) {
  int w = int(c.W), h = int(c.H);
  // Each line spends four columns on two borders and two spaces, and the edges take two lines: a
  // chart of 30 by 10 is drawn in 26 by 8.
  chart::Grid g = chart::Draw(c.Type, data, w - 4, h - 2, o);
  const tui::Style& frame = selected ? th.ChartSelected : th.ChartFrame;
  std::string title = c.Title.empty() ? std::string(sheet::Title(c.Type)) + " chart" : c.Title;
  // Two columns for the corner and dash, one for the right corner and one for at least one dash
  // leave w - 4. A 14-column title in a width of 30 gets 30 - 14 - 3 = 13 dashes.
  title = tui::Truncate(" " + title + " ", w - 4);
  int t = tui::Width(title);
  std::string range = " " + c.Data.String() + " ";
  int r = tui::Width(range);
  auto dashes = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "─";
    return s;
  };
  std::vector<std::string> lines;
  lines.reserve(std::size_t(h));
  lines.push_back(frame.Render("┌─") + th.Title.Render(title) + frame.Render(dashes(std::max(0, w - t - 3)) + "┐"));
  std::string bar = frame.Render("│");
  for (int y = 0; y < h - 2; ++y)
    lines.push_back(bar + " " + chartRow(th, g, y, index + FirstImageID, o.Image) + " " + bar);
  std::string corner = selected ? "◢" : "┘";
  // The bottom edge needs two corners, one dash after the range and at least one before it. With "
  // A1:C9 " in a width of 30 that is 30 - 7 - 3 = 20 dashes; at zero or less the range is left
  // out.
  if (w - r - 3 > 0)
    lines.push_back(frame.Render("└" + dashes(w - r - 3)) + th.Muted.Render(range) + frame.Render("─" + corner));
  else
    lines.push_back(frame.Render("└" + dashes(w - 2) + corner));
  return lines;
}

bool offGrid(const gridArea& a, int sx, int sy, int w, int h) {
  return sx >= a.width || sy >= a.bottom || sx + w <= a.hdrW || sy + h <= 4;
}

std::optional<overlay::Box> chartBox(const gridArea& a, int index, int sx, int sy,
                                     const std::vector<std::string>& lines) {
  // The first line stands for all of them, so the lines must be equally wide, as frameChart makes
  // them.
  int w = lines.empty() ? 0 : tui::Width(lines.front());
  // The columns of the chart hidden by the row headers. With sx -4 and headers 6 wide, 10 are cut
  // and the box starts at column 6.
  int cut = std::max(a.hdrW - sx, 0);
  int right = std::min(w, a.width - sx);
  if (cut >= right) return std::nullopt;
  overlay::Box b;
  b.ID = "chart" + std::to_string(index);
  b.X = sx + cut;
  // The same limit as in the loop below, so the first line kept lands on this screen line.
  b.Y = std::max(sy, 4);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    int y = sy + int(k);
    if (y < 4 || y >= a.bottom) continue;
    // Once the left part is gone the line is shorter by cut, so the right limit has to be reduced
    // by as much.
    std::string l = cut > 0 ? tui::CutLeft(lines[k], cut) : lines[k];
    b.Lines.push_back(tui::Cut(l, right - cut));
  }
  // The width test above does not look at the height; a chart wholly above or below the cells ends
  // up here.
  if (b.Lines.empty()) return std::nullopt;
  return b;
}

}  // namespace qel::ui::chartbox
