#pragma once
// A saved workbook of the most common shape of a real sheet: 1,000,001 rows, a header ("a", "b") over a column of
// numbers and a column of formulas reading them (B2 is =A2*2, filled down), of about 40 MB; made and saved once per
// process, removed when the run ends. The numbers are seeded, with ties, two decimals on some.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "sheet/file/file.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"
#include "value/value.h"

namespace formulabook {

inline constexpr std::int64_t kRows = 1000001;  // the header and a million rows

inline std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qel_formulabook_") + std::to_string(::getpid()) + name))
      .string();
}

// The number of row r (1-based, the header being row 1).
inline std::string numberAt(std::int64_t r) {
  std::mt19937_64 rng(std::uint64_t(r) * 0x9E3779B97F4A7C15ull);
  const std::uint64_t n = rng() % 5000000;
  return r % 3 ? std::to_string(n) : std::to_string(n / 100) + "." + std::to_string(10 + n % 90);
}

struct fixture {
  std::string qel = tempPath(".qel");
  fixture() {
    auto wb = qel::sheet::NewBook();
    qel::sheet::Sheet* s = wb->Sheet(0);
    wb->change(s, "fill", {}, [&] {
      (void)s->put({0, 0}, "a");
      (void)s->put({1, 0}, "b");
      for (std::int64_t r = 2; r <= kRows; ++r) (void)s->put({0, r - 1}, numberAt(r));
      (void)s->put({1, 1}, "=A2*2");
    });
    if (!s->FillDown({1, 1}, {1, kRows - 1})) std::abort();
    wb->ClearHistory();
    if (!qel::sheet::Save(*wb, qel)) std::abort();
  }
  ~fixture() { std::filesystem::remove(qel); }
};

inline fixture& files() {
  static fixture f;
  return f;
}


// Books one step beside the own-row one, each of 1,000,001 rows under a header, written straight as the file's text
// (the file holds inputs only, so an open computes every formula): a number column and formulas that read
//   Rate        a rate on another sheet: B is =Lookup!$B$1+A{r}
//   VLookup     a 1,000-row table on another sheet: B is =VLOOKUP(A{r},Lookup!$A$1:$B$1000,2,FALSE)
//   VLookupHere the same table in the same sheet, in D1:E1000: B is =VLOOKUP(A{r},$D$1:$E$1000,2,FALSE)
//   Lookups     that table on another sheet twice: B as VLookup's, C =XLOOKUP(A{r},Lookup!$A$1:$A$1000,Lookup!$C$1:$C$1000)
//   Running     running totals: B2 is =A2, below it B{r} is =B{r-1}+A{r}
// The keys of the lookup books are whole numbers 1 to 1,000, each in the table, which holds them in no order; the
// others' numbers are formulabook's kind (ties, two decimals on some). Every key comes from mix(r), which
// bench/peers/q17.py repeats to give DuckDB the same data.
enum class Kind { Rate, VLookup, VLookupHere, Lookups, Running };

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline bool looksUp(Kind k) { return k == Kind::VLookup || k == Kind::VLookupHere || k == Kind::Lookups; }

// The key of row r (1-based, r >= 2) as typed.
inline std::string keyText(Kind k, std::int64_t r) {
  const std::uint64_t h = mix(std::uint64_t(r));
  if (looksUp(k)) return std::to_string(1 + h % 1000);
  const std::uint64_t n = h % 5000000;
  return r % 3 ? std::to_string(n) : std::to_string(n / 100) + "." + std::to_string(10 + n % 90);
}

// The table's row i (1 to 1,000): its key, and the texts of the two values it gives for that key.
inline std::int64_t tableKey(std::int64_t i) { return (i * 337) % 1000 + 1; }
inline std::string tableB(std::int64_t key) {
  return std::to_string(key * 37 % 1000) + "." + std::to_string(10 + key % 90);
}
inline std::string tableC(std::int64_t key) { return std::to_string(key * 11 % 5000) + ".5"; }
inline constexpr const char* kRate = "0.25";

inline const char* kindName(Kind k) {
  switch (k) {
    case Kind::Rate: return "rate";
    case Kind::VLookup: return "vlookup";
    case Kind::VLookupHere: return "vlookuphere";
    case Kind::Lookups: return "lookups";
    case Kind::Running: return "running";
  }
  return "";
}

