#include "paged/pages.h"

#include <gtest/gtest.h>

#include "paged/testsource.h"

namespace qel::paged {
namespace {

using testing::TestSource;

// A source of n rows whose only column holds the row number.
Handle numbered(std::int64_t n, std::int64_t failAt = -1) {
  auto s = std::make_unique<TestSource>(std::vector<fileio::SourceColumn>{{.Name = "n", .Numeric = true}}, n,
                                        [](std::int64_t r, std::span<fileio::LiveCell> out) {
                                          out[0].V = value::Value{value::KindNumber, double(r), {}};
                                        });
  s->FailAt = failAt;
  return Hold(std::move(s));
}

// Runs every fresh job and stores it; the pages asked for, in order.
std::vector<std::int64_t> runJobs(Pages& p) {
  std::vector<std::int64_t> asked;
  for (auto& j : p.Jobs()) {
    if (!j->build()) asked.push_back(j->page());
    j->Run(Ctx::Background());
    p.Store(std::move(j));
  }
  return asked;
}

TEST(Pages, BuildThenRowsInPages) {
  Pages p(numbered(1000), 1, {});
  EXPECT_EQ(p.Rows(), (std::pair<std::int64_t, bool>{0, false}));
  EXPECT_TRUE(p.Building());
  p.Want(0, 10);  // nothing before the view exists
  EXPECT_TRUE(runJobs(p).empty());
  EXPECT_FALSE(p.Building());
  EXPECT_EQ(p.Rows(), (std::pair<std::int64_t, bool>{1000, true}));

  struct Case {
    std::int64_t first, last;
    std::vector<std::int64_t> pages;
  };
  for (const Case& c : std::vector<Case>{{-50, 10, {0}}, {100, 300, {1, 2}}, {100, 300, {}}, {900, 5000, {7}}}) {
    p.Want(c.first, c.last);
    EXPECT_EQ(runJobs(p), c.pages) << c.first << ".." << c.last;
  }
  EXPECT_FALSE(p.Row(-1));
  auto last0 = p.Row(127), first1 = p.Row(128), end = p.Row(999), past = p.Row(1000);
  ASSERT_TRUE(last0 && first1 && end);
  EXPECT_EQ(last0->first, 127);
  EXPECT_EQ(first1->first, 128);
  EXPECT_EQ((*first1->second)[0].V.Num, 128);
  EXPECT_EQ(end->first, 999);
  EXPECT_FALSE(past);  // beyond the shorter last page
  EXPECT_FALSE(p.Row(400));  // page 3 was never wanted
}

TEST(Pages, WantStopsAtTheEnd) {
  Pages p(numbered(200), 1, {});
  runJobs(p);
  p.Want(0, 10000);
  EXPECT_EQ(runJobs(p), (std::vector<std::int64_t>{0, 1}));
}

TEST(Pages, EvictsTheLeastRecentlyRead) {
  Pages p(numbered(100 * pageRows), 1, {});
  runJobs(p);
  p.Want(0, 48 * pageRows - 1);
  ASSERT_EQ(runJobs(p).size(), 48u);
  ASSERT_TRUE(p.Row(0));  // page 0, stored first, is read again: page 1 is now the oldest
  p.Want(48 * pageRows, 48 * pageRows);
  runJobs(p);
  EXPECT_TRUE(p.Row(0));
  EXPECT_FALSE(p.Row(pageRows));
  EXPECT_TRUE(p.Row(2 * pageRows));
  EXPECT_TRUE(p.Row(48 * pageRows));
}

TEST(Pages, FailuresStayAndStaleResultsAreDropped) {
  // A failed build: no count, the error shown.
  Pages bad(numbered(10), 1, {.Sort = {{.Col = 0}}});
  runJobs(bad);
  EXPECT_EQ(bad.Rows(), (std::pair<std::int64_t, bool>{0, false}));
  EXPECT_EQ(bad.Err(), "a test source shows its own order only");

  // A failed page is not asked for again.
  Pages p(numbered(1000, 300), 1, {});
  runJobs(p);
  p.Want(256, 300);
  EXPECT_EQ(runJobs(p), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(p.Err(), "read error at row 301");
  p.Want(256, 300);
  EXPECT_TRUE(p.Jobs().empty());

  // A job of another cache is refused.
  Pages other(numbered(10), 1, {});
  auto jobs = other.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]->Run(Ctx::Background());
  EXPECT_FALSE(p.Store(std::move(jobs[0])));

  // A page that comes back for a view the cache no longer has is dropped.
  p.Want(0, 0);
  auto late = p.Jobs();
  ASSERT_EQ(late.size(), 1u);
  late[0]->Run(Ctx::Background());
  EXPECT_TRUE(p.Close());
  EXPECT_FALSE(p.Store(std::move(late[0])));
  EXPECT_FALSE(p.Row(0));
}

TEST(Pages, SameComparesHandleGenerationAndOrder) {
  Handle h = numbered(10);
  sheet::Condition c{sheet::CondEQ, "1"};
  Pages plain(h, 2, {});
  Pages filtered(h, 2, {.Filter = {{.Col = 0, .Cond = c}}});
  fileio::SourceOrder zero, same{.Filter = {{.Col = 0, .Cond = c}}}, other{.Filter = {{.Col = 0, .Cond = {sheet::CondEQ, "2"}}}};
  EXPECT_TRUE(plain.Same(h, 2, nullptr));
  EXPECT_TRUE(plain.Same(h, 2, &zero));
  EXPECT_FALSE(plain.Same(h, 3, nullptr));
  EXPECT_FALSE(plain.Same(numbered(10), 2, nullptr));
  EXPECT_TRUE(filtered.Same(h, 2, &same));
  EXPECT_FALSE(filtered.Same(h, 2, &other));
  EXPECT_FALSE(filtered.Same(h, 2, nullptr));
  EXPECT_TRUE(filtered.Of(h, 2));
}

}  // namespace
}  // namespace qel::paged
