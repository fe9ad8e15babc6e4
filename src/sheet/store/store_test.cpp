#include "sheet/store/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "base/numtext.h"

namespace qel::sheet {
namespace {

using value::Format;
using value::FormatKind;
using value::Value;

// A cell as typed entry makes it, reduced to what the store looks at: numbers and booleans carry their literal,
// "=..." a formula tree, anything else is text.
Cell typed(std::string input, Format f = {}) {
  Cell c;
  c.Input = input;
  c.Format = f;
  if (input.empty()) return c;
  if (input[0] == '=') {
    c.expr = formula::Ref{{0, 0}, 0, {}};
  } else if (input == "TRUE" || input == "true" || input == "FALSE") {
    c.expr = formula::Bool{input != "FALSE"};
    c.Value = {value::KindBool, input != "FALSE" ? 1.0 : 0.0, {}};
  } else if (auto x = numtext::ParseDouble(input)) {
    c.expr = formula::Num{*x};
    c.Value = {value::KindNumber, *x, {}};
  } else {
    c.Value = {value::KindText, 0, input[0] == '\'' && f.Kind != FormatKind::Text ? input.substr(1) : input};
  }
  return c;
}

Cell number(double x) {
  Cell c;
  c.Input = numtext::Shortest(x);
  c.expr = formula::Num{x};
  c.Value = {value::KindNumber, x, {}};
  return c;
}

Cell spilledCell(Value v) {
  Cell c;
  c.Input = v.String();
  c.Value = v;
  c.spilled = true;
  return c;
}

Format currency() { return Format{FormatKind::Currency, 2, {}}; }

// Every store test ends with the invariant check: indexes, ranks, slot kinds, string counts, rich entries, pivot
// count and cached totals.
class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(st.check(), ""); }
  const Slot& slotAt(Addr a) {
    auto f = st.find(a);
    EXPECT_TRUE(f) << a.String();
    static Slot none;
    return f ? f->slot() : none;
  }
  std::vector<Addr> keysIn(Addr from, Addr to) {
    std::vector<Addr> out;
    st.keysIn(from, to, [&](Addr a) { return out.push_back(a), true; });
    return out;
  }
  std::vector<Addr> anyKeysIn(Addr from, Addr to) {
    std::vector<Addr> out;
    st.anyKeysIn(from, to, [&](Addr a) { return out.push_back(a), true; });
    return out;
  }
  CellStore st;
};

TEST_F(StoreTest, PackingOfTypedEntries) {
  struct Case {
    const char* input;
    Format f;
    int kind;  // -1: rich
    bool ownString;
    int dec;
  } cases[] = {
      {"1.50", {}, SlotNumber, false, 3},
      {"100", {}, SlotNumber, false, 0},
      {"-0.250", {}, SlotNumber, false, 4},
      {"1e5", {}, SlotNumber, true, 0},
      {"1234567890123456", {}, SlotNumber, false, 0},  // 16 digits, but its shortest text
      {"007", {}, SlotNumber, true, 0},
      {"2.5000000000000000000", {}, SlotNumber, false, 20},  // too many digits for the quick test, rebuilt by count
      {"0.1000000000000000000", {}, SlotNumber, true, 0},    // 0.1 with 19 decimals shows its binary tail
      {"TRUE", {}, SlotBool, false, 0},
      {"true", {}, SlotBool, true, 0},
      {"hello", {}, SlotText, true, 0},
      {"'abc", {}, -1, false, 0},
      {"'abc", {FormatKind::Text, 0, {}}, SlotText, true, 0},
      {"=A1", {}, -1, false, 0},
      {"", currency(), SlotBlank, false, 0},
  };
  std::int64_t col = 0;
  for (const auto& c : cases) {
    Addr a{col++, 3};
    st.set(a, typed(c.input, c.f));
    const Slot& s = slotAt(a);
    SCOPED_TRACE(c.input);
    if (c.kind < 0) {
      EXPECT_EQ(s.kind, SlotRich);
      ASSERT_NE(st.richAt(a), nullptr);
      EXPECT_EQ(st.richAt(a)->Input, c.input);
      continue;
    }
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.ref != 0, c.ownString);
    EXPECT_EQ(s.dec, c.dec);
    EXPECT_EQ(st.input(s), c.input);
    EXPECT_TRUE(st.inputIs(s, c.input));
    EXPECT_FALSE(st.inputIs(s, "x"));
    EXPECT_EQ(st.filledAt(a), c.input[0] != 0);
  }
  // A text format keeps the apostrophe in the value.
  EXPECT_EQ(st.value({12, 3}), (Value{value::KindText, 0, "'abc"}));
  EXPECT_EQ(st.value({8, 3}), (Value{value::KindBool, 1, {}}));
  EXPECT_EQ(st.value({0, 3}).Num, 1.5);
}

TEST_F(StoreTest, CellsThatStayRich) {
  Cell nan = typed("1");
  nan.expr = formula::Num{std::numeric_limits<double>::quiet_NaN()};
  Cell inf = typed("1");
  inf.expr = formula::Num{INFINITY};
  Cell note = typed("5");
  note.Note = "why";
  Cell autoFmt = typed("5");
  autoFmt.Auto = currency();
  Cell textTyped = typed("12", {FormatKind::Text, 0, {}});
  textTyped.typedText = true;
  Cell plusFormula = typed("hello");
  plusFormula.Input = "+A1";
  plusFormula.expr = formula::Ref{};
  std::int64_t row = 0;
  for (Cell* c : {&nan, &inf, &note, &autoFmt, &textTyped, &plusFormula}) {
    Addr a{0, row++};
    std::string input = c->Input;
    st.set(a, std::move(*c));
    EXPECT_EQ(slotAt(a).kind, SlotRich) << row;
    ASSERT_NE(st.richAt(a), nullptr);
    EXPECT_EQ(st.richAt(a)->Input, input);
  }
  // A note alone is stored rich but not filled.
  Cell onlyNote;
  onlyNote.Note = "n";
  st.set({1, 0}, std::move(onlyNote));
  EXPECT_TRUE(st.has({1, 0}));
  EXPECT_FALSE(st.filledAt({1, 0}));
}

// The fields most cells leave empty take no storage until set; a copied record must still own its own.
TEST(CellRecord, RareFieldsCopyApart) {
  Cell c;
  EXPECT_TRUE(c.Note.empty());
  EXPECT_EQ(c.Note.str(), "");
  EXPECT_TRUE(c.names.empty());
  EXPECT_EQ(c.names.begin(), c.names.end());
  c.Note = "n";
  c.names.push_back("RATE");
  c.xrefs.push_back({"DATA", {{0, 0}, {1, 1}}});
  c.ranges.reserve(2);
  c.ranges.push_back({{0, 0}, {0, 9}});
  Cell d = c;
  d.Note = std::string("other");
  d.names.push_back("TAX");
  d.xrefs.clear();
  d.ranges.edit()[0].To.Row = 4;
  EXPECT_EQ(c.Note, "n");
  EXPECT_EQ(c.names, (std::vector<std::string>{"RATE"}));
  EXPECT_EQ(c.xrefs.size(), 1u);
  EXPECT_EQ(c.ranges[0].To.Row, 9);
  EXPECT_EQ(d.names, (std::vector<std::string>{"RATE", "TAX"}));
  EXPECT_TRUE(d.xrefs.empty());
  // An empty text set is no note at all, as the store's packing asks.
  d.Note = "";
  EXPECT_TRUE(d.Note.empty());
  c = d;
  EXPECT_TRUE(c.Note.empty());
  EXPECT_TRUE(c.names == d.names);
  std::string_view v = c.Note;
  EXPECT_TRUE(v.empty());
  // The automatic format the same way: a zero one set is none, a copy owns its own.
  EXPECT_TRUE(c.Auto.IsZero());
  c.Auto = value::Format{value::FormatKind::Percent, 2, ""};
  Cell e = c;
  e.Auto = value::Format{value::FormatKind::Currency, 0, ""};
  EXPECT_EQ(c.Auto.get().Kind, value::FormatKind::Percent);
  EXPECT_EQ(e.Auto.get().Kind, value::FormatKind::Currency);
  e.Auto = value::Format{};
  EXPECT_TRUE(e.Auto.IsZero());
  EXPECT_TRUE(e.Auto == value::Format{});
  c = e;
  EXPECT_TRUE(c.Auto.IsZero());
}

