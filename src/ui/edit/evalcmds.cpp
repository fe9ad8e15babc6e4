// data.evaluate: the evaluation stepper opened over the active cell's formula.

#include "ui/edit/edit.h"
#include "ui/edit/evalcmds.h"

#include <memory>

#include "sheet/store/cell.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/edit/stepper/stepper.h"
#include "ui/widgethost.h"

namespace qel::ui {

namespace {

// Adds the locale to what modelHost already supplies, so the stepper takes it from the model's
// widgets.
class stepHost final : public modelHost<stepper::Host> {
 public:
  using modelHost::modelHost;
  const locale::Locale& Locale() const override { return m_->widgets.Locale(); }
};

}  // namespace

void registerEvaluate(registry& t) {
  command& c = t.add("data.evaluate", "Evaluate formula", "Step through the active cell's formula one part at a time, each part's value in its place", 1,
        [](Model& m) -> tui::Cmd {
          // When the sheet yields no steps nothing opens and no message is set; otherwise the
          // overlay takes the steps over.
          if (auto steps = m.sheet->EvaluateSteps(m.cur))
            openOverlay(m, m.mode_, std::make_unique<hosted<stepHost, stepper::View>>(m, std::move(steps)));
          return {};
        });
  c.enabled = [](Model& m) {
    // The lookup may find no cell, and IsFormula is then given a null pointer, which leaves the
    // command disabled on an empty cell.
    auto cell = m.sheet->Cell(m.cur);
    return sheet::IsFormula(cell ? &*cell : nullptr);
  };
  t.bind("alt+=", "data.evaluate");
}

}  // namespace qel::ui
