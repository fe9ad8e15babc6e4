// Sorting and filtering a linked source's tab without a screen: as on the screen, they set the order in which the
// source shows its rows, never its rows themselves.

#include "headless/sourceorder_internal.h"

#include <algorithm>

#include "base/quote.h"
#include "base/unicode.h"
#include "formula/ref.h"
#include "sheet/links/links.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"

namespace qel::headless::detail {

namespace {

// A column of the source by its name or its letter.
Result<std::int64_t> sourceColumn(const sheet::SourceInfo& info, std::string_view name) {
  const std::vector<std::string>& cols = info.Shape.Cols;
  // Names are tried before letters, without regard to case: if the first column is named B, then
  // "b" gives column 0, not the second column. Of two columns with the same name the first is
  // taken.
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (unicode::EqualFold(cols[i], name)) return std::int64_t(i);
  // The letter counts from 0 and must fall inside the source: with two columns, "B" gives 1, while
  // "C" gives 2 and is refused.
  if (auto c = formula::ParseCol(unicode::AsciiUpper(name)); c && *c < std::int64_t(cols.size())) return *c;
  std::string names;
  for (const std::string& c : cols) names += (names.empty() ? "" : ", ") + Quote(c);
  return Fail("{} isn't a column of the linked source {}: name it by its letter or one of {}", Quote(name),
              info.Sheet->Name(), names.empty() ? std::string("its columns") : names);
}

// Gives a copy to edit, since the order in force is shared and constant; a source without one
// starts from an empty order.
sheet::SourceOrder orderOf(const sheet::SourceInfo& info) {
  return info.Source.Order ? *info.Source.Order : sheet::SourceOrder{};
}

// Replaces the whole order, sort and filters together. Callers therefore start from orderOf and
// change one part, or the other part would be lost.
Status setOrder(sheet::Workbook& wb, const sheet::SourceInfo& info, sheet::SourceOrder o) {
  return sheet::SetSourceOrder(wb, info.Name, std::make_shared<const sheet::SourceOrder>(std::move(o)));
}

// Both operations begin here because columns can be looked up only once the source's shape is
// known. A source that failed to read is told apart from one not opened yet.
Result<sheet::SourceInfo> known(const sheet::Sheet& s) {
  auto info = sheet::SourceOf(s);
  if (!info) return Fail("{} is no linked source", Quote(s.Name()));
  if (!info->Known) {
    if (!info->Err.empty()) return Fail("the linked source {} can't be read: {}", info->Sheet->Name(), info->Err);
    return Fail("the linked source {} isn't open yet", info->Sheet->Name());
  }
  return *info;
}

}  // namespace

Status SortSource(sheet::Workbook& wb, const sheet::Sheet& s, const std::vector<SortKey>& keys) {
  auto info = known(s);
  QEL_TRY(info);
  if (keys.empty()) return Fail("name a column to sort {} by", s.Name());
  sheet::SourceOrder o = orderOf(*info);
  o.Sort.clear();
  // The keys keep the order given. An unknown column returns before setOrder, so the source keeps
  // its earlier sort untouched.
  for (const SortKey& k : keys) {
    auto c = sourceColumn(*info, k.Column);
    QEL_TRY(c);
    o.Sort.push_back(sheet::SourceSort{*c, k.Descending});
  }
  return setOrder(wb, *info, std::move(o));
}

Status FilterSource(sheet::Workbook& wb, const sheet::Sheet& s, const std::vector<FilterColumn>& cols, bool remove,
                    std::span<const std::string_view> conds) {
  auto info = known(s);
  QEL_TRY(info);
  sheet::SourceOrder o = orderOf(*info);
  // Handled before the columns are looked at, so a removal needs none and ignores those given.
  if (remove) {
    o.Filter.clear();
    return setOrder(wb, *info, std::move(o));
  }
  // A sheet's filter with no columns sets its range; a source's tab has none, only conditions on its columns.
  if (cols.empty()) {
    std::string names;
    for (const std::string& c : info->Shape.Cols) names += (names.empty() ? "" : ", ") + Quote(c);
    return Fail("name a column of {} to filter it by, with a condition: one of {}", s.Name(),
                names.empty() ? std::string("its columns") : names);
  }
  // The edits gather in the copy and are stored once at the end: if the second of two columns is
  // refused, the first one's condition isn't applied either.
  for (const FilterColumn& fc : cols) {
    auto c = sourceColumn(*info, fc.Column);
    QEL_TRY(c);
    if (!fc.Hide.empty())
      return Fail("a linked source is filtered by a condition only, not by values to hide: give {} a condition",
                  Quote(fc.Column));
    sheet::CondOp op = sheet::CondNone;
    if (!fc.Condition.empty()) {
      // The search skips entry 0, the empty name that stands for no condition.
      auto it = std::find(conds.begin() + 1, conds.end(), fc.Condition);
      if (it == conds.end()) return Fail("no condition {}", Quote(fc.Condition));
      // The position in conds is the operator's value, so the name found at index 2 becomes
      // CondOp(2). The list must keep the order of the enum.
      op = sheet::CondOp(it - conds.begin());
    }
    // The column's old condition goes first, so a column never holds two; if cols names the same
    // column twice, the last one wins.
    std::erase_if(o.Filter, [&](const sheet::SourceFilter& f) { return f.Col == *c; });
    // With no condition given, the removal above is the whole change.
    if (op == sheet::CondNone) continue;
    // Operators on text keep the value as typed; for the others it is put in canonical form, read
    // by the sheet's locale.
    std::string arg = sheet::OnText(op) ? fc.Value : sheet::CanonicalArg(fc.Value, &s.Locale());
    o.Filter.push_back(sheet::SourceFilter{*c, sheet::Condition{op, std::move(arg)}});
  }
  return setOrder(wb, *info, std::move(o));
}

}  // namespace qel::headless::detail
