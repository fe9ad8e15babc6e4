/*
 * Exercises the notebook view through fakes: bookHost holds cells, outputs and per-cell state in
 * memory and logs the commands the view asks for, while rowsGrid draws rows as plain numbers.
 * Tests change the host, drive the view with keys, clicks or direct calls, then compare drawn
 * lines, selection state or the command log. Time is replaced too: tests set the view's clock, and
 * the editing fixture collects pauses so that a test decides when they end. Line and column
 * numbers in the expectations follow from the box layout, so a layout change shifts many of them
 * together.
 */
#include "ui/notebook/nbview/nbview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::nbview {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A grid over a fixed number of rows, each drawn as its index: enough to see which rows the view asks for.
class rowsGrid : public Grid {
 public:
  // The hidden count is handed back by Hidden whatever width is asked for, so a test can state the
  // number of cut-off columns directly.
  explicit rowsGrid(std::int64_t rows, std::int64_t hidden = 0) : rows_(rows), hidden_(hidden) {}
  // The appended text is ignored and the row count grows by n, which is enough for the streaming
  // test to see that the same grid was extended.
  void Append(std::string_view, std::int64_t n, std::string_view) override { rows_ += n; }
  bool Entered() const override { return entered; }
  std::int64_t Hidden(int) const override { return hidden_; }
  std::string Line(std::int64_t i, std::int64_t top, std::int64_t, int) override {
    return i == 0 ? "header" : "row " + std::to_string(top + i - 1);
  }
  std::int64_t Rows() const override { return rows_; }
  bool Scroll(std::int64_t n) override {
    // The top row is clamped between 0 and the last row, and an empty grid pins it at 0. With 57
    // rows, scrolling by 100 from 0 stops at 56. The result says whether the top moved, so
    // scrolling at a limit reports false.
    std::int64_t next = std::clamp<std::int64_t>(top_ + n, 0, std::max<std::int64_t>(0, rows_ - 1));
    bool moved = next != top_;
    top_ = next;
    return moved;
  }
  std::int64_t Top() const override { return top_; }
  bool entered = false;

 private:
  std::int64_t rows_;
  std::int64_t hidden_;
  std::int64_t top_ = 0;
};

// The notebook of one sheet, kept in memory the way the UI keeps it in the workbook.
class bookHost : public Host {
 public:
  std::vector<notebook::Cell> cells;
  // Outputs are shared and const: a new result replaces the pointer instead of changing the
  // object. A test that kept the old pointer can still hand it to Carry.
  std::map<std::int64_t, notebook::OutputRef> outputs;
  std::map<std::int64_t, nbview::State> states;
  // Commands are logged and not carried out, so "nb.delete" leaves the cells in place and a test
  // can go on with the same notebook.
  std::vector<std::string> ran;
  std::vector<std::pair<std::int64_t, std::string>> edits;
  nbview::Kernel kernel;
  theme::Theme theme;

  std::vector<notebook::Cell> Cells() override { return cells; }
  // The edit log grows only when a cell with this id exists, so an edit for a cell that is gone
  // leaves no trace in edits.
  void Edit(std::int64_t id, const std::string& source) override {
    for (auto& c : cells) {
      if (c.ID == id) {
        c.Source = source;
        edits.emplace_back(id, source);
      }
    }
  }
  // A fresh grid is made on each call. That lets a test tell a reused grid from a rebuilt one by
  // comparing pointers.
  std::shared_ptr<nbview::Grid> Grid(std::int64_t, const std::string& data, std::int64_t rows) override {
    (void)data;
    return std::make_shared<rowsGrid>(rows);
  }
  nbview::Kernel Kernel() override { return kernel; }
  const locale::Locale* Locale() override { return nullptr; }
  notebook::OutputRef Output(std::int64_t id) override {
    auto it = outputs.find(id);
    // Null stands for a cell that has no output yet.
    return it == outputs.end() ? nullptr : it->second;
  }
  tui::Cmd Run(std::string_view command) override {
    ran.emplace_back(command);
    return {};
  }
  // Indexing the map creates a default state for an unknown id, so tests set just the fields they
  // care about.
  nbview::State State(std::int64_t id) override { return states[id]; }
  const theme::Theme* Theme() override { return &theme; }

  void add(notebook::Kind k, std::string src) {
    // Ids start at 1 and follow insertion order, so the cell at index 0 has id 1. The tests mix
    // both: Select and SelectRange take indexes, while output, Hidden and folds take ids.
    cells.push_back({static_cast<std::int64_t>(cells.size()) + 1, k, std::move(src)});
  }
  // The count is the run number shown in the prompt; 0 gives the empty prompt "[ ]:" and the
  // "saved" status.
  void output(std::int64_t id, std::string nuon, std::int64_t count = 1) {
    notebook::Output o;
    o.NUON = notebook::MakeBytes(std::move(nuon));
    o.Count = count;
    outputs[id] = std::make_shared<const notebook::Output>(std::move(o));
  }
  void failed(std::int64_t id, std::string err, std::string detail = "") {
    notebook::Output o;
    o.Err = std::move(err);
    o.Detail = std::move(detail);
    o.Count = 1;
    outputs[id] = std::make_shared<const notebook::Output>(std::move(o));
  }
};

// The host is declared before the view because members are initialised in that order and the view
// is built from the host. Clearing the providers leaves checks, completions and hovers out of
// tests that don't set their own.
struct fixture {
  std::shared_ptr<bookHost> host = std::make_shared<bookHost>();
  View view{host};
  fixture() { view.Providers = {}; }
};

// Comparing visible text keeps layout tests independent of colours and styles. Tests about styling
// compare the raw lines instead.
std::string visible(const std::string& s) { return tui::Visible(s); }

std::vector<std::string> visibleLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(visible(l));
  return out;
}

// Only a one-byte text makes a real key; anything longer gives an empty key. Named keys such as
// Escape or Tab go through special.
tui::Key key(std::string text) {
  tui::Key k;
  if (text.size() == 1) {
    k.Text = text;
    k.Code = static_cast<char32_t>(text[0]);
  }
  return k;
}

