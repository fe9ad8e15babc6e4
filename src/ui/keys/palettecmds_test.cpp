/*
 * Checks the palette from two sides: the list that paletteItems builds, and the picker that ctrl+k
 * opens, with text typed into it. The list test pins paths, key labels, availability and order;
 * the others pin what a query finds and what Enter then does. Items are looked up by their titles,
 * so a renamed command has to be renamed here too.
 */
#include "ui/keys/palettecmds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/commands.h"
#include "ui/widgets/picker/picker.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// The result points into items, so the vector must stay alive and unchanged while it is used. It
// is null when no title matches, which is why the callers assert it before reading a field.
const picker::Item* titled(const std::vector<picker::Item>& items, std::string_view title) {
  for (const picker::Item& it : items)
    if (it.Title == title) return &it;
  return nullptr;
}

TEST(Palette, MenuCommandsWithPathsThenTheRestByTitle) {
  fixture f;
  std::vector<picker::Item> items = paletteItems(*f.m);
  EXPECT_FALSE(titled(items, "Search the menus")) << "never itself";
  const picker::Item* open = titled(items, "Open");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Detail, "File");
  EXPECT_EQ(open->Key, "Ctrl+O");
  EXPECT_EQ(open->Desc, "Open a sheet, replacing this one");
  const picker::Item* az = titled(items, "Sort range A to Z");
  ASSERT_TRUE(az);
  EXPECT_EQ(az->Detail, "Data › Sort range");
  const picker::Item* help = titled(items, "Keyboard shortcuts");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->Detail, "View") << "the first menu it stands in";
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const picker::Item& it) { return it.Title == "Keyboard shortcuts"; }), 1);
  const picker::Item* remove = titled(items, "Remove filter");
  ASSERT_TRUE(remove);
  EXPECT_TRUE(remove->Off) << "listed, but not available without a filter";

  // The first item without a path marks where the menu part ends: from there on no item may have a
  // path and the titles must ascend.
  auto firstPlain = std::find_if(items.begin(), items.end(), [](const picker::Item& it) { return it.Detail.empty(); });
  ASSERT_NE(firstPlain, items.end());
  EXPECT_TRUE(std::all_of(firstPlain, items.end(), [](const picker::Item& it) { return it.Detail.empty(); }));
  EXPECT_TRUE(std::is_sorted(firstPlain, items.end(),
                             [](const picker::Item& a, const picker::Item& b) { return a.Title < b.Title; }));
  EXPECT_TRUE(titled(items, "Edit cell")) << "a command in no menu";
  std::size_t listable = 0;
  // This repeats the conditions of the palette's own filter, each listable command adding 1. The
  // equal sizes hold only while the fixture's workbook brings no macro items of its own.
  for (const auto& [id, c] : pkg().commands) listable += id != "palette" && !(c.hidden && c.hidden(*f.m));
  EXPECT_EQ(items.size(), listable) << "every command but the palette and those hidden now";
}

// The command line's word finds the screen's commands: File > Download exports.
TEST(Palette, TheCommandLinesWordFindsTheDownloads) {
  fixture f;
  f.keys({"ctrl+k"});
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  // Neither title below contains the typed word, so the match has to come from the other text an
  // item carries.
  f.type("export");
  std::vector<std::string> found;
  for (const picker::Match& s : p->Shown()) found.push_back(s.item->Title);
  EXPECT_NE(std::find(found.begin(), found.end(), "Download as CSV"), found.end()) << ::testing::PrintToString(found);
  EXPECT_NE(std::find(found.begin(), found.end(), "Download as SQLite"), found.end())
      << ::testing::PrintToString(found);
}

// A command is found by its menu path said before its title, as a person names it: "insert chart".
TEST(Palette, FindsACommandByItsMenuAndTitle) {
  struct {
    std::string typed, first;
  } cases[] = {{"insert chart", "Chart"}, {"chart", "Chart"}, {"file open", "Open"}};
  for (const auto& c : cases) {
    // A new fixture for each case keeps the text typed for one query out of the next.
    fixture f;
    f.keys({"ctrl+k"});
    auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
    ASSERT_TRUE(p);
    f.type(c.typed);
    ASSERT_FALSE(p->Shown().empty()) << c.typed;
    EXPECT_EQ(p->Shown()[0].item->Title, c.first) << c.typed;
  }
}

TEST(Palette, TypingPartOfANameRunsIt) {
  fixture f;
  f.keys({"ctrl+k"});
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Title(), "Search the menus");
  f.type("find and rep");
  ASSERT_FALSE(p->Shown().empty());
  EXPECT_EQ(p->Shown()[0].item->Title, "Find and replace");
  f.keys({"enter"});
  EXPECT_EQ(f.m->indicator(), "FIND");

  // Esc leaves the find bar first, so that ctrl+k opens a new palette.
  f.keys({"esc"});
  f.keys({"ctrl+k"});
  f.type("remove filter");
  f.keys({"enter"});
  EXPECT_TRUE(dynamic_cast<picker::Picker*>(f.m->overlay.get())) << "an item that is off is not picked";
}

}  // namespace
}  // namespace qel::ui
