#pragma once
// A subsystem whose records hold addresses of a sheet follows the grid through the model: rows or columns
// inserted or deleted, a block of cells moved, a sheet renamed. Each call runs inside the change's open undo
// step, so what the subsystem changes (through SetPart, or the model's own recording calls) is undone with it.
//
// Hooks are attached once at start, before the first workbook is used (the program's entry wires them), and only
// read afterwards; tests attach theirs for their own duration.

#include <span>
#include <string_view>

#include "formula/formula.h"
#include "formula/ref.h"

namespace qel::sheet {

class Sheet;
class Workbook;

class ShiftHook {
 public:
  // Lines of s are about to be inserted or deleted (span on the row axis when rows); nothing has moved yet.
  virtual void LinesMoving(Sheet& s, bool rows, const formula::Span& span) = 0;
  // The cells, names, sizes, line formats and view state have followed; the maps are the insert's or delete's.
  virtual void LinesMoved(Sheet& s, bool rows, const formula::Span& span, const formula::PointMap& point,
                          const formula::RectMap& range) = 0;
  // The block `from` of src moved so that it now covers `to` of dst (the same sheet, or another); the maps move
  // addresses of src inside the block and leave the others.
  virtual void BlockMoved(Sheet& src, Sheet& dst, formula::Rect from, formula::Rect to, const formula::PointMap& point,
                          const formula::RectMap& range) = 0;
  // A sheet whose upper-cased name was oldKey is now called newName.
  virtual void SheetRenamed(Workbook& wb, std::string_view oldKey, std::string_view newName) = 0;

 protected:
  ~ShiftHook() = default;
};

void AttachShift(ShiftHook& h);
void DetachShift(ShiftHook& h);
std::span<ShiftHook* const> Shifts();

}  // namespace qel::sheet
