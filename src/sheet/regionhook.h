#pragma once
// The regions of a sheet as the model meets them while it places cells and restores undo steps. The model keeps
// the region records (RegionState of features.h) and records them in steps; what regions write and who owns a
// cell is the regions subsystem's (src/sheet/regions), which the model asks through this hook:
//   - placing a cell: who owns the address (the placed cell then keeps only its format, style and note, and the
//     region's value is written back after it), and that a cell landed in a region's area;
//   - restoring a step: before cells come back, which regions must be emptied because their record changes or
//     because typed cells come back into cells they own; when a saved region state is put back, which regions
//     must be read again;
//   - the questions RegionAt and IsSource of Sheet.
// Without a hook attached a sheet has no regions the model must care about, and it only installs saved states.
//
// The hook is attached once at start, before the first workbook is used (the program's entry wires it), and only
// read afterwards; tests attach theirs for their own duration. Only the first attached hook is asked.

#include <optional>
#include <string>
#include <vector>

#include "formula/ref.h"
#include "sheet/features.h"
#include "sheet/history.h"
#include "sheet/store/historyimage.h"
#include "sheet/store/store.h"

namespace qel::sheet {

class Sheet;

class RegionHook {
 public:
  // The sheet holds a linked source (its rows are read-only).
  virtual bool IsSource(const Sheet& s) const = 0;
  // The first region in list order whose covered area holds the address, or null.
  virtual const Region* RegionAt(const Sheet& s, formula::Addr a) const = 0;
  // The value and automatic format of the region cell at the address, when a region owns it.
  virtual std::optional<CellStore::DerivedOf> OwnerOf(const Sheet& s, formula::Addr a) const = 0;
  // A cell (null: none) is being placed at the address of a sheet with regions.
  virtual void Touched(Sheet& s, formula::Addr a, const Cell* c) = 0;
  // Before a restore puts the saved region state and cells back: the regions emptied, as cells to recalculate.
  virtual std::vector<Loc> EmptyMoved(Sheet& s, const RegionState& saved) = 0;
  virtual std::vector<Loc> EmptyUnder(Sheet& s, const Image& img) = 0;
  // A saved region state is about to be installed in place of the sheet's current one.
  virtual void PuttingBack(Sheet& s, const RegionState& saved) = 0;
  // An array anchored at `anchor` is about to cover `area`: the name of a region whose table would lie there
  // without arrays and whose cells the anchor's formula reads by name, or none. Such an array is refused: it would
  // empty the region it reads, and the two would empty each other for ever.
  virtual std::optional<std::string> ReadUnder(const Sheet& s, formula::Addr anchor, formula::Rect area) const = 0;

 protected:
  ~RegionHook() = default;
};

void AttachRegionHook(RegionHook& h);
void DetachRegionHook(RegionHook& h);
// The hook asked, or null.
RegionHook* RegionHooked();

}  // namespace qel::sheet
