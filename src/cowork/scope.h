#pragma once
// What the person lets attached agents change: the whole workbook, one sheet, one range of a sheet, or nothing.
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/edit/proposal.h"

namespace qel::sheet {
class Sheet;
}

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
  // The refusal of any change at all, whatever it reaches: a read-only scope's.
  Status Changes() const;
  Error outside(std::string_view what) const;
};

}  // namespace qel::cowork
