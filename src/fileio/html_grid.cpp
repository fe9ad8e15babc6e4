// One grid of a web page: the plan of its columns, rows, merges and tables, and its cells with their looks.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "base/quote.h"
#include "fileio/html_chart.h"
#include "fileio/html_internal.h"
#include "sheet/display.h"

namespace qel::fileio {

namespace {

// Turns a snapshot into an HTML table with its charts, in two stages. The layout is planned first:
// which columns and rows are shown, their pixel positions, and which addresses are merged, covered
// or given a table class. The rows are then written from that plan, and a cell gathers classes,
// styles, attributes and raw text from its value, style, borders, conditional look, table role and
// note before its markup is put together. Charts come last, because their places are read from the
// planned positions.
constexpr std::int64_t kCharPx = 9, kLinePx = 21, kDefaultWidth = 10;

// The plan of one grid.
struct htmlLayout {
  const Snapshot* snap = nullptr;
  std::vector<std::int64_t> cols;
  // Shown rows, zero-based and ascending; chartAt does a binary search on them, so the order must
  // hold.
  std::vector<std::int64_t> rows;
  // Left edge of a shown column and top edge of a shown row, in pixels. Hidden and cut rows have
  // no entry, so look up with find unless the key comes from cols or rows.
  std::unordered_map<std::int64_t, std::int64_t> x, y;
  std::int64_t headW = 0;
  std::int64_t cut = 0;
  // Merged areas by their top-left cell, the one cell of the area that is written.
  std::unordered_map<Addr, Rect> merged;
  // The other cells of merged areas. They must get no td of their own, or the cells after them
  // would be pushed to the right.
  std::unordered_set<Addr> covered;
  // The views point at string literals, so they stay valid for as long as the layout is used.
  std::unordered_map<Addr, std::string_view> tableRole;
  // The value of the cell being written, built here so that its text keeps its room from one cell to the next.
  mutable value::Value value;

