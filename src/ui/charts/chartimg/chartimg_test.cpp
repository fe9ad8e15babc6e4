// Chart pictures on the terminal against a real sheet: the kitty images kept in step with the charts, and the
// sixel pictures planned, hashed, debounced and painted, with a clock and timer of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chart/image/image.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "ui/charts/chartimg/chartimg.h"

namespace qel::ui::chartimg {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The identity wrap, for building expected sequences as they look outside tmux.
const chart::Wrap plain = [](std::string s) { return s; };

// A small sheet with a label row, a label column and two numeric series over three months, so that
// one chart range covers it all.
struct fixture {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  // Points into the workbook that wb keeps alive. Members initialise in declaration order, so wb
  // has to stay above this line.
  sheet::Sheet* s = wb->Sheet(0);
  Theme theme = theme::New(true);
  fixture() {
    const char* rows[][3] = {{"Month", "North", "South"}, {"Jan", "3", "1"}, {"Feb", "5", "4"}, {"Mar", "2", "3"}};
    // Addresses are column first, then row, while the table is indexed row first: North for Jan is
    // rows[1][1] and goes to {1, 1}.
    for (std::int64_t r = 0; r < 4; ++r)
      for (std::int64_t c = 0; c < 3; ++c) EXPECT_TRUE(s->Set({c, r}, rows[r][c]));
  }
  // A chart of the data at the anchor, 30 by 10 cells.
  sheet::Chart chart(formula::Addr at = {4, 4}, sheet::ChartType t = sheet::ChartType::Column) const {
    // The corners {0, 0} and {2, 3} take in the labels as well as the numbers.
    sheet::Chart c = sheet::GuessChart(*s, {0, 0}, {2, 3});
    c.Type = t;
    c.At = at;
    // These are the outer measures of the box. Its frame takes 4 columns and 2 rows, which leaves
    // 26 by 8 cells for the chart itself.
    c.W = 30, c.H = 10;
    return c;
  }
};

// The cell size stays 0 here: kitty pictures are sent without one, whereas the sixel path waits
// until it is known.
graphics kittyTerminal() {
  graphics g;
  g.kitty = true;
  return g;
}

// --- Kitty -----------------------------------------------------------------------------------------------------

TEST(ChartPalette, DefaultsWithoutThemePaletteOrTerminalAnswers) {
  fixture f;
  graphics g;
  chart::Palette p = chartPalette(g, f.theme);
  // Indexed by ANSI colour number, 0 to 15; the fallback when neither the theme nor the terminal
  // supplies a colour.
  const chart::Color defaults[16] = {
      {0x00, 0x00, 0x00, 255}, {0xcd, 0x31, 0x31, 255}, {0x0d, 0xbc, 0x79, 255}, {0xe5, 0xe5, 0x10, 255},
      {0x24, 0x72, 0xc8, 255}, {0xbc, 0x3f, 0xbc, 255}, {0x11, 0xa8, 0xcd, 255}, {0xe5, 0xe5, 0xe5, 255},
      {0x66, 0x66, 0x66, 255}, {0xf1, 0x4c, 0x4c, 255}, {0x23, 0xd1, 0x8b, 255}, {0xf5, 0xf5, 0x43, 255},
      {0x3b, 0x8e, 0xea, 255}, {0xd6, 0x70, 0xd6, 255}, {0x29, 0xb8, 0xdb, 255}, {0xff, 0xff, 0xff, 255}};
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(p.Series[k], defaults[f.theme.SeriesANSI[k] % 16]) << k;
  EXPECT_EQ(p.Grid, (chart::Color{0x66, 0x66, 0x66, 90}));
  // The terminal's report wins over the default; a palette theme's own colours win over both.
  g.palette[8] = tui::RGB{1, 2, 3};
  // The report replaces the colour but not the opacity, which stays 90.
  EXPECT_EQ(chartPalette(g, f.theme).Grid, (chart::Color{1, 2, 3, 90}));
  theme::Palette scheme;
  // The terminal's report for colour 8 is still in place, so the result below shows which of the
  // two sources wins.
  scheme.ANSI[8] = tui::RGB{9, 9, 9};
  scheme.Background = {0, 0, 0};
  Theme fromScheme = theme::FromPalette(scheme);
  EXPECT_EQ(chartPalette(g, fromScheme).Grid, (chart::Color{9, 9, 9, 90}));
}

TEST(Kitty, FirstUpdateSendsEveryPictureAndAnUnchangedSheetNothing) {
  fixture f;
  graphics g = kittyTerminal();
  std::vector<sheet::Chart> charts = {f.chart(), f.chart({4, 20}, sheet::ChartType::Line)};
  std::string first = syncImageBytes(g, *f.s, charts, f.theme);
  // Both charts arrive in one string. The ids are the list position plus 16, hence 16 and 17.
  EXPECT_THAT(first, HasSubstr("\x1b_Ga=T,q=2,f=32,o=z,s="));
  EXPECT_THAT(first, HasSubstr(",i=16,U=1,"));
  EXPECT_THAT(first, HasSubstr(",i=17,U=1,"));
  EXPECT_EQ(g.sent.size(), 2u);
  // The fingerprints stored in sent by the first call match, so there are no bytes and, in the
  // next check, no command either.
  EXPECT_EQ(syncImageBytes(g, *f.s, charts, f.theme), "");
  EXPECT_FALSE(syncImages(g, *f.s, charts, f.theme));

  // A change of the data re-sends that picture under the same id, the old one deleted first.
  ASSERT_TRUE(f.s->Set({1, 1}, "9"));
  // The changed cell is North for Jan, which lies in the range of both charts, so both
  // fingerprints change and both pictures go out again.
  std::string again = syncImageBytes(g, *f.s, charts, f.theme);
  EXPECT_TRUE(again.starts_with(chart::Delete(16, plain) + "\x1b_Ga=T,")) << again.substr(0, 60);
  EXPECT_THAT(again, HasSubstr(chart::Delete(17, plain) + "\x1b_Ga=T,"));
}

TEST(Kitty, ChartPicturesMatchTheImageOfThePlot) {
  fixture f;
  graphics g = kittyTerminal();
  g.cellW = 8, g.cellH = 16;
  sheet::Chart c = f.chart();
  std::string sent = syncImageBytes(g, *f.s, {c}, f.theme);
  chart::Options o;
  // These options have to match what the sync builds for itself, cell size included, because the
  // comparison below is byte for byte.
  o.Image = true, o.CellW = 8, o.CellH = 16, o.Chart = c.Options;
  sheet::ChartData d = sheet::ChartDataOf(*f.s, c);
  // 26 by 8 is the 30 by 10 box less its frame. The grid is drawn here to learn where the plot
  // area lies within it.
  chart::Grid grid = chart::Draw(c.Type, d, 26, 8, o);
  auto pic = chart::Image(c.Type, d, 26, 8, o, chartPalette(g, f.theme));
  ASSERT_TRUE(pic);
  // The picture is placed over the cells of the plot area, not over the whole 26 by 8, so axes and
  // labels remain text.
  EXPECT_EQ(sent, chart::Transmit(16, *pic, grid.Plot.Dx(), grid.Plot.Dy(), plain));
}

TEST(Kitty, DeletingTheFirstOfThreeChartsShiftsTheIds) {
  fixture f;
  graphics g = kittyTerminal();
  std::vector<sheet::Chart> charts = {f.chart({4, 0}), f.chart({4, 12}, sheet::ChartType::Line),
                                      f.chart({4, 24}, sheet::ChartType::Bar)};
  syncImageBytes(g, *f.s, charts, f.theme);
  // Ids belong to positions, not to charts: the line chart moves from 17 to 16 and the bar chart
  // from 18 to 17, so both must be sent again.
  charts.erase(charts.begin());
  std::string out = syncImageBytes(g, *f.s, charts, f.theme);
  EXPECT_THAT(out, HasSubstr(chart::Delete(16, plain) + "\x1b_Ga=T,"));
  EXPECT_THAT(out, HasSubstr(chart::Delete(17, plain) + "\x1b_Ga=T,"));
  // No chart holds position 2 any more, so id 18 is freed, after the pictures that are still in
  // use.
  EXPECT_TRUE(out.ends_with(chart::Delete(18, plain)));
  EXPECT_EQ(g.sent.size(), 2u);
}

TEST(Kitty, AtMost240Pictures) {
  fixture f;
  graphics g = kittyTerminal();
  // The charts are identical, yet each position gets its own image: pictures are not shared
  // between equal fingerprints.
  std::vector<sheet::Chart> charts(250, f.chart());
  syncImageBytes(g, *f.s, charts, f.theme);
  EXPECT_EQ(g.sent.size(), 240u);
  EXPECT_EQ(g.sent.begin()->first, 16);
  // Position 239 is the last with a picture: 239 + 16 = 255.
  EXPECT_EQ(g.sent.rbegin()->first, 255);
}

TEST(Kitty, AChartWithoutAPictureLeavesNoOldOneBehind) {
  fixture f;
  graphics g = kittyTerminal();
  sheet::Chart c = f.chart();
  syncImageBytes(g, *f.s, {c}, f.theme);
  c.Data = formula::Rect{{10, 10}, {12, 12}};  // empty cells: "No numbers to chart"
  // The output is the delete of id 16, twice, and no transmit follows, so the picture of the
  // earlier data cannot linger.
  EXPECT_EQ(syncImageBytes(g, *f.s, {c}, f.theme), chart::Delete(16, plain) + chart::Delete(16, plain));
}

TEST(Kitty, ImagesOffFreesEverythingOnce) {
  fixture f;
  graphics g = kittyTerminal();
  std::vector<sheet::Chart> charts = {f.chart(), f.chart()};
  syncImageBytes(g, *f.s, charts, f.theme);
  g.noImages = true;
  // The deletes come in ascending id order, the order of the sent map.
  EXPECT_EQ(syncImageBytes(g, *f.s, charts, f.theme), chart::Delete(16, plain) + chart::Delete(17, plain));
  // Emptying the record is what makes the next two calls silent.
  EXPECT_TRUE(g.sent.empty());
  EXPECT_EQ(syncImageBytes(g, *f.s, charts, f.theme), "");
  EXPECT_FALSE(freeImages(g));
}

TEST(Kitty, InsideTmuxEverySequenceIsWrapped) {
  fixture f;
  graphics g = kittyTerminal();
  g.tmux = true;
  std::string out = syncImageBytes(g, *f.s, {f.chart()}, f.theme);
  // Tmux passes a sequence on to the outer terminal when it is enclosed in this envelope with its
  // inner escapes doubled.
  EXPECT_TRUE(out.starts_with("\x1bPtmux;\x1b\x1b_Ga=T,"));
  // The envelope's opening is 7 bytes long, so the doubled pair is found at 7 and the single
  // escape at 8. An undoubled sequence ahead of it would break the equation.
  EXPECT_EQ(out.find("\x1b_G"), out.find("\x1b\x1b_G") + 1);  // no escape left undoubled
  // The end of colour-scheme reports stays bare even inside tmux; the image delete alone goes
  // through the wrap.
  EXPECT_EQ(release(g), "\x1b[?2031l" + chart::TmuxWrap(chart::Delete(16, plain)));
}

TEST(Kitty, ReleaseDeletesWhatWasSentAndKeepsTheRecord) {
  graphics g;
  // The fingerprints 1 and 2 are arbitrary, since a release uses the ids alone.
  g.sent = {{16, 1}, {17, 2}};
  EXPECT_EQ(release(g), "\x1b[?2031l\x1b_Ga=d,d=I,i=16,q=2\x1b\\\x1b_Ga=d,d=I,i=17,q=2\x1b\\");
  EXPECT_EQ(g.sent.size(), 2u);
}

// --- Sixel -----------------------------------------------------------------------------------------------------

TEST(Sixel, ParseRegisters) {
  // The replies cover the cap (1024 gives 256), the lowest accepted count (2), and the rejects: a
  // count of 1, no final S, a second field other than 0, an empty or non-numeric count, and a
  // first field other than 1.
  struct Case {
    std::string_view reply;
    std::optional<int> want;
  } cases[] = {
      {"\x1b[?1;0;1024S", 256}, {"\x1b[?1;0;16S", 16},  {"\x1b[?1;0;2S", 2},  {"\x1b[?1;0;1S", std::nullopt},
      {"\x1b[?1;0;16", std::nullopt}, {"\x1b[?1;3;16S", std::nullopt}, {"\x1b[?1;0;S", std::nullopt},
      {"\x1b[?1;0;1x6S", std::nullopt}, {"\x1b[?2;0;16S", std::nullopt},
  };
  // The leading escape is cut from the failure message so that it prints as plain text.
  for (const Case& k : cases) EXPECT_EQ(parseRegisters(k.reply), k.want) << k.reply.substr(1);
}

// A sixel terminal whose time and timer the test drives: ticks counts the paints scheduled.
struct sixelTerm {
  graphics g;
  // Time moves only when a test adds to it, so the 25 ms limit is checked without sleeping.
  std::chrono::steady_clock::time_point t{};
  int ticks = 0;
  // Both lambdas capture this, so the object must stay where it was built: a copy would still read
  // the clock and count the ticks of the first one. Helpers therefore take it by reference.
  sixelTerm() {
    g.sixel = true;
    g.six.now = [this] { return t; };
    // Counts the paints scheduled. The tests do not run the returned command; they call
    // drawSixelBytes themselves.
    g.six.tick = [this] {
      ++ticks;
      return tui::Cmd([] { return tui::Msg(sixelDrawMsg{}); });
    };
  }
};

// A 100 by 40 screen with a row header of 5 and each chart's box at its anchor's column × 2 and row + 4.
screenView view() {
  screenView v;
  v.width = 100, v.height = 40, v.hdrW = 5;
  v.chartScreen = [](int, const sheet::Chart& c) {
    // An anchor of {2, 2} gives column 2 × 2 + 5 = 9 and row 2 + 4 = 6, the corner the plan test
    // counts from.
    return std::optional<std::pair<int, int>>{{int(c.At.Col) * 2 + 5, int(c.At.Row) + 4}};
  };
  return v;
}

// The screen: 40 lines, each its number, so a line can be changed by itself.
std::string screen(int changedLine = -1, std::string_view text = "") {
  std::string out;
  for (int y = 0; y < 40; ++y) {
    if (y) out += '\n';
    // The default of -1 matches no line, which gives the unchanged screen.
    out += y == changedLine ? std::string(text) : "line " + std::to_string(y);
  }
  return out;
}

// With the cell size known: plan the charts, let the screen settle and paint.
std::string paintOnce(sixelTerm& term, const fixture& f, const std::vector<sheet::Chart>& charts) {
  term.g.cellW = 10, term.g.cellH = 20;
  // The plan has to come before the frame, because the hash covers the screen areas of the planned
  // pictures.
  syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, view());
  term.g.six.noteFrame(screen());
  // Past the 25 ms of stillness that a paint requires.
  term.t += 30ms;
  return drawSixelBytes(term.g);
}

