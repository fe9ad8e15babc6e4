// Streamed evaluation: handing calls over paged ranges to the Book, computing handed-over calls, the cell budget,
// the call key and the windowed walks of the conditional functions.

#include "functions/stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

#include "base/fsum.h"
#include "base/numtext.h"
#include "functions/decimal_mode.h"
#include "functions/decimal_mode_internal.h"
#include "functions/registry.h"
#include "functions/remote.h"
#include "functions/sorter.h"
#include "functions/stream_internal.h"

namespace qel::functions {

namespace {

bool isBlank(const value::ValueView& v) {
  return v.Kind == value::KindEmpty || (v.Kind == value::KindText && v.Str.empty());
}

bool given(const CallArgs& args, std::size_t i) {
  if (i >= args.size()) return false;
  Arg a = args[i];
  return !a.omitted() || (a.f && a.f->stands(i));
}

// Only sheet ranges whose sheet exists stream; anything else takes the ordinary path.
bool streams(const Matrix& m) { return m.ref && !isErr(m.blank); }
bool allStream(std::span<const Matrix> ms) {
  return std::all_of(ms.begin(), ms.end(), [](const Matrix& m) { return streams(m); });
}
bool sameShape(const Matrix& a, const Matrix& b) { return a.rows == b.rows && a.cols == b.cols; }

// At each position where every criterion accepts its range's value (criteria ranges from index first of ms on),
// the value of ms[0] goes to acc when a number; an error there ends the walk.
std::optional<Value> sumWindows(Reader& r, std::span<const Matrix> ms, std::span<const Criterion> crits,
                                const Accumulate& acc) {
  std::optional<Value> err;
  windows(r, ms, [&](std::span<const WindowCells> bufs, std::int64_t n) {
    std::size_t len = static_cast<std::size_t>(n * ms[0].cols);
    for (std::size_t i = 0; i < len; ++i) {
      bool pass = true;
      for (std::size_t j = 0; j < crits.size() && pass; ++j) pass = crits[j].test(bufs[j + 1][i]);
      if (!pass) continue;
      const value::ValueView& v = bufs[0][i];
      if (v.Kind == value::KindNumber) {
        acc(v.Num);
      } else if (v.Kind == value::KindError) {
        err = v.value();
        return false;
      }
    }
    return true;
  });
  return err;
}

// The sum view and criteria of SUMIF and AVERAGEIF: the criterion range, its criterion and the view to sum (the
// given range from its top-left cell in the criterion range's shape, or the criterion range).
struct OneCrit {
  std::optional<Value> err;
  std::vector<Matrix> ms;  // target, criterion range
  Criterion crit;
};
OneCrit oneCrit(const CallArgs& args, Reader& r) {
  OneCrit o;
  Matrix crit = matrixArg(args[0], r);
  Value cv = r.eval1(args[1]);
  if (isErr(cv)) {
    o.err = std::move(cv);
    return o;
  }
  Matrix target = given(args, 2) ? matrixArg(args[2], r).resized(crit.rows, crit.cols) : crit;
  o.ms = {std::move(target), std::move(crit)};
  o.crit = newCriterion(cv);
  return o;
}

// The sum or average view and the criteria of SUMIFS and AVERAGEIFS.
std::expected<std::pair<std::vector<Matrix>, std::vector<Criterion>>, Value> manyCrit(const CallArgs& args, Reader& r) {
  Matrix target = matrixArg(args[0], r);
  auto cs = criteriaArgs(args, 1, r);
  if (!cs) return std::unexpected(cs.error());
  if (cs->ranges.empty() || !sameShape(cs->ranges[0], target)) return std::unexpected(value::ErrValue);
  std::vector<Matrix> ms{std::move(target)};
  for (Matrix& m : cs->ranges) ms.push_back(std::move(m));
  return std::pair{std::move(ms), std::move(cs->crits)};
}

Value averaged(std::span<const Matrix> ms, std::span<const Criterion> crits, Reader& r) {
  FSum s;
  std::int64_t n = 0;
  auto err = sumWindows(r, ms, crits, [&](double x) {
    s.Add(x);
    ++n;
  });
  if (err) return *err;
  if (n == 0) return ErrDiv0;
  return num(s.Mean(static_cast<double>(n)));
}

// A criterion's verdicts on the texts of one window, by where their bytes lie: cells that view the same bytes (a
// dictionary entry's text, shown by many rows) are judged once. Cleared for every window, whose cells' bytes stay
// put while it is read.
class textVerdicts {
 public:
  explicit textVerdicts(const Criterion& c) : c_(c) {}
  void clear() { seen_.fill(slot{}); }
  bool test(const value::ValueView& v) {
    if (v.Kind != value::KindText || v.Str.empty()) return c_.test(v);
    slot& s = seen_[(reinterpret_cast<std::uintptr_t>(v.Str.data()) * 0x9e3779b97f4a7c15ULL) >> 58];
    if (s.at != v.Str.data() || s.len != v.Str.size()) s = slot{v.Str.data(), v.Str.size(), c_.test(v)};
    return s.pass;
  }

