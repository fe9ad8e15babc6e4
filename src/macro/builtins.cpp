// The 25 functions a macro calls besides the language's own. Each unpacks and checks its arguments, converts
// values between the script and the workbook before the host is called (so a refused conversion changes
// nothing), and makes exactly one host call; offset computes a reference without the host.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/numtext.h"
#include "base/quote.h"
#include "formula/ref.h"
#include "macro/macro_internal.h"

namespace qel::macro {

namespace detail {

std::string generalFloat(double f) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(sci.ptr - buf));
  std::size_t e = s.find('e');
  int exp = 0;
  // from_chars reads a minus sign but not a plus, so the "+" of "1.5e+00" is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) {
    std::string mant(s.substr(0, e));
    std::string out = mant + "e" + (exp < 0 ? "-" : "+");
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    return out + std::to_string(a);
  }
  // The fixed form is asked for just in this small range, where it fits the 64 bytes; 1e300 would
  // need 301 digits.
  auto fix = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(fix.ptr - buf));
}

// Gives the text that goes to the host for one value, and is shared by set, enter and run; fname
// puts the calling function's name into the message. None becomes an empty text. A list, tuple or
// dict is refused, so callers that accept those must branch off before calling.
Result<std::string> input(std::string_view fname, const starlark::Value& v) {
  using starlark::Kind;
  switch (v.kind()) {
    case Kind::None:
      return std::string();
    case Kind::String:
      return v.AsString();
    case Kind::Int:
      return numtext::Int(v.AsInt());
    case Kind::Bool:
      return std::string(v.AsBool() ? "TRUE" : "FALSE");
    case Kind::Float:
      if (!std::isfinite(v.AsFloat())) return Fail("{}: {} can't go in a cell", fname, starlark::Repr(v));
      return generalFloat(v.AsFloat());
    default:
      return Fail("{}: a cell takes a number, text, True, False or None, not {}", fname, starlark::TypeName(v));
  }
}

}  // namespace detail

namespace {

using starlark::Args;
using starlark::Param;
using starlark::Thread;
using starlark::UnpackArgs;
using SValue = starlark::Value;

constexpr std::array<std::string_view, 7> kJumps = {"up", "down", "left", "right", "home", "start", "end"};

// Picks the script type by the alternative the variant holds. An empty cell gives the default
// value, the same one that none returns for functions without a result.
SValue toValue(const CellValue& c) {
  struct {
    SValue operator()(std::monostate) const { return SValue(); }
    SValue operator()(const std::string& s) const { return SValue::String(s); }
    SValue operator()(bool b) const { return SValue::Bool(b); }
    SValue operator()(double d) const {
      constexpr double limit = 9007199254740992.0;  // 2^53: integers below it are exact
      // A whole number comes back as an int, so 3.0 reads as 3, while 2.5 stays a float. The
      // finite and range tests come before the cast, since casting a double that doesn't fit int64
      // is undefined.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < limit) return SValue::Int(std::int64_t(d));
      return SValue::Float(d);
    }
  } visit;
  return std::visit(visit, c);
}

// One cell read through a reference without ":" is a bare value; anything else rows of values.
template <typename T, typename Conv>
SValue shape(const std::vector<std::vector<T>>& rows, std::string_view ref, Conv conv) {
  // If B2 holds 5, "B2" gives 5 while "B2:B2" gives [[5]], so a script that asks for a range can
  // loop over rows whatever the range's size.
  if (rows.size() == 1 && rows[0].size() == 1 && ref.find(':') == std::string_view::npos) return conv(rows[0][0]);
  std::vector<SValue> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<SValue> r;
    r.reserve(row.size());
    for (const T& c : row) r.push_back(conv(c));
    out.push_back(SValue::List(std::move(r)));
  }
  return SValue::List(std::move(out));
}

std::unexpected<qel::Error> failed(const Status& st) { return std::unexpected(st.error()); }

