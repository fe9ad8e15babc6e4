// The logic family (IFS, SWITCH, XOR, IFNA and the kind tests) and HYPERLINK.

#include "functions/args.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"

namespace qel::functions {

namespace {

// Implements conditional functions that evaluate their arguments one at a time, so a branch not
// taken is never computed and its errors never show. Tests go through truth or a comparison of
// kinds, and the chosen argument is returned through the reader's eval. The kind tests share one
// hook built around a predicate, and the two register functions put everything into a Family.
bool isNA(const Value& v) { return v.Kind == value::KindError && v.Str == value::ErrNA.Str; }

Value ifs(const CallArgs& args, Reader& r) {
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    auto t = truth(r.eval1(args[i]));
    if (!t) return t.error();
    // Later pairs are left unevaluated: IFS(FALSE, 1/0, TRUE, 5) gives 5.
    if (*t) return r.eval(args[i + 1]);
  }
  return value::ErrNA;
}

Value switchCase(const CallArgs& args, Reader& r) {
  Value x = r.eval1(args[0]);
  if (x.Kind == value::KindError) return x;
  std::size_t i = 1;
  for (; i + 1 < args.size(); i += 2) {
    Value c = r.eval1(args[i]);
    if (c.Kind == value::KindError) return c;
    // Values of different kinds never match, so 1 does not equal TRUE, unless one side is empty;
    // then Compare decides.
    bool kinds = x.Kind == value::KindEmpty || c.Kind == value::KindEmpty || x.Kind == c.Kind;
    if (kinds && value::Compare(x, c) == 0) return r.eval(args[i + 1]);
  }
  // An argument left without a partner is the default. With four arguments i stops at 3 and
  // args[3] is returned; with three it also stops at 3, past the end, and the result is ErrNA.
  if (i < args.size()) return r.eval(args[i]);
  return value::ErrNA;
}

Value ifNA(const CallArgs& args, Reader& r) {
  Value v = r.eval(args[0]);
  if (isNA(v)) return r.eval(args[1]);
  return v;
}

// The test receives errors like any other value, so they yield TRUE or FALSE instead of passing
// through.
Hook is(bool (*test)(const Value&)) {
  return [test](const CallArgs& args, Reader& r) { return boolean(test(r.eval(args[0]))); };
}

Value hyperlink(const CallArgs& args, Reader& r) {
  auto url = textArg(args[0], r);
  if (!url) return url.error();
  if (args.size() > 1 && !args[1].omitted()) {
    auto label = textArg(args[1], r);
    if (!label) return label.error();
    // An empty label falls back to the url. The url was read first, so its error wins even when a
    // label is given.
    if (!label->empty()) return str(std::move(*label));
  }
  return str(std::move(*url));
}

// Looks at the value arguments (1, 3, 5 and so on) without testing conditions, so the format does
// not depend on which branch is taken. Automatic and text formats are passed over for a later,
// more specific one.
FormatHook ifsFormat() {
  return [](std::span<const Node> args, const FormatOfNode& of) {
    for (std::size_t i = 1; i < args.size(); i += 2) {
      value::Format f = of(args[i]);
      if (!f.IsZero() && f.Kind != value::FormatKind::Auto && f.Kind != value::FormatKind::Text) return f;
    }
    return value::Format{};
  };
}

}  // namespace

void registerLogic(Family& f) {
  f.add({.Name = "IFS", .Args = "condition1, value1, [condition2, value2, ...]",
         .Desc = "The value of the first true condition", .Min = 2, .Max = -1, .step = 2, .eval = ifs,
         .format = ifsFormat(), .arrays = ArrAware, .xlsxPrefix = "_xlfn."});
  f.add({.Name = "SWITCH", .Args = "expression, case1, value1, [case2, value2, ...], [default]",
         .Desc = "The value for the first case equal to an expression", .Min = 3, .Max = -1, .eval = switchCase,
         .arrays = ArrAware, .xlsxPrefix = "_xlfn."});
  // Only the count of true arguments matters: three give TRUE, two give FALSE.
  f.add({.Name = "XOR", .Args = "logical1, [logical2, ...]", .Desc = "TRUE if an odd number of arguments are true",
         .Min = 1, .Max = -1, .eval = logical([](std::int64_t t, std::int64_t) { return t % 2 == 1; }),
         .xlsxPrefix = "_xlfn."});
  f.add({.Name = "IFNA", .Args = "value, value_if_na", .Desc = "A fallback when a value is #N/A", .Min = 2, .Max = 2,
         .eval = ifNA, .format = inherit(), .arrays = ArrAware, .xlsxPrefix = "_xlfn.", .role = RoleIfNa});
  // Captures f by reference, which is fine as it is used only within this function.
  auto kind = [&](const char* name, const char* desc, bool (*test)(const Value&)) {
    f.add({.Name = name, .Args = "value", .Desc = desc, .Min = 1, .Max = 1, .eval = is(test)});
  };
  kind("ISBLANK", "TRUE if a cell is empty", [](const Value& v) { return v.Kind == value::KindEmpty; });
  kind("ISNUMBER", "TRUE if a value is a number", [](const Value& v) { return v.Kind == value::KindNumber; });
  kind("ISTEXT", "TRUE if a value is text", [](const Value& v) { return v.Kind == value::KindText; });
  kind("ISLOGICAL", "TRUE if a value is TRUE or FALSE", [](const Value& v) { return v.Kind == value::KindBool; });
  kind("ISERROR", "TRUE if a value is any error", [](const Value& v) { return v.Kind == value::KindError; });
  kind("ISERR", "TRUE if a value is an error other than #N/A",
       [](const Value& v) { return v.Kind == value::KindError && !isNA(v); });
  kind("ISNA", "TRUE if a value is #N/A", isNA);
}

void registerHyperlink(Family& f) {
  f.add({.Name = "HYPERLINK", .Args = "url, [link_label]", .Desc = "A link that opens url, shown as its label",
         .Min = 1, .Max = 2, .eval = hyperlink});
}

}  // namespace qel::functions