TEST_F(StoreTest, GetHandsOutTheLiveRecordOrACopy) {
  auto rich = std::make_unique<Cell>(typed("=A1"));
  Cell* record = rich.get();
  st.set({0, 0}, std::move(rich));
  st.set({0, 1}, typed("42"));
  Cell scratch;
  EXPECT_EQ(st.get({0, 0}, scratch), record);
  EXPECT_EQ(st.richAt({0, 0}), record);
  EXPECT_EQ(st.peek({0, 0}).cell, record);
  record->Value = {value::KindNumber, 9, {}};
  EXPECT_EQ(st.value({0, 0}).Num, 9);

  const Cell* copy = st.get({0, 1}, scratch);
  ASSERT_EQ(copy, &scratch);
  EXPECT_EQ(copy->Input, "42");
  ASSERT_TRUE(copy->expr.Is<formula::Num>());
  EXPECT_EQ(copy->expr.As<formula::Num>()->V, 42);
  scratch.Input = "changed";
  EXPECT_EQ(st.input(slotAt({0, 1})), "42");
  EXPECT_EQ(st.get({5, 5}, scratch), nullptr);

  auto p = st.peek({0, 1});
  EXPECT_TRUE(p.stored);
  EXPECT_EQ(p.cell, nullptr);
  EXPECT_EQ(p.value.Num, 42);
  EXPECT_FALSE(st.peek({9, 9}).stored);
  Cell blank;
  blank.Format = currency();
  st.set({0, 2}, std::move(blank));
  p = st.peek({0, 2});
  EXPECT_TRUE(p.stored);
  EXPECT_EQ(p.value.Kind, value::KindEmpty);
  EXPECT_EQ(st.look({0, 2}).f, currency());
  EXPECT_FALSE(st.look({3, 3}).stored);
}

TEST_F(StoreTest, SharedStringsAndTheirReuse) {
  for (std::int64_t r = 0; r < 100000; ++r) st.set({0, r}, typed("same text"));
  std::uint32_t ref = slotAt({0, 0}).ref;
  EXPECT_EQ(st.strs().refs(ref), 100000u);
  EXPECT_EQ(st.strs().bytes(), 9 + 64);
  // Overwriting with the same text keeps the entry (packed before the old one is released).
  st.set({0, 0}, typed("same text"));
  EXPECT_EQ(slotAt({0, 0}).ref, ref);
  ASSERT_EQ(st.check(), "");
  for (std::int64_t r = 0; r < 100000; ++r) st.Delete({0, r});
  EXPECT_EQ(st.len(), 0);
  EXPECT_EQ(st.strs().bytes(), 0);
  EXPECT_EQ(st.stored().blocks(), 0);
  st.set({3, 3}, typed("new"));
  EXPECT_EQ(slotAt({3, 3}).ref, ref);
}

// The table against a map of its own under adds (one at a time, and in batches of several references each, as
// importers add a piece's texts) and releases in random order, through several growths: every text keeps its
// index while referenced, finds it again after other entries around it were freed (deletion moves neighbours
// back), and the freed indexes are reused.
TEST(StrTable, AgreesWithAMapUnderChurn) {
  StrTable t;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> want;  // text -> index, references
  std::mt19937 rng(7);
  for (int step = 0; step < 200000; ++step) {
    std::string text = "t" + std::to_string(rng() % 5000);
    if (rng() % 50 == 0) {
      std::vector<std::string> batch;
      for (int k = 0; k < 10; ++k) batch.push_back("t" + std::to_string(rng() % 5000));
      std::vector<std::string_view> texts(batch.begin(), batch.end());
      std::vector<std::uint32_t> hashes, uses, out(texts.size());
      for (std::string_view b : texts) {
        hashes.push_back(StrTable::hash(b));
        uses.push_back(1 + rng() % 3);
      }
      t.addAll(texts, hashes, uses, out);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        auto [it, fresh] = want.try_emplace(batch[k], out[k], 0);
        ASSERT_EQ(it->second.first, out[k]) << batch[k];
        it->second.second += uses[k];
      }
    } else if (rng() % 3 != 0) {
      std::uint32_t i = t.add(text);
      auto [it, fresh] = want.try_emplace(text, i, 0);
      ASSERT_EQ(it->second.first, i) << text;
      it->second.second++;
    } else if (auto it = want.find(text); it != want.end()) {
      t.release(it->second.first);
      if (--it->second.second == 0) want.erase(it);
    }
    if (step % 20000 == 0) {
      ASSERT_EQ(t.check(), "") << step;
    }
  }
  ASSERT_EQ(t.check(), "");
  for (const auto& [text, e] : want) {
    EXPECT_EQ(t.str(e.first), text);
    EXPECT_EQ(t.refs(e.first), e.second);
  }
  EXPECT_LE(t.entries(), 5001u);  // freed indexes were reused
}

TEST_F(StoreTest, FullLookTableStoresRich) {
  for (int i = 1; i < 65536; ++i) ASSERT_TRUE(st.lookID(Look{Format{FormatKind::Custom, 0, std::to_string(i)}, {}, {}}));
  EXPECT_EQ(st.looks(), 65536u);
  EXPECT_FALSE(st.lookID(Look{currency(), {}, {}}));
  EXPECT_EQ(st.lookID(Look{Format{FormatKind::Custom, 0, "7"}, {}, {}}), 7);
  Cell c = typed("12", currency());
  c.Style.Bold = true;
  st.set({0, 0}, std::move(c));
  EXPECT_EQ(slotAt({0, 0}).kind, SlotRich);
  auto l = st.look({0, 0});
  EXPECT_EQ(l.f, currency());
  EXPECT_TRUE(l.st.Bold);
  // setSpilled refuses instead.
  EXPECT_FALSE(st.setSpilled({1, 0}, value::KindNumber, "", 3, FormatKind::Percent, 0, ""));
  EXPECT_FALSE(st.has({1, 0}));
}

TEST_F(StoreTest, RichEntriesAreReused) {
  st.set({0, 0}, typed("=A2"));
  std::uint32_t i = slotAt({0, 0}).ref;
  st.set({0, 0}, typed("=A3"));  // rich over rich: same entry
  EXPECT_EQ(slotAt({0, 0}).ref, i);
  EXPECT_EQ(st.richAt({0, 0})->Input, "=A3");
  st.set({0, 0}, typed("5"));
  EXPECT_EQ(slotAt({0, 0}).kind, SlotNumber);
  EXPECT_EQ(st.richAt({0, 0}), nullptr);
  int live = 0;
  st.richCells([&](Addr, Cell&) { return ++live, true; });
  EXPECT_EQ(live, 0);
  st.set({4, 4}, typed("=B1"));
  EXPECT_EQ(slotAt({4, 4}).ref, i);
  st.set({5, 5}, typed("=B2"));
  st.Delete({4, 4});
  std::vector<Addr> seen;
  st.richCells([&](Addr a, Cell&) { return seen.push_back(a), true; });
  EXPECT_EQ(seen, (std::vector<Addr>{{5, 5}}));
}

