// The judgement runner over a real workbook and a stand-in service on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"
#include "ui/settings/settings.h"
#include "ui/settings/wekrun.h"
#include "vornkit/test_service.h"
#include "wek/wek.h"

namespace qel::ui {
namespace {

using vorn::testing::Request;
using vorn::testing::Response;
using vorn::testing::TestService;

// The 0.9 in this reply is what the context line later shows as "90% likely yes".
Response yes(const Request&, int) {
  return Response{200, {}, R"({"model":"wek-latest","answers":{"answer":{"type":"noul","noul":0.9}},"usage":{"input_tokens":1,"output_tokens":1}})"};
}

class Runner : public ::testing::Test {
 protected:
  // Gives each test the same environment, whatever base URL the shell has set.
  void SetUp() override { ::unsetenv("VORN_BASE_URL"); }
  std::shared_ptr<wek::Client> client(const std::string& url) {
    auto c = wek::NewClient("sk-test", url, "");
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }
  // Formulas asking n different questions in A1:A<n>.
  void judgementCells(fixture& f, int n) {
    // The number in the claim makes each question different, so n cells give n entries in the
    // queue.
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(set(*f.m, {0, i}, fmt::format("=WEK.TEST(\"claim {}\",\"Is it true?\")", i)));
  }
  // Runs one command, or each of a batch, collecting the messages.
  static std::vector<tui::Msg> run(const tui::Cmd& c) {
    // Runs everything on the calling thread, one command after another, and goes down into
    // batches. Empty messages are dropped, so a result's size counts real messages only.
    std::vector<tui::Msg> out;
    if (!c) return out;
    tui::Msg m = c();
    if (auto* nested = tui::NestedCmds(m)) {
      for (const tui::Cmd& inner : *nested)
        for (tui::Msg& got : run(inner)) out.push_back(std::move(got));
    } else if (!m.Empty()) {
      out.push_back(std::move(m));
    }
    return out;
  }
};

TEST_F(Runner, EightInFlightOneMoreForEachAnswerAndOneRecalculation) {
  TestService svc(yes);
  fixture f;
  judgementCells(f, 20);
  f.m->EnableWEK(client(svc.URL()), std::make_shared<wek::Cache>());
  EXPECT_EQ(f.m->sheet->Value({0, 0}).Str, "Loading…");

  // The answers are held here and not yet passed to Update(), so the cache still counts all 8 as
  // in flight although the service has replied. That is why the second send finds no room.
  std::vector<tui::Msg> answers = run(sendWEK(f.m->wek, {}));
  ASSERT_EQ(answers.size(), 8u) << "eight questions start at once";
  EXPECT_EQ(wekBusy(f.m->wek), "WEK answering 8, 12 waiting");
  EXPECT_EQ(svc.Count(), 8);
  EXPECT_TRUE(run(sendWEK(f.m->wek, {})).empty()) << "nothing more while eight are in flight";

  // The first answer starts the gather timer, the next ones ride on it; each frees a place for one more question.
  tui::Step first = f.m->Update(answers[0]);
  // Two messages come back: the end of the gather timer, and the answer to the question that took
  // the freed place.
  std::vector<tui::Msg> next = run(first.cmd);
  std::size_t recalcs = 0, asked = 0;
  for (const tui::Msg& m : next) {
    recalcs += m.Is<wekRecalcMsg>();
    asked += m.Is<wekAnswerMsg>();
  }
  EXPECT_EQ(recalcs, 1u);
  EXPECT_EQ(asked, 1u);
  // One answer stored and one question sent leave 8 in flight, and the queue drops from 12 to 11.
  EXPECT_EQ(wekBusy(f.m->wek), "WEK answering 8, 11 waiting");
  tui::Step second = f.m->Update(answers[1]);
  for (const tui::Msg& m : run(second.cmd)) EXPECT_FALSE(m.Is<wekRecalcMsg>()) << "one timer for a burst";
  EXPECT_EQ(f.m->sheet->Value({0, 0}).Str, "Loading…") << "nothing recalculates before the timer";
  // Delivered by hand, as the timer message collected above was only counted. Just two answers
  // have reached Update() by now, so two of the twenty cells turn into values.
  f.m->Update(tui::Msg(wekRecalcMsg{}));
  int answered = 0;
  for (int i = 0; i < 20; ++i) answered += f.m->sheet->Value({0, i}).Kind == value::KindBool;
  EXPECT_EQ(answered, 2) << "the gathered answers in one recalculation";
}

TEST_F(Runner, TheLastAnswerNotifiesAndAZeroGatherRecalculatesAtOnce) {
  TestService svc(yes);
  fixture f;
  judgementCells(f, 1);
  f.m->EnableWEK(client(svc.URL()), std::make_shared<wek::Cache>());
  f.m->wek->gather = std::chrono::nanoseconds(0);
  f.m->term.blurred = true;
  std::vector<tui::Msg> answers = run(sendWEK(f.m->wek, {}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(wekBusy(f.m->wek), "WEK answering 1");
  // With no question left to send and no gather time, the recalculation is the single message that
  // follows the answer.
  std::vector<tui::Msg> recalc = run(f.m->Update(answers[0]).cmd);
  ASSERT_EQ(recalc.size(), 1u);
  ASSERT_TRUE(recalc[0].Is<wekRecalcMsg>());
  // This recalculation leaves nothing queued or in flight, which is the condition for the
  // notification.
  std::vector<tui::Msg> done = run(f.m->Update(recalc[0]).cmd);
  EXPECT_EQ(f.m->sheet->Value({0, 0}).Kind, value::KindBool);
  EXPECT_EQ(wekBusy(f.m->wek), "");
  ASSERT_EQ(done.size(), 1u);
  auto* raw = done[0].As<tui::RawMsg>();
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->Bytes.find("WEK finished answering in "), std::string::npos);
  EXPECT_NE(plain(f.m->contextLineText()).find("WEK: 90% likely yes"), std::string::npos) << f.m->contextLineText();
}

// An error status from the service takes the same path as a real answer: it is stored,
// recalculated and shown in the context line, so the cell does not stay loading.
TEST_F(Runner, FailuresAreAnswersToo) {
  TestService svc([](const Request&, int) { return Response{500, {}, "down"}; });
  fixture f;
  judgementCells(f, 1);
  f.m->EnableWEK(client(svc.URL()), std::make_shared<wek::Cache>());
  f.m->wek->gather = std::chrono::nanoseconds(0);
  for (const tui::Msg& a : run(sendWEK(f.m->wek, {})))
    for (const tui::Msg& r : run(f.m->Update(a).cmd)) f.m->Update(r);
  EXPECT_NE(plain(f.m->contextLineText()).find("WEK couldn't answer: "), std::string::npos) << f.m->contextLineText();
}

TEST_F(Runner, AskingAgainForTheSelection) {
  TestService svc(yes);
  fixture f;
  judgementCells(f, 2);
  // One cell with two questions, so that counting cells and counting questions give different
  // results below.
  ASSERT_TRUE(set(*f.m, {1, 0}, "=WEK.TEST(\"x\",\"q\")+WEK.TEST(\"y\",\"q\")"));
  EXPECT_FALSE(pkg().find("wek.refresh")->available(*f.m)) << "off without a runner";
  EXPECT_EQ(wekBusy(f.m->wek), "");
  f.m->cur = {0, 0};
  EXPECT_NE(plain(f.m->contextLineText()).find("WEK functions need an API key: File > Settings > WEK API key"),
            std::string::npos);

  f.m->EnableWEK(client(svc.URL()), std::make_shared<wek::Cache>());
  f.m->wek->gather = std::chrono::nanoseconds(0);
  // Four questions fit into one send of up to eight, so a single pass answers them all. With a
  // zero gather time each answer is recalculated before the next one is delivered.
  for (const tui::Msg& a : run(sendWEK(f.m->wek, {})))
    for (const tui::Msg& r : run(f.m->Update(a).cmd)) f.m->Update(r);
  ASSERT_EQ(wekBusy(f.m->wek), "");

  // Addresses are column then row, both from 0, so this is D6, an empty cell.
  f.m->cur = {3, 5};
  f.m->runCommand("wek.refresh");
  EXPECT_EQ(f.m->note, "No WEK functions in D6");
  f.m->cur = {0, 0};
  f.m->runCommand("wek.refresh");
  EXPECT_EQ(f.m->note, "Asking WEK again for 1 question");
  EXPECT_EQ(wekBusy(f.m->wek), "WEK answering 0, 1 waiting") << "queued again for the next send";
  // A1 and A2 hold one question each, B1 two and B2 none, which makes 4. A1's question is already
  // waiting from the previous command and still counts, because the note counts the questions
  // found in the selection.
  f.m->selectRect({0, 0}, {1, 1});
  f.m->runCommand("wek.refresh");
  EXPECT_EQ(f.m->note, "Asking WEK again for 4 questions");
}

}  // namespace
}  // namespace qel::ui
