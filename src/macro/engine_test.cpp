/*
 * Runs short scripts against a test screen and compares the failure record, printed text, stats
 * and cell contents with what is expected. Most engine tests go through runScript; those for
 * cancelling and abandoned calls build an Env by hand, because they need their own Do hook. The
 * action and literal tests follow values both ways, from JSON to script text and from a script's
 * answer back to JSON. Many error texts and positions are pinned word for word, so rewording a
 * message means changing it here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "macro/macro.h"
#include "macro/testing_internal.h"

namespace qel::macro {
namespace {

using testing::Ran;
using testing::runScript;
using testing::TestScreen;

TEST(Engine, EndlessLoopStopsAtTheStepLimit) {
  TestScreen scr;
  Ran r = runScript(scr, "n = 0\nwhile True:\n    n += 1\n");
  ASSERT_NE(r.rec, nullptr);
  EXPECT_TRUE(r.rec->Limit);
  EXPECT_EQ(r.rec->Msg, "stopped after 10000000 steps: does it loop forever?");
  // The limit can strike at the loop's head or in its body, so more than one position is accepted.
  EXPECT_TRUE(r.rec->Pos == "m:2:1" || r.rec->Pos == "m:3:5" || r.rec->Pos.starts_with("m:3:")) << r.rec->Pos;
  // The count stops exactly at the default limit, the same number the message shows.
  EXPECT_EQ(r.stats.Steps, 10'000'000u);
}

TEST(Engine, HugeStringStopsWithTheMemoryMessage) {
  TestScreen scr;
  Ran r = runScript(scr, "set(\"A1\", 1)\ns = \"x\" * (10 * 1024 * 1024 * 1024)\n");
  ASSERT_NE(r.rec, nullptr);
  EXPECT_TRUE(r.rec->Memory);
  EXPECT_EQ(r.err, "m:2:15: out of memory: the script holds more than 256 MiB");
  // what it did before stays, as one step
  EXPECT_EQ(scr.sheet(0).Value({0, 0}).Num, 1);
  EXPECT_TRUE(scr.wb().CanUndo());
}

TEST(Engine, ManySmallValuesStopWithTheMemoryMessage) {
  TestScreen scr;
  // No single value here is large; the limit has to catch the sum of 100000 rows of 200 items
  // each.
  Ran r = runScript(scr, "rows = []\nfor i in range(100000):\n    rows.append([str(i)] * 200)\n");
  ASSERT_NE(r.rec, nullptr);
  EXPECT_TRUE(r.rec->Memory) << r.err;
}

TEST(Engine, HostRefusalNamesTheBuiltinAndTheLine) {
  TestScreen scr;
  Ran r = runScript(scr, "x = 1\nv = get(\"Nope!B2\")\n");
  ASSERT_NE(r.rec, nullptr);
  // Column 8 is the opening parenthesis of the call in v = get(...), not the start of the line's
  // statement.
  EXPECT_EQ(r.rec->Pos, "m:2:8");
  EXPECT_EQ(r.rec->Msg, "get: there's no sheet named Nope");
  // a builtin's own message already starting with its name is not named twice
  r = runScript(scr, "set(\"A1\", (1, 2))\n");
  EXPECT_EQ(r.rec->Msg, "set: a cell takes a number, text, True, False or None, not tuple");
}

TEST(Engine, CheckAndRunAgreeOnTheDialect) {
  struct Case {
    const char* name;
    const char* src;
    const char* check;  // Check's error text, empty for none
    const char* run;    // Exec's error text, empty for none
  };
  // Loading and recursion pass Check and fail only when run, so their run column holds "*": some
  // error is required, but its text isn't pinned. The toplevel case shows that loops, conditions
  // and reassignment outside a function are accepted by both.
  const Case cases[] = {
      {"syntax", "x = (\n", "m:2:1: got newline, want expression", "m:2:1: got newline, want expression"},
      {"undefined", "nope()\n", "m:1:1: undefined: nope", "m:1:1: undefined: nope"},
      {"builtin", "jump(\"up\")\n", "", ""},
      {"load", "load(\"x.star\", \"y\")\n", "", "*"},
      {"recursion", "def f(n):\n    return f(n - 1) if n else 0\nf(3)\n", "", "*"},
      {"toplevel", "n = 0\nfor i in range(3):\n    n += i\nif n:\n    n = 1\nwhile n < 3:\n    n += 1\n", "", ""},
  };
  for (const Case& c : cases) {
    Status st = Check("m", c.src);
    EXPECT_EQ(st ? "" : st.error().Message(), c.check) << c.name;
    TestScreen scr;
    Ran r = runScript(scr, c.src);
    if (std::string_view(c.run) == "*") {
      EXPECT_FALSE(r.err.empty()) << c.name;
    } else {
      EXPECT_EQ(r.err, c.run) << c.name;
    }
  }
}

// A host call that waits until the test releases it, so that Cancel arrives while the call is under way.
TEST(Engine, CancelDuringAHostCallLetsTheCallFinish) {
  TestScreen scr;
  ScriptHost host(scr);
  std::mutex mu;
  std::condition_variable cv;
  bool inCall = false, release = false;
  std::atomic<int> calls{0};
  Env env;
  env.Host = &host;
  // Runs on the script's thread: it reports that the call has begun, then blocks until release is
  // set. The write in fn therefore happens after Cancel, which is the order under test.
  env.Do = [&](const std::function<void()>& fn) {
    {
      std::unique_lock lock(mu);
      inCall = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    fn();
    ++calls;
  };
  macro::Run run("m", "set(\"A1\", 5)\nwhile True:\n    pass\n", env);
  // Declared after the mutex, the condition variable and the run, so it is joined before they are
  // destroyed. Cancel is called with the lock held and before release is set, so the host call
  // can't go on too early.
  std::jthread t([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inCall; });
    run.Cancel();
    release = true;
    cv.notify_all();
  });
  auto [stats, st] = run.Exec();
  ASSERT_FALSE(st);
  const Error* e = ErrorOf(st.error());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Cancel);
  EXPECT_EQ(e->Msg, "stopped with Esc");
  // The endless loop after set makes no host calls, so the single call is the one that was under
  // way, and its write of 5 is kept.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(scr.sheet(0).Value({0, 0}).Num, 5);
  EXPECT_EQ(stats.Calls, 1);
}

TEST(Engine, AnAbandonedCallGivesEmptyResults) {
  TestScreen scr;
  scr.sheet(0).Set({0, 0}, "7");
  ScriptHost host(scr);
  Env env;
  env.Host = &host;
  // Because fn is dropped, get yields an empty result and the run still succeeds. Print goes
  // through the same hook, so nothing is printed either.
  env.Do = [](const std::function<void()>&) {};  // the taker is gone
  std::string printed;
  env.Print = [&](std::string_view s) { printed += s; };
  macro::Run run("m", "print(get(\"A1\"))\n", env);
  auto [stats, st] = run.Exec();
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(printed, "");
  // The dropped call counts; the print does not.
  EXPECT_EQ(stats.Calls, 1);
}

TEST(Engine, PrintGoesThroughDoAndStatsCountCalls) {
  TestScreen scr;
  Ran r = runScript(scr, "set(\"A1\", 2)\nprint(\"a\", get(\"A1\"))\nprint(offset(\"A1\", 1, 1))\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.printed, "a 2\nB2\n");
  // Only set and get reach the host. The two prints and offset, which works out B2 from "A1" moved
  // by one column and one row, add nothing.
  EXPECT_EQ(r.stats.Calls, 2);
  EXPECT_GT(r.stats.Steps, 0u);
}

TEST(Engine, BuiltinNames) {
  const auto& names = BuiltinNames();
  // Pins the size of the set, so adding or removing a builtin has to be matched here.
  EXPECT_EQ(names.size(), 25u);
  for (const char* n : {"get", "set", "run", "offset", "fill", "jump", "paste_text", "get_number_format"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

// --- printing actions -------------------------------------------------------------------------------------------

TEST(Actions, PrintAsScriptLines) {
  struct Case {
    Action a;
    const char* line;
  };
  // Covers each kind of argument value. The enter case has both a function and a comment, and the
  // comment is left out; the case without a function prints its comment on one line, with the
  // break turned into a space.
  const Case cases[] = {
      {{"select", {std::string("B2")}, {}, ""}, "select(\"B2\")"},
      {{"set", {std::string("B2"), std::int64_t(42)}, {}, ""}, "set(\"B2\", 42)"},
      {{"run", {std::string("data.sort_range")}, {{"answer", JSON{R"({"order":"za"})"}}}, ""},
       "run(\"data.sort_range\", answer={\"order\": \"za\"})"},
      {{"", {}, {}, "Not recorded: a sort\nof rows"}, "# Not recorded: a sort of rows"},
      {{"enter", {std::monostate{}, true, false}, {}, "ignored"}, "enter(None, True, False)"},
      {Action{"jump", {std::string("up")}, {}, ""}.With("extend", true), "jump(\"up\", extend=True)"},
      {{"set", {std::string("A1"), std::string("tab\there \"q\"")}, {}, ""}, "set(\"A1\", \"tab\\there \\\"q\\\"\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.String(), c.line);
}

TEST(Actions, SourceWritesTheHeaderAsComments) {
  // An empty header still writes one comment line.
  EXPECT_EQ(Source("", {}), "#\n");
  std::vector<Action> acts = {{"select", {std::string("A1")}, {}, ""},
                              {"move", {std::int64_t(0), std::int64_t(1)}, {}, ""}};
  // Trailing spaces go, and the blank line in the header stays as a bare "#".
  EXPECT_EQ(Source("Recorded here.  \n\nsecond", acts), "# Recorded here.\n#\n# second\nselect(\"A1\")\nmove(0, 1)\n");
}

// What a recording writes is a script that checks and runs, handing the answer back as the dialog wrote it.
TEST(Actions, ARecordingRunsBack) {
  std::vector<Action> acts = {
      {"select", {std::string("B2")}, {}, ""},
      {"set", {std::string("B2"), std::string("say \"hi\" \\ é")}, {}, ""},
      Action{"run", {std::string("data.sort")}, {}, ""}.With("answer", JSON{R"({"order":"za","cols":[1,2],"x":null})"}),
      {"", {}, {}, "Not recorded: a\nfilter"},
  };
  std::string src = Source("Recorded with absolute references.", acts);
  // Checked before it is run, so a recording that isn't valid script text shows its source.
  ASSERT_TRUE(Check("m", src)) << src;
  TestScreen scr;
  std::string got;
  scr.commands["data.sort"] = TestScreen::Cmd{{"Sort", 0, false}, nullptr, [&](TestScreen&, std::string_view a) {
                                                got = a;
                                                return Ok();
                                              }};
  Ran r = runScript(scr, src);
  EXPECT_EQ(r.err, "");
  // The answer went from JSON to a Starlark literal and back; key order and null survive the trip.
  EXPECT_EQ(got, R"({"order":"za","cols":[1,2],"x":null})");
  EXPECT_EQ(testing::inputAt(scr.sheet(0), "B2"), "say \"hi\" \\ é");
}

TEST(ActionsDeathTest, AnAnswerThatIsNoJSONValueIsAFault) {
  // Two JSON values in one text can't be written as one argument, which ends the process; hence a
  // death test.
  Action a{"run", {std::string("x")}, {{"answer", JSON{"{} {}"}}}, ""};
  EXPECT_DEATH((void)a.String(), "macro: more than one value");
}

// --- literals and answers ---------------------------------------------------------------------------------------

TEST(Literals, JSONToStarlark) {
  struct Case {
    const char* json;
    const char* lit;
  };
  // Numbers keep their spelling (1.50 and 2e3 are not rewritten) and keys keep their order ("z"
  // before "a"). Only spacing, true, false, null and some escapes change.
  const Case cases[] = {
      {R"({"order":"za","columns":[1,2],"header":true})", R"({"order": "za", "columns": [1, 2], "header": True})"},
      {R"(["a\tb", null, 1.50])", R"(["a\tb", None, 1.50])"},
      {R"({"z":1,"a":2})", R"({"z": 1, "a": 2})"},
      {R"("q\"b\\n\nt\t")", R"("q\"b\\n\nt\t")"},
      {R"("café")", R"("café")"},
      {R"([[1,{"a":[]}],{}])", R"([[1, {"a": []}], {}])"},
      {"2e3", "2e3"},
      {R"("\u007f")", R"("\x7f")"},
  };
  for (const Case& c : cases) {
    auto lit = StarlarkLiteral(c.json);
    ASSERT_TRUE(lit) << c.json << ": " << lit.error().Message();
    EXPECT_EQ(*lit, c.lit);
  }
  auto two = StarlarkLiteral("1 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "more than one value in \"1 2\"");
  // Input that breaks off early is an error, not a partial literal.
  EXPECT_FALSE(StarlarkLiteral("{\"a\":"));
}

// Answers reach the command's answer hook as compact JSON, or as cell input for a scalar.
TEST(Literals, AnswersReachTheHookAsJSON) {
  struct Case {
    const char* answer;
    const char* sent;  // the hook's text, or the script's error
    bool fails;
  };
  // A bare scalar is sent as it would be typed into a cell, so True becomes TRUE; inside a list it
  // is JSON true. Tuples and ranges become arrays, and <, & and > are written as escapes. Failures
  // are placed at column 4, the parenthesis of run(.
  const Case cases[] = {
      {R"({"a": 1, "b": [True, None]})", R"({"a":1,"b":[true,null]})", false},
      {"(1, \"x\")", R"([1,"x"])", false},
      {"[range(3)]", "[[0,1,2]]", false},
      {"[1.5, 1e21]", "[1.5,1e+21]", false},
      {"1.5", "1.5", false},
      {"True", "TRUE", false},
      {"7", "7", false},
      {"{1: 2}", "m:1:4: run: an answer's keys are strings, not int", true},
      {"[len]", "m:1:4: run: an answer can't hold a builtin_function_or_method", true},
      {"[float(\"nan\")]", "m:1:4: run: answer: json: unsupported value: nan", true},
      {"[[1, 2], {\"k\": \"<&>\"}]", R"([[1,2],{"k":"\u003c\u0026\u003e"}])", false},
  };
  for (const Case& c : cases) {
    TestScreen scr;
    std::string got;
    scr.commands["data.sort"] = TestScreen::Cmd{{"Sort", 0, false}, nullptr, [&](TestScreen&, std::string_view a) {
                                                  got = a;
                                                  return Ok();
                                                }};
    Ran r = runScript(scr, fmt::format("run(\"data.sort\", answer={})\n", c.answer));
    if (!c.fails) {
      EXPECT_EQ(r.err, "") << c.answer;
      EXPECT_EQ(got, c.sent) << c.answer;
    } else {
      EXPECT_EQ(r.err, c.sent) << c.answer;
      // An answer that can't be converted never reaches the command's hook.
      EXPECT_EQ(got, "") << c.answer;
    }
  }
}

// The builtin set (of cells) hides the language's set, so a script cannot make one; the value can still come
// from elsewhere.
TEST(Literals, ASetIsNoAnswer) {
  starlark::Thread t("s");
  // Run with no predeclared names, so set here is the language's own and makes a real set value.
  auto g = starlark::ExecFile(t, "s", "x = set([1])\n", {});
  ASSERT_TRUE(g);
  auto j = AnswerJSON(g->at("x"));
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().Message(), "run: an answer can't hold a set");
}

}  // namespace
}  // namespace qel::macro
