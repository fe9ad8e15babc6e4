// The registry table, built once on first use, and the value walk and hook makers shared by the families.

#include "functions/registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/unicode.h"
#include "functions/args.h"
#include "functions/eval_internal.h"

namespace qel::functions {

// The family list (families.cpp).
void registerFamilies(Family& f);

std::string Mismatch(const FuncFields& f) {
  if (f.window && !f.streams) return "a windowed path on an entry that does not stream";
  return {};
}

namespace {

// The transparent comparison lets Find search with a string_view without building a string. Map
// nodes do not move, so pointers and references to definitions stay valid as more are added.
struct table final : Family {
  std::map<std::string, FuncDef, std::less<>> defs;
  Streamer streamer = nullptr;

  const FuncDef& add(FuncFields d) override {
    if (std::string why = Mismatch(d); !why.empty()) {
      std::fprintf(stderr, "qel: function %s: %s\n", d.Name.c_str(), why.c_str());
      std::abort();
    }
    // Copied first because d, with its Name, is moved into the new entry, while the key and the
    // message for a duplicate still need the text.
    std::string name = d.Name;
    auto [it, fresh] = defs.try_emplace(name, std::move(d));
    if (!fresh) {
      std::fprintf(stderr, "qel: function %s registered twice\n", name.c_str());
      std::abort();
    }
    return it->second;
  }
  void setStreamer(Streamer s) override {
    if (streamer) {
      std::fprintf(stderr, "qel: streamed evaluation installed twice\n");
      std::abort();
    }
    streamer = s;
  }
};

// The static local is initialised once, and other threads calling meanwhile wait for it. A family
// must register through the Family it is given and not call Find or Funcs while registering, since
// that would re-enter this initialisation. The table is never freed, so definitions handed out
// last until the process ends.
const table& registry() {
  static const table* t = [] {
    auto* m = new table;
    registerFamilies(*m);
    return m;
  }();
  return *t;
}

}  // namespace

Streamer registryStreamer() { return registry().streamer; }

const FuncDef* Find(std::string_view name) {
  // The alias is resolved before the search and needs no entry of its own. The search compares
  // exact bytes, so a lower-case name finds nothing.
  if (name == "AVG") name = "AVERAGE";
  const auto& defs = registry().defs;
  auto it = defs.find(name);
  return it == defs.end() ? nullptr : &it->second;
}

const formula::Lookup& FuncLookup() {
  static const formula::Lookup l = [](std::string_view name) -> const formula::Func* { return Find(name); };
  return l;
}

std::vector<const FuncDef*> Funcs() {
  std::vector<const FuncDef*> out;
  for (const auto& [name, d] : registry().defs) out.push_back(&d);
  return out;  // the map keeps byte order
}

// --- The value walk --------------------------------------------------------------------------------------------

std::optional<Value> each(const CallArgs& args, Reader& r, const Visitor& f, const Repeat& again) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto e = eachOf(args[i], r, f, again)) return e;
  }
  return std::nullopt;
}

// References and ranges are recognised from the node and read straight from the book; only other
// arguments are evaluated. A single referenced cell is passed on even when it is blank, so a
// visitor must cope with an empty value.
std::optional<Value> eachOf(Arg a, Reader& r, const Visitor& f, const Repeat& again) {
  const Node* n = r.refOf(a);
  if (!n || n->Is<formula::Empty>()) return std::nullopt;
  if (const auto* ref = n->As<formula::Ref>()) return f(r.book().Cell(ref->Sheet, ref->Addr), false);
  if (const auto* rg = n->As<formula::Range>()) {
    std::optional<Value> err;
    r.cells(rg->Sheet, rg->Rect, [&](Addr, const Value& v) {
      r.step();
      err = f(v, false);
      // Returning false stops the cell walk at the first error, which is kept in err.
      return !err;
    });
    return err;
  }
  Value v = r.wholeArg(a);
  if (const ArrayRef* arr = r.arrayOf(v)) {
    // An array is charged in one go, by its stored entries but by no more than PollEvery, whatever
    // its size.
    r.step(static_cast<std::uint32_t>(std::min<std::size_t>((*arr)->V.size(), PollEvery)));
    return eachEntry(**arr, f, again);
  }
  if (v.Kind == value::KindArray) return f(value::ErrValue, true);
  return f(v, true);
}

std::optional<Value> eachEntry(const Array& a, const Visitor& f, const Repeat& again) {
  for (const Value& v : a.V) {
    if (v.Kind == value::KindEmpty) continue;
    if (auto e = f(v, false)) return e;
  }
  if (a.Fill.Kind != value::KindEmpty) {
    // The entries with no stored value: an array of 5 by 2 with 3 by 2 stored leaves 10 - 6 = 4.
    // With a repeat callback, the Fill is then visited once and again gets 3. The test for rest
    // above zero keeps a fully stored array from visiting its Fill at all.
    std::int64_t rest = a.Rows * a.Cols - a.DRows * a.DCols;
    if (again && rest > 0) {
      if (auto e = f(a.Fill, false)) return e;
      again(rest - 1);
      return std::nullopt;
    }
    for (std::int64_t i = 0; i < rest; ++i) {
      if (auto e = f(a.Fill, false)) return e;
    }
  }
  return std::nullopt;
}

// --- Hook makers -----------------------------------------------------------------------------------------------

