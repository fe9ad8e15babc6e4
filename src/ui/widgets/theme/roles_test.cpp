/*
 * Checks the terminal role table by flattening a theme into a list of named styles and comparing
 * such lists by position. That works because the walk goes through the roles in the same order for
 * each theme, so index i means the same role in a dark, a light or an unfinished table. Further
 * tests pin single table entries and the small style operations: Drawable, Text, PeerCell and
 * ImageID. Expected styles are built with the St helper, and they describe roles after the
 * standout step unless detail::roles is called directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/widgets/theme/roles_internal.h"
#include "ui/widgets/theme/theme_internal.h"

namespace qel::ui::theme {
namespace {

using detail::St;
using tui::Color;
using tui::Style;
using tui::Underline;

// One step of the walk, holding copies, so it stays valid after the walked theme is gone.
struct Visited {
  std::string role;
  Style st;
};

// Takes the theme by value because eachRole needs a modifiable object and the callers pass
// temporaries.
std::vector<Visited> walk(Theme t) {
  std::vector<Visited> out;
  eachRole(t, [&](std::string_view role, Style& st) { out.push_back({std::string(role), st}); });
  return out;
}

// Has to match the list inside standouts; a role in just one of the two fails
// StandoutsExchangeColoursAndReverse.
const std::set<std::string> kStandouts = {
    "Pointer",   "Selection", "HeaderActive", "HeaderSel",         "Found",
    "Precedent", "Dependent", "MenuSelected", "MenuAccelSelected", "DropdownChip"};

TEST(Roles, WalkVisitsEveryStyleOnceInRecordOrder) {
  auto roles = walk(New(true));
  // The 68 single roles plus nine arrays: 7 + 7 + 49 + 7 for the rules and bars, 7 for Code and
  // four times 6 for series and peers make 101, and 68 + 101 = 169. Adding a role changes these
  // numbers.
  ASSERT_EQ(roles.size(), 169u);
  std::set<std::string> names;
  for (const auto& r : roles) names.insert(r.role);
  EXPECT_EQ(names.size(), 68u + 9u);
  EXPECT_EQ(roles.front().role, "Indicator");
  EXPECT_EQ(roles.back().role, "Suggested");
  EXPECT_EQ(roles[37].role, "RuleText");
  // Skips the 37 single roles before RuleText, then RuleText, RuleFill and RuleOn, which lands on
  // index 100.
  EXPECT_EQ(roles[37 + 7 + 7 + 49].role, "Invalid");
}

TEST(Roles, DarkAndLightDifferExactlyWhereTheTableDoes) {
  auto dark = walk(New(true)), light = walk(New(false));
  ASSERT_EQ(dark.size(), light.size());
  // Names, not positions, are collected, so an array counts as different when at least one of its
  // elements differs. RuleText is absent because its colours do not depend on the background.
  std::set<std::string> differ;
  for (std::size_t i = 0; i < dark.size(); ++i) {
    if (!(dark[i].st == light[i].st)) differ.insert(dark[i].role);
  }
  std::set<std::string> want = {"Recording",  "Header",   "HeaderSel",    "HeaderHover", "Handle",    "Selection",
                                "Hint",       "Muted",    "KeyChip",      "Link",        "Spilled",   "Evaluated",
                                "Progress",   "TabHover", "FilterOn",     "TableHeader", "TableBand", "NoteMark",
                                "CellBorder", "Dropdown", "DropdownChip", "DropdownCap", "Match",     "RowHeader",
                                "CellHead",   "Stale",    "ChartLabel",   "Suggested",   "Code",      "Series",
                                "SeriesBg",   "Peer",     "PeerMark",     "RuleFill",    "RuleOn"};
  EXPECT_EQ(differ, want);
}

// Both lists come from the dark table, one taken before the standout step and one after, so a
// difference outside kStandouts means the step touched a role it should leave alone.
TEST(Roles, StandoutsExchangeColoursAndReverse) {
  auto plain = walk(detail::roles(true)), shown = walk(New(true));
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(plain[i].role);
    if (kStandouts.contains(plain[i].role)) {
      EXPECT_EQ(shown[i].st.Fg, plain[i].st.Bg);
      EXPECT_EQ(shown[i].st.Bg, plain[i].st.Fg);
      EXPECT_EQ(shown[i].st.Reverse, std::optional<bool>(true));
    } else {
      EXPECT_EQ(shown[i].st, plain[i].st);
    }
  }
  Theme t = New(true);
  EXPECT_EQ(t.Pointer, St().fg(6).bg(0).reverse().s);
  EXPECT_EQ(t.Indicator, St().fg(0).bg(6).bold().s) << "not a standout";
}

TEST(Roles, TableEntries) {
  Theme d = New(true), l = New(false);
  struct Case {
    const char* what;
    Style got, want;
  };
  // The wanted values are those after the standout step. Light HeaderSel is 15 on 4 in the table
  // and so appears here as 4 on 15 with reverse.
  Case cases[] = {
      {"dark Link", d.Link, St().fg(12).under()},
      {"light Link", l.Link, St().fg(4).under()},
      {"ErrorMark", d.ErrorMark, St().under(Underline::Curly).underColor(1)},
      {"Invalid", l.Invalid, St().under(Underline::Dotted).underColor(3)},
      {"Copied", d.Copied, St().fg(5).under(Underline::Dashed)},
      {"light Recording", l.Recording, St().fg(15).bg(1).bold()},
      {"light HeaderSel", l.HeaderSel, St().fg(4).bg(15).reverse()},
      {"light DropdownCap", l.DropdownCap, St().fg(7)},
      {"Tab", d.Tab, Style{}},
      {"Screen", d.Screen, Style{}},
      {"dark Peer 3", d.Peer[3], St().bg(12).fg(0)},
      {"light Peer 3", l.Peer[3], St().bg(4).fg(15)},
      {"dark PeerMark 5", d.PeerMark[5], St().fg(7)},
      {"light PeerMark 5", l.PeerMark[5], St().fg(8)},
      {"dark Series 5", d.Series[5], St().fg(9)},
      {"light SeriesBg 0", l.SeriesBg[0], St().bg(4)},
      {"light CellHead", l.CellHead, St().fg(0)},
      {"OutputHead", d.OutputHead, St().bold().under()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(d.SeriesANSI, (std::array<int, 6>{6, 5, 3, 2, 12, 9}));
  EXPECT_EQ(l.SeriesANSI, (std::array<int, 6>{4, 5, 2, 1, 6, 8}));
  EXPECT_EQ(d.Name, "terminal");
  EXPECT_EQ(d.Palette, nullptr);
  EXPECT_EQ(d.levels, (Levels{4.5, 3, 3, 2}));
  ASSERT_TRUE(d.scales && d.shades);
  EXPECT_TRUE(d.scales->empty() && d.shades->empty());
}

TEST(Roles, Drawable) {
  Theme t = New(true);
  EXPECT_EQ(Drawable(t.MenuAccelSelected), St().fg(0).bg(6).under().s.SetReverse(false));
  EXPECT_EQ(Drawable(t.Pointer), t.Pointer);
  // Strikethrough alone is enough to trigger the exchange: 1 on 2 reversed becomes 2 on 1 with
  // Reverse set to false, and the strike itself stays.
  Style struck = St().fg(1).bg(2).reverse();
  struck.Strikethrough = true;
  Style want = St().fg(2).bg(1);
  want.Strikethrough = true;
  want.Reverse = false;
  EXPECT_EQ(Drawable(struck), want);
  Style noReverse = St().fg(1).bg(2).under();
  EXPECT_EQ(Drawable(noReverse), noReverse);
  Style offUnderline = St().fg(1).bg(2).reverse().under(Underline::None);
  EXPECT_EQ(Drawable(offUnderline), offUnderline) << "an underline switched off is no underline";
}

TEST(Roles, TextAddsCellFlagsOnly) {
  Theme t = New(true);
  // The base is already bold, so the comparisons with this base also show that an unset cell flag
  // does not clear it.
  Style base = St().fg(3).bg(4).bold();
  sheet::Style italic;
  italic.Italic = true;
  EXPECT_EQ(t.Text(base, italic), St().fg(3).bg(4).bold().italic().s);
  sheet::Style all{true, true, true, true};
  Style got = t.Text(Style{}, all);
  EXPECT_EQ(got.Bold, std::optional<bool>(true));
  EXPECT_EQ(got.Italic, std::optional<bool>(true));
  EXPECT_EQ(got.UnderlineKind, Underline::Single);
  EXPECT_EQ(got.Strikethrough, std::optional<bool>(true));
  EXPECT_EQ(t.Text(base, sheet::Style{}), base);
}

TEST(Roles, PeerCellAndImageID) {
  Theme t = New(true);
  Style want = t.Peer[1];
  want.UnderlineKind = Underline::Double;
  // Seat 7 wraps round to entry 1.
  EXPECT_EQ(t.PeerCell(7), want);
  Style last = t.Peer[5];
  last.UnderlineKind = Underline::Double;
  EXPECT_EQ(t.PeerCell(-1), last) << "a negative seat still picks an entry";

  Style img = t.ImageID(0x1234);
  Style only;
  only.Fg = Color::Indexed(0x34);
  EXPECT_EQ(img, only);
}

}  // namespace
}  // namespace qel::ui::theme