 private:
  struct slot {
    const char* at = nullptr;
    std::size_t len = 0;
    bool pass = false;
  };
  const Criterion& c_;
  std::array<slot, 64> seen_{};
};

}  // namespace

// --- Streaming hooks: each takes the call when its views stream, else hands it to the definition's own hook ----

std::optional<Value> countStream(const CallArgs& args, Reader& r) {
  auto cs = criteriaArgs(args, 0, r);
  if (!cs) return cs.error();
  if (cs->ranges.empty()) return value::ErrValue;
  if (!allStream(cs->ranges)) return std::nullopt;
  std::int64_t count = 0;
  std::vector<textVerdicts> verdicts(cs->crits.begin(), cs->crits.end());
  std::int64_t read = windows(r, cs->ranges, [&](std::span<const WindowCells> bufs, std::int64_t n) {
    std::size_t len = static_cast<std::size_t>(n * cs->ranges[0].cols);
    for (textVerdicts& v : verdicts) v.clear();
    for (std::size_t i = 0; i < len; ++i) {
      bool pass = true;
      for (std::size_t j = 0; j < verdicts.size() && pass; ++j) pass = verdicts[j].test(bufs[j][i]);
      if (pass) ++count;
    }
    return true;
  });
  bool blankPasses =
      std::all_of(cs->crits.begin(), cs->crits.end(), [](const Criterion& c) { return c.test(value::ValueView{}); });
  if (blankPasses) count += cs->ranges[0].size() - read;
  return num(static_cast<double>(count));
}

namespace {

std::optional<Value> floatSum(StreamWalk (*walk)(const CallArgs&, Reader&, const Accumulate&), const CallArgs& args,
                              Reader& r) {
  FSum s;
  StreamWalk w = walk(args, r, [&s](double x) { s.Add(x); });
  if (!w.took) return std::nullopt;
  if (w.err) return w.err;
  return num(s.Total());
}

}  // namespace

std::optional<Value> sumIfWindows(const CallArgs& args, Reader& r) { return floatSum(sumIfStream, args, r); }

std::optional<Value> sumIfsWindows(const CallArgs& args, Reader& r) { return floatSum(sumIfsStream, args, r); }

std::optional<Value> averageIfStream(const CallArgs& args, Reader& r) {
  OneCrit o = oneCrit(args, r);
  if (o.err) return o.err;
  if (!allStream(o.ms) || !sameShape(o.ms[0], o.ms[1])) return std::nullopt;
  return averaged(o.ms, std::span<const Criterion>(&o.crit, 1), r);
}

std::optional<Value> averageIfsStream(const CallArgs& args, Reader& r) {
  auto mc = manyCrit(args, r);
  if (!mc) return mc.error();
  if (!allStream(mc->first)) return std::nullopt;
  return averaged(mc->first, mc->second, r);
}

std::optional<Value> blankStream(const CallArgs& args, Reader& r) {
  Matrix m = matrixArg(args[0], r);
  if (!streams(m)) return std::nullopt;
  std::int64_t blanks = 0;
  std::int64_t read =
      windows(r, std::span<const Matrix>(&m, 1), [&](std::span<const WindowCells> bufs, std::int64_t n) {
        std::size_t len = static_cast<std::size_t>(n * m.cols);
        for (std::size_t i = 0; i < len; ++i) {
          if (isBlank(bufs[0][i])) ++blanks;
        }
        return true;
      });
  return num(static_cast<double>(m.size() - read + blanks));
}

std::optional<Value> sumProductStream(const CallArgs& args, Reader& r) {
  FSum s;
  StreamWalk w = productStream(args, r, [&s](std::span<const double> xs) {
    double p = 1;
    for (double x : xs) p *= x;
    s.Add(p);
  });
  if (!w.took) return std::nullopt;
  if (w.err) return w.err;
  return num(s.Total());
}

namespace {

// The registry's definitions of the functions with a windowed path, that path in front of their own hook.
// Built once, like the registry; a streaming Reader is the only one that ever runs them.
const FuncDef* streamingDef(const FuncDef& d) {
  static const auto* table = [] {
    auto* t = new std::map<std::string_view, std::unique_ptr<const FuncDef>>;
    for (const FuncDef* base : Funcs()) {
      StreamHook hook = base->window;
      if (!hook) continue;
      FuncFields f = *base;
      f.eval = [hook, own = base->eval](const CallArgs& args, Reader& r) -> Value {
        if (r.stream()) {
          if (auto v = hook(args, r)) return *v;
        }
        return own(args, r);
      };
      t->emplace(base->Name, std::make_unique<const FuncDef>(std::move(f)));
    }
    return t;
  }();
  auto it = table->find(d.Name);
  return it == table->end() ? &d : it->second.get();
}

// --- Handing a call over ----------------------------------------------------------------------------------------

const formula::Range* pagedRange(Reader& r, Arg a) {
  const Node* n = r.refOf(a);
  const auto* rg = n ? n->As<formula::Range>() : nullptr;
  if (!rg || rg->Sheet.empty() || !r.book().Paged(rg->Sheet)) return nullptr;
  return rg;
}

std::optional<Value> streamed(Reader& r, const FuncDef& d, const CallArgs& args) {
  if (r.stream() || d.Remote() || d.binds != formula::BindNone || decOpArity(&d) != 0) return std::nullopt;
  // Every range must lie on a paged sheet, and at least one must be there.
  bool any = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Node* n = r.refOf(args[i]);
    if (!n || !n->Is<formula::Range>()) continue;
    if (!pagedRange(r, args[i])) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  StreamCall call{d.Name, IsDecimalDef(d), {}};
  // Inside element-wise evaluation a function of single values applies itself to every entry of a range it is
  // given (ABS over a column), and a function of arrays may read its range whole (SPLIT): the engine evaluates
  // the call in the same mode, rather than intersect the range with a cell it doesn't know.
  call.Lift = r.lift() > 0;
  call.Args.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const formula::Range* rg = pagedRange(r, args[i])) {
      call.Args.push_back(StreamArg{rg->Sheet, rg->Rect, Value{}});
      continue;
    }
    // A cell of a paged sheet goes as a one-cell range, so that a function taking a range from its top-left cell
    // (SUMIF's sum range) still gets a reference.
    const Node* n = r.refOf(args[i]);
    if (const auto* ref = n ? n->As<formula::Ref>() : nullptr;
        ref && !ref->Sheet.empty() && r.book().Paged(ref->Sheet)) {
      call.Args.push_back(StreamArg{ref->Sheet, Rect{ref->Addr, ref->Addr}, Value{}});
      continue;
    }
    Value v = r.wholeArg(args[i]);
    if (r.isHandle(v)) return std::nullopt;
    // An argument still waiting for its answer (a source's read, a judgement): the call's answer would be dropped
    // when the cell is computed again with it in hand, so the call waits too, asking nothing.
    if (v == Loading) return v;
    call.Args.push_back(StreamArg{{}, Rect{}, std::move(v)});
  }
  auto [v, arr] = r.book().Stream(call);
  if (!arr) return v;
  return r.result(std::move(arr));
}