// The formula texts row n (1-based) holds in columns B and C (C empty but in Lookups); first marks the first data
// row's own formula of Running.
inline std::string formulaB(Kind k, std::int64_t n, bool first = false) {
  const std::string a = "A" + std::to_string(n);
  switch (k) {
    case Kind::Rate: return "=Lookup!$B$1+" + a;
    case Kind::VLookup:
    case Kind::Lookups: return "=VLOOKUP(" + a + ",Lookup!$A$1:$B$1000,2,FALSE)";
    case Kind::VLookupHere: return "=VLOOKUP(" + a + ",$D$1:$E$1000,2,FALSE)";
    case Kind::Running: return first ? "=" + a : "=B" + std::to_string(n - 1) + "+" + a;
  }
  return "";
}
inline std::string formulaC(Kind k, std::int64_t n) {
  return k == Kind::Lookups ? "=XLOOKUP(A" + std::to_string(n) + ",Lookup!$A$1:$A$1000,Lookup!$C$1:$C$1000)" : "";
}

struct book {
  Kind kind;
  std::string qel;
  explicit book(Kind k) : kind(k), qel(tempPath((std::string("-") + kindName(k) + ".qel").c_str())) {
    auto cell = [](std::string& out, const std::string& at, const std::string& text) {
      out += out.back() == '{' ? "\n" : ",\n";
      out += "\"" + at + "\": \"" + text + "\"";
    };
    std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    t.reserve(std::size_t(kRows) * 110);
    cell(t, "A1", "a");
    cell(t, "B1", "b");
    if (k == Kind::Lookups) cell(t, "C1", "c");
    for (std::int64_t r = 2; r <= kRows; ++r) {
      const std::string n = std::to_string(r);
      cell(t, "A" + n, keyText(k, r));
      cell(t, "B" + n, formulaB(k, r, r == 2));
      if (k == Kind::Lookups) cell(t, "C" + n, formulaC(k, r));
    }
    if (k == Kind::VLookupHere)
      for (std::int64_t i = 1; i <= 1000; ++i) {
        cell(t, "D" + std::to_string(i), std::to_string(tableKey(i)));
        cell(t, "E" + std::to_string(i), tableB(tableKey(i)));
      }
    t += "}}";
    if (k != Kind::VLookupHere && k != Kind::Running) {
      t += ", {\"name\": \"Lookup\", \"cells\": {";
      if (k == Kind::Rate) {
        cell(t, "A1", "rate");
        cell(t, "B1", kRate);
      } else {
        for (std::int64_t i = 1; i <= 1000; ++i) {
          const std::string n = std::to_string(i);
          cell(t, "A" + n, std::to_string(tableKey(i)));
          cell(t, "B" + n, tableB(tableKey(i)));
          cell(t, "C" + n, tableC(tableKey(i)));
        }
      }
      t += "}}";
    }
    t += "]}\n";
    if (!qel::WriteFileAtomic(qel, t)) std::abort();
  }
  ~book() { std::filesystem::remove(qel); }
};

// Each book once per process, written when first asked for.
inline const book& bookOf(Kind k) {
  static book rate(Kind::Rate);
  if (k == Kind::Rate) return rate;
  static book vlookup(Kind::VLookup);
  if (k == Kind::VLookup) return vlookup;
  static book here(Kind::VLookupHere);
  if (k == Kind::VLookupHere) return here;
  static book lookups(Kind::Lookups);
  if (k == Kind::Lookups) return lookups;
  static book running(Kind::Running);
  return running;
}

// The key of every row as the book was written (the header's text in row 1), as values.
inline std::vector<qel::value::Value> keysOf(Kind k) {
  std::vector<qel::value::Value> keys(static_cast<std::size_t>(kRows));
  keys[0] = qel::value::Value{qel::value::KindText, 0, "a"};
  for (std::int64_t r = 2; r <= kRows; ++r)
    keys[std::size_t(r - 1)] = qel::value::Value{qel::value::KindNumber, std::strtod(keyText(k, r).c_str(), nullptr), ""};
  return keys;
}

// The rows (0-based) in the order a stable sort from row `top` down gives (the rows above staying), descending when
// desc: what row q holds after the sort is order[q]'s.
inline std::vector<std::int64_t> sortedOrder(const std::vector<qel::value::Value>& keys, std::int64_t top, bool desc) {
  std::vector<std::int64_t> order(keys.size());
  for (std::size_t q = 0; q < order.size(); ++q) order[q] = std::int64_t(q);
  std::stable_sort(order.begin() + top, order.end(), [&](std::int64_t x, std::int64_t y) {
    const int c = qel::sheet::sortCompare(keys[std::size_t(x)], keys[std::size_t(y)]);
    return desc ? c > 0 : c < 0;
  });
  return order;
}

