#pragma once
// What the person lets attached agents change: the whole workbook, one sheet, one range of a sheet, or nothing.
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/edit/proposal.h"

namespace qel::sheet {
class Sheet;
struct Step;
}  // namespace qel::sheet

namespace qel::cowork {

enum ScopeKind { ScopeWhole = 0, ScopeSheet = 1, ScopeRange = 2, ScopeReadOnly = 3 };

struct Scope {
  ScopeKind Kind = ScopeWhole;
  sheet::Sheet* Sheet = nullptr;  // for a sheet or a range
  formula::Rect Range;            // for a range

  // "the whole workbook", "sheet " and the name, the range with its sheet, or "read only".
  std::string String() const;
  // Whether an agent may point there: anywhere but outside a sheet or range scope.
  bool Allows(const sheet::Sheet* s, const formula::Rect& r) const;
  // The refusal of a proposal that reaches outside the scope.
  Status Check(const sheet::Proposal& p) const;
  // The refusal of taking back a step of the history that reaches outside the scope: the one a write of the same
  // change gets, so that an agent whose scope was narrowed cannot undo what it may no longer change.
  Status Reach(const sheet::Step& st) const;
  // The refusal of any change at all, whatever it reaches: a read-only scope's.
  Status Changes() const;
  Error outside(std::string_view what) const;

 private:
  // The refusal of the changes besides cells, and of one cell, for a sheet or range scope.
  Status besides(const sheet::Proposal& p) const;
  Status cell(const std::string& sheet, formula::Addr a) const;
};

}  // namespace qel::cowork
