#pragma once
// What one pivot refresh computes: the placed result cells, or the failure that stops them.

#include <memory>
#include <string>
#include <vector>

#include "formula/ref.h"
#include "sheet/history.h"
#include "sheet/pivot/calc.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

class Sheet;
class Workbook;

namespace pivot {

struct PivotCell {
  formula::Addr a;
  value::Value v;
  value::Format f;  // zero for texts the layout makes
  bool bold = false;
};

struct Computed {
  std::vector<PivotCell> cells;  // in placement order
  std::unique_ptr<PivotData> data;
  // None when the refresh stopped before calculating; over a linked source, the answer's calculation, shared.
  std::shared_ptr<const Calc> calc;
  std::string err;             // empty on success
};

// The result cells of the sheet's pivot, or why there are none (with the cells it would have placed).
Computed computePivot(Workbook& wb, Sheet& s);
// Recomputes and rewrites one pivot sheet; the cells it changed.
std::vector<Loc> refreshPivot(Workbook& wb, Sheet& s);

}  // namespace pivot
}  // namespace qel::sheet
