// Rules follow the grid: inserted and deleted lines move and shrink their ranges, a moved block takes the rules
// of its cells along (splitting a rule whose cells went two ways), a renamed sheet renames the references in rule
// formulas. Every rewrite runs inside the step of the change that causes it and replaces a sheet's rules only when
// they differ, so sheets the change does not touch keep their looks caches and add nothing to the step.

#include "base/text.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/shifthook.h"
#include "sheet/workbook.h"

namespace qel::sheet::rules {

namespace {

using RangeMap = std::function<std::optional<Rect>(const Rect&)>;

// The formula text rewritten: unchanged (as typed) when nothing changed or it does not parse, else printed anew.
std::string shiftFormula(const std::string& text, const formula::Rewriter& rw) {
  if (text.empty()) return text;
  auto tree = Parse(text);
  if (!tree) return text;
  auto [out, changed] = formula::Rewrite(*tree, rw);
  return changed ? formula::Text(out) : text;
}

std::string reanchor(const std::string& text, Addr shift, const formula::Rewriter& rw) {
  std::string t = text;
  if (shift.Col != 0 || shift.Row != 0) t = shiftFormula(t, formula::Shift(shift.Col, shift.Row));
  return shiftFormula(t, rw);
}

// The arguments of a format that hold formulas: the custom formula, and any argument typed as a formula entry
// (Greater than =B1), whose references must follow the grid as a cell formula's do.
template <typename F>
void eachFormulaArg(CondFormat& f, F&& fn) {
  for (int i = 0; i < Args(f.Op); ++i) {
    std::string& a = f.Args[std::size_t(i)];
    if (f.Op == OpFormula ? i == 0 : IsFormulaEntry(TrimSpace(a))) fn(a);
  }
}

// A rule whose formulas are written for its anchor: when its cells go two ways it becomes two rules, each
// anchored on its own first cell.
bool formulaRule(const CondFormat& f) {
  bool any = false;
  CondFormat copy = f;
  eachFormulaArg(copy, [&](std::string&) { any = true; });
  return any;
}

std::string shiftSource(const std::string& source, const formula::Rewriter& rw) {
  if (source.empty()) return source;
  std::string_view s = source;
  if (s.starts_with('=')) s.remove_prefix(1);
  std::string in = "=" + std::string(s);
  std::string out = shiftFormula(in, rw);
  if (out == in) return source;
  return out.substr(1);
}

template <typename Rule>
bool mapRanges(Rule& r, const RangeMap& map) {
  std::vector<Rect> out;
  for (const Rect& range : r.Ranges)
    if (std::optional<Rect> m = map(range)) out.push_back(*m);
  r.Ranges = std::move(out);
  return !r.Ranges.empty();
}

// The state with every range mapped (rules left without one dropped) and every formula rewritten in place: the
// anchor moves with the cells it covers, so nothing is re-anchored.
RulesState rewritten(const RulesState& st, const RangeMap& map, const formula::Rewriter& rw) {
  RulesState out;
  for (CondFormat f : st.formats) {
    if (!mapRanges(f, map)) continue;
    eachFormulaArg(f, [&](std::string& a) { a = shiftFormula(a, rw); });
    out.formats.push_back(std::move(f));
  }
  for (Validation v : st.validations) {
    if (!mapRanges(v, map)) continue;
    if (v.Kind == ValidRange) v.Source = shiftSource(v.Source, rw);
    if (v.Kind == ValidFormula) v.Args[0] = shiftFormula(v.Args[0], rw);
    out.validations.push_back(std::move(v));
  }
  return out;
}

Addr minus(Addr a, Addr b) { return {a.Col - b.Col, a.Row - b.Row}; }
Addr plus(Addr a, Addr b) { return {a.Col + b.Col, a.Row + b.Row}; }

std::optional<Rect> overlap(Rect a, Rect b) {
  Rect r{{std::max(a.From.Col, b.From.Col), std::max(a.From.Row, b.From.Row)},
         {std::min(a.To.Col, b.To.Col), std::min(a.To.Row, b.To.Row)}};
  if (r.From.Col > r.To.Col || r.From.Row > r.To.Row) return std::nullopt;
  return r;
}

struct rulePart {
  std::vector<Rect> ranges;
  Addr shift;
};

struct split {
  std::vector<Rect> kept, moved;
  Addr keptShift, movedShift;
};

// One rule's ranges at a move: the pieces that stay (outside the source, and outside the destination the move
// overwrites) and the pieces that leave with the source cells; either rectangle may not count on this sheet.
split splitMoved(const std::vector<Rect>& ranges, std::optional<Rect> src, Addr offset, std::optional<Rect> dst) {
  split out;
  for (const Rect& r : ranges) {
    std::vector<Rect> outside = src ? subtract(r, *src) : std::vector<Rect>{r};
    for (const Rect& piece : outside) {
      if (!dst) {
        out.kept.push_back(piece);
        continue;
      }
      for (const Rect& p : subtract(piece, *dst)) out.kept.push_back(p);
    }
  }
  if (src)
    for (const Rect& r : ranges)
      if (std::optional<Rect> o = overlap(r, *src)) out.moved.push_back({plus(o->From, offset), plus(o->To, offset)});
  Addr first = anchorOf(ranges);
  if (!out.kept.empty()) out.keptShift = minus(out.kept.front().From, first);
  if (!out.moved.empty()) out.movedShift = minus(minus(out.moved.front().From, offset), first);
  return out;
}

std::vector<rulePart> movedParts(const split& sp, bool formulaRule) {
  if (sp.kept.empty() && sp.moved.empty()) return {};
  if (sp.moved.empty()) return {{sp.kept, sp.keptShift}};
  if (sp.kept.empty()) return {{sp.moved, sp.movedShift}};
  if (formulaRule) return {{sp.kept, sp.keptShift}, {sp.moved, sp.movedShift}};
  std::vector<Rect> all = sp.kept;
  all.insert(all.end(), sp.moved.begin(), sp.moved.end());
  return {{std::move(all), sp.keptShift}};
}

CondFormat movedFormat(const CondFormat& f, const rulePart& p, const formula::Rewriter& rw) {
  CondFormat out = f;
  out.Ranges = p.ranges;
  eachFormulaArg(out, [&](std::string& a) { a = reanchor(a, p.shift, rw); });
  return out;
}

Validation movedValidation(const Validation& v, const rulePart& p, const formula::Rewriter& rw) {
  Validation out = v;
  out.Ranges = p.ranges;
  if (out.Kind == ValidRange) out.Source = shiftSource(out.Source, rw);
  if (out.Kind == ValidFormula) out.Args[0] = reanchor(out.Args[0], p.shift, rw);
  return out;
}

// A move within one sheet: only its own rules change.
void moveWithin(Sheet& s, Rect src, Rect dst, const formula::PointMap& point, const formula::RectMap& range) {
  const RulesState& st = RulesOf(s);
  if (st.empty()) return;
  formula::Rewriter rw = formula::Relocate(s.onThis(&s), point, range);
  Addr offset = minus(dst.From, src.From);
  RulesState next;
  for (const CondFormat& f : st.formats)
    for (const rulePart& p : movedParts(splitMoved(f.Ranges, src, offset, dst), formulaRule(f)))
      next.formats.push_back(movedFormat(f, p, rw));
  for (const Validation& v : st.validations)
    for (const rulePart& p : movedParts(splitMoved(v.Ranges, src, offset, dst), v.Kind == ValidFormula))
      next.validations.push_back(movedValidation(v, p, rw));
  commit(s, std::move(next));
}

// A move between sheets, as a reference rewrite seen from `home` for a formula read on `from`: references into the
// moved block follow it onto the destination, references to the cells it lands on become #REF!, and qualifiers are
// added or dropped so that each reference names the same sheet as before.
formula::Rewriter acrossRewrite(Sheet& src, Sheet& dst, Rect block, Rect dest, Sheet* home, Sheet* from) {
  Workbook* wb = src.Book();
  Addr offset = minus(dest.From, block.From);
  auto qualifier = [=](Sheet* now, const std::string& written, Sheet* named) -> std::string {
    if (now == home) return {};
    if (!written.empty() && now == named) return written;
    return now->Name();
  };
  formula::Rewriter rw;
  rw.OnRef = [=, &src, &dst](const formula::Ref& r) -> formula::Node {
    Sheet* s = wb->resolve(from, r.Sheet);
    if (!s) return r;
    formula::Ref out = r;
    Sheet* now = s;
    if (s == &src && block.Contains(r.Addr)) {
      out.Addr = plus(r.Addr, offset);
      now = &dst;
    } else if (s == &dst && dest.Contains(r.Addr)) {
      return formula::RefErr{};
    }
    out.Sheet = qualifier(now, r.Sheet, s);
    return out;
  };
  rw.OnRange = [=, &src, &dst](const formula::Range& r) -> formula::Node {
    Sheet* s = wb->resolve(from, r.Sheet);
    if (!s) return r;
    formula::Range out = r;
    Sheet* now = s;
    if (s == &src && block.Contains(r.Rect.From) && block.Contains(r.Rect.To)) {
      out.Rect = {plus(r.Rect.From, offset), plus(r.Rect.To, offset)};
      now = &dst;
    }
    out.Sheet = qualifier(now, r.Sheet, s);
    return out;
  };
  return rw;
}

void moveAcross(Sheet& src, Sheet& dst, Rect block, Rect dest) {
  Workbook& wb = *src.Book();
  Addr offset = minus(dest.From, block.From);
  RulesState arriving;
  std::vector<std::pair<Sheet*, RulesState>> changed;
  for (Sheet* t : wb.Sheets()) {
    const RulesState& st = RulesOf(*t);
    if (st.empty()) continue;
    std::optional<Rect> s = t == &src ? std::optional(block) : std::nullopt;
    std::optional<Rect> d = t == &dst ? std::optional(dest) : std::nullopt;
    formula::Rewriter stay = acrossRewrite(src, dst, block, dest, t, t);
    formula::Rewriter go = acrossRewrite(src, dst, block, dest, &dst, &src);
    RulesState next;
    for (const CondFormat& f : st.formats) {
      split sp = splitMoved(f.Ranges, s, offset, d);
      if (!sp.kept.empty()) next.formats.push_back(movedFormat(f, {sp.kept, sp.keptShift}, stay));
      if (!sp.moved.empty()) arriving.formats.push_back(movedFormat(f, {sp.moved, sp.movedShift}, go));
    }
    for (const Validation& v : st.validations) {
      split sp = splitMoved(v.Ranges, s, offset, d);
      if (!sp.kept.empty()) next.validations.push_back(movedValidation(v, {sp.kept, sp.keptShift}, stay));
      if (!sp.moved.empty()) arriving.validations.push_back(movedValidation(v, {sp.moved, sp.movedShift}, go));
    }
    changed.emplace_back(t, std::move(next));
  }
  bool dstListed = false;
  for (auto& [t, next] : changed) {
    if (t == &dst) {
      dstListed = true;
      next.formats.insert(next.formats.end(), arriving.formats.begin(), arriving.formats.end());
      next.validations.insert(next.validations.end(), arriving.validations.begin(), arriving.validations.end());
    }
    commit(*t, std::move(next));
  }
  if (!dstListed && !arriving.empty()) commit(dst, std::move(arriving));
}

void shiftLines(Sheet& s, bool rows, const formula::Span& span, const formula::PointMap& point,
                const formula::RectMap& range) {
  for (Sheet* t : s.Book()->Sheets()) {
    const RulesState& st = RulesOf(*t);
    if (st.empty()) continue;
    RangeMap map = [&](const Rect& r) -> std::optional<Rect> {
      if (t != &s) return r;
      auto m = rows ? span.Interval(r.From.Row, r.To.Row) : span.Interval(r.From.Col, r.To.Col);
      if (!m) return std::nullopt;
      Rect out = r;
      if (rows) {
        out.From.Row = m->first;
        out.To.Row = m->second;
      } else {
        out.From.Col = m->first;
        out.To.Col = m->second;
      }
      return out;
    };
    commit(*t, rewritten(st, map, formula::Relocate(s.onThis(t), point, range)));
  }
}

void renameIn(Workbook& wb, std::string_view oldKey, std::string_view newName) {
  formula::Rewriter rw;
  std::string key(oldKey), name(newName);
  rw.OnRef = [key, name](const formula::Ref& r) -> formula::Node {
    if (r.Sheet.empty() || formula::SheetKey(r.Sheet) != key) return r;
    formula::Ref out = r;
    out.Sheet = name;
    return out;
  };
  rw.OnRange = [key, name](const formula::Range& r) -> formula::Node {
    if (r.Sheet.empty() || formula::SheetKey(r.Sheet) != key) return r;
    formula::Range out = r;
    out.Sheet = name;
    return out;
  };
  RangeMap same = [](const Rect& r) -> std::optional<Rect> { return r; };
  for (Sheet* t : wb.Sheets()) {
    const RulesState& st = RulesOf(*t);
    if (!st.empty()) commit(*t, rewritten(st, same, rw));
  }
}

class rulesShift final : public ShiftHook {
 public:
  void LinesMoving(Sheet&, bool, const formula::Span&) override {}
  void LinesMoved(Sheet& s, bool rows, const formula::Span& span, const formula::PointMap& point,
                  const formula::RectMap& range) override {
    shiftLines(s, rows, span, point, range);
  }
  void BlockMoved(Sheet& src, Sheet& dst, Rect from, Rect to, const formula::PointMap& point,
                  const formula::RectMap& range) override {
    if (&src == &dst) {
      moveWithin(src, from, to, point, range);
    } else {
      moveAcross(src, dst, from, to);
    }
  }
  void SheetRenamed(Workbook& wb, std::string_view oldKey, std::string_view newName) override {
    renameIn(wb, oldKey, newName);
  }
};

}  // namespace

ShiftHook& shiftHook() {
  static rulesShift h;
  return h;
}

}  // namespace qel::sheet::rules
