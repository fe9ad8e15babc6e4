// Error explanation: follows an error back through the cells that pass it on and describes where it arose.

#include "sheet/calc/explain.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "functions/eval.h"
#include "functions/registry.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"
#include "sheet/formulaops.h"
#include "sheet/sourcereads.h"

namespace qel::sheet {

namespace {

bool sameError(const value::Value& x, const value::Value& e) {
  return x.Kind == value::KindError && e.Kind == value::KindError && x.Str == e.Str;
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The first n characters of UTF-8 text, or all of it.
std::string firstChars(const std::string& s, std::size_t n, bool& cut) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == n) {
      cut = true;
      return s.substr(0, i);
    }
    ++chars;
  }
  cut = false;
  return s;
}

// The one cell a range stands for at a by implicit intersection, if any.
std::optional<Addr> intersect(const Rect& r, Addr a) {
  if (r.From == r.To) return r.From;
  if (r.From.Col == r.To.Col && a.Row >= r.From.Row && a.Row <= r.To.Row) return Addr{r.From.Col, a.Row};
  if (r.From.Row == r.To.Row && a.Col >= r.From.Col && a.Col <= r.To.Col) return Addr{a.Col, r.From.Row};
  return std::nullopt;
}

// Whether an operation refused to build an array for its size, itself rather than in evaluating one of its operands.
// The error alone can't tell: "#VALUE!" is also a wrong type of value. Each part is evaluated as a formula cell
// evaluates, keeping arrays whole: read for one value, an operator's operands would be cut to one entry each and
// never make the array the cell's formula refused. Says too whether the refusal was for the text the array would hold,
// and whether the operation refused a text longer than a cell's.
struct Refusal {
  bool array = false, text = false, held = false, longText = false;
};
Refusal refusedArray(const formula::Node& n, functions::Reader& rd, Addr a) {
  std::vector<const formula::Node*> operands;
  if (const auto* c = n.As<formula::Call>()) {
    for (const formula::Node& arg : c->Args) operands.push_back(&arg);
  } else if (const auto* b = n.As<formula::Binary>()) {
    operands = {&b->L, &b->R};
  } else if (const auto* u = n.As<formula::Unary>()) {
    operands = {&u->X};
  } else {
    return {};
  }
  auto counts = [] {
    return std::array{functions::ArraysRefused(), functions::TextArraysRefused(), functions::HeldArraysRefused(),
                      functions::TextsRefused()};
  };
  auto start = counts();
  for (const formula::Node* o : operands) functions::evalTop(*o, rd, a, true);
  auto inOperands = counts();
  functions::evalTop(n, rd, a, true);
  auto after = counts();
  auto more = [&](std::size_t k) { return after[k] - inOperands[k] > inOperands[k] - start[k]; };
  return {more(0), more(1), more(2), more(3)};
}

class OriginSearch {
 public:
  OriginSearch(const Sheet& s, Addr a, const value::Value& e, SheetReader& rd) : s_(s), a_(a), e_(e), rd_(rd) {}

  ErrorOrigin find(const formula::Node& n) {
    // An operation that refused an array or a text is the origin, though an operand (a LAMBDA) may show the same
    // error.
    if (e_ == value::ErrValue) {
      Refusal r = refusedArray(n, rd_.lib(), a_);
      if (r.array) return {n, std::nullopt, true, r.text, r.held};
      if (r.longText) return {n, std::nullopt, false, false, false, true};
    }
    if (const auto* c = n.As<formula::Call>()) return call(n, *c);
    if (const auto* b = n.As<formula::Binary>()) {
      if (carries(b->L)) return find(b->L);
      if (carries(b->R)) return find(b->R);
      return {n, std::nullopt};
    }
    if (const auto* u = n.As<formula::Unary>()) return carries(u->X) ? find(u->X) : ErrorOrigin{n, std::nullopt};
    if (const auto* r = n.As<formula::Ref>()) return cell(n, r->Sheet, r->Addr);
    if (const auto* r = n.As<formula::Range>()) {
      if (auto one = intersect(r->Rect, a_)) return cell(n, r->Sheet, *one);
      return {n, std::nullopt};
    }
    return {n, std::nullopt};
  }

 private:
  bool carries(const formula::Node& n) { return sameError(functions::evalTop(n, rd_.lib(), a_, true), e_); }

