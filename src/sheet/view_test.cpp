#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Rect R(std::string_view s) { return *formula::ParseRange(s); }
Addr A(std::string_view s) { return R(s).From; }

std::string viewLines(const Sheet& s) {
  std::string out;
  EXPECT_TRUE(s.writeView(out, "  "));
  return out;
}

// --- Freeze and shifting the view ----------------------------------------------------------------------------

TEST(Freeze, LabelsAndClamp) {
  auto s = New();
  s->SetFrozen(100, 0);
  EXPECT_EQ(s->Frozen(), std::make_pair(std::int64_t(50), std::int64_t(0)));
  EXPECT_EQ(s->Book()->UndoLabel(), "freeze 50 rows");
  s->SetFrozen(1, 0);
  EXPECT_EQ(s->Book()->UndoLabel(), "freeze 1 row");
  std::int64_t id = s->StateID();
  s->SetFrozen(1, 0);
  EXPECT_EQ(s->StateID(), id);  // no step
  s->SetFrozen(0, 0);
  EXPECT_EQ(s->Book()->UndoLabel(), "unfreeze rows");
  s->SetFrozen(2, 3);
  EXPECT_EQ(s->Book()->UndoLabel(), "freeze 2 rows");
  s->SetFrozen(2, 1);
  EXPECT_EQ(s->Book()->UndoLabel(), "freeze 1 column");
  s->Undo();
  EXPECT_EQ(s->Frozen().second, 3);
}

TEST(Freeze, Shift) {
  struct tc {
    std::int64_t frozen, at, n, want;
  } cases[] = {
      {5, 2, 3, 8},    // insert inside
      {5, 0, 3, 5},    // insert before row 1
      {5, 1, -2, 3},   // delete rows 2..3
      {5, 0, -10, 0},  // delete all frozen
      {5, 2, 60, 50},  // capped
  };
  for (const tc& c : cases) {
    auto s = New();
    s->SetFrozen(c.frozen, 0);
    s->Book()->change(s.get(), "insert", Rect{}, [&] { s->shiftView(true, formula::Span{c.at, c.n, formula::MaxRows}); });
    EXPECT_EQ(s->Frozen().first, c.want) << c.at << " " << c.n;
  }
}

TEST(Filter, Shift) {
  Filter f{R("A1:D10"), {}};
  f.Cols[1] = Criteria{{"x"}, {}};
  f.Cols[3] = Criteria{{}, Condition{CondGT, "5"}};
  auto gone = shiftFilter(f, true, formula::Span{0, -10, formula::MaxRows});
  EXPECT_FALSE(gone);
  auto left = shiftFilter(f, false, formula::Span{0, -1, formula::MaxCols});  // delete column A
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Range, R("A1:C10"));
  EXPECT_EQ(left->Cols.count(0), 1u);
  EXPECT_EQ(left->Cols.count(2), 1u);
  auto dropped = shiftFilter(f, false, formula::Span{1, -1, formula::MaxCols});  // delete the filtered column B
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->Cols.count(1), 0u);
  EXPECT_EQ(dropped->Cols.count(2), 1u);
}

// --- The file's view lines -----------------------------------------------------------------------------------

TEST(ViewFile, WriteLines) {
  auto s = New();
  EXPECT_EQ(viewLines(*s), "");
  s->SetFrozen(1, 0);
  EXPECT_EQ(viewLines(*s), "  \"freeze\": {\"rows\":1},\n");
  s->SetFrozen(0, 0);
  s->CreateFilter(R("A1:C5"));
  EXPECT_EQ(viewLines(*s), "  \"filter\": {\"range\":\"A1:C5\"},\n");
  s->CreateFilter(R("A1:AB5"));
  s->FilterColumn(27, {"<b>"}, CondNone, "");
  s->FilterColumn(1, {}, CondGT, "5");
  s->Protect(R("B2:D9"), false, "budget");
  s->Protect(Rect{}, true, "");
  s->LoadMerge(A("A1"), A("B2"));
  EXPECT_EQ(viewLines(*s),
            "  \"filter\": {\"range\":\"A1:AB5\",\"columns\":{\"AB\":{\"hidden\":[\"\\u003cb\\u003e\"]},"
            "\"B\":{\"condition\":\"gt\",\"value\":\"5\"}}},\n"
            "  \"protected\": [{\"range\":\"B2:D9\",\"description\":\"budget\"},{\"sheet\":true}],\n"
            "  \"merges\": [\"A1:B2\"],\n");
}

struct members {
  std::string text;
  qjson::Value v;
  const qjson::Value* get(std::string_view k) const { return v.Find(k); }
};

