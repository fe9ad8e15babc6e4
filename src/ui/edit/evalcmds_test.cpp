/*
 * Opens the stepper with its key on a real sheet and walks one formula to its end, entering a
 * referenced formula cell on the way. Titles, depth and progress are read from the overlay, the
 * final value from the drawn screen. A second case checks that an empty cell opens nothing.
 */
#include "ui/edit/evalcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/edit/stepper/stepper.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

TEST(Evaluate, OpensOnAFormulaAndStepsIntoAFormulaCell) {
  fixture f(10, 3, 1);
  sheet::Sheet* s = f.wb->Sheet(0);
  ASSERT_TRUE(s->Set({0, 0}, "4"));
  ASSERT_TRUE(s->Set({1, 0}, "=2*5"));
  // With A1 = 4 and B1 = 2*5 = 10, the IF takes its second argument and gives 10/4 = 2.5, the
  // value looked for at the end.
  ASSERT_TRUE(s->Set({2, 0}, "=IF(A1>0,B1/A1,0)"));
  f.m->cur = {2, 0};
  f.keys({"alt+="});
  auto* v = dynamic_cast<stepper::View*>(f.m->overlay.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(f.m->mode_, ModeMenu);
  EXPECT_EQ(v->Title(), "Evaluate C1");
  // Step until the next part reads B1, then step into it.
  for (int i = 0; i < 10 && !v->Steps().CanStepIn(); ++i) f.keys({"enter"});
  // The loop above gives up after ten Enters, so this tells a part that was reached from one that
  // never came.
  ASSERT_TRUE(v->Steps().CanStepIn());
  EXPECT_NE(plain(v->Status().second).find("step in"), std::string::npos);
  auto before = v->Steps().Progress().first;
  f.keys({"right"});
  EXPECT_EQ(v->Depth(), 2);
  EXPECT_EQ(v->Title(), "Evaluate C1 › B1");
  f.keys({"esc"});
  EXPECT_EQ(v->Depth(), 1) << "Esc at depth 2 steps out";
  EXPECT_EQ(v->Steps().Progress().first, before + 1) << "the part stepped into counts as computed";
  while (!v->Steps().Done()) f.keys({"enter"});
  std::string frame = plain(f.m->View().Content);
  EXPECT_NE(frame.find("Value  2.5"), std::string::npos) << frame;
  // Back at depth 1, the same key closes the stepper instead of stepping out.
  f.keys({"esc"});
  EXPECT_FALSE(f.m->overlay);
}

TEST(Evaluate, NothingOpensWithoutAFormula) {
  fixture f(10, 3, 1);
  f.m->cur = {1, 1};
  f.keys({"alt+="});
  EXPECT_FALSE(f.m->overlay);
}

}  // namespace
}  // namespace qel::ui
