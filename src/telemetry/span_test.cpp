/*
 * Covers spans, events and traces from the caller's side, first with telemetry off and then
 * against a real log file. The fixture turns telemetry on for each test; the test records, calls
 * done() to close and read the file back, and compares the JSON records in the order they were
 * written. As a record appears when its span ends, inner spans come before outer ones. The id and
 * context tests at either end need no log file.
 */
#include "telemetry/testing_internal.h"

namespace qel::telemetry {
namespace {

using testing::Json;
using testing::LogFile;

TEST(SpanOff, EverythingIsInert) {
  // The rest of the test means nothing with telemetry on, so it stops here in that case.
  ASSERT_FALSE(Enabled());
  EXPECT_TRUE(Start("x", {{"a", 1}}).IsZero());
  Parent p{{1}, {2}};
  EXPECT_TRUE(p.Start("x").IsZero());
  Trace t(p);
  EXPECT_TRUE(t.Start("x").IsZero());
  t.Begin("recalc");
  EXPECT_FALSE(t.End());
  // The one open entry is the parent given to the constructor; neither Start nor Begin added to
  // it.
  EXPECT_EQ(t.Open().size(), 1u);
  EXPECT_FALSE(End(nullptr));
  EXPECT_TRUE(Start(nullptr, "x").IsZero());
  Span{}.End();
  Span{}.Fail(Error("x"));
  Event("x");
}

// A hundred rounds, since the ids are random and a single draw would say little.
TEST(SpanIds, ChildOfZeroParentOpensATrace) {
  for (int i = 0; i < 100; ++i) {
    SpanIDs ids = Parent{}.child();
    EXPECT_FALSE(IsZero(ids.trace));
    EXPECT_FALSE(IsZero(ids.span));
    EXPECT_TRUE(IsZero(ids.parent));
  }
  Parent p = {{9, 9}, {7}};
  SpanIDs c = p.child();
  EXPECT_EQ(c.trace, p.trace);
  EXPECT_EQ(c.parent, p.span);
  EXPECT_NE(c.span, p.span);
  EXPECT_EQ(Hex(p.trace), "09090000000000000000000000000000");
  EXPECT_EQ(Hex(p.span), "0700000000000000");
}

class Spans : public LogFile {
 protected:
  void SetUp() override {
    LogFile::SetUp();
    start();
  }
  // Closing comes first so that the records are complete when read; a span that has not ended by
  // now leaves no record.
  std::vector<Json> done() {
    EXPECT_TRUE(Close().has_value());
    return records();
  }
};

TEST_F(Spans, StartKeepsFourAttributesEndAddsAll) {
  // Six attributes for four slots: e and f are dropped, while g and h given to End are written in
  // full after a to d.
  Span s = Start("import", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}});
  EXPECT_EQ(s.StartAttrs().size(), 4u);
  s.End({{"g", 7}, {"h", 8}});
  auto recs = done();
  ASSERT_EQ(recs.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : recs[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "service", "event", "dur_ms", "trace_id",
                                            "span_id", "a", "b", "c", "d", "g", "h"}));
  EXPECT_EQ(recs[0]["level"], "INFO");
  EXPECT_EQ(recs[0]["trace_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(recs[0]["span_id"], Hex(s.IDs().span));
}

TEST_F(Spans, NestingOnATrace) {
  auto t = NewTrace();
  Span first = t->Start("command", {{"id", "file.save"}});
  Span second = t->Start("save");
  EXPECT_EQ(second.IDs().parent, first.IDs().span);
  EXPECT_EQ(second.IDs().trace, first.IDs().trace);
  EXPECT_EQ(t->Open().size(), 2u);
  // first sits at index 0 of the open list, so closing it cuts the list to nothing although second
  // has not ended.
  first.End();  // cuts everything opened inside it too
  EXPECT_TRUE(t->Open().empty());
  // With nothing open the parent is zero, so this span starts a new trace.
  Span third = t->Start("command");
  EXPECT_TRUE(IsZero(third.IDs().parent));
  EXPECT_NE(third.IDs().trace, first.IDs().trace);
  // Its record is still written, second in the file; only the open list, which holds third, stays
  // untouched.
  second.End();  // no longer open: changes nothing
  EXPECT_EQ(t->Open().size(), 1u);
  third.End();
  auto recs = done();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1]["msg"], "save");
  EXPECT_EQ(recs[1]["parent_id"], Hex(first.IDs().span));
  EXPECT_FALSE(recs[2].contains("parent_id"));
}