Status readInto(Sheet& s, std::string_view json, members& m) {
  m.text = json;
  auto v = qjson::Decode(std::string_view(m.text));
  if (!v) return std::unexpected(v.error());
  m.v = std::move(*v);
  return s.readView(m.get("freeze"), m.get("filter"), m.get("protected"), m.get("merges"), m.get("tables"));
}

TEST(ViewFile, RoundTrip) {
  auto s = New();
  s->SetFrozen(2, 1);
  s->CreateFilter(R("A1:C9"));
  s->FilterColumn(0, {"a", "b"}, CondContains, "x");
  s->Protect(R("B:B"), false, "");
  s->LoadMerge(A("C3"), A("D3"));
  std::string lines = viewLines(*s);
  std::string json = "{" + lines.substr(0, lines.size() - 2) + "}";
  auto t = New();
  members m;
  ASSERT_TRUE(readInto(*t, json, m));
  EXPECT_EQ(t->view(), s->view());
  EXPECT_EQ(viewLines(*t), lines);
}

TEST(ViewFile, ReadErrors) {
  struct tc {
    std::string json, err;
  } cases[] = {
      {R"({"freeze":{"rows":99}})", ""},
      {R"({"filter":{"range":"A1:B5","columns":{"1A":{}}}})", "invalid filter column \"1A\""},
      {R"({"filter":{"range":"nope"}})", "invalid filter range \"nope\""},
      {R"({"filter":{"range":"A1:B5","columns":{"A":{"condition":"between"}}}})",
       "unknown filter condition \"between\""},
      {R"({"protected":[{"range":"X"}]})", "invalid protected range \"X\""},
      {R"({"merges":["A1:"]})", "invalid merged range \"A1:\""},
  };
  for (const tc& c : cases) {
    auto s = New();
    members m;
    Status st = readInto(*s, c.json, m);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << c.json;
    } else {
      ASSERT_FALSE(st) << c.json;
      EXPECT_EQ(st.error().Message(), c.err);
    }
  }
  auto s = New();
  members m;
  ASSERT_TRUE(readInto(*s, R"({"freeze":{"rows":99},"protected":[{"sheet":true,"range":"A1","description":"x\u001b[2Jy"}]})", m));
  EXPECT_EQ(s->Frozen().first, 50);
  ASSERT_EQ(s->Protections().size(), 1u);
  EXPECT_EQ(s->Protections()[0].Range, wholeGrid());
  EXPECT_EQ(s->Protections()[0].Desc, "x[2Jy");  // the escape character is gone
}

// --- Merged areas --------------------------------------------------------------------------------------------

TEST(Merge, KeepsTopLeftAndFormats) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  ASSERT_TRUE(s->Set(A("B1"), "2"));
  ASSERT_TRUE(s->Set(A("C1"), "3"));
  ASSERT_TRUE(s->SetNote(A("C1"), "keep"));
  EXPECT_EQ(s->MergeLoses(A("A1"), A("C1"), 0), A("B1"));
  ASSERT_TRUE(s->Merge(A("A1"), A("C1"), 0));
  EXPECT_EQ(s->Book()->UndoLabel(), "merge A1:C1");
  EXPECT_EQ(s->Value(A("A1")).Num, 1);
  EXPECT_FALSE(s->Filled(A("B1")));
  EXPECT_EQ(s->Note(A("C1")), "keep");
  EXPECT_EQ(s->MergeAt(A("B1")), R("A1:C1"));
  s->Undo();
  EXPECT_TRUE(s->Merges().empty());
  EXPECT_EQ(s->Value(A("B1")).Num, 2);
}