// What a sheet of book k holds against the book's rows in `order`, recalculated from nothing: each row's key is its
// row's, each formula its row's text moved to its new row, and its value what that text gives from the keys and the
// table (a running total adding the keys down from its first row, an error carried down it; row 1's reading the row
// above is off the grid), compared as exact doubles; the table and the rate are where they were. Empty when it holds.
inline std::string bookFault(Kind k, const qel::sheet::Sheet& s, const std::vector<qel::value::Value>& keys,
                             const std::vector<std::int64_t>& order) {
  using qel::value::Value;
  const auto num = [](const std::string& t) { return std::strtod(t.c_str(), nullptr); };
  std::map<double, std::pair<double, double>> table;
  for (std::int64_t i = 1; i <= 1000; ++i)
    table[double(tableKey(i))] = {num(tableB(tableKey(i))), num(tableC(tableKey(i)))};
  const auto at = [](std::int64_t q) { return std::to_string(q + 1); };
  const auto same = [](const Value& got, const Value& want) {
    return got.Kind == want.Kind && (want.Kind == qel::value::KindNumber ? got.Num == want.Num : got.Str == want.Str);
  };
  Value above;  // the value the row above's column B has
  for (std::int64_t q = 0; q < kRows; ++q) {
    const std::int64_t o = order[std::size_t(q)];
    const Value key = s.Value({0, q});
    if (key.String() != keys[std::size_t(o)].String())
      return "row " + at(q) + " holds " + key.String() + ", not the key of row " + at(o);
    Value wantB, wantC;
    std::string textB, textC;
    if (o == 0) {
      wantB = Value{qel::value::KindText, 0, "b"};
      textB = "b";
      if (k == Kind::Lookups) wantC = Value{qel::value::KindText, 0, "c"}, textC = "c";
    } else {
      const double kv = keys[std::size_t(o)].Num;
      textB = formulaB(k, q + 1, o == 1);
      textC = formulaC(k, q + 1);
      switch (k) {
        case Kind::Rate: wantB = Value{qel::value::KindNumber, num(kRate) + kv, ""}; break;
        case Kind::VLookup:
        case Kind::VLookupHere:
        case Kind::Lookups:
          wantB = Value{qel::value::KindNumber, table.at(kv).first, ""};
          wantC = Value{qel::value::KindNumber, table.at(kv).second, ""};
          break;
        case Kind::Running:
          if (o == 1) wantB = Value{qel::value::KindNumber, kv, ""};
          else if (q == 0) wantB = Value{qel::value::KindError, 0, "#REF!"}, textB = "";
          else if (above.Kind == qel::value::KindNumber) wantB = Value{qel::value::KindNumber, above.Num + kv, ""};
          else if (above.Kind == qel::value::KindError) wantB = above;
          else wantB = qel::value::ErrValue;
          break;
      }
      if (k != Kind::Lookups) wantC = Value{};
    }
    auto b = s.Cell({1, q});
    if ((!textB.empty() && (!b || b->Input != textB)) || !same(s.Value({1, q}), wantB))
      return "row " + at(q) + " (row " + at(o) + " before) holds " + (b ? b->Input : "") + " = " +
             s.Value({1, q}).String() + ", not " + textB + " = " + wantB.String();
    if (k == Kind::Lookups) {
      auto c = s.Cell({2, q});
      if (!c || c->Input != textC || !same(s.Value({2, q}), wantC))
        return "row " + at(q) + " (row " + at(o) + " before) holds " + (c ? c->Input : "") + " = " +
               s.Value({2, q}).String() + " in C, not " + textC + " = " + wantC.String();
    }
    above = wantB;
  }
  if (k == Kind::VLookupHere)
    for (std::int64_t i = 1; i <= 1000; ++i)
      if (s.Value({3, i - 1}).Num != double(tableKey(i)) || s.Value({4, i - 1}).Num != num(tableB(tableKey(i))))
        return "the table's row " + std::to_string(i) + " moved";
  if (k != Kind::VLookupHere && k != Kind::Running) {
    const qel::sheet::Sheet* l = s.Book()->Lookup("Lookup");
    if (!l) return "the sheet Lookup is gone";
    if (k == Kind::Rate ? l->Value({1, 0}).Num != num(kRate)
                        : l->Value({0, 999}).Num != double(tableKey(1000)) || l->Value({2, 0}).Num != num(tableC(tableKey(1))))
      return "the sheet Lookup changed";
  }
  return "";
}

}  // namespace formulabook