TEST(SixelScreen, NothingBeforeTheCellSizeThenAPlanAndAPaint) {
  fixture f;
  sixelTerm term;
  std::vector<sheet::Chart> charts = {f.chart({2, 2})};
  syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, view());
  EXPECT_TRUE(term.g.six.plan.empty());
  EXPECT_TRUE(term.g.six.cache.empty());
  EXPECT_EQ(term.ticks, 0);

  term.g.cellW = 10, term.g.cellH = 20;
  syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, view());
  ASSERT_EQ(term.g.six.plan.size(), 1u);
  EXPECT_EQ(term.ticks, 1);
  EXPECT_TRUE(term.g.six.pending);
  const sixelPlace& p = term.g.six.plan[0];
  const chart::Rect plot = term.g.six.cache[0].plot;
  // The box corner is (9, 6), the frame adds 2 columns and 1 row, and the plot area is offset
  // within the chart's grid. The excluded maximum carries over unchanged.
  EXPECT_EQ(p.at, (screenRect{9 + 2 + plot.Min.X, 6 + 1 + plot.Min.Y, 9 + 2 + plot.Max.X, 6 + 1 + plot.Max.Y}));

  term.g.six.noteFrame(screen());
  // Too soon after the screen changed: the paint waits and re-arms its timer.
  term.t += 10ms;
  tui::Cmd again;
  // The early paint returns no bytes but hands back a new timer, raising the tick count from 1 to
  // 2; without it nothing would try again.
  EXPECT_EQ(drawSixelBytes(term.g, &again), "");
  EXPECT_TRUE(again);
  EXPECT_EQ(term.ticks, 2);
  term.t += 30ms;
  std::string painted = drawSixelBytes(term.g);
  // The cursor is saved and restored around the picture, and the terminal counts rows and columns
  // from 1, hence the + 1. The literals are split because a hex escape would otherwise swallow the
  // digit after it.
  EXPECT_EQ(painted, "\x1b" "7\x1b[" + std::to_string(p.at.Top + 1) + ";" + std::to_string(p.at.Left + 1) + "H" +
                         term.g.six.cache[0].seq + "\x1b" "8");
  EXPECT_TRUE(painted.find("\x1bP0;1;0q") != std::string::npos);
  // Painted and unchanged: the next timer does nothing.
  EXPECT_EQ(drawSixelBytes(term.g), "");
}