TEST_F(StoreTest, Holds) {
  st.set({0, 0}, typed("1.50"));
  st.set({0, 1}, typed("true"));
  st.set({0, 2}, typed("x"));
  Cell blank;
  blank.Format = currency();
  st.set({0, 3}, Cell(blank));
  auto rich = std::make_unique<Cell>(typed("=A1"));
  const Cell* record = rich.get();
  st.set({0, 4}, std::move(rich));
  ASSERT_TRUE(st.setSpilled({0, 5}, value::KindNumber, "", 3, FormatKind::Percent, 0, ""));

  Cell spill = spilledCell({value::KindNumber, 3, {}});
  spill.Auto = Format{FormatKind::Percent, 0, {}};
  Cell other = typed("=A1");
  Cell noted = typed("1.50");
  noted.Note = "n";
  Cell styled = typed("1.50");
  styled.Style.Italic = true;
  struct Case {
    const char* name;
    Addr a;
    const Cell* c;
    bool want;
  } cases[] = {
      {"nothing and none", {9, 9}, nullptr, true},
      {"a cell where nothing is", {9, 9}, &blank, false},
      {"none where a cell is", {0, 0}, nullptr, false},
      {"same number and input", {0, 0}, new Cell(typed("1.50")), true},
      {"same number, other input", {0, 0}, new Cell(typed("1.5")), false},
      {"with a note", {0, 0}, &noted, false},
      {"other style", {0, 0}, &styled, false},
      {"lower-case boolean", {0, 1}, new Cell(typed("true")), true},
      {"upper-case boolean", {0, 1}, new Cell(typed("TRUE")), false},
      {"text", {0, 2}, new Cell(typed("x")), true},
      {"formatted blank", {0, 3}, &blank, true},
      {"the very record", {0, 4}, record, true},
      {"an equal record", {0, 4}, &other, false},
      {"spilled value", {0, 5}, &spill, true},
      {"spilled value without its auto format", {0, 5}, new Cell(spilledCell({value::KindNumber, 3, {}})), false},
  };
  std::vector<std::unique_ptr<const Cell>> owned;
  for (const auto& c : cases) {
    EXPECT_EQ(st.holds(c.a, c.c), c.want) << c.name;
    if (c.c && c.c != &blank && c.c != record && c.c != &other && c.c != &spill && c.c != &noted && c.c != &styled)
      owned.emplace_back(c.c);
  }
}

TEST_F(StoreTest, SizeAndSetSlot) {
  EXPECT_EQ(st.size(), 0);
  auto dec = plainForm("2.50");
  ASSERT_TRUE(dec);
  auto look = st.lookID(Look{currency(), {}, {}});
  st.setSlot({0, 0}, 0, *look, SlotNumber, *dec, 2.5);
  st.setSlot({0, 1}, 0, 0, SlotBlank, 0, 0);
  EXPECT_EQ(st.input(slotAt({0, 0})), "2.50");
  EXPECT_TRUE(st.filledAt({0, 0}));
  EXPECT_FALSE(st.filledAt({0, 1}));
  st.set({1, 0}, typed("hello"));
  st.set({1, 1}, typed("=A1"));
  EXPECT_EQ(st.size(), 4 * 20 + (5 + 64) + (3 * 17 + 512));
  // A ready slot over a rich cell releases it.
  st.setSlot({1, 1}, 0, 0, SlotNumber, 0, 1);
  EXPECT_EQ(st.richAt({1, 1}), nullptr);
}

TEST(PlainForm, Table) {
  struct Case {
    const char* text;
    int want;  // -1: not plain
  } cases[] = {
      {"0", 0},     {"-0", 0},         {"0.5", 0},   {"1.50", 3},  {"10", 0},        {"007", -1},  {"-", -1},
      {"", -1},     {".5", -1},        {"5.", -1},   {"1.2.3", -1}, {"1e5", -1},      {"+1", -1},   {"0.0012", 0},
      {"123456789012345", 0},          {"1234567890123456", -1},      {"0.000000000000000000000000000000000000001", 0},
      {"0.1000000000000000000000000000000000000000", -1},  // 40 decimals
      {"1.0", 2},
  };
  for (const auto& c : cases) {
    auto got = plainForm(c.text);
    EXPECT_EQ(got ? int(*got) : -1, c.want) << c.text;
  }
  EXPECT_FALSE(plainDec("0.1", 0.2));
  EXPECT_EQ(numDec("1.50", 1.5), 3);
  EXPECT_EQ(numDec("100000", 1e5), 0);
  EXPECT_FALSE(numDec("1e5", 1e5));
}

// --- Flagged slots -------------------------------------------------------------------------------------------

TEST_F(StoreTest, SpilledValues) {
  ASSERT_TRUE(st.setSpilled({0, 0}, value::KindNumber, "", 3, FormatKind::Number, 2, ""));
  const Slot& s = slotAt({0, 0});
  EXPECT_EQ(s.kind, SlotNumber | SlotSpilled);
  EXPECT_EQ(st.lookOf(s).Auto, (Format{FormatKind::Number, 2, {}}));
  EXPECT_TRUE(st.lookOf(s).f.IsZero());
  EXPECT_EQ(st.derivedAt({0, 0}), SlotSpilled);
  EXPECT_TRUE(st.filledAt({0, 0}));
  Cell scratch;
  const Cell* c = st.get({0, 0}, scratch);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->spilled);
  EXPECT_EQ(c->Input, "3");
  EXPECT_FALSE(c->expr);
  EXPECT_EQ(st.autoAt({0, 0}), (Format{FormatKind::Number, 2, {}}));

  // Same automatic format again: same look.
  std::uint16_t look = s.look;
  ASSERT_TRUE(st.setSpilled({0, 0}, value::KindNumber, "", 4, FormatKind::Number, 2, ""));
  EXPECT_EQ(slotAt({0, 0}).look, look);

  // Into a formatted blank: its currency format stays beside the automatic one.
  Cell blank;
  blank.Format = currency();
  st.set({1, 0}, std::move(blank));
  ASSERT_TRUE(st.setSpilled({1, 0}, value::KindText, "hi", 0, FormatKind::Percent, 0, ""));
  EXPECT_EQ(st.lookOf(slotAt({1, 0})).f, currency());
  EXPECT_EQ(st.lookOf(slotAt({1, 0})).Auto.Kind, FormatKind::Percent);
  EXPECT_EQ(st.value({1, 0}), (Value{value::KindText, 0, "hi"}));

  // Empty values are stored but not filled.
  ASSERT_TRUE(st.setSpilled({2, 0}, value::KindEmpty, "", 0, FormatKind::Auto, 0, ""));
  EXPECT_EQ(slotAt({2, 0}).kind, SlotSpilled);
  ASSERT_TRUE(st.setSpilled({2, 1}, value::KindText, "", 0, FormatKind::Auto, 0, ""));
  EXPECT_EQ(slotAt({2, 1}).kind, SlotText | SlotSpilled);
  EXPECT_NE(slotAt({2, 1}).ref, 0u);
  EXPECT_TRUE(st.has({2, 1}));
  EXPECT_FALSE(st.filledAt({2, 0}));
  EXPECT_FALSE(st.filledAt({2, 1}));
  // An error spills packed too.
  ASSERT_TRUE(st.setSpilled({2, 2}, value::KindError, "#N/A", 0, FormatKind::Auto, 0, ""));
  EXPECT_EQ(slotAt({2, 2}).kind, SlotError | SlotSpilled);
  EXPECT_EQ(st.value({2, 2}), value::ErrNA);
  // A filled spill that becomes blank leaves filled.
  ASSERT_TRUE(st.setSpilled({0, 0}, value::KindEmpty, "", 0, FormatKind::Number, 2, ""));
  EXPECT_FALSE(st.filledAt({0, 0}));

  // Onto a rich cell: refused, nothing changes.
  Cell noted = typed("1");
  noted.Note = "keep";
  st.set({3, 0}, std::move(noted));
  EXPECT_FALSE(st.setSpilled({3, 0}, value::KindNumber, "", 3, FormatKind::Number, 0, ""));
  EXPECT_EQ(st.richAt({3, 0})->Note, "keep");
  EXPECT_EQ(st.derivedAt({3, 0}), 0);
}