TEST(Merge, Refusals) {
  struct tc {
    std::string range;
    int mode;
    std::string err;
    std::size_t areas;
  } cases[] = {
      {"A1", 0, "Select more than one cell to merge", 0},
      {"A1:A5", 1, "Select more than one cell to merge", 0},
      {"A1:E1", 2, "Select more than one cell to merge", 0},
      {"A1:B10001", 1, "That would make more than 10000 merged cells", 0},
      {"A1:B10000", 1, "", 10000},
      {"A1:C3", 2, "", 3},
  };
  for (const tc& c : cases) {
    Rect r = R(c.range);
    auto got = mergeAreas(r.From, r.To, c.mode);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.range;
      EXPECT_EQ(got->size(), c.areas);
    } else {
      ASSERT_FALSE(got) << c.range;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

// A file's list of areas taken at once: each area that overlaps one before it, small or large, already on the sheet
// or earlier in the list, is left out and handed back; the rest are kept in order.
TEST(Merge, LoadedAsAListLeavesOutOverlaps) {
  auto s = New();
  s->LoadMerge(A("A1"), A("B2"));
  std::vector<Rect> areas = {R("B2:C3"),     R("D1:E1"),   R("C1:C1"),      R("F1:F1048576"), R("A5:XFD5"),
                             R("E1:E1"),     R("G1:H2"),   R("A100:A200"),  R("A150:B150"),   R("Z3000:AB3001"),
                             R("AA2990:AA3000"), R("A10:B11")};
  EXPECT_EQ(s->LoadMerges(areas), (std::vector<Rect>{R("B2:C3"), R("A5:XFD5"), R("A150:B150"), R("AA2990:AA3000")}));
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{R("A1:B2"), R("D1:E1"), R("F1:F1048576"), R("G1:H2"), R("A100:A200"),
                                            R("Z3000:AB3001"), R("A10:B11")}));
  // Many small areas side by side, and one over all of them.
  std::vector<Rect> rows;
  for (std::int64_t r = 20000; r < 90000; ++r) rows.push_back(Rect{{0, r}, {1, r}});
  rows.push_back(R("B50000:C50000"));
  EXPECT_EQ(s->LoadMerges(rows), (std::vector<Rect>{R("B50000:C50000")}));
  EXPECT_EQ(s->Merges().size(), 70007u);
}

// Areas of every shape at once, thin and wide, tall and narrow, small, and ones as large as the grid, kept or left
// out as a plain check of each against every area kept before it decides; then full rows by the thousand, each
// met again by a copy and by a wider area over two of them.
TEST(Merge, LoadedAreasOfEveryShapeAsAPlainCheck) {
  auto overlap = [](const Rect& a, const Rect& b) {
    return a.From.Col <= b.To.Col && b.From.Col <= a.To.Col && a.From.Row <= b.To.Row && b.From.Row <= a.To.Row;
  };
  std::uint64_t seed = 12345;
  auto next = [&](std::int64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return std::int64_t((seed >> 33) % std::uint64_t(n));
  };
  std::vector<Rect> areas;
  for (int k = 0; k < 4000; ++k) {
    // Spans of each scale: a few cells, a few hundred, most of the axis.
    auto span = [&](std::int64_t axis) {
      switch (next(4)) {
        case 0: return next(3);
        case 1: return next(300);
        case 2: return next(axis / 8);
        default: return next(axis);
      }
    };
    std::int64_t h = span(formula::MaxRows), w = span(formula::MaxCols);
    // Near the origin often, so that the shapes meet.
    std::int64_t r = next(2) ? next(2000) : next(formula::MaxRows - h), c = next(2) ? next(60) : next(formula::MaxCols - w);
    areas.push_back(Rect{{c, r}, {std::min(c + w, formula::MaxCols - 1), std::min(r + h, formula::MaxRows - 1)}});
  }
  std::vector<Rect> kept, left;
  for (const Rect& a : areas) {
    if (a.From == a.To) continue;
    (std::any_of(kept.begin(), kept.end(), [&](const Rect& k) { return overlap(a, k); }) ? left : kept).push_back(a);
  }
  auto s = New();
  EXPECT_EQ(s->LoadMerges(areas), left);
  EXPECT_EQ(s->Merges(), kept);

  auto rows = New();
  std::vector<Rect> full, again;
  for (std::int64_t r = 0; r < 20000; ++r) full.push_back(Rect{{0, r}, {formula::MaxCols - 1, r}});
  for (std::int64_t r = 0; r < 20000; r += 2) {
    again.push_back(full[std::size_t(r)]);
    again.push_back(Rect{{5, r}, {6, r + 1}});
  }
  EXPECT_TRUE(rows->LoadMerges(full).empty());
  EXPECT_EQ(rows->LoadMerges(again), again);
  EXPECT_EQ(rows->Merges(), full);
}

TEST(Merge, QueriesAndReplacement) {
  auto s = New();
  s->LoadMerge(A("A1"), A("A2"));
  s->LoadMerge(A("B2"), A("C2"));
  s->LoadMerge(A("A2"), A("B3"));  // overlaps: ignored
  s->LoadMerge(A("E5"), A("E5"));  // one cell: ignored
  EXPECT_EQ(s->Merges().size(), 2u);
  EXPECT_EQ(s->Grow(A("A1"), A("B1")), R("A1:C2"));
  EXPECT_EQ(s->MergeAcross(true, 1), R("A1:A2"));
  EXPECT_FALSE(s->MergeAcross(true, 0));
  EXPECT_FALSE(s->MergeAt(A("E5")));
  std::int64_t id = s->StateID();
  EXPECT_EQ(s->Unmerge(A("H8"), A("H9")), 0);
  EXPECT_EQ(s->StateID(), id);
  ASSERT_TRUE(s->Merge(A("B2"), A("C3"), 0));  // replaces B2:C2
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{R("A1:A2"), R("B2:C3")}));
  EXPECT_EQ(s->Unmerge(A("A1"), A("B2")), 2);
  EXPECT_TRUE(s->Merges().empty());
}

