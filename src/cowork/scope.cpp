// What attached agents may change: the whole workbook, one sheet, one range or nothing, and the check of a change.

#include "cowork/scope.h"

#include <algorithm>

#include "sheet/history.h"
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

Status Scope::besides(const sheet::Proposal& p) const {
  const std::string name = Sheet ? Sheet->Name() : std::string();
  bool foreign = false;
  for (const auto& s : p.Sheets) foreign = foreign || s != name;
  if (p.Book || (Kind == ScopeRange && !p.Other.empty()) || foreign) {
    return std::unexpected(outside(p.Other.empty() ? std::string("changes the workbook") : p.Other.front()));
  }
  return Ok();
}

Status Scope::cell(const std::string& sheet, formula::Addr a) const {
  static const std::string none;
  if (sheet != (Sheet ? Sheet->Name() : none) || (Kind == ScopeRange && !Range.Contains(a))) {
    return std::unexpected(outside("changes " + formula::Qualified(sheet, formula::Rect{a, a})));
  }
  return Ok();
}

Status Scope::Check(const sheet::Proposal& p) const {
  if (Kind == ScopeWhole) return Ok();
  QEL_TRY(Changes());
  QEL_TRY(besides(p));
  for (const auto& c : p.Cells) QEL_TRY(cell(c.Sheet, c.At));
  return Ok();
}

Status Scope::Reach(const sheet::Step& st) const {
  if (Kind == ScopeWhole) return Ok();
  QEL_TRY(Changes());
  // The step described as a proposal of the same change would describe it, for the same sentences.
  sheet::Proposal p;
  p.others(st);
  QEL_TRY(besides(p));
  // A sheet scope admits every cell of its sheet: only a range scope looks at the cells one by one.
  auto whole = [&](const sheet::Sheet* s) { return Kind == ScopeSheet && Sheet && s->Name() == Sheet->Name(); };
  for (const auto& [s, img] : st.cells) {
    if (whole(s)) continue;
    Status out = Ok();
    img.addrs([&](formula::Addr a) {
      out = cell(s->Name(), a);
      return bool(out);
    });
    QEL_TRY(out);
  }
  // A sort keeps the order of its rows, not their cells: every cell of a row that moved changed.
  for (const sheet::RowMove& m : st.moves) {
    if (whole(m.s)) continue;
    const std::string& name = m.s->Name();
    for (std::int64_t row = m.r.From.Row; row <= m.r.To.Row; ++row) {
      if (!m.moves(row)) continue;
      // The row's first cell outside a range scope (one inside when none is), for the refusal to name.
      formula::Addr first{m.r.From.Col, row};
      if (Kind == ScopeRange && row >= Range.From.Row && row <= Range.To.Row && first.Col >= Range.From.Col)
        first.Col = std::max(first.Col, std::min(m.r.To.Col, Range.To.Col + 1));
      QEL_TRY(cell(name, first));
    }
  }
  return Ok();
}

}  // namespace qel::cowork