TEST_F(StoreTest, FlaggedCellsThroughSet) {
  Cell s = spilledCell({value::KindNumber, 2, {}});
  s.Auto = currency();
  st.set({0, 0}, std::move(s));
  EXPECT_EQ(slotAt({0, 0}).kind, SlotNumber | SlotSpilled);
  Cell formula = spilledCell({value::KindNumber, 2, {}});
  formula.expr = formula::Ref{};
  st.set({0, 1}, std::move(formula));
  EXPECT_EQ(slotAt({0, 1}).kind, SlotRich);
  EXPECT_EQ(st.derivedAt({0, 1}), SlotSpilled);
  auto d = st.derivedOf({0, 0});
  EXPECT_EQ(d.flags, SlotSpilled);
  EXPECT_EQ(d.look.Auto, currency());
  EXPECT_EQ(d.value.Num, 2);
  EXPECT_EQ(st.derivedOf({7, 7}).flags, 0);
}

TEST_F(StoreTest, PivotOutputCountAndArea) {
  auto pivot = [](const char* text) {
    Cell c;
    c.Input = text;
    c.Value = {value::KindText, 0, text};
    c.derived = true;
    return c;
  };
  EXPECT_TRUE(st.pivotKeys([](Addr) { return ADD_FAILURE(), false; }));
  st.set({0, 0}, pivot("a"));
  st.set({2, 4}, pivot("b"));
  st.set({1, 1}, pivot("c"));
  st.set({1, 2}, typed("plain"));  // inside the area, not pivot output
  EXPECT_EQ(st.pivots(), 3);
  EXPECT_EQ(st.pivotArea(), (Rect{{0, 0}, {2, 4}}));
  EXPECT_EQ(slotAt({0, 0}).kind, SlotText | SlotDerived);
  std::vector<Addr> keys;
  st.pivotKeys([&](Addr a) { return keys.push_back(a), true; });
  EXPECT_EQ(keys, (std::vector<Addr>{{0, 0}, {1, 1}, {2, 4}}));
  st.Delete({2, 4});
  EXPECT_EQ(st.pivots(), 2);
  EXPECT_EQ(st.pivotArea(), (Rect{{0, 0}, {2, 4}}));
  st.set({1, 1}, typed("over"));  // an ordinary cell replaces pivot output
  st.setSlot({0, 0}, 0, 0, SlotNumber, 0, 1);
  EXPECT_EQ(st.pivots(), 0);
  st.set({3, 3}, pivot("d"));
  EXPECT_EQ(st.pivotArea(), (Rect{{3, 3}, {3, 3}}));
  // A rich pivot cell counts through its record.
  Cell rich = pivot("e");
  rich.Note = "n";
  st.set({5, 5}, std::move(rich));
  EXPECT_EQ(st.pivots(), 2);
  EXPECT_EQ(st.derivedAt({5, 5}), SlotDerived);
}

// --- Walks ---------------------------------------------------------------------------------------------------

TEST_F(StoreTest, WalkOrders) {
  st.set({1, 0}, typed("b1"));
  st.set({2, 0}, typed("c1"));
  st.set({0, 1}, typed("a2"));
  Cell blank;
  blank.Style.Bold = true;
  st.set({3, 5}, std::move(blank));  // formatting only: still visited
  EXPECT_EQ(keysIn({0, 0}, {3, 9}), (std::vector<Addr>{{1, 0}, {2, 0}, {0, 1}, {3, 5}}));
  EXPECT_EQ(anyKeysIn({0, 0}, {3, 9}), (std::vector<Addr>{{0, 1}, {1, 0}, {2, 0}, {3, 5}}));
  EXPECT_TRUE(keysIn({0, 5}, {3, 2}).empty());
  EXPECT_TRUE(anyKeysIn({0, 5}, {3, 2}).empty());
  EXPECT_EQ(keysIn({1, 0}, {1, 0}), (std::vector<Addr>{{1, 0}}));
  std::vector<Addr> all;
  st.all([&](Addr a, const Cell&) { return all.push_back(a), true; });
  EXPECT_EQ(all.size(), 4u);
  std::vector<std::string> values;
  st.valuesIn({0, 0}, {3, 9}, [&](std::int64_t, std::int64_t, const Value& v) { return values.push_back(v.Str), true; });
  EXPECT_EQ(values, (std::vector<std::string>{"b1", "c1", "a2", ""}));
}

TEST_F(StoreTest, WalkAcrossBlocksAndColumns) {
  for (std::int64_t r = 1000; r <= 1100; r += 20) st.set({0, r}, number(double(r)));
  st.set({1, 1050}, number(1));
  std::vector<Addr> got = keysIn({0, 1000}, {1, 1100});
  std::vector<Addr> want = {{0, 1000}, {0, 1020}, {0, 1040}, {1, 1050}, {0, 1060}, {0, 1080}, {0, 1100}};
  EXPECT_EQ(got, want);
}

TEST_F(StoreTest, VisitorsMayDeleteAndStop) {
  st.set({0, 0}, typed("a"));
  st.set({1, 0}, typed("b"));
  st.set({0, 1}, typed("c"));
  std::vector<Addr> seen;
  EXPECT_TRUE(st.keysIn({0, 0}, {5, 5}, [&](Addr a) {
    seen.push_back(a);
    if (a == Addr{0, 0}) st.Delete({1, 0});
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<Addr>{{0, 0}, {0, 1}}));
  // Deleting the visited cell itself, even the last of its block, is safe.
  seen.clear();
  st.anyKeysIn({0, 0}, {5, 5}, [&](Addr a) { return seen.push_back(a), st.Delete(a), true; });
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(st.len(), 0);

  st.set({0, 0}, typed("a"));
  st.set({1, 0}, typed("b"));
  int visits = 0;
  EXPECT_FALSE(st.keysIn({0, 0}, {5, 5}, [&](Addr) { return ++visits, false; }));
  EXPECT_EQ(visits, 1);
  ColBlock cols[] = {{0, nullptr}, {1, nullptr}};
  EXPECT_FALSE(st.yieldBlock(cols, 0, {0, 0}, {1, 1023}, [](Addr) { return false; }));
  EXPECT_TRUE(st.yieldBlock(cols, 0, {0, 0}, {1, 1023}, [](Addr) { return true; }));
}

TEST_F(StoreTest, RangeFillPages) {
  for (Addr a : {Addr{0, 0}, Addr{1, 0}, Addr{2, 0}, Addr{0, 1}}) st.set(a, typed("v"));
  st.set({3, 0}, typed("outside"));
  Addr out[10];
  struct Case {
    Addr start;
    std::size_t room;
    std::vector<Addr> want;
  } cases[] = {
      {{1, 0}, 2, {{1, 0}, {2, 0}}},
      {{0, 1}, 2, {{0, 1}}},
      {{0, 0}, 10, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}},
      {{2, 0}, 10, {{2, 0}, {0, 1}}},
      {{1, 1}, 10, {}},
  };
  for (const auto& c : cases) {
    std::size_t n = st.rangeFill({0, 0}, {2, 1}, c.start, std::span<Addr>(out, c.room));
    EXPECT_EQ(std::vector<Addr>(out, out + n), c.want) << c.start.String();
  }
}