// The caller has checked that v is a list. The shape of all rows is checked before a cell is
// converted, so a stray number among the rows is reported ahead of a bad cell. [["x", True],
// [None, 2.5]] becomes {"x", "TRUE"} and {"", "2.5"}; rows may differ in length here.
Result<TextRows> inputRows(const SValue& v) {
  TextRows rows;
  rows.reserve(v.Len());
  for (std::size_t i = 0; i < v.Len(); ++i) {
    SValue row = v.At(i);
    if (row.kind() != starlark::Kind::List) return Fail("set: a range takes a list of rows, e.g. [[1, 2], [3, 4]]");
  }
  for (std::size_t i = 0; i < v.Len(); ++i) {
    SValue row = v.At(i);
    std::vector<std::string> r;
    r.reserve(row.Len());
    for (std::size_t j = 0; j < row.Len(); ++j) {
      auto in = detail::input("set", row.At(j));
      if (!in) return std::unexpected(std::move(in.error()));
      r.push_back(std::move(*in));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// The reference moved by cols and rows, computed without the host.
Result<std::string> offset(std::string_view ref, std::int64_t cols, std::int64_t rows) {
  formula::SheetSplit split = formula::SplitSheet(ref);
  std::string_view rest = split.Rest;
  // A single cell serves as both corners, so the steps below handle one case.
  std::string_view a = rest, b = rest;
  // Corners may be joined by ".." or ":", but a range is written back with ":".
  if (std::size_t dots = rest.find(".."); dots != std::string_view::npos) {
    a = rest.substr(0, dots);
    b = rest.substr(dots + 2);
  } else if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    a = rest.substr(0, colon);
    b = rest.substr(colon + 1);
  }
  auto from = formula::ParseAddr(a);
  auto to = formula::ParseAddr(b);
  if (!from || !to) return Fail("offset: not a cell or range: {}", ref);
  formula::Rect r = formula::NewRect(*from, *to);
  // Indexes count from 0 and max itself is out: column 3 moved by -3 gives 0 and passes, by -4
  // gives -1 and is refused.
  auto off = [&](std::int64_t v, std::int64_t d, std::int64_t max) { return v + d >= 0 && v + d < max; };
  // Both corners are tested, as a move may take one off the sheet while the other stays on it; the
  // range is then refused and not clipped.
  if (!off(r.From.Col, cols, formula::MaxCols) || !off(r.To.Col, cols, formula::MaxCols) ||
      !off(r.From.Row, rows, formula::MaxRows) || !off(r.To.Row, rows, formula::MaxRows))
    return Fail("offset: {} moved by {}, {} is off the sheet", ref, cols, rows);
  formula::Addr f{r.From.Col + cols, r.From.Row + rows}, t{r.To.Col + cols, r.To.Row + rows};
  std::string out = formula::RefString(f, 0);
  // Equal corners are written once, so a one-cell range comes back as a single cell.
  if (!(f == t)) out += ":" + formula::RefString(t, 0);
  if (!split.Sheet.empty()) out = formula::QuoteSheet(split.Sheet) + "!" + out;
  return out;
}

// A builtin: its name, and its body given the run.
using Body = std::function<Result<SValue>(Run&, const Args&)>;

struct Def {
  const char* name;
  Body body;
};

// Hands op to the run, which supplies the Host, and passes op's status back through st. op and its
// caller share locals by reference, so this works only as long as r.host has finished op by the
// time it returns.
Status call(Run& r, const std::function<Status(Host&)>& op) {
  Status st = Ok();
  r.host([&](Host& h) { st = op(h); });
  return st;
}

// A text from an operation that cannot fail.
SValue text(Run& r, const std::function<std::string(Host&)>& op) {
  std::string out;
  (void)call(r, [&](Host& h) {
    out = op(h);
    return Ok();
  });
  return SValue::String(std::move(out));
}

// The common ending of functions that have no result: an error passes through and success gives
// None.
Result<SValue> none(const Status& st) {
  if (!st) return failed(st);
  return SValue();
}

// An entry repeats its name in UnpackArgs, which uses it in error messages, so the two are to be
// kept alike. A "?" after a parameter's name makes it optional; when it is left out, the variable
// keeps the value it was declared with. The vector is never changed once built, and builtins
// relies on that when it keeps references to the bodies.
const std::vector<Def>& table() {
  static const std::vector<Def> defs = {
      {"get",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref;
         QEL_TRY(UnpackArgs("get", a, {{"ref", &ref}}));
         ValueRows rows;
         QEL_TRY(call(r, [&](Host& h) -> Status {
           auto v = h.Values(ref);
           if (!v) return std::unexpected(std::move(v.error()));
           rows = std::move(*v);
           return Ok();
         }));
         return shape(rows, ref, toValue);
       }},
      {"get_formula",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref;
         QEL_TRY(UnpackArgs("get_formula", a, {{"ref", &ref}}));
         TextRows rows;
         QEL_TRY(call(r, [&](Host& h) -> Status {
           auto v = h.Formulas(ref);
           if (!v) return std::unexpected(std::move(v.error()));
           rows = std::move(*v);
           return Ok();
         }));
         return shape(rows, ref, [](const std::string& s) { return SValue::String(s); });
       }},
      {"set",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref;
         SValue value;
         QEL_TRY(UnpackArgs("set", a, {{"ref", &ref}, {"value", &value}}));
         // A list means rows, even for a single cell: [[1]]. Any other kind goes through input,
         // which refuses a tuple or a dict.
         if (value.kind() == starlark::Kind::List) {
           auto rows = inputRows(value);
           if (!rows) return std::unexpected(std::move(rows.error()));
           return none(call(r, [&](Host& h) { return h.SetInputs(ref, *rows); }));
         }
         auto in = detail::input("set", value);
         if (!in) return std::unexpected(std::move(in.error()));
         return none(call(r, [&](Host& h) { return h.SetInput(ref, *in); }));
       }},
      {"set_formula",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref, formula;
         QEL_TRY(UnpackArgs("set_formula", a, {{"ref", &ref}, {"formula", &formula}}));
         // "A1+1" is sent as "=A1+1", and "=A1+1" as it stands; an empty text becomes "=".
         if (!formula.starts_with("=")) formula.insert(0, "=");
         return none(call(r, [&](Host& h) { return h.SetFormula(ref, formula); }));
       }},
      {"clear",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref;
         QEL_TRY(UnpackArgs("clear", a, {{"ref?", &ref}}));
         return none(call(r, [&](Host& h) { return h.Clear(ref); }));
       }},
      {"number_format",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref, kind, pattern;
         // Taken as a raw value so that a missing or None decimals can be told from 0.
         SValue decimals;
         QEL_TRY(UnpackArgs("number_format", a,
                            {{"ref", &ref}, {"kind", &kind}, {"decimals?", &decimals}, {"pattern?", &pattern}}));
         // -1 stands for no decimals given; 0 is a valid count.
         std::int64_t d = -1;
         if (!decimals.IsNone()) {
           // The kind is tested first because AsInt is meant for ints. True is refused too, as
           // Bool is a kind of its own.
           if (decimals.kind() != starlark::Kind::Int || decimals.AsInt() < 0 ||
               decimals.AsInt() > std::numeric_limits<std::int32_t>::max())
             return Fail("number_format: decimals is a whole number from 0, not {}", starlark::Repr(decimals));
           d = decimals.AsInt();
         }
         return none(call(r, [&](Host& h) { return h.SetNumberFormat(ref, kind, d, pattern); }));
       }},
      {"get_number_format",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref;
         QEL_TRY(UnpackArgs("get_number_format", a, {{"ref", &ref}}));
         std::string kind;
         QEL_TRY(call(r, [&](Host& h) -> Status {
           auto f = h.NumberFormat(ref);
           if (!f) return std::unexpected(std::move(f.error()));
           kind = f->Kind;
           return Ok();
         }));
         return SValue::String(kind);
       }},
      {"selection",
       [](Run& r, const Args& a) -> Result<SValue> {
         QEL_TRY(UnpackArgs("selection", a, {}));
         // Selection() returns a pair; this is its first part, and active_cell gives the second.
         return text(r, [](Host& h) { return h.Selection().first; });
       }},
      {"active_cell",
       [](Run& r, const Args& a) -> Result<SValue> {
         QEL_TRY(UnpackArgs("active_cell", a, {}));
         return text(r, [](Host& h) { return h.Selection().second; });
       }},
      {"select",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string ref, active;
         QEL_TRY(UnpackArgs("select", a, {{"ref", &ref}, {"active?", &active}}));
         return none(call(r, [&](Host& h) { return h.Select(ref, active); }));
       }},
      {"move",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::int64_t cols = 0, rows = 0;
         QEL_TRY(UnpackArgs("move", a, {{"cols?", &cols}, {"rows?", &rows}}));
         return none(call(r, [&](Host& h) { return h.Move(cols, rows); }));
       }},
      {"extend",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::int64_t cols = 0, rows = 0;
         std::string whole;
         QEL_TRY(UnpackArgs("extend", a, {{"cols?", &cols}, {"rows?", &rows}, {"whole?", &whole}}));
         if (!whole.empty() && whole != "columns" && whole != "rows")
           return Fail("extend: whole is \"columns\" or \"rows\", not {}", Quote(whole));
         return none(call(r, [&](Host& h) { return h.Extend(cols, rows, whole); }));
       }},
      {"jump",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string to;
         bool extend = false;
         QEL_TRY(UnpackArgs("jump", a, {{"to", &to}, {"extend?", &extend}}));
         // The match is exact, so "Up" is refused, and the message lists the accepted words from
         // the same array.
         if (std::find(kJumps.begin(), kJumps.end(), to) == kJumps.end())
           return Fail("jump: to is one of {}, not {}", fmt::join(kJumps, ", "), Quote(to));
         return none(call(r, [&](Host& h) { return h.Jump(to, extend); }));
       }},
      {"enter",
       [](Run& r, const Args& a) -> Result<SValue> {
         // A raw value, so enter takes numbers, True, False and None as set does; None enters an
         // empty text.
         SValue text;
         bool fill = false;
         std::string origin;
         QEL_TRY(UnpackArgs("enter", a, {{"text", &text}, {"fill?", &fill}, {"origin?", &origin}}));
         auto in = detail::input("enter", text);
         if (!in) return std::unexpected(std::move(in.error()));
         return none(call(r, [&](Host& h) { return h.Enter(*in, fill, origin); }));
       }},
      {"paste_text",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string text;
         QEL_TRY(UnpackArgs("paste_text", a, {{"text", &text}}));
         return none(call(r, [&](Host& h) { return h.PasteText(text); }));
       }},
      {"sheets",
       [](Run& r, const Args& a) -> Result<SValue> {
         QEL_TRY(UnpackArgs("sheets", a, {}));
         std::vector<std::string> names;
         (void)call(r, [&](Host& h) {
           names = h.Sheets();
           return Ok();
         });
         std::vector<SValue> out;
         out.reserve(names.size());
         for (std::string& n : names) out.push_back(SValue::String(std::move(n)));
         return SValue::List(std::move(out));
       }},
      {"active_sheet",
       [](Run& r, const Args& a) -> Result<SValue> {
         QEL_TRY(UnpackArgs("active_sheet", a, {}));
         return text(r, [](Host& h) { return h.ActiveSheet(); });
       }},
      {"activate_sheet",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string name;
         QEL_TRY(UnpackArgs("activate_sheet", a, {{"name", &name}}));
         return none(call(r, [&](Host& h) { return h.ActivateSheet(name); }));
       }},
      {"add_sheet",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string name;
         QEL_TRY(UnpackArgs("add_sheet", a, {{"name?", &name}}));
         // The name returned is the one the host reports for the new sheet, which is how a script
         // learns it when name is left out.
         std::string made;
         QEL_TRY(call(r, [&](Host& h) -> Status {
           auto n = h.AddSheet(name);
           if (!n) return std::unexpected(std::move(n.error()));
           made = std::move(*n);
           return Ok();
         }));
         return SValue::String(made);
       }},
      {"move_sheet",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::int64_t position = 0;
         QEL_TRY(UnpackArgs("move_sheet", a, {{"position", &position}}));
         return none(call(r, [&](Host& h) { return h.MoveSheet(position); }));
       }},
      {"run",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string id;
         SValue answer;
         QEL_TRY(UnpackArgs("run", a, {{"id", &id}, {"answer?", &answer}}));
         // Three outcomes: no answer or None leaves this empty, a list, tuple or dict is sent as
         // JSON, and a plain value as cell text, so True arrives as "TRUE". An answer of "" still
         // counts as given: the optional then holds an empty text.
         std::optional<std::string> text;
         using starlark::Kind;
         if (answer.kind() == Kind::List || answer.kind() == Kind::Tuple || answer.kind() == Kind::Dict) {
           auto j = AnswerJSON(answer);
           if (!j) return std::unexpected(std::move(j.error()));
           text = std::move(*j);
         } else if (!answer.IsNone()) {
           auto in = detail::input("run", answer);
           if (!in) return std::unexpected(std::move(in.error()));
           text = std::move(*in);
         }
         return none(call(r, [&](Host& h) { return h.Run(id, text); }));
       }},
      {"set_width",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string cols;
         std::int64_t width = 0;
         QEL_TRY(UnpackArgs("set_width", a, {{"cols", &cols}, {"width", &width}}));
         return none(call(r, [&](Host& h) { return h.SetWidth(cols, width); }));
       }},
      {"set_height",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string rows;
         std::int64_t height = 0;
         QEL_TRY(UnpackArgs("set_height", a, {{"rows", &rows}, {"height", &height}}));
         return none(call(r, [&](Host& h) { return h.SetHeight(rows, height); }));
       }},
      {"fill",
       [](Run& r, const Args& a) -> Result<SValue> {
         std::string to;
         std::int64_t rows = 0, cols = 0;
         QEL_TRY(UnpackArgs("fill", a, {{"to?", &to}, {"rows?", &rows}, {"cols?", &cols}}));
         // A count of 0 is the same as one left out, so fill(rows=0) is refused as naming nothing.
         bool byLines = rows != 0 || cols != 0;
         // The first test refuses a call when to and the counts are both given or both missing, as
         // its two sides are then equal: fill() compares true with true. fill(rows=2) compares
         // true with false and passes. The second test refuses rows and cols together.
         if (to.empty() == !byLines || (rows != 0 && cols != 0))
           return Fail("fill: give either to, or one of rows and cols");
         return none(call(r, [&](Host& h) { return h.Fill(to, rows, cols); }));
       }},
      {"offset",
       [](Run&, const Args& a) -> Result<SValue> {
         std::string ref;
         std::int64_t cols = 0, rows = 0;
         QEL_TRY(UnpackArgs("offset", a, {{"ref", &ref}, {"cols?", &cols}, {"rows?", &rows}}));
         auto moved = offset(ref, cols, rows);
         if (!moved) return std::unexpected(std::move(moved.error()));
         return SValue::String(std::move(*moved));
       }},
  };
  return defs;
}

}  // namespace

namespace detail {

// Makes the names a script can call, bound to this run. r is held by reference, so the dictionary
// and the functions taken from it must not be used once the run is gone.
starlark::StringDict builtins(Run& r) {
  starlark::StringDict out;
  for (const Def& d : table()) {
    // Refers into the static table, which stays in place after this loop; the closure would dangle
    // if it referred to a local copy of the body.
    const Body& body = d.body;
    out[d.name] = starlark::NewBuiltin(d.name, [&r, &body](Thread&, const Args& a) { return body(r, a); });
  }
  return out;
}

}  // namespace detail

}  // namespace qel::macro
