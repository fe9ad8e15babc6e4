// What the pivot editor hands a macro being recorded when it closes, over a real workbook with the pivots
// attached and a host that keeps what the editor asked of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "ui/tables/pivot/pivot.h"

namespace qel::ui::pivot {
namespace {

using ::testing::ElementsAre;

// Drives a real Editor with key presses and compares what it hands to RecordDialog with the JSON
// of the definition stored on the pivot sheet. The fixture creates a pivot without fields and
// makes its sheet the shown one, which is where the editor opens. Keys go to whichever overlay the
// host holds, so one list of presses can pass from the panel to the field picker and back.
struct attached {
  attached() { sheet::AttachPivots(); }
  ~attached() { sheet::DetachPivots(); }
};

class testHost final : public Host, public picker::Host {
 public:
  explicit testHost(sheet::Workbook& wb) : wb_(&wb), th_(theme::New(true)) {}
  void AfterSheetsChange(sheet::Sheet* s, std::int64_t index) override {
    // An index past the end falls back to the last sheet: with one sheet left and index 1, min(1,
    // 0) shows sheet 0.
    shown = s && wb_->Index(s) >= 0 ? s : wb_->Sheet(std::min(index, wb_->Len() - 1));
  }
  void AskText(std::string, std::string, std::function<void(std::string)>, std::function<void()>) override {}
  sheet::Workbook& Book() override { return *wb_; }
  void ClearSelection() override {}
  void CloseOverlay() override {
    // A closed overlay is parked, not destroyed, because the close usually comes from inside that
    // overlay's own Key call. The move also leaves open null, which the tests check.
    if (open) retired.push_back(std::move(open));
  }
  std::unique_ptr<picker::Picker> NewPicker(std::string title, std::string placeholder, int maxW,
                                            std::vector<picker::Item> items) override {
    return std::make_unique<picker::Picker>(*this, std::move(title), std::move(placeholder), maxW, std::move(items));
  }
  void OpenOverlay(std::unique_ptr<overlay::Overlay> o) override {
    // Assigning over open directly would destroy the panel while its key handler is still opening
    // the picker.
    CloseOverlay();
    open = std::move(o);
  }
  void PickValues(std::string, int, std::vector<sheet::FilterValue>, const sheet::Condition&,
                  std::function<void(const sheet::Criteria&)>, std::function<void()>) override {}
  void PointRange(std::string, std::function<void(formula::Rect)>, std::function<void()>) override {}
  void RecordDialog(std::string_view id, std::string_view answer) override {
    recorded.push_back(std::string(id) + " " + std::string(answer));
  }
  void SelectRect(formula::Rect) override {}
  sheet::Sheet* SheetShown() override { return shown; }
  void ShowSheet(sheet::Sheet* s) override { shown = s; }
  std::pair<int, int> Size() const override { return {100, 30}; }
  const theme::Theme& Styles() const override { return th_; }
  void SyncChanged() override {}
  // The field picker's host.
  void Close() override { CloseOverlay(); }
  lineedit::Line& Line() override { return line; }
  void RecordAnswer(std::string_view, bool) override {}
  const theme::Theme& Theme() const override { return th_; }

  sheet::Sheet* shown = nullptr;
  std::unique_ptr<overlay::Overlay> open;
  std::vector<std::unique_ptr<overlay::Overlay>> retired;
  std::vector<std::string> recorded;
  lineedit::Line line;

 private:
  sheet::Workbook* wb_;
  theme::Theme th_;
};

tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "space") {
    k.Code = tui::KeySpace;
    k.Text = " ";
  } else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

struct Recording : ::testing::Test {
  // Declared first so that the pivots are attached before the workbook is made and detached after
  // the host and the fixture's hold on the workbook are gone.
  attached a;
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  testHost h{*wb};
  sheet::Sheet* ps = nullptr;

  Recording() {
    sheet::Sheet* s = wb->Sheet(0);
    // ASSERT_TRUE returns from the lambda only; the constructor carries on after a failed put.
    wb->change(s, "fill", formula::Rect{}, [&] {
      for (auto [at, text] : {std::pair{"A1", "Kind"}, {"B1", "N"}, {"A2", "x"}, {"B2", "1"}, {"A3", "y"}})
        ASSERT_TRUE(s->put(*formula::ParseAddr(at), text));
    });
    // Corners are column then row, so {0, 0} to {1, 2} is A1:B3: the header and two rows of data.
    auto made = sheet::CreatePivot(*wb, *s, {0, 0}, {1, 2}, "", sheet::Pivot{});
    EXPECT_TRUE(made);
    ps = made.value_or(nullptr);
    h.shown = ps;
  }
  // back selects the command recorded: the source sheet gives data.pivot, null gives
  // data.pivot_edit. start is read per call, so earlier steps lie before it.
  std::shared_ptr<Editor> open(sheet::Sheet* back) {
    auto e = std::make_shared<Editor>(h, wb->LastOp(), back);
    e->open();
    return e;
  }
  void press(std::initializer_list<std::string_view> names) {
    // open is looked up again for each key since a key may swap the overlay. A key that closes the
    // panel must come last, as open is null afterwards.
    for (std::string_view n : names) h.open->Key(key(n));
  }
};

TEST_F(Recording, EnterRecordsWhatChanged) {
  std::string empty = sheet::JSON(sheet::PivotOf(*ps).first);
  {
    SCOPED_TRACE("opened by data.pivot: always");
    open(wb->Sheet(0));
    press({"enter"});
    EXPECT_THAT(h.recorded, ElementsAre("data.pivot " + empty));
    EXPECT_EQ(h.open, nullptr);
  }
  h.recorded.clear();
  {
    SCOPED_TRACE("opened by data.pivot_edit: a field added and taken away again is no change");
    open(nullptr);
    press({"a", "enter"});  // Kind to Rows, through the field picker
    ASSERT_EQ(sheet::PivotOf(*ps).first.Rows.size(), 1u);
    // x takes the field out again. Two undo steps remain, yet nothing is recorded, because Enter
    // compares definitions and does not count steps.
    press({"x", "enter"});
    EXPECT_TRUE(h.recorded.empty());
  }
  {
    SCOPED_TRACE("opened by data.pivot_edit: a change");
    open(nullptr);
    // The first enter answers the picker, the second closes the panel.
    press({"a", "enter", "enter"});
    std::string now = sheet::JSON(sheet::PivotOf(*ps).first);
    EXPECT_NE(now, empty);
    EXPECT_THAT(h.recorded, ElementsAre("data.pivot_edit " + now));
  }
}

TEST_F(Recording, AnAnswerReplacesTheDefinitionAsOneStep) {
  // A text that does not parse still closes the panel but stores no step, so the creation stays on
  // top of the undo history.
  EXPECT_FALSE(open(nullptr)->answer("{not json"));
  EXPECT_EQ(h.open, nullptr);
  EXPECT_EQ(wb->UndoLabel(), "create Pivot Table 1");
  ASSERT_TRUE(open(nullptr)->answer(R"({"source":"Sheet1!A1:B3","rows":[{"column":"A"}]})"));
  EXPECT_EQ(wb->UndoLabel(), "edit pivot table");
  EXPECT_EQ(sheet::PivotOf(*ps).first.Rows.size(), 1u);
}

}  // namespace
}  // namespace qel::ui::pivot
