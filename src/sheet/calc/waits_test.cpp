/*
 * Drives the wait cycle with a made-up function and a made-up answer source. Cells holding ASKT
 * look their question up in FakeSource; a miss shows "Loading…" and files the cell, and
 * RecalcAnswered later brings in the answer. The source must be installed before anything can be
 * filed. Its lookup counter shows whether a step recalculated a judgement formula, and the last
 * test compares question keys directly.
 */
#include "sheet/calc/waits.h"

#include <gtest/gtest.h>

#include <map>

#include "functions/registry.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"
#include "sheet/formulaops.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

// A judgement function for the test: ASKT(question) asks a noul question and shows the likelihood.
functions::RemoteCall questionOf(const functions::CallArgs& args, functions::Reader& r) {
  // The text of the argument becomes the question's state, such as "cat" when A1 holds cat. Both
  // callbacks of ASKT build their question here, so the key from RemoteCalls equals the one the
  // cell was filed under.
  return functions::RemoteCall{"noul", functions::RemoteValue{r.eval1(args[0]).String()}, "is it?", {}};
}

const functions::FuncDef& askt() {
  // Static, because the cells keep a bare pointer to the definition in their call nodes.
  static const functions::FuncDef def(functions::FuncFields{
      .Name = "ASKT",
      .Min = 1,
      .Max = 1,
      .Volatile = true,
      .eval =
          [](const functions::CallArgs& args, functions::Reader& r) {
            auto [answer, v] = r.book().Ask(questionOf(args, r));
            // Catches "Loading…" as well as "#N/A": both come back as error values, and the blank
            // answer beside them must not be shown as a number.
            if (v.Kind == value::KindError) return v;
            return functions::num(answer.Noul);
          },
      .remote =
          [](const functions::CallArgs& args, functions::Reader& r) {
            return std::pair{questionOf(args, r), std::optional<value::Value>()};
          },
  });
  return def;
}

// The cell holding =ASKT(<ref>).
Cell asking(std::string_view ref) {
  Cell c;
  c.Input = fmt::format("=ASKT({})", ref);
  // The tree is built by hand with Fn set directly, so ASKT needs no lookup by name.
  formula::Call call;
  call.Fn = &askt();
  call.Args.push_back(formula::Ref{A(ref), 0, ""});
  setExpr(c, formula::Node(call));
  return c;
}

struct FakeSource : RemoteSource {
  std::map<std::string, double> answers;
  int lookups = 0;
  std::optional<functions::RemoteAnswer> Lookup(const functions::RemoteCall& q) override {
    // Misses count too, so an unchanged counter means that no question was looked up at all.
    ++lookups;
    auto it = answers.find(std::get<std::string>(q.State.V));
    if (it == answers.end()) return std::nullopt;
    return functions::RemoteAnswer{it->second, "", 0, 0, ""};
  }
};

struct Fixture {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);
  void place(const char* at, Cell c) {
    wb->change(s, "put", Rect{}, [&] { s->place(A(at), std::move(c)); });
  }
  std::string val(const char* at) const { return s->Value(A(at)).String(); }
};

TEST(Waits, LoadingTurnsIntoTheAnswer) {
  Fixture f;
  ASSERT_TRUE(f.s->Set(A("A1"), "cat"));
  ASSERT_TRUE(f.s->Set(A("A2"), "dog"));
  f.place("B1", asking("A1"));
  f.place("B2", asking("A1"));
  f.place("B3", asking("A2"));
  ASSERT_TRUE(f.s->Set(A("C1"), "=B1*100"));
  // Without a source: "#N/A", nothing registered.
  EXPECT_EQ(f.val("B1"), "#N/A");
  EXPECT_TRUE(f.wb->waiting().empty());

  auto src = std::make_shared<FakeSource>();
  src->answers["dog"] = 0.25;
  f.s->SetRemote(src);
  EXPECT_EQ(f.val("B1"), "Loading…");
  // C1 asks nothing itself; it shows "Loading…" because the error value in B1 passes through the
  // multiplication.
  EXPECT_EQ(f.val("C1"), "Loading…");
  EXPECT_EQ(f.val("B3"), "0.25");
  std::vector<functions::RemoteCall> calls = f.s->RemoteCalls(A("B1"));
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(f.wb->waiting().size(), 1u);
  EXPECT_EQ(f.wb->waiting().at(functions::Key(calls[0])).size(), 2u);  // B1 and B2 under one key

  // A question nobody waits for recalculates nothing.
  int before = src->lookups;
  // B3 got 0.25 at once and was never filed, so its key is not found and the lookup count stays
  // the same.
  f.wb->RecalcAnswered(f.s->RemoteCalls(A("B3")));
  EXPECT_EQ(src->lookups, before);

  src->answers["cat"] = 0.5;
  f.wb->RecalcAnswered(calls);
  EXPECT_EQ(f.val("B1"), "0.5");
  EXPECT_EQ(f.val("B2"), "0.5");
  // C1 was not filed either; it follows as a dependent of B1, with 0.5 * 100 = 50.
  EXPECT_EQ(f.val("C1"), "50");
  EXPECT_TRUE(f.wb->waiting().empty());

  // Installing none makes every judgement formula "#N/A".
  f.wb->SetRemote(nullptr);
  EXPECT_EQ(f.val("B3"), "#N/A");
}

TEST(Waits, ClearedCellsAreForgottenAndReadsOutsideAPassRegisterNothing) {
  Fixture f;
  ASSERT_TRUE(f.s->Set(A("A1"), "cat"));
  auto src = std::make_shared<FakeSource>();
  f.wb->SetRemote(src);
  f.place("B1", asking("A1"));
  auto calls = f.s->RemoteCalls(A("B1"));
  ASSERT_EQ(f.wb->waiting().size(), 1u);
  f.s->EraseRange(Rect{A("B1"), A("B1")});
  int before = src->lookups;
  // B1 is no longer stored, so no cell is left to recalculate for its question and the source is
  // not asked.
  f.wb->RecalcAnswered(calls);
  EXPECT_EQ(src->lookups, before);
  EXPECT_TRUE(f.wb->waiting().empty());

  // Asked outside a pass: "Loading…", nothing filed.
  auto rd = f.wb->values(f.s);
  auto [answer, v] = rd->Ask(calls[0]);
  EXPECT_EQ(v.Str, "Loading…");
  EXPECT_TRUE(f.wb->waiting().empty());
  EXPECT_TRUE(f.s->RemoteCalls(A("A1")).empty());  // a plain value asks nothing
  EXPECT_TRUE(f.s->RemoteCalls(A("Z9")).empty());
}

TEST(Waits, KeysAreCanonical) {
  functions::RemoteCall a{"noul", functions::RemoteValue{5.0}, "abc", {}};
  functions::RemoteCall b = a;
  EXPECT_EQ(functions::Key(a), functions::Key(b));
  b.Instructions = "ab";
  EXPECT_NE(functions::Key(a), functions::Key(b));
  // The number 5 and the text "5" are different questions, though they look alike when printed.
  functions::RemoteCall c{"noul", functions::RemoteValue{std::string("5")}, "abc", {}};
  EXPECT_NE(functions::Key(a), functions::Key(c));
  // Length prefixes keep the fields apart.
  functions::RemoteCall d{"no", {}, "ulabc", {}}, e{"noul", {}, "abc", {}};
  EXPECT_NE(functions::Key(d), functions::Key(e));
}

}  // namespace
}  // namespace qel::sheet
