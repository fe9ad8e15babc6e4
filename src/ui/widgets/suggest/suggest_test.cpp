// The assist list over a real workbook: what a partial name offers and in which order, insertion, the box's
// shape, and the signature and table lines.

#include "ui/widgets/suggest/suggest.h"

#include <gtest/gtest.h>

#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::suggest {
namespace {

// Widens byte by byte, so it suits ASCII text only.
std::u32string u32(std::string_view s) {
  std::u32string out;
  for (char c : s) out += char32_t(static_cast<unsigned char>(c));
  return out;
}

// A host over a real sheet with a line the tests edit directly. Stored returns the text unchanged,
// so the tests type formulas in canonical form.
struct host final : Host {
  sheet::Sheet* s = nullptr;
  mutable lineedit::Line line;
  theme::Theme th = theme::New(true);
  int w = 80, h = 40;
  bool typing = true;
  sheet::Sheet* EntrySheet() const override { return s; }
  lineedit::Line& Line() const override { return line; }
  std::pair<int, int> Size() const override { return {w, h}; }
  std::u32string Stored(std::u32string_view t) const override { return std::u32string(t); }
  int TextX() const override { return 12; }
  const theme::Theme& Theme() const override { return th; }
  bool Typing() const override { return typing; }
  // The tests count on the caret standing after the text and set Pos themselves when they need it
  // elsewhere.
  void type(std::string_view text) {
    line.Set(text);
  }
};

// Table support is attached once for the whole suite, while each test gets a new workbook, so
// names and sheets do not carry over.
class Suggest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sheet::tables::Attach(); }
  static void TearDownTestSuite() { sheet::tables::Detach(); }
  void SetUp() override {
    wb = sheet::NewBook();
    s = wb->Sheet(0);
    h.s = s;
  }
  // Just the inserted names, in the order offered.
  std::vector<std::string> names(std::string_view word) {
    std::vector<std::string> out;
    for (const Suggestion& x : For(*s, word)) out.push_back(x.Name);
    return out;
  }
  std::shared_ptr<sheet::Workbook> wb;
  sheet::Sheet* s = nullptr;
  host h;
};

// The position of a name in the list, or -1 when it is not offered.
std::ptrdiff_t at(const std::vector<std::string>& v, std::string_view n) {
  auto it = std::find(v.begin(), v.end(), n);
  return it == v.end() ? -1 : it - v.begin();
}

TEST_F(Suggest, PrefixMatchesComeBeforeInnerOnes) {
  ASSERT_TRUE(s->Set({0, 0}, "1"));
  ASSERT_TRUE(s->DefineName("IFFY", {0, 0}, {0, 0}));
  std::vector<std::string> v = names("if");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0], "IFFY") << "names before functions";
  EXPECT_LT(at(v, "IF"), at(v, "IFNA"));
  EXPECT_LT(at(v, "IFNA"), at(v, "IFS"));
  EXPECT_LT(at(v, "IFS"), at(v, "COUNTIF")) << "inner matches last";
  EXPECT_GE(at(v, "SUMIF"), 0);

  for (const std::string& n : names("a1")) EXPECT_TRUE(n.starts_with("A1")) << n << ": a cell address gets no inner matches";
  for (const std::string& n : names("f")) EXPECT_TRUE(n.starts_with("F")) << n << ": one letter gets no inner matches";
}

TEST_F(Suggest, SheetsOfferedAreTheOtherVisibleOnes) {
  ASSERT_TRUE(wb->AddSheet("Q1 '24", 1));
  ASSERT_TRUE(wb->AddSheet("Hidden", 2));
  ASSERT_TRUE(wb->HideSheet(wb->Sheet(2)));
  std::vector<std::string> v = names("'");
  // The entry's own sheet and the hidden one are left out. The name is quoted for its space and
  // its apostrophe, which is doubled.
  EXPECT_EQ(v, std::vector<std::string>{"'Q1 ''24'!"});
  auto one = For(*s, "'q");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Detail, "sheet, empty");

  List l;
  h.type("='Q1'!A1");
  // Puts the caret after "='Q1", so that the closing quote and "!" follow it.
  h.line.Pos = 4;
  l.Reset(true);
  ASSERT_TRUE(l.Key(h, "tab"));
  EXPECT_EQ(h.line.Text(), "='Q1 ''24'!A1") << "the '! after the caret is not doubled";
  EXPECT_FALSE(l.Active);
}