  ErrorOrigin call(const formula::Node& n, const formula::Call& c) {
    if (static_cast<const functions::FuncDef*>(c.Fn)->Remote()) return {n, std::nullopt};
    for (const formula::Node& arg : c.Args) {
      const auto* r = arg.As<formula::Range>();
      if (!r || r->Rect.From == r->Rect.To) {
        if (carries(arg)) return find(arg);
        continue;
      }
      Sheet* on = s_.Book()->resolve(const_cast<Sheet*>(&s_), r->Sheet);
      if (!on) return {arg, std::nullopt};
      std::optional<Addr> hit;
      on->cells().keysIn(r->Rect.From, r->Rect.To, [&](Addr k) {
        if (!sameError(on->Value(k), e_)) return true;
        hit = k;
        return false;
      });
      if (hit) return {arg, Loc{on, *hit}};
    }
    return {n, std::nullopt};
  }

  ErrorOrigin cell(const formula::Node& n, const std::string& sheet, Addr at) {
    if (!sameError(rd_.Cell(sheet, at), e_)) return {n, std::nullopt};
    Sheet* on = s_.Book()->resolve(const_cast<Sheet*>(&s_), sheet);
    if (!on) return {n, std::nullopt};
    return {n, Loc{on, at}};
  }

  const Sheet& s_;
  Addr a_;
  const value::Value& e_;
  SheetReader& rd_;
};

// The sheet name of a reference that names a sheet the workbook does not have.
std::optional<std::string> unresolved(const Workbook& w, const formula::Node& n) {
  const std::string* name = nullptr;
  if (const auto* r = n.As<formula::Ref>()) name = &r->Sheet;
  if (const auto* r = n.As<formula::Range>()) name = &r->Sheet;
  if (!name || name->empty() || w.Lookup(*name)) return std::nullopt;
  return *name;
}

}  // namespace

ErrorOrigin errorOrigin(const Sheet& s, const formula::Node& expr, Addr a, const value::Value& e, SheetReader& rd) {
  return OriginSearch(s, a, e, rd).find(expr);
}

std::string describeError(const value::Value& e, const formula::Node& node, bool arrayRefused, bool textRefused,
                          bool heldRefused, bool longText) {
  bool cut = false;
  std::string t = formula::Expr(node);
  firstChars(t, 40, cut);
  if (cut) t = firstChars(t, 39, cut) + "\u2026";
  const std::string& err = e.Str;
  if (err == "#DIV/0!") return "Division by zero in " + t;
  if (err == "#VALUE!" && arrayRefused && heldRefused)
    return fmt::format("Arrays too large to hold (more than {} MB in one formula) in {}",
                       functions::MaxHeldArrays >> 20, t);
  if (err == "#VALUE!" && arrayRefused && textRefused)
    return fmt::format("Array too large to build (more than {} MB of text) in {}", functions::MaxArrayText >> 20, t);
  if (err == "#VALUE!" && arrayRefused)
    return fmt::format("Array too large to build (more than {} values) in {}", functions::MaxArray, t);
  if (err == "#VALUE!" && longText)
    return fmt::format("Text too long to build (more than {} bytes) in {}", functions::MaxTextLen, t);
  if (err == "#VALUE!")
    return node.Is<formula::Range>() ? "A range where one value is expected: " + t : "Wrong type of value in " + t;
  if (err == "#NAME?") {
    if (const auto* n = node.As<formula::Name>()) return "Unknown name " + n->Name;
    return "Unknown name in " + t;
  }
  if (err == "#N/A") {
    if (const auto* c = node.As<formula::Call>()) {
      const functions::FuncDef* d = funcOf(c->Fn);
      if (d && d->role == functions::RoleLookup) return "No match found by " + t;
    }
    return "Value not available in " + t;
  }
  if (err == "#NUM!") return "Number out of range in " + t;
  if (err == "#REF!") {
    const auto* broken = node.As<formula::RefErr>();
    if (!broken) return "Invalid reference in " + t;
    return broken->Why.empty() ? "Reference to deleted cells" : broken->Why;
  }
  return "Error in " + t;
}

std::string label(const Loc& l, const Sheet* home) {
  if (l.s == home) return l.a.String();
  return formula::QuoteSheet(l.s->Name()) + "!" + l.a.String();
}

