/*
 * Checks the help view's lines, its box and its scrolling against a stub host whose screen size
 * each test can set. The host puts code between angle brackets instead of colouring it, so the
 * expected lines show what went through the highlighter, and it counts the calls of Close. Most
 * comparisons run on text stripped of terminal styling by plain; the link is looked for in the raw
 * lines.
 */
#include "ui/notebook/cmdhelp/cmdhelp.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::cmdhelp {
namespace {

// The view keeps only a pointer to its host, so each test declares the host before the view.
struct testHost : Host {
  theme::Theme th = theme::New(true);
  int w = 80, h = 40;
  int closed = 0;
  void Close() override { ++closed; }
  std::string Code(std::string_view t) override { return "<" + std::string(t) + ">"; }
  std::pair<int, int> Size() const override { return {w, h}; }
  const theme::Theme& Theme() const override { return th; }
};

std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(tui::Visible(l));
  return out;
}

TEST(CmdHelp, EmptyDescriptionHasNoDocsLine) {
  testHost h;
  View v(h, Help{.Name = "ls", .Usage = "ls {flags}"});
  auto lines = plain(v.Lines());
  // Stops the test here if lines are lacking, before the indexing below could run past the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "") << "the empty description";
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Usage");
  EXPECT_EQ(lines[3], "  <ls {flags}>");
  auto box = v.Layout()[0];
  EXPECT_EQ(tui::Visible(box.Lines[4]).substr(0, 10), "│ Usage ") << "three empty lines, then Usage";
}

TEST(CmdHelp, DescriptionDocsAndSections) {
  testHost h;
  // The flags cover a long name alone, both names with an argument, and a short name alone; the
  // widest, 22 cells, sets where the descriptions start.
  Help help{.Name = "str join",
            .Desc = "Concatenate  multiple\nstrings.\n\nSecond paragraph.",
            .Usage = "str join",
            .Flags = {{"", "--raw", "", ""}, {"-s", "--separator", "text", "between each"}, {"-x", "", "", "only short"}},
            .Params = {{"rest", "", "the strings"}, {"sep", "string", ""}},
            .Types = {"list<string> | string"},
            .Examples = {{"Join", "['a' 'b'] | str join\n| echo"}, {"Again", "x"}}};
  View v(h, help);
  auto lines = plain(v.Lines());
  std::vector<std::string> want = {
      "Concatenate multiple strings.",
      "",
      "Second paragraph.",
      "",
      "Docs: https://www.nushell.sh/commands/docs/str_join.html",
      "",
      "Usage",
      "  <str join>",
      "",
      "Flags",
      "  --raw",
      "  -s, --separator <text>  between each",
      "  -x                      only short",
      "",
      "Parameters",
      "  rest         the strings",
      "  sep: string",
      "",
      "Input and output",
      "  list<string> | string",
      "",
      "Examples",
      "  Join",
      "    <['a' 'b'] | str join>",
      "    <| echo>",
      "",
      "  Again",
      "    <x>",
  };
  EXPECT_EQ(lines, want);
  EXPECT_NE(v.Lines()[4].find("\x1b]8;;https://www.nushell.sh/commands/docs/str_join.html"), std::string::npos)
      << "the address is a terminal hyperlink";
  EXPECT_EQ(v.Status().first, "Concatenate multiple strings.");
}

TEST(CmdHelp, WidthsAndLongNames) {
  struct tc {
    int screen, inner;
  };
  // The text width is the screen less 6, kept within 20 to 92, and the inner width adds 2: 40
  // gives 36, 200 gives 94, 20 gives 22.
  for (tc c : {tc{40, 36}, tc{200, 94}, tc{20, 22}}) {
    testHost h;
    h.w = c.screen;
    View v(h, Help{.Name = "ls"});
    EXPECT_EQ(v.Layout()[0].Width(), c.inner + 2) << c.screen;
  }
  testHost h;
  h.w = 120;
  std::string desc;
  for (int i = 0; i < 20; ++i) desc += "word ";
  View v(h, Help{.Name = "x", .Flags = {{"", std::string(60, 'f'), "", desc}}});
  auto lines = plain(v.Lines());
  // Before the first flag come the empty description, a blank, Usage and its line, a blank and the
  // Flags heading.
  const std::string& row = lines[6];
  EXPECT_EQ(row.substr(0, 2 + 45), "  " + std::string(45, 'f'));
  EXPECT_EQ(row.substr(47, 3), "…") << "names cut to 46 cells";
  // Eight words take 8 × 5 - 1 = 39 cells, while nine would take 44.
  EXPECT_EQ(tui::Width(row), 2 + 46 + 2 + 39) << "descriptions wrapped at 42: eight words, not nine";
  EXPECT_EQ(lines[7].substr(0, 50), std::string(50, ' '));
}

TEST(CmdHelp, ScrollsAndCloses) {
  testHost h;
  h.h = 8;
  Help help{.Name = "ls", .Types = {"a", "b", "c", "d", "e", "f"}};
  View v(h, help);
  // The twelve lines of help and the blank on top make 13; a screen of 8 shows 3 of them, so the
  // last top is 10.
  auto box = v.Layout()[0];
  EXPECT_EQ(box.Height(), 3 + 2);
  EXPECT_NE(tui::Visible(box.Lines.back()).find("1-3 of 13"), std::string::npos) << tui::Visible(box.Lines.back());
  tui::KeyPressMsg end;
  end.Code = tui::KeyEnd;
  v.Key(end);
  EXPECT_EQ(v.Top(), 10);
  tui::KeyPressMsg q;
  q.Code = 'q';
  q.Text = "q";
  v.Key(q);
  // A press inside the box leaves the count at 1; the one below, with no box under it, closes.
  v.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "cmdhelp", 1, 1});
  EXPECT_EQ(h.closed, 1);
  v.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "", 0, 0});
  EXPECT_EQ(h.closed, 2);
}

}  // namespace
}  // namespace qel::ui::cmdhelp
