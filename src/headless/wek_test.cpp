// Judgement cells answered by the headless API against a local stand-in for the service.

#include "headless/wek.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "vornkit/test_service.h"

namespace qel::headless {
namespace {

using vorn::testing::Request;
using vorn::testing::Response;
using vorn::testing::TestService;

// Members initialise in declaration order, and this order matters: the client needs the running
// service's URL, and s points into the workbook. The service gives the same reply to every
// request, so tests tell calls apart by their count, not by their answers.
struct AnswerWEK : ::testing::Test {
  TestService svc{[](const Request&, int) { return Response{200, {}, vorn::testing::NoulBody(0.75)}; }};
  std::shared_ptr<wek::Client> client = wek::NewClient("sk-test", svc.URL(), "").value();
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);

  // A new cache each time means no earlier answer can lower the count.
  std::int64_t answer() {
    return AnswerWEKFrom(Ctx{}, *wb, *client, std::make_shared<wek::Cache>(), std::chrono::seconds(60));
  }
  std::string shown(std::int64_t row) const { return s->Value(formula::Addr{0, row}).String(); }
};

TEST_F(AnswerWEK, NoJudgementCellsAskNothing) {
  ASSERT_TRUE(s->Set(formula::Addr{0, 0}, "=1+1"));
  EXPECT_EQ(answer(), 0);
  EXPECT_TRUE(svc.Requests().empty());
}

// A1 and A2 pose the same question and share one call in the first pass. A3 reads A1, so its
// question can only be posed once A1 holds 0.75, which makes the second call.
TEST_F(AnswerWEK, EqualCallsAreAskedOnceAndDependentOnesInALaterPass) {
  ASSERT_TRUE(s->Set(formula::Addr{0, 0}, "=WEK.PROB(1,\"q\")"));
  ASSERT_TRUE(s->Set(formula::Addr{0, 1}, "=WEK.PROB(1,\"q\")"));
  ASSERT_TRUE(s->Set(formula::Addr{0, 2}, "=WEK.PROB(A1,\"again\")"));
  EXPECT_EQ(answer(), 2);
  EXPECT_EQ(svc.Requests().size(), 2u);
  EXPECT_EQ(shown(0), "0.75");
  EXPECT_EQ(shown(1), "0.75");
  EXPECT_EQ(shown(2), "0.75");
}

TEST_F(AnswerWEK, AChainDeeperThanThePassesLeavesItsLastCellWaiting) {
  ASSERT_TRUE(s->Set(formula::Addr{0, 0}, "=WEK.PROB(1,\"q0\")"));
  // Rows count from 0 in Addr but from 1 in the formula, so A{i} is the cell just above.
  for (int i = 1; i < 17; ++i)
    ASSERT_TRUE(s->Set(formula::Addr{0, i}, fmt::format("=WEK.PROB(A{},\"q{}\")", i, i)));
  // Each pass settles one link of the 17-cell chain, so the sixteenth answers row 15 and the last
  // cell's question is never asked.
  EXPECT_EQ(answer(), 16);
  EXPECT_EQ(shown(15), "0.75");
  EXPECT_EQ(shown(16), "Loading…");
}

}  // namespace
}  // namespace qel::headless
