// Formula text written in Excel's dialect: sheet, table and name references, function prefixes and tokens.

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <unordered_map>

#include "fileio/xlsx/writer_internal.h"
#include "formula/formula.h"
#include "functions/registry.h"
#include "sheet/formulaops.h"

namespace qel::fileio {

namespace {

using sheetMap = std::unordered_map<std::string, std::string>;

// Whether a call of the function may spill.
bool spills(const formula::Func* fn) {
  // A function with no definition found counts as one that doesn't spill.
  const functions::FuncDef* d = sheet::funcOf(fn);
  return d && d->spills;
}

// The dollar sign and the dot belong to the set so that $A$1 or a dotted function name is one run.
// Bytes outside ASCII don't, and excelToken copies them singly.
bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
         c == '_';
}

// The token is the text as it stood, the name its unquoted form used for the lookup. Only a name
// followed by '!' whose sheet is written under another name is replaced. The new name is always
// quoted, with apostrophes doubled: It's becomes 'It''s'.
std::string excelSheetRef(std::string_view token, std::string_view name, bool bang, const sheetMap& sheets) {
  if (bang) {
    if (auto it = sheets.find(upperOf(name)); it != sheets.end()) {
      std::string out = "'";
      for (char c : it->second) {
        if (c == '\'') out += '\'';
        out += c;
      }
      return out + "'";
    }
  }
  return std::string(token);
}

// The position after the token at i, or npos when the formula has no XLSX form.
std::size_t excelTableRef(std::string& out, std::string_view t, std::size_t start, std::size_t bracket) {
  int depth = 0;
  std::size_t i = bracket;
  for (; i < t.size(); ++i) {
    char c = t[i];
    // An apostrophe escapes the next character, so a bracket after it doesn't count. In
    // Sales[[Qty]] the depth runs 1, 2, 1, 0 and the reference ends at the last bracket.
    if (c == '\'') {
      ++i;
      continue;
    }
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) break;
  }
  if (i >= t.size()) return std::string_view::npos;
  auto ref = formula::ExcelTableRef(t.substr(start, i + 1 - start));
  if (!ref) return std::string_view::npos;
  out += *ref;
  return i + 1;
}

std::size_t excelName(std::string& out, std::string_view t, std::size_t i, const sheetMap& sheets) {
  bool at = false;
  if (t[i] == '@') {
    at = true;
    ++i;
  }
  std::size_t start = i;
  while (i < t.size() && nameChar(t[i]) && !(t[i] == '.' && i + 1 < t.size() && t[i + 1] == '.')) ++i;
  // The run stops before "..", so A1..B2 yields A1 here, and excelToken then turns the two dots
  // into a colon.
  std::string_view run = t.substr(start, i - start);
  if (!at && i < t.size() && t[i] == '[') return excelTableRef(out, t, start, i);
  // Blanks may stand between a function name and its parenthesis. Only k moves over them; i stays,
  // so they are copied later.
  std::size_t k = i;
  while (k < t.size() && t[k] == ' ') ++k;
  bool call = k < t.size() && t[k] == '(';
  if (call || at) {
    // A parameter that excelArrays has prefixed may itself be called. It is no registered function
    // and keeps its spelling, so it must leave before the upper-casing and lookup below.
    if (upperOf(run.substr(0, std::min<std::size_t>(6, run.size()))) == "_XLPM.") {
      out += run;
      return i;
    }
    std::string u = upperOf(run);
    const functions::FuncDef* d = functions::Find(u);
    if (u.starts_with("WEK.") || (d && d->noXlsx)) return std::string_view::npos;
    if (d) out += d->xlsxPrefix;
    out += u;
    // A name after '@' with no parenthesis is a call without arguments, which Excel writes with an
    // empty pair.
    if (at && !call) out += "()";
    return i;
  }
  if (i < t.size() && t[i] == '!') {
    out += excelSheetRef(run, run, true, sheets);
  } else {
    out += run;
  }
  return i;
}

