#pragma once
// Precedent and dependent tracing: what a cell's formula reads, and which formulas read the cell, as lists of
// links. Each link names a place (a sheet and a range) and how the cell reaches it: a plain reference, a defined
// name, a table, a region read by name, the spill it belongs to, the linked file or the notebook cell its rows
// come from. The operations are Sheet::PrecedentLinks, DependentLinks, Dependents and Reads
// (workbook.h).
//
// Tracing reads only the model's indexes and parsed formulas: it changes nothing and evaluates nothing.
// Dependents come from the recalculation's indexes (cell readers, the range index, name users, cross-sheet
// users); the limit stops every stage as soon as the set is full. Callers serialise it with every other use of
// the workbook.

#include <cstdint>
#include <string>

#include "formula/ref.h"

namespace qel::sheet {

class Sheet;

// How a traced cell reaches a place.
enum LinkKind : std::uint8_t {
  LinkRef = 0,       // a reference names it; for dependents, every reader cell
  LinkNamed = 1,     // a defined name the formula uses (Name: as stored)
  LinkRegion = 2,    // a region read by name (Name: as shown)
  LinkSpill = 3,     // the anchor of the spill the cell belongs to; for dependents, the area the cell spills into
  LinkFile = 4,      // the linked-file region the cell lies in (Name: the file's path)
  LinkTable = 5,     // the cells a structured reference or a bare table name resolves to (Name: its text)
  LinkNotebook = 6,  // the notebook cell whose output holds the cell (Name: that cell's name)
};

// A traced place: a range of a sheet; a notebook cell is column 0, row = its position in the notebook.
struct Target {
  sheet::Sheet* Sheet = nullptr;
  formula::Rect Range;
  bool operator==(const Target&) const = default;
};

struct Link : Target {
  LinkKind Kind = LinkRef;
  std::string Name;
  // The link's place is on a grid: its sheet is not a notebook.
  bool OnGrid() const;
  bool operator==(const Link&) const = default;
};

}  // namespace qel::sheet