tui::Key special(char32_t code, std::uint8_t mod = 0) {
  tui::Key k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

// Builds a NUON list whose items equal their indexes, for example "[0 1 2 ]" for 3, so an item's
// text also tells its position.
std::string list(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::to_string(i) + " ";
  return s + "]";
}

// --- Output display ----------------------------------------------------------------------------------------------

TEST(Output, ShapesOfValues) {
  // Empty lists, empty records and null all count as no output. A list becomes a table only if its
  // items are records, so the mixed "[1 {a: 1}]" stays a list. Trailing blank lines of a text
  // aren't counted: "a\nb\n\n" has a total of 2.
  struct tc {
    std::string nuon;
    outKind kind;
    std::int64_t total;
  } cases[] = {
      {"[]", outNone, 0},
      {"{}", outNone, 0},
      {"null", outNone, 0},
      {"[1 {a: 1}]", outList, 2},
      {"[{a: 1 b: 2} {a: 3 b: 4}]", outTable, 2},
      {"{x: 1 y: 2}", outRecord, 2},
      {"\"a\\nb\\n\\n\"", outText, 2},
      {"5", outScalar, 1},
      {"[1 2", outBadNUON, 1},
  };
  for (const auto& c : cases) {
    notebook::Output o;
    o.NUON = notebook::MakeBytes(c.nuon);
    auto sh = parse(&o);
    EXPECT_EQ(sh->kind, c.kind) << c.nuon;
    EXPECT_EQ(sh->total, c.total) << c.nuon;
  }
  notebook::Output t;
  t.NUON = notebook::MakeBytes("[{a: 1 b: 2} {a: 3 b: 4}]");
  EXPECT_EQ(parse(&t)->cols, 2);
  notebook::Output bad;
  bad.NUON = notebook::MakeBytes("[1 2");
  // Text that doesn't parse is still shown, as one line that starts with this explanation, so a
  // broken output doesn't vanish.
  EXPECT_THAT(parse(&bad)->text[0], HasSubstr("nu's output isn't NUON: "));
}

TEST(Output, RecordGridDataHasFieldAndValue) {
  notebook::Output o;
  o.NUON = notebook::MakeBytes("{x: 1 y: \"b\"}");
  auto sh = parse(&o);
  // A record is handed to the grid as a table with one row per field. Here x becomes the row
  // {field: x, value: 1}, so the grid needs no special case for records.
  auto v = nuon::Parse(sh->data);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->List.size(), 2u);
  EXPECT_EQ(v->List[0].Fields[0].Key, "field");
  EXPECT_EQ(v->List[0].Fields[0].Value.Str, "x");
  EXPECT_EQ(v->List[1].Fields[1].Key, "value");
}

TEST(Output, FootersOfTextsAndLists) {
  theme::Theme th;
  const auto& loc = locale::Canonical();
  auto text = [](int lines) {
    std::string s = "\"";
    for (int i = 0; i < lines; ++i) s += "l" + std::to_string(i) + "\\n";
    return s + "\"";
  };
  struct tc {
    std::string nuon;
    std::int64_t scroll;
    std::string footer;
  } cases[] = {
      {text(12), 0, "… 2 more lines  (O shows all)"},
      {text(11), 0, "… 1 more line  (O shows all)"},
      {text(12), 1, "… lines 2 to 11 of 12  (O shows all)"},
      {list(1234), 0, "… 1,224 more items  (O shows all)"},
  };
  for (const auto& c : cases) {
    notebook::Output o;
    o.NUON = notebook::MakeBytes(c.nuon);
    auto sh = parse(&o);
    // A folded output shows ten lines and a footer, hence the height of 11 and the footer at line
    // index 10. For 1234 items the footer counts 1234 - 10 = 1,224 more. Once scrolled it names
    // the visible span instead: scroll 1 over 12 lines shows 2 to 11.
    EXPECT_EQ(sh->height(false, 67), 11) << c.nuon;
    EXPECT_EQ(visible(sh->line(th, loc, 10, false, c.scroll, 67)), c.footer);
  }
  notebook::Output o;
  o.NUON = notebook::MakeBytes(list(100));
  auto sh = parse(&o);
  // Item numbers are padded to the width of the largest one. With 100 items the last index is 99,
  // so 0 is drawn as " 0". Shown whole, the same list has 100 lines and no footer.
  EXPECT_EQ(visible(sh->line(th, loc, 0, false, 0, 67)), " 0  0");
  EXPECT_EQ(visible(sh->line(th, loc, 1, true, 0, 67)), " 1  1");
  EXPECT_EQ(visible(sh->line(th, loc, 99, true, 0, 67)), "99  99");
  EXPECT_EQ(sh->height(true, 67), 100);
}

TEST(Output, GridFooters) {
  theme::Theme th;
  // The shape is built by hand and its total isn't set, so the 57 in the footer has to come from
  // the grid.
  shown sh;
  sh.kind = outTable;
  auto g = std::make_shared<rowsGrid>(57, 3);
  sh.grid = g;
  g->Scroll(10);
  EXPECT_EQ(visible(sh.line(th, locale::Canonical(), 11, false, 0, 67)),
            "… rows 11 to 20 of 57, 3 more columns  (O shows all, Enter works in it)");
  g->entered = true;
  EXPECT_EQ(visible(sh.line(th, locale::Canonical(), 11, false, 0, 67)), "… rows 11 to 20 of 57, 3 more columns");

  shown rec;
  rec.kind = outRecord;
  rec.grid = std::make_shared<rowsGrid>(12);
  // Header, ten fields and footer make 12 lines; the two fields beyond the tenth are counted in
  // the footer.
  EXPECT_EQ(rec.height(false, 67), 12);
  EXPECT_EQ(visible(rec.line(th, locale::Canonical(), 11, false, 0, 67)),
            "… 2 more fields  (O shows all, Enter works in it)");

  shown none;
  none.kind = outTable;
  none.grid = std::make_shared<rowsGrid>(0);
  EXPECT_EQ(visible(none.line(th, locale::Canonical(), 0, false, 0, 67)), "header");
  // A grid that reports no rows still draws its header, followed by a line saying why nothing is
  // below it.
  EXPECT_EQ(visible(none.line(th, locale::Canonical(), 1, false, 0, 67)), "no rows: the filter hides them all");
}

TEST(Output, ErrorAndDetail) {
  theme::Theme th;
  th.Warning.SetBold();
  notebook::Output o;
  o.Err = "boom";
  o.Detail = "more";
  auto sh = parse(&o);
  EXPECT_EQ(sh->height(false, 67), 2);
  EXPECT_EQ(sh->line(th, locale::Canonical(), 0, false, 0, 67), th.Warning.Render("× boom"));
  EXPECT_EQ(visible(sh->line(th, locale::Canonical(), 1, false, 0, 67)), "more");
}

TEST(Output, ControlCharactersNeverReachTheScreen) {
  theme::Theme th;
  notebook::Output o;
  // The NUON escapes decode to a real ESC and BEL inside the string, so the drawn line has to be
  // free of them even though the parsed value isn't.
  o.NUON = notebook::MakeBytes("\"a\\u001b]52;c;x\\u0007b\"");
  auto sh = parse(&o);
  std::string line = sh->line(th, locale::Canonical(), 0, false, 0, 67);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find('\x07'), std::string::npos);
  auto md = markdown(th, "# t\x1b[31m\n- x\x07", 40);
  for (const auto& l : md) {
    // Headings carry styling of their own, so a bare ESC may be legitimate here. The check looks
    // for the exact sequence from the source instead.
    EXPECT_EQ(l.find("\x1b[31m"), std::string::npos) << l;
    EXPECT_EQ(l.find('\x07'), std::string::npos) << l;
  }
}

// --- Markdown ----------------------------------------------------------------------------------------------------

TEST(Markdown, Lines) {
  theme::Theme th;
  // The near misses matter as much as the matches: "#Title" is a heading without a space, but
  // ">text" stays plain. Underscores act as emphasis even inside a word, so "a_b_c" loses them,
  // while an unclosed "**" stays literal. Code fences are dropped and the indentation between them
  // is kept.
  struct tc {
    std::string src;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"# Title", {"Title"}},
      {"#Title", {"Title"}},
      {"---", {std::string(10 * 3 / 3, '-')}},
      {"--", {"--"}},
      {"  - item", {"  • item"}},
      {"10. ten", {"10. ten"}},
      {"1.", {"1."}},
      {"> quoted", {"│ quoted"}},
      {">text", {">text"}},
      {"```nu\n  ls\n```\nafter", {"  ls", "after"}},
      {"a_b_c", {"abc"}},
      {"**open", {"**open"}},
      {"[help](notes.md)", {"help"}},
  };
  for (const auto& c : cases) {
    auto got = visibleLines(markdown(th, c.src, 10));
    auto want = c.lines;
    // A rule is drawn with box characters over the full width of 10, so the expected text is set
    // here rather than taken from the table.
    if (c.src == "---") want = {"──────────"};
    EXPECT_EQ(got, want) << c.src;
  }
}

