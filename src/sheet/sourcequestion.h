#pragma once
// The protocol through which formulas ask linked sources for data. A formula never reads a source itself: every
// read of a source sheet and every streamed call over one becomes a SourceQuestion that the workbook puts to its
// SourceHost; the host answers at once from what it has, or says "not ready" and works on it elsewhere, and the
// asking cell waits under the question's Key until the host hands the key back.
//
// These records depend on nothing above the evaluator, so that the workbook (which installs a host and keeps the
// waiting cells) can hold them without knowing the engine that answers.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "functions/eval.h"
#include "sheet/features.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// A pivot's calculation gathered over a source (the pivot package, src/sheet/pivot, defines it): read-only once
// made, so an answer's groups may be shared.
struct PivotGroups;

using formula::Addr;
using formula::Rect;
using value::Value;

// What a question asks.
enum class AskKind : std::uint8_t {
  Cell = 0,   // one cell of a source sheet
  Range = 1,  // the values of a rectangle
  Call = 2,   // a streamed function call over source ranges
  Pivot = 3,  // a pivot table over a source
};

struct SourceQuestion {
  AskKind Kind = AskKind::Cell;
  std::string Source;          // the source's name; for a call, that of its first source argument
  Addr At;                     // cell: on the source sheet, row 0 the header, row 1 the first data row
  Rect R;                      // range: on the source sheet, already clipped to the source's table
  functions::StreamCall Call;  // call: each range argument names a source, never a sheet
  sheet::Pivot Pivot;          // pivot: the whole definition
  bool Decimal = false;        // pivot: asked by a workbook whose sums are exact

  // The question's identity, for the host's cache and the waiting cells: fields joined by the byte 0x1F, source
  // names upper-cased, coordinates 0-based on the source sheet.
  std::string Key() const;
  // The sources the question reads: for a call the distinct non-empty names of its arguments (compared without
  // case, each as first written, in argument order); otherwise the one Source.
  std::vector<std::string> Sources() const;
};

struct SourceAnswer {
  Value V;                // the value read or computed; an error value when the read failed
  functions::ArrayRef A;  // range: every value of the rectangle, row by row
  std::string Why;        // why a read failed, shown to the user; empty otherwise
  std::shared_ptr<const PivotGroups> Pivot;  // pivot: the gathered groups
  // range: the formats of the cells that carry one of their own (a text that reads as a date), row by row as A;
  // none when no cell does
  std::shared_ptr<const std::vector<value::Format>> F;
};

// What the host reports of an opened source.
struct SourceShape {
  std::vector<std::string> Cols;
  std::vector<value::Format> Formats;
  std::vector<bool> Numeric;
  std::int64_t Rows = 0;  // data rows, the header row not counted
  bool operator==(const SourceShape&) const = default;
};

class SourceHost {
 public:
  virtual ~SourceHost() = default;
  // Never blocks. Not ready: the answer carries nothing, and the host has the question in hand.
  virtual std::pair<SourceAnswer, bool> Answer(const SourceQuestion& q) = 0;
};

}  // namespace qel::sheet
