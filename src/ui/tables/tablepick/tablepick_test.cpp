// The tables picker over a real workbook and a host that records what the picker asked of the UI.

#include "ui/tables/tablepick/tablepick.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/tables/tables.h"
#include "tui/width.h"

namespace qel::ui::tablepick {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the picker against a workbook with three tables, while a fake host writes what it is asked
// to do into this record. Keys go in through the fixture, and the tests read the results from the
// record, the workbook and the picker's own state. The host and the items' actions hold plain
// pointers to the record, so it must outlive them. Closing is only counted here, so the same
// picker can go on receiving keys afterwards.
struct record {
  int closed = 0, changed = 0;
  std::vector<std::string> renamed, picked;
  bool mayEdit = true;
};

// Stands in for the UI. The item list is rebuilt from the workbook at each request, so a removal
// shows up in the picker as it would in the program.
class fakeHost final : public Host {
 public:
  fakeHost(sheet::Workbook& wb, record& r) : wb_(&wb), r_(&r), th_(theme::New(true)) {}
  sheet::Workbook* book() override { return wb_; }
  void closeOverlay() override { ++r_->closed; }
  void renameTable(const sheet::Table& t, bool fromPicker) override {
    r_->renamed.push_back(t.Name + (fromPicker ? " from the picker" : ""));
  }
  const theme::Theme& styles() const override { return th_; }
  void tableChanged() override { ++r_->changed; }
  std::vector<Item> tablesItems() override {
    std::vector<Item> out;
    for (const auto& t : sheet::tables::TableInfos(*wb_)) {
      std::string name = t.Name;
      record* r = r_;
      // The action captures the record pointer and a copy of the name, not the host or the loop's
      // table, so it stays valid after both are gone.
      out.push_back(Item{t.Name, t.Range.String(), "Go to it", false, [r, name] { r->picked.push_back(name); }});
    }
    // This row names no table, is marked unavailable and has no action. It is added last every
    // time, so it is the bottom row of an unfiltered list.
    out.push_back(Item{"prices", "Sheet1", "A region with no rows yet", true, nullptr});
    return out;
  }
  bool mayEdit() override { return r_->mayEdit; }
  std::pair<int, int> size() const override { return {80, 24}; }

 private:
  sheet::Workbook* wb_;
  record* r_;
  theme::Theme th_;
};

struct pickerFixture {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  record rec;
  // Declared after rec and wb, so it is destroyed before them; its host points at both.
  std::unique_ptr<Picker> p;
  pickerFixture() {
    sheet::Sheet* s = wb->Sheet(0);
    // The tables are A1:B3, D1:E3 and G1:H3, with an empty column between neighbours so that they
    // do not touch.
    for (auto [name, col] : {std::pair{"Sales", 0}, {"Rates", 3}, {"Parts", 6}})
      EXPECT_TRUE(sheet::tables::CreateTable(*s, name, {col, 0}, {col + 1, 2}));
    auto h = std::make_unique<fakeHost>(*wb, rec);
    // The items must be read before the host is moved into the picker, as h is null after that.
    auto items = h->tablesItems();
    p = std::make_unique<Picker>(std::move(h), std::move(items));
  }
  // Builds the key message by hand from its name. Anything but the named keys is taken as text
  // whose code is its first byte, so only single ASCII characters fit.
  void key(std::string_view name) {
    tui::KeyPressMsg k;
    if (name == "f2") {
      k.Code = tui::KeyF1 + 1;
    } else if (name == "ctrl+d") {
      k.Code = 'd';
      k.Mod = tui::ModCtrl;
    } else if (name == "up" || name == "down" || name == "enter" || name == "esc" || name == "backspace") {
      k.Code = name == "up"      ? tui::KeyUp
               : name == "down"  ? tui::KeyDown
               : name == "enter" ? tui::KeyEnter
               : name == "esc"   ? tui::KeyEscape
                                 : tui::KeyBackspace;
    } else {
      k.Code = static_cast<unsigned char>(name[0]);
      k.Text = std::string(name);
    }
    // A wrongly built message stops here: the assertion returns from the helper before the picker
    // sees the key.
    ASSERT_EQ(k.String(), name);
    p->Key(k);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (std::size_t i : p->shown()) out.push_back(p->Items[i].Title);
    return out;
  }
  std::string status() const {
    auto [left, right] = p->Status();
    return left + " | " + tui::Visible(right);
  }
};

TEST(TablesPicker, TypingFiltersNamesThatStartWithTheTextFirst) {
  pickerFixture f;
  f.key("r");
  // Rates starts with the letter; Parts and prices only contain it and follow in list order.
  EXPECT_THAT(f.titles(), ElementsAre("Rates", "Parts", "prices"));
  f.key("i");
  // The filter is now "ri", which occurs only in prices.
  EXPECT_THAT(f.titles(), ElementsAre("prices"));
  f.key("backspace");
  f.key("backspace");
  // Two backspaces empty the filter, so the three tables and the region row are back.
  EXPECT_EQ(f.titles().size(), 4u);
  std::vector<overlay::Box> boxes = f.p->Layout();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].ID, "picker");
  EXPECT_THAT(tui::Visible(boxes[0].Lines[0]), HasSubstr("Tables"));
  EXPECT_THAT(tui::Visible(boxes[0].Lines[1]), HasSubstr("Type a name"));
  EXPECT_THAT(tui::Visible(boxes[0].Lines[3]), HasSubstr("Sales"));
}

