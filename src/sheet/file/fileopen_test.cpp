// Opening a workbook file: the plain-number fast path gives the same doubles as the full parse, and the
// dependency indexes built after loading are exactly those that cell-by-cell entry would have built.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "base/numtext.h"
#include "qjson/scanner.h"
#include "sheet/entry.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

std::shared_ptr<Workbook> mustRead(std::string_view t) {
  qjson::Reader r(t);
  auto wb = readBook(r);
  EXPECT_TRUE(wb) << wb.error().Message() << "\n" << t;
  return wb ? *wb : NewBook();
}

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The value LoadNumber stores for the text, or none when it declines; the cell's input must be the text itself.
std::optional<double> loaded(std::string_view text) {
  auto s = New();
  if (!LoadNumber(*s, Addr{0, 0}, text, {}, {})) return std::nullopt;
  Cell scratch;
  const Cell* c = s->cells().get(Addr{0, 0}, scratch);
  EXPECT_TRUE(c && c->Input == text) << text << " reads back as " << (c ? c->Input : "nothing");
  return s->Value(Addr{0, 0}).Num;
}

TEST(FileOpen, PlainNumbersMatchTheFullParse) {
  struct Case {
    std::string_view text;
    bool fast;  // whether the fast path takes it (at most 15 significant digits, or the shortest text of its value)
  };
  for (Case c : {Case{"0", true}, {"-0", true}, {"0.0", true}, {"-0.0", true}, {"1", true}, {"0.1", true},
                 {"0.3", true}, {"2.675", true}, {"-1.5", true}, {"123456789012345", true},
                 {"999999999999999", true}, {"12345678.9012345", true}, {"0.000000000000000000001", true},
                 {"0.0000000000000000000012345", true},  // more than 22 places: the full parse inside
                 {"100.10", true}, {"1.7976931348623157", true}, {"4503599627370497", true},
                 {"0.30000000000000004", true}, {"0.8444218515250481", true},
                 {"0.10000000000000001", false}, {"0.30000000000000005", false}, {"12345678901234567", false},
                 {"1.2345678901234567890", false}, {"1e5", false}, {"+1", false}, {"007", false}}) {
    auto got = loaded(c.text);
    ASSERT_EQ(got.has_value(), c.fast) << c.text;
    if (!got) continue;
    auto want = numtext::ParseDouble(c.text);
    ASSERT_TRUE(want) << c.text;
    EXPECT_TRUE(sameBits(*got, *want)) << c.text << ": " << *got << " vs " << *want;
  }
  // A spread of digit counts and decimal places, both signs.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    int sig = 1 + int(rng() % 15), dec = int(rng() % 25), lead = int(rng() % 4);
    std::string digits;
    for (int d = 0; d < sig; ++d) digits += char('0' + (d == 0 ? 1 + rng() % 9 : rng() % 10));
    std::string t;
    if (rng() % 2) t += '-';
    if (dec == 0) {
      t += digits;
    } else if (dec < sig) {
      t += digits.substr(0, std::size_t(sig - dec)) + "." + digits.substr(std::size_t(sig - dec));
    } else {
      t += "0." + std::string(std::size_t(dec - sig + lead), '0') + digits;
    }
    auto want = numtext::ParseDouble(t);
    auto got = loaded(t);
    ASSERT_TRUE(want && got) << t;
    ASSERT_TRUE(sameBits(*got, *want)) << t << ": " << *got << " vs " << *want;
  }
  // Doubles as programs write them, by their shortest text: 16 and 17 significant digits take the fast path too.
  for (int i = 0; i < 20000; ++i) {
    double v = std::ldexp(double(rng() >> 11), -int(rng() % 60)) * (rng() % 2 ? 1 : -1);
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string t(buf, r.ptr);
    auto got = loaded(t);
    ASSERT_TRUE(got) << t;
    ASSERT_TRUE(sameBits(*got, v)) << t;
  }
}

