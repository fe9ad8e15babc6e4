#pragma once
// A subsystem's own state on a sheet or on the workbook, kept in undo steps by the model without knowing what it
// is. The state is an immutable Part: a change installs a new one with Sheet::SetPart (Workbook::SetPart), which
// keeps the old one in the open step the first time in that step; undo and redo put the kept one back, the step
// counts its Bytes, and a duplicated sheet gets CopyFor of each of the source's parts. A part equal to the one
// kept (the very same object) makes the step hold nothing for it. Caches derived from a part are keyed on the
// sheet's version, which every SetPart and every restore raises.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qel::sheet {

class Sheet;

class Part : public std::enable_shared_from_this<Part> {
 public:
  virtual ~Part() = default;
  // An estimate of the memory the part holds, for the history's size limit.
  virtual std::int64_t Bytes() const = 0;
  // What a copy of the sheet gets (names that must stay unique in the workbook are the subsystem's to change);
  // the part itself unless overridden.
  virtual std::shared_ptr<const Part> CopyFor(const Sheet& dst) const;
};

using PartRef = std::shared_ptr<const Part>;
// The parts of one sheet or of the workbook by the owning subsystem's key ("rules", "tables", …).
using Parts = std::map<std::string, PartRef, std::less<>>;

}  // namespace qel::sheet