TEST_F(Suggest, InsertingAFunction) {
  List l;
  h.type("=SU");
  l.Reset(true);
  Shown sh = l.Show(h);
  ASSERT_FALSE(sh.items.empty());
  EXPECT_EQ(sh.items[0].Name, "SUBSTITUTE");
  EXPECT_EQ(sh.start, 1);
  // Down moves, and wraps from the last to the first.
  int n = int(sh.items.size());
  // As many steps as there are items lead back to the first.
  for (int i = 0; i < n; ++i) l.Key(h, "down");
  EXPECT_EQ(l.Sel(), 0);
  // The list is still active with the first item selected, so Enter takes SUM itself: a function
  // typed in full is still offered.
  h.type("=SUM");
  ASSERT_TRUE(l.Key(h, "enter"));
  EXPECT_EQ(h.line.Text(), "=SUM(");
  EXPECT_EQ(h.line.Pos, 5);

  h.type("=SU(A1)");
  // Between "=SU" and the parenthesis.
  h.line.Pos = 3;
  l.Reset(true);
  while (l.Show(h).items[std::size_t(l.Sel())].Name != "SUM") l.Key(h, "down");
  l.Key(h, "tab");
  EXPECT_EQ(h.line.Text(), "=SUM(A1)") << "no second parenthesis";
  EXPECT_EQ(h.line.Pos, 5) << "the caret steps over the one there";

  l.Reset(true);
  h.type("=SU");
  EXPECT_TRUE(l.Key(h, "esc"));
  EXPECT_TRUE(l.Show(h).items.empty());
  EXPECT_FALSE(l.Key(h, "tab")) << "hidden: the key goes on to the entry";
}

