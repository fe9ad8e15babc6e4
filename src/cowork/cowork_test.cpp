/*
 * Checks the board, the scopes and the agent's calls at two levels. The first tests work straight
 * on a board and a workbook; the later ones seat a person and a bot in one room and go through the
 * agent. There a write runs on a copy of the workbook and lands on the board as a suggestion,
 * unless direct edits are allowed, and the test then plays the person by accepting or answering in
 * the person's turn. Expected ids and notices count from the fresh board each test gets. The
 * recalculation hook is one global, so a test that sets it also clears it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "cowork/agent.h"
#include "cowork/board.h"
#include "cowork/listener.h"
#include "room/room.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/pivot.h"
#include "headless/query.h"
#include "notebook/book.h"
#include "sheet/calc/recalc.h"
#include "sheet/chart/chart.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"

namespace qel::cowork {
namespace {

// The person's side of a room. The name matters because refusals quote it, as in "pat writes here
// and the others follow"; notifications are dropped since the tests look at the room's state
// themselves.
struct Person : room::Participant {
  std::string Name() override { return "pat"; }
  void Notify() override {}
};
// The other side: it derives from the room's agent type, not from the plain participant, and takes
// its seat through JoinOpen in a room the person has already opened.
struct Bot : room::Agent {
  std::string Name() override { return "bot"; }
  void Notify() override {}
};

// The parse result is dereferenced unchecked, so this is for literal, well-formed references only.
formula::Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// An agent's change: sets the cells on the active sheet, as write_cells does.
mcp::WorkbookFn sets(std::vector<std::pair<std::string, std::string>> cells) {
  // The returned function keeps its own copy of the cells because it runs after this call has
  // returned and may run several times: one write can retry its change on a new copy, and each run
  // has to set the same cells.
  return [cells](sheet::Workbook& wb) -> Status {
    std::vector<headless::Entry> es;
    for (const auto& [ref, in] : cells) es.push_back(headless::Entry{ref, in, {}, ""});
    auto w = headless::Set(wb, es, false);
    // A refused entry becomes the failure of the whole change, which is how a validation's refusal
    // reaches the caller of Make.
    QEL_TRY(w);
    return Ok();
  };
}

mcp::WorkbookFn addsSheet(std::string name) {
  return [name](sheet::Workbook& wb) -> Status {
    // The sheet count serves as the insert position, so the new sheet goes behind the last one and
    // the existing sheets keep their indexes.
    auto s = wb.AddSheet(name, wb.Len());
    QEL_TRY(s);
    return Ok();
  };
}

std::string shown(sheet::Workbook& wb, std::string_view sheetName, std::string_view at) {
  // The sheet has to exist, since the lookup's pointer is used unchecked. An empty cell gives an
  // empty string, which the tests use to tell that nothing was written.
  return wb.Lookup(sheetName)->ShownText(A(at));
}

// Works out fn as a proposal against wb and wraps it as the agent would. The label "set" is what
// notices show in brackets, and the author id ends up on the undo step when the suggestion is
// accepted. States is left empty here: the board fills it when the suggestion is added.
Suggestion proposed(sheet::Workbook& wb, const mcp::WorkbookFn& fn, std::int64_t author = 2) {
  auto p = sheet::Propose(wb, "set", fn);
  EXPECT_TRUE(p) << p.error().Message();
  Suggestion s;
  s.Author = author;
  s.Agent = "bot";
  s.Proposal = std::move(*p);
  return s;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { sheet::AttachCharts(); }
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  // GoogleTest builds a new fixture for each test, so the first suggestion added gets id 1, which
  // the notice texts rely on.
  Board board;
};

TEST_F(BoardTest, CellsAreAcceptedAndRejectedOneByOne) {
  auto id = board.Add(proposed(*wb, sets({{"A1", "1"}, {"A2", "2"}, {"A3", "3"}})));
  // The picks are positions in the proposal's cell list, not addresses: 0 is A1, 1 is A2 and 2 is
  // A3, so A2 is left waiting.
  ASSERT_TRUE(board.Accept(*wb, id, std::vector<std::int64_t>{0, 2}));
  // Get points into the board's own list, so s follows later changes of state: the same pointer
  // reads "pending" here and "accepted in part" after the rejection below.
  Suggestion* s = board.Get(id);
  EXPECT_EQ(shown(*wb, "Sheet1", "A1"), "1");
  EXPECT_EQ(shown(*wb, "Sheet1", "A2"), "");
  EXPECT_EQ(shown(*wb, "Sheet1", "A3"), "3");
  // Two of the three cells are settled, but one waiting cell keeps the whole suggestion pending.
  EXPECT_EQ(s->Outcome(), "pending");
  // The accepted cells are one step of the agent's, which it can take back.
  EXPECT_EQ(wb->hist().undo.back()->author, 2);
  // Accept files its step under the agent's id 2, yet the workbook's current author is 0 again
  // afterwards; were it left at 2, the person's next edit would be filed as the agent's.
  EXPECT_EQ(wb->Author(), 0);

  ASSERT_TRUE(board.Reject(id, std::vector<std::int64_t>{1}));
  EXPECT_EQ(s->Outcome(), "accepted in part");
  EXPECT_EQ(s->Notice(), "Suggestion 1 (set) was accepted in part: 2 of its 3 cells");
  // A settled suggestion and an id that was never given out get the same refusal, so a caller
  // can't tell the two apart by the message.
  EXPECT_EQ(board.Accept(*wb, id, std::nullopt).error().Message(), "that suggestion isn't waiting any more");
  EXPECT_EQ(board.Reject(99, std::nullopt).error().Message(), "that suggestion isn't waiting any more");
}

TEST_F(BoardTest, ACellListNamingNoPendingCellChangesNothing) {
  auto id = board.Add(proposed(*wb, sets({{"A1", "1"}, {"A2", "2"}})));
  ASSERT_TRUE(board.Accept(*wb, id, std::vector<std::int64_t>{0}));
  auto steps = wb->hist().undo.size();
  // Cell 0 is already accepted and 7 lies beyond the two cells, so nothing is left to apply. That
  // counts as success, not as an error, and files no empty undo step; A2 goes on waiting.
  ASSERT_TRUE(board.Accept(*wb, id, std::vector<std::int64_t>{0, 7}));
  EXPECT_EQ(wb->hist().undo.size(), steps);
  EXPECT_EQ(board.Get(id)->Outcome(), "pending");
}

TEST_F(BoardTest, AChangeBeyondCellsIsTakenWholeByRunningItAgain) {
  auto id = board.Add(proposed(*wb, addsSheet("Plan")));
  Suggestion* s = board.Get(id);
  ASSERT_EQ(s->States.size(), 1u);
  // The refusal depends on a cell list being given at all, not on what it holds: index 0 would
  // name the one state there is and is still turned down. It settles nothing, so the whole
  // acceptance that follows goes through.
  EXPECT_EQ(board.Accept(*wb, id, std::vector<std::int64_t>{0}).error().Message(),
            "this change does more than set cells: it can only be accepted whole");
  ASSERT_TRUE(board.Accept(*wb, id, std::nullopt));
  EXPECT_NE(wb->Lookup("Plan"), nullptr);
  EXPECT_EQ(s->Outcome(), "accepted");
}

TEST_F(BoardTest, AFailedAcceptanceStaysPendingAndIsToldInTheNotice) {
  ASSERT_TRUE(wb->AddSheet("Q3", 1));
  // The order makes the failure: Q3 exists while the proposal is worked out and is deleted before
  // the acceptance, which then finds its target missing.
  auto id = board.Add(proposed(*wb, [](sheet::Workbook& w) { return w.Lookup("Q3")->Set(A("B2"), "5"); }));
  ASSERT_TRUE(wb->DeleteSheet(wb->Lookup("Q3")));
  auto st = board.Accept(*wb, id, std::nullopt);
  ASSERT_FALSE(st);
  // The caller gets the reason with the agent's name in front, while the suggestion keeps the bare
  // reason "Q3 is gone" for its notice.
  EXPECT_EQ(st.error().Message(), "accepting bot's suggestion: Q3 is gone");
  Suggestion* s = board.Get(id);
  EXPECT_TRUE(s->Pending());
  // A failed acceptance leaves the cells waiting, so the person can still reject. The stored
  // failure outlives the rejection and is added to the notice, which tells the agent both facts.
  ASSERT_TRUE(board.Reject(id, std::nullopt));
  EXPECT_EQ(s->Notice(), "Suggestion 1 (set) was rejected; accepting it failed: Q3 is gone");
}

TEST_F(BoardTest, TheNewestPendingSuggestionOwnsACell) {
  auto older = board.Add(proposed(*wb, sets({{"B2", "1"}})));
  auto newer = board.Add(proposed(*wb, sets({{"B2", "2"}, {"B3", "3"}})));
  auto hit = board.At("Sheet1", A("B2"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->s->ID, newer);
  // Only B2 of the newer suggestion is rejected. B3 keeps that suggestion pending, but it no
  // longer owns B2, so the lookup falls through to the older one, and both still count as pending
  // at the end.
  ASSERT_TRUE(board.Reject(newer, std::vector<std::int64_t>{0}));
  hit = board.At("Sheet1", A("B2"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->s->ID, older);
  EXPECT_FALSE(board.At("sheet1", A("B2")));  // names compare exactly
  EXPECT_EQ(board.Pending().size(), 2u);
}

TEST_F(BoardTest, SettledSuggestionsAreReportedOnce) {
  auto a = board.Add(proposed(*wb, sets({{"A1", "1"}})));
  // This one belongs to author 3 and is never settled, so the empty answer for 3 below comes from
  // its waiting, not from an earlier report.
  board.Add(proposed(*wb, sets({{"A2", "1"}}), 3));
  ASSERT_TRUE(board.Accept(*wb, a, std::nullopt));
  // Resolved marks what it returns, so asking is not free of effect: the same call on the next
  // line comes back empty.
  EXPECT_EQ(board.Resolved(2).size(), 1u);
  EXPECT_TRUE(board.Resolved(2).empty());
  EXPECT_TRUE(board.Resolved(3).empty());
}

TEST(Asks, TheHostGetsAsksWhileThere) {
  Board b;
  b.Host = 1;
  std::set<std::int64_t> here = {1, 2};
  // The set is captured by reference, so erasing seat 1 further down changes what the next NextAsk
  // sees without a new callback.
  auto present = [&](std::int64_t id) { return here.contains(id); };
  auto a = std::make_shared<Ask>();
  b.AddAsk(a);
  // Seat 2 is present but gets nothing while the host's seat 1 is in the room, even though nobody
  // has taken the ask yet.
  EXPECT_EQ(b.NextAsk(2, present), nullptr);
  EXPECT_EQ(b.NextAsk(1, present), a);
  here.erase(1);
  // The host left: the ask it had taken passes to the next person who looks.
  EXPECT_EQ(b.NextAsk(2, present), a);
  // The ask now counts as shown on seat 2's screen; without moving this mark it would stay tied to
  // a seat that has left.
  EXPECT_EQ(a->taken, 2);
}

TEST(Asks, AnswersGoOnceAndSessionGrantsStay) {
  Board b;
  auto once = std::make_shared<Ask>();
  once->Kind = AskGrant;
  once->Grant = "notebooks";
  auto always = std::make_shared<Ask>(*once);
  // Copying an Ask copies the shared pointer to its reply queue, so without a queue of its own
  // this ask would send its answer into the one-place queue of the first.
  always->reply = std::make_shared<Chan<Answer>>(1);
  b.AddAsk(once);
  b.AddAsk(always);
  b.Answer(*once, Answer{"accept", nullptr, false});
  // Accepting without Always answers this one request and leaves the session's grants as they
  // were; the next notebook run would have to ask again.
  EXPECT_FALSE(b.Grants.Notebooks);
  b.Answer(*always, Answer{"accept", nullptr, true});
  EXPECT_TRUE(b.Grants.Notebooks);
  EXPECT_TRUE(b.Asks().empty());
  // A second answer, or a withdrawal after it, changes nothing and sends nothing.
  b.Answer(*once, Answer{"decline", nullptr, false});
  b.Withdraw(*once);
  // The queue still holds the first answer although a decline and a withdrawal came after it. The
  // second read finds it empty, so neither of them queued anything behind it.
  EXPECT_EQ(once->Reply().TryRecv()->Action, "accept");
  EXPECT_FALSE(once->Reply().TryRecv());
}

TEST(Fields, FromARequestedSchema) {
  // Property a carries both enum and oneOf, and the values of enum win. The result starts with b
  // because it is required, then a and c by name, although the schema lists c first.
  auto f = Fields(Json::parse(R"({"type":"object","required":["b"],"properties":{
      "c":{"type":"boolean"},"a":{"type":"string","enum":["eur","usd"],"enumNames":["Euro",""],
      "oneOf":[{"const":"x"}]},"b":{"type":"integer","title":"Count"}}})"));
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[0].Name, "b");
  EXPECT_TRUE((*f)[0].Required);
  EXPECT_EQ((*f)[0].Label(), "Count");
  EXPECT_EQ((*f)[1].Name, "a");
  EXPECT_EQ((*f)[1].Kind, FieldChoice);
  EXPECT_EQ((*f)[1].Choices, (std::vector<std::string>{"eur", "usd"}));
  EXPECT_EQ((*f)[1].ChoiceLabel(0), "Euro");
  // The second name in enumNames is empty, so the label falls back to the value itself.
  EXPECT_EQ((*f)[1].ChoiceLabel(1), "usd");
  EXPECT_EQ((*f)[2].Kind, FieldBool);

  auto one = Fields(Json::parse(R"({"properties":{"p":{"type":"string","oneOf":[{"const":"x","title":"Ex"}]}}})"));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].Choices, std::vector<std::string>{"x"});
  EXPECT_EQ((*one)[0].ChoiceLabel(0), "Ex");
  // A missing schema, or one without properties, is not refused: it gives a question without
  // fields, which the person answers by accepting or declining alone.
  EXPECT_TRUE(Fields(nullptr)->empty());
  EXPECT_TRUE(Fields(Json::parse(R"({"type":"object"})"))->empty());
}

TEST(Fields, Refusals) {
  // The two lists sit on either side of the limit: nine choices are taken and ten are refused.
  auto nine = Json::array(), ten = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(std::to_string(i));
  ten = nine;
  ten.push_back("9");
  struct Case {
    Json schema;
    // An empty text doubles as the mark for a schema that must be accepted, so a case expecting a
    // refusal has to spell out its full message.
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {{{"type", "array"}}, "requestedSchema must be an object schema"},
      {{{"properties", {{"p", {{"type", "array"}}}}}},
       "requestedSchema property p is a \"array\": questions take strings, numbers, integers, booleans and choices"},
      {{{"properties", {{"p", Json::object()}}}},
       "requestedSchema property p is a \"\": questions take strings, numbers, integers, booleans and choices"},
      {{{"properties", {{"p", {{"type", "string"}, {"enum", nine}}}}}}, ""},
      {{{"properties", {{"p", {{"type", "string"}, {"enum", ten}}}}}},
       "requestedSchema property p has 10 choices: at most 9, each a key"},
  };
  for (const auto& c : cases) {
    auto f = Fields(c.schema);
    if (c.want.empty()) {
      EXPECT_TRUE(f) << c.schema.dump();
    } else {
      ASSERT_FALSE(f) << c.schema.dump();
      EXPECT_EQ(f.error().Message(), c.want);
    }
  }
  // Blanks alone count as no message.
  EXPECT_EQ(NewAsk("  ", nullptr).error().Message(), "ask needs a message: the question shown to the person");
}

TEST(Fields, ParseTypedAnswers) {
  // The first field has no title and the second has one, which shows which of the two a refusal
  // names: "n takes a number", but "Items takes a whole number".
  Field n{"n", "", "", FieldNumber, {}, {}, false};
  Field i{"i", "Items", "", FieldInteger, {}, {}, false};
  // Blanks around a number are ignored, while the text field below keeps its blanks, since there
  // they may be part of the answer.
  EXPECT_EQ(*n.Parse(" 12.5 "), Json(12.5));
  EXPECT_EQ(n.Parse("twelve").error().Message(), "n takes a number");
  EXPECT_EQ(i.Parse("12.5").error().Message(), "Items takes a whole number");
  EXPECT_EQ(*i.Parse("7"), Json(7));
  Field t{"t", "", "", FieldText, {}, {}, false};
  EXPECT_EQ(*t.Parse(" as typed "), Json(" as typed "));
}

class ScopeTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    q3 = *wb->AddSheet("Q3", 1);
    // The helper for cell changes writes on the active sheet, so with Q3 active its "B2" means
    // 'Q3'!B2. Without this the proposals would land on Sheet1, outside the scopes under test.
    wb->SetActive(q3);
  }
  sheet::Sheet* q3 = nullptr;
};

TEST_F(ScopeTest, WhatEachScopeLetsThrough) {
  Scope whole, sheetScope{ScopeSheet, q3, {}}, range{ScopeRange, q3, {A("B2"), A("D9")}};
  Scope ro{ScopeReadOnly, nullptr, {}};
  EXPECT_EQ(whole.String(), "the whole workbook");
  EXPECT_EQ(sheetScope.String(), "sheet Q3");
  EXPECT_EQ(range.String(), "'Q3'!B2:D9");  // Q3 reads as a cell, so it is quoted
  EXPECT_EQ(ro.String(), "read only");

  auto inside = *sheet::Propose(*wb, "set", sets({{"B2", "1"}, {"C3", "2"}}));
  // One cell outside is enough to refuse the whole change: B2 is inside B2:D9, E1 is not, and the
  // refusal names E1.
  auto oneOut = *sheet::Propose(*wb, "set", sets({{"B2", "1"}, {"E1", "2"}}));
  // A column width sets no cell but reaches beyond any rows of a range, so the sheet scope lets it
  // through and the range scope refuses it.
  auto width = *sheet::Propose(*wb, "w", [](sheet::Workbook& w) -> Status {
    w.Lookup("Q3")->SetColWidth(1, 20);
    return Ok();
  });
  auto newSheet = *sheet::Propose(*wb, "add", addsSheet("Q4"));
  EXPECT_TRUE(whole.Check(newSheet));
  EXPECT_TRUE(sheetScope.Check(width));
  EXPECT_TRUE(range.Check(inside));
  EXPECT_EQ(sheetScope.Check(newSheet).error().Message(),
            "the change adds, deletes, renames or moves sheets, outside what the person let you change (sheet Q3): "
            "keep to it, or ask them to invite you with a wider scope");
  EXPECT_EQ(range.Check(oneOut).error().Message(),
            "the change changes 'Q3'!E1, outside what the person let you change ('Q3'!B2:D9): keep to it, or ask them "
            "to invite you with a wider scope");
  EXPECT_FALSE(range.Check(width));
  EXPECT_EQ(ro.Check(inside).error().Message(),
            "you were invited read only: you can read the workbook, point at cells and ask the person, but not change "
            "anything; ask them to invite you again with a scope that lets you");
  // Allows is about pointing and Check about changing. The range's last cell D9 still counts as
  // inside, and the read-only scope allows pointing at a cell on any sheet while Check turns its
  // changes down.
  EXPECT_TRUE(range.Allows(q3, {A("C3"), A("D9")}));
  EXPECT_FALSE(range.Allows(q3, {A("A1"), A("A1")}));
  EXPECT_FALSE(sheetScope.Allows(wb->Sheet(0), {A("A1"), A("A1")}));
  EXPECT_TRUE(ro.Allows(wb->Sheet(0), {A("Z9"), A("Z9")}));
}

// --- The agent on its seat ---

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet::AttachCharts();
    // The person joins first and brings the workbook. The callback hands over the fixture's own
    // book, so reading wb in a test shows the live workbook of the room.
    person = reg->Join("@local", pat, [&] { return wb; }).Seat;
    // The saved name and the board belong to the room's shared state, so both are reached inside a
    // turn. The agent later takes its name from this path: "/home/p/books/budget.qel" gives
    // "budget".
    person->Do([&](sheet::Workbook&) {
      room::Saved sv;
      sv.Name = "/home/p/books/budget.qel";
      person->SetSaved(sv);
      board_ = &BoardOf(*person);
    });
    seat = reg->JoinOpen("@local", bot);
    agent = Agent::NewAgent(seat);
  }
  void TearDown() override {
    seat->Leave();
    person->Leave();
  }
  // The room's board; the test reads it between turns or inside the person's.
  Board& board() { return *board_; }
  // Plays the person taking a whole suggestion. The status is carried out of the turn in a local,
  // so the caller checks it once the room is free again.
  Status accept(std::int64_t id) {
    Status st;
    person->Do([&](sheet::Workbook& w) { st = board().Accept(w, id, std::nullopt); });
    return st;
  }
  // Copies the agent's presence out of its own turn, so a test can compare the cursor and
  // selection afterwards.
  room::Presence where() {
    room::Presence p;
    seat->Do([&](sheet::Workbook&) { p = seat->Presence(); });
    return p;
  }
  std::shared_ptr<room::Registry> reg = room::NewRegistry(room::Mode::Edit);
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  // Declared before the seats and the agent: members are destroyed in reverse order, so those go
  // first while the participants they were joined with still exist.
  Person pat;
  Bot bot;
  std::shared_ptr<room::Seat> person, seat;
  std::shared_ptr<Agent> agent;
  Board* board_ = nullptr;
  Ctx ctx = Ctx::Background();
};

TEST_F(AgentTest, AWriteWaitsAsASuggestionAndItsFateComesWithTheNextWrite) {
  EXPECT_EQ(agent->Name(), "budget");
  // The fields are the label, the message for the person, the dry-run flag and the change. With
  // direct edits off, a real write files a suggestion and changes nothing in the live workbook.
  auto made = agent->Make(ctx, mcp::Making{"set", "totals", false, sets({{"B2", "5"}})});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Suggestion, 1);
  EXPECT_FALSE(made->Applied);
  EXPECT_FALSE(made->Changes.empty());
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("B2")), "");
  // The agent's cursor moves to the cell it proposes to change even though the cell is still
  // empty, so the person sees where the suggestion is.
  EXPECT_EQ(where().Cursor, A("B2"));
  EXPECT_EQ(board().Get(1)->Message, "totals");

  ASSERT_TRUE(accept(1));
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("B2")), "5");
  auto sug = agent->Suggestions(ctx);
  ASSERT_EQ(sug->size(), 1u);
  EXPECT_EQ((*sug)[0].state, "accepted");
  EXPECT_EQ((*sug)[0].accepted, 1);

  // A dry run delivers the news too, once.
  auto next = agent->Make(ctx, mcp::Making{"set", "", true, sets({{"C2", "1"}})});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Notices, std::vector<std::string>{"Suggestion 1 (set) was accepted"});
  // A dry run lists what would change but files nothing; 0 stands for no suggestion, as real ids
  // start at 1.
  EXPECT_EQ(next->Suggestion, 0);
  EXPECT_FALSE(next->Changes.empty());
  EXPECT_TRUE(agent->Make(ctx, mcp::Making{"set", "", false, sets({{"C2", "1"}})})->Notices.empty());

  // Nothing changed: no suggestion, no changes.
  auto none = agent->Make(ctx, mcp::Making{"set", "", false, sets({{"B2", "5"}})});
  EXPECT_EQ(none->Suggestion, 0);
  EXPECT_TRUE(none->Changes.empty());
}

// The relay and a write race for a settled suggestion's news: whichever takes the notice, the notice comes once
// and the relay still hears that the suggestions changed, so a subscribed client is told.
TEST_F(AgentTest, ASettlementIsRelayedWhicheverSideFindsItFirst) {
  for (bool writeFirst : {true, false}) {
    SCOPED_TRACE(writeFirst ? "the write takes the notice first" : "the relay finds it first");
    // Each round writes another value. The first one leaves "1" in D2, and writing it again would
    // change nothing and so make no suggestion to settle.
    auto made = agent->Make(ctx, mcp::Making{"set", "", false, sets({{"D2", writeFirst ? "1" : "2"}})});
    ASSERT_TRUE(made) << made.error().Message();
    ASSERT_TRUE(accept(made->Suggestion));
    std::vector<std::string> notices;
    if (writeFirst) {
      // Taking the notice uses up the news, so the relay's own report finds nothing. In the other
      // branch the report comes first and yet leaves the notice for the agent; both orders have to
      // end the same.
      notices = agent->takeNotices();
      EXPECT_TRUE(agent->report().empty());
    } else {
      EXPECT_EQ(agent->report().size(), 1u);
      notices = agent->takeNotices();
    }
    EXPECT_EQ(notices, std::vector<std::string>{fmt::format("Suggestion {} (set) was accepted", made->Suggestion)});
    // Reading this flag clears it, so a settlement is signalled once per round, however it was
    // found.
    EXPECT_TRUE(agent->settled());
    EXPECT_FALSE(agent->settled());
    EXPECT_TRUE(agent->takeNotices().empty());
  }
}

TEST_F(AgentTest, UndoTakesBackOnlyTheAgentsOwnMadeChanges) {
  EXPECT_EQ(agent->Undo(ctx).error().Message(),
            "you have no change of yours to undo: a suggestion is one once the person accepts it; the suggestions tool "
            "lists them");
  ASSERT_TRUE(agent->Make(ctx, mcp::Making{"set", "", false, sets({{"B2", "5"}})}));
  ASSERT_TRUE(agent->Make(ctx, mcp::Making{"set", "", false, sets({{"C2", "4"}})}));
  ASSERT_TRUE(accept(1));
  ASSERT_TRUE(accept(2));
  // Steps come back newest first: C2 was accepted last and goes first, and B2 stays until the
  // second undo.
  EXPECT_EQ(*agent->Undo(ctx), "set");
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("C2")), "");
  // The suggestion taken back says so; the one before it stays accepted until it is taken back too.
  auto sug = agent->Suggestions(ctx);
  ASSERT_EQ(sug->size(), 2u);
  EXPECT_EQ((*sug)[0].state, "accepted");
  EXPECT_EQ((*sug)[1].state, "undone");
  EXPECT_EQ(*agent->Undo(ctx), "set");
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("B2")), "");
  EXPECT_EQ((*agent->Suggestions(ctx))[0].state, "undone");

  // Once the person has written over the agent's cell, the agent's undo is refused with their name.
  board().Direct = true;
  // With direct edits on, the write goes into the live workbook at once and is an undo step of the
  // agent's without any acceptance.
  ASSERT_TRUE(agent->Make(ctx, mcp::Making{"set", "", false, sets({{"B2", "6"}})})->Applied);
  // The person's entry lies on top of the agent's step in the same cell. Taking the agent's 6 back
  // now would wipe out the 7, so the undo has to refuse.
  person->Do([&](sheet::Workbook& wb) { ASSERT_TRUE(wb.Sheet(0)->Set(A("B2"), "7")); });
  EXPECT_EQ(agent->Undo(ctx).error().Message(),
            "pat has changed what your latest change (set) changed since: undo takes back only your own changes, "
            "never over theirs");
}

TEST_F(AgentTest, RefusalsChangeNothing) {
  // A change made directly while the agent could write, before the person invites it again read only.
  board().Direct = true;
  ASSERT_TRUE(agent->Make(ctx, mcp::Making{"set", "", false, sets({{"C3", "8"}})})->Applied);
  board().Scope = Scope{ScopeReadOnly, nullptr, {}};
  auto ro = agent->Make(ctx, mcp::Making{"set", "", false, sets({{"B2", "5"}})});
  ASSERT_FALSE(ro);
  EXPECT_TRUE(ro.error().Message().starts_with("you were invited read only"));
  // Pointing is still allowed anywhere.
  EXPECT_EQ(*agent->Focus(ctx, "Sheet1"), "Sheet1!A1");
  // Taking its own change back would change the workbook too.
  auto undo = agent->Undo(ctx);
  ASSERT_FALSE(undo);
  EXPECT_TRUE(undo.error().Message().starts_with("you were invited read only"));
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("C3")), "8");

  EXPECT_TRUE(board().Pending().empty());
}

// An agent's own step, made while it could change the whole workbook, taken back after the person narrowed its
// scope: the undo is refused exactly as writing the same change again would be, and changes nothing.
TEST_F(AgentTest, UndoKeepsToTheScopeAsItStandsNow) {
  person->Do([&](sheet::Workbook& w) {
    ASSERT_TRUE(w.AddSheet("Q3", 1));
    // The rows run backwards, 4 to 1 in A and d to a in B, so sorting A1:B4 by A changes every
    // cell of it: A1 goes from 4 to 1. That lets the sort cases name the first cell outside a
    // scope.
    ASSERT_TRUE(headless::Set(w,
                              {{"A1", "4", {}, ""},
                               {"A2", "3", {}, ""},
                               {"A3", "2", {}, ""},
                               {"A4", "1", {}, ""},
                               {"B1", "d", {}, ""},
                               {"B2", "c", {}, ""},
                               {"B3", "b", {}, ""},
                               {"B4", "a", {}, ""},
                               {"C2", "9", {}, ""},
                               {"C5", "7", {}, ""}},
                              false));
  });
  auto sorts = [](std::string ref, std::string col) -> mcp::WorkbookFn {
    return [=](sheet::Workbook& w) { return headless::Sort(w, ref, {{col, false}}, false); };
  };
  // Inserted rows shift whatever lies below them across the whole sheet, so the range case expects
  // a refusal that names the operation and not a single cell.
  mcp::WorkbookFn insertsRows = [](sheet::Workbook& w) { return w.Sheet(0)->InsertRows(1, 2); };
  const std::string sentence =
      "the change {}, outside what the person let you change ({}): keep to it, or ask them to invite you with a "
      "wider scope";
  // Kind, sheet and range describe the scope the person narrows to after the change is made. The
  // cell and sort changes land on Sheet1, which is why the cases scoped to Q3 expect a refusal.
  struct Case {
    std::string name;
    ScopeKind kind;
    std::string sheet;
    std::string range;  // for a range scope
    mcp::WorkbookFn change;
    std::string outside;  // what the refusal names; empty: the undo goes through
  } cases[] = {
      {"whole, a cell anywhere", ScopeWhole, "", "", sets({{"Z99", "1"}}), ""},
      {"sheet, a cell on it", ScopeSheet, "Sheet1", "", sets({{"B2", "5"}}), ""},
      {"sheet, a cell on another", ScopeSheet, "Q3", "", sets({{"B2", "5"}}), "changes Sheet1!B2"},
      {"range, cells inside", ScopeRange, "Sheet1", "B2:D9", sets({{"B2", "5"}, {"C3", "6"}}), ""},
      {"range, one cell outside", ScopeRange, "Sheet1", "B2:D9", sets({{"B2", "5"}, {"E1", "6"}}), "changes Sheet1!E1"},
      {"range, a sort inside", ScopeRange, "Sheet1", "B2:D9", sorts("B2:C5", "B"), ""},
      {"range, a sort of rows reaching out", ScopeRange, "Sheet1", "B1:D9", sorts("A1:B4", "A"), "changes Sheet1!A1"},
      {"range, a sort of rows reaching out on the right", ScopeRange, "Sheet1", "A1:A9", sorts("A1:B4", "A"),
       "changes Sheet1!B1"},
      {"sheet, a sort on it", ScopeSheet, "Sheet1", "", sorts("A1:B4", "A"), ""},
      {"sheet, a sort on another", ScopeSheet, "Q3", "", sorts("A1:B4", "A"), "changes Sheet1!A1"},
      {"sheet, rows inserted on it", ScopeSheet, "Sheet1", "", insertsRows, ""},
      {"range, rows inserted", ScopeRange, "Sheet1", "A1:D9", insertsRows,
       "inserts or deletes rows or columns on Sheet1"},
      {"sheet, a sheet added", ScopeSheet, "Sheet1", "", addsSheet("Q4"), "adds, deletes, renames or moves sheets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scope scope{c.kind, wb->Lookup(c.sheet), {}};
    if (c.kind == ScopeRange) scope.Range = *formula::ParseRange(c.range);
    // What a write of the same change gets under that scope.
    Status write = Ok();
    // This must come before the batch below makes the same change for real. Afterwards B2 would
    // already hold 5, and the proposal would find no change to refuse. The proposal runs on a
    // private copy, so the live workbook stays as it is.
    person->Do([&](sheet::Workbook& w) {
      auto p = sheet::Propose(w, "change", c.change);
      ASSERT_TRUE(p) << p.error().Message();
      write = scope.Check(*p);
    });
    // Made in the agent's own turn and past the board, so it is filed as the agent's step with no
    // suggestion involved. The batch joins everything the change does into one step, which a
    // single undo takes back.
    seat->Do([&](sheet::Workbook& w) {
      ASSERT_TRUE(w.Batch(sheet::Change{.Label = "change"}, [&] { return c.change(w); }));
    });
    // The state id stands for the workbook's content after the change: it must differ after an
    // undo that goes through and be the same after one that is refused.
    std::int64_t made = wb->StateID();
    board().Scope = scope;
    auto undo = agent->Undo(ctx);
    if (c.outside.empty()) {
      EXPECT_TRUE(write);
      EXPECT_TRUE(undo) << undo.error().Message();
      EXPECT_NE(wb->StateID(), made);
      board().Scope = Scope{};
      continue;
    }
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().Message(), fmt::format(fmt::runtime(sentence), c.outside, scope.String()));
    ASSERT_FALSE(write);
    // Undo and write have to refuse in the same words, so that undoing gives the agent no way to
    // make a change it couldn't write.
    EXPECT_EQ(undo.error().Message(), write.error().Message());
    EXPECT_EQ(wb->StateID(), made);
    // Once the person widens the scope again, the same step is taken back.
    board().Scope = Scope{};
    EXPECT_TRUE(agent->Undo(ctx));
  }
  // Each case takes its own change back, so the next one starts from the same data. In the end A1
  // is 4 again and the added sheet is gone, leaving Sheet1 and Q3.
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("A1")), "4");
  EXPECT_EQ(wb->Len(), 2);
}


// Built without the fixture because the registry has to be in view mode, where only the person who
// writes may change the workbook. The refusal comes from the room's mode; the scope is still the
// whole workbook.
TEST(AgentViewMode, TheWriterAloneWrites) {
  auto reg = room::NewRegistry(room::Mode::View);
  Person pat;
  Bot bot;
  auto wb = sheet::NewBook();
  auto person = reg->Join("@local", pat, [&] { return wb; }).Seat;
  auto seat = reg->JoinOpen("@local", bot);
  auto agent = Agent::NewAgent(seat);
  EXPECT_EQ(agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets({{"B2", "5"}})}).error().Message(),
            "pat writes here and the others follow: nobody else can change the workbook");

  // A notebook cell's run changes its outputs and the sheets it sends them to: also refused, and nothing reaches the
  // person's program to run, even with notebooks granted.
  sheet::AttachRegions();
  // Attached after the regions and before a notebook is added; at the end the two are detached in
  // reverse order, once both seats have left.
  notebook::AttachNotebooks();
  person->Do([&](sheet::Workbook& w) {
    sheet::Sheet* nb = *notebook::AddNotebook(w, "NB", nullptr);
    notebook::SetNotebookCells(*nb, "cells", {{0, notebook::Kind::Code, "1"}});
    BoardOf(*person).Grants.Notebooks = true;
  });
  auto run = agent->RunCell(Ctx::Background(), "NB", 1);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), "pat writes here and the others follow: nobody else can change the workbook");
  std::size_t posted = 0;
  // Take hands over what was posted for the person's program, so a count of 0 shows the run was
  // refused before anything was sent.
  person->Do([&](sheet::Workbook&) { posted = person->Take().size(); });
  EXPECT_EQ(posted, 0u);
  seat->Leave();
  person->Leave();
  notebook::DetachNotebooks();
  sheet::DetachRegions();
}

TEST_F(AgentTest, FocusStaysInsideARangeScope) {
  person->Do([&](sheet::Workbook& wb) { board().Scope = Scope{ScopeRange, wb.Sheet(0), {A("B2"), A("D9")}}; });
  EXPECT_EQ(*agent->Focus(ctx, "C3:D4"), "Sheet1!C3:D4");
  EXPECT_EQ(where().Selection, (formula::Rect{A("C3"), A("D4")}));
  // A bare sheet name points at that sheet's A1, as the focus in the read-only test shows, and A1
  // lies outside B2:D9.
  EXPECT_EQ(agent->Focus(ctx, "Sheet1").error().Message(),
            "Sheet1 is outside what the person let you work on (Sheet1!B2:D9)");
}

TEST_F(AgentTest, AQuestionWaitsForThePersonAndLeavesWhenTheAgentStops) {
  // Ask blocks until an answer comes, so the person has to answer from another thread. It looks
  // for the ask in short turns and sleeps between them, which leaves the room free for the agent
  // to file it.
  std::thread person_([&] {
    for (;;) {
      std::shared_ptr<Ask> a;
      person->Do([&](sheet::Workbook&) { a = board().NextAsk(person->ID(), [](std::int64_t) { return true; }); });
      if (a) {
        // The shared pointer keeps the ask alive between the two turns and while the answer takes
        // it off the board.
        person->Do([&](sheet::Workbook&) { board().Answer(*a, Answer{"decline", nullptr, false}); });
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto got = agent->Ask(ctx, mcpkit::ElicitRequest{"Overwrite B2:B40?", nullptr});
  person_.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->action, "decline");
  EXPECT_TRUE(got->content.is_null());

  std::stop_source stop;
  Ctx c;
  c.stop = stop.get_token();
  // Nobody answers the second question, so only the stop ends the wait. The pause lets the call
  // reach its waiting state first; the question must then be gone from the board, or the person
  // would answer something no one reads.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  auto gone = agent->Ask(c, mcpkit::ElicitRequest{"Still there?", nullptr});
  canceller.join();
  EXPECT_FALSE(gone);
  EXPECT_TRUE(board().Asks().empty());
}

// A cancelled call on a copy of the room's workbook stops its work, the copy's load included, and ends as cancelled.
TEST_F(AgentTest, ACancelledCallOnACopyStopsItsWork) {
  const std::string slow = "=REDUCE(0,SEQUENCE(400000),LAMBDA(a,b,a+b))";
  person->Do([&](sheet::Workbook& w) { ASSERT_TRUE(w.Sheet(0)->Set(formula::Addr{0, 0}, slow)); });

  // The stop comes before the call, so the work handed to Scratch must not start at all.
  std::stop_source before;
  before.request_stop();
  Ctx gone;
  gone.stop = before.get_token();
  bool ran = false;
  Status st = agent->Scratch(gone, [&](sheet::Workbook&) -> Status {
    ran = true;
    return Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kCanceled)) << st.error().Message();
  EXPECT_FALSE(ran);

  std::stop_source during;
  Ctx c;
  c.stop = during.get_token();
  std::atomic<bool> started{false};
  // Waits until the work is under way before asking it to stop, so that the cancel falls inside
  // the evaluation and not before it. The wait returns at once if the flag is already set.
  std::thread canceller([&] {
    started.wait(false);
    during.request_stop();
  });
  std::string shown;
  st = agent->Scratch(c, [&](sheet::Workbook& w) -> Status {
    started = true;
    started.notify_all();
    // Two million steps keep the evaluation busy long enough for the stop to reach it. Its error
    // is passed on as the result, so Scratch ends as cancelled and not with a half-computed value.
    auto [e, err] = headless::Evaluate(w, "=REDUCE(0,SEQUENCE(2000000),LAMBDA(a,b,a+b))", "");
    shown = e.Text;
    return err;
  });
  canceller.join();
  ASSERT_FALSE(st) << shown;
  EXPECT_TRUE(Is(st.error(), kCanceled)) << st.error().Message();
}

// An agent's write runs its change on a copy outside the room's lock, and the copy computes only what the change
// makes dirty: the person's seat is never held while the copy is read and changed, and what the change did is
// compared with both workbooks as they are, whether the write is made or only tried. A workbook whose copy must
// compute itself (here one that met a cycle) gives the same answer, compared with the live workbook in the turn.
TEST_F(AgentTest, AWriteHoldsTheRoomOnlyToTakeWhatItDid) {
  // A1 reads B1:B3, so writing B2 gives one changed input and one changed result, and the report
  // has to list both.
  person->Do([&](sheet::Workbook& w) { ASSERT_TRUE(w.Sheet(0)->Set(A("A1"), "=SUM(B1:B3)")); });
  for (bool cycle : {false, true}) {
    if (cycle) {
      person->Do([&](sheet::Workbook& w) {
        ASSERT_TRUE(w.Sheet(0)->Set(A("D1"), "=E1"));
        ASSERT_TRUE(w.Sheet(0)->Set(A("E1"), "=D1"));
      });
    }
    for (bool dry : {true, false}) {
      SCOPED_TRACE(fmt::format("cycle {} dry {}", cycle, dry));
      int full = 0;
      sheet::onRecalc = [&](const std::any&, bool whole, std::int64_t, std::int64_t, std::int64_t, bool,
                            sheet::Elapsed) { full += whole; };
      std::optional<room::Seat::Turner> during;
      auto made = agent->Make(ctx, mcp::Making{"set", "", dry, [&](sheet::Workbook& w) -> Status {
                                                 // Asks whose turn is running at the moment the
                                                 // change runs. An empty answer is the expected one:
                                                 // the change works on its copy while the room is
                                                 // free.
                                                 during = seat->Turn();
                                                 return sets({{"B2", cycle ? "7" : "5"}})(w);
                                               }});
      // The hook holds a reference to this round's counter, so it has to go before the counter
      // does.
      sheet::onRecalc = nullptr;
      ASSERT_TRUE(made) << made.error().Message();
      EXPECT_FALSE(during) << "the change ran in " << during->Name << "'s turn";
      EXPECT_EQ(full, cycle ? 1 : 0) << "full recalculations: the copy shows what the live workbook shows";
      std::vector<std::string> where;
      for (const auto& c : made->Changes) where.push_back(c.Where() + " " + c.Field);
      EXPECT_EQ(fmt::format("{}", fmt::join(where, ", ")), "Sheet1!A1 value, Sheet1!B2 input");
      EXPECT_EQ(made->Suggestion != 0, !dry);
    }
  }
}

// A person who keeps typing while the agent writes makes every copy stale: the change is then taken as it stands
// on the last try, read against the workbook as it is, and never runs in anyone's turn; the person's entries stay
// and the suggestion holds the agent's cell.
TEST_F(AgentTest, AWriteWhileAPersonTypesRunsInNobodysTurn) {
  int runs = 0;
  std::optional<room::Seat::Turner> during;
  auto made = agent->Make(ctx, mcp::Making{"set", "", false, [&](sheet::Workbook& w) -> Status {
                                             ++runs;
                                             // The person types only when no turn is running,
                                             // because Do takes a turn itself. If one is running
                                             // it is recorded instead, and the check below fails
                                             // with the name of its holder.
                                             if (auto t = seat->Turn()) {
                                               during = t;
                                             } else {
                                               person->Do([&](sheet::Workbook& live) {
                                                 // Each run types a new number, 1, 2, then 3, so the
                                                 // live workbook has moved on every time and the copy
                                                 // just used is out of date.
                                                 ASSERT_TRUE(live.Sheet(0)->Set(A("C1"), std::to_string(runs)));
                                               });
                                             }
                                             return sets({{"B2", "5"}})(w);
                                           }});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_FALSE(during) << "the change ran in " << during->Name << "'s turn";
  // Three tries is where the retrying stops. C1 therefore ends at 3, and the changes list B2
  // alone, since the person's own entries are not the agent's doing.
  EXPECT_EQ(runs, 3);
  ASSERT_NE(made->Suggestion, 0);
  std::vector<std::string> where;
  for (const auto& c : made->Changes) where.push_back(c.Where() + " " + c.Field);
  EXPECT_EQ(fmt::format("{}", fmt::join(where, ", ")), "Sheet1!B2 input");
  person->Do([&](sheet::Workbook& w) {
    EXPECT_EQ(w.Sheet(0)->LocalText(A("C1")), "3");
    EXPECT_EQ(w.Sheet(0)->LocalText(A("B2")), "");
  });
  ASSERT_TRUE(accept(made->Suggestion));
  person->Do([&](sheet::Workbook& w) { EXPECT_EQ(w.Sheet(0)->LocalText(A("B2")), "5"); });
}

// A call of the agent computes nothing of the live workbook, which is computed already: with a slow formula in the
// book, the copy an evaluate, a write or a dry run works on shows what the person sees, a volatile formula's value
// included, and computes only the cells the call's own change makes dirty. The suggestion is what it was.
TEST_F(AgentTest, ACallsCostDoesNotIncludeRecomputingTheBook) {
  const std::vector<std::pair<std::string, std::string>> book = {
      {"A1", "=REDUCE(0,SEQUENCE(400000),LAMBDA(a,b,a+b))"},
      {"A2", "=A1/2"},
      {"B1", "=RAND()"},
      {"C1", "1"},
      {"C2", "2"},
      {"C3", "3"},
      {"D1", "=SUM(C1:C3)"}};
  const std::vector<std::string> looked = {"A1", "A2", "B1", "D1"};
  // The values as the person sees them, taken before any call. B1 is the sharp one: a copy that
  // computed RAND again would show another number.
  std::map<std::string, std::string> live;
  person->Do([&](sheet::Workbook& w) {
    for (const auto& [at, in] : book) ASSERT_TRUE(w.Sheet(0)->Set(A(at), in));
    for (const auto& at : looked) live[at] = shown(w, "Sheet1", at);
  });
  // The sum of 1 to 400000 is 400000 * 400001 / 2 = 80000200000.
  ASSERT_EQ(live["A1"], "80000200000");

  struct counted {
    int full = 0;
    std::int64_t evaluated = 0;
  };
  auto count = [](counted& n) {
    sheet::onRecalc = [&n](const std::any&, bool whole, std::int64_t cells, std::int64_t, std::int64_t, bool,
                           sheet::Elapsed) {
      n.full += whole;
      n.evaluated += cells;
    };
  };
  // Clears the hook on every way out, also when a failed assertion returns early and would leave
  // it pointing at a counter that is gone.
  struct reset {
    ~reset() { sheet::onRecalc = nullptr; }
  } r;

  counted eval;
  count(eval);
  Status st = agent->Scratch(ctx, [&](sheet::Workbook& w) -> Status {
    for (const auto& at : looked) EXPECT_EQ(shown(w, "Sheet1", at), live[at]) << at << " on the copy";
    auto [e, err] = headless::Evaluate(w, "=1+1", "F1");
    EXPECT_EQ(e.Text, "2");
    return err;
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(eval.full, 0);
  EXPECT_EQ(eval.evaluated, 2) << "the evaluated cell and the volatile one";

  for (bool dry : {true, false}) {
    counted write;
    count(write);
    auto made = agent->Make(ctx, mcp::Making{"set", "", dry, sets({{"C2", "5"}})});
    ASSERT_TRUE(made) << made.error().Message();
    EXPECT_EQ(write.full, 0);
    EXPECT_EQ(write.evaluated, 3) << "C2, D1 that reads it, and the volatile B1";
    std::vector<std::string> where;
    for (const auto& c : made->Changes) where.push_back(c.Where() + " " + c.Field);
    EXPECT_EQ(fmt::format("{}", fmt::join(where, ", ")), "Sheet1!D1 value, Sheet1!C2 input");
    if (dry) continue;
    person->Do([&](sheet::Workbook&) {
      Suggestion* s = board().Get(made->Suggestion);
      ASSERT_NE(s, nullptr);
      // Only the cell the agent set is proposed. D1 changes as well, but as a result: the
      // proposal's own workbook shows 1 + 5 + 3 = 9 there.
      ASSERT_EQ(s->Proposal.Cells.size(), 1u);
      EXPECT_EQ(s->Proposal.Cells[0].At, A("C2"));
      EXPECT_EQ(s->Proposal.Cells[0].Was, "2");
      EXPECT_EQ(s->Proposal.Cells[0].Now, "5");
      EXPECT_EQ(s->Proposal.Result().Sheet(0)->ShownText(A("A1")), live["A1"]);
      EXPECT_EQ(s->Proposal.Result().Sheet(0)->ShownText(A("D1")), "9");
    });
  }
}

// A pivot table goes with the copy as the person sees it, its results and the formulas that read them: a call
// computes none of it, and a change to the pivot's source refreshes the copy's pivot as it would the live one.
TEST_F(AgentTest, APivotTableGoesWithTheCopyComputedAlready) {
  // Detaches in its destructor, so the pivots don't stay attached for later tests when an
  // assertion ends this one early.
  struct attached {
    attached() { sheet::AttachPivots(); }
    ~attached() { sheet::DetachPivots(); }
  } pivots;
  std::string pivot;
  // Joins the pivot's cells and the formula that reads them into one line, so that a single
  // comparison covers the table, its total and J1.
  auto looked = [&](sheet::Workbook& w) {
    std::string out;
    for (std::string_view at : {"A1", "A2", "B2", "A3", "B3", "A4", "B4"}) out += shown(w, pivot, at) + "|";
    return out + shown(w, "Sheet1", "J1");
  };
  std::string live;
  person->Do([&](sheet::Workbook& w) {
    std::vector<headless::Entry> es;
    for (const auto& [at, in] : std::vector<std::pair<std::string, std::string>>{
             {"H1", "k"}, {"I1", "n"}, {"H2", "a"}, {"I2", "1"}, {"H3", "b"}, {"I3", "2"}, {"H4", "a"}, {"I4", "3"}})
      es.push_back(headless::Entry{at, in, {}, ""});
    ASSERT_TRUE(headless::Set(w, es, false));
    auto made = headless::AddPivot(w, {.Source = "Sheet1!H1:I4", .Rows = {"k"}, .Values = {{"n", ""}}, .Totals = true});
    ASSERT_TRUE(made) << made.error().Message();
    pivot = *made;
    ASSERT_TRUE(w.Sheet(0)->Set(A("J1"), fmt::format("=SUM('{}'!B2:B3)*2", pivot)));
    live = looked(w);
  });
  // The rows for a add up to 1 + 3 = 4 and b has 2, which makes a total of 6; J1 doubles the two
  // group sums, (4 + 2) * 2 = 12.
  ASSERT_EQ(live, "k|a|4|b|2|Grand Total|6|12");

  int full = 0;
  std::int64_t evaluated = 0;
  sheet::onRecalc = [&](const std::any&, bool whole, std::int64_t cells, std::int64_t, std::int64_t, bool,
                        sheet::Elapsed) {
    full += whole;
    evaluated += cells;
  };
  struct reset {
    ~reset() { sheet::onRecalc = nullptr; }
  } r;
  Status st = agent->Scratch(ctx, [&](sheet::Workbook& w) -> Status {
    EXPECT_EQ(looked(w), live);
    auto [e, err] = headless::Evaluate(w, "=1+1", "F1");
    return err;
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(full, 0);
  // Only the evaluated cell is computed. There is no volatile formula in this book, which would
  // have added one more.
  EXPECT_EQ(evaluated, 1);

  // With 10 in place of 3, a becomes 1 + 10 = 11, the total 13 and J1 (11 + 2) * 2 = 26. The sum
  // for b in B3 stays 2, so it is missing from the list of changes.
  auto made = agent->Make(ctx, mcp::Making{"set", "", true, sets({{"I4", "10"}})});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(full, 0);
  std::vector<std::string> where;
  for (const auto& c : made->Changes) where.push_back(c.Where() + " " + c.Field);
  EXPECT_EQ(fmt::format("{}", fmt::join(where, ", ")),
            "Sheet1!J1 value, Sheet1!I4 input, 'Pivot Table 1'!B2 value, 'Pivot Table 1'!B4 value");

  // The suggestion is the cell alone, as when the copy computed itself: its pivot's refresh changes nothing else.
  made = agent->Make(ctx, mcp::Making{"set", "", false, sets({{"I4", "10"}})});
  ASSERT_TRUE(made) << made.error().Message();
  person->Do([&](sheet::Workbook&) {
    Suggestion* s = board().Get(made->Suggestion);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Proposal.Cells.size(), 1u);
    EXPECT_TRUE(s->Proposal.Other.empty()) << fmt::format("{}", fmt::join(s->Proposal.Other, "; "));
    EXPECT_EQ(s->Proposal.Result().Lookup(pivot)->ShownText(A("B2")), "11");
  });
}

// A cancelled write stops its copy's work and leaves nothing on the board, whether the cancel came before the call
// or while its change ran.
TEST_F(AgentTest, ACancelledWriteStopsAndSuggestsNothing) {
  const std::string slow = "=REDUCE(0,SEQUENCE(400000),LAMBDA(a,b,a+b))";
  person->Do([&](sheet::Workbook& w) { ASSERT_TRUE(w.Sheet(0)->Set(A("A1"), slow)); });
  for (bool before : {true, false}) {
    std::stop_source cancel;
    if (before) cancel.request_stop();
    Ctx c;
    c.stop = cancel.get_token();
    auto made = agent->Make(c, mcp::Making{"set", "", false, [&](sheet::Workbook& w) -> Status {
                                             // Cancels from inside the change, so the stop arrives
                                             // when the copy is already in use. In the round
                                             // cancelled beforehand, asking again has no further
                                             // effect.
                                             cancel.request_stop();
                                             return sets({{"B1", "=A1+1"}})(w);
                                           }});
    ASSERT_FALSE(made) << "cancelled " << (before ? "before" : "during") << " the call";
    EXPECT_TRUE(Is(made.error(), kCanceled)) << made.error().Message();
    // Asked with the test's own context, since the cancelled one would stop this call too.
    auto mine = agent->Suggestions(ctx);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->empty()) << "cancelled " << (before ? "before" : "during") << " the call";
  }
}

// An agent attached to a live book reads its linked sources as the person's screen does, from the copies its
// calls work on: a formula over a source evaluates to its value, recalculating lists no error for good formulas
// over one, and an entry the list from a source's column holds is taken while one it lacks is refused. The
// source is a table sqlite3 made beside the workbook.
TEST_F(AgentTest, TheCopiesReadTheLinkedSources) {
  sheet::AttachRegions();
  sheet::AttachLinks();
  sheet::rules::AttachRules();
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs on the same computer out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("qel-agentsrc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Needs the sqlite3 command on the path and stops the test here without it. The quantities 3 and
  // 4 give the 7 expected of the sum below.
  ASSERT_EQ(std::system(("sqlite3 " + (dir / "stock.db").string() +
                         " \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items VALUES ('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  person->Do([&](sheet::Workbook& w) {
    room::Saved sv;
    // The source is linked as plain "stock.db", so the workbook's saved place has to be this
    // folder for the link to find the database.
    sv.Name = (dir / "budget.qel").string();
    sv.Key = sv.Name;
    person->SetSaved(sv);
    ASSERT_TRUE(sheet::AddSource(w, "t", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    sheet::Sheet& s = *w.Sheet(0);
    ASSERT_TRUE(s.Set(A("A1"), "=SUM(t!B:B)"));
    ASSERT_TRUE(s.Set(A("A2"), "=COUNTIF(t!A:A,\"ink\")"));
    // Rows 2 and 3 of the source's first column hold the two names, pen and ink, below the
    // heading. Entries in C1:C9 must be one of them, and Reject makes any other a refusal.
    sheet::rules::Validation list{.Ranges = {formula::Rect{A("C1"), A("C9")}}, .Kind = sheet::rules::ValidRange,
                                  .Source = "t!A2:A3", .Reject = true};
    ASSERT_TRUE(sheet::rules::AddValidation(s, list));
  });

  headless::Evaluated e;
  ASSERT_TRUE(agent->Scratch(ctx, [&](sheet::Workbook& wb) -> Status {
    auto [got, st] = headless::Evaluate(wb, "=SUM(t!B:B)", "");
    QEL_TRY(st);
    e = std::move(got);
    return Ok();
  }));
  EXPECT_EQ(e.Text, "7") << e.Error;

  // Starts with one entry in it, so the empty list checked below shows that the recalculation ran
  // and found nothing, not that it was skipped.
  std::vector<headless::Problem> problems{{}};
  ASSERT_TRUE(agent->Scratch(ctx, [&](sheet::Workbook& wb) -> Status {
    problems = headless::Recalc(wb).first;
    return Ok();
  }));
  EXPECT_TRUE(problems.empty()) << problems.front().Sheet << "!" << problems.front().Addr.String() << ": "
                                << problems.front().Value;

  auto made = agent->Make(ctx, mcp::Making{"set", "", false, sets({{"C1", "ink"}})});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Suggestion, 1);
  // "cap" is in neither row of the source, so the copy that runs the change refuses it, and no
  // suggestion is filed.
  auto refused = agent->Make(ctx, mcp::Making{"set", "", false, sets({{"C2", "cap"}})});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("Input must fall within specified range"), std::string::npos)
      << refused.error().Message();
  ASSERT_TRUE(accept(1));
  EXPECT_EQ(wb->Sheet(0)->ShownText(A("C1")), "ink");
  sheet::DetachLinks();
  sheet::DetachRegions();
  fs::remove_all(dir);
}

TEST(AgentName, UntitledWithoutAFile) {
  auto reg = room::NewRegistry(room::Mode::Edit);
  Person pat;
  Bot bot;
  auto person = reg->Join("@local", pat, [] { return sheet::NewBook(); }).Seat;
  auto seat = reg->JoinOpen("@local", bot);
  // No saved name is set in this room, unlike in the fixture, so there is no file name to call the
  // agent after.
  EXPECT_EQ(Agent::NewAgent(seat)->Name(), "Untitled");
  seat->Leave();
  person->Leave();
}

}  // namespace
}  // namespace qel::cowork