// --- Statistics ----------------------------------------------------------------------------------------------

TEST_F(StoreTest, StatsOfMixedCells) {
  st.set({0, 0}, typed("2"));
  st.set({0, 1}, typed("3"));
  st.set({0, 2}, typed("x"));
  st.set({0, 3}, typed("TRUE"));
  Cell blank;
  blank.Format = currency();
  st.set({0, 4}, std::move(blank));
  Cell emptyText = typed("=\"\"");
  emptyText.Value = {value::KindText, 0, ""};
  st.set({0, 5}, std::move(emptyText));
  Cell err = typed("=1/0");
  err.Value = {value::KindError, 0, "#DIV/0!"};
  st.set({0, 6}, std::move(err));
  Stats want{5, 6, 2};
  EXPECT_EQ(st.walkStats({0, 0}, {0, 9}), want);
  EXPECT_EQ(st.rangeStats({0, 0}, {0, 9}), want);
  EXPECT_EQ(st.rangeStats({0, 0}, {0, 1048575}), want);
  EXPECT_EQ(st.rangeStats({0, 1}, {0, 2}), (Stats{3, 2, 1}));
  // A live record changed in place is seen after changed().
  st.richAt({0, 6})->Value = {value::KindNumber, 10, {}};
  st.changed({0, 6});
  EXPECT_EQ(st.rangeStats({0, 0}, {0, 1048575}), (Stats{15, 6, 3}));
}

// 20,000 cells with integral values, so both orders of addition give the same sum exactly.
TEST_F(StoreTest, CachedTotalsFollowEdits) {
  for (std::int64_t r = 0; r < 10000; ++r) {
    st.set({0, r}, number(double(r % 97)));
    st.set({1, r}, number(1));
  }
  Addr top{0, 0}, bottom{0, 1048575};
  EXPECT_EQ(st.statsIn(top, bottom), st.walkStats(top, bottom));
  RowBlock* blk = const_cast<Occupancy&>(st.filled()).block(0, 2);
  ASSERT_TRUE(blk && blk->stats);
  EXPECT_EQ(blk->stats->ok, 0xFFFF);
  st.set({0, 2100}, typed("2.5"));  // block 2, word (2100 - 2048) / 64 = 0
  EXPECT_EQ(blk->stats->ok, 0xFFFE);
  EXPECT_FALSE(blk->stats->totalOK);
  EXPECT_EQ(st.statsIn(top, bottom), st.walkStats(top, bottom));
  st.Delete({0, 5000});
  st.set({0, 20000}, typed("text"));
  EXPECT_EQ(st.statsIn(top, bottom), st.walkStats(top, bottom));
  // A top row in the middle of a word counts from that row down.
  EXPECT_EQ(st.rangeStats({1, 100}, {1, 9999}), (Stats{9900, 9900, 9900}));
  EXPECT_EQ(st.rangeStats({0, 10}, {1, 9}), Stats{});
}

// Non-integral values: the cached path adds word and block totals, a walk adds cell by cell, so the sums may
// differ in the last bits.
TEST_F(StoreTest, CachedSumOfFractionsIsClose) {
  for (std::int64_t r = 0; r < 20000; ++r) st.set({0, r}, number(0.1 * double(r % 13)));
  Stats cached = st.rangeStats({0, 0}, {0, 1048575}), walked = st.walkStats({0, 0}, {0, 1048575});
  EXPECT_EQ(cached.Count, walked.Count);
  EXPECT_EQ(cached.Nums, walked.Nums);
  EXPECT_NEAR(cached.Sum, walked.Sum, 1e-9);
}

// Random writes and deletes against a map: values, fill state and walks agree, and the invariants hold.
TEST_F(StoreTest, AgreesWithAMapUnderRandomChanges) {
  std::mt19937 rng(11);
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> model;  // (row, col) -> input
  std::uniform_int_distribution<std::int64_t> col(0, 5), row(0, 3000);
  const char* inputs[] = {"1", "2.50", "x", "y", "TRUE", "=A1", "", "1e3"};
  for (int i = 0; i < 30000; ++i) {
    Addr a{col(rng), row(rng)};
    int pick = int(rng() % 9);
    if (pick == 8) {
      st.Delete(a);
      model.erase({a.Row, a.Col});
    } else {
      Cell c = typed(inputs[pick]);
      if (pick == 6) c.Style.Underline = true;
      st.set(a, std::move(c));
      model[{a.Row, a.Col}] = inputs[pick];
    }
    if (i % 3000 == 0) {
      ASSERT_EQ(st.check(), "") << i;
    }
    if (i % 500 == 0) st.rangeStats({0, 0}, {5, 3000});  // keep caches alive, so edits must drop them
  }
  ASSERT_EQ(st.len(), std::int64_t(model.size()));
  std::vector<Addr> walked = keysIn({0, 0}, {5, 3000});
  ASSERT_EQ(walked.size(), model.size());
  auto it = model.begin();
  Cell scratch;
  for (Addr a : walked) {
    ASSERT_EQ(a, (Addr{it->first.second, it->first.first}));
    EXPECT_EQ(st.get(a, scratch)->Input, it->second);
    EXPECT_EQ(st.filledAt(a), !it->second.empty());
    ++it;
  }
  EXPECT_EQ(st.rangeStats({0, 0}, {5, 3000}), st.walkStats({0, 0}, {5, 3000}));
}

}  // namespace
}  // namespace qel::sheet