TEST(SixelScreen, OnlyChangesUnderAPictureRepaint) {
  fixture f;
  sixelTerm term;
  std::vector<sheet::Chart> charts = {f.chart({2, 2})};
  ASSERT_NE(paintOnce(term, f, charts), "");
  const screenRect at = term.g.six.plan[0].at;

  // Typing on a row no picture covers leaves the hash alone.
  const std::uint64_t before = term.g.six.frame;
  // Bottom is excluded from the picture's area, so this row is clear of it.
  term.g.six.noteFrame(screen(at.Bottom + 2, "typed"));
  EXPECT_EQ(term.g.six.frame, before);
  EXPECT_EQ(drawSixelBytes(term.g), "");

  // Editing a row under the picture: one repaint, 25 ms after the last keystroke.
  term.g.six.noteFrame(screen(at.Top, "edited 1"));
  term.t += 10ms;
  // A second change inside the 25 ms starts the wait afresh. The next attempt is 30 ms after the
  // first edit but 20 ms after this one, and must still hold back.
  term.g.six.noteFrame(screen(at.Top, "edited 12"));
  term.t += 20ms;
  EXPECT_EQ(drawSixelBytes(term.g), "");  // 20 ms since the last change
  term.t += 10ms;
  EXPECT_NE(drawSixelBytes(term.g), "");
  EXPECT_EQ(drawSixelBytes(term.g), "");
}

