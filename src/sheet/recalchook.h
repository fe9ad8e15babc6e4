#pragma once
// A subsystem that takes part in recalculation: tables grow over cells written below them when a step closes,
// pivot tables refresh when their source changed, regions are written again when their data moved. Every
// recalculation runs, in this order: Closing (only when an outermost step closes, before its cells are marked),
// the marking, Stale (the sheets the hook will refresh, known before the pass), the evaluation pass and spill
// settling, Refresh with the sheets every hook found stale, then Settle. A hook that writes cells recalculates
// from them itself (recalcFrom); the model guards nothing against a hook re-entering it.
//
// Hooks are attached once at start, before the first workbook is used (the program's entry wires them), and only
// read afterwards; tests attach theirs for their own duration.

#include <span>
#include <vector>

namespace qel::sheet {

class Sheet;
class Workbook;

class RecalcHook {
 public:
  // An outermost step is closing: the history's dirty list holds what it wrote, and what this writes joins it.
  virtual void Closing(Workbook& wb) = 0;
  // The sheets to refresh after this pass, in workbook order.
  virtual std::vector<Sheet*> Stale(Workbook& wb) = 0;
  // Refreshes what is the hook's own among the sheets.
  virtual void Refresh(Workbook& wb, const std::vector<Sheet*>& stale) = 0;
  // The last step of every recalculation.
  virtual void Settle(Workbook& wb) = 0;

 protected:
  ~RecalcHook() = default;
};

void AttachHook(RecalcHook& h);
void DetachHook(RecalcHook& h);
std::span<RecalcHook* const> Hooks();

}  // namespace qel::sheet