namespace qel::sheet {
namespace {

// Shifting lines moves every cell from the first shifted line on, with its kind, look and rich record, and keeps
// the cached totals honest, whether the shift moves whole blocks or rebuilds them.
TEST_F(StoreTest, ShiftsMoveCellsWithTheirBlocks) {
  struct Case {
    const char* name;
    bool rows;
    std::int64_t at, n;
  };
  const Case cases[] = {
      {"one row at the top", true, 0, 1},
      {"rows inside a block, crossing into the next", true, 1000, 30},
      {"whole blocks at a block boundary", true, 1024, 2048},
      {"a block's worth not at a boundary", true, 1000, 1024},
      {"delete inside a block", true, 5, -3},
      {"delete across a block boundary", true, 1020, -10},
      {"delete whole blocks", true, 1024, -1024},
      {"below every cell", true, 5000, 7},
      {"columns", false, 1, 2},
      {"delete a column", false, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellStore s;
    std::mt19937 rng(7);
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> model;  // (col, row) -> input after the shift
    const char* inputs[] = {"1", "2.50", "x", "TRUE", "=A1", ""};
    auto band = [&](std::int64_t line) { return c.n < 0 && line >= c.at && line < c.at - c.n; };
    // Formulas on the first line that moves, where an off-by-one would leave them behind.
    std::int64_t firstMoved = c.n < 0 ? c.at - c.n : c.at;
    for (int i = -6; i < 6000; ++i) {
      Addr a{std::int64_t(rng() % 6), std::int64_t(rng() % 4200)};
      if (i < 0) a = c.rows ? Addr{6 + i, firstMoved} : Addr{firstMoved, 6 + i};
      std::int64_t line = c.rows ? a.Row : a.Col;
      if (band(line)) continue;  // the caller clears deleted lines before the shift
      const char* in = i < 0 ? "=A1" : inputs[rng() % 6];
      Cell cell = typed(in);
      if (in[0] == '\0') cell.Style.Bold = true;
      s.set(a, std::move(cell));
      std::int64_t to = line < c.at ? line : line + c.n;
      Addr moved = c.rows ? Addr{a.Col, to} : Addr{to, a.Row};
      model[{moved.Col, moved.Row}] = in;
    }
    s.rangeStats({0, 0}, {10, 10000});  // cached totals that the shift must not leave stale
    if (c.rows) {
      s.shiftRows(c.at, c.n);
    } else {
      s.shiftCols(c.at, c.n);
    }
    ASSERT_EQ(s.check(), "");
    ASSERT_EQ(s.len(), std::int64_t(model.size()));
    Cell scratch;
    for (const auto& [k, in] : model) {
      const Cell* got = s.get({k.first, k.second}, scratch);
      ASSERT_TRUE(got) << Addr{k.first, k.second}.String();
      EXPECT_EQ(got->Input, in) << Addr{k.first, k.second}.String();
    }
    s.richCells([&](Addr a, Cell& rc) {
      auto it = model.find({a.Col, a.Row});
      EXPECT_TRUE(it != model.end() && it->second == rc.Input) << a.String();
      return true;
    });
    EXPECT_EQ(s.rangeStats({0, 0}, {10, 10000}), s.walkStats({0, 0}, {10, 10000}));
  }
}

}  // namespace
}  // namespace qel::sheet

namespace qel::sheet {
namespace {

// One loaded cell of a fixture: a ready slot's kind, its number or text, and its look.
struct Loaded {
  Addr a;
  std::uint8_t kind;
  double num;
  std::string text;
  bool styled;
};

void load(CellStore& s, const Loaded& l) {
  std::uint16_t look = 0;
  if (l.styled) look = *s.lookID(Look{currency(), {}, {}});
  std::uint32_t ref = l.kind == SlotText ? s.strs().add(l.text) : 0;
  s.setSlot(l.a, ref, look, l.kind, 0, l.num);
}

// A text, a styled blank or a number (a share of them styled), drawn at random.
Loaded randomLoaded(std::mt19937& rng, Addr a) {
  switch (rng() % 4) {
    case 0: return {a, SlotText, 0, fmt::format("t{}", rng() % 50), false};
    case 1: return {a, SlotBlank, 0, "", true};
    default: {
      double x = double(rng() % 1000) / 8;
      return {a, SlotNumber, x, "", rng() % 5 == 0};
    }
  }
}

// Everything a reader of the store sees: cells by input and look, both counts, and statistics per column and
// over all.
void expectSameStores(CellStore& got, CellStore& want, std::int64_t cols, std::int64_t rows) {
  ASSERT_EQ(got.check(), "");
  ASSERT_EQ(want.check(), "");
  EXPECT_EQ(got.len(), want.len());
  EXPECT_EQ(got.filledLen(), want.filledLen());
  Cell a, b;
  want.keys([&](Addr at) {
    const Cell* w = want.get(at, b);
    const Cell* g = got.get(at, a);
    EXPECT_TRUE(g) << at.String();
    if (!g) return true;
    EXPECT_EQ(g->Input, w->Input) << at.String();
    EXPECT_EQ(g->Value, w->Value) << at.String();
    EXPECT_EQ(g->Format, w->Format) << at.String();
    EXPECT_EQ(got.filledAt(at), want.filledAt(at)) << at.String();
    return true;
  });
  for (std::int64_t c = 0; c < cols; ++c)
    EXPECT_EQ(got.rangeStats({c, 0}, {c, rows}), want.rangeStats({c, 0}, {c, rows})) << c;
  EXPECT_EQ(got.rangeStats({0, 0}, {cols, rows}), want.walkStats({0, 0}, {cols, rows}));
}

// Cells loaded in row order (the append road) end exactly as the same cells loaded in reverse order, where each
// one is placed among its column's rows: numbers, texts, styled blanks, gaps, block boundaries and a column left
// empty in between, arriving row by row across columns as an import sends them.
TEST(StoreAppend, RowOrderLoadEqualsSlotBySlotLoad) {
  std::vector<Loaded> cells;
  std::mt19937 rng(5);
  const std::int64_t cols = 5, rows = 3100;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c) {
      if (c == 3 || rng() % 7 == 0) continue;
      cells.push_back(randomLoaded(rng, {c, r}));
    }
  CellStore inOrder, reversed;
  for (const Loaded& l : cells) load(inOrder, l);
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) load(reversed, *it);
  expectSameStores(inOrder, reversed, cols, rows);
}

// Columns appended to on threads of their own, below rows loaded slot by slot (their totals cached), in pieces
// that end inside blocks and across them, end as the same cells loaded slot by slot: numbers, texts, styled
// blanks (stored, not filled), gaps, a column opened twice and one opened that takes nothing.
TEST(StoreAppend, ColumnsAppendedOnThreadsEqualSlotBySlotLoad) {
  const std::int64_t cols = 6, split = 1500, rows = 5200;
  std::mt19937 rng(7);
  std::vector<Loaded> cells;
  for (std::int64_t c = 0; c < cols; ++c)
    for (std::int64_t r = 0; r < rows; ++r) {
      if (c == 3 || rng() % 5 == 0) continue;
      cells.push_back(randomLoaded(rng, {c, r}));
    }
  CellStore got, want;
  for (const Loaded& l : cells) load(want, l);
  std::vector<std::vector<std::int64_t>> rowsOf(cols);
  std::vector<std::vector<Slot>> slotsOf(cols);
  for (const Loaded& l : cells) {
    if (l.a.Row < split) {
      load(got, l);
      continue;
    }
    std::uint16_t look = l.styled ? *got.lookID(Look{currency(), {}, {}}) : 0;
    std::uint32_t ref = l.kind == SlotText ? got.strs().add(l.text) : 0;
    rowsOf[std::size_t(l.a.Col)].push_back(l.a.Row);
    slotsOf[std::size_t(l.a.Col)].push_back(Slot{l.num, ref, look, l.kind, 0});
  }
  got.rangeStats({0, 0}, {cols, rows});
  for (std::int64_t c = 0; c < cols; ++c) got.openCol(c);
  got.openCol(1);
  {
    std::vector<std::jthread> threads;
    for (std::size_t c = 0; c < std::size_t(cols); ++c) {
      threads.emplace_back([&, c] {
        std::span<const std::int64_t> rs = rowsOf[c];
        std::span<const Slot> ss = slotsOf[c];
        for (std::size_t at = 0, n = 1; at < rs.size(); at += n, n = n * 3 + 1) {
          n = std::min(n, rs.size() - at);
          got.appendCol(std::int64_t(c), rs.subspan(at, n), ss.subspan(at, n));
        }
      });
    }
  }
  got.closeCols();
  expectSameStores(got, want, cols, rows);
  EXPECT_FALSE(got.stored().col(3));
}

// The cursor must not outlive what it points into: a load that goes on after blocks were emptied, shifted or
// rebuilt, after a cell was placed below the load's row, after totals were cached, or that rewrites a loaded
// address, ends as the same steps taken without any cursor (each cell loaded bottom-up into a fresh store).
TEST(StoreAppend, LoadAfterChangesUnderTheCursor) {
  struct Case {
    const char* name;
    std::function<void(CellStore&)> change;
    std::int64_t resume;  // the row the load goes on from
  };
  const Case cases[] = {
      {"block emptied and made again", [](CellStore& s) { for (std::int64_t r = 1024; r < 1100; ++r) s.Delete({0, r}); }, 1024},
      {"rows shifted down inside a block", [](CellStore& s) { s.shiftRows(10, 3); }, 1103},
      {"whole blocks shifted", [](CellStore& s) { s.shiftRows(0, 1024); }, 2124},
      {"columns shifted", [](CellStore& s) { s.shiftCols(0, 1); }, 1100},
      {"a cell placed below the load", [](CellStore& s) { s.set({0, 1200}, number(9)); }, 1100},
      {"totals cached", [](CellStore& s) { s.rangeStats({0, 0}, {2, 5000}); }, 1100},
      {"loaded rows rewritten", [](CellStore& s) {
         s.setSlot({0, 1099}, 0, 0, SlotNumber, 0, 4);
         s.setSlot({1, 1099}, 0, 0, SlotBlank, 0, 0);
       }, 1099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = [&](CellStore& s, bool reverse) {
      std::vector<Loaded> first, second;
      for (std::int64_t r = 0; r < 1100; ++r)
        for (std::int64_t col = 0; col < 2; ++col) first.push_back({{col, r}, SlotNumber, double(r), "", false});
      for (std::int64_t r = c.resume; r < c.resume + 1500; ++r)
        for (std::int64_t col = 0; col < 2; ++col)
          second.push_back({{col, r}, r % 3 ? SlotNumber : SlotText, double(r), "x", false});
      if (reverse) {
        std::reverse(first.begin(), first.end());
        std::reverse(second.begin(), second.end());
      }
      for (const Loaded& l : first) load(s, l);
      c.change(s);
      for (const Loaded& l : second) load(s, l);
    };
    CellStore inOrder, reversed;
    steps(inOrder, false);
    steps(reversed, true);
    expectSameStores(inOrder, reversed, 3, 5000);
  }
}

}  // namespace
}  // namespace qel::sheet