TEST_F(Suggest, TablesAndTheirColumns) {
  ASSERT_TRUE(s->Set({0, 0}, "Region"));
  ASSERT_TRUE(s->Set({1, 0}, "Revenue"));
  ASSERT_TRUE(s->Set({2, 0}, "Cost"));
  ASSERT_TRUE(s->Set({0, 1}, "x"));
  ASSERT_TRUE(sheet::tables::CreateTable(*s, "Sales", {0, 0}, {2, 1}));
  List l;
  auto shown = [&](std::string_view text) {
    h.type(text);
    l.Reset(true);
    std::vector<std::string> v;
    for (const Suggestion& x : l.Show(h).items) v.push_back(x.Name);
    return v;
  };
  EXPECT_EQ(shown("=Sales["), (std::vector<std::string>{"Region", "Revenue", "Cost"}));
  EXPECT_EQ(shown("=Sales[#"), (std::vector<std::string>{"#All", "#Data", "#Headers", "#This Row"}));
  EXPECT_EQ(shown("=Sales[@Re"), (std::vector<std::string>{"Region", "Revenue"}));
  // Moves from Region to Revenue; the insertion then starts after the "@" and adds the closing
  // bracket.
  l.Key(h, "down");
  l.Key(h, "tab");
  EXPECT_EQ(h.line.Text(), "=Sales[@Revenue]") << "the @ stays";
  EXPECT_TRUE(shown("=Sales[Cost").empty()) << "a complete column hides the popup";
  EXPECT_FALSE(shown("=SUM").empty()) << "a complete function still shows";

  auto [left, right, ok] = TableLine(h.th, 120, *s, u32("=Sales[Re"), 9, "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(tui::Visible(left), "Sales[Region, Revenue, Cost]   #All #Data #Headers, @ for this row");
}

TEST_F(Suggest, BoxRowsFooterAndPlace) {
  // ZED_100 to ZED_119: 20 matches for 8 rows, so the box has to scroll and show its footer.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(s->DefineName("ZED_" + std::to_string(100 + i), {0, 0}, {0, 0}));
  List l;
  h.type("=ZED");
  l.Reset(true);
  auto b = l.Box(h);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ID, "assist");
  EXPECT_EQ(b->Height(), 10) << "8 rows and two edges";
  EXPECT_NE(tui::Visible(b->Lines.back()).find("1 of 20"), std::string::npos);
  // The text starts at 12, "=" takes one cell, and 2 go back for the edge and the leading space:
  // 12 + 1 - 2 = 11.
  EXPECT_EQ(b->X, 11) << "names start under the typed word";
  EXPECT_EQ(b->Y, 3);
  for (int i = 0; i < 8; ++i) l.Key(h, "down");
  b = l.Box(h);
  EXPECT_NE(tui::Visible(b->Lines[1]).find("ZED_101"), std::string::npos) << "scrolled by one";

  // The wheel stops at the ends.
  overlay::MouseEvent wheel{overlay::MouseWheel, tui::MouseWheelUp, b->X + 1, b->Y + 2};
  // Far more turns than the 8 items above the selection, to show that it does not wrap.
  for (int i = 0; i < 30; ++i) l.Mouse(h, wheel);
  EXPECT_EQ(l.Sel(), 0);

  h.h = 6;
  EXPECT_FALSE(l.Box(h));
  // One row, 7 - 6, and the two edges make the height of 3.
  h.h = 7;
  ASSERT_TRUE(l.Box(h));
  EXPECT_EQ(l.Box(h)->Height(), 3);
}

TEST_F(Suggest, SignatureHighlightsTheArgument) {
  theme::Theme th = theme::New(true);
  // Returns the visible text from the highlighted argument to the end of the signature, or an
  // empty string without a highlight. The style's opening sequence is found by rendering a marker
  // and taking what comes before it. As the rest of the line follows the argument, the checks use
  // starts_with.
  auto hl = [&](std::string_view text, char sep = ',') {
    auto [sig, desc] = Signature(th, u32(text), int(text.size()), sep);
    std::string arg = th.Argument.Render("@@");
    std::string open = arg.substr(0, arg.find("@@"));
    std::size_t i = sig.find(open);
    if (i == std::string::npos || open.empty()) return std::string();
    std::size_t from = i + open.size();
    std::string rest = tui::Visible(sig.substr(from));
    return rest;
  };
  EXPECT_TRUE(hl("=SUM(").starts_with("value1"));
  EXPECT_TRUE(hl("=SUM(1,").starts_with("[value2, ...]"));
  // The fourth argument still falls to the repeating parameter.
  EXPECT_TRUE(hl("=SUM(1,2,3,").starts_with("[value2, ...]"));
  EXPECT_TRUE(hl("=AVG(").starts_with("value1"));
  // The caret is in the second argument, index 1, and ABS has one parameter: the signature shows
  // with nothing highlighted.
  auto [none, d] = Signature(th, u32("=ABS(1,2"), 8, ',');
  EXPECT_EQ(tui::Visible(none), "ABS(value)");
  EXPECT_EQ(none.find(th.Argument.Render("value")), std::string::npos) << "past the last parameter";
  auto [semi, d2] = Signature(th, u32("=SUM("), 5, ';');
  // The separator changes both between the parameters and inside the optional one.
  EXPECT_EQ(tui::Visible(semi), "SUM(value1; [value2; ...])");
  EXPECT_TRUE(Signature(th, u32("=FOO("), 5, ',').first.empty());
}

}  // namespace
}  // namespace qel::ui::suggest
