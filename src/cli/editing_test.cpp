// Writes of many cells from the full-screen program under the workbook's real validation rules: a rejecting rule
// takes the whole paste or fill back, a warning rule keeps it and says so.

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::cli {
namespace {

void validate(sheet::Sheet& s, std::string_view range, bool reject) {
  sheet::rules::Validation v;
  v.Ranges = {*formula::ParseRange(range)};
  v.Kind = sheet::rules::ValidList;
  v.Items = {"Yes", "No"};
  v.Reject = reject;
  ASSERT_TRUE(sheet::rules::AddValidation(s, v));
}

TEST(EditingUnderRules, ARejectingRuleTakesTheWriteBack) {
  AttachSubsystems();
  ui::fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  validate(*s, "B1:B9", true);
  f.m->gotoText("B1");
  f.m->Update(tui::Msg(tui::PasteMsg{"Yes\nMaybe"}));
  EXPECT_EQ(f.m->mode_, ui::ModeError);
  EXPECT_TRUE(f.m->errMsg.starts_with("Paste undone: Invalid entry in B2")) << f.m->errMsg;
  EXPECT_FALSE(s->Filled({1, 0})) << "nothing of the paste is kept";
  f.keys({"esc"});

  ASSERT_TRUE(s->Set({0, 0}, "Maybe"));
  f.m->gotoText("A1:B1");
  f.keys({"ctrl+r"});
  EXPECT_TRUE(f.m->errMsg.starts_with("Fill undone: Invalid entry in B1")) << f.m->errMsg;
  EXPECT_FALSE(s->Filled({1, 0}));
}

TEST(EditingUnderRules, AWarningRuleKeepsTheWrite) {
  AttachSubsystems();
  ui::fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  validate(*s, "A1:A9", false);
  f.m->Update(tui::Msg(tui::PasteMsg{"Yes\nMaybe"}));
  EXPECT_EQ(f.m->mode_, ui::ModeReady);
  EXPECT_TRUE(f.m->warn.starts_with("1 cell invalid, first A2: ")) << f.m->warn;
  EXPECT_EQ(s->ShownText({0, 1}), "Maybe");
}

}  // namespace
}  // namespace qel::cli