TEST(SixelScreen, AnOverlayOverAPictureDropsItAndClearsTheScreen) {
  fixture f;
  sixelTerm term;
  std::vector<sheet::Chart> charts = {f.chart({2, 2})};
  screenView v = view();
  ASSERT_NE(paintOnce(term, f, charts), "");
  const screenRect at = term.g.six.plan[0].at;

  // Covering a corner of the picture is enough to drop it.
  v.floating = {screenRect{at.Left + 1, at.Top + 1, at.Left + 10, at.Top + 3}};
  tui::Cmd cmd = syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, v);
  EXPECT_TRUE(term.g.six.plan.empty());
  EXPECT_TRUE(term.g.six.drawn.empty());
  ASSERT_TRUE(cmd);
  // Pixels already painted do not vanish with the plan, so the screen is cleared to remove them.
  EXPECT_TRUE(cmd().Is<tui::ClearScreenMsg>());

  v.floating.clear();
  syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, v);
  EXPECT_EQ(term.g.six.plan.size(), 1u);
  term.g.six.noteFrame(screen());
  term.t += 30ms;
  // The picture is painted again although chart and place are as before, since its drawn entry
  // went with the overlay.
  EXPECT_NE(drawSixelBytes(term.g), "");
}

TEST(SixelScreen, PlacesOutsideTheGridOrUnderALaterChartAreDropped) {
  fixture f;
  sixelTerm term;
  term.g.cellW = 10, term.g.cellH = 20;
  screenView v = view();
  // A box whose plot reaches above row 4, and one into the status line.
  v.chartScreen = [](int i, const sheet::Chart&) {
    return std::optional<std::pair<int, int>>{{10, i == 0 ? 1 : 34}};
  };
  std::vector<sheet::Chart> charts = {f.chart(), f.chart()};
  syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, v);
  EXPECT_TRUE(term.g.six.plan.empty());
  // Encoding does not depend on the position: both pictures stay cached and can be planned once
  // their boxes fit again.
  EXPECT_EQ(term.g.six.cache.size(), 2u);

  // Two overlapping boxes: the later one is drawn over the earlier, whose picture is left out.
  v.chartScreen = [](int i, const sheet::Chart&) { return std::optional<std::pair<int, int>>{{10 + 8 * i, 6}}; };
  // With a width of 30 the boxes span columns 10 to 39 and 18 to 47 on the same rows, so their
  // plots overlap.
  syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, v);
  ASSERT_EQ(term.g.six.plan.size(), 1u);
  EXPECT_EQ(term.g.six.plan[0].chart, 1);
}