TEST(Merge, ShiftAndMove) {
  std::vector<Rect> list{R("A1:C1")};
  EXPECT_EQ(shiftMerges(list, false, formula::Span{1, -1, formula::MaxCols}), (std::vector<Rect>{R("A1:B1")}));
  EXPECT_TRUE(shiftMerges(list, false, formula::Span{1, -2, formula::MaxCols}).empty());
  auto s = New();
  s->LoadMerge(A("A1"), A("B1"));
  s->LoadMerge(A("A5"), A("B9"));  // only partly inside the source: stays
  s->Book()->change(s.get(), "move", Rect{}, [&] { s->moveMerges(*s, A("A1"), A("B6"), A("D3"), A("E8")); });
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{R("A5:B9"), R("D3:E3")}));
}

// --- Autofilter ----------------------------------------------------------------------------------------------

TEST(Condition, Tests) {
  value::Value num{value::KindNumber, 7, ""};
  value::Value text7{value::KindText, 0, "7"};
  value::Value abc{value::KindText, 0, "abc"};
  value::Value blank{};
  value::Value boolean{value::KindBool, 1, ""};
  value::Value err{value::KindError, 0, "#N/A"};
  struct tc {
    CondOp op;
    std::string arg;
    value::Value v;
    std::string shown;
    bool want;
  } cases[] = {
      {CondGT, "5", num, "7", true},
      {CondGT, " 5 ", num, "7", true},
      {CondGT, "5", text7, "7", false},
      {CondEQ, "ABC", abc, "abc", true},
      {CondGT, "2024-01-01", value::Value{value::KindNumber, 45400, ""}, "", true},
      {CondNE, "5", blank, "", true},
      {CondNE, "5", boolean, "TRUE", true},
      {CondNE, "5", err, "#N/A", true},
      {CondEQ, "5", blank, "", false},
      {CondGE, "0", boolean, "TRUE", false},
      {CondLT, "9", err, "#N/A", false},
      {CondContains, "1,2", value::Value{value::KindNumber, 1234.5, ""}, "1,234.50", true},
      {CondContains, "", abc, "abc", true},
      {CondEmpty, "", blank, "", true},
      {CondNotEmpty, "", blank, "", false},
      {CondExactly, "", blank, "", true},
      {CondExactly, "", abc, "abc", false},
      {CondStartsWith, "AB", abc, "abc", true},
      {CondEndsWith, "x", abc, "abc", false},
      {CondNotContains, "*", abc, "abc", true},
  };
  for (const tc& c : cases) {
    Condition cond{c.op, c.arg};
    EXPECT_EQ(cond.Matches(c.v, c.shown), c.want) << String(c.op) << " " << c.arg << " " << c.shown;
  }
}

TEST(Criteria, JSONForms) {
  Criteria c{{"a", "b"}, Condition{CondGT, "5"}};
  EXPECT_EQ(c.JSON(), R"({"hidden":["a","b"],"condition":"gt","value":"5"})");
  EXPECT_EQ(Criteria{}.JSON(), "{}");
  auto back = ParseCriteria(c.JSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  auto empty = ParseCriteria(R"({"Condition":"empty","value":"x","other":1})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Cond.Op, CondEmpty);
  EXPECT_EQ(empty->Cond.Arg, "");
  auto bad = ParseCriteria(R"({"condition":"between"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown filter condition \"between\"");
  EXPECT_FALSE(ParseCriteria("[1]"));
  EXPECT_EQ(Title(CondNE), "Is not equal to");
}

TEST(Filter, HiddenRowsAndTail) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "head"));
  for (int r = 2; r <= 10; ++r) ASSERT_TRUE(s->Set(Addr{0, r - 1}, std::to_string(r)));
  s->CreateFilter(R("A1:A100"));
  EXPECT_EQ(s->HiddenRows(), 0);
  std::int64_t id = s->StateID();
  s->CreateFilter(R("A1:A100"));
  EXPECT_EQ(s->StateID(), id);
  s->FilterColumn(0, {}, CondGT, "3");
  EXPECT_EQ(s->Book()->UndoLabel(), "filter column A");
  // rows 2 and 3 (indexes 1, 2) fail, and the empty rows 11..100 are one block
  EXPECT_TRUE(s->RowHidden(1));
  EXPECT_FALSE(s->RowHidden(3));
  EXPECT_TRUE(s->RowHidden(50));
  EXPECT_EQ(s->HiddenRows(), 2 + 90);
  EXPECT_EQ(s->NextShownRow(9, 1), 100);
  EXPECT_EQ(s->NextShownRow(100, -1), 9);
  EXPECT_EQ(s->NextShownRow(3, -1), 0);
  ASSERT_TRUE(s->Set(A("A2"), "30"));  // a cell change shows its row again
  EXPECT_FALSE(s->RowHidden(1));
  s->Undo();
  EXPECT_TRUE(s->RowHidden(1));
  s->RemoveFilter();
  EXPECT_EQ(s->HiddenRows(), 0);
  s->Undo();
  EXPECT_TRUE(s->ColumnFiltered(0));
}

