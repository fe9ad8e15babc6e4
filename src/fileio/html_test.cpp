/*
 * Checks the HTML output at three depths: single table cells, the style sheet, and whole pages as
 * files. The grid tests fill a snapshot by hand or take one from a small workbook, render it, and
 * compare the exact markup of chosen cells, so a change in attribute or class order shows up here.
 * The export tests write to a temporary folder and read the page back. The last two load such a
 * file in headless Chromium and inspect the DOM after the page's script has run, so they need that
 * browser on the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "fileio/html_internal.h"
#include "sheet/rules/rules.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test processes running at the same time apart. Within
// one process the same name gives the same path, so a later export replaces an earlier one.
std::string tmpFile(std::string_view name) {
  auto dir = fs::temp_directory_path() / ("qel_html_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

// A file that can't be read counts as empty, so the failure appears in the caller's check of the
// content.
std::string readFile(const std::string& path) { return ReadFile(path).value_or(""); }

// Builds a cell from what was typed and the value it came to, without any evaluation, so the two
// may be set independently. Tests that pass an empty input expect no data-f attribute on the td.
SnapCell cell(std::string input, value::Value v, value::Format f = {}) {
  SnapCell c;
  c.Input = std::move(input);
  c.Value = std::move(v);
  c.Format = std::move(f);
  return c;
}

// The number goes in the second slot and the text in the third; error cells made by hand below
// keep their "#DIV/0!" in the third as well.
value::Value num(double x) { return {value::KindNumber, x, {}}; }
value::Value text(std::string s) { return {value::KindText, 0, std::move(s)}; }

// The td element of one address in a grid.
std::string td(const std::string& html, std::string_view a) {
  // The closing quote belongs to the key, so a search for A1 can't stop at A10.
  std::string key = "<td data-a=\"" + std::string(a) + "\"";
  auto at = html.find(key);
  // An empty result means that the grid has no such td, which the tests use to show that a cell is
  // hidden or covered by a merge.
  if (at == std::string::npos) return "";
  // Runs to the first closing tag and includes its five characters. Cell text is escaped, so it
  // can't hold an earlier "</td>".
  return html.substr(at, html.find("</td>", at) + 5 - at);
}

// Both corners are included, counted from zero with the column first: {{0, 0}, {3, 2}} is A1:D3.
Snapshot snapOf(Rect r) {
  Snapshot s;
  s.Range = r;
  s.Name = "Sheet1";
  return s;
}

TEST(HTMLGrid, EmptySnapshotIsOneCell) {
  // A default rectangle has both corners at A1, so even an empty sheet draws one cell with its
  // headers.
  Snapshot s = snapOf({});
  auto [html, note] = HTMLGrid(s);
  EXPECT_EQ(html,
            "<div class=\"sheet\"><table class=\"grid\"><colgroup><col style=\"width:45px\"><col style=\"width:90px\">"
            "</colgroup><thead><tr><th class=\"corner\"></th><th data-c=\"A\">A</th></tr></thead><tbody><tr>"
            "<th data-r=\"1\">1</th><td data-a=\"A1\"></td></tr></tbody></table></div>");
  EXPECT_EQ(note, "");
}

TEST(HTMLGrid, CellsShowWhatTheTerminalShows) {
  Snapshot s = snapOf({{0, 0}, {3, 2}});
  // With two decimals the number needs twelve characters, more than a default 90px column holds,
  // and the cell shows marks instead. B1 has the same number without a format and may drop its
  // decimals to fit.
  s.Cells.Set({0, 0}, cell("123456789.123", num(123456789.123), {value::FormatKind::Number, 2, {}}));
  s.Cells.Set({1, 0}, cell("123456789.123", num(123456789.123)));
  // B2 is empty, so this text may run over it; A3 below has "x" beside it in B3 and gets the clip
  // class instead.
  s.Cells.Set({0, 1}, cell("", text("overflowing text")));
  s.Cells.Set({0, 2}, cell("", text("clipped text")));
  s.Cells.Set({1, 2}, cell("", text("x")));
  SnapCell wrapped = cell("", text("wrapped"));
  wrapped.Style.Wrap = sheet::Wrap::Wrap;
  s.Cells.Set({2, 2}, wrapped);
  s.Cells.Set({3, 2}, cell("=1/0", {value::KindError, 0, "#DIV/0!"}));
  // The text holds all five characters that HTML escapes: both angle brackets, the ampersand and
  // both quotes.
  SnapCell styled = cell("", text("<b>&'\""));
  styled.Style.Bold = styled.Style.Italic = true;
  styled.Style.Align = sheet::Align::Center;
  styled.Style.VAlign = sheet::VAlign::Top;
  // The top edge gets no colour and falls back to var(--border); the left one is blue, which is
  // rule colour 5, and thick, which gives 2px instead of 1px.
  styled.Style.Borders = sheet::Borders{}.With(sheet::Edge::Top, sheet::Line::Thin)
                             .With(sheet::Edge::Left, sheet::Line::Thick)
                             .WithColor(sheet::Edge::Left, sheet::Color::Blue);
  s.Cells.Set({3, 0}, styled);
  auto [html, note] = HTMLGrid(s);
  // The data-f attribute keeps the full input although the cell shows only marks.
  EXPECT_EQ(td(html, "A1"), "<td data-a=\"A1\" class=\"r clip\" data-f=\"123456789.123\">#########</td>");
  std::string general = td(html, "B1");
  EXPECT_NE(general.find(">123456789<"), std::string::npos) << general;
  EXPECT_EQ(td(html, "A2"), "<td data-a=\"A2\">overflowing text</td>");
  EXPECT_EQ(td(html, "A3"), "<td data-a=\"A3\" class=\"clip\">clipped text</td>");
  EXPECT_EQ(td(html, "C3"), "<td data-a=\"C3\" class=\"wrap\">wrapped</td>");
  EXPECT_EQ(td(html, "D3"), "<td data-a=\"D3\" class=\"c err\" data-f=\"=1/0\">#DIV/0!</td>");
  EXPECT_EQ(td(html, "D1"),
            "<td data-a=\"D1\" class=\"c t b i\" style=\"border-top:1px solid var(--border);border-left:2px solid "
            "var(--r5)\">&lt;b&gt;&amp;&#39;&#34;</td>");
}

TEST(HTMLGrid, MergesTablesNotesAndHiddenRows) {
  Snapshot s = snapOf({{0, 0}, {3, 7}});
  s.Cells.Set({0, 0}, cell("", text("merged title that is long")));
  // The merges are A1:C2 and A4:A6. Index 4 in HiddenRows is row 5, inside the second merge, so
  // its rowspan must be 2 instead of 3; a span of 3 would reach into row 7.
  s.Merges.push_back({{0, 0}, {2, 1}});
  s.Merges.push_back({{0, 3}, {0, 5}});
  s.HiddenRows.emplace();
  (*s.HiddenRows)[4] = true;
  sheet::Table t;
  t.Name = "T";
  // The table is D3:D8, with its header in D3 and its data from D4 on.
  t.Range = {{3, 2}, {3, 7}};
  t.Header = t.Banded = true;
  s.Tables.push_back(t);
  s.Notes[{1, 6}] = "a \"note\" <here>";
  s.Heights.emplace();
  (*s.Heights)[6] = 3;
  s.Widths[1] = 4;
  auto [html, note] = HTMLGrid(s);
  // Its right neighbour is its own covered cell, so the text stays inside the area.
  EXPECT_EQ(td(html, "A1"), "<td data-a=\"A1\" class=\"clip\" colspan=\"3\" rowspan=\"2\">merged title that is long</td>");
  // A td for a covered cell would push the rest of its row to the right, so these must be absent
  // altogether.
  for (std::string_view hidden : {"B1", "C1", "A2", "B2", "C2", "A5", "A6"}) EXPECT_EQ(td(html, hidden), "") << hidden;
  EXPECT_EQ(td(html, "A4"), "<td data-a=\"A4\" colspan=\"1\" rowspan=\"2\"></td>");
  EXPECT_EQ(html.find("data-r=\"5\""), std::string::npos);
  EXPECT_EQ(td(html, "D3"), "<td data-a=\"D3\" class=\"th\"></td>");
  EXPECT_EQ(td(html, "D4"), "<td data-a=\"D4\"></td>");
  EXPECT_EQ(td(html, "D5"), "");  // hidden row
  // Banding counts hidden rows too: D7 is the fourth data row and gets its band. Counting only the
  // visible ones would make it the third, without a band.
  EXPECT_EQ(td(html, "D7"), "<td data-a=\"D7\" class=\"band\"></td>");
  EXPECT_EQ(td(html, "B7"), "<td data-a=\"B7\" class=\"note\" title=\"a &#34;note&#34; &lt;here&gt;\"></td>");
  // Heights and widths are in text lines and characters: three lines of 21px make 63px, and four
  // characters of 9px make 36px.
  EXPECT_NE(html.find("<tr style=\"height:63px\"><th data-r=\"7\">7</th>"), std::string::npos);
  EXPECT_NE(html.find("<col style=\"width:36px\">"), std::string::npos);
}

TEST(HTMLGrid, ConditionalFormatsColourCells) {
  namespace rules = sheet::rules;
  auto wb = sheet::NewBook();
  sheet::Sheet& sh = *wb->Sheet(0);
  // The inputs are strings as a user would type them, and the sheet turns them into numbers; the
  // "r" class in the results shows that.
  for (const auto& [a, v] : {std::pair{Addr{0, 0}, "150"}, {Addr{0, 1}, "5"}, {Addr{1, 0}, "2"}, {Addr{1, 1}, "8"}})
    ASSERT_TRUE(sh.Set(a, v));
  // This rule matches 150 in A1 but not 5 in A2, so only A1 has a fill. Green is rule colour 3,
  // and the text takes the matching --i3.
  rules::CondFormat big;
  big.Ranges = *rules::ParseRanges("A1:A2");
  big.Op = rules::OpGT;
  big.Args[0] = "100";
  big.Style.Fill = sheet::Color::Green;
  big.Style.Bold = true;
  ASSERT_TRUE(rules::AddCondFormat(sh, big));
  rules::CondFormat bar;
  bar.Ranges = *rules::ParseRanges("B:B");
  bar.Scale = {{rules::PointMin, "", {}}, {rules::PointMax, "", {}}};
  bar.Bar = sheet::Color::Blue;
  ASSERT_TRUE(rules::AddCondFormat(sh, bar));

  auto snap = Snap(sh, {}, {}, "Sheet1");
  auto [html, note] = HTMLGrid(*snap);
  EXPECT_EQ(td(html, "A1"), "<td data-a=\"A1\" class=\"r b clip\" style=\"background:var(--r3);color:var(--i3)\">150</td>");
  EXPECT_EQ(td(html, "A2"), "<td data-a=\"A2\" class=\"r clip\">5</td>");
  // The bar's length is the value's share of the largest one, 2 / 8 = 25%. A position between the
  // column's minimum and maximum would give 0% for the 2.
  EXPECT_EQ(td(html, "B1"),
            "<td data-a=\"B1\" class=\"r\" style=\"background:linear-gradient(90deg,var(--r5) 25%,transparent 25%)\">2</td>");
}

// Validations draw on the page as on the screen: a list's cells end in its dropdown mark, a value the list
// doesn't hold is marked invalid, and a checkbox shows its box centred whatever its value.
TEST(HTMLGrid, ValidationsMarkDropdownsCheckboxesAndInvalidValues) {
  namespace rules = sheet::rules;
  auto wb = sheet::NewBook();
  sheet::Sheet& sh = *wb->Sheet(0);
  // One value on the list and one that isn't, then both states of a checkbox.
  for (const auto& [a, v] : {std::pair{Addr{0, 0}, "Yes"}, {Addr{0, 1}, "Maybe"}, {Addr{1, 0}, "TRUE"}, {Addr{1, 1}, "FALSE"}})
    ASSERT_TRUE(sh.Set(a, v));
  for (const char* rec : {R"({"ranges":"A1:A2","criteria":"list","items":["Yes","No"]})",
                          R"({"ranges":"B1:B2","criteria":"checkbox"})"}) {
    auto v = rules::ParseValidation(rec);
    // The record must have parsed before it is dereferenced below; the message names the reason if
    // it did not.
    ASSERT_TRUE(v) << v.error().Message();
    ASSERT_TRUE(rules::AddValidation(sh, *v));
  }
  auto snap = Snap(sh, {}, {}, "Sheet1");
  auto [html, note] = HTMLGrid(*snap);
  EXPECT_EQ(td(html, "A1"), "<td data-a=\"A1\" class=\"clip\">Yes ▾</td>");
  // The rejected value stays visible, with its dropdown mark and the "bad" class. Both cells in
  // column A are clipped because column B is filled.
  EXPECT_EQ(td(html, "A2"), "<td data-a=\"A2\" class=\"bad clip\">Maybe ▾</td>");
  EXPECT_EQ(td(html, "B1"), "<td data-a=\"B1\" class=\"c\">[✓]</td>");
  EXPECT_EQ(td(html, "B2"), "<td data-a=\"B2\" class=\"c\">[ ]</td>");
}

// A sheet's tables reach the page from the model: the header row as headers, every second data row banded.
TEST(HTMLGrid, SheetTablesReachThePage) {
  auto wb = sheet::NewBook();
  sheet::Sheet& sh = *wb->Sheet(0);
  for (const auto& [a, v] : {std::pair{Addr{0, 0}, "Item"}, {Addr{0, 1}, "pen"}, {Addr{0, 2}, "ink"}, {Addr{0, 3}, "nib"}})
    ASSERT_TRUE(sh.Set(a, v));
  ASSERT_TRUE(sheet::tables::CreateTable(sh, "Stock", Addr{0, 0}, Addr{0, 3}));
  ASSERT_TRUE(sheet::tables::SetTableStyle(*wb, "Stock", true, true));
  auto snap = Snap(sh, {}, {}, "Sheet1");
  ASSERT_EQ(snap->Tables.size(), 1u);
  auto [html, note] = HTMLGrid(*snap);
  EXPECT_NE(td(html, "A1").find("class=\"th\""), std::string::npos) << td(html, "A1");
  // A1 is the header, so A2 is the first data row and stays plain, and A3 is the second and
  // carries the band.
  EXPECT_EQ(td(html, "A2").find("band"), std::string::npos) << td(html, "A2");
  EXPECT_NE(td(html, "A3").find("band"), std::string::npos) << td(html, "A3");
}

TEST(HTMLGrid, LongSheetsAreCut) {
  // Three columns and 70000 rows. 66666 rows make 199998 cells and one more would make 200001, so
  // the cut falls at the last whole row within 200000 cells.
  Snapshot s = snapOf({{0, 0}, {2, 69999}});
  auto [html, note] = HTMLGrid(s);
  EXPECT_EQ(note, "HTML pages show the first 66666 rows: 3334 more are left out");
  // The column of row numbers has to widen for five digits: it is 63px here against 45px in a
  // small grid.
  EXPECT_NE(html.find("<col style=\"width:63px\">"), std::string::npos);
  EXPECT_NE(html.find("data-r=\"66666\""), std::string::npos);
  EXPECT_EQ(html.find("data-r=\"66667\""), std::string::npos);
  EXPECT_NE(html.find("<div class=\"status\">" + note + "</div>"), std::string::npos);

  // With as many columns as a sheet can have, the page still keeps 100 rows: of 201, the other 101
  // are left out.
  Snapshot wide = snapOf({{0, 0}, {formula::MaxCols - 1, 200}});
  EXPECT_EQ(HTMLGrid(wide).second, "HTML pages show the first 100 rows: 101 more are left out");
}

TEST(HTMLStyle, PaletteAndContrast) {
  EXPECT_DOUBLE_EQ(contrast(0x123456, 0x123456), 1);
  EXPECT_NEAR(contrast(0x000000, 0xffffff), 21, 1e-9);
  // The two greys lie on either side of the threshold in the channel formula, 10 on the linear
  // part and 11 on the power part. In a grey all channels are equal and the weights add up to 1,
  // so the luminance equals that of a single channel.
  EXPECT_DOUBLE_EQ(luminance(0x0a0a0a), 10.0 / 255 / 12.92);
  EXPECT_NEAR(luminance(0x0b0b0b), std::pow((11.0 / 255 + 0.055) / 1.055, 2.4), 1e-15);
  std::string dark = darkPalette.vars();
  // In the dark scheme all six fills contrast better with colour 0. In the light scheme, checked
  // below, red, blue and magenta take white instead.
  for (int i = 1; i <= 6; i++) EXPECT_NE(dark.find(fmt::format("--i{}:#1d1f21;", i)), std::string::npos) << i;
  // The first three properties take 13 + 13 + 15 = 41 characters.
  EXPECT_EQ(dark.substr(0, 41), "--bg:#1d1f21;--fg:#c5c8c6;--grid:#2c2e30;");
  std::string light = lightPalette.vars();
  EXPECT_NE(light.find("--r1:#c82829;--i1:#ffffff;--r2:#b58900;--i2:#1d1f21;--r3:#718c00;--i3:#1d1f21;"
                       "--r4:#3e999f;--i4:#1d1f21;--r5:#4271ae;--i5:#ffffff;--r6:#8959a8;--i6:#ffffff;"),
            std::string::npos)
      << light;
  EXPECT_NE(light.find("--s0:#4271ae;--s1:#8959a8;--s2:#718c00;--s3:#c82829;--s4:#3e999f;--s5:#8e908c;"),
            std::string::npos);
}

TEST(HTMLStyle, SheetEmbedsTheFonts) {
  const std::string& sheet = htmlStyleSheet();
  // Comparing addresses shows that the second call returns the same string and does not build
  // another.
  EXPECT_EQ(&sheet, &htmlStyleSheet());
  // The faces, their order and the length of each base64 text (std::regex would recurse through 30 KB).
  std::vector<std::string> faces;
  std::size_t lengths = 0;
  std::string_view rest(sheet);
  constexpr std::string_view head = "@font-face{font-family:'JetBrains Mono';font-weight:";
  constexpr std::string_view data = ";src:url(data:font/woff2;base64,";
  constexpr std::string_view tail = ") format('woff2')}\n";
  // Each round takes one face off the front, so the loop ends at the first text that isn't a font
  // face. The faces must therefore stand at the very start of the sheet.
  while (rest.starts_with(head)) {
    rest.remove_prefix(head.size());
    std::size_t d = rest.find(data), t = rest.find(tail);
    ASSERT_NE(d, std::string_view::npos);
    ASSERT_NE(t, std::string_view::npos);
    // The weight is the first three characters, and the style is whatever follows the colon.
    std::string_view face = rest.substr(0, d);  // 400;font-style:normal
    faces.push_back(std::string(face.substr(0, 3)) + " " + std::string(face.substr(face.find(':') + 1)));
    std::string_view b64 = rest.substr(d + data.size(), t - d - data.size());
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string_view::npos);
    lengths += b64.size();
    rest.remove_prefix(t + tail.size());
  }
  EXPECT_EQ(faces, (std::vector<std::string>{"400 normal", "600 normal", "400 italic"}));
  // The numbers are the sizes of the three font files in bytes; each becomes four characters per
  // started group of three. Replacing a font file means changing its number here.
  EXPECT_EQ(lengths, 4 * ((21168 + 2) / 3) + 4 * ((21860 + 2) / 3) + 4 * ((22228 + 2) / 3));
  // If there were no :root rule, find would return npos and substr would throw, which also fails
  // the test.
  EXPECT_EQ(sheet.substr(sheet.find(":root{"), 6), ":root{");
  EXPECT_NE(sheet.find("\n@media (prefers-color-scheme:light){:root:not(.dark){--bg:#fafafa;"), std::string::npos);
  EXPECT_NE(sheet.find(".grid td.note::after{content:'\\259D';"), std::string::npos);
  EXPECT_TRUE(sheet.ends_with(".status{white-space:pre;color:var(--muted);padding:0 9px;height:21px}\n"));
  // Every WOFF2 file starts with these four bytes, so this shows that real font data was embedded.
  EXPECT_EQ(embeddedFile("fonts/jetbrains-mono-latin-600-normal.woff2").substr(0, 4), "wOF2");
  EXPECT_EQ(embeddedFile("fonts/none.woff2"), "");
}

TEST(HTMLPage, FrameAndEscaping) {
  // All three arguments are placed in the panel as text and have to be escaped. The input span
  // stays empty because the page's script fills it.
  EXPECT_EQ(HTMLPanel("a<b", "C3", "x&y"),
            "<header class=\"panel\"><div><span class=\"book\">a&lt;b</span><span class=\"mode\">READY</span></div>"
            "<div><span class=\"namebox\" id=\"qel-name\">C3</span><span class=\"input\" id=\"qel-input\"></span>"
            "</div><div class=\"context\" id=\"qel-context\">x&amp;y</div></header>");
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  // The sheet name appears in the title, the panel and the context line, and each place must
  // escape it on its own.
  ASSERT_TRUE(wb->RenameSheet(s, "R&D <2024>"));
  ASSERT_TRUE(s->Set({0, 0}, "1"));
  auto snap = Snap(*s, {}, {}, s->Name());
  StringWriter w;
  auto note = WriteHTML(w, snap->Name, snap.get());
  ASSERT_TRUE(note);
  const std::string& page = w.out;
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta "
                               "name=\"viewport\" content=\"width=device-width,initial-scale=1\"><meta "
                               "name=\"generator\" content=\"qel\"><title>R&amp;D &lt;2024&gt;</title>\n<style>\n"));
  EXPECT_NE(page.find("<span class=\"book\">R&amp;D &lt;2024&gt;</span>"), std::string::npos);
  EXPECT_NE(page.find("id=\"qel-context\">R&amp;D &lt;2024&gt;!A1</div>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("})();\n</script></body></html>\n"));

  // A page with another title and no snapshot must carry the same style block, since the sheet
  // depends on neither.
  StringWriter again;
  ASSERT_TRUE(WriteHTML(again, "other", nullptr));
  auto styleOf = [](const std::string& p) { return p.substr(p.find("<style>"), p.find("</style>") - p.find("<style>")); };
  EXPECT_EQ(styleOf(page), styleOf(again.out));
}

TEST(HTMLPage, ExportThroughTheFormatTable) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  std::string path = tmpFile("empty.html");
  auto empty = Export(Ctx::Background(), path, KindHTML, *Snap(*s, {}, {}, "Sheet1"), "");
  ASSERT_TRUE(empty) << empty.error().Message();
  // No rows are counted for an empty sheet, yet the page still draws A1.
  EXPECT_EQ(empty->Rows, 0);
  EXPECT_NE(readFile(path).find("<td data-a=\"A1\"></td>"), std::string::npos);

  // The only cell is B3, so the rows are counted from the top of the sheet down to it: three.
  ASSERT_TRUE(s->Set({1, 2}, "x"));
  auto res = Export(Ctx::Background(), path, KindHTML, *Snap(*s, {}, {}, "Sheet1"), "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Rows, 3);
  EXPECT_TRUE(res->Notes.empty());
  // No temporary file may remain beside the page once the export has succeeded.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  Snapshot tall = snapOf({{0, 0}, {2, 69999}});
  tall.Cells.Set({0, 0}, cell("", text("top")));
  auto cut = Export(Ctx::Background(), path, KindHTML, tall, "");
  ASSERT_TRUE(cut);
  // Rows reports the size of the snapshot, not the 66666 rows that the page shows; the note
  // explains the difference.
  EXPECT_EQ(cut->Rows, 70000);
  EXPECT_EQ(cut->Notes, (std::vector<std::string>{"HTML pages show the first 66666 rows: 3334 more are left out"}));
}

// What headless Chromium makes of a page: its DOM after the scripts ran, and its log.
struct browsed {
  std::string dom, log;
};

browsed browse(const std::string& path) {
  std::string log = path + ".log";
  // A profile of its own, so that browsers started by tests running side by side never hand over to each other.
  std::string profile = path + ".profile";
  // The DOM goes to standard output and Chromium's messages to the log file. The virtual time
  // budget lets the page's scripts run before the dump. The paths stand in single quotes for the
  // shell, so they must not contain one.
  std::string cmd = "chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run "
                    "--user-data-dir='" + profile + "' --enable-logging=stderr --v=0 --virtual-time-budget=2000 "
                    "--dump-dom 'file://" + path + "' 2>'" + log + "'";
  browsed out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // EXPECT is used instead of ASSERT because the function returns a value, and ASSERT needs a void
  // function; the early return below takes over its part.
  EXPECT_NE(p, nullptr) << "chromium must be installed";
  if (!p) return out;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.dom.append(buf.data(), n);
  // Waits for the browser to finish, so the log is complete when it is read and the profile is no
  // longer in use when it is removed.
  int rc = ::pclose(p);
  out.log = readFile(log);
  fs::remove_all(profile);
  // popen succeeds as soon as the shell starts, so a browser that isn't installed shows up only
  // here, as a status other than zero.
  EXPECT_EQ(rc, 0) << out.log;
  return out;
}

// The text between `after` and the next `until`.
std::string between(const std::string& dom, const std::string& after, char until) {
  auto at = dom.find(after);
  // The marker tells an absent element from one whose text is empty.
  if (at == std::string::npos) return "<missing>";
  at += after.size();
  return dom.substr(at, dom.find(until, at) - at);
}

std::string byId(const std::string& dom, std::string_view id) {
  // The id must be the last attribute of its tag, as it is in the panel. The text ends at the next
  // tag.
  return between(dom, "id=\"" + std::string(id) + "\">", '<');
}

TEST(HTMLPage, OpensInChromium) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set({0, 0}, "Fruit"));
  ASSERT_TRUE(s->Set({1, 0}, "Count"));
  ASSERT_TRUE(s->Set({0, 1}, "apple <green>"));
  ASSERT_TRUE(s->Set({1, 1}, "=2*21"));
  ASSERT_TRUE(s->Set({0, 2}, "pear"));
  ASSERT_TRUE(s->Set({1, 2}, "7"));
  ASSERT_TRUE(s->Set({0, 4}, "A note on a merged total"));
  s->SetStyle({0, 0}, {1, 0}, [](sheet::Style& st) { st.Bold = true; });
  s->SetBorders({0, 0}, {1, 2}, sheet::BorderKind::Outer, sheet::Line::Thin);
  // A5 takes in B5, which gives the colspan of 2 and the rowspan of 1 expected below.
  ASSERT_TRUE(s->Merge({0, 4}, {1, 4}, 0));
  ASSERT_TRUE(s->SetNote({1, 2}, "counted twice"));
  auto snap = Snap(*s, {}, {}, s->Name());
  ASSERT_EQ(snap->Merges.size(), 1u);
  std::string path = tmpFile("fruit.html");
  auto res = Export(Ctx::Background(), path, KindHTML, *snap, "");
  ASSERT_TRUE(res) << res.error().Message();
  browsed b = browse(path);
  // Chromium logs a script error that nothing caught with this word, so its absence means the
  // page's script ran through.
  EXPECT_EQ(b.log.find("Uncaught"), std::string::npos) << b.log;
  EXPECT_NE(b.dom.find("apple &lt;green&gt;"), std::string::npos) << b.dom.substr(0, 2000);
  // The formula =2*21 arrives as its value.
  EXPECT_NE(b.dom.find(">42</td>"), std::string::npos);
  EXPECT_NE(b.dom.find("colspan=\"2\" rowspan=\"1\">A note on a merged total</td>"), std::string::npos);
  EXPECT_NE(b.dom.find("class=\"r note\""), std::string::npos);
  EXPECT_NE(b.dom.find("title=\"counted twice\""), std::string::npos);
  // The script pointed at the first cell and lit its headers.
  EXPECT_NE(b.dom.find("<td data-a=\"A1\" class=\"b clip ptr\" style=\"border-top:1px solid var(--border);"
                       "border-left:1px solid var(--border)\">Fruit</td>"),
            std::string::npos)
      << b.dom.substr(b.dom.find("<tbody>"), 600);
  // Nobody has clicked yet: the script itself selects A1 when the page loads and copies its input
  // to the panel.
  EXPECT_EQ(byId(b.dom, "qel-name"), "A1");
  EXPECT_EQ(byId(b.dom, "qel-input"), "Fruit");
  EXPECT_NE(b.dom.find("<th data-c=\"A\" class=\"on\">A</th>"), std::string::npos);
  EXPECT_NE(b.dom.find("<th data-r=\"1\" class=\"on\">1</th>"), std::string::npos);
}

TEST(HTMLPage, ArrowKeysMoveThePointer) {
  Snapshot s = snapOf({{0, 0}, {2, 3}});
  // B2 is the only cell with an input, so it is the only one to show text after the equals sign.
  // The merge joins A2 and A3, so a step down has something to jump over.
  s.Cells.Set({1, 1}, cell("=2*21", num(42)));
  s.Merges.push_back({{0, 1}, {0, 2}});
  auto [grid, note] = HTMLGrid(s);
  // Each step records where the pointer went; stepping off the grid leaves it where it was.
  std::string script = R"js(
var seen=[];
function key(k){document.dispatchEvent(new KeyboardEvent('keydown',{key:k,bubbles:true}));
seen.push(document.getElementById('qel-name').textContent+'='+document.getElementById('qel-input').textContent);}
key('ArrowLeft');key('ArrowUp');key('ArrowDown');key('ArrowDown');key('ArrowRight');key('ArrowUp');key('ArrowRight');
key('Enter');
window.qelpoint(document.querySelector('td[data-a="B2"]'));key('Home');
document.body.setAttribute('data-seen',seen.join(','));
)js";
  std::string path = tmpFile("keys.html");
  {
    // The inner block closes the file and writes out its buffer before the browser opens it.
    std::ofstream f(path, std::ios::binary);
    f << HTMLDocument("keys", HTMLPanel("keys", "", "") + grid, script);
  }
  browsed b = browse(path);
  EXPECT_EQ(b.log.find("Uncaught"), std::string::npos) << b.log;
  // Left and up at A1 change nothing. Down goes to A2, and the next down passes the covered A3 and
  // lands on A4. Right, up and right lead to B4, B3 and C3. Enter leaves the pointer alone, and so
  // does Home after the script has put it on B2. The last entry has two equals signs: the
  // separator and the one that starts the formula.
  EXPECT_EQ(between(b.dom, "data-seen=\"", '"'), "A1=,A1=,A2=,A4=,B4=,B3=,C3=,C3=,B2==2*21");
}

}  // namespace
}  // namespace qel::fileio
