#pragma once
// Names that a subsystem above the model owns and formulas use: a table's name (and its structured references,
// Sales[Amount]) or a shell region's name after "nu." (nu.prices). Formulas using such a name are registered
// under its upper-cased key in the workbook's nameUsers, as formulas using a defined name are; a binding says
// what area the key stands for. Through it recalculation marks the readers of a table or region, evaluation reads
// its area, tracing links to it, and a defined name of the same spelling is refused ("%s names a table", "%s
// names a shell region"). Without a binding attached, no name is a table's or a region's.
//
// Bindings are attached once at start, before the first workbook is used (the program's entry wires them), and
// only read afterwards; tests attach theirs for their own duration.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/history.h"

namespace qel::sheet {

class Sheet;
class Workbook;

// One named area in use: a defined name, a table or a shell region's table, with the cells whose formulas use it.
struct NamedUsers {
  sheet::Sheet* s = nullptr;
  formula::Rect r;
  const std::unordered_set<Loc>* users = nullptr;  // the workbook's own set, not a copy
  bool region = false;
};

// What a subsystem's name stands for now. A region's name without a table (nothing written yet, emptied, refused)
// binds to "#REF!".
struct BoundName {
  sheet::Sheet* Sheet = nullptr;  // the sheet the area lies on; null while a region has no table to read
  formula::Rect Area;             // the area; a region's table may be the single cell A1 like any other
  std::string Name;               // the name as stored, in its own letter case
  bool Region = false;            // a shell region's output table rather than a table
  std::string Why;                // for a region without a table: why it shows none
};

class NameBinding {
 public:
  // The area the upper-cased key stands for, when it is one of this subsystem's names; none otherwise.
  virtual std::optional<BoundName> Bind(const Workbook& wb, std::string_view key) const = 0;
  // The Ref (one cell) or Range a structured reference stands for, seen from the cell `at` of s: a "Loading…"
  // constant while the table loads, a "#REF!" reference for a column that does not exist; none when the table
  // is not this subsystem's.
  virtual std::optional<formula::Node> BindTable(const Sheet& s, formula::Addr at,
                                                 const formula::TableRef& t) const = 0;

 protected:
  ~NameBinding() = default;
};

void AttachBinding(const NameBinding& b);
void DetachBinding(const NameBinding& b);
std::span<const NameBinding* const> Bindings();

// The first binding's answer for the upper-cased key; none when no binding owns it.
std::optional<BoundName> BindName(const Workbook& wb, std::string_view key);
// The first binding's answer for the structured reference seen from the cell at of s; none when no binding owns
// its table.
std::optional<formula::Node> BindTable(const Sheet& s, formula::Addr at, const formula::TableRef& t);

// The "#REF!" of a structured reference naming a column its table lacks, the column named; has tells whether the
// table has the columns of a reference.
formula::RefErr noColumn(const formula::TableRef& t, const std::function<bool(const formula::TableRef&)>& has);

}  // namespace qel::sheet
