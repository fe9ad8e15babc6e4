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

}  // namespace
}  // namespace qel::formula