TEST(Markdown, WrapsUnderPrefixes) {
  theme::Theme th;
  // The prefix "  • " takes 4 of the 10 columns. "aaa bbb" needs 7 and only 6 are left, so each
  // word gets its own line, indented to stand under the first.
  EXPECT_THAT(visibleLines(markdown(th, "  - aaa bbb ccc", 10)), ElementsAre("  • aaa", "    bbb", "    ccc"));
  EXPECT_THAT(visibleLines(markdown(th, "> aaa bbb", 6)), ElementsAre("│ aaa", "│ bbb"));
  // Asked for a width of 2, the code block still breaks into pieces of four columns. The block
  // isn't closed, and the empty text after its last newline gives one more line.
  EXPECT_THAT(visibleLines(markdown(th, "```\nabcdefgh\n", 2)), ElementsAre("abcd", "efgh", ""));
  // A hyphen is a place to break and stays on the upper line: "a well-" takes 7 of the 8 columns,
  // while "a well-known" would need 12.
  EXPECT_THAT(visibleLines(markdown(th, "a well-known fact", 8)), ElementsAre("a well-", "known", "fact"));
  EXPECT_THAT(visibleLines(markdown(th, "abcdefghij", 4)), ElementsAre("abcd", "efgh", "ij"));
  // A style open at a break is closed at the line's end and opened again on the next line.
  th.Title.SetBold();
  auto heading = markdown(th, "## aaa bbb", 4);
  ASSERT_EQ(heading.size(), 2u);
  tui::Style bold;
  bold.SetBold();
  EXPECT_EQ(heading[0], bold.Render("aaa"));
  EXPECT_EQ(heading[1], bold.Render("bbb"));
}

TEST(Markdown, Styles) {
  theme::Theme th;
  th.Title.Foreground(tui::Color::Ansi(4));
  th.Link.Foreground(tui::Color::Ansi(6));
  // A first-level heading is the title style with an underline; a second-level heading is the
  // title style alone.
  tui::Style under = th.Title;
  under.SetUnderline();
  EXPECT_EQ(markdown(th, "# T", 20)[0], under.Render("T"));
  EXPECT_EQ(markdown(th, "## T", 20)[0], th.Title.Render("T"));
  tui::Style bold, it;
  bold.SetBold();
  it.SetItalic();
  EXPECT_EQ(markdown(th, "**b** and *i*", 40)[0], bold.Render("b") + " and " + it.Render("i"));
  tui::Style link = th.Link;
  link.SetLink("notes.md");
  EXPECT_EQ(markdown(th, "[help](notes.md)", 40)[0], link.Render("help"));
  // An empty target keeps the link's look but sets no link on the text.
  EXPECT_EQ(markdown(th, "[x]()", 40)[0], th.Link.Render("x"));
}

// --- View model and drawing ------------------------------------------------------------------------------------

TEST(View, EmptyNotebook) {
  fixture f;
  EXPECT_FALSE(f.view.Cell().has_value());
  auto lines = visibleLines(f.view.Lines());
  // No test size is set and there are no cells, so the 16 lines come from the view's starting
  // size.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "");
  EXPECT_THAT(lines[1], HasSubstr("            An empty notebook: "));
  EXPECT_EQ(f.view.Head().first, "empty");
}

TEST(View, BoxGeometryAt80) {
  fixture f;
  f.host->add(notebook::Kind::Code, "ls");
  f.host->output(1, "[1 2]", 4);
  auto lines = f.view.Lines();
  // The borders end at column 78, and the source line is two wider because the run button stands
  // to the right of the box. One source line makes a box of three lines, the two items follow at 3
  // and 4, and a blank line at 5 separates the next cell.
  EXPECT_EQ(tui::Width(lines[0]), 78);
  EXPECT_EQ(tui::Width(lines[1]), 80);
  EXPECT_EQ(tui::Width(lines[2]), 78);
  auto v = visibleLines(lines);
  EXPECT_THAT(v[1], HasSubstr("    [4]: │ ls"));
  EXPECT_TRUE(v[1].ends_with("│ ▶"));
  EXPECT_TRUE(v[3].starts_with("▌ Out[4]:   "));
  EXPECT_EQ(v[5], "");
}

TEST(View, PromptsAndStatus) {
  struct tc {
    std::int64_t count;
    // Labels must fit in 8 columns. "Out[4]:" takes 7, but "Out[100]:" would take 9, so the output
    // falls back to the shorter "[100]:".
    std::string src, out;
  } cases[] = {{4, "[4]:", "Out[4]:"}, {100, "[100]:", "[100]:"}, {0, "[ ]:", "Out[ ]:"}};
  for (const auto& c : cases) {
    fixture f;
    f.host->add(notebook::Kind::Code, "ls");
    f.host->output(1, "[1]", c.count);
    auto v = visibleLines(f.view.Lines());
    // The selection bar is one column but several bytes long, so it is skipped by its byte size.
    // The prompt after it is right-aligned in 8 columns: "[4]:" gets four spaces in front.
    EXPECT_EQ(v[1].substr(std::string("▌").size(), 8), std::string(8 - c.src.size(), ' ') + c.src);
    // The search works on bytes, and all bytes of the bar are in the set, so it stops at the first
    // character of the label.
    EXPECT_EQ(v[3].substr(v[3].find_first_not_of(" ▌"), c.out.size()), c.out);
  }
  fixture f;
  f.host->add(notebook::Kind::Code, "ls");
  f.host->output(1, "[1]", 0);
  EXPECT_THAT(visible(f.view.Lines()[0]), HasSubstr(" saved "));
  f.host->output(1, "[1]", 2);
  f.host->states[1].Stale = true;
  EXPECT_THAT(visible(f.view.Lines()[0]), HasSubstr(" stale "));
  f.host->states[1].Stale = false;
  EXPECT_THAT(visible(f.view.Lines()[0]), HasSubstr(" ✓ "));
  f.host->states[1].Problem = "cell 1 is already named x: rename one";
  // A problem takes the place of the check mark and is cut with an ellipsis, so that the border
  // still closes at its usual column.
  EXPECT_THAT(visible(f.view.Lines()[0]), HasSubstr(" cell 1 is already named x: rena… ─╮"));
  f.host->states[1].Problem.clear();
  f.host->failed(1, "boom");
  auto v = visibleLines(f.view.Lines());
  EXPECT_THAT(v[0], HasSubstr(" failed "));
  // A failed run has no value to number, so its lines carry no "Out[" label.
  EXPECT_EQ(v[3].find("Out["), std::string::npos);
}

TEST(View, Durations) {
  using namespace std::chrono;
  struct tc {
    nanoseconds d;
    std::string s;
  } cases[] = {{milliseconds(500), "<1s"},    {milliseconds(2500), "2.5s"}, {seconds(10), "10s"},
               {milliseconds(9960), "10.0s"}, {seconds(42), "42s"},         {milliseconds(65400), "1m05s"},
               {seconds(187), "3m07s"}};
  for (const auto& c : cases) EXPECT_EQ(duration(c.d), c.s);
}