TEST(SixelScreen, AtMost240ChartsAreEncoded) {
  fixture f;
  sixelTerm term;
  term.g.cellW = 4, term.g.cellH = 8;
  std::vector<sheet::Chart> charts(250, f.chart());
  encodeSixels(term.g, *f.s, charts, f.theme);
  EXPECT_EQ(term.g.six.cache.size(), 240u);
  // Sixel entries are keyed by the bare chart number, without the 16 that kitty ids add.
  EXPECT_EQ(term.g.six.cache.rbegin()->first, 239);
  // Fewer charts drop the entries past them.
  charts.resize(3);
  encodeSixels(term.g, *f.s, charts, f.theme);
  EXPECT_EQ(term.g.six.cache.size(), 3u);
}

TEST(SixelScreen, ImagesOffDropsEverythingAndClearsOnce) {
  fixture f;
  sixelTerm term;
  std::vector<sheet::Chart> charts = {f.chart({2, 2})};
  ASSERT_NE(paintOnce(term, f, charts), "");
  term.g.noImages = true;
  tui::Cmd cmd = syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, view());
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd().Is<tui::ClearScreenMsg>());
  EXPECT_TRUE(term.g.six.cache.empty());
  // Nothing is drawn any more, so a repeated update must not clear the screen again.
  EXPECT_FALSE(syncSixel(term.g, tui::Msg(tui::FocusMsg{}), *f.s, charts, f.theme, view()));
}

