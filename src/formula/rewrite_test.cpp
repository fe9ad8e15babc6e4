/*
 * Checks rewriting from text to text: a formula is parsed, run through a Rewriter and printed
 * again. One table covers copies made with Shift, another covers inserted and deleted lines
 * through AxisMaps and Relocate, and Span is also tested alone on bare indexes. The last test
 * passes its own callbacks to see which leaves they get, in what order, and which nodes survive.
 * Parsing uses the function table from the test helpers.
 */
#include <gtest/gtest.h>

#include "formula/formula.h"
#include "formula/test_funcs.h"
#include "locale/locale.h"

namespace qel::formula {
namespace {

using testing::lookup;

// EXPECT_TRUE records a failed parse without stopping, so an empty Node is returned to let the
// other cases of a table run.
Node parse(std::string_view text) {
  auto r = ParseTree(text, lookup());
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().Msg);
  return r ? *r : Node{};
}

// The rewritten text, or "unchanged" when Rewrite reports no change.
std::string rewritten(std::string_view text, const Rewriter& rw) {
  Node tree = parse(text);
  auto [out, changed] = Rewrite(tree, rw);
  if (!changed) {
    // Same is asked for here, not equality: a rebuilt but equal tree would print the same and hide
    // the lost sharing.
    EXPECT_TRUE(out.Same(tree)) << text << ": an unchanged tree must be the same tree";
    return "unchanged";
  }
  return Text(out);
}

TEST(Rewrite, Shift) {
  struct Case {
    std::int64_t dc, dr;
    std::string before, after;
  };
  // One lost corner loses the whole range: A1:B2 moved left puts A at column -1, though B would
  // still fit. In the Sheet2 case the corners become C4 and $C$3; only the rows are out of order,
  // so only the row flags change places and the "$" on the second column stays where it was.
  const std::vector<Case> cases = {
      {1, 1, "=A1+$A1+A$1+$A$1", "=B2+$A2+B$1+$A$1"},
      {0, -1, "=A1", "=#REF!"},
      {-1, 0, "=SUM(A1:B2)", "=SUM(#REF!)"},
      {1, 0, "=A:C", "=B:D"},
      {0, 1, "=A:C", "unchanged"},
      {0, 1, "=1:5", "=2:6"},
      {1, 0, "=1:5", "unchanged"},
      {16383, 0, "=A1", "=XFD1"},
      {16384, 0, "=A1", "=#REF!"},
      {0, -8, "=A$5:A10", "=A2:A$5"},
      {1, 2, "=Sheet2!B2:$C$3", "=Sheet2!C$3:$C4"},  // the corners cross; flags travel with their rows
      {0, 0, "=A1+B2:C3", "unchanged"},
      {1, 1, "=SUM(Total,\"A1\",T[Amount])", "unchanged"},
      {1, 1, "={A1,2;3,B2}", "={B2,2;3,C3}"},
      {1, 1, "=LET(f,LAMBDA(x,x+A1),f(B1))", "=LET(f,LAMBDA(x,x+B2),f(C2))"},
      {1, 0, "=-A1%", "=-B1%"},
      {0, 1, "=$A$1:$B$2", "unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.before, Shift(c.dc, c.dr)), c.after) << c.before;
}

TEST(Rewrite, SpanPointAndInterval) {
  Span del{4, -3, MaxRows};  // delete rows 5 to 7
  EXPECT_EQ(del.Point(3), 3);
  EXPECT_EQ(del.Point(4), std::nullopt);
  EXPECT_EQ(del.Point(6), std::nullopt);
  EXPECT_EQ(del.Point(7), 4);
  Span ins{4, 2, MaxRows};
  EXPECT_EQ(ins.Point(4), 6);
  // Two inserted rows take index MaxRows - 2 to MaxRows, just off the grid, while MaxRows - 3
  // lands on the last row.
  EXPECT_EQ(ins.Point(MaxRows - 2), std::nullopt);
  EXPECT_EQ(ins.Point(MaxRows - 3), MaxRows - 1);
  EXPECT_EQ(del.Interval(0, MaxRows - 1), (std::pair<std::int64_t, std::int64_t>{0, MaxRows - 1}));
  EXPECT_EQ(ins.Interval(0, MaxRows - 1), (std::pair<std::int64_t, std::int64_t>{0, MaxRows - 1}));
  EXPECT_EQ(ins.Interval(MaxRows - 2, MaxRows - 1), std::nullopt);
  // A span of no lines takes the deletion path with an empty block, so nothing moves and nothing
  // is lost.
  Span none{4, 0, MaxRows};
  EXPECT_EQ(none.Point(9), 9);
  EXPECT_EQ(none.Interval(2, 9), (std::pair<std::int64_t, std::int64_t>{2, 9}));
}

TEST(Rewrite, RelocateThroughSpans) {
  // A reference without a sheet name counts as being on the edited sheet. Comparing keys lets both
  // data!A10 and Data!A9 match.
  auto thisSheet = [](const std::string& s) { return s.empty() || SheetKey(s) == "DATA"; };
  auto rows = [&](Span s) {
    auto [p, r] = AxisMaps(s, true);
    // The callbacks hold their own copies of the test and the maps, so the Rewriter stays usable
    // in the table after p, r and s are gone.
    return Relocate(thisSheet, p, r);
  };
  auto cols = [&](Span s) {
    auto [p, r] = AxisMaps(s, false);
    return Relocate(thisSheet, p, r);
  };
  // Indexes are 0-based: ins5 adds two rows before row 5 and ins7 two before row 7.
  const Span del{4, -3, MaxRows}, ins5{4, 2, MaxRows}, ins7{6, 2, MaxRows};
  struct Case {
    Rewriter rw;
    std::string before, after;
  };
  // In A6:A12 the start is deleted and moves to row 8, which becomes row 5, while row 12 becomes
  // 9. A2:A6 grows when rows go in before row 5 but not before row 7, which lies past its end. "$"
  // does not hold a reference here, unlike in a copy: $C becomes $F when three columns go in
  // before B.
  const std::vector<Case> cases = {
      {rows(del), "=A10", "=A7"},
      {rows(del), "=A6", "=#REF!"},
      {rows(del), "=A2:A6", "=A2:A4"},
      {rows(del), "=A6:A12", "=A5:A9"},
      {rows(del), "=A5:A7", "=#REF!"},
      {rows(del), "=$A$10", "=$A$7"},
      {rows(del), "=A:A", "unchanged"},
      {rows(del), "=A1:B4", "unchanged"},
      {rows(del), "=data!A10+Data!A9", "=data!A7+Data!A6"},
      {rows(del), "=Other!A10", "unchanged"},
      {rows(del), "=SUM(A2:A6,A6)", "=SUM(A2:A4,#REF!)"},
      {rows(ins5), "=A2:A6", "=A2:A8"},
      {rows(ins5), "=A5:A6", "=A7:A8"},
      {rows(ins7), "=A2:A6", "unchanged"},
      {rows(ins5), "=A1048575", "=#REF!"},
      {rows(ins5), "=A4:A1048575", "=A4:A1048576"},
      {rows(ins5), "=1:5", "=1:7"},
      {cols(Span{1, 3, MaxCols}), "=Other!B1", "unchanged"},
      {cols(Span{1, 3, MaxCols}), "=B1+$A$1:$C$2", "=E1+$A$1:$F$2"},
      {cols(Span{1, -1, MaxCols}), "=B:B", "=#REF!"},
      {cols(Span{1, -1, MaxCols}), "=5:5", "unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.before, c.rw), c.after) << c.before;
}

TEST(Rewrite, Callbacks) {
  Node tree = parse("=SUM(Total, LET(x, 1, x), T[Amount], A1)");
  // No callbacks: an equal tree, no change.
  auto [same, changed] = Rewrite(tree, Rewriter{});
  EXPECT_FALSE(changed);
  EXPECT_EQ(same, tree);

  // A callback that returns an equal node changes nothing; one of another kind always counts.
  Rewriter echo;
  echo.OnName = [](const Name& n) -> Node { return n; };
  EXPECT_FALSE(Rewrite(tree, echo).second);
  Rewriter refErr;
  refErr.OnRef = [](const Ref&) -> Node { return RefErr{}; };
  EXPECT_EQ(Text(Rewrite(tree, refErr).first), "=SUM(Total,LET(x,1,x),T[Amount],#REF!)");

  // Callbacks see the leaves in text order; names, locals and tables can be renamed.
  std::vector<std::string> order;
  // These callbacks capture order by reference, so it has to outlive each use of rename.
  Rewriter rename;
  rename.OnName = [&](const Name& n) -> Node {
    order.push_back("name " + n.Name);
    return Name{"Grand" + n.Name};
  };
  rename.OnLocal = [&](const Local& l) -> Node {
    order.push_back("local " + l.Name);
    return Local{"_xlpm." + l.Name};
  };
  rename.OnTable = [&](const TableRef& t) -> Node {
    order.push_back("table " + t.Table);
    TableRef r = t;
    r.Table = "Sales";
    return r;
  };
  rename.OnRef = [&](const Ref& r) -> Node {
    order.push_back("ref " + r.Addr.String());
    // Returned as it came, so A1 is logged without being changed; the change reported below comes
    // from the other leaves.
    return r;
  };
  auto [out, c2] = Rewrite(tree, rename);
  EXPECT_TRUE(c2);
  EXPECT_EQ(Text(out), "=SUM(GrandTotal,LET(_xlpm.x,1,_xlpm.x),Sales[Amount],A1)");
  // x is listed twice because the place where LET binds it is a Local leaf as well as its use, so
  // a rename reaches both.
  EXPECT_EQ(order, (std::vector<std::string>{"name Total", "local x", "local x", "table T", "ref A1"}));
  EXPECT_EQ(Text(tree), "=SUM(Total,LET(x,1,x),T[Amount],A1)");  // the given tree is untouched

  // Unchanged subtrees are shared with the original.
  Node two = parse("=SUM(A1,B1)+C1");
  Rewriter onlyC;
  // Both branches are wrapped in Node because a conditional expression needs one common type,
  // which RefErr and Ref do not give by themselves.
  onlyC.OnRef = [](const Ref& r) -> Node { return r.Addr.Col == 2 ? Node(RefErr{}) : Node(r); };
  auto [moved, c3] = Rewrite(two, onlyC);
  EXPECT_TRUE(c3);
  // Only C1, at column index 2, is replaced. The sum is rebuilt around it, and its left side must
  // still be the very node of the first tree.
  EXPECT_TRUE(moved.As<Binary>()->L.Same(two.As<Binary>()->L));
}

}  // namespace
}  // namespace qel::formula