// Typed entries stored through their slot exactly as the full entry stores them, adopting the value's format
// (an import's zero format) or not (a workbook file's bare entry); inputs the shortcut declines are listed with
// false and go the long way.
TEST(FileOpen, TypedEntriesMatchTheFullEntry) {
  struct Case {
    std::string_view text;
    bool fast;
  };
  for (bool adopt : {true, false}) {
    for (Case c : {Case{"2024-01-05", true}, {"2024-1-5", true}, {"1/2/2023", true}, {"12:30", true},
                   {"2024-01-05 12:30", true}, {"5%", true}, {"12.5%", true}, {"$1,234.50", true},
                   {"1,000", true}, {"(5)", false}, {"+5", true}, {"1e3", true}, {"1.50", true}, {"007", true},
                   {"0.1000", true}, {"1234567890123456789", true}, {"TRUE", true}, {"true", true},
                   {"False", true}, {"1e400", false}, {" TRUE", false}, {"word", false}, {"'5", false},
                   {"=1+2", false}, {"-x", false}, {"caf\u00E9", false}, {"", false}}) {
      auto fast = New();
      auto full = New();
      auto e = Typed(c.text, adopt);
      ASSERT_EQ(e.has_value(), c.fast) << c.text;
      if (!e) continue;
      ASSERT_TRUE(LoadTyped(*fast, Addr{0, 0}, c.text, *e)) << c.text;
      auto cell = readEntry(c.text, {}, adopt, false, {});
      ASSERT_TRUE(cell && *cell) << c.text;
      full->place(Addr{0, 0}, std::move(**cell));
      Cell fs, ws;
      const Cell* got = fast->cells().get(Addr{0, 0}, fs);
      const Cell* want = full->cells().get(Addr{0, 0}, ws);
      ASSERT_TRUE(got && want) << c.text;
      EXPECT_EQ(got->Input, want->Input) << c.text;
      EXPECT_TRUE(got->Value == want->Value) << c.text << ": " << got->Value.String() << " vs " << want->Value.String();
      EXPECT_TRUE(got->Format == want->Format) << c.text << " adopt " << adopt;
      EXPECT_EQ(fast->cells().check(), "") << c.text;
      EXPECT_EQ(fast->Filled(Addr{0, 0}), full->Filled(Addr{0, 0})) << c.text;
    }
  }
}

// Formulas of every kind of reference, a cell given twice, and a second sheet reading the first: the indexes
// are complete after opening, and an edit reaches every reader.
TEST(FileOpen, IndexesAfterLoadingAreComplete) {
  auto wb = mustRead(R"x({"version": 4, "names": {"Rate": "Data!B1"}, "sheets": [
    {"name": "Data", "cells": {
      "A1": "1", "B1": "2",
      "C1": "=A1+B1", "C2": "=SUM(A1:B1)", "C3": "=SUM(A:A)", "C4": "=NOW()*0+A1",
      "C5": "=A1*Rate", "C6": "=A1", "C6": "7", "C7": "=B1", "C7": "=A1*10"}},
    {"name": "Other", "cells": {"A1": "=Data!A1*100"}}]})x");
  ASSERT_EQ(wb->Len(), 2);
  EXPECT_EQ(wb->checkIndexes(), "");
  Sheet& data = *wb->Sheet(0);
  Sheet& other = *wb->Sheet(1);
  EXPECT_EQ(data.Value(A("C1")).Num, 3);
  EXPECT_EQ(data.Value(A("C6")).Num, 7);
  EXPECT_EQ(data.Value(A("C7")).Num, 10);
  EXPECT_TRUE(data.dependents().contains(A("A1")));
  EXPECT_FALSE(data.dependents().reads(A("C7"), A("B1")));
  EXPECT_FALSE(data.volatileCells().empty());

  ASSERT_TRUE(data.Set(A("A1"), "5"));
  EXPECT_EQ(data.Value(A("C1")).Num, 7);
  EXPECT_EQ(data.Value(A("C2")).Num, 7);
  EXPECT_EQ(data.Value(A("C3")).Num, 5);
  EXPECT_EQ(data.Value(A("C4")).Num, 5);
  EXPECT_EQ(data.Value(A("C5")).Num, 10);
  EXPECT_EQ(data.Value(A("C7")).Num, 50);
  EXPECT_EQ(other.Value(A("A1")).Num, 500);
  ASSERT_TRUE(data.Set(A("B1"), "3"));
  EXPECT_EQ(data.Value(A("C5")).Num, 15);
  EXPECT_EQ(wb->checkIndexes(), "");
}

// The single-sheet form, with its cells before the version, indexes the same way.
TEST(FileOpen, CellsBeforeTheVersionAreIndexed) {
  auto wb = mustRead(R"x({"cells": {"A1": "2", "B1": "=A1*3"}, "version": 2})x");
  EXPECT_EQ(wb->checkIndexes(), "");
  Sheet& s = *wb->Sheet(0);
  EXPECT_EQ(s.Value(A("B1")).Num, 6);
  ASSERT_TRUE(s.Set(A("A1"), "4"));
  EXPECT_EQ(s.Value(A("B1")).Num, 12);
}

}  // namespace
}  // namespace qel::sheet
