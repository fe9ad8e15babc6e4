// Aggregates, criteria, lookups and array expressions over whole columns (A:A, Data!B:B), built from the input's
// bytes: nothing may crash or hang, and each formula must give what the same formula gives over the rows that hold
// the data (A1:A5000), since the cells below them are empty. The templates leave out what counts empty cells
// (COUNTBLANK, ROWS, a criterion that empty cells meet), where the two rightly differ.
//
// Input: one byte per choice, read in turn: the template, then for each of its holes a column, a constant or a
// criterion; a short input repeats its bytes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "functions/testbook.h"

namespace {

constexpr int kLastRow = 5000;

qel::functions::testing::TestBook& book() {
  static qel::functions::testing::TestBook* b = [] {
    auto* t = new qel::functions::testing::TestBook();
    const char* items[] = {"pen", "ink", "pad", "Pen", "cap"};
    for (int r = 1; r <= 40; ++r) {
      std::string n = std::to_string(r);
      t->Set("A" + n, double((r * 7) % 11) - 3 + (r % 4 == 0 ? 0.5 : 0));
      t->Set("B" + n, items[r % 5]);
      if (r % 6 == 0) t->Set("C" + n, "TRUE");
      else if (r % 5 == 0) t->Set("C" + n, "x");
      else t->Set("C" + n, double(r % 9));
      t->Set("D" + n, "=A" + n + "*2");
      t->Set("E" + n, "=IF(B" + n + "=\"pen\",1,\"\")");
    }
    t->Set("C17", "=1/0");
    // A few cells far below the rest, so that a column is sparse.
    t->Set("A900", 4);
    t->Set("B1200", "pen");
    t->Set("A" + std::to_string(kLastRow), 2);
    for (int r = 1; r <= 20; ++r) {
      t->Set("Data!A" + std::to_string(r), double(r % 7));
      t->Set("Data!B" + std::to_string(r), r % 3 ? "pen" : "ink");
    }
    return t;
  }();
  return *b;
}

// The holes: {c} and {d} columns, {k} a constant, {p} a constant that no empty cell equals or exceeds (where the
// empty cells would count), {q} a criterion, {n} a small count.
const char* const kTemplates[] = {
    "SUM({c})",
    "COUNT({c})",
    "COUNTA({c})",
    "MAX({c})",
    "MIN({c})",
    "AVERAGE({c})",
    "MEDIAN({c})",
    "PRODUCT({c})",
    "STDEV({c})",
    "LARGE({c},{n})",
    "SMALL({c},{n})",
    "SUMIF({c},{q},{d})",
    "SUMIF({c},{q})",
    "COUNTIF({c},{q})",
    "AVERAGEIF({c},{q},{d})",
    "SUMIFS({c},{d},{q})",
    "COUNTIFS({c},{q},{d},{q})",
    "MAXIFS({c},{d},{q})",
    "MINIFS({c},{d},{q})",
    "MATCH({p},{c},0)",
    "XLOOKUP({p},{c},{d})",
    "XLOOKUP({p},{c},{d},\"none\",0,-1)",
    "SUMPRODUCT({c},{d})",
    "SUM({c}*{k})",
    "SUM({c}+{d})",
    "SUMPRODUCT(({c}>{p})*{d})",
    "SUM(--({c}={p}))",
    "AND({c}<100)",
    "OR({c}={p})",
    "XOR({c}>{p})",
    "MAX(IF({c}>{p},{d}))",
    "COUNT(FILTER({c},{c}>{p}))",
    "SUM(IFERROR({c}/{d},0))",
    "MAX(ABS({c}))",
    "COUNTIF({c},{q})+SUM({d})",
    "SUM(SUMIF({c},{q},{d}),MAX({c}))",
};
constexpr std::size_t kTemplateCount = std::size(kTemplates);

const char* const kColumns[] = {"A", "B", "C", "D", "E", "Data!A", "Data!B"};
const char* const kConstants[] = {"0", "1", "2.5", "3", "-1", "\"pen\"", "\"PEN\"", "TRUE", "4"};
const char* const kPositive[] = {"1", "2.5", "3", "4", "\"pen\"", "\"PEN\""};
const char* const kCriteria[] = {"\">2\"", "\"<3\"", "\"pen\"", "\"=3\"", "\"p*\"", "\">=0.5\"", "\"ink\"", "3",
                                 "\"?a?\""};

struct picker {
  std::string_view in;
  std::size_t at = 0;
  std::uint8_t next() { return in.empty() ? 0 : std::uint8_t(in[at++ % in.size()]); }
};

// The formula over whole columns and over the rows of the data.
std::pair<std::string, std::string> build(std::string_view in) {
  picker p{in};
  std::string_view tpl = kTemplates[p.next() % kTemplateCount];
  std::string whole = "=", rows = "=";
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] != '{' || i + 2 >= tpl.size()) {
      whole += tpl[i];
      rows += tpl[i];
      continue;
    }
    char hole = tpl[i + 1];
    i += 2;
    if (hole == 'c' || hole == 'd') {
      std::string_view col = kColumns[p.next() % std::size(kColumns)];
      std::string_view letter = col.substr(col.rfind('!') == std::string_view::npos ? 0 : col.rfind('!') + 1);
      std::string sheet(col.substr(0, col.size() - letter.size()));
      whole += fmt::format("{}{}:{}", sheet, letter, letter);
      rows += fmt::format("{}{}1:{}{}", sheet, letter, letter, kLastRow);
    } else {
      std::string_view v = hole == 'k'   ? kConstants[p.next() % std::size(kConstants)]
                           : hole == 'p' ? kPositive[p.next() % std::size(kPositive)]
                           : hole == 'q' ? kCriteria[p.next() % std::size(kCriteria)]
                                         : std::string_view("123").substr(p.next() % 3, 1);
      whole += v;
      rows += v;
    }
  }
  return {whole, rows};
}

bool same(const qel::value::Value& a, const qel::value::Value& b) {
  if (a.Kind != b.Kind) return false;
  if (a.Kind != qel::value::KindNumber) return a.Str == b.Str && a.Num == b.Num;
  if (a.Num == b.Num) return true;
  return std::fabs(a.Num - b.Num) <= 1e-9 * std::max(std::fabs(a.Num), std::fabs(b.Num));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;
  auto [whole, rows] = build(std::string_view(reinterpret_cast<const char*>(data), size));
  qel::functions::testing::TestBook& b = book();
  qel::value::Value w = b.Eval(whole, "H1");
  qel::value::Value r = b.Eval(rows, "H1");
  if (!same(w, r)) {
    std::fprintf(stderr, "%s gives %s but %s gives %s\n", whole.c_str(), w.String().c_str(), rows.c_str(),
                 r.String().c_str());
    std::abort();
  }
  return 0;
}