TEST(View, RunningStatusShowsSpinnerAfterThreeSeconds) {
  fixture f;
  f.host->add(notebook::Kind::Code, "sleep 1min");
  auto t0 = Clock::now();
  // The clock is fixed at 65.4 s after the start, so the elapsed time doesn't depend on how fast
  // the test runs.
  f.view.now = [t0] { return t0 + std::chrono::milliseconds(65400); };
  f.host->states[1].Running = true;
  f.host->states[1].Started = t0;
  auto v = visibleLines(f.view.Lines());
  EXPECT_THAT(v[0], HasSubstr("⠼ running 1m05s"));
  EXPECT_THAT(v[1], HasSubstr("[*]:"));
  EXPECT_TRUE(v[1].ends_with("■"));
}

TEST(View, RangeBars) {
  fixture f;
  for (int i = 0; i < 3; ++i) f.host->add(notebook::Kind::Code, "ls");
  f.view.SelectRange(0, 2);
  auto v = visibleLines(f.view.Lines());
  // A cell without output takes four lines, three for the box and one blank, so the cells start at
  // 0, 4 and 8. The second argument of SelectRange is the cell the cursor is on: it gets the thick
  // bar, the others in the range the thin one.
  EXPECT_TRUE(v[0].starts_with("▎"));
  EXPECT_TRUE(v[4].starts_with("▎"));
  EXPECT_TRUE(v[8].starts_with("▌"));
  f.view.SelectRange(2, 2);
  // An anchor of -1 means no range. A range of one cell collapses to that, so there is one way to
  // say that a single cell is selected.
  EXPECT_EQ(f.view.anchor, -1);
}

TEST(View, ClampAfterCellsGo) {
  fixture f;
  for (int i = 0; i < 4; ++i) f.host->add(notebook::Kind::Code, "ls");
  // The anchor is 3 and the selected cell 1. Cutting the notebook to two cells leaves the
  // selection valid but the anchor past the end, so clamp drops the range.
  f.view.SelectRange(3, 1);
  f.host->cells.resize(2);
  f.view.clamp();
  EXPECT_EQ(f.view.sel, 1);
  EXPECT_EQ(f.view.anchor, -1);
  f.host->output(1, "[]");
  f.view.Select(0, true);
  // An empty list draws nothing, so there is no output to stand on and the selection stays on the
  // cell.
  EXPECT_FALSE(f.view.onOut);
}

TEST(View, FoldsOverARange) {
  fixture f;
  for (int i = 0; i < 3; ++i) {
    f.host->add(notebook::Kind::Code, "ls");
    f.host->output(i + 1, "[1 2]");
  }
  // Cell 3 starts hidden while 1 and 2 are shown. On a mixed range the toggle brings all to the
  // same state, shown, instead of flipping each one.
  f.view.folds[3] = std::make_shared<fold>(fold{true, false, 0});
  f.view.SelectRange(0, 2);
  f.view.ToggleHidden();
  for (std::int64_t id = 1; id <= 3; ++id) EXPECT_FALSE(f.view.Hidden(id)) << id;
  f.view.ToggleWhole();
  for (std::int64_t id = 1; id <= 3; ++id) EXPECT_TRUE(f.view.Whole(id)) << id;
}

TEST(View, FollowKeepsTheBlockStartInView) {
  fixture f;
  f.view.Resize(80, 0);
  // A height of 0 is raised to 1, so the view keeps at least one line.
  EXPECT_EQ(f.view.height, 1);
  f.view.Resize(80, 6);
  f.host->add(notebook::Kind::Code, "ls");
  f.host->add(notebook::Kind::Code, "ls");
  f.host->output(2, list(30));
  f.view.Select(1, false);
  EXPECT_EQ(f.view.top, 4);
  f.view.Select(1, true);
  EXPECT_EQ(f.view.top, 7);
}

TEST(View, FullScreen) {
  fixture f;
  f.view.Resize(80, 10);
  f.host->add(notebook::Kind::Code, "rows = ls");
  std::string text = "\"";
  for (int i = 0; i < 25; ++i) text += "l\\n";
  f.host->output(1, text + "\"", 3);
  f.view.Select(0, true);
  ASSERT_TRUE(f.view.OpenFull());
  // The title joins the name the cell assigns to and its run number.
  EXPECT_EQ(f.view.full->Title, "rows [3]");
  EXPECT_EQ(visible(f.view.Toolbar(80)), " ◀ Back  Esc    rows [3], full-screen");
  f.view.Key(key("G"));
  // The text has 25 lines, so the last row is 24. Moving up from row 0 stays there, and Space
  // moves nine rows in a view of height 10.
  EXPECT_EQ(f.view.full->row, 24);
  f.view.Key(key("g"));
  f.view.Key(key("k"));
  EXPECT_EQ(f.view.full->row, 0);
  f.view.Key(special(' '));
  EXPECT_EQ(f.view.full->row, 9);
  f.view.Key(key("Q"));
  // Keys that mean nothing here leave the full screen open; the lower-case q closes it.
  EXPECT_TRUE(f.view.FullOpen());
  f.view.Key(key("q"));
  EXPECT_FALSE(f.view.FullOpen());
}

TEST(View, CarryExtendsAStreamedTable) {
  fixture f;
  f.host->add(notebook::Kind::Code, "watch");
  f.host->output(1, "[{a: 1}]");
  auto old = f.host->outputs[1];
  // The first output has to be parsed before Carry, since it is this cached shape and its grid
  // that get extended.
  auto first = f.view.shown(f.host->cells[0]);
  ASSERT_EQ(first->kind, outTable);
  auto grid = first->grid;
  f.host->output(1, "[{a: 1} {a: 2, b: 3}]");
  auto now = f.host->outputs[1];
  EXPECT_TRUE(f.view.Carry(1, old, now, "[{a: 2, b: 3}]"));
  auto next = f.view.shown(f.host->cells[0]);
  EXPECT_EQ(next->total, 2);
  EXPECT_EQ(next->cols, 2);
  // The pointer is the same, so the grid lived on and grew by the one new row. The added record
  // also brings a column b, which raises the column count to 2.
  EXPECT_EQ(next->grid, grid);
  EXPECT_EQ(grid->Rows(), 2);
  EXPECT_FALSE(f.view.Carry(1, now, now, "[1]"));  // not a list of records
}

TEST(View, ParsedOutputsAreCachedUpTo256) {
  fixture f;
  f.host->add(notebook::Kind::Code, "x");
  f.host->output(1, "[1]");
  auto a = f.view.shown(f.host->cells[0]);
  EXPECT_EQ(f.view.shown(f.host->cells[0]), a);
  for (int i = 0; i < 257; ++i) {
    f.host->output(1, "[" + std::to_string(i) + "]");
    f.view.shown(f.host->cells[0]);
  }
  // One output and then 257 more were parsed, 258 in all, so a bound of 257 can hold only if older
  // ones were dropped. The current output must still parse afterwards.
  EXPECT_LE(f.view.outs.size(), 257u);
  EXPECT_EQ(f.view.shown(f.host->cells[0])->kind, outList);
}