namespace qel::sheet {
namespace {

// The list keeps one element in place and moves to the heap past it: each way of copying and moving must carry
// the elements across that switch and leave the source usable.
TEST(InPlaceList, CopiesAndMovesAcrossItsOwnStorage) {
  using L = InPlaceList<Addr>;
  auto of = [](int n) {
    L l;
    for (int i = 0; i < n; ++i) l.push_back(Addr{i, 10 * i});
    return l;
  };
  auto want = [](int n) {
    std::vector<Addr> v;
    for (int i = 0; i < n; ++i) v.push_back(Addr{i, 10 * i});
    return v;
  };
  for (int n : {0, 1, 2, 5}) {
    SCOPED_TRACE(n);
    L a = of(n);
    EXPECT_EQ(a, want(n));
    L copy = a;
    EXPECT_EQ(copy, want(n));
    L moved = std::move(a);
    EXPECT_EQ(moved, want(n));
    EXPECT_TRUE(a.empty());  // NOLINT: a moved-from list is empty and usable
    a.push_back(Addr{7, 7});
    EXPECT_EQ(a, (std::vector<Addr>{Addr{7, 7}}));
    for (int m : {0, 1, 3}) {
      L into = of(m);
      into = copy;
      EXPECT_EQ(into, want(n));
      L over = of(m);
      over = std::move(into);
      EXPECT_EQ(over, want(n));
    }
    copy.clear();
    EXPECT_TRUE(copy.empty());
    copy.push_back(Addr{1, 2});
    EXPECT_EQ(copy, (std::vector<Addr>{Addr{1, 2}}));
  }
}

}  // namespace
}  // namespace qel::sheet

#include "formula/code.h"
#include "formula/shape.h"
#include "sheet/entry.h"
#include "sheet/store/historyimage.h"

namespace qel::sheet {
namespace {

// A formula entry at a as a bulk read gives it: parsed, with the code shared down its shape (compiled once, at
// the first cell asked) already set for its place.
class Shapes {
 public:
  Cell at(Addr a, std::string_view text) {
    auto c = readEntry(text, {}, false, false, {});
    EXPECT_TRUE(c && *c) << text;
    Cell out = std::move(**c);
    std::string key;
    std::int64_t refs = 0;
    EXPECT_TRUE(formula::ShapeKey(text, a, key, refs));
    auto& code = codes_[key];
    if (!code) {
      auto compiled = formula::Compile(out.expr.tree(), a);
      code = std::make_shared<const formula::Code>(compiled ? std::move(*compiled) : formula::Code{});
    }
    out.code = code;
    out.codeAt = packPlace(a);
    return out;
  }

 private:
  std::map<std::string, std::shared_ptr<const formula::Code>> codes_;
};

std::string row(std::int64_t r) { return std::to_string(r + 1); }

// What a reader of the cell sees, record or not.
std::string seen(const CellStore& st, Addr a) {
  Cell scratch;
  const Cell* c = st.get(a, scratch);
  if (!c) return "none";
  std::string out = c->Input + " = " + c->Value.String() + " fmt" + std::to_string(int(c->Format.Kind)) +
                    (c->Style.Bold ? " bold" : "") + " tree " + (c->expr ? formula::Text(c->expr.tree()) : "-") +
                    " refs";
  for (Addr r : c->refs) out += " " + r.String();
  if (c->code) out += c->codeAt == packPlace(a) ? " code here" : " code elsewhere";
  return out;
}

// The formula cells of a filled column keep no record: the slot names the shape and holds the number, and the
// record a reader gets is the one the cell would have had.
TEST_F(StoreTest, FormulasOfAShapeKeepNoRecord) {
  Shapes sh;
  for (std::int64_t r = 0; r < 3000; ++r) {
    Cell c = sh.at({1, r}, "=A" + row(r) + "*2+1");
    if (r % 2 == 0) c.Value = Value{value::KindNumber, double(r), {}};
    st.set({1, r}, std::move(c));
  }
  EXPECT_EQ(st.shapedLive(), 3000u);
  EXPECT_EQ(st.richLive(), 0u);
  EXPECT_EQ(slotAt({1, 7}).kind, SlotShaped);
  EXPECT_EQ(seen(st, {1, 7}), "=A8*2+1 =  fmt0 tree =A8*2+1 refs A8 code here");
  EXPECT_EQ(seen(st, {1, 2000}), "=A2001*2+1 = 2000 fmt0 tree =A2001*2+1 refs A2001 code here");
  InPlaceList<Addr> refs;
  ASSERT_TRUE(st.shapedRefs({1, 41}, refs));
  EXPECT_EQ(refs, (std::vector<Addr>{{0, 41}}));
  EXPECT_FALSE(st.shapedRefs({0, 41}, refs));
  // Only the numbers count as numbers; a formula that gave nothing yet is filled all the same.
  EXPECT_EQ(st.walkStats({1, 0}, {1, 2999}), (Stats{1500.0 * 2998 / 2, 3000, 1500}));
  EXPECT_EQ(st.rangeStats({1, 0}, {1, 2999}), st.walkStats({1, 0}, {1, 2999}));
  // The store holds what it was given; a copy read back is taken back as the same slot.
  Cell scratch;
  Cell copy = *st.get({1, 9}, scratch);
  EXPECT_TRUE(st.holds({1, 9}, &copy));
  st.set({1, 9}, std::move(copy));
  EXPECT_EQ(slotAt({1, 9}).kind, SlotShaped);
  char buf[CellStore::inputBuf];
  EXPECT_EQ(st.inputIn({1, 9}, slotAt({1, 9}), buf), "=A10*2+1");
}

// What keeps a formula cell a record: what the slot cannot say, or a text the shape would not give back.
TEST_F(StoreTest, FormulaCellsThatStayRecords) {
  Shapes sh;
  st.set({1, 0}, sh.at({1, 0}, "=A1*2+1"));
  struct Case {
    std::string what;
    std::function<Cell(Addr)> cell;
    bool shaped;
  };
  const std::vector<Case> cases = {
      {"the shape's text", [&](Addr a) { return sh.at(a, "=A" + row(a.Row) + "*2+1"); }, true},
      {"a format and a style", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*2+1");
         c.Format = currency();
         c.Style.Bold = true;
         return c;
       }, true},
      {"spaced otherwise: a shape of its own", [&](Addr a) { return sh.at(a, "=A" + row(a.Row) + " * 2+1"); }, true},
      {"fixed parts", [&](Addr a) { return sh.at(a, "=$A$1+A" + row(a.Row)); }, true},
      {"lower-case references", [&](Addr a) { return sh.at(a, "=a" + row(a.Row) + "*2+1"); }, false},
      {"a note", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*2+1");
         c.Note = "n";
         return c;
       }, false},
      {"a text result", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*2+1");
         c.Value = Value{value::KindText, 0, "x"};
         return c;
       }, false},
      {"an automatic format", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*2+1");
         c.Auto = currency();
         return c;
       }, false},
      // Without code for its place a cell finds its shape by its key, and makes none.
      {"code for another cell", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*2+1");
         c.codeAt = packPlace({a.Col, a.Row + 1});
         return c;
       }, true},
      {"no code yet", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*2+1");
         c.code.reset();
         return c;
       }, true},
      {"no code, of no shape known", [&](Addr a) {
         Cell c = sh.at(a, "=A" + row(a.Row) + "*7");
         c.code.reset();
         return c;
       }, false},
      {"code does not cover it", [&](Addr a) { return sh.at(a, "=SUM(A" + row(a.Row) + ")"); }, false},
      {"a range", [&](Addr a) { return sh.at(a, "=SUM(A1:A" + row(a.Row) + ")"); }, false},
      {"another sheet", [&](Addr a) { return sh.at(a, "=S!A" + row(a.Row) + "+1"); }, false},
  };
  std::int64_t r = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Addr a{1, r++};
    Cell cell = c.cell(a);
    std::string want = [&] {
      CellStore plain;
      Cell own = cell;
      own.code.reset();
      plain.set(a, std::move(own));
      return seen(plain, a);
    }();
    st.set(a, std::move(cell));
    EXPECT_EQ(slotAt(a).kind, c.shaped ? SlotShaped : SlotRich);
    // Either way the reader sees the cell as given (the record without code says no code).
    std::string got = seen(st, a);
    EXPECT_EQ(got.substr(0, got.find(" code")), want.substr(0, want.find(" code")));
  }
  EXPECT_EQ(st.shapedLive(), 7u);
}