// --- Computing a handed-over call ---------------------------------------------------------------------------------

// A value given ready: its kind, number and text as the arguments of a call that returns it.
const FuncDef& readyDef() {
  static const FuncDef d(
      FuncFields{.Name = "READY", .Min = 3, .Max = 3, .eval = [](const CallArgs& args, Reader&) -> Value {
                   const Node* n = args.nodes().data();
                   return Value{static_cast<value::Kind>(n[0].As<formula::Num>()->V), n[1].As<formula::Num>()->V,
                                n[2].As<formula::Str>()->V};
                 }});
  return d;
}

Node valueNode(const Value& v) {
  switch (v.Kind) {
    case value::KindNumber:
      return formula::Num{v.Num};
    case value::KindText:
      return formula::Str{v.Str};
    case value::KindBool:
      return formula::Bool{v.Num != 0};
    default:
      return formula::Call{&readyDef(),
                           {formula::Num{static_cast<double>(v.Kind)}, formula::Num{v.Num}, formula::Str{v.Str}}};
  }
}

std::string overBudget(std::string_view fn, const FuncDef& d, std::span<const StreamArg> args, Book& book,
                       std::int64_t budget) {
  if (d.streams) return {};
  if (d.order != OrderNone && !args.empty() && !args[0].Sheet.empty()) {
    bool plainRest = std::all_of(args.begin() + 1, args.end(), [](const StreamArg& a) { return a.Sheet.empty(); });
    if (plainRest && (d.order == OrderFirst || args.size() == 1)) return {};
  }
  std::int64_t count = 0, most = -1;
  std::string_view sheet;
  for (const StreamArg& a : args) {
    if (a.Sheet.empty()) continue;
    Book::Used u = book.Bounds(a.Sheet, a.R);
    if (!u.any) continue;
    std::int64_t n = (u.used.To.Row - u.used.From.Row + 1) * (u.used.To.Col - u.used.From.Col + 1);
    count += n;
    if (n > most) {
      most = n;
      sheet = a.Sheet;
    }
  }
  if (budget >= count) return {};
  return fmt::format(
      "Raise max-cells to {} for {} over {}. It is {}, and {} holds what it reads; SUMIFS, MEDIAN, XLOOKUP and the "
      "like stream a source of any size.",
      grouped(count), fn, sheet, grouped(budget), fn);
}