// --- Keys and mouse ----------------------------------------------------------------------------------------------

TEST(Keys, Sequences) {
  fixture f;
  f.host->add(notebook::Kind::Code, "a");
  f.host->add(notebook::Kind::Code, "b");
  f.view.Key(key("d"));
  EXPECT_EQ(f.view.Pending(), "d");
  EXPECT_EQ(visible(f.view.ContextLine().first), "d again deletes the cell");
  f.view.Key(key("d"));
  EXPECT_THAT(f.host->ran, ElementsAre("nb.delete"));
  f.view.Key(key("d"));
  // A key that doesn't continue the sequence cancels it and still does its own work: j moves down
  // and no second delete is logged.
  f.view.Key(key("j"));
  EXPECT_EQ(f.view.sel, 1);
  EXPECT_EQ(f.host->ran.size(), 1u);
  f.view.Key(key("i"));
  EXPECT_EQ(f.view.Pending(), "i");
  f.view.Key(special(tui::KeyEscape));
  EXPECT_EQ(f.view.Pending(), "");
  EXPECT_EQ(f.host->ran.size(), 1u);
  f.view.Key(key("r"));
  EXPECT_EQ(f.host->ran.back(), "nb.run");
  // The second part of the result says whether the view used the key; q is left to the caller.
  EXPECT_FALSE(f.view.Key(key("q")).second);
}

