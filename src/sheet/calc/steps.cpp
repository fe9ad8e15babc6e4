// Step-by-step evaluation: the parts of a formula, their values from one evaluation, and the formula rendered
// with the parts already shown in place of their text.

#include "sheet/calc/steps.h"

#include <cmath>
#include <unordered_map>

#include "functions/registry.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"
#include "sheet/formulaops.h"

namespace qel::sheet {

namespace {

using functions::Path;

// Rendering marks: a placeholder for a part shown as its value is 0x01, its number, 0x02; the current part is
// 0x03. The printer writes a name's text unchanged, and no formula text holds these bytes.
constexpr char PlaceOpen = '\x01';
constexpr char PlaceClose = '\x02';
constexpr char Current = '\x03';

// The dot after each number keeps paths apart: {1,12} gives "1.12." and {11,2} gives "11.2.". The
// root's empty path gives the empty key.
std::string pathKey(const Path& p) {
  std::string k;
  for (std::int64_t i : p) {
    k += std::to_string(i);
    k += '.';
  }
  return k;
}

// A path counts as its own prefix, and the empty prefix fits every path. The size test comes
// first, as std::equal would otherwise read past the end of a shorter p.
bool startsWith(const Path& p, const Path& prefix) {
  return prefix.size() <= p.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

// The child at position i, counted as the stepper's paths count (the children in EachChild's order).
formula::Node childAt(const formula::Node& n, std::int64_t i) {
  // Stays an empty node when i is beyond the last child; nodeAt stops on that.
  formula::Node out;
  std::int64_t k = 0;
  formula::EachChild(n, [&](const formula::Node& c) {
    if (k++ == i) out = c;
  });
  return out;
}

formula::Node nodeAt(formula::Node n, const Path& p) {
  for (std::int64_t i : p) {
    if (!n) break;
    n = childAt(n, i);
  }
  return n;
}

// The cell a reference part reads; found is false for nodes that are no reference, sheet null for a sheet that
// does not exist.
struct RefCell {
  bool found = false;
  sheet::Sheet* sheet = nullptr;
  Addr at;
};

// Builds one walk in a fixed order: collect the parts, evaluate the formula once, index the parts
// by path, read the references, drop what was not reached. It holds the cell by reference, so the
// cell must outlive build().
class Builder {
 public:
  Builder(sheet::Sheet& s, Addr a, const sheet::Cell& c) : s_(s), wb_(*s.Book()), at_(a), cell_(c) {}

  std::unique_ptr<Steps> build() {
    // The parts come from the cell's own tree, whose nodes give the step texts, but the values
    // come from the bound tree on the next line. A path must therefore lead to the same place in
    // both trees.
    collect(cell_.expr.tree(), {});
    tree_ = wb_.arith(wb_.bound(s_, at_, cell_));
    rd_ = wb_.values(&s_);
    std::vector<Path> paths;
    paths.reserve(parts_.size());
    for (const Steps::part& p : parts_) paths.push_back(p.path);
    auto [top, recorded] = functions::EvalParts(tree_, paths, rd_->lib(), at_);
    // Matches by position, since paths was filled in the order of parts_. Only the base is
    // assigned, so path and node stay as collect set them.
    for (std::size_t i = 0; i < parts_.size(); ++i) static_cast<functions::Part&>(parts_[i]) = recorded[i];
    // Must be filled before readRefs, which finds ancestors and conditions through it. It holds
    // positions in parts_, so parts_ may not be reordered from here on.
    for (std::size_t i = 0; i < parts_.size(); ++i) index_.emplace(pathKey(parts_[i].path), i);
    readRefs();
    std::vector<Steps::part> kept;
    for (Steps::part& p : parts_)
      if (p.Reached) kept.push_back(std::move(p));
    return std::make_unique<Steps>(&s_, at_, cell_.expr.tree(), std::move(kept), std::move(top));
  }

 private:
  // The one-cell defined name the node names, if any.
  const sheet::Name* oneCellName(const formula::Node& n) const {
    const auto* nm = n.As<formula::Name>();
    if (!nm) return nullptr;
    const sheet::Name* d = wb_.LookupName(nm->Name);
    // A name over several cells makes no step of its own; it just stays in the text of the part
    // around it.
    if (!d || d->Gone() || d->Sheet->Book() != &wb_ || d->Range.From != d->Range.To) return nullptr;
    return d;
  }

  bool isPart(const formula::Node& n) const {
    return n.Is<formula::Binary>() || n.Is<formula::Unary>() || n.Is<formula::Call>() || n.Is<formula::Invoke>() ||
           n.Is<formula::Ref>() || oneCellName(n) != nullptr;
  }

  // Children go in before their parent, so the parts stand in evaluation order: A1>0 gives A1,
  // then A1>0. The position i counts every child, part or not, to agree with childAt.
  void collect(const formula::Node& n, const Path& path) {
    std::int64_t i = 0;
    formula::EachChild(n, [&](const formula::Node& c) {
      Path p = path;
      p.push_back(i++);
      collect(c, p);
    });
    if (!isPart(n)) return;
    Steps::part p;
    p.path = path;
    p.node = n;
    parts_.push_back(std::move(p));
  }

  RefCell refCell(const formula::Node& n) const {
    if (const auto* r = n.As<formula::Ref>()) return {true, wb_.resolve(&s_, r->Sheet), r->Addr};
    if (const sheet::Name* d = oneCellName(n)) return {true, d->Sheet, d->Range.From};
    return {};
  }

  static value::Value valueOf(const RefCell& r) {
    if (!r.sheet) return value::Value{value::KindError, 0, "#REF!"};
    return r.sheet->Value(r.at);
  }

  // Fills in references and one-cell names from the cells themselves. Whether one was reached is
  // worked out from the parts above it.
  void readRefs() {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      Steps::part& p = parts_[i];
      RefCell r = refCell(p.node);
      if (!r.found || !reached(p.path)) continue;
      p.Reached = true;
      p.Value = valueOf(r);
      // A reference to a sheet that does not exist keeps its #REF! value as a step but has nothing
      // to enter.
      if (!r.sheet) continue;
      sheet::Cell scratch;
      if (IsFormula(r.sheet->cellAt(r.at, scratch))) p.into = Loc{r.sheet, r.at};
    }
  }

  // Decided by the nearest ancestor that is a part: unreached with it; through a branch when it is the parent.
  bool reached(const Path& path) const {
    // Tries ever shorter prefixes, starting one short of the path itself and ending with the root.
    // For B1 in IF(A1>0,B1,C1), at {1}, the first prefix is the root, so the IF decides through
    // taken(IF, 1).
    for (std::size_t len = path.size(); len-- > 0;) {
      Path prefix(path.begin(), path.begin() + std::ptrdiff_t(len));
      auto it = index_.find(pathKey(prefix));
      if (it == index_.end()) continue;
      const Steps::part& anc = parts_[it->second];
      if (!anc.Reached) return false;
      if (len + 1 == path.size()) return taken(anc, path.back());
      return true;
    }
    return true;
  }

  // Whether the call at the parent evaluates its argument at pos.
  bool taken(const Steps::part& parent, std::int64_t pos) const {
    const auto* call = parent.node.As<formula::Call>();
    // Position 0 holds the condition or the tested value, which runs whichever branch is taken.
    if (!call || pos == 0 || call->Args.empty()) return true;
    const functions::FuncDef* def = funcOf(call->Fn);
    if (!def) return true;
    switch (def->role) {
      case functions::RoleIf:
      case functions::RoleIfNa:
      case functions::RoleChoose:
      case functions::RoleIfError:
        break;
      default:
        return true;
    }
    Path first = parent.path;
    first.push_back(0);
    value::Value cond = valueAt(first);
    switch (def->role) {
      case functions::RoleIf:
        // An error or a text as the condition takes no branch, so neither B1 nor C1 becomes a step
        // in IF(A1,B1,C1) when A1 holds "x".
        if (cond.Kind == value::KindError || cond.Kind == value::KindText) return false;
        return cond.Num != 0 ? pos == 1 : pos >= 2;
      case functions::RoleIfNa:
        return cond.Kind == value::KindError && cond.Str == value::ErrNA.Str;
      case functions::RoleChoose:
        // The index counts from 1 and the condition sits at 0, so index and position agree:
        // CHOOSE(2,A1,B1,C1) takes position 2, B1, and an index of 2.9 is cut to 2 as well.
        return cond.Kind == value::KindNumber && std::trunc(cond.Num) == double(pos);
      default:
        return cond.Kind == value::KindError;
    }
  }

  // The value of a condition. A reference is read from its cell, a reached part gives its recorded
  // value, and anything else, such as the literal 2 in CHOOSE(2,A1,B1), is evaluated on its own.
  value::Value valueAt(const Path& path) const {
    if (auto it = index_.find(pathKey(path)); it != index_.end()) {
      const Steps::part& p = parts_[it->second];
      RefCell r = refCell(p.node);
      if (r.found) return valueOf(r);
      if (p.Reached) return p.Value;
    }
    formula::Node arg = nodeAt(tree_, path);
    if (!arg) return value::Value{};
    return functions::evalTop(arg, rd_->lib(), at_, false);
  }

  sheet::Sheet& s_;
  Workbook& wb_;
  Addr at_;
  const sheet::Cell& cell_;
  formula::Node tree_;
  std::unique_ptr<SheetReader> rd_;
  std::vector<Steps::part> parts_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::unique_ptr<Steps> Sheet::EvaluateSteps(Addr a) const {
  sheet::Cell scratch;
  const sheet::Cell* c = cellAt(a, scratch);
  if (!IsFormula(c)) return nullptr;
  // Builder keeps only a reference to its cell, so this copy has to live until build() returns.
  sheet::Cell held = *c;
  return Builder(*const_cast<sheet::Sheet*>(this), a, held).build();
}

// --- Steps -------------------------------------------------------------------------------------------------------

Steps::Steps(sheet::Sheet* s, Addr at, formula::Node expr, std::vector<part> parts, functions::Part top)
    : sheet_(s), at_(at), expr_(std::move(expr)), parts_(std::move(parts)), top_(std::move(top)) {}

std::tuple<std::string, std::string, bool> Steps::Next() const {
  if (Done()) return {"", "", false};
  const part& p = parts_[std::size_t(next_)];
  return {formula::Expr(p.node), partText(p), true};
}

std::string Steps::Result() const { return partText(top_); }

bool Steps::CanStepIn() const { return !Done() && parts_[std::size_t(next_)].into.s != nullptr; }

// The inner walk evaluates the cell as it is at this call, so after an edit its result can differ
// from the value shown here. It is null too if the cell has lost its formula since.
std::unique_ptr<Steps> Steps::Into() const {
  if (!CanStepIn()) return nullptr;
  const Loc& l = parts_[std::size_t(next_)].into;
  return l.s->EvaluateSteps(l.a);
}

std::vector<Segment> Steps::Text() const {
  if (Done()) return {Segment{Result(), true, false}};
  formula::Node t = expr_;
  std::vector<std::string> shown;
  std::vector<const Path*> replaced;
  // Runs backwards because an outer part comes after its inner ones: once A1>0 is replaced, the
  // path of A1 leads nowhere in t, so A1 is skipped as inside.
  for (std::int64_t i = next_ - 1; i >= 0; --i) {
    const part& p = parts_[std::size_t(i)];
    bool inside = false;
    for (const Path* r : replaced) inside = inside || startsWith(p.path, *r);
    if (inside) continue;
    // The number is the index the part's text is about to get in shown; cut reads it back.
    std::string mark = PlaceOpen + std::to_string(shown.size()) + PlaceClose;
    t = functions::ReplaceAt(t, p.path, [&](const formula::Node&) { return formula::Node(formula::Name{mark}); });
    shown.push_back(partText(p));
    replaced.push_back(&p.path);
  }
  const part& cur = parts_[std::size_t(next_)];
  std::string text = formula::Expr(t);
  // Prints the formula again with one byte in place of the current part, to find where that part
  // lies in text.
  std::string marked = formula::Expr(functions::ReplaceAt(
      t, cur.path, [](const formula::Node&) { return formula::Node(formula::Name{std::string(1, Current)}); }));
  std::size_t start = marked.find(Current);
  // The two texts differ only in the current part, which takes one byte in marked. For A1 in
  // IF(A1>0,B1,C1) they have 14 and 13 bytes, so the length is 14 - 13 + 1 = 2, from offset 3.
  std::size_t len = text.size() - marked.size() + 1;
  // If the part can't be placed, nothing is marked and the whole text goes out through the last
  // cut.
  if (start == std::string::npos || start + len > text.size()) start = len = 0;

  std::vector<Segment> out{Segment{"=", false, false}};
  // Splits a stretch at its placeholders into plain and value segments, all with the same next
  // flag. An empty stretch adds none.
  auto cut = [&](std::string_view s, bool next) {
    while (!s.empty()) {
      std::size_t open = s.find(PlaceOpen);
      if (open != 0) {
        // With no placeholder left, open is npos and the minimum takes the rest of the stretch.
        std::size_t n = std::min(open, s.size());
        out.push_back(Segment{std::string(s.substr(0, n)), false, next});
        s.remove_prefix(n);
        continue;
      }
      std::size_t close = s.find(PlaceClose);
      if (close == std::string_view::npos) close = s.size();
      std::size_t k = std::stoul(std::string(s.substr(1, close - 1)));
      out.push_back(Segment{k < shown.size() ? shown[k] : std::string(), true, next});
      s.remove_prefix(std::min(close + 1, s.size()));
    }
  };
  std::string_view tv = text;
  cut(tv.substr(0, start), false);
  cut(tv.substr(start, len), true);
  cut(tv.substr(start + len), false);
  return out;
}

// --- Display texts -----------------------------------------------------------------------------------------------

std::string valueText(const value::Value& v) {
  // An empty cell read on its own shows as 0, even where the formula goes on to use it as empty
  // text.
  if (v.Kind == value::KindEmpty) return "0";
  if (v.Kind != value::KindText) return v.String();
  std::string out = "\"";
  for (char c : v.Str) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string arrayText(const functions::Array& a) {
  std::string out = "{";
  // DRows and DCols bound what is read; Rows and Cols, the full size, only decide on the ellipses.
  // A cut in columns is marked in every row shown, a cut in rows once at the end.
  for (std::int64_t r = 0; r < a.DRows; ++r) {
    if (r > 0) out += ';';
    for (std::int64_t c = 0; c < a.DCols; ++c) {
      if (c > 0) out += ',';
      out += valueText(a.At(r, c));
    }
    if (a.DCols < a.Cols) out += ",\u2026";
  }
  if (a.DRows < a.Rows) out += ";\u2026";
  return out + "}";
}

std::string partText(const functions::Part& p) {
  // A function value or an array takes precedence over Value, which is read only when neither is
  // there.
  if (p.Lambda) return "LAMBDA";
  if (p.Array) return arrayText(*p.Array);
  return valueText(p.Value);
}

}  // namespace qel::sheet
