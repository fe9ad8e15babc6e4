// The facts of registry entries that packages above read (XLSX form, streaming, the role in explanations, sorted
// reading, the exact-decimal form), checked over the whole registry so that a function added without them,
// or given one by mistake, shows here.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "functions/registry.h"

namespace qel::functions {
namespace {

struct Facts {
  std::string_view prefix;
  bool noXlsx = false;
  bool spills = false;
  bool streams = false;
  Role role = RoleNone;
  Order order = OrderNone;
  bool decimal = false;  // has its own form in exact-decimal mode
  bool operator==(const Facts&) const = default;
};

constexpr std::string_view fn = "_xlfn.";
constexpr std::string_view ws = "_xlfn._xlws.";

// Every function with a fact set; every other function has none.
const std::map<std::string_view, Facts>& expected() {
  static const std::map<std::string_view, Facts> m = {
      {"FILTER", {.prefix = ws, .spills = true}},
      {"SORT", {.prefix = ws, .spills = true}},
      {"CONCAT", {.prefix = fn}},
      {"DAYS", {.prefix = fn}},
      {"IFNA", {.prefix = fn, .role = RoleIfNa}},
      {"IFS", {.prefix = fn}},
      {"SWITCH", {.prefix = fn}},
      {"TEXTJOIN", {.prefix = fn}},
      {"XLOOKUP", {.prefix = fn, .streams = true, .role = RoleLookup}},
      {"XOR", {.prefix = fn}},
      {"UNIQUE", {.prefix = fn, .spills = true}},
      {"SEQUENCE", {.prefix = fn, .spills = true}},
      {"CHOOSECOLS", {.prefix = fn, .spills = true}},
      {"CHOOSEROWS", {.prefix = fn, .spills = true}},
      {"LET", {.prefix = fn, .spills = true}},
      {"LAMBDA", {.prefix = fn, .spills = true}},
      {"MAP", {.prefix = fn, .spills = true}},
      // REDUCE gives one value: it does not make a formula a dynamic array by itself.
      {"REDUCE", {.prefix = fn}},
      {"SCAN", {.prefix = fn, .spills = true}},
      {"BYROW", {.prefix = fn, .spills = true}},
      {"BYCOL", {.prefix = fn, .spills = true}},
      {"MAKEARRAY", {.prefix = fn, .spills = true}},
      {"REGEXREPLACE", {.prefix = fn}},
      {"PERCENTILE.INC", {.prefix = fn, .order = OrderFirst}},
      {"PERCENTILE.EXC", {.prefix = fn, .order = OrderFirst}},
      {"QUARTILE.INC", {.prefix = fn, .order = OrderFirst}},
      {"QUARTILE.EXC", {.prefix = fn, .order = OrderFirst}},
      {"MODE.SNGL", {.prefix = fn, .order = OrderAll}},
      {"RANK.EQ", {.prefix = fn, .streams = true}},
      {"SORTN", {.noXlsx = true, .spills = true}},
      {"FLATTEN", {.noXlsx = true, .spills = true}},
      {"SPLIT", {.noXlsx = true, .spills = true}},
      {"REGEXMATCH", {.noXlsx = true}},
      {"REGEXEXTRACT", {.noXlsx = true}},
      {"ARRAYFORMULA", {.noXlsx = true, .spills = true}},
      {"TRANSPOSE", {.spills = true}},
      {"SUM", {.streams = true, .decimal = true}},
      {"AVERAGE", {.streams = true, .decimal = true}},
      {"COUNT", {.streams = true}},
      {"COUNTA", {.streams = true}},
      {"MIN", {.streams = true}},
      {"MAX", {.streams = true}},
      {"PRODUCT", {.streams = true, .decimal = true}},
      {"COUNTIF", {.streams = true}},
      {"COUNTIFS", {.streams = true}},
      {"SUMIF", {.streams = true, .decimal = true}},
      {"SUMIFS", {.streams = true, .decimal = true}},
      {"AVERAGEIF", {.streams = true, .decimal = true}},
      {"AVERAGEIFS", {.streams = true, .decimal = true}},
      {"COUNTBLANK", {.streams = true}},
      {"SUMPRODUCT", {.streams = true, .decimal = true}},
      {"RANK", {.streams = true}},
      {"MATCH", {.streams = true, .role = RoleLookup}},
      {"VLOOKUP", {.streams = true, .role = RoleLookup}},
      {"HLOOKUP", {.streams = true, .role = RoleLookup}},
      {"INDEX", {.streams = true}},
      {"ROWS", {.streams = true}},
      {"COLUMNS", {.streams = true}},
      {"IF", {.role = RoleIf}},
      {"IFERROR", {.role = RoleIfError}},
      {"CHOOSE", {.role = RoleChoose}},
      {"MEDIAN", {.order = OrderAll}},
      {"MODE", {.order = OrderAll}},
      {"LARGE", {.order = OrderFirst}},
      {"SMALL", {.order = OrderFirst}},
      {"PERCENTILE", {.order = OrderFirst}},
      {"QUARTILE", {.order = OrderFirst}},
      {"ROUND", {.decimal = true}},
      {"ROUNDUP", {.decimal = true}},
      {"ROUNDDOWN", {.decimal = true}},
      {"TRUNC", {.decimal = true}},
  };
  return m;
}

std::string show(const Facts& f) {
  return "prefix \"" + std::string(f.prefix) + "\" noXlsx " + std::to_string(f.noXlsx) + " spills " +
         std::to_string(f.spills) + " streams " + std::to_string(f.streams) + " role " +
         std::to_string(static_cast<int>(f.role)) + " order " +
         std::to_string(static_cast<int>(f.order)) + " decimal " + std::to_string(f.decimal);
}

TEST(RegistryFacts, EveryEntryHasTheFactsOfItsFunction) {
  for (const FuncDef* d : Funcs()) {
    Facts got{d->xlsxPrefix, d->noXlsx, d->spills, d->streams, d->role, d->order, bool(d->decimal)};
    auto it = expected().find(d->Name);
    Facts want = it == expected().end() ? Facts{} : it->second;
    EXPECT_EQ(got, want) << d->Name << ": " << show(got) << ", want " << show(want);
  }
}

TEST(RegistryFacts, EveryNamedFunctionIsRegistered) {
  for (const auto& [name, facts] : expected()) EXPECT_NE(Find(name), nullptr) << name;
}

// A function of a newer XLSX generation is written with a dotted name (PERCENTILE.INC); XLSX stores each of them
// under a prefix, so a new one can't be added without its prefix. The judgement functions have no XLSX form.
TEST(RegistryFacts, DottedNamesCarryAnXlsxPrefix) {
  for (const FuncDef* d : Funcs()) {
    if (d->Name.find('.') == std::string::npos || d->Name.starts_with("WEK.")) continue;
    EXPECT_FALSE(d->xlsxPrefix.empty()) << d->Name;
  }
}

// The functions XLSX has stored under their bare names from its first version on. A newer function without a dot
// (CONCAT, XLOOKUP) needs its prefix just as a dotted one does, and nothing in its name says so: a function added
// without a prefix must be one of these, or be given its prefix.
const std::set<std::string_view>& storedBare() {
  static const std::set<std::string_view> s = {
      "ABS", "AND", "AVERAGE", "AVERAGEIF", "AVERAGEIFS", "CEILING", "CHOOSE", "COLUMNS", "CONCATENATE", "COUNT",
      "COUNTA", "COUNTBLANK", "COUNTIF", "COUNTIFS", "DATE", "DATEDIF", "DATEVALUE", "DAY", "EDATE", "EOMONTH",
      "EXACT", "EXP", "FALSE", "FIND", "FLOOR", "FV", "HLOOKUP", "HOUR", "HYPERLINK", "IF", "IFERROR", "INDEX", "INT",
      "IRR", "ISBLANK", "ISERR", "ISERROR", "ISLOGICAL", "ISNA", "ISNUMBER", "ISTEXT", "LARGE", "LEFT", "LEN", "LN",
      "LOG", "LOG10", "LOWER", "MATCH", "MAX", "MEDIAN", "MID", "MIN", "MINUTE", "MOD", "MODE", "MONTH", "NA",
      "NETWORKDAYS", "NOT", "NOW", "NPER", "NPV", "OR", "PERCENTILE", "PI", "PMT", "POWER", "PRODUCT", "PROPER", "PV",
      "QUARTILE", "QUOTIENT", "RAND", "RANDBETWEEN", "RANK", "RATE", "REPLACE", "REPT", "RIGHT", "ROUND", "ROUNDDOWN",
      "ROUNDUP", "ROWS", "SEARCH", "SECOND", "SIGN", "SMALL", "SQRT", "STDEV", "STDEVP", "SUBSTITUTE", "SUM", "SUMIF",
      "SUMIFS", "SUMPRODUCT", "TEXT", "TIME", "TIMEVALUE", "TODAY", "TRANSPOSE", "TRIM", "TRUE", "TRUNC", "UPPER",
      "VALUE", "VAR", "VARP", "VLOOKUP", "WEEKDAY", "YEAR",
  };
  return s;
}

TEST(RegistryFacts, UndottedNamesWithoutAPrefixAreStoredBare) {
  for (const FuncDef* d : Funcs()) {
    if (!d->xlsxPrefix.empty() || d->noXlsx || d->Name.find('.') != std::string::npos) continue;
    EXPECT_TRUE(storedBare().contains(d->Name))
        << d->Name << ": give it the prefix XLSX stores it under, or list it among the functions stored bare";
  }
  for (std::string_view name : storedBare()) {
    const FuncDef* d = Find(name);
    EXPECT_TRUE(d != nullptr && d->xlsxPrefix.empty() && !d->noXlsx) << name;
  }
}

// The lookups the registry does not hold yet: their "#N/A" will mean no match too.
TEST(RegistryFacts, LookupsNotYetRegisteredWillExplainAsLookups) {
  for (std::string_view name : {"LOOKUP", "XMATCH"}) {
    const FuncDef* d = Find(name);
    EXPECT_TRUE(d == nullptr || d->role == RoleLookup) << name;
  }
}

// A windowed path on an entry that does not stream would never run: the entry is held to the cell budget before
// any hook is reached. The registry refuses such an entry at start.
TEST(RegistryFacts, AWindowedPathNeedsAStreamingEntry) {
  StreamHook window = [](const CallArgs&, Reader&) -> std::optional<Value> { return std::nullopt; };
  struct Case {
    bool streams;
    StreamHook window;
    bool refused;
  };
  for (const Case& c : {Case{false, window, true}, Case{true, window, false}, Case{true, nullptr, false},
                        Case{false, nullptr, false}}) {
    FuncFields f{.Name = "F", .streams = c.streams, .window = c.window};
    EXPECT_EQ(!Mismatch(f).empty(), c.refused) << "streams " << c.streams << " window " << (c.window != nullptr);
  }
}

// Each registered function with a windowed path streams; the paths the registry holds are the conditional
// functions' (the others that stream fold, seek or count through the book).
TEST(RegistryFacts, WindowedPathsBelongToStreamingEntries) {
  std::set<std::string> windowed;
  for (const FuncDef* d : Funcs()) {
    EXPECT_EQ(Mismatch(*d), "") << d->Name;
    if (d->window) windowed.insert(d->Name);
  }
  EXPECT_EQ(windowed, (std::set<std::string>{"AVERAGEIF", "AVERAGEIFS", "COUNTBLANK", "COUNTIF", "COUNTIFS", "SUMIF",
                                             "SUMIFS", "SUMPRODUCT"}));
}

}  // namespace
}  // namespace qel::functions
