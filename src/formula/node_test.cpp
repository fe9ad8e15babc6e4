#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "formula/formula.h"

namespace qel::formula {
namespace {

std::string textOf(int i) { return "=A" + std::to_string(i + 1) + "*2+" + std::to_string(i); }

// Nodes are carved from per-thread slabs and recycled through per-thread lists: trees built on threads that
// have ended, dropped on other threads, and the blocks of ended threads taken up again must all stay intact.
TEST(Nodes, TreesOutliveAndCrossTheThreadsThatBuiltThem) {
  constexpr int perThread = 20000, threads = 4;
  std::vector<std::vector<Node>> built(threads);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < threads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) built[t].push_back(*Parse(textOf(t * perThread + i), {}));
      });
  }
  // Half of them dropped on threads that then end, the rest checked after the main thread reuses blocks.
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < threads; t += 2) ts.emplace_back([&, t] { built[t].clear(); });
  }
  std::vector<Node> again;
  for (int i = 0; i < 2 * perThread; ++i) again.push_back(*Parse(textOf(i), {}));
  for (int t = 1; t < threads; t += 2)
    for (int i = 0; i < perThread; i += 997) ASSERT_EQ(Text(built[t][i]), textOf(t * perThread + i));
  for (int i = 0; i < 2 * perThread; i += 997) ASSERT_EQ(Text(again[i]), textOf(i));
}

// The address space the process holds, in bytes.
std::int64_t mappedBytes() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return std::int64_t(pages) * sysconf(_SC_PAGESIZE);
}

// Recalculation starts workers for each large pass: threads that build a node or two, hand it on and end must
// not each leave a slab of their own behind.
TEST(Nodes, ShortLivedThreadsLeaveNoSlabsBehind) {
  std::vector<Node> kept;
  auto one = [&] { kept.push_back(*Parse("=A1*2+1", {})); };
  std::jthread(one).join();
  std::int64_t before = mappedBytes();
  for (int i = 0; i < 1000; ++i) std::jthread(one).join();
  EXPECT_LT(mappedBytes() - before, std::int64_t(64) << 20);
  for (const Node& n : kept) ASSERT_EQ(Text(n), "=A1*2+1");
}

// A table reference is kept apart from its node: trees holding one still compare, copy, rewrite and print by
// what the reference says.
TEST(Nodes, TableReferencesKeptApartReadAsTheirNode) {
  Node a = *Parse("=Sales[Amount]*Sales[@Qty]", {}), b = *Parse("=Sales[Amount]*Sales[@Qty]", {});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == *Parse("=Sales[Amount]*Sales[@Price]", {}));
  std::vector<std::string> seen;
  WalkTables(a, [&](const TableRef& t) { seen.push_back(t.Table + "/" + t.From); });
  EXPECT_EQ(seen, (std::vector<std::string>{"Sales/Amount", "Sales/Qty"}));
  Node t = TableRef{"T", ItemThisRow, "X", ""};
  ASSERT_NE(t.As<TableRef>(), nullptr);
  EXPECT_EQ(t.As<TableRef>()->Items, ItemThisRow);
  EXPECT_EQ(t.As<Ref>(), nullptr);
  EXPECT_EQ(Node(Ref{}).As<TableRef>(), nullptr);
  NodeVariant copy = t.Var();  // a copy owns its own reference
  EXPECT_EQ(copy, t.Var());
  Rewriter rw;
  rw.OnTable = [](const TableRef& r) -> Node { return TableRef{r.Table + "2", r.Items, r.From, r.To}; };
  EXPECT_EQ(Text(Rewrite(a, rw).first), "=Sales2[Amount]*Sales2[@Qty]");
}

}  // namespace
}  // namespace qel::formula