// Why a call's array was refused, naming the call with its ranges as a formula writes them.
std::string tooLarge(std::string_view fn, std::span<const StreamArg> args, bool held, bool text) {
  std::string call = std::string(fn) + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) call += ",";
    const StreamArg& a = args[i];
    call += a.Sheet.empty() ? a.V.String() : formula::Qualified(a.Sheet, a.R);
  }
  call += ")";
  if (held)
    return fmt::format("Arrays too large to hold (more than {} MB in one formula) in {}", MaxHeldArrays >> 20, call);
  if (text)
    return fmt::format("Array too large to build (more than {} MB of text) in {}", MaxArrayText >> 20, call);
  return fmt::format("Array too large to build (more than {} values) in {}", MaxArray, call);
}

void keyStr(std::string& out, std::string_view s) {
  out += numtext::Int(static_cast<std::int64_t>(s.size()));
  out += ':';
  out += s;
}

}  // namespace

void registerStream(Family& f) { f.setStreamer(streamed); }

std::string grouped(std::int64_t n) {
  auto mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Key(const StreamCall& c) {
  std::string out = c.Fn;
  if (c.Dec) out += "#dec";
  if (c.Lift) out += "#arr";
  for (const StreamArg& a : c.Args) {
    out += '\x1f';
    if (!a.Sheet.empty()) {
      out += 'r';
      keyStr(out, a.Sheet);
      out += '\x1e';
      out += fmt::format("{}:{}:{}:{}", a.R.From.Col, a.R.From.Row, a.R.To.Col, a.R.To.Row);
      continue;
    }
    out += 'v';
    out += numtext::Int(static_cast<std::int64_t>(a.V.Kind));
    out += '\x1e';
    out += numtext::Shortest(a.V.Num);
    out += '\x1e';
    // An empty text writes nothing; any other begins with its length, so the key never runs into the next part.
    if (!a.V.Str.empty()) keyStr(out, a.V.Str);
  }
  return out;
}

StreamResult EvalStream(std::string_view fn, bool dec, std::span<const StreamArg> args, Book& book,
                        std::int64_t cells, bool lift) {
  const FuncDef* d = Find(fn);
  if (!d) return StreamResult{ErrName, nullptr, {}};
  const FuncDef* def = nullptr;
  if (dec) def = DecimalDef(d->Name);
  if (!def) def = streamingDef(*d);
  if (std::string msg = overBudget(fn, *d, args, book, cells); !msg.empty()) {
    return StreamResult{value::ErrValue, nullptr, std::move(msg)};
  }
  formula::Nodes nodes;
  nodes.reserve(args.size());
  constexpr formula::Abs abs = formula::AbsCol | formula::AbsRow;
  for (const StreamArg& a : args) {
    if (!a.Sheet.empty()) {
      nodes.push_back(formula::Range{a.R, {abs, abs}, a.Sheet});
    } else {
      nodes.push_back(valueNode(a.V));
    }
  }
  std::int64_t depth = 0;
  Reader r(book, depth, true);
  Node call = formula::Call{def, std::move(nodes)};
  Node top = lift ? Node(formula::Call{&ArrayFormula(), formula::Nodes{call}}) : call;
  std::uint64_t refused = ArraysRefused(), text = TextArraysRefused(), held = HeldArraysRefused();
  Value v = evalTop(top, r, Addr{}, true);
  // "#VALUE!" says nothing of why, and the refusal was counted on this thread, not the workbook's: the message
  // says it as the workbook says it of an array its own operators would not build.
  std::string why;
  if (v == value::ErrValue && ArraysRefused() != refused) why = tooLarge(fn, args, HeldArraysRefused() != held,
                                                                          TextArraysRefused() != text);
  return StreamResult{std::move(v), r.Spilled(), std::move(why)};
}

// --- Windows ------------------------------------------------------------------------------------------------------

void window(const Matrix& m, Reader& r, std::int64_t off, std::int64_t n, std::vector<Value>& buf) {
  buf.assign(static_cast<std::size_t>(n * m.cols), Value{});
  std::int64_t first = m.origin.Row + off;
  Rect rect{Addr{m.origin.Col, first}, Addr{m.origin.Col + m.cols - 1, first + n - 1}};
  r.cells(m.sheet, rect, [&](Addr a, const Value& v) {
    buf[static_cast<std::size_t>((a.Row - first) * m.cols + (a.Col - m.origin.Col))] = v;
    return true;
  });
}

std::int64_t windows(Reader& r, std::span<const Matrix> ms,
                     const std::function<bool(std::span<const WindowCells>, std::int64_t n)>& visit) {
  std::int64_t rows = 0;
  for (const Matrix& m : ms) rows = std::max(rows, std::min(m.rows, m.dataRows));
  struct reading {
    std::unique_ptr<RangeRows> bulk;
    std::vector<Value> vals;
    std::vector<value::ValueView> views;
  };
  std::vector<reading> rd(ms.size());
  if (rows > 0) {
    for (std::size_t k = 0; k < ms.size(); ++k) {
      const Matrix& m = ms[k];
      Rect rect{m.origin, Addr{m.origin.Col + m.cols - 1, m.origin.Row + rows - 1}};
      rd[k].bulk = r.book().Rows(m.sheet, rect);
    }
  }
  std::vector<WindowCells> bufs(ms.size());
  for (std::int64_t off = 0; off < rows; off += WindowRows) {
    std::int64_t n = std::min(WindowRows, rows - off);
    for (std::size_t k = 0; k < ms.size(); ++k) {
      reading& d = rd[k];
      const auto len = static_cast<std::size_t>(n * ms[k].cols);
      if (d.bulk) {
        WindowCells got = d.bulk->Next(n);
        if (got.size() == len) {
          bufs[k] = got;
          continue;
        }
        // Past the rows its book holds a view reads empty.
        d.views.assign(got.begin(), got.end());
      } else {
        window(ms[k], r, off, n, d.vals);
        d.views.clear();
        for (const Value& v : d.vals) d.views.emplace_back(v);
      }
      d.views.resize(len);
      bufs[k] = d.views;
    }
    if (!visit(bufs, n)) break;
  }
  return ms.empty() ? 0 : ms[0].cols * rows;
}

// --- Streamed term walks ------------------------------------------------------------------------------------------

namespace {

// SUMIF's terms streamed, or AVERAGEIF's (strict false: a view of another shape is left to the definition).
StreamWalk oneCritStream(const CallArgs& args, Reader& r, const Accumulate& add, bool strict) {
  OneCrit o = oneCrit(args, r);
  if (o.err) return StreamWalk{true, o.err};
  if (!sameShape(o.ms[0], o.ms[1])) return strict ? StreamWalk{true, value::ErrValue} : StreamWalk{};
  if (!allStream(o.ms)) return {};
  return StreamWalk{true, sumWindows(r, o.ms, std::span<const Criterion>(&o.crit, 1), add)};
}

}  // namespace

StreamWalk sumIfStream(const CallArgs& args, Reader& r, const Accumulate& add) {
  return oneCritStream(args, r, add, true);
}

StreamWalk averageIfStreamed(const CallArgs& args, Reader& r, const Accumulate& add) {
  return oneCritStream(args, r, add, false);
}

StreamWalk sumIfsStream(const CallArgs& args, Reader& r, const Accumulate& add) {
  auto mc = manyCrit(args, r);
  if (!mc) return StreamWalk{true, mc.error()};
  if (!allStream(mc->first)) return {};
  return StreamWalk{true, sumWindows(r, mc->first, mc->second, add)};
}

StreamWalk productStream(const CallArgs& args, Reader& r, const std::function<void(std::span<const double>)>& row) {
  std::vector<Matrix> ms;
  ms.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    ms.push_back(matrixArg(args[i], r));
    if (!sameShape(ms.back(), ms.front())) return StreamWalk{true, value::ErrValue};
  }
  if (!allStream(ms)) return {};
  std::optional<Value> err;
  std::vector<double> xs(ms.size());
  windows(r, ms, [&](std::span<const WindowCells> bufs, std::int64_t n) {
    std::size_t len = static_cast<std::size_t>(n * ms[0].cols);
    for (std::size_t i = 0; i < len; ++i) {
      for (std::size_t k = 0; k < ms.size(); ++k) {
        const value::ValueView& v = bufs[k][i];
        if (v.Kind == value::KindError) {
          err = v.value();
          return false;
        }
        xs[k] = v.Kind == value::KindNumber || v.Kind == value::KindBool ? v.Num : 0;
      }
      row(xs);
    }
    return true;
  });
  return StreamWalk{true, std::move(err)};
}

}  // namespace qel::functions