TEST(Filter, ValuesAndBlankEntry) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "k"));
  ASSERT_TRUE(s->Set(A("B1"), "v"));
  const char* rows[][2] = {{"b", "1"}, {"a", "2"}, {"", "3"}, {"b", "9"}, {"a", "4"}};
  for (int i = 0; i < 5; ++i) {
    if (*rows[i][0]) {
      ASSERT_TRUE(s->Set(Addr{0, i + 1}, rows[i][0]));
    }
    ASSERT_TRUE(s->Set(Addr{1, i + 1}, rows[i][1]));
  }
  s->CreateFilter(R("A1:B10"));
  s->FilterColumn(1, {}, CondLT, "9");
  s->FilterColumn(0, {"b", "a", "b", "gone"}, CondNone, "");
  EXPECT_EQ(s->Filter()->Cols.at(0).Hidden, (std::vector<std::string>{"a", "b", "gone"}));
  auto vals = s->FilterValues(0);  // column A's own criteria left out, column B's applied
  std::vector<FilterValue> want{{"a", "a", 2, false}, {"b", "b", 1, false}, {"gone", "gone", 0, false}, {"", "", 1, true}};
  EXPECT_EQ(vals, want);
  s->FilterColumn(0, {""}, CondNone, "");  // unticking the blank hides the empty row and the block below
  EXPECT_TRUE(s->RowHidden(3));
  EXPECT_TRUE(s->RowHidden(9));
  EXPECT_FALSE(s->RowHidden(1));
  s->FilterColumn(0, {}, CondNone, "");
  EXPECT_FALSE(s->ColumnFiltered(0));
}

// The picker list and the hidden rows as the criteria define them, worked out row by row from ShownText and
// rowPasses: what the sheet's own computation, which formats each distinct cell once, must agree with.
std::vector<FilterValue> valuesRowByRow(const Sheet& s, std::int64_t col) {
  const sheet::Filter f = *s.Filter();
  std::vector<std::string> hidden;
  if (auto it = f.Cols.find(col); it != f.Cols.end()) hidden = it->second.Hidden;
  struct seen {
    value::Value v;
    std::string label;
    std::int64_t count = 0;
  };
  std::map<std::string, seen> counts;
  std::vector<std::string> order;
  std::int64_t last = s.filterData(f.Range).To.Row;
  auto note = [&](const std::string& t, value::Value v, std::string label, std::int64_t n) {
    auto [it, fresh] = counts.try_emplace(t);
    if (fresh) {
      it->second.v = std::move(v);
      it->second.label = std::move(label);
      order.push_back(t);
    }
    it->second.count += n;
  };
  for (std::int64_t r = f.Range.From.Row + 1; r <= last; ++r) {
    if (!s.rowPasses(r, f, col)) continue;
    std::string t = s.ShownText(Addr{col, r});
    note(t, s.Value(Addr{col, r}), s.localLabel(Addr{col, r}, t), 1);
  }
  if (f.Range.To.Row > last && s.rowPasses(last + 1, f, col)) note("", {}, "", f.Range.To.Row - last);
  for (const std::string& h : hidden)
    if (!counts.contains(h)) note(h, value::Value{value::KindText, 0, h}, h, 0);
  std::vector<std::pair<const std::string*, const seen*>> sorted;
  for (const std::string& t : order) sorted.emplace_back(&t, &counts[t]);
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    if (a.first->empty() != b.first->empty()) return b.first->empty();
    int c = value::Compare(a.second->v, b.second->v);
    return c != 0 ? c < 0 : *a.first < *b.first;
  });
  const std::set<std::string> hides(hidden.begin(), hidden.end());
  std::vector<FilterValue> out;
  for (const auto& [t, e] : sorted) out.push_back(FilterValue{*t, e->label, e->count, !hides.contains(*t)});
  return out;
}

