#pragma once
// A member of the workbook file that a subsystem above the model owns: a key of a sheet's object ("tables",
// "charts", "pivot", "conditionalFormats", "validations", "regions", "notebookCells", …) or of the workbook's
// ("macros", "macroOrigin"). The reader hands a member to the record that claims its key; the writer asks that
// record for the member at the member's place in the file. A member that no record claims is kept whole as the
// file had it (KeptParts), so reading and writing a file never loses what this build does not model.
//
// Records are attached once at start, before the first workbook is read (the program's entry wires them), and
// only read afterwards; tests attach theirs for their own duration.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "qjson/qjson.h"

namespace qel::sheet {

class Sheet;
class Workbook;

class FileRecord {
 public:
  // The member's key, exactly as the file writes it.
  virtual std::string_view Key() const = 0;
  // A member of each sheet's object; false for a member of the workbook's object.
  virtual bool OnSheet() const = 0;
  // Installs the decoded member on the sheet being read (null for a workbook member) of wb, without undo; an error
  // aborts the read of the whole file.
  virtual Status Read(Workbook& wb, Sheet* s, const qjson::Value& v) const = 0;
  // The member as compact JSON for the sheet (null: the workbook), or none when there is nothing to write.
  virtual std::optional<std::string> Write(const Workbook& wb, const Sheet* s) const = 0;
  // Runs once the whole file is read (every member of every sheet and of the workbook), before the workbook is
  // recalculated and its history cleared: for work that needs all of it, such as turning an older form into the
  // current one. An error aborts the read. Nothing by default.
  virtual Status Loaded(Workbook& wb) const;

 protected:
  ~FileRecord() = default;
};

void AttachRecord(const FileRecord& r);
void DetachRecord(const FileRecord& r);
// The record claiming the key of a sheet (onSheet) or workbook member; null when none does.
const FileRecord* RecordFor(std::string_view key, bool onSheet);
// Loaded of every record attached, in the order they came; the first error stops.
Status RecordsLoaded(Workbook& wb);

}  // namespace qel::sheet
