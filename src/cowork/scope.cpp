// What attached agents may change: the whole workbook, one sheet, one range or nothing, and the check of a change.

#include "cowork/scope.h"

#include "sheet/workbook.h"

namespace qel::cowork {

std::string Scope::String() const {
  switch (Kind) {
    case ScopeSheet:
      return "sheet " + (Sheet ? Sheet->Name() : std::string());
    case ScopeRange:
      return formula::Qualified(Sheet ? Sheet->Name() : std::string(), Range);
    case ScopeReadOnly:
      return "read only";
    case ScopeWhole:
      break;
  }
  return "the whole workbook";
}

bool Scope::Allows(const sheet::Sheet* s, const formula::Rect& r) const {
  switch (Kind) {
    case ScopeSheet:
      return s == Sheet;
    case ScopeRange:
      return s == Sheet && Range.Contains(r.From) && Range.Contains(r.To);
    default:
      return true;
  }
}

Error Scope::outside(std::string_view what) const {
  return Error(fmt::format(
      "the change {}, outside what the person let you change ({}): keep to it, or ask them to invite you with a "
      "wider scope",
      what, String()));
}

Status Scope::Changes() const {
  if (Kind != ScopeReadOnly) return Ok();
  return Fail(
      "you were invited read only: you can read the workbook, point at cells and ask the person, but not change "
      "anything; ask them to invite you again with a scope that lets you");
}

Status Scope::Check(const sheet::Proposal& p) const {
  if (Kind == ScopeWhole) return Ok();
  QEL_TRY(Changes());
  const std::string name = Sheet ? Sheet->Name() : std::string();
  bool foreign = false;
  for (const auto& s : p.Sheets) foreign = foreign || s != name;
  if (p.Book || (Kind == ScopeRange && !p.Other.empty()) || foreign) {
    return std::unexpected(outside(p.Other.empty() ? std::string("changes the workbook") : p.Other.front()));
  }
  for (const auto& c : p.Cells) {
    if (c.Sheet != name || (Kind == ScopeRange && !Range.Contains(c.At))) {
      return std::unexpected(outside("changes " + formula::Qualified(c.Sheet, formula::Rect{c.At, c.At})));
    }
  }
  return Ok();
}

}  // namespace qel::cowork