TEST(TablesPicker, EnterPicksAndRegionRowsOfferNoRenameOrRemoval) {
  pickerFixture f;
  f.key("down");
  f.key("enter");
  EXPECT_THAT(f.rec.picked, ElementsAre("Rates"));
  EXPECT_EQ(f.rec.closed, 1);

  pickerFixture g;
  g.key("up");  // wraps to the region's row at the bottom
  // The title matches no table in the workbook, so F2 and Ctrl+D have nothing to act on.
  EXPECT_FALSE(g.p->current());
  EXPECT_EQ(g.status(), "A region with no rows yet (not available now) |  Enter  go to   Esc  close");
  g.key("enter");
  g.key("f2");
  g.key("ctrl+d");
  // None of the three keys had an effect: Enter stops at the unavailable row, and the other two
  // stop before asking the host for anything.
  EXPECT_EQ(g.rec.closed, 0);
  EXPECT_TRUE(g.rec.renamed.empty());
  EXPECT_EQ(sheet::tables::TableInfos(*g.wb).size(), 3u);
}

TEST(TablesPicker, F2ClosesAndAsksForTheNewName) {
  pickerFixture f;
  f.rec.mayEdit = false;
  f.key("f2");
  // The refusal comes before the picker closes, so the same picker can try again below.
  EXPECT_TRUE(f.rec.renamed.empty());
  f.rec.mayEdit = true;
  EXPECT_EQ(f.status(), "Go to it |  Enter  go to   F2  rename   Ctrl+D  remove   Esc  close");
  f.key("f2");
  EXPECT_THAT(f.rec.renamed, ElementsAre("Sales from the picker"));
  EXPECT_EQ(f.rec.closed, 1);
}

TEST(TablesPicker, CtrlDRemovesAndKeepsTheSelectionInTheList) {
  pickerFixture f;
  f.key("down");
  f.key("down");  // Parts, the last table row
  f.key("ctrl+d");
  EXPECT_FALSE(sheet::tables::TableNamed(*f.wb, "Parts"));
  EXPECT_EQ(f.rec.changed, 1);
  EXPECT_THAT(f.titles(), ElementsAre("Sales", "Rates", "prices"));
  // Parts was at position 2; prices has moved up into its place.
  EXPECT_EQ(f.p->Sel.Sel, 2);
  EXPECT_THAT(f.status(), HasSubstr("Removed the table Parts; Ctrl+Z brings it back"));
  f.key("up");
  // The move clears the removal message, so the selected row's description shows again, now that
  // of Rates.
  EXPECT_THAT(f.status(), HasSubstr("Go to it"));

  // Removing the last table row leaves the selection on the new bottom row.
  f.key("ctrl+d");
  EXPECT_THAT(f.titles(), ElementsAre("Sales", "prices"));
  // Rates was at position 1 of three rows, and prices takes that position.
  EXPECT_EQ(f.p->Sel.Sel, 1);
}

TEST(TablesPicker, AnEmptyListSaysHowToMakeATable) {
  pickerFixture f;
  f.key("z");
  // No name in the list contains a z, so every row is filtered out.
  EXPECT_TRUE(f.titles().empty());
  EXPECT_EQ(f.status(), "No tables yet: Format > Convert to table makes one |  Esc  close");
  f.key("esc");
  // Esc works without a selected row.
  EXPECT_EQ(f.rec.closed, 1);
}

}  // namespace
}  // namespace qel::ui::tablepick