// A shaped slot made a record keeps every field; the shape goes with its last slot, and its entry serves the next
// shape.
TEST_F(StoreTest, ShapedSlotsBecomeRecordsWhenAsked) {
  Shapes sh;
  for (std::int64_t r = 0; r < 4; ++r) st.set({2, r}, sh.at({2, r}, "=B" + row(r) + "-1"));
  std::string before = seen(st, {2, 1});
  Cell* c = st.richAt({2, 1});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(slotAt({2, 1}).kind, SlotRich);
  EXPECT_EQ(seen(st, {2, 1}), before);
  EXPECT_TRUE(c->expr.shared());
  EXPECT_EQ(st.recordAt({2, 0}), nullptr);
  EXPECT_EQ(st.own({2, 1}), nullptr);  // a record already
  EXPECT_EQ(st.shapedLive(), 3u);
  st.Delete({2, 0});
  st.set({2, 2}, number(4));
  st.ownAll();
  EXPECT_EQ(st.shapedLive(), 0u);
  EXPECT_EQ(st.richLive(), 2u);
  ASSERT_EQ(st.check(), "");
  st.set({3, 0}, sh.at({3, 0}, "=C1/2"));
  EXPECT_EQ(slotAt({3, 0}).ref, 0u);
}

// Records shaped again free their entries; once none is live the store keeps no free entries to walk, and the next
// record starts the list again.
TEST_F(StoreTest, RecordsShapedAgainLeaveNoFreeEntriesBehind) {
  Shapes sh;
  for (std::int64_t r = 0; r < 4; ++r) st.set({2, r}, sh.at({2, r}, "=B" + row(r) + "-1"));
  st.ownAll();
  ASSERT_EQ(st.richEntries(), 4u);
  for (std::int64_t r = 0; r < 3; ++r) ASSERT_TRUE(st.reshape({2, r}));
  EXPECT_EQ(st.richEntries(), 4u);
  ASSERT_TRUE(st.reshape({2, 3}));
  EXPECT_EQ(st.richEntries(), 0u);
  EXPECT_EQ(st.shapedLive(), 4u);
  ASSERT_EQ(st.check(), "");
  Cell* c = st.richAt({2, 1});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(st.richEntries(), 1u);
  EXPECT_EQ(st.recordAt({2, 1}), c);
  ASSERT_EQ(st.check(), "");
}

// An undo image keeps a shaped cell whole, and the cell put back is the slot it was.
TEST_F(StoreTest, AnImageKeepsAShapedCellWhole) {
  Shapes sh;
  Cell c = sh.at({1, 4}, "=A5*2+1");
  c.Value = Value{value::KindNumber, 11, {}};
  c.Style.Bold = true;
  st.set({1, 4}, std::move(c));
  std::string before = seen(st, {1, 4});
  Image img;
  img.keep(st, {1, 4});
  st.set({1, 4}, number(3));
  int n = 0;
  img.each([&](Addr a, const Cell* kept) {
    ++n;
    ASSERT_NE(kept, nullptr);
    st.set(a, Cell(*kept));
  });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(slotAt({1, 4}).kind, SlotShaped);
  EXPECT_EQ(seen(st, {1, 4}), before);
}

// Random writes of shaped formulas, their values and their records against a store where every formula is a
// record: a reader sees the same cells, counts and totals.
TEST_F(StoreTest, ShapedSlotsAgreeWithRecords) {
  std::mt19937 rng(5);
  Shapes sh;
  CellStore records;
  std::uniform_int_distribution<std::int64_t> col(0, 3), rowOf(0, 2500);
  for (int i = 0; i < 20000; ++i) {
    Addr a{col(rng), rowOf(rng)};
    int pick = int(rng() % 8);
    if (pick == 0) {
      st.Delete(a);
      records.Delete(a);
      continue;
    }
    if (pick == 1) {
      st.own(a);
      continue;
    }
    Cell c;
    switch (pick) {
      case 2: c = number(double(i)); break;
      case 3: c = sh.at(a, "=$A$1*3"); break;
      case 4: c = a.Row > 0 ? sh.at(a, "=D" + row(a.Row - 1) + "+1") : number(1); break;
      default: c = sh.at(a, "=A" + row(a.Row) + "*2+B" + row(a.Row)); break;
    }
    if (i % 3 == 0 && IsFormula(&c)) c.Value = Value{value::KindNumber, double(i % 17), {}};
    if (i % 11 == 0) c.Format = currency();
    Cell rec = c;
    rec.code.reset();
    st.set(a, std::move(c));
    records.set(a, std::move(rec));
    if (i % 4000 == 0) {
      ASSERT_EQ(st.check(), "") << i;
      st.rangeStats({0, 0}, {3, 2500});
    }
  }
  EXPECT_GT(st.shapedLive(), 1000u);
  ASSERT_EQ(st.len(), records.len());
  st.keys([&](Addr a) {
    std::string got = seen(st, a), want = seen(records, a);
    EXPECT_EQ(got.substr(0, got.find(" code")), want.substr(0, want.find(" code"))) << a.String();
    return true;
  });
  EXPECT_EQ(st.rangeStats({0, 0}, {3, 2500}), records.walkStats({0, 0}, {3, 2500}));
  EXPECT_EQ(records.check(), "");
}

}  // namespace
}  // namespace qel::sheet