TEST(Keys, MovesOntoOutputsAndScrollsThem) {
  fixture f;
  f.host->add(notebook::Kind::Code, "a");
  f.host->add(notebook::Kind::Code, "b");
  f.host->output(1, list(12));
  f.view.Key(key("j"));
  EXPECT_EQ(f.view.Selected(), (std::pair<std::int64_t, bool>{0, true}));
  f.view.Key(key("j"));
  f.view.Key(key("j"));
  // Ten of the 12 items are visible, so the output can scroll by 2. The first j steps onto it, the
  // next two scroll it, and once it is at its end j moves on to the next cell.
  EXPECT_EQ(f.view.folds[1]->scroll, 2);
  f.view.Key(key("j"));
  EXPECT_EQ(f.view.Selected(), (std::pair<std::int64_t, bool>{1, false}));
  f.view.Key(key("k"));
  EXPECT_EQ(f.view.Selected(), (std::pair<std::int64_t, bool>{0, true}));
  // Index 2 is past the last of the two cells, and J has nowhere to extend from the end. Neither
  // may affect the range started from cell 0 afterwards.
  f.view.Select(2, false);
  f.view.Key(key("J"));
  f.view.Select(0, false);
  f.view.Key(key("J"));
  EXPECT_EQ(f.view.Range(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
  f.view.Key(key("K"));
  EXPECT_EQ(f.view.anchor, -1);
}

TEST(Keys, Head) {
  fixture f;
  f.host->add(notebook::Kind::Code, "ls");
  // The last assignment gives the cell its name, total. The earlier x is listed as set, and the
  // names read come from the source text, sheet ranges included.
  f.host->add(notebook::Kind::Code, "x = 1\ntotal = $prices | append $sheet.A1:B9");
  f.host->output(1, "[{a: 1}]");
  f.view.Select(0, false);
  EXPECT_EQ(f.view.Head(), (std::pair<std::string, std::string>{"cell 1", "a nushell pipeline"}));
  f.view.Select(0, true);
  EXPECT_EQ(f.view.Head().second, "a table: 1 row, 1 column");
  f.view.Select(1, false);
  EXPECT_EQ(f.view.Head(), (std::pair<std::string, std::string>{
                               "total", "reads $prices, $sheet.A1:B9; sets $x; read as $total, nu.total in formulas"}));
}

TEST(Keys, ClicksEditRunAndOpen) {
  fixture f;
  f.host->add(notebook::Kind::Code, "ls\nps");
  f.host->add(notebook::Kind::Note, "# hi");
  f.host->output(1, "\"text\"");
  auto t = Clock::now();
  // The clock reads t by reference, so advancing t below decides whether two clicks count as a
  // double click.
  f.view.now = [&t] { return t; };
  int B = f.view.boxWidth();
  f.view.Click(B + 14, 1, false);
  EXPECT_THAT(f.host->ran, ElementsAre("nb.run"));
  // Source text starts at column 12. Column 11 on the second source line therefore goes to that
  // line's start, offset 3 after "ls\n", and column 15 lies past "ps" and goes to its end, offset
  // 5.
  f.view.Click(11, 2, false);
  ASSERT_TRUE(f.view.Editing());
  EXPECT_EQ(f.view.edit.area.Pos, 3);
  f.view.Click(15, 2, false);
  EXPECT_EQ(f.view.edit.area.Pos, 5);
  f.view.Click(20, 4, false);  // the output
  EXPECT_FALSE(f.view.Editing());
  // A second click after 300 ms opens the full screen; one after 500 ms, further down, doesn't.
  t += std::chrono::milliseconds(300);
  f.view.Click(20, 4, false);
  EXPECT_TRUE(f.view.FullOpen());
  f.view.CloseFull();
  t += std::chrono::milliseconds(1000);
  f.view.Click(20, 4, false);
  t += std::chrono::milliseconds(500);
  f.view.Click(20, 4, false);
  EXPECT_FALSE(f.view.FullOpen());
  // Column 2 lies in the margin beside the output, where a click folds it away instead of
  // selecting it.
  f.view.Click(2, 4, false);
  EXPECT_TRUE(f.view.Hidden(1));
}

TEST(Keys, PagesAndRightClicks) {
  fixture f;
  f.view.Resize(80, 6);
  for (int i = 0; i < 5; ++i) f.host->add(notebook::Kind::Code, "x");
  f.view.Key(special(tui::KeyPgDown));
  f.view.Key(special(tui::KeyPgDown));
  f.view.Key(special(tui::KeyPgDown));
  EXPECT_EQ(f.view.top, f.view.total() - 6);
  EXPECT_EQ(f.view.sel, 4);
  f.view.Select(0, false);
  f.view.SelectRange(0, 2);
  // A right click inside the range keeps it, so that a menu can act on all its cells.
  f.view.RightClick(4);  // inside the range
  EXPECT_EQ(f.view.Range(), (std::pair<std::int64_t, std::int64_t>{0, 2}));
  f.view.top = 0;
  f.view.RightClick(13);
  EXPECT_EQ(f.view.Range(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
}

TEST(Keys, WheelScrollsOutputThenView) {
  fixture f;
  f.view.Resize(80, 5);
  f.host->add(notebook::Kind::Code, "a");
  f.host->output(1, list(13));
  f.host->add(notebook::Kind::Code, "b");
  f.view.Wheel(3, 3);
  // Of 13 items ten are visible, so a scroll of 3 reaches the end of the output. The next turn of
  // the wheel has nothing left to scroll there and moves the view by 3 instead.
  EXPECT_EQ(f.view.folds[1]->scroll, 3);
  f.view.Wheel(3, 3);
  EXPECT_EQ(f.view.top, 3);
}

TEST(Keys, CursorHidesWhenScrolledAway) {
  fixture f;
  f.view.Resize(80, 4);
  f.host->add(notebook::Kind::Code, "a\nb\nc\nd\ne\nf");
  f.view.StartEdit();
  auto c = f.view.Cursor();
  ASSERT_TRUE(c.has_value());
  // Editing starts with the caret at the end of the source: one character after the text start at
  // column 12 gives 13.
  EXPECT_EQ(c->x, 13);
  // The top is set directly, so the view doesn't follow the caret. Four lines from 0 show the
  // border and the first three source lines, and the caret on the sixth is out of sight.
  f.view.top = 0;
  EXPECT_FALSE(f.view.Cursor().has_value());
}

TEST(Keys, EditTypesAndStopStores) {
  fixture f;
  f.host->add(notebook::Kind::Code, "ls");
  f.view.StartEdit();
  f.view.Key(key("x"));
  // The version starts at 1 and counts changes of the text. Caret moves are counted apart, so
  // moving around doesn't make a check of the same text outdated.
  EXPECT_EQ(f.view.edit.version, 2);
  auto moves = f.view.edit.moves;
  f.view.Key(special(tui::KeyLeft));
  EXPECT_EQ(f.view.edit.version, 2);
  EXPECT_EQ(f.view.edit.moves, moves + 1);
  f.view.StopEdit();
  EXPECT_THAT(f.host->edits, ElementsAre(std::pair<std::int64_t, std::string>{1, "lsx"}));
  f.view.StartEdit();
  // The cell can disappear while it is being edited. Closing the editor must cope with that, and
  // the log keeps its one entry.
  f.host->cells.clear();
  f.view.StopEdit();
  EXPECT_EQ(f.host->edits.size(), 1u);
}

// --- Editor, checks, completions -------------------------------------------------------------------------------

// A slow provider: the view must ask it after a pause. It answers what the test set.
class slowProvider : public nushell::Checker, public nushell::Completer, public nushell::Highlighter {
 public:
  std::vector<nushell::Diagnostic> diags;
  std::vector<nushell::Completion> comps;
  int checks = 0;
  std::vector<nushell::Diagnostic> Check(const Ctx&, std::string_view) override {
    ++checks;
    return diags;
  }
  std::vector<nushell::Completion> Complete(const Ctx&, std::string_view, std::int64_t) override { return comps; }
  std::vector<nushell::Span> Highlight(const Ctx&, std::string_view) override { return {}; }
};

// Stands in for the timers and the event loop. Requested pauses are stored instead of waited for,
// and the view's commands run at once on the test's own thread. The stored callback holds this
// object's address, so the fixture must stay where it was built.
struct editing : fixture {
  std::shared_ptr<slowProvider> p = std::make_shared<slowProvider>();
  std::vector<tui::Msg> paused;
  editing() {
    view.Providers.Checker = p;
    view.Providers.Completer = p;
    view.After = [this](std::chrono::nanoseconds, tui::Msg m) -> tui::Cmd {
      paused.push_back(m);
      return {};
    };
  }
  // Delivers every pause whose version is current, and the answers of the commands they lead to.
  void settle() {
    // The list is taken out first because Update may ask for new pauses. Those are left for the
    // next call instead of growing the list being walked.
    auto ps = std::move(paused);
    paused.clear();
    for (auto& m : ps) {
      auto [cmd, ok] = view.Update(m);
      EXPECT_TRUE(ok);
      run(cmd);
    }
  }
  // A command may answer with a bundle of further commands, which are run in turn. A plain answer
  // goes back to the view; a command that Update returns for it isn't run.
  void run(const tui::Cmd& cmd) {
    if (!cmd) return;
    tui::Msg m = cmd();
    if (auto* cmds = tui::NestedCmds(m)) {
      for (const auto& c : *cmds) run(c);
      return;
    }
    if (!m.Empty()) view.Update(m);
  }
};

TEST(Editor, OneCheckAfterTyping) {
  // All pauses are delivered together after the last key. Those from earlier versions are
  // outdated, so one check runs for the whole typed text.
  editing e;
  e.host->add(notebook::Kind::Code, "");
  e.view.StartEdit();
  for (char c : std::string("ls | w")) e.view.Key(key(std::string(1, c)));
  e.settle();
  EXPECT_EQ(e.p->checks, 1);
  // A pause that arrives after the editor closed does nothing.
  e.view.Key(key("x"));
  e.view.StopEdit();
  e.settle();
  EXPECT_EQ(e.p->checks, 1);
}

TEST(Editor, NotesAreNeverChecked) {
  editing e;
  e.host->add(notebook::Kind::Note, "x");
  e.view.StartEdit();
  e.view.Key(key("y"));
  e.settle();
  EXPECT_EQ(e.p->checks, 0);
  // A note still gets completions. The single proposal replaces offsets 0 to 2, the "xy" typed so
  // far, and is inserted without opening a list.
  e.p->comps = {{"yes", "", 0, 2}};
  e.run(e.view.Key(special(tui::KeyTab)).first);
  EXPECT_EQ(lineedit::Utf8(e.view.edit.area.Buf), "yes");
}

TEST(Editor, MarksStayWithTheirText) {
  editing e;
  e.host->add(notebook::Kind::Code, "ls | where");
  e.p->diags = {{5, 10, "missing condition"}};
  e.view.StartEdit();
  e.settle();
  // The mark covers offsets 5 up to 10, and the caret rests at 10 after the last letter. The end
  // counts as touching, so the message shows.
  EXPECT_EQ(e.view.Diagnostic(), "missing condition");
  e.view.Key(key("x"));
  auto m = e.view.edit.marks();
  ASSERT_TRUE(m.has_value());
  // The text now has 11 characters. The old marks stay on "where" and the new x is unmarked, but
  // the message is withheld because it was given for the earlier text.
  std::vector<bool> want = {false, false, false, false, false, true, true, true, true, true, false};
  EXPECT_EQ(*m, want);
  EXPECT_EQ(e.view.Diagnostic(), "");

  // A diagnosis of no width would have nothing to underline, so it marks the one character at its
  // offset. Setting diagFor to the current text makes it count as fresh.
  e.p->diags = {{3, 3, "here"}};
  e.view.edit.diags = e.p->diags;
  e.view.edit.diagFor = lineedit::Utf8(e.view.edit.area.Buf);
  auto m2 = *e.view.edit.marks();
  EXPECT_TRUE(m2[3]);
  EXPECT_FALSE(m2[2]);
  EXPECT_FALSE(m2[4]);
  for (int pos : {3, 4}) {
    e.view.edit.area.Pos = pos;
    EXPECT_EQ(e.view.Diagnostic(), "here") << pos;
  }
  e.view.edit.area.Pos = 6;
  EXPECT_EQ(e.view.Diagnostic(), "");
}

TEST(Editor, StaleCheckIsDropped) {
  editing e;
  e.host->add(notebook::Kind::Code, "ls");
  e.p->diags = {{0, 2, "old"}};
  e.view.StartEdit();
  // The first pause is delivered by hand, not through settle, so that the check command can be
  // held back while another key is typed.
  auto ps = std::move(e.paused);
  e.paused.clear();
  auto [cmd, ok] = e.view.Update(ps[0]);
  e.view.Key(key("x"));  // cancels the check in flight
  e.run(cmd);
  EXPECT_TRUE(e.view.edit.diags.empty());
}

TEST(Editor, Completions) {
  editing e;
  e.host->add(notebook::Kind::Code, "l");
  e.view.StartEdit();
  // The range ends at 99, far past the one character in the buffer, and is cut to the text. The
  // result is "ls" with the caret behind it.
  e.p->comps = {{"ls", "", 0, 99}};
  e.run(e.view.Key(special(tui::KeyTab)).first);
  EXPECT_EQ(lineedit::Utf8(e.view.edit.area.Buf), "ls");
  EXPECT_EQ(e.view.edit.area.Pos, 2);
  e.p->comps = {};
  e.run(e.view.Key(special(tui::KeyTab)).first);
  EXPECT_FALSE(e.view.completionBox(e.host->theme).has_value());
  for (int i = 0; i < 20; ++i) e.p->comps.push_back({"c" + std::to_string(i + 1), "d", 0, 2});
  e.run(e.view.Key(special(tui::KeyTab)).first);
  EXPECT_EQ(e.view.Completions().first.size(), 20u);
  EXPECT_EQ(e.view.Completions().second, 0);
  // With the list open, Tab moves the selection. Fourteen steps from 0 reach index 14, "c15". The
  // box has eight items between its two borders, so it scrolls to show c8 to c15.
  for (int i = 0; i < 14; ++i) e.view.Key(special(tui::KeyTab));
  auto box = visibleLines(*e.view.completionBox(e.host->theme));
  ASSERT_EQ(box.size(), 10u);
  EXPECT_THAT(box[1], HasSubstr(" c8 "));
  EXPECT_THAT(box[8], HasSubstr(" c15 "));
  // Escape closes the list first and leaves the editor open.
  e.view.Key(special(tui::KeyEscape));
  EXPECT_TRUE(e.view.Editing());
  EXPECT_TRUE(e.view.Completions().first.empty());
}

TEST(Editor, CompletionBoxWidth) {
  editing e;
  e.view.Resize(20, 16);
  e.host->add(notebook::Kind::Code, "");
  e.view.StartEdit();
  // The list is set directly to test the drawing alone. On a screen 20 columns wide the long entry
  // is cut to a box of 12.
  e.view.edit.comp = {{"averyveryverylongcommand", "with a description", 0, 0}};
  auto box = *e.view.completionBox(e.host->theme);
  EXPECT_EQ(tui::Width(box[1]), 12);
}

// --- Hover ---------------------------------------------------------------------------------------------------------

TEST(Hover, CellNames) {
  fixture f;
  f.host->add(notebook::Kind::Code, "$rows | length");
  f.host->add(notebook::Kind::Code, "rows = ls");
  f.host->add(notebook::Kind::Note, "n");
  f.host->add(notebook::Kind::Code, "x = 5\ns = 1\nlast = 2");
  f.view.Select(0, false);
  f.view.StartEdit();
  auto h = f.view.cellHover("$rows | length", 2);
  ASSERT_TRUE(h.has_value());
  // The name is traced to the cell that assigns it even before that cell has run; a type can be
  // given only once there is an output.
  EXPECT_EQ(h->Text, "$rows: from cell 2, not run yet");
  std::string rows = "[";
  for (int i = 0; i < 120; ++i) rows += "{a: 1 b: 2 c: 3} ";
  f.host->output(2, rows + "]");
  EXPECT_EQ(f.view.cellHover("$rows | length", 2)->Text, "$rows: table, 120 rows × 3 columns from cell 2");
  notebook::Output o;
  o.NUON = notebook::MakeBytes("2");
  // Vars holds the cell's other assignments, while NUON is the value of the last one. The note
  // takes id 3, so this output belongs to id 4.
  o.Vars["x"] = notebook::MakeBytes("5");
  o.Vars["s"] = notebook::MakeBytes("\"a\\nb\\nc\"");
  f.host->outputs[4] = std::make_shared<const notebook::Output>(o);
  EXPECT_EQ(f.view.cellHover("$x", 1)->Text, "$x: int from cell 4");
  EXPECT_EQ(f.view.cellHover("$s", 1)->Text, "$s: string, 3 lines from cell 4");
  // Offset 7 is inside "name", past the variable itself, so the cell's description doesn't apply.
  EXPECT_FALSE(f.view.cellHover("$rows.name", 7).has_value());
  // The edited cell's own names are never described from its own output.
  f.host->cells[0].Source = "own = 1";
  EXPECT_FALSE(f.view.cellHover("$own", 1).has_value());
}

TEST(Hover, Line) {
  theme::Theme th;
  nushell::Hover h;
  h.Text = "ls {flags} (pattern) --all --long";
  h.Desc = "List the files";
  h.Brief = "ls (pattern) …";
  // The full text takes 33 columns, the gap 2 and the description 14, 49 in all. At 44 and 38
  // words are dropped from the end of the text until it fits exactly: 28 + 2 + 14 and 22 + 2 + 14.
  // At 20 the 14-column brief form leaves 4 for the description, and at 17 too little for one.
  EXPECT_EQ(visible(hoverLine(th, 80, h)), "ls {flags} (pattern) --all --long  List the files");
  EXPECT_EQ(visible(hoverLine(th, 44, h)), "ls {flags} (pattern) --all …  List the files");
  EXPECT_EQ(visible(hoverLine(th, 38, h)), "ls {flags} (pattern) …  List the files");
  EXPECT_EQ(visible(hoverLine(th, 20, h)), "ls (pattern) …  Lis…");
  EXPECT_EQ(visible(hoverLine(th, 17, h)), "ls (pattern) …");
}

// A hover provider that counts its questions and knows one command.
class countingHoverer : public nushell::Hoverer {
 public:
  int asked = 0;
  std::optional<nushell::Hover> Hover(const Ctx&, std::string_view, std::int64_t offset) override {
    // Questions without an answer are counted too, so a test sees each time the provider was
    // asked.
    ++asked;
    nushell::Hover h;
    h.From = 0;
    h.To = 2;
    h.Text = "ls (pattern)";
    h.Help = std::make_shared<nushell::Help>(nushell::Help{.Name = "ls"});
    if (offset > 2) return std::nullopt;
    return h;
  }
};

TEST(Hover, AsksOnceAfterTheCaretRests) {
  editing e;
  auto hv = std::make_shared<countingHoverer>();
  e.view.Providers.Hoverer = hv;
  e.host->add(notebook::Kind::Code, "ls | length");
  e.view.StartEdit();
  // Pauses left from opening the editor are dropped, so the count below comes from the two caret
  // moves alone. The later one makes the earlier outdated, hence one question.
  e.paused.clear();
  e.view.Key(special(tui::KeyHome));
  e.view.Key(special(tui::KeyRight));
  e.settle();
  EXPECT_EQ(hv->asked, 1);
  ASSERT_TRUE(e.view.edit.hover.has_value());
  EXPECT_EQ(visible(e.view.ContextLine().first), "ls (pattern)");
  EXPECT_EQ(visible(e.view.ContextLine().second), " F1  help");
  // F1 on a word whose hover is known and has help answers at once.
  tui::Msg m = e.view.WordHelp()();
  ASSERT_TRUE(m.Is<HelpMsg>());
  EXPECT_EQ(m.As<HelpMsg>()->Help->Name, "ls");
  EXPECT_EQ(hv->asked, 1);
  // On a word the provider doesn't know, the help still answers, with nothing.
  e.view.edit.area.Pos = 8;
  tui::Msg none = e.view.WordHelp()();
  // Help on an unknown word takes two steps: the provider's answer comes back as a hoveredMsg, and
  // the view turns that into the help message. The help pointer is null, which tells the receiver
  // that nothing was found.
  ASSERT_TRUE(none.Is<hoveredMsg>());
  auto [cmd, ok] = e.view.Update(none);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(cmd);
  tui::Msg help = cmd();
  ASSERT_TRUE(help.Is<HelpMsg>());
  EXPECT_EQ(help.As<HelpMsg>()->Help, nullptr);
}

// --- Toolbar, context line, outline ------------------------------------------------------------------------------

TEST(Toolbar, ButtonsAndNarrowing) {
  fixture f;
  std::string empty = visible(f.view.Toolbar(160));
  EXPECT_THAT(empty, HasSubstr(" ▶ Run  ■ Stop  ↻ Restart  "));  // disabled: no key chips
  EXPECT_THAT(empty, HasSubstr("nu ○ idle"));
  EXPECT_EQ(f.view.ToolbarAt(2, 160), "");
  // The search gives a byte offset, but the toolbar is addressed by columns and its symbols take
  // several bytes. Measuring the text in front of the button converts one to the other.
  int add = tui::Width(empty.substr(0, empty.find("+ Add")));
  EXPECT_EQ(f.view.ToolbarAt(add, 160), "nb.insert_below");
  f.host->add(notebook::Kind::Code, "ls");
  EXPECT_THAT(visible(f.view.Toolbar(160)), HasSubstr("▶ Run  Shift+Enter   ■ Stop  "));
  EXPECT_EQ(f.view.ToolbarAt(2, 160), "nb.run_next");
  // Narrower: key chips go from the right first, then labels from the right, then the status.
  std::string mid = visible(f.view.Toolbar(120));
  EXPECT_THAT(mid, HasSubstr("▶ Run  Shift+Enter "));
  EXPECT_THAT(mid, HasSubstr("⎘ Paste  │"));
  std::string narrow = visible(f.view.Toolbar(40));
  EXPECT_LE(tui::Width(narrow), 40);
  EXPECT_EQ(narrow.find("Paste"), std::string::npos);
  EXPECT_EQ(narrow.find("nu ○"), std::string::npos);
  f.host->kernel.Off = "shell is off";
  // With the kernel off, the run button is still drawn but a click on it gives no command.
  EXPECT_EQ(f.view.ToolbarAt(2, 120), "");
  EXPECT_THAT(visible(f.view.Toolbar(120)), HasSubstr("nu ⊘ off"));
}

TEST(Toolbar, KeyLabels) {
  // The plain "x" is preferred to "ctrl+x", and of the equally short p and q the alphabetically
  // first is taken. The two strokes of "d d" are joined for display, and a command without a key
  // gives an empty label.
  KeyMap m = {{"x", "a"}, {"ctrl+x", "a"}, {"d d", "b"}, {"q", "c"}, {"p", "c"}};
  EXPECT_EQ(keyFor(m, "a"), "x");
  EXPECT_EQ(keyFor(m, "b"), "dd");
  EXPECT_EQ(keyFor(m, "c"), "p");
  EXPECT_EQ(keyFor(m, "none"), "");
  EXPECT_EQ(KeyLabel("shift+enter"), "Shift+Enter");
}

TEST(Toolbar, Status) {
  fixture f;
  struct tc {
    Kernel k;
    std::string s;
  } cases[] = {
      {{.Busy = true, .Waiting = 2}, "nu ● busy, 2 waiting"},
      {{.Busy = true}, "nu ● busy"},
      {{.Live = 1}, "nu ● 1 live"},
      {{.Busy = true, .Live = 2}, "nu ● busy, 2 live"},
      {{.Reactive = true}, "reactive  nu ○ idle"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(f.view.status(c.k)), c.s);
}

TEST(Context, Lines) {
  fixture f;
  f.host->add(notebook::Kind::Code, "ls");
  f.host->failed(1, "boom");
  EXPECT_EQ(visible(f.view.ContextLine().first), "Failed: boom");
  f.view.Select(0, true);
  EXPECT_EQ(visible(f.view.ContextLine().first), "an error");
  f.host->add(notebook::Kind::Code, "ps");
  f.host->add(notebook::Kind::Code, "ps");
  f.view.SelectRange(0, 2);
  f.view.Key(key("d"));
  EXPECT_EQ(visible(f.view.ContextLine().first), "d again deletes 3 cells");
  // The first Escape ends the pending d and leaves the range selected.
  f.view.Key(special(tui::KeyEscape));
  EXPECT_EQ(visible(f.view.ContextLine().first), "3 cells selected");
  // The left text wins when both don't fit: at 10 columns it is cut with an ellipsis and "right"
  // is dropped. Without a left text the line fills the free space.
  EXPECT_EQ(visible(f.view.Rule("a very long left text", "right", 10)), " a very … ");
  EXPECT_EQ(visible(f.view.Rule("", "r", 6)), "─── r ");
}

TEST(Context, MissingNuWhereNothingElseIsSaid) {
  fixture f;
  f.view.Resize(120, 20);
  const std::string sentence = "nu isn't installed or isn't on your PATH: see docs/nushell/notebooks.md";
  f.host->kernel.Missing = sentence;
  EXPECT_EQ(visible(f.view.ContextLine().first), sentence) << "an empty notebook";
  f.host->add(notebook::Kind::Code, "ls");
  EXPECT_EQ(visible(f.view.ContextLine().first), "cell 1: a nushell pipeline") << "a cell's own line stays";
  f.view.StartEdit();
  // The sentence takes 71 columns, the keys 26 and the spacing 4, which fits in 120. At 80 it
  // doesn't, so the sentence is shortened and the keys stay whole.
  EXPECT_EQ(visible(f.view.ContextLine().first), sentence);
  EXPECT_EQ(visible(f.view.ContextLine().second), " Esc  done   Tab  complete");
  // Narrower, the sentence gives way to the keys.
  f.view.Resize(80, 20);
  auto [left, right] = f.view.ContextLine();
  EXPECT_EQ(visible(right), " Esc  done   Tab  complete");
  EXPECT_TRUE(visible(left).starts_with("nu isn't installed")) << visible(left);
  EXPECT_LE(tui::Width(left) + tui::Width(right) + 4, 80);
  f.host->kernel.Missing.clear();
  EXPECT_EQ(visible(f.view.ContextLine().first), "");
}

TEST(Outline, Headings) {
  // A line inside a code fence is no heading, nor is one without a space after the hashes or with
  // seven of them. The space after "Two" is trimmed.
  EXPECT_THAT(headings(0, "# Title\n```\n# not\n```\n#bad\n####### seven\n## Two "),
              ElementsAre(Entry{0, 1, "Title"}, Entry{0, 2, "Two"}));
  fixture f;
  f.host->add(notebook::Kind::Note, "# A");
  f.host->add(notebook::Kind::Code, "  \n");
  f.host->add(notebook::Kind::Note, "plain");
  EXPECT_THAT(f.view.Outline(false), ElementsAre(Entry{0, 1, "A"}));
  // With true, cells without a heading are listed too, at level 0 with their own text. A cell of
  // nothing but white space is named "(empty)".
  EXPECT_THAT(f.view.Outline(true), ElementsAre(Entry{0, 1, "A"}, Entry{1, 0, "(empty)"}, Entry{2, 0, "plain"}));
}

}  // namespace
}  // namespace qel::ui::nbview