// Appends the Excel form of the token at i and returns the position after it, or npos to give up
// the whole formula. Each successful branch moves at least one character on, which is what ends
// the loop in excelFormula.
std::size_t excelToken(std::string& out, std::string_view t, std::size_t i, const sheetMap& sheets) {
  char c = t[i];
  if (c == '\'') {
    std::size_t j = i + 1;
    std::string name;
    while (j < t.size()) {
      // A doubled apostrophe stands for one in the name. The name collects the decoded text while
      // the token passed on keeps its quotes.
      if (t[j] == '\'') {
        if (j + 1 < t.size() && t[j + 1] == '\'') {
          name += '\'';
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      name += t[j++];
    }
    bool bang = j < t.size() && t[j] == '!';
    out += excelSheetRef(t.substr(i, j - i), name, bang, sheets);
    return j;
  }
  // String literals are copied whole so that nothing inside them is taken for a name, a range or
  // an error value.
  if (c == '"') {
    std::size_t j = i + 1;
    for (;;) {
      if (j >= t.size()) return std::string_view::npos;
      if (t[j] == '"') {
        if (j + 1 < t.size() && t[j + 1] == '"') {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    out += t.substr(i, j + 1 - i);
    return j + 1;
  }
  if (c == '#') {
    if (t.size() - i >= 5 && upperOf(t.substr(i, 5)) == "#REF!") {
      out += "#REF!";
      return i + 5;
    }
    return std::string_view::npos;
  }
  if (c == '.' && i + 1 < t.size() && t[i + 1] == '.') {
    out += ':';
    return i + 2;
  }
  if (c == '$' || c == '@' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
    return excelName(out, t, i, sheets);
  // Digits, operators, blanks and bytes outside ASCII pass unchanged.
  out += c;
  return i + 1;
}

}  // namespace

// A cheap scan that spares most formulas a parse. It may say yes without need, as for a brace
// inside a string, which costs only a parse and a reprint.
bool mayHoldArrays(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{') return true;
    if (nameChar(t[i]) && (i == 0 || !nameChar(t[i - 1]))) {
      std::size_t j = i;
      while (j < t.size() && nameChar(t[j])) ++j;
      if (j < t.size() && t[j] == '(') {
        const functions::FuncDef* d = functions::Find(upperOf(t.substr(i, j - i)));
        if (d && d->spills) return true;
      }
      // The loop's own increment then lands on the first character after the run.
      i = j - 1;
    }
  }
  return false;
}

namespace {

bool literal(const formula::Node& n) {
  if (n.Is<formula::Num>() || n.Is<formula::Str>() || n.Is<formula::Bool>()) return true;
  auto* u = n.As<formula::Unary>();
  // A negative constant parses as a minus applied to a constant, so {1,-2} passes while {A1}
  // doesn't.
  return u && u->Op == "-" && (u->X.Is<formula::Num>() || u->X.Is<formula::Str>() || u->X.Is<formula::Bool>());
}

// Walks the whole tree. The flags move one way only, spill to true and ok to false, so the order
// of the visits doesn't matter.
void visitArrays(const formula::Node& n, excelText& r) {
  if (auto* c = n.As<formula::Call>(); c && spills(c->Fn)) r.spill = true;
  if (auto* a = n.As<formula::Array>()) {
    r.spill = true;
    for (const auto& row : a->Rows)
      for (const formula::Node& e : row)
        // XLSX array constants hold constants only.
        if (!literal(e)) r.ok = false;
  }
  formula::EachChild(n, [&](const formula::Node& c) { visitArrays(c, r); });
}

// The text unchanged, or, for a formula that may hold arrays, reprinted with its LET and LAMBDA parameters under
// their storage prefix.
excelText excelArrays(std::string_view input) {
  excelText r{std::string(input), false, true};
  if (!mayHoldArrays(input)) return r;
  // A formula that doesn't parse keeps its text and is left to the token pass of excelFormula.
  auto tree = sheet::Parse(input);
  if (!tree) return r;
  formula::Node n = *tree;
  // The ARRAYFORMULA wrapper is taken off and its meaning carried by the spill flag, which ends up
  // as the array attributes of the cell's formula element.
  if (auto* c = n.As<formula::Call>();
      c && c->Fn && c->Fn->Signature().Name == "ARRAYFORMULA" && !c->Args.empty()) {
    n = c->Args[0];
    r.spill = true;
  }
  visitArrays(n, r);
  formula::Rewriter rw;
  rw.OnLocal = [](const formula::Local& l) -> formula::Node { return formula::Local{"_xlpm." + l.Name}; };
  r.text = formula::Text(formula::Rewrite(n, rw).first);
  return r;
}

}  // namespace

excelText excelFormula(std::string_view input, const sheetMap& sheets) {
  excelText r = excelArrays(input);
  if (!r.ok) return {};
  std::string_view t = r.text;
  // The formula element of a sheet part holds the text without its equals sign.
  if (!t.empty() && t[0] == '=') t.remove_prefix(1);
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    i = excelToken(out, t, i, sheets);
    if (i == std::string_view::npos) return {};
  }
  return {std::move(out), r.spill, true};
}

std::string arrayFormulaText(std::string_view text) {
  // A call whose result may spill already reads its arguments whole; anything else (a range in arithmetic, a
  // function of single values over a range) is computed over the whole of its range only in the array form.
  if (auto tree = sheet::Parse(text)) {
    auto* c = tree->As<formula::Call>();
    if (c && spills(c->Fn)) return std::string(text);
  }
  // For instance =SUM(A1:A3*2) becomes =ARRAYFORMULA(SUM(A1:A3*2)). Text that doesn't parse is
  // wrapped as well.
  std::string_view body = text.starts_with('=') ? text.substr(1) : text;
  return "=ARRAYFORMULA(" + std::string(body) + ")";
}

std::string arrayRef(formula::Addr cell, formula::Addr first, formula::Addr last) {
  if (first == last) return cell.String();
  return first.String() + ":" + last.String();
}

}  // namespace qel::fileio
