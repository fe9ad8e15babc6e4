#pragma once
// A small function table for the tests, standing in for the function registry.

#include <map>
#include <string>

#include "formula/formula.h"
#include "locale/locale.h"

namespace qel::formula::testing {

class testFunc : public Func {
 public:
  explicit testFunc(::qel::formula::Signature s) : sig_(std::move(s)) {}
  const ::qel::formula::Signature& Signature() const override { return sig_; }

 private:
  ::qel::formula::Signature sig_;
};

inline const std::map<std::string, testFunc, std::less<>>& testFuncs() {
  static const auto* table = [] {
    auto* m = new std::map<std::string, testFunc, std::less<>>;
    auto add = [&](::qel::formula::Signature s) { m->emplace(s.Name, testFunc(s)); };
    add({"SUM", "number1, [number2, ...]", 0, -1, 0, BindNone});
    add({"IF", "condition, [value_if_true], [value_if_false]", 1, 3, 0, BindNone});
    add({"ROUND", "number, digits", 2, 2, 0, BindNone});
    add({"PI", "", 0, 0, 0, BindNone});
    add({"COUNT", "value1, [value2, ...]", 1, -1, 0, BindNone});
    add({"NOW", "", 0, 0, 0, BindNone});
    add({"AND", "logical1, [logical2, ...]", 1, -1, 0, BindNone});
    add({"IFS", "condition1, value1, [condition2, value2, ...]", 2, -1, 2, BindNone});
    add({"LET", "name1, value_expression1, [name2, value_expression2, ...], formula_expression", 3, -1, 2,
         BindLet});
    add({"LAMBDA", "[parameter1, ...], calculation", 1, -1, 0, BindLambda});
    add({"WEK.TEST", "value, question", 2, 2, 0, BindNone});
    return m;
  }();
  return *table;
}

inline const Func* testLookup(std::string_view name) {
  auto it = testFuncs().find(name);
  return it == testFuncs().end() ? nullptr : &it->second;
}

inline const Lookup& lookup() {
  static const Lookup l = testLookup;
  return l;
}

// What the fuzzer demands of any text: a parse error points inside the text; a tree prints as text that parses
// back to an equal tree and prints the same; the printed text survives a locale's form unchanged in length and
// comes back from it. Empty when all hold, else what failed.
inline std::string checkRoundTrip(std::string_view text) {
  auto first = ParseTree(text, lookup());
  if (!first) {
    if (first.error().Pos < 0 || static_cast<std::size_t>(first.error().Pos) > text.size()) return "bad position";
    return {};
  }
  std::string printed = Text(*first);
  auto second = ParseTree(printed, lookup());
  if (!second) return "printed text " + printed + " fails: " + second.error().Msg;
  if (!(*second == *first)) return "printed text " + printed + " parses to another tree";
  if (Text(*second) != printed) return "printed text " + printed + " prints as " + Text(*second);
  static const locale::Locale* comma = locale::Lookup("de-DE");
  std::string local = Localize(printed, comma);
  if (local.size() != printed.size()) return "local form " + local + " changes the length";
  if (Delocalize(local, comma) != printed) return "local form " + local + " comes back as " + Delocalize(local, comma);
  Text(Rewrite(*first, Shift(1, -1)).first);
  return {};
}

}  // namespace qel::formula::testing