TEST(SixelScreen, EncodedOnceUntilTheFingerprintChanges) {
  fixture f;
  sixelTerm term;
  term.g.cellW = 10, term.g.cellH = 20;
  std::vector<sheet::Chart> charts = {f.chart()};
  encodeSixels(term.g, *f.s, charts, f.theme);
  // Taken by value, as later calls may replace the cache entry.
  const std::uint64_t key = term.g.six.cache[0].key;
  encodeSixels(term.g, *f.s, charts, f.theme);
  EXPECT_EQ(term.g.six.cache[0].key, key);
  // The register count is part of the fingerprint, so a late terminal reply leads to a new
  // encoding.
  term.g.registers = 16;
  encodeSixels(term.g, *f.s, charts, f.theme);
  EXPECT_NE(term.g.six.cache[0].key, key);
}

TEST(SixelScreen, Background) {
  graphics g;
  const Theme terminal = theme::New(true);
  EXPECT_EQ(sixelBackground(g, terminal), (chart::Color{0, 0, 0, 255}));
  g.bg = tui::RGB{30, 30, 46};
  EXPECT_EQ(sixelBackground(g, terminal), (chart::Color{30, 30, 46, 255}));
  theme::Palette scheme;
  scheme.Background = tui::RGB{250, 250, 250};
  scheme.Foreground = tui::RGB{0, 0, 0};
  // The reported background is still set, so this shows the palette theme taking precedence over
  // it.
  EXPECT_EQ(sixelBackground(g, theme::FromPalette(scheme)), (chart::Color{250, 250, 250, 255}));
}

TEST(SixelScreen, AWindowSizeAsksForTheCellSize) {
  fixture f;
  sixelTerm term;
  // The request goes out even with no charts and no known cell size; a resize may come with a
  // changed font size.
  tui::Cmd cmd = syncSixel(term.g, tui::Msg(tui::WindowSizeMsg{}), *f.s, {}, f.theme, view());
  ASSERT_TRUE(cmd);
  // Kept in a variable because the pointer taken next refers into the message.
  const tui::Msg m = cmd();
  const auto* raw = m.As<tui::RawMsg>();
  ASSERT_NE(raw, nullptr);
  // The xterm request for the size of a character cell in pixels.
  EXPECT_EQ(raw->Bytes, "\x1b[16t");
}

}  // namespace
}  // namespace qel::ui::chartimg
