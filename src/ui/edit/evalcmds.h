#pragma once
// The formula stepper's command: data.evaluate opens the evaluation stepper over the active cell's formula.

namespace qel::ui {

struct registry;

}  // namespace qel::ui
