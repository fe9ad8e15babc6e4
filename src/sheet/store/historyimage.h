#pragma once
// The pre-image of one sheet's cells in one undo step: every cell the step wrote, as it was before the step first
// wrote it.
//
// Most steps touch a handful of cells, some millions (paste, fill, sort). So an image starts as a short list of
// packed slots (the first two inside the record, no allocation) and at its 33rd cell switches for good to the cell
// store's own layout: occupancy bits and 16-byte slots per 1,024-row block, in a private CellStore. Strings and
// looks are interned into that store's tables, so an image never depends on the sheet's tables, which keep
// changing; each of the sheet's looks is translated once. A cell that does not pack (a formula, a note, typed
// text, a special format) is kept as a copy of its full record, and an address that was empty as a blank marker,
// so that restoring it empties the cell again.
//
// The costs the keeping operations report are the undo budget's estimates in bytes: 20 for a packed cell, the
// string's length + 84 instead when its text is new to the image, the record's cellSize + 44 for a full record,
// and, in the store form, 256 for every new 1,024-row block of a column in either occupancy.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sheet/store/cell.h"
#include "sheet/store/occupancy.h"
#include "sheet/store/store.h"

namespace qel::sheet {

struct ImageCell {
  Addr a;
  Slot sl;             // ref and look refer to the image's own tables; zero for a blank marker
  bool blank = false;  // the address was empty
};

class Image {
 public:
  // Entries the list form holds before the image switches to the store form.
  static constexpr std::size_t ListMax = 32;

  // Whether the address is kept (as a cell or a blank marker).
  bool seen(Addr a) const;
  // Keeps the store's cell at the address (the caller asked seen first); gives its cost.
  std::int64_t keep(const CellStore& store, Addr a);
  // Keeps every stored cell of column c in rows r0..r1 that is not kept yet, block by block, in the store form
  // (switching to it first); its cost, the sum of what keep would report for each cell.
  std::int64_t keepCol(const CellStore& store, std::int64_t c, std::int64_t r0, std::int64_t r1);
  // Keeps a full record: cellSize + 44 + the cost of put.
  std::int64_t keepRich(Addr a, std::unique_ptr<Cell> c);
  // Adds one entry; its cost.
  std::int64_t put(Addr a, Slot sl, bool blank);
  // Switches to the store form; the cost of putting every listed entry again.
  std::int64_t grow();
  // The image's index of the sheet's look i of store; none when the image's look table is full.
  std::optional<std::uint16_t> look(const CellStore& store, std::uint16_t i);

  // Every kept cell with the cell it had, null for a blank marker: the list in the order kept; in the store form
  // the kept cells column by column, rows ascending, then the blank markers in the same order. Cells built from
  // slots are transient copies.
  void each(FnRef<void(Addr, const Cell*)> visit) const;
  // Every kept address in the order of each, until the callback gives false; false when stopped.
  bool addrs(FnRef<bool(Addr)> visit) const;
  // Whether other has seen any address of this image (walk the image with fewer entries).
  bool anyIn(const Image& other) const;
  // Forgets the blank markers of addresses the sheet's store still does not hold; the estimate freed.
  std::int64_t dropBlanks(const CellStore& sheet);

  bool big() const { return big_; }
  bool empty() const { return count() == 0; }
  // Kept addresses, cells and blank markers together.
  std::int64_t count() const;
  // The private store (tables, rich records, and in the store form the kept slots); null until first needed.
  const CellStore* store() const { return cells_.get(); }

 private:
  CellStore& cells();
  const ImageCell& entry(std::size_t i) const { return i < few_.size() ? few_[i] : more_[i - few_.size()]; }
  void append(const ImageCell& e);
  std::int64_t putBig(Addr a, const Slot& sl, bool blank);
  // Keeps the store's slot s, found at a.
  std::int64_t keepSlot(const CellStore& store, Addr a, Slot s);
  // The cell of an entry: the kept record for a rich slot, else built into scratch.
  const Cell* cellOf(const Slot& sl, Cell& scratch) const;

  std::array<ImageCell, 2> few_{};
  std::vector<ImageCell> more_;
  std::size_t n_ = 0;  // entries of the list form
  bool big_ = false;
  std::unique_ptr<CellStore> cells_;
  Occupancy blank_;
  std::vector<std::uint16_t> looks_;
};

}  // namespace qel::sheet
