#include "ui/widgets/rowtext/rowtext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ui/widgets/rowtext/fake_sheet.h"

namespace qel::ui::rowtext {
namespace {

using sheet::Align;
using sheet::Style;
using sheet::VAlign;

// One screen line as the grid would draw it, without looks: every span's blanks and text in column order.
std::string draw(std::span<const Span> spans) {
  std::string out;
  for (const Span& sp : spans) out += std::string(sp.Lead, ' ') + sp.Text + std::string(sp.Trail, ' ');
  return out;
}

// The frame of rows r0..r1 over columns first..first+count-1: a ruler of column letters, then each screen line
// between bars, every row taking the lines its shape gives.
std::string frame(const fakeSheet& s, std::int64_t r0, std::int64_t r1, std::int64_t first, int count) {
  Scratch sc;
  Shapes shapes;
  std::string out = " ";
  for (std::int64_t c = first; c < first + count; ++c) {
    std::string name = formula::ColName(c);
    out += name + std::string(std::max(0, s.ColWidth(c) - static_cast<int>(name.size())), '-');
  }
  out += "\n";
  for (std::int64_t r = r0; r <= r1; ++r) {
    Shape sh = shapes.Row(s, r);
    if (sh.Rule) {
      out += ' ';
      out.append(out.find('\n') - 1, '=');
      out += '\n';
    }
    for (int k = 0; k < sh.Lines; ++k) {
      auto spans = sc.LayoutLine(s, r, first, count, 0, formula::MaxCols - 1, {k, sh.Lines});
      out += '|';
      out += draw(spans);
      out += "|\n";
    }
  }
  return out;
}

void golden(const std::string& name, const std::string& got) {
  std::string path = std::string(QEL_TESTDATA) + "/" + name + ".txt";
  if (std::getenv("QEL_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path << " (run with QEL_UPDATE_GOLDEN=1 to write it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

Style styled(Align a, sheet::Wrap w = sheet::Wrap::None, VAlign v = VAlign::None) {
  Style st;
  st.Align = a;
  st.Wrap = w;
  st.VAlign = v;
  return st;
}

TEST(LayoutLineTest, SpillingGolden) {
  fakeSheet s;
  s.text({0, 0}, "left text that spills far beyond");
  s.number({3, 0}, "12345678901");  // too wide: "#" from its left edge
  s.text({2, 1}, "right aligned text spills", styled(Align::Right));
  s.text({1, 2}, "centred text spills both ways", styled(Align::Center));
  s.text({0, 3}, "clipped text never spills", styled(Align::None, sheet::Wrap::Clip));
  s.number({0, 4}, "1234567890");  // fits the full width once the margin is given up
  s.number({0, 5}, "1234567890");
  s.text({1, 5}, "next");
  s.text({0, 6}, "abcdefghijkl");
  s.text({1, 6}, "touching");
  s.boolean({0, 7}, "TRUE");
  s.error({1, 7}, "#DIV/0!");
  s.number({2, 7}, "42");
  s.text({3, 7}, "\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05\u4e06\u4e07\u4e08\u4e09");
  golden("spilling", frame(s, 0, 7, 0, 5));
}

TEST(LayoutLineTest, ShapedGolden) {
  fakeSheet s;
  s.widths[1] = 6;
  s.text({0, 0}, "stops at the border line");
  s.stroke({2, 0}, sheet::Line::Thin);  // between B and C
  s.text({0, 1}, "stops at the merged cell");
  s.merge({{2, 1}, {3, 2}});
  s.number({2, 1}, "7");
  s.text({0, 3}, "wrapped text in three lines", styled(Align::None, sheet::Wrap::Wrap, VAlign::Bottom));
  s.text({1, 3}, "two words", styled(Align::None, sheet::Wrap::Wrap, VAlign::Middle));
  s.text({2, 3}, "top aligned words here", styled(Align::None, sheet::Wrap::Wrap, VAlign::Top));
  s.text({3, 3}, "one", styled(Align::None));
  s.heights[3] = 5;
  s.text({0, 4}, "mid", styled(Align::None, sheet::Wrap::None, VAlign::Middle));
  s.text({1, 4}, "top", styled(Align::None, sheet::Wrap::None, VAlign::Top));
  s.text({2, 4}, "bottom");
  s.heights[4] = 4;
  s.rules.insert(4);
  golden("shaped", frame(s, 0, 4, 0, 4));
}

TEST(LayoutLineTest, SpanInvariants) {
  fakeSheet s;
  s.text({0, 0}, "left text that spills far");
  Scratch sc;
  auto spans = sc.LayoutLine(s, 0, 0, 4, 0, formula::MaxCols - 1, {});
  ASSERT_EQ(spans.size(), 4u);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(spans[j].Owner, 0);
    EXPECT_EQ(spans[j].Lead + static_cast<int>(spans[j].Text.size()) + spans[j].Trail, 10);
  }
  EXPECT_EQ(spans[0].Lead, 1);
  EXPECT_EQ(spans[0].Text, "left text");
  EXPECT_EQ(spans[2].Text, "ls far");
  EXPECT_EQ(spans[3].Owner, 0);  // not covered
  EXPECT_EQ(spans[3].Trail, 10);
  EXPECT_TRUE(spans[3].Text.empty());
  // A short text claims only its own column.
  s.text({0, 1}, "x");
  spans = sc.LayoutLine(s, 1, 0, 2, 0, formula::MaxCols - 1, {});
  EXPECT_EQ(spans[0].Text, "x");
  EXPECT_EQ(spans[1].Trail, 10);
}

TEST(LayoutLineTest, ReachIsBounded) {
  fakeSheet s;
  s.text({0, 0}, std::string(4000, 'a'));     // 300 columns left of the view: blocked by the reach limit
  s.text({290, 1}, std::string(150, 'b'));    // 10 columns left: spills into the view
  s.text({295, 2}, std::string(100, 'c'));    // left of the pane's bound: not considered
  Scratch sc;
  auto r0 = sc.LayoutLine(s, 0, 300, 2, 0, formula::MaxCols - 1, {});
  EXPECT_EQ(draw(r0), std::string(20, ' '));
  auto r1 = sc.LayoutLine(s, 1, 300, 2, 0, formula::MaxCols - 1, {});
  EXPECT_EQ(r1[0].Owner, 290);
  EXPECT_EQ(draw(r1), std::string(20, 'b'));
  auto r2 = sc.LayoutLine(s, 2, 300, 2, 298, formula::MaxCols - 1, {});
  EXPECT_EQ(draw(r2), std::string(20, ' '));
  EXPECT_TRUE(sc.LayoutLine(s, 0, 0, 0, 0, 10, {}).empty());
}

TEST(LayoutLineTest, WrappedLinesPerAlignment) {
  // 3 lines in a row of 5: bottom on 2..4, middle on 1..3, top on 0..2. One line in a row of 4: default and
  // bottom on 3, middle on 1, top on 0.
  struct Case {
    VAlign v;
    bool wrap;
    int n;
    std::vector<int> lines;
  } cases[] = {
      {VAlign::Bottom, true, 5, {2, 3, 4}}, {VAlign::None, true, 5, {2, 3, 4}}, {VAlign::Middle, true, 5, {1, 2, 3}},
      {VAlign::Top, true, 5, {0, 1, 2}},    {VAlign::None, false, 4, {3}},      {VAlign::Bottom, false, 4, {3}},
      {VAlign::Middle, false, 4, {1}},      {VAlign::Top, false, 4, {0}},       {VAlign::Bottom, true, 2, {0, 1}},
  };
  for (const auto& c : cases) {
    fakeSheet s;
    s.text({0, 0}, c.wrap ? "aaaaaaaa bbbbbbbb cccccccc" : "x",
           styled(Align::None, c.wrap ? sheet::Wrap::Wrap : sheet::Wrap::None, c.v));
    s.heights[0] = c.n;
    Scratch sc;
    std::vector<int> shown;
    for (int k = 0; k < c.n; ++k)
      if (!sc.LayoutLine(s, 0, 0, 1, 0, 10, {k, c.n})[0].Text.empty()) shown.push_back(k);
    EXPECT_EQ(shown, c.lines) << static_cast<int>(c.v) << " wrap=" << c.wrap << " n=" << c.n;
  }
}

TEST(MergedTest, TextAcrossTheRange) {
  fakeSheet s;
  s.number({1, 0}, "42");
  s.merge({{1, 0}, {3, 1}});
  auto draw3 = [&](bool show) { return draw(Merged(s, {1, 0}, {3, 1}, 1, 3, show)); };
  EXPECT_EQ(draw3(true), std::string(14, ' ') + "42" + std::string(14, ' '));  // centred by default
  EXPECT_EQ(draw3(false), std::string(30, ' '));
  s.at({1, 0}).st.Align = Align::Left;
  EXPECT_EQ(draw3(true), " 42" + std::string(27, ' '));
  s.at({1, 0}).st.Align = Align::Right;
  EXPECT_EQ(draw3(true), std::string(27, ' ') + "42 ");
  auto part = Merged(s, {1, 0}, {3, 1}, 3, 3, true);  // only the last column is visible
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].Owner, 1);
  EXPECT_EQ(part[0].Text, "42");
  EXPECT_EQ(part[0].Lead, 7);
  s.text({1, 0}, std::string(40, 'z'));
  auto cut = Merged(s, {1, 0}, {3, 1}, 1, 3, true);
  EXPECT_EQ(draw(cut), " " + std::string(28, 'z') + " ");  // cut to the width less 2, centred
  EXPECT_TRUE(Merged(s, {1, 0}, {3, 1}, 3, 2, true).empty());
}

TEST(WrapTest, Lines) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    int width;
    V want;
  } cases[] = {
      {"two  words", 20, {"two words"}},
      {"", 5, {""}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"ab abcdefghijkl", 5, {"ab", "abcde", "fghij", "kl"}},
      {"  lead and trail  ", 20, {"lead and trail"}},
      {"one two three", 7, {"one two", "three"}},
      {"a\n\nb", 5, {"a", "", "b"}},
      {"x", 0, {"x"}},
      {"\u4e00\u4e01\u4e02", 3, {"\u4e00", "\u4e01", "\u4e02"}},
      {"\u4e00\u4e01", 1, {"\u4e00", "\u4e01"}},  // a piece holds at least one cluster
      {"tab\tand\u3000ideographic", 30, {"tab and ideographic"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(ShapesTest, HeightsRulesAndCache) {
  fakeSheet s;
  EXPECT_EQ(Shapes().Row(s, 0), (Shape{false, 1}));  // unshaped
  s.heights[1] = 80;
  s.text({0, 2}, std::string(70 * 8, 'w'), styled(Align::None, sheet::Wrap::Wrap));  // 70 lines at 8 columns
  s.text({0, 3}, "aaaa bbbb cccc", styled(Align::None, sheet::Wrap::Wrap));
  s.rules.insert(3);
  Shapes sh;
  EXPECT_EQ(sh.Row(s, 1), (Shape{false, 80}));
  EXPECT_EQ(sh.Row(s, 2), (Shape{false, 50}));
  EXPECT_EQ(sh.Row(s, 3), (Shape{true, 3}));
  EXPECT_EQ(sh.Row(s, 4), (Shape{false, 1}));
  s.at({0, 3}).text = "short";  // not seen until the version moves
  EXPECT_EQ(sh.Row(s, 3), (Shape{true, 3}));
  ++s.version;
  EXPECT_EQ(sh.Row(s, 3), (Shape{true, 1}));
  fakeSheet other = s;  // another sheet: the cache is dropped
  other.heights[3] = 7;
  EXPECT_EQ(sh.Row(other, 3), (Shape{true, 7}));
}

}  // namespace
}  // namespace qel::ui::rowtext