TEST(Filter, EachDistinctCellFormattedOnceAgreesWithRowByRow) {
  // Column B mixes what a picker meets: numbers repeated and in formats of their own, a text that shows as a
  // number does, dates, booleans, errors typed and computed, formulas, texts in two cases, formatted blanks and
  // empty rows; column C carries a second criterion.
  const char* rows[][2] = {
      {"1", "x"},          {"1", "y"},     {"2.5", "x"},     {"1", "x"},      {"'1", "x"},   {"2024-01-05", "y"},
      {"2024-01-05", "x"}, {"TRUE", "x"},  {"=1/0", "x"},    {"=B3*2", "y"},  {"abc", "x"},  {"ABC", "x"},
      {"", "x"},           {"#N/A", "y"},  {"-3", "x"},      {"", "y"},       {"1.5", "x"},  {"=B4+0", "x"},
  };
  struct Case {
    const char* name;
    bool lines;          // a column format on C (no cell of B follows a line then)
    bool wholeColumnB;   // a format over the whole of column B: every cell follows a line
    const char* locale;  // the workbook's
    std::vector<std::string> hideB;
    CondOp op;
    const char* arg;
  };
  const Case cases[] = {
      {"plain", false, false, "", {}, CondNone, ""},
      {"values hidden in B", false, false, "", {"1", "abc", ""}, CondNone, ""},
      {"a condition on B", false, false, "", {}, CondGT, "1"},
      {"text condition in a decimal-comma locale", false, false, "de-DE", {}, CondContains, "1,5"},
      {"hidden values in a decimal-comma locale", false, false, "de-DE", {"2.5"}, CondNE, "abc"},
      {"line formats on the sheet", true, false, "", {"1"}, CondNone, ""},
      {"B follows its column line", false, true, "", {"1.00"}, CondLE, "2"},
  };
  for (const Case& c : cases) {
    auto s = New();
    ASSERT_TRUE(s->Set(A("B1"), "value"));
    ASSERT_TRUE(s->Set(A("C1"), "tag"));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      Addr b{1, std::int64_t(i) + 1}, t{2, std::int64_t(i) + 1};
      if (*rows[i][0]) {
        ASSERT_TRUE(s->Set(b, rows[i][0])) << rows[i][0];
      }
      ASSERT_TRUE(s->Set(t, rows[i][1]));
    }
    s->SetFormat(A("B5"), A("B5"), value::Format{value::FormatKind::Number, 2, ""});
    s->SetFormat(A("B14"), A("B14"), value::Format{value::FormatKind::Percent, 0, ""});  // a formatted blank
    if (c.lines) s->SetFormat(A("C1"), A("C1048576"), value::Format{value::FormatKind::Text, 0, ""});
    if (c.wholeColumnB) s->SetFormat(A("B1"), A("B1048576"), value::Format{value::FormatKind::Number, 2, ""});
    if (*c.locale) {
      ASSERT_TRUE(s->Book()->SetLocale(c.locale));
    }
    s->CreateFilter(R("A1:C40"));
    s->FilterColumn(2, {"y"}, CondNone, "");
    EXPECT_EQ(s->FilterValues(1), valuesRowByRow(*s, 1)) << c.name;
    EXPECT_EQ(s->FilterValues(2), valuesRowByRow(*s, 2)) << c.name;
    s->FilterColumn(1, c.hideB, c.op, c.arg);
    EXPECT_EQ(s->FilterValues(1), valuesRowByRow(*s, 1)) << c.name;
    EXPECT_EQ(s->FilterValues(2), valuesRowByRow(*s, 2)) << c.name;
    const sheet::Filter f = *s->Filter();
    std::int64_t hidden = 0;
    for (std::int64_t r = 1; r < 45; ++r) {
      bool want = r < 40 && !s->rowPasses(r, f, -1);
      EXPECT_EQ(s->RowHidden(r), want) << c.name << " row " << r + 1;
      hidden += want;
    }
    EXPECT_EQ(s->HiddenRows(), hidden) << c.name;
  }
}

