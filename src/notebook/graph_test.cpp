// Names across cells, run order, dependents, inputs, staleness, settling, run preparation and the save caps.

#include <gtest/gtest.h>

#include "notebook/notebook.h"

namespace qel::notebook {
namespace {

using Idx = std::vector<std::int64_t>;

// The counter rises before use, so cell i gets the ID 101 + i. Store needs these distinct IDs as
// keys, since outputs are looked up by ID and not by position.
std::vector<Cell> code(std::initializer_list<std::string> texts) {
  std::vector<Cell> out;
  std::int64_t id = 100;
  for (const std::string& t : texts) out.push_back({++id, Kind::Code, t});
  return out;
}

// Outputs by cell ID, as a workbook would hold them.
struct Store {
  std::map<std::int64_t, std::shared_ptr<Output>> by;
  // Replaces whatever the cell had with a fresh output that records the cell's present text. The
  // returned reference lets a test set Err, Reads or Vars on the stored object itself.
  Output& put(const Cell& c, std::optional<std::string> nuon, std::int64_t seq) {
    auto o = std::make_shared<Output>();
    if (nuon) o->NUON = MakeBytes(*nuon);
    o->Seq = seq;
    o->Source = c.Source;
    by[c.ID] = o;
    return *o;
  }
  Lookup lookup() const {
    return [this](std::int64_t id) -> OutputRef {
      auto it = by.find(id);
      return it == by.end() ? nullptr : it->second;
    };
  }
};

TEST(Graph, NamesAndTaken) {
  auto cells = code({"a = 1; b = 2", "a = 5", "Total = 1", "total = 2", "t = 1; $t"});
  NameTable names = Names(cells);
  // Only the last statement names a cell: the first cell is b, so a goes to the second, and the
  // last cell, ending in $t, has no name.
  EXPECT_EQ(names, (NameTable{{"b", 0}, {"a", 1}, {"Total", 2}, {"total", 3}}));
  NameTable vars = Vars(cells);
  EXPECT_EQ(vars.at("a"), 1);  // a cell's own name wins over an earlier intermediate one
  EXPECT_EQ(vars.at("b"), 0);
  EXPECT_EQ(vars.at("t"), 4);
  // Index 3 is total and clashes with Total at index 2 when case is ignored; the message counts
  // cells from 1.
  EXPECT_EQ(Taken(cells, 3), "cell 3 is already named Total: rename one");
  EXPECT_EQ(Taken(cells, 2), "");
  EXPECT_EQ(Taken(cells, 4), "");
}

TEST(Graph, Order) {
  struct Case {
    std::vector<std::string> cells;
    Idx wanted, run, blocked;
  };
  // Each row gives the cell texts, the wanted indices, then the expected Run and Blocked. Wanting
  // {2, 1, 0} of the a, b, c chain still runs 0 first, as the others wait for it. With a and b
  // reading each other, c = $a sits behind the cycle and is blocked too. Reading one's own name is
  // no cycle. In the last row the repeated 1 and the indices outside the list, 7 and -1, drop out.
  const Case cases[] = {
      {{"a = 1", "b = $a + 1", "c = $b + $a"}, {0, 1, 2}, {0, 1, 2}, {}},
      {{"a = 1", "b = $a + 1", "c = $b + $a"}, {2, 1, 0}, {0, 1, 2}, {}},
      {{"a = $b", "b = $a", "c = 1"}, {0, 1, 2}, {2}, {0, 1}},
      {{"a = $b", "b = $a", "c = $a"}, {2, 0, 1}, {}, {2, 0, 1}},
      {{"x = $x + 1"}, {0}, {0}, {}},
      // A closure's parameter is no read of the cell of that name.
      {{"y = [1 2 3] | each {|r| $r * 10 }", "r = $y | length"}, {0, 1}, {0, 1}, {}},
      {{"y = [1 2 3] | each {|q| $r * $q }", "r = $y | length"}, {0, 1}, {}, {0, 1}},
      // Only wanted cells hold a cell back; ties keep the wanted order.
      {{"a = 1", "b = $a"}, {1}, {1}, {}},
      {{"a = 1", "b = 2"}, {1, 0}, {1, 0}, {}},
      {{"a = 1", "b = 2"}, {1, 1, 7, -1}, {1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Cell> cells;
    for (const std::string& t : c.cells) cells.push_back({0, Kind::Code, t});
    RunOrder o = Order(cells, c.wanted);
    EXPECT_EQ(o.Run, c.run) << c.cells[0];
    EXPECT_EQ(o.Blocked, c.blocked) << c.cells[0];
  }
  std::vector<Cell> withNote = {{1, Kind::Note, "x = 1"}, {2, Kind::Code, "y = 1"}};
  RunOrder o = Order(withNote, {0, 1});
  EXPECT_EQ(o.Run, Idx{1});
  EXPECT_TRUE(o.Blocked.empty());
  EXPECT_TRUE(refs(code({"x = $x + 1"}), Vars(code({"x = $x + 1"})), 0).empty());
}

TEST(Graph, Dependents) {
  auto cells = code({"a = 1", "b = $a + 1", "c = $b + $a", "d = 4", "e = $c"});
  EXPECT_EQ(Dependents(cells, 0), (Idx{1, 2, 4}));
  EXPECT_EQ(Dependents(cells, 3), Idx{});
  cells.push_back({200, Kind::Note, "$a"});
  EXPECT_EQ(Dependents(cells, 0), (Idx{1, 2, 4}));
}

TEST(Graph, Inputs) {
  auto cells = code({"a = 1", "b = $a + 1", "c = $b", "t = ls; $t | length", "u = $t"});
  Store st;
  st.put(cells[1], "2", 3);
  // b has a result, so the walk stops there and a isn't asked for, though it has no output.
  EXPECT_EQ(Inputs(cells, 2, st.lookup()), Idx{});
  // A failed input is chosen, and so are its own inputs that cannot serve.
  st.by[cells[1].ID]->NUON = nullptr;
  st.by[cells[1].ID]->Err = "boom";
  EXPECT_EQ(Inputs(cells, 2, st.lookup()), (Idx{0, 1}));
  st.put(cells[0], "1", 4);
  EXPECT_EQ(Inputs(cells, 2, st.lookup()), (Idx{1}));
  // An intermediate name is readable only while the output holds it.
  st.put(cells[3], "3", 5);
  // The fourth cell has a result, but its last statement names nothing and t isn't in Vars, so u
  // still needs it run.
  EXPECT_EQ(Inputs(cells, 4, st.lookup()), (Idx{3}));
  st.by[cells[3].ID]->Vars["t"] = MakeBytes("[]");
  EXPECT_EQ(Inputs(cells, 4, st.lookup()), Idx{});
}

TEST(Graph, Readable) {
  Cell c{1, Kind::Code, "x = 1"};
  Output o;
  EXPECT_FALSE(Readable(c, "x", nullptr));
  EXPECT_FALSE(Readable(c, "x", &o));
  o.NUON = MakeBytes("");
  EXPECT_TRUE(Readable(c, "x", &o));
  EXPECT_FALSE(Readable(c, "y", &o));
  o.Vars["y"] = MakeBytes("1");
  EXPECT_TRUE(Readable(c, "y", &o));
}

TEST(Graph, StaleFlowsDownstream) {
  auto cells = code({"a = 1", "b = $a + 1", "c = $b", "z = 9"});
  Store st;
  st.put(cells[0], "1", 5);
  st.put(cells[1], "2", 6).Reads = {{"a", 5}};
  st.put(cells[2], "2", 7).Reads = {{"b", 6}};
  st.put(cells[3], "9", 8);
  EXPECT_TRUE(Stale(cells, st.lookup()).empty());

  auto edited = cells;
  edited[1].Source = "b = $a + 2";
  // Only b's text changed. c still records b's Seq 6 correctly and is stale just because its input
  // is.
  EXPECT_EQ(Stale(edited, st.lookup()), (std::set<std::int64_t>{cells[1].ID, cells[2].ID}));

  // A newer output upstream makes its readers stale, not the cell itself.
  st.put(cells[0], "1", 9);
  EXPECT_EQ(Stale(cells, st.lookup()), (std::set<std::int64_t>{cells[1].ID, cells[2].ID}));
  // b keeps its own Seq 6 here, so correcting what it recorded of a is enough to make c current
  // again too.
  st.by[cells[1].ID]->Reads["a"] = 9;
  EXPECT_TRUE(Stale(cells, st.lookup()).empty());

  // A name recorded that the cell no longer reads.
  st.by[cells[3].ID]->Reads["a"] = 9;
  EXPECT_TRUE(Stale(cells, st.lookup()).contains(cells[3].ID));

  // A missing input matches a reader that recorded none; blocked cells are never stale.
  auto loop = code({"a = $b", "b = $a", "c = $d"});
  Store ls;
  // The changed text would make this output stale if its cell weren't caught in the cycle with b.
  ls.put(loop[0], "1", 1).Source = "changed";
  ls.put(loop[2], "1", 2);
  EXPECT_TRUE(Stale(loop, ls.lookup()).empty());
}

TEST(Graph, SettleMakesLoadedOutputsCurrent) {
  auto cells = code({"a = 1", "b = $a + $x", "c = 3"});
  std::map<std::int64_t, std::shared_ptr<Output>> outs;
  outs[cells[0].ID] = std::make_shared<Output>(Output{.Seq = 4});
  // The entry for old must be gone after Settle: Reads is rebuilt, not added to. $x has no cell,
  // so it gets no entry either.
  outs[cells[1].ID] = std::make_shared<Output>(Output{.Seq = 5, .Reads = {{"old", 1}}});
  Settle(cells, outs);
  EXPECT_EQ(outs[cells[0].ID]->Source, "a = 1");
  EXPECT_EQ(outs[cells[1].ID]->Reads, (std::map<std::string, std::int64_t>{{"a", 4}}));
  Lookup lookup = [&](std::int64_t id) -> OutputRef {
    auto it = outs.find(id);
    return it == outs.end() ? nullptr : it->second;
  };
  EXPECT_TRUE(Stale(cells, lookup).empty());
}

TEST(Prepare, Binds) {
  auto cells = code({"x = 21", "y = $x * 2 + $sheet.A1:B5 + $sheet.A1:B5 | $selection | $lf", "z = $z + 1",
                     "t = ls; $t | length", "u = $t"});
  Store st;
  st.put(cells[0], "21", 4);
  auto [p, err] = Prepare(cells, 1, st.lookup());
  ASSERT_TRUE(err);
  EXPECT_EQ(p.Command, "$x * 2 + $__sheet1 + $__sheet1 | $selection | $lf");
  EXPECT_EQ(p.Stream, p.Command);
  ASSERT_EQ(p.Tables.size(), 1u);
  EXPECT_EQ(*p.Tables.at("x"), "21");
  EXPECT_EQ(p.Tables.at("x"), st.by[cells[0].ID]->NUON);  // shared, not copied
  EXPECT_EQ(p.Reads, (std::map<std::string, std::int64_t>{{"x", 4}}));
  EXPECT_EQ(p.Unassigned, std::vector<std::string>{"lf"});
  EXPECT_EQ(p.Sheets, (std::vector<SheetRef>{{"A1:B5", "__sheet1"}}));
  EXPECT_TRUE(p.Selection);

  auto [self, e2] = Prepare(cells, 2, st.lookup());
  ASSERT_TRUE(e2);
  // A cell's own name isn't looked up among the cells but passed on as unassigned, so z isn't
  // refused for having no output.
  EXPECT_EQ(self.Unassigned, std::vector<std::string>{"z"});
  EXPECT_TRUE(self.Tables.empty());

  auto [none, e3] = Prepare(cells, 0, st.lookup());
  ASSERT_TRUE(e3);
  EXPECT_TRUE(none.Tables.empty() && none.Reads.empty() && none.Unassigned.empty() && !none.Selection);

  st.put(cells[3], "2", 7).Vars["t"] = MakeBytes("[a]");
  auto [mid, e4] = Prepare(cells, 4, st.lookup());
  ASSERT_TRUE(e4);
  // u gets the value held under t, not the cell's result "2", while Reads records the Seq of the
  // output that holds it.
  EXPECT_EQ(*mid.Tables.at("t"), "[a]");
  EXPECT_EQ(mid.Reads.at("t"), 7);
}

TEST(Prepare, Refusals) {
  auto cells = code({"x = 21", "w = 1", "y = $w + $x", "t = ls; $t | length", "u = $t"});
  struct Case {
    std::string name;
    std::function<void(Store&)> set;
    std::int64_t cell;
    std::string want;
  };
  // Names are checked in the order they are read, so $w is reported while $x is missing too; once
  // w has a result, $x is the first to fail. A result the file didn't keep has no error text and
  // counts as not run.
  const Case cases[] = {
      {"never run", [](Store&) {}, 2, "it reads $w, which hasn't run"},
      {"failed", [&](Store& s) { s.put(cells[1], std::nullopt, 1).Err = "boom"; }, 2, "it reads $w, which failed"},
      {"second name", [&](Store& s) { s.put(cells[1], "1", 1); }, 2, "it reads $x, which hasn't run"},
      {"not kept", [&](Store& s) { s.put(cells[1], std::nullopt, 1).Unsaved = true; }, 2,
       "it reads $w, which hasn't run"},
      {"no vars from a file", [&](Store& s) { s.put(cells[3], "3", 1); }, 4, "it reads $t, which hasn't run"},
  };
  for (const Case& c : cases) {
    Store st;
    c.set(st);
    auto [p, err] = Prepare(cells, c.cell, st.lookup());
    ASSERT_FALSE(err) << c.name;
    EXPECT_EQ(err.error().Message(), c.want) << c.name;
  }
  // What came before the failing name stays in the plan.
  Store st;
  st.put(cells[1], "1", 3);
  auto [p, err] = Prepare(cells, 2, st.lookup());
  EXPECT_EQ(p.Reads, (std::map<std::string, std::int64_t>{{"w", 3}}));
}

TEST(Save, Kept) {
  auto cells = code({"a = 1", "b = 2", "c = 3", "d = 4"});
  Store st;
  st.put(cells[0], std::string(5 << 20, 'x'), 1);
  st.put(cells[1], std::string(4 << 20, 'x'), 2);
  st.put(cells[2], std::string(1024, 'x'), 3);
  st.put(cells[3], std::nullopt, 4).Err = "no result";
  // DefaultCaps allows 1 MiB a cell, so the 5 and 4 MiB results drop out and the 1024 bytes stay;
  // d has no result to keep.
  EXPECT_EQ(Kept(cells, st.lookup(), DefaultCaps), (std::set<std::int64_t>{cells[2].ID}));
  // With 8 MiB for both caps, a takes 5 and leaves 3. b's 4 don't fit and are skipped, but the
  // walk goes on and c still fits.
  EXPECT_EQ(Kept(cells, st.lookup(), Caps{8 << 20, 8 << 20}), (std::set<std::int64_t>{cells[0].ID, cells[2].ID}));
  // A cell cap of 0 is taken as it stands, since Kept expects caps already resolved.
  EXPECT_TRUE(Kept(cells, st.lookup(), Caps{0, 8 << 20}).empty());
}

}  // namespace
}  // namespace qel::notebook