std::string Sheet::ExplainError(Addr a) const { return explain(a, nullptr); }

std::string Sheet::ExplainError(Addr a, ErrorMemo& memo) const { return explain(a, &memo); }

std::string Sheet::explain(Addr a, ErrorMemo* memo) const {
  const Sheet* home = this;
  std::unordered_map<Loc, std::string>* done = memo ? &memo->Done[home] : nullptr;
  std::unordered_map<Loc, std::size_t> onPath;
  std::vector<Loc> path;
  std::unordered_map<const Sheet*, std::unique_ptr<SheetReader>> readers;

  // The way back, one step per cell: a spill leads to its anchor, a formula to the cell it took the error from.
  // The answer is built from the far end once the way ends.
  struct Step {
    bool spill;
    std::string name;
    Loc from;           // the cell the step leaves
    std::size_t first;  // the position on path of the first formula cell the way from there visits
  };
  std::vector<Step> steps;
  std::string answer;
  Loc at{const_cast<Sheet*>(this), a};
  // Each cell leads on to one cell, so a walk ends where the error arose or on the one circle it runs into. The
  // cells on a circle each start its sentence from themselves and are never kept; the cells leading into it end in
  // the same sentence whoever asks.
  std::size_t circle = SIZE_MAX;
  for (;;) {
    // A cell explained before ends the way: its answer is the rest of it. A kept cell is on no circle, so the rest
    // of the way never comes back to this walk.
    if (done) {
      if (auto it = done->find(at); it != done->end()) {
        answer = it->second;
        break;
      }
    }
    Sheet& s = *at.s;
    value::Value v = s.Value(at.a);
    bool err = v.Kind == value::KindError;
    if (err && (s.cells_.derivedAt(at.a) & SlotDerived) && !s.pivot_.err.empty()) {
      answer = s.pivot_.err;
      break;
    }
    if (SourceReads* src = SourceReadsHooked(); err && src) {
      if (std::string why = src->Failure(s, at.a); !why.empty()) {
        answer = why;
        break;
      }
    }
    if (auto it = s.spills_.find(at.a); it != s.spills_.end() && !it->second.why.empty() && v == functions::ErrRef) {
      answer = it->second.why;
      break;
    }
    if (!err) break;
    if (v == ErrStopped) {
      answer = "The calculation was stopped before this cell was computed; F9 calculates again";
      break;
    }
    if (auto anchor = s.SpillAnchor(at.a)) {
      steps.push_back(Step{true, anchor->String(), at, path.size()});
      at.a = *anchor;
      continue;
    }
    const sheet::Cell* c = s.cells_.richAt(at.a);
    if (!IsFormula(c)) break;
    if (auto it = onPath.find(at); it != onPath.end()) {
      answer = "Circular reference: ";
      for (std::size_t i = it->second; i < path.size(); ++i) answer += label(path[i], home) + " \u2192 ";
      answer += label(at, home);
      circle = it->second;
      break;
    }
    onPath.emplace(at, path.size());
    path.push_back(at);
    std::unique_ptr<SheetReader>& rd = readers[&s];
    if (!rd) rd = wb_->values(&s);
    ErrorOrigin o = errorOrigin(s, wb_->bound(s, at.a, *c), at.a, v, *rd);
    if (o.cell) {
      steps.push_back(Step{false, label(*o.cell, home), at, path.size() - 1});
      at = *o.cell;
      continue;
    }
    if (auto name = unresolved(*wb_, o.node)) {
      answer = "Unresolved sheet name " + formula::QuoteSheet(*name);
    } else {
      answer = describeError(v, o.node, o.arrayRefused, o.textRefused, o.heldRefused, o.longText);
    }
    break;
  }
  if (done && circle == SIZE_MAX) done->try_emplace(at, answer);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->spill) {
      answer = answer.empty() ? "Spilled from " + it->name : "Spilled from " + it->name + ": " + lowerFirst(answer);
    } else if (answer.empty()) {
      answer = "From " + it->name;
    } else if (!startsWith(answer, "Circular") && !startsWith(answer, "From ")) {
      answer = "From " + it->name + ": " + lowerFirst(std::move(answer));
    }
    if (done && it->first < circle) done->try_emplace(it->from, answer);
  }
  return answer;
}

}  // namespace qel::sheet
