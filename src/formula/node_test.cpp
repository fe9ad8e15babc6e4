#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qel::formula
