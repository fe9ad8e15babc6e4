#pragma once
// What a subsystem above the model says about writing one cell: whether an entry may go in (data validation), and
// whether the cell is the subsystem's to write (a region's output, a linked source's rows), in which case the
// model refuses edits with its fixed sentences and tracing links the cell to what writes it (the linked file, the
// notebook cell). Without a guard attached every entry is allowed and every cell is the user's.
//
// A rule's look (conditional formats, data bars, checkboxes) is no business of the model's: only grid drawing,
// export snapshots and rule commands ask for it, and they sit above the rules package and ask it directly.
//
// Guards are attached once at start, before the first workbook is used (the program's entry wires them), and
// only read afterwards; tests attach theirs for their own duration.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formula/ref.h"

namespace qel::sheet {

class Sheet;

// An entry that a validation rule does not allow: the rule's help text, and whether the entry is refused (else it
// is only warned about).
struct EntryCheck {
  std::string Help;
  bool Reject = false;
  // The verdict stands on a read of a linked source not in yet: a host that can wait for it asks again after.
  bool Waiting = false;
};

// Who writes a cell besides the user.
enum class Holder {
  None,
  LinkedFile,      // a linked file's region
  NotebookOutput,  // a notebook cell's output region
  LinkedSource,    // the rows of a linked source
};

// The writer of a cell, as tracing shows it.
struct Writer {
  Holder Kind = Holder::None;
  // For a linked file: the region's sheet and area and the file's path. For a notebook output or a linked source:
  // the notebook sheet, column 0 and the row of the notebook cell that writes it, and that cell's name; or, when
  // no notebook cell carries the region's name, the region's sheet and area and the region's name.
  sheet::Sheet* Sheet = nullptr;
  formula::Rect Area;
  std::string Name;
};

class CellGuard {
 public:
  // The verdict on typing the input into the cell; none when the subsystem allows it.
  virtual std::optional<EntryCheck> Check(const Sheet& s, formula::Addr a, std::string_view input) const = 0;
  // Who besides the user writes the cell; Kind None when nobody does.
  virtual Writer WriterOf(const Sheet& s, formula::Addr a) const = 0;

 protected:
  ~CellGuard() = default;
};

// The first guard's verdict on the entry; none when every guard allows it.
std::optional<EntryCheck> CheckEntry(const Sheet& s, formula::Addr a, std::string_view input);
// Who besides the user writes the cell, by the first guard that knows.
Writer WriterOf(const Sheet& s, formula::Addr a);

void AttachGuard(const CellGuard& g);
void DetachGuard(const CellGuard& g);
std::span<const CellGuard* const> Guards();

}  // namespace qel::sheet