TEST_F(Spans, TraceWithParentSharesItsTraceId) {
  Span outer = Start("import");
  auto t = NewTrace(outer.Parent());
  Span a = t->Start("recalc");
  a.End();
  // Ending a cut the list back to the seed parent, so b becomes a sibling of a under outer and not
  // its child.
  Span b = t->Start("recalc");
  EXPECT_EQ(a.IDs().trace, outer.IDs().trace);
  EXPECT_EQ(b.IDs().trace, outer.IDs().trace);
  EXPECT_EQ(b.IDs().parent, outer.IDs().span);
  EXPECT_EQ(t->Parent().span, b.IDs().span);
}

TEST_F(Spans, BeginEndClosesTheMostRecentStep) {
  auto t = NewTrace();
  Span cmd = t->Start("command");
  t->Begin("recalc");
  t->Begin("pivot");
  // Steps form a stack: this ends pivot, the next call ends recalc, and the third finds nothing
  // begun. The command span was opened by Start, so End never touches it.
  EXPECT_TRUE(t->End({{"records", 3}}));
  EXPECT_TRUE(End(t.get(), {{"cells", 4}}));
  EXPECT_FALSE(t->End());
  cmd.End();
  auto recs = done();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]["msg"], "pivot");
  EXPECT_EQ(recs[0]["records"], 3);
  EXPECT_EQ(recs[0]["parent_id"], recs[1]["span_id"]);  // pivot began inside recalc
  EXPECT_EQ(recs[1]["msg"], "recalc");
  EXPECT_EQ(recs[1]["cells"], 4);
  EXPECT_EQ(recs[1]["parent_id"], recs[2]["span_id"]);
}

TEST_F(Spans, EnterAndLeave) {
  Trace t;
  // Only the ids of this span are needed; it is never ended and so writes no record.
  Parent p = Start("job").Parent();
  EXPECT_EQ(t.Enter(Parent{}), 0);
  EXPECT_TRUE(t.Open().empty());
  int depth = t.Enter(p);
  EXPECT_EQ(depth, 0);
  Span s = t.Start("step");
  EXPECT_EQ(s.IDs().parent, p.span);
  EXPECT_EQ(t.Open().size(), 2u);
  // The list has two entries and 5 is not below that, so it is neither cut nor grown.
  t.Leave(5);  // not below the current depth
  EXPECT_EQ(t.Open().size(), 2u);
  // Cuts back to the depth before Enter, which removes the entered parent and also step, though
  // step never ended.
  t.Leave(depth);
  EXPECT_TRUE(t.Open().empty());
  EXPECT_EQ(Enter(nullptr, p), 0);
  EXPECT_TRUE(ParentOf(nullptr).IsZero());
}

TEST_F(Spans, FailWithoutErrorIsEnd) {
  // A null error takes the path of End: level INFO and no "error" key, with the extras kept.
  Start("a").Fail(nullptr, {{"x", 1}});
  Start("b").Fail(Error("no"));
  auto recs = done();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["level"], "INFO");
  EXPECT_FALSE(recs[0].contains("error"));
  EXPECT_EQ(recs[1]["level"], "WARN");
  EXPECT_EQ(recs[1]["error"], "no");
}

TEST_F(Spans, EventsUnderAParentAndATrace) {
  Span s = Start("serve");
  // 1500 microseconds must appear as 1.5, which shows that dur_ms keeps fractions.
  s.Parent().Event("ssh.session", std::chrono::microseconds(1500), {{"user", "ann"}});
  Event(static_cast<Trace*>(nullptr), "recalc", std::chrono::milliseconds(2));
  auto recs = done();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["dur_ms"], 1.5);
  EXPECT_EQ(recs[0]["parent_id"], Hex(s.IDs().span));
  EXPECT_FALSE(recs[1].contains("parent_id"));
}

TEST(ContextParent, CarriedAndRecovered) {
  Ctx base = Ctx::Background();
  EXPECT_TRUE(ParentFrom(base).IsZero());
  // Adding the zero parent must leave the stored bytes as they were.
  EXPECT_EQ(WithParent(base, Parent{}).traceParent, base.traceParent);
  Parent p{{1, 2, 3}, {9, 8}};
  Ctx with = WithParent(base, p);
  Parent back = ParentFrom(with);
  EXPECT_EQ(back.trace, p.trace);
  EXPECT_EQ(back.span, p.span);
  // WithParent works on its own copy, so the context it was given still carries no parent.
  EXPECT_TRUE(ParentFrom(base).IsZero());
}

}  // namespace
}  // namespace qel::telemetry
