#pragma once
// A copy of a workbook that shows what the workbook shows without computing it again: the owner of a workbook
// writes its file text and takes what its cells show in one short turn (WriteShown); any thread reads a copy from
// the two later (ReadShown). Recalculation marks nothing in such a copy: a change to it computes only what the
// change makes dirty, and a volatile formula keeps the value the workbook showed until a change recomputes it.
//
// Spilled arrays go with their records and their cells, pivot tables with their state and their results. Where a
// recalculation lays out more than that (regions, linked sources, notebooks), or the workbook met a cycle, waits
// for answers or shows what a stopped recalculation left, nothing is taken: its copy is read and computed as
// readBook does it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qjson/scanner.h"
#include "sheet/features.h"
#include "sheet/spill.h"
#include "sheet/store/cell.h"
#include "sheet/workbook.h"

namespace qel::sheet {

struct Shown {
  // A cell kept as a record: its value and the format its result brought.
  struct Record {
    Addr At;
    value::Value Value;
    RareFormat Auto;
  };
  // A formula kept without a record (a shaped slot) and the number it gave.
  struct Number {
    Addr At;
    double Num = 0;
  };
  struct Cells {
    std::vector<Record> Records;
    std::vector<Number> Numbers;
    // The spill records by anchor, placed and blocked, and the values of the placed ones' spilled cells (Auto the
    // anchor's format).
    std::vector<std::pair<Addr, Spill>> Spills;
    std::vector<Record> Spilled;
    // The pivot table's definition and the state of its output, and the output's cells: what the pivot writes of
    // each, its text, value and look.
    struct PivotCell {
      Addr At;
      std::string Input;
      value::Value Value;
      value::Format Format;
      sheet::Style Style;
    };
    std::optional<PivotState> Pivot;
    std::vector<PivotCell> PivotCells;
  };
  // One entry per sheet, in the workbook's order; empty when the copy computes itself.
  std::vector<Cells> Sheets;
  bool Kept = false;
};

// The workbook's file text appended to text, and what its cells show in shown (replaced).
Status WriteShown(const Workbook& wb, std::string& text, Shown& shown);
// A new workbook from file bytes that WriteShown wrote with shown, showing what shown holds and computing nothing
// (readBook when shown keeps nothing); its recalculations stop once stop is stopped.
Result<std::shared_ptr<Workbook>> ReadShown(qjson::Reader& in, const Shown& shown, std::stop_token stop = {});

}  // namespace qel::sheet