TEST(Filter, ManyDistinctValuesOnEveryCoreAgreeWithRowByRow) {
  // More rows than one thread walks and more distinct cells than are remembered one by one: numbers that repeat
  // far apart, one of them in a format that shows it as another's text, texts that read as numbers, blank rows and
  // formulas, with a second column's criterion letting only some rows through.
  auto s = New();
  constexpr std::int64_t rows = 150000;
  s->Book()->change(s.get(), "fill", Rect{}, [&] {
    (void)s->put(A("A1"), "value");
    (void)s->put(A("B1"), "tag");
    for (std::int64_t r = 1; r <= rows; ++r) {
      const std::int64_t n = (r * 7919) % 90000;
      std::string v = std::to_string(n) + (r % 5 ? "" : ".5");
      if (r % 97 == 0) v.clear();
      else if (r % 89 == 0) v = "'" + std::to_string(n % 50);
      else if (r % 83 == 0) v = "=B" + std::to_string(r + 1) + "*1";
      if (!v.empty()) (void)s->put(Addr{0, r}, v);
      (void)s->put(Addr{1, r}, std::to_string(r % 3));
    }
  });
  s->SetFormat(A("A7"), A("A9"), value::Format{value::FormatKind::Number, 2, ""});
  s->CreateFilter(Rect{{0, 0}, {1, rows + 20}});
  EXPECT_EQ(s->FilterValues(0), valuesRowByRow(*s, 0));
  s->FilterColumn(1, {"0"}, CondNone, "");
  const std::vector<FilterValue> listed = s->FilterValues(0);
  EXPECT_EQ(listed, valuesRowByRow(*s, 0));
  // All but two values unticked, as the picker hands them over: in the list's order, not the texts'.
  std::vector<std::string> hide;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (i != 3 && i != listed.size() / 2) hide.push_back(listed[i].Text);
  s->FilterColumn(0, hide, CondNone, "");
  EXPECT_EQ(s->FilterValues(0), valuesRowByRow(*s, 0));
  const std::set<std::string> hiddenTexts(hide.begin(), hide.end());
  std::int64_t hidden = 0;
  std::vector<std::int64_t> shown{0};  // the header, then the rows shown
  for (std::int64_t r = 1; r <= rows + 20; ++r) {
    const bool want = s->ShownText(Addr{1, r}) == "0" || hiddenTexts.contains(s->ShownText(Addr{0, r}));
    if (s->RowHidden(r) != want) {
      ADD_FAILURE() << "row " << r + 1 << " hidden " << !want;
      break;
    }
    hidden += want;
    if (!want) shown.push_back(r);
  }
  shown.push_back(rows + 21);  // the first row past the filter
  EXPECT_EQ(s->HiddenRows(), hidden);
  EXPECT_GT(shown.size(), 2u);
  // The walks from shown row to shown row, down and up, pass the hidden words between them.
  std::vector<std::int64_t> down{0}, up{rows + 21};
  while (down.back() < rows + 21) down.push_back(s->NextShownRow(down.back(), 1).value_or(rows + 21));
  while (up.back() > 0) up.push_back(s->NextShownRow(up.back(), -1).value_or(0));
  EXPECT_EQ(down, shown);
  std::reverse(up.begin(), up.end());
  EXPECT_EQ(up, shown);
}

TEST(Filter, ColumnOfNumbersListedInOrderAgreesWithRowByRow) {
  // A column of numbers alone takes the list in one sort by number: neighbouring numbers that show one text merge,
  // zero and negative zero among them; a format, a blank row or a hidden text that no row shows keep it exact.
  struct Case {
    const char* name;
    value::Format f;         // over the whole column's numbers
    std::vector<std::string> hide;
    bool blankRow;
  };
  const Case cases[] = {
      {"general", {}, {}, false},
      {"two decimals", value::Format{value::FormatKind::Number, 2, ""}, {}, true},
      {"percent", value::Format{value::FormatKind::Percent, 0, ""}, {}, false},
      {"a hidden text no row shows", {}, {"gone"}, false},
  };
  for (const Case& c : cases) {
    auto s = New();
    constexpr std::int64_t rows = 70000;
    s->Book()->change(s.get(), "fill", Rect{}, [&] {
      (void)s->put(A("A1"), "n");
      for (std::int64_t r = 1; r <= rows; ++r) {
        const std::int64_t k = (r * 7919) % 40000 - 20000;
        std::string v = std::to_string(k) + "." + std::to_string(r % 1000 + 1000).substr(1);
        if (r % 101 == 0) v = "0.30000000000000004";
        if (r % 103 == 0) v = "0.3";
        if (r % 107 == 0) v = "-0";
        if (r % 109 == 0) v = "0";
        if (!(c.blankRow && r == 500)) (void)s->put(Addr{0, r}, v);
      }
    });
    if (!c.f.IsZero()) s->SetFormat(A("A2"), Addr{0, rows}, c.f);
    s->CreateFilter(Rect{{0, 0}, {0, rows + 5}});
    if (!c.hide.empty()) s->FilterColumn(0, c.hide, CondNone, "");
    EXPECT_EQ(s->FilterValues(0), valuesRowByRow(*s, 0)) << c.name;
  }
}