  std::int64_t width(std::int64_t col) const {
    auto it = snap->Widths.find(col);
    return it != snap->Widths.end() ? it->second : kDefaultWidth;
  }
  std::int64_t height(std::int64_t row) const {
    // Heights may be null, and a stored height below 1 counts as 1, so a shown row takes up at
    // least one line.
    if (!snap->Heights) return 1;
    auto it = snap->Heights->find(row);
    return it != snap->Heights->end() && it->second >= 1 ? it->second : 1;
  }
};

// The parts of one table cell while it is built.
struct htmlCell {
  std::vector<std::string_view> classes;
  std::vector<std::string> styles;
  std::string attrs;
  std::string text;
};

std::int64_t digitCount(std::int64_t n) {
  std::int64_t d = 1;
  while (n >= 10) {
    n /= 10;
    d++;
  }
  return d;
}

void mergesAndTables(htmlLayout& l) {
  for (const Rect& m : l.snap->Merges) {
    l.merged[m.From] = m;
    for (std::int64_t r = m.From.Row; r <= m.To.Row; r++) {
      for (std::int64_t c = m.From.Col; c <= m.To.Col; c++) {
        if (Addr{c, r} != m.From) l.covered.insert({c, r});
      }
    }
  }
  for (const sheet::Table& t : l.snap->Tables) {
    for (std::int64_t c = t.Range.From.Col; c <= t.Range.To.Col; c++) {
      if (t.Header) l.tableRole[{c, t.Range.From.Row}] = "th";
      if (t.Banded) {
        // Bands start two rows below the top and take every second row: a table on rows 4 to 9 has
        // its header on 4 and bands on 6 and 8.
        for (std::int64_t r = t.Range.From.Row + 2; r <= t.Range.To.Row; r += 2) l.tableRole[{c, r}] = "band";
      }
    }
  }
}

htmlLayout layout(const Snapshot& snap) {
  htmlLayout l;
  l.snap = &snap;
  Rect r = snap.Range;
  for (std::int64_t c = r.From.Col; c <= std::min(r.To.Col, formula::MaxCols - 1); c++) l.cols.push_back(c);
  // At least 1, so that a range without columns does not divide by zero below.
  std::int64_t ncols = std::max<std::int64_t>(1, std::int64_t(l.cols.size()));
  // With 26 columns the limit is 200000 / 26 = 7692 rows; with 5000 columns the division gives 40,
  // and the floor of 100 applies.
  std::size_t limit = std::size_t(std::max<std::int64_t>(200000 / ncols, 100));
  std::int64_t bottom = std::min(r.To.Row, formula::MaxRows - 1);
  for (std::int64_t row = r.From.Row; row <= bottom; row++) {
    if (snap.RowHidden(row)) continue;
    // Hidden rows are passed over before this test, so they use up none of the limit.
    if (l.rows.size() == limit) {
      l.cut = bottom - row + 1;
      break;
    }
    l.rows.push_back(row);
  }
  // Rows are zero-based but numbered from 1 on the page, so this is the largest number the row
  // header has to hold.
  std::int64_t last = l.rows.empty() ? r.From.Row + 1 : l.rows.back() + 1;
  // Room for three digits or more: a last row of 87 gives 3 * 9 + 18 = 45 pixels, and 12345 gives
  // 5 * 9 + 18 = 63.
  l.headW = std::max<std::int64_t>(digitCount(last), 3) * kCharPx + 18;
  std::int64_t px = l.headW;
  for (std::int64_t c : l.cols) {
    l.x[c] = px;
    px += l.width(c) * kCharPx;
  }
  // The first row starts one line down, below the column letters.
  px = kLinePx;
  for (std::int64_t row : l.rows) {
    l.y[row] = px;
    px += l.height(row) * kLinePx;
  }
  mergesAndTables(l);
  return l;
}

// Fills in the displayed text and the classes that follow from value and style. The text stays
// unescaped, as ruleLook may still change it and writeCell escapes it at the end.
void content(const Snapshot& snap, std::int64_t width, const SnapCells::iterator& c, value::Value& scratch,
             htmlCell& h) {
  sheet::Shown shown =
      sheet::DisplayIn(c.value(scratch), c.format(), int(std::min<std::int64_t>(width, 1 << 20)), snap.Loc());
  h.text = std::move(shown.Text);
  // The display's own alignment holds unless the style names one. Left, which is 1, adds no class.
  int align = shown.Align;
  const sheet::Style& style = c.style();
  switch (style.Align) {
    case sheet::Align::Left:
      align = 1;
      break;
    case sheet::Align::Center:
      align = 2;
      break;
    case sheet::Align::Right:
      align = 3;
      break;
    default:
      break;
  }
  if (align == 2) h.classes.push_back("c");
  if (align == 3) h.classes.push_back("r");
  if (c.kind() == value::KindError) h.classes.push_back("err");
  if (std::string_view in = c.input(); !in.empty() && in != h.text) h.attrs += " data-f=\"" + htmlEscape(in) + "\"";
  if (style.Wrap == sheet::Wrap::Wrap) h.classes.push_back("wrap");
  if (style.Wrap == sheet::Wrap::Clip) h.classes.push_back("clip");
  if (style.VAlign == sheet::VAlign::Top) h.classes.push_back("t");
  if (style.VAlign == sheet::VAlign::Middle) h.classes.push_back("m");
}

// A rule colour as the page's scheme paints it; none for no colour.
std::string ruleVar(sheet::Color c, char kind) {
  auto n = static_cast<int>(c);
  // Colours outside 1 to 6 give an empty string, which callers test for before they build a style
  // from it. Colour 3 with kind r gives var(--r3).
  if (n < 1 || n > 6) return {};
  return fmt::format("var(--{}{})", kind, n);
}

// What a conditional format gives the cell: a style's colours and text style, a colour scale's blend, a data
// bar's length, an icon before the value.
void ruleLook(const sheet::rules::Look& l, htmlCell& h) {
  if (l.Styled) {
    std::string fill = ruleVar(l.Style.Fill, 'r'), ink = ruleVar(l.Style.Text, 'r');
    // Fill, colour scale and bar all set the background, and in CSS the later declaration wins, so
    // the order of these blocks ranks a bar over a scale and a scale over a fill.
    if (!fill.empty()) h.styles.push_back("background:" + fill);
    if (!ink.empty()) {
      h.styles.push_back("color:" + ink);
    } else if (!fill.empty()) {
      // A fill without a text colour of its own brings the i variable of the same number as its
      // ink.
      h.styles.push_back("color:" + ruleVar(l.Style.Fill, 'i'));
    }
    if (l.Style.Bold) h.classes.push_back("b");
    if (l.Style.Italic) h.classes.push_back("i");
    if (l.Style.Underline) h.classes.push_back("u");
    if (l.Style.Strikethrough) h.classes.push_back("s");
  }
  if (l.Scaled) {
    std::string from = ruleVar(l.From, 'r'), to = ruleVar(l.To, 'r');
    // The share belongs to the upper colour: a position of 0.25 mixes 25% of it with 75% of the
    // lower one.
    auto pct = static_cast<int>(std::lround(std::clamp(l.Pos, 0.0, 1.0) * 100));
    if (!from.empty() && !to.empty())
      h.styles.push_back(fmt::format("background:color-mix(in srgb,{} {}%,{})", to, pct, from));
  }
  if (l.Bar) {
    std::string bar = ruleVar(l.BarColor, 'r');
    auto pct = static_cast<int>(std::lround(std::clamp(l.BarLen, 0.0, 1.0) * 100));
    // Both stops lie at the same percentage, which gives the bar a sharp end instead of a fade.
    if (!bar.empty()) h.styles.push_back(fmt::format("background:linear-gradient(90deg,{0} {1}%,transparent {1}%)", bar, pct));
  }
  // The value is cleared before the icon is added, so that a hidden value leaves the icon alone,
  // with no space after it.
  if (l.ValueHidden) h.text.clear();
  if (!l.Icon.empty()) h.text = std::string(l.Icon) + (h.text.empty() ? "" : " " + h.text);
  if (l.Checkbox) {
    // A checkbox stands centred for whatever value it holds.
    std::erase_if(h.classes, [](std::string_view c) { return c == "r" || c == "l" || c == "c"; });
    h.classes.push_back("c");
    h.text = l.Checked ? "[✓]" : "[ ]";
  } else if (l.Dropdown) {
    h.text += " ▾";
  }
  if (l.Invalid) h.classes.push_back("bad");
}

void borders(sheet::Borders b, htmlCell& h) {
  if (b.W == 0) return;
  static constexpr std::pair<sheet::Edge, std::string_view> edges[] = {
      {sheet::Edge::Top, "top"}, {sheet::Edge::Bottom, "bottom"}, {sheet::Edge::Left, "left"}, {sheet::Edge::Right, "right"}};
  for (auto [e, name] : edges) {
    std::string_view line;
    switch (b.Line(e)) {
      case sheet::Line::Thin:
        line = "1px solid";
        break;
      case sheet::Line::Thick:
        line = "2px solid";
        break;
      case sheet::Line::Double:
        line = "3px double";
        break;
      default:
        // This continues the edge loop, not just the switch, so an edge without a line adds no
        // style.
        continue;
    }
    auto color = static_cast<int>(b.Color(e));
    // Colour 0 takes the page's general border colour; other numbers name the r variables that
    // ruleVar uses too.
    std::string var = color == 0 ? "var(--border)" : fmt::format("var(--r{})", color);
    h.styles.push_back(fmt::format("border-{}:{} {}", name, line, var));
  }
}

void writeCell(const htmlLayout& l, Addr a, std::string& out) {
  const Snapshot& snap = *l.snap;
  htmlCell h;
  std::int64_t width = l.width(a.Col);
  if (auto m = l.merged.find(a); m != l.merged.end()) {
    const Rect& area = m->second;
    width = 0;
    // The text of a merged cell is fitted to the whole area, so the widths of its columns are
    // added up.
    for (std::int64_t c = area.From.Col; c <= area.To.Col; c++) width += l.width(c);
    std::int64_t rows = 0;
    // Hidden rows get no tr, so they must not count in the rowspan: an area of four rows with one
    // hidden spans 3.
    for (std::int64_t r = area.From.Row; r <= area.To.Row; r++) rows += snap.RowHidden(r) ? 0 : 1;
    h.attrs += fmt::format(" colspan=\"{}\" rowspan=\"{}\"", area.To.Col - area.From.Col + 1, std::max<std::int64_t>(rows, 1));
  }
  if (auto c = snap.Cells.From(a); c != snap.Cells.end() && c.addr() == a) {
    content(snap, width, c, l.value, h);
    const sheet::Style& style = c.style();
    if (style.Bold) h.classes.push_back("b");
    if (style.Italic) h.classes.push_back("i");
    if (style.Underline) h.classes.push_back("u");
    if (style.Strikethrough) h.classes.push_back("s");
    borders(style.Borders, h);
    // This has to come after content, because it edits the text and alignment classes set there. A
    // class may end up in the list twice, which HTML allows.
    if (auto look = snap.Looks.find(a); look != snap.Looks.end()) ruleLook(look->second, h);
    if (style.Wrap == sheet::Wrap::None && !h.text.empty()) {
      Addr right{a.Col + 1, a.Row};
      // From here on the iterator stands on the next stored cell, so the cell's own value and
      // style must be read before this step. The test relies on the cells of a row following one
      // another from left to right.
      ++c;
      bool filled = c != snap.Cells.end() && c.addr() == right && (!c.input().empty() || c.kind() != value::KindEmpty);
      // Text may run over an empty neighbour but is clipped at a filled one, or at one covered by
      // a merge, the cell's own included.
      if (filled || l.covered.count(right)) {
        h.classes.push_back("clip");
      }
    }
  }
  // Table roles and notes lie outside the block above, so a cell with nothing stored still shows
  // its band or note.
  if (auto role = l.tableRole.find(a); role != l.tableRole.end()) h.classes.push_back(role->second);
  if (auto note = snap.Notes.find(a); note != snap.Notes.end()) {
    h.classes.push_back("note");
    h.attrs += " title=\"" + htmlEscape(note->second) + "\"";
  }
  out += "<td data-a=\"";
  out += a.String();
  out += '"';
  if (!h.classes.empty()) {
    out += " class=\"";
    for (std::size_t i = 0; i < h.classes.size(); i++) {
      if (i > 0) out += ' ';
      out += h.classes[i];
    }
    out += '"';
  }
  if (!h.styles.empty()) {
    std::string st;
    for (std::size_t i = 0; i < h.styles.size(); i++) {
      if (i > 0) st += ';';
      st += h.styles[i];
    }
    out += " style=\"" + htmlEscape(st) + "\"";
  }
  // The attributes go out as they are, so code that adds to them must escape the values first; the
  // text is escaped just below, and only there.
  out += h.attrs;
  out += '>';
  out += htmlEscape(h.text);
  out += "</td>";
}

void writeRow(const htmlLayout& l, std::int64_t row, std::string& out) {
  std::int64_t h = l.height(row);
  out += h > 1 ? fmt::format("<tr style=\"height:{}px\">", h * kLinePx) : std::string("<tr>");
  // The number is one-based, like the one in a cell's address, because the pointer script compares
  // the two to light the row header.
  out += fmt::format("<th data-r=\"{0}\">{0}</th>", row + 1);
  for (std::int64_t c : l.cols) {
    if (!l.covered.count({c, row})) writeCell(l, {c, row}, out);
  }
  out += "</tr>";
}

}  // namespace

// A character is replaced in a single pass, so ampersands written here are not escaped again. A
// second call on the result would escape them, so apply it once, when the text goes into the page.
std::string htmlEscape(std::string_view text) {
  std::string clean = StripControls(text, true);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The pixel position of a chart's anchor: a hidden or cut row gives the next shown row below it, or the bottom
// of the last shown row. A whole sheet shows only its used columns, and a chart often stands beside them: its
// column's place is counted on past the last shown one, so the chart keeps its place beside the data instead of
// covering it.
std::pair<std::int64_t, std::int64_t> chartAt(const htmlLayout& l, Addr a) {
  // An anchor left of the first shown column falls back to the edge beside the row numbers.
  std::int64_t left = l.headW;
  if (auto x = l.x.find(a.Col); x != l.x.end()) {
    left = x->second;
  } else if (!l.cols.empty() && a.Col > l.cols.back()) {
    left = l.x.at(l.cols.back());
    // Counting starts with the last shown column itself: if column 3 starts at 315 and the anchor
    // is column 5, default widths add 90 for column 3 and 90 for column 4, which gives 495.
    for (std::int64_t c = l.cols.back(); c < a.Col; ++c) left += l.width(c) * kCharPx;
  }
  if (l.rows.empty()) return {left, kLinePx};
  // With rows 0, 1 and 4 shown, an anchor on row 2 finds row 4.
  auto below = std::lower_bound(l.rows.begin(), l.rows.end(), a.Row);
  if (below != l.rows.end()) return {left, l.y.at(*below)};
  return {left, l.y.at(l.rows.back()) + l.height(l.rows.back()) * kLinePx};
}

}  // namespace

std::pair<std::string, std::string> HTMLGrid(const Snapshot& snap) {
  htmlLayout l = layout(snap);
  std::string out = "<div class=\"sheet\"><table class=\"grid\"><colgroup>";
  // The first col belongs to the row numbers, and the others follow in the order of the cells.
  // Widths must match those used for the pixel positions in the layout, or charts would drift from
  // their columns.
  out += fmt::format("<col style=\"width:{}px\">", l.headW);
  for (std::int64_t c : l.cols) out += fmt::format("<col style=\"width:{}px\">", l.width(c) * kCharPx);
  out += "</colgroup><thead><tr><th class=\"corner\"></th>";
  for (std::int64_t c : l.cols) out += fmt::format("<th data-c=\"{0}\">{0}</th>", formula::ColName(c));
  out += "</tr></thead><tbody>";
  for (std::int64_t row : l.rows) writeRow(l, row, out);
  out += "</tbody></table>";
  for (const SnapChart& c : snap.Charts) {
    auto [left, top] = chartAt(l, c.Chart.At);
    writeChart(out, c, left, top);
  }
  out += "</div>";
  std::string note;
  // The cut is above zero only when the row limit was reached. The same note then stands under the
  // grid and goes back to the caller.
  if (l.cut > 0) {
    note = fmt::format("HTML pages show the first {} rows: {} more are left out", l.rows.size(), l.cut);
    out += "<div class=\"status\">" + htmlEscape(note) + "</div>";
  }
  return {std::move(out), std::move(note)};
}

}  // namespace qel::fileio
