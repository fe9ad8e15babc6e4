// Entry checks: what a validation says of a text about to be entered in one cell, of the cells a write of many
// left behind, and what a dropdown offers and a checkbox writes. The model never refuses a write on these grounds
// by itself: writers ask first (one cell) or after (many cells) and decide by the rule's Reject flag.

#include <algorithm>

#include "base/text.h"
#include "functions/remote.h"
#include "sheet/entry.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet::rules {

namespace {

// The value and format the entry would give the cell, read over stored values.
std::pair<value::Value, value::Format> entryValue(const Sheet& s, looksCache& c, Addr a, std::string_view text) {
  Classified cl = classify(text);
  value::Format f = cl.format.IsZero() ? s.DisplayFormat(a) : cl.format;
  if (cl.err) return {value::ErrValue, f};
  if (cl.expr) return {c.eval(s, cl.expr, a), f};
  std::string_view t = text;
  if (t.starts_with('\'')) t.remove_prefix(1);
  return {value::Value{value::KindText, 0, std::string(t)}, f};
}

}  // namespace

std::string InvalidEntry::Message() const { return "Invalid entry in " + Addr.String() + ": " + Help; }

std::optional<InvalidEntry> CheckEntry(const Sheet& s, Addr a, std::string_view text) {
  const RulesPart* p = partOf(s);
  if (!p || text.empty()) return std::nullopt;
  std::optional<std::size_t> j = validationAt(p->state, a);
  if (!j) return std::nullopt;
  looksCache& c = p->cache;
  c.fresh(s);
  const Validation& v = p->state.validations[*j];
  auto [val, fmt] = entryValue(s, c, a, text);
  bool ok = false, waiting = false;
  if (v.Kind == ValidFormula) {
    std::optional<formula::Node> tree = formulaArg(TrimSpace(v.Args[0]));
    value::Value got = tree ? c.evalWith(s, *tree, anchorOf(v.Ranges), a, val) : value::Value{};
    ok = tree && truthy(got);
    // A rule formula over a linked source waits for its answer as a cell's formula does.
    waiting = got == functions::Loading;
  } else {
    ok = c.check(s, *j, a, val, fmt);
  }
  if (ok) return std::nullopt;
  InvalidEntry bad{a, v.HelpText(), v.Reject, waiting};
  if (v.Kind == ValidRange) {
    // A list over a linked source that can't be read refuses everything: the verdict says why.
    const looksCache::listItems& l = c.list(s, *j);
    if (!l.failed.empty()) bad.Help += ": " + l.failed;
    bad.Waiting = l.waiting;
  }
  return bad;
}

std::vector<InvalidEntry> InvalidIn(const Sheet& s, Rect r) {
  std::vector<InvalidEntry> out;
  const RulesPart* p = partOf(s);
  if (!p) return out;
  for (const Validation& v : p->state.validations)
    for (const Rect& range : v.Ranges) {
      Rect in{{std::max(range.From.Col, r.From.Col), std::max(range.From.Row, r.From.Row)},
              {std::min(range.To.Col, r.To.Col), std::min(range.To.Row, r.To.Row)}};
      if (in.From.Col > in.To.Col || in.From.Row > in.To.Row) continue;
      s.cells().anyKeysIn(in.From, in.To, [&](Addr a) {
        if (s.Filled(a) && LookOf(s, a).Invalid) out.push_back({a, v.HelpText(), v.Reject});
        return true;
      });
    }
  std::sort(out.begin(), out.end(), [](const InvalidEntry& x, const InvalidEntry& y) {
    return x.Addr.Row != y.Addr.Row ? x.Addr.Row < y.Addr.Row : x.Addr.Col < y.Addr.Col;
  });
  return out;
}

std::vector<std::string> DropdownItems(const Sheet& s, Addr a) {
  std::optional<Validation> v = ValidationOf(s, a);
  if (!v) return {};
  if (v->Kind == ValidList) return v->Items;
  if (v->Kind == ValidRange) return sourceItems(s, *v).Items;
  return {};
}

std::string DropdownFailure(const Sheet& s, Addr a) {
  std::optional<Validation> v = ValidationOf(s, a);
  if (!v || v->Kind != ValidRange) return {};
  return sourceItems(s, *v).Failed;
}

std::string CheckboxInput(const Sheet& s, Addr a, bool checked) {
  std::optional<Validation> v = ValidationOf(s, a);
  if (v && v->Kind == ValidCheckbox && !v->Items.empty()) {
    if (checked) return v->Items[0];
    return v->Items.size() > 1 ? v->Items[1] : std::string();
  }
  return checked ? "TRUE" : "FALSE";
}

}  // namespace qel::sheet::rules