TEST(Filter, HiddenTextsThatShareTheirStartAreToldApart) {
  // Texts alike in their first eight bytes, or in all their bytes but the length, or past ASCII: each hidden text
  // hides its rows only, and the criteria keep the texts in the order strings compare in, each once.
  const std::vector<std::string> texts = {"abcdefgh", "abcdefgh1", "abcdefgh2", "abcdefg", "abc",
                                          "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyZ", "\xc3\xa9t\xc3\xa9",
                                          "\xc3\xa9", "z", "Abcdefgh", "abcdefgh "};
  struct Case {
    const char* name;
    std::vector<std::string> hide;
  };
  const Case cases[] = {
      {"the eight-byte start alone", {"abcdefgh"}},
      {"longer texts of one start", {"abcdefgh2", "abcdefghijklmnopqrstuvwxyZ", "abcdefgh2"}},
      {"shorter ones and a trailing space", {"abcdefgh ", "abcdefg", "abc"}},
      {"past ASCII, out of order", {"z", "\xc3\xa9", "Abcdefgh", "\xc3\xa9t\xc3\xa9", "abcdefgh1"}},
      {"a text no row shows", {"abcdefgh3"}},
  };
  for (const Case& c : cases) {
    auto s = New();
    s->Book()->change(s.get(), "fill", Rect{}, [&] {
      (void)s->put(A("A1"), "name");
      for (std::size_t i = 0; i < texts.size(); ++i) (void)s->put(Addr{0, std::int64_t(i) + 1}, texts[i]);
    });
    s->CreateFilter(Rect{{0, 0}, {0, std::int64_t(texts.size())}});
    s->FilterColumn(0, c.hide, CondNone, "");
    std::vector<std::string> want = c.hide;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(s->Filter()->Cols.at(0).Hidden, want) << c.name;
    const std::set<std::string> hidden(c.hide.begin(), c.hide.end());
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(s->RowHidden(std::int64_t(i) + 1), hidden.contains(texts[i])) << c.name << ": " << texts[i];
  }
}

// --- Protections ---------------------------------------------------------------------------------------------

TEST(Protect, ListAndLabels) {
  auto s = New();
  s->Protect(Rect{}, true, "first");
  s->Protect(R("B2:D9"), false, "");
  s->Protect(Rect{}, true, "second");
  auto list = s->Protections();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Range, R("B2:D9"));
  EXPECT_EQ(list[1].Desc, "second");
  EXPECT_EQ(s->Book()->UndoLabel(), "protect sheet Sheet1");
  EXPECT_EQ(s->Protecting(R("Z100"))->Desc, "second");
  EXPECT_EQ(s->Protecting(R("C3"))->Range, R("B2:D9"));  // the first in list order
  s->Unprotect(5);
  EXPECT_EQ(s->Protections().size(), 2u);
  s->Unprotect(1);
  EXPECT_EQ(s->Book()->UndoLabel(), "remove protection of second");
  s->Protect(R("A1"), false, "budget");
  s->Protect(Rect{}, true, "");
  EXPECT_EQ(s->UnprotectRange(R("F1")), 1);  // the sheet-wide entry only
  EXPECT_EQ(s->UnprotectRange(R("A1:C3")), 2);
  EXPECT_EQ(s->UnprotectRange(R("A1")), 0);
  EXPECT_EQ(s->Book()->UndoLabel(), "remove protection");
  s->Undo();
  EXPECT_EQ(s->Protections().size(), 2u);
}

TEST(Protect, Shift) {
  std::vector<Protection> list{{R("B5:C6"), false, ""}, {wholeGrid(), true, ""}};
  auto down = shiftProtected(list, true, formula::Span{0, 2, formula::MaxRows});
  EXPECT_EQ(down[0].Range, R("B7:C8"));
  EXPECT_EQ(down[1].Range, wholeGrid());
  auto gone = shiftProtected(list, true, formula::Span{4, -2, formula::MaxRows});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].Sheet);
  EXPECT_EQ((Protection{R("B2:D9"), false, ""}).Label(), "B2:D9");
  EXPECT_EQ((Protection{wholeGrid(), true, ""}).Label(), "the sheet");
}

}  // namespace
}  // namespace qel::sheet
