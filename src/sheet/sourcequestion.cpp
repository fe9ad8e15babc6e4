// The questions formulas ask of linked sources: the key that names each one, and the sources it reads.

#include "sheet/sourcequestion.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "functions/stream.h"

namespace qel::sheet {

namespace {

// Every field of the definition with its value, so that two definitions give one text exactly when they are equal.
std::string pivotText(const Pivot& p) {
  std::string out = fmt::format("{}\x1e{}:{}:{}:{}\x1e{}{}{}", p.Source, p.Range.From.Col, p.Range.From.Row,
                                p.Range.To.Col, p.Range.To.Row, int(p.RowTotals), int(p.ColumnTotals), int(p.Lost));
  for (const auto* groups : {&p.Rows, &p.Columns}) {
    out += "\x1eg";
    for (const PivotGroup& g : *groups) out += fmt::format("\x1d{}:{}:{}", g.Col, int(g.Desc), g.SortBy);
  }
  out += "\x1ev";
  for (const PivotValue& v : p.Values)
    out += fmt::format("\x1d{}:{}:{}:{}", v.Col, int(v.Summarize), int(v.ShowAs), v.Name);
  out += "\x1e" "f";
  for (const PivotFilter& f : p.Filters) {
    out += fmt::format("\x1d{}:{}:{}", f.Col, int(f.Criteria.Cond.Op), f.Criteria.Cond.Arg);
    for (const std::string& h : f.Criteria.Hidden) out += "\x1c" + h;
  }
  return out;
}

}  // namespace

std::string SourceQuestion::Key() const {
  switch (Kind) {
    case AskKind::Cell:
      return fmt::format("cell\x1f{}\x1f{}:{}", unicode::ToUpper(Source), At.Col, At.Row);
    case AskKind::Range:
      return fmt::format("range\x1f{}\x1f{}:{}:{}:{}", unicode::ToUpper(Source), R.From.Col, R.From.Row, R.To.Col,
                         R.To.Row);
    case AskKind::Call:
      return "call\x1f" + functions::Key(Call);
    case AskKind::Pivot:
      return fmt::format("pivot\x1f{}\x1f{}\x1f{}", unicode::ToUpper(Source), pivotText(Pivot), int(Decimal));
  }
  return {};
}

std::vector<std::string> SourceQuestion::Sources() const {
  if (Kind != AskKind::Call) return {Source};
  std::vector<std::string> out;
  for (const functions::StreamArg& a : Call.Args) {
    if (a.Sheet.empty()) continue;
    bool seen = false;
    for (const std::string& s : out) seen = seen || unicode::EqualFold(s, a.Sheet);
    if (!seen) out.push_back(a.Sheet);
  }
  return out;
}

}  // namespace qel::sheet
