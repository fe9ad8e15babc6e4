/*
 * Checks the tab strip on hand-made tabs, with no workbook behind them: label texts, widths, drawn
 * spans and scroll positions. Drawn text goes through plain before its characters are matched,
 * while spans are compared directly in columns. Tests that lay out or scroll start from a new
 * Strip, because a Strip remembers its first visible tab and would carry it into the next check.
 */
#include "ui/widgets/tabstrip/tabstrip.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::tabstrip {
namespace {

std::string plain(std::string_view s) { return tui::Visible(s); }

// Names count from "Sheet1", so labels are 8 columns wide up to the ninth tab and 9 at the tenth.
View sheets(int n, int active) {
  View v;
  for (int i = 1; i <= n; ++i) v.Sheets.push_back({"Sheet" + std::to_string(i)});
  v.Active = active;
  return v;
}

TEST(Label, MarksAndCuts) {
  EXPECT_EQ(Label({"Data"}), " Data ");
  EXPECT_EQ(Label({"abcdefghijklmnopqrstuvwxyz"}), " abcdefghijklmnopqrs… ");
  EXPECT_EQ(Label({.Name = "nb", .Notebook = true}), " ❯ nb ");
  EXPECT_EQ(Label({.Name = "src", .Notebook = true, .Source = true, .SourceErr = true}), " ▦ src ! ");
  Tab t{.Name = "live", .Links = {{false, true}, {false, false}}};
  EXPECT_EQ(Label(t), " live ● ");
  t.Links[1].Paused = true;
  EXPECT_EQ(Label(t), " live ‖ ");
  // Both links are paused by now, and the error still wins.
  t.Links[0].Err = true;
  EXPECT_EQ(Label(t), " live ! ");
}

TEST(Widths, MinAndFull) {
  EXPECT_EQ(sheets(1, 0).MinWidth(), 8 + 4);
  EXPECT_EQ(sheets(3, 1).MinWidth(), 8 + 8);
  EXPECT_EQ(sheets(2, 0).FullWidth(), 3 + 2 * 9);
}

TEST(Layout, AllFit) {
  theme::Theme th = theme::New(true);
  Strip s;
  auto [text, spans] = s.Layout(th, sheets(2, 0), 80);
  EXPECT_EQ(plain(text), " Sheet1   Sheet2   + ");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0], (Span{KindTab, 0, 0, 8}));
  EXPECT_EQ(spans[1], (Span{KindTab, 1, 9, 8}));
  // 18 is two tabs of 8 columns, each with its separating blank.
  EXPECT_EQ(spans[2], (Span{KindAdd, 0, 18, 3}));
}

TEST(Layout, LastActiveScrollsWithLeftArrow) {
  theme::Theme th = theme::New(true);
  Strip s;
  // From tab 7 the strip needs 5 + 9 + 9 + 10 = 33 columns; from tab 6 it would need 42, so Sheet8
  // to Sheet10 show.
  auto [text, spans] = s.Layout(th, sheets(10, 9), 40);
  std::string p = plain(text);
  EXPECT_EQ(p.rfind("‹", 0), 0u);
  EXPECT_NE(p.find("Sheet10"), std::string::npos);
  EXPECT_EQ(p.find("›"), std::string::npos);
  EXPECT_EQ(spans.back().Kind, KindAdd);
  EXPECT_LE(tui::Width(text), 40);
}

TEST(Scroll, MovesOnlyWhenItMust) {
  Strip s;
  std::vector<int> w(10, 8);
  // Room for three tabs after the left arrow.
  int width = 5 + 3 * 9 + 2;
  auto [a, b] = s.scroll(w, 0, width);
  EXPECT_EQ(a, 0);
  int lastShown = b;
  auto [c, d] = s.scroll(w, lastShown, width);
  EXPECT_EQ(c, 0) << "a tab already in view keeps the strip still";
  (void)d;
  // From tab 1 the run takes 5 + 3 * 9 columns and 2 for the right arrow, exactly 34, so one step
  // is enough.
  auto [e, f] = s.scroll(w, lastShown + 1, width);
  EXPECT_EQ(f, lastShown + 1);
  EXPECT_EQ(e, lastShown + 1 - (f - e)) << "scrolls by as few tabs as needed";
  EXPECT_GT(e, 0);
}

TEST(Layout, ActiveWiderThanRoomIsCutAndTheStripStillEndsWithTheAddButton) {
  theme::Theme th = theme::New(true);
  struct tc {
    std::vector<std::string> names;
    int active, width;
  };
  // The first label, 22 columns wide, is cut to 10 - 4 = 6; the last to 20 - 6 = 14, because a
  // right arrow follows it.
  for (const tc& c : std::vector<tc>{
           {{"a very long sheet name"}, 0, 10},
           {{"a very long sheet name"}, 0, 24},
           // Tabs before and after the active one: "‹", the cut tab, "›" and " + ".
           {{"S1", "A very long sheet name", "S3"}, 1, 24},
           {{"A very long sheet name", "S2"}, 0, 20},
       }) {
    Strip s;
    View v;
    for (const std::string& n : c.names) v.Sheets.push_back({n});
    v.Active = c.active;
    auto [text, spans] = s.Layout(th, v, c.width);
    std::string p = plain(text);
    EXPECT_LE(tui::Width(p), c.width) << p;
    EXPECT_EQ(spans.back().Kind, KindAdd) << p;
    EXPECT_TRUE(p.ends_with(" + ")) << p;
    EXPECT_NE(p.find("…"), std::string::npos) << p;
    for (const Span& sp : spans) {
      if (sp.Kind == KindTab && sp.Index == c.active) {
        EXPECT_GE(sp.W, 3) << p;
      }
    }
  }
}

}  // namespace
}  // namespace qel::ui::tabstrip
