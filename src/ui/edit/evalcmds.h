#pragma once
// The formula stepper's command: data.evaluate opens the evaluation stepper over the active cell's formula.

namespace qel::ui {

struct tables;

}  // namespace qel::ui