std::optional<Value> rangeAgg(Agg& agg, Reader& r, const Rect& rect, std::string_view sheet) {
  // The ready aggregate replaces agg instead of being merged into it, so it is taken only while
  // agg has counted nothing. Once a first range has added numbers, a second one goes through Fold.
  // The separate ready leaves agg untouched when the Book declines.
  if (agg.count == 0 && !agg.counting) {
    Agg ready;
    std::optional<Value> err;
    if (r.book().RangeAgg(sheet, rect, ready, err)) {
      agg = ready;
      return err;
    }
  }
  return r.book().Fold(sheet, rect, agg);
}

Hook aggregateFrom(Agg start, std::function<Value(const Agg&)> finish) {
  return [start, finish = std::move(finish)](const CallArgs& args, Reader& r) -> Value {
    // Each call works on its own copy, so the hook can be called again and starts afresh.
    Agg a = start;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Node* n = r.refOf(args[i]);
      if (const auto* rg = n ? n->As<formula::Range>() : nullptr) {
        if (auto e = rangeAgg(a, r, rg->Rect, rg->Sheet)) return *e;
        continue;
      }
      // Points at the value just visited, which is good only until the walk moves on; that
      // suffices because a repeat comes directly after its visit. A Fill of 5 over 4 unstored
      // entries becomes one Add and one AddAgain of 3.
      const Value* last = nullptr;
      bool lastDirect = false;
      auto e = eachOf(
          args[i], r,
          [&](const Value& v, bool direct) {
            last = &v;
            lastDirect = direct;
            return a.Add(v, direct);
          },
          [&](std::int64_t more) {
            if (last) a.AddAgain(*last, lastDirect, more);
          });
      if (e) return *e;
    }
    return finish(a);
  };
}

Hook counter(std::function<Value(const Agg&)> finish) { return aggregateFrom(CountingStart(), std::move(finish)); }

Hook numeric(std::function<Value(std::span<const double>, Reader&)> g) {
  return [g = std::move(g)](const CallArgs& args, Reader& r) -> Value {
    // Up to four arguments need no heap allocation. The span given to g points into this buffer or
    // into big, so g must not keep it after returning.
    double small[4];
    std::vector<double> big;
    std::size_t n = args.size();
    if (n > 4) big.resize(n);
    double* xs = n > 4 ? big.data() : small;
    for (std::size_t i = 0; i < n; ++i) {
      Value v = r.eval1(args[i]);
      // The first error ends the hook, and the arguments after it are not evaluated.
      if (v.Kind == value::KindError) return v;
      auto x = value::ToNum(v);
      if (!x) return x.error();
      xs[i] = *x;
    }
    return g(std::span<const double>(xs, n), r);
  };
}

std::function<Value(std::span<const double>, Reader&)> math1(double (*f)(double)) {
  return [f](std::span<const double> xs, Reader&) { return num(f(xs.empty() ? 0 : xs[0])); };
}

Hook constant(Value v) {
  return [v = std::move(v)](const CallArgs&, Reader&) { return v; };
}

std::expected<bool, Value> truth(const Value& v) {
  if (v.Kind == value::KindText) {
    if (v.Str.empty()) return false;
    // The length is compared in bytes before the case-insensitive comparison. Other texts fall
    // through to ToNum below, which decides whether they count as a number.
    if (v.Str.size() == 5 && unicode::EqualFold(v.Str, "FALSE")) return false;
    if (v.Str.size() == 4 && unicode::EqualFold(v.Str, "TRUE")) return true;
  }
  if (v.Kind == value::KindError) return std::unexpected(v);
  auto n = value::ToNum(v);
  if (!n) return std::unexpected(n.error());
  return *n != 0;
}

Hook logical(bool (*g)(std::int64_t, std::int64_t)) {
  return [g](const CallArgs& args, Reader& r) -> Value {
    std::int64_t trues = 0, counted = 0;
    // What the last visit added, for its repeats.
    std::int64_t lastTrue = 0, lastCounted = 0;
    auto visit = [&](const Value& v, bool direct) -> std::optional<Value> {
      // Cleared before any early return, so that repeats of a skipped value add nothing. For a
      // Fill of TRUE over 4 entries the visit counts one and again(3) adds three, giving 4 trues
      // of 4 counted.
      lastTrue = lastCounted = 0;
      if (v.Kind == value::KindError) return v;
      if (v.Kind == value::KindEmpty) return std::nullopt;
      if (v.Kind == value::KindText && !direct) return std::nullopt;
      auto t = truth(v);
      if (!t) return t.error();
      lastCounted = 1;
      lastTrue = *t ? 1 : 0;
      counted += lastCounted;
      trues += lastTrue;
      return std::nullopt;
    };
    auto again = [&](std::int64_t more) {
      counted += lastCounted * more;
      trues += lastTrue * more;
    };
    auto e = each(args, r, visit, again);
    if (e) return *e;
    // Checked before g runs, so g can rely on counted being at least 1.
    if (counted == 0) return value::ErrValue;
    return boolean(g(trues, counted));
  };
}

Hook rounder(numfmt::Rounding m) {
  return [m](const CallArgs& args, Reader& r) -> Value {
    // Read without looking at the argument count, so a function using this hook must require at
    // least one argument. Its error comes before any error in the places.
    auto x = numArg(args[0], r);
    if (!x) return x.error();
    auto places = intArg(args, 1, 0, r);
    if (!places) return places.error();
    // Clamped while still 64 bits wide: 5,000,000,000 places become 308 before the value is
    // narrowed to int.
    auto p = static_cast<int>(clampInt(*places, -308, 308));
    return num(numfmt::Round(p, m, *x));
  };
}

}  // namespace qel::functions
