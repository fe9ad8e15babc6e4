/*
 * Runs short Starlark scripts and checks what they print or how they fail, often to the exact
 * character. Tests that need only text go through run(), which turns a failure into a last line of
 * output; tests that look at an error's kind, stack or position call ExecFile or Check directly
 * and take the error apart with Is and Detail. No Thread is shared between tests, and limits are
 * set on a Thread before its script starts. The corpus tests also depend on the files in the
 * QEL_TESTDATA folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "starlark/starlark.h"

namespace qel::starlark {
namespace {

// Runs src and returns what it printed, one line per print, then "error: " and the failure's text if it failed.
std::string run(std::string_view src, const StringDict& pre = {}, std::string_view name = "test.star") {
  Thread t(std::string{name});
  // A script that loops without end comes back as an error after a million steps, so it cannot
  // hang the test run.
  t.SetMaxSteps(1'000'000);
  std::string out;
  // The callback gets the text without a line end, so the newline is added here: print('a') then
  // print('b') leaves "a\nb\n" in out.
  t.SetPrint([&](std::string_view s) { out += std::string(s) + "\n"; });
  auto r = ExecFile(t, name, src, pre);
  // Text printed before the failure stays in front of the error line, so a test sees both.
  if (!r) out += "error: " + r.error().Message() + "\n";
  return out;
}

// ---- corpus: testdata/*.star hold a script, a line "### output", then the expected output ----

std::vector<std::string> corpus() {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(QEL_TESTDATA)) {
    // Only the stem is kept, because it doubles as the test's name; Corpus puts the extension back
    // when it opens the file.
    if (e.path().extension() == ".star") names.push_back(e.path().stem().string());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the tests the same from one
  // machine to the next.
  std::sort(names.begin(), names.end());
  return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, Output) {
  // Binary mode keeps the bytes as they are on disk, so line ends take part in the comparison.
  std::ifstream in(std::string(QEL_TESTDATA) + "/" + GetParam() + ".star", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // The first match wins, so a script must not contain this line itself. Everything after it, up
  // to the end of the file, is expected output.
  auto mark = text.find("### output\n");
  // Must stop here on a missing mark: npos + 11 would wrap round to 10 and cut the text at a
  // meaningless place.
  ASSERT_NE(mark, std::string::npos);
  // The mark is 11 characters long with its newline. The script is cut from the top of the file,
  // so line numbers in expected errors are those of the file itself.
  EXPECT_EQ(run(text.substr(0, mark), {}, GetParam() + ".star"), text.substr(mark + 11));
}

// A script dropped into the folder becomes a test with no change here. Its stem is used as the
// test name, and GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Scripts, Corpus, ::testing::ValuesIn(corpus()),
                         [](const auto& info) { return info.param; });

// ---- table of expressions and their printed result or error ----

struct Case {
  const char* src;
  // The whole output without its last newline; earlier newlines must be written out.
  const char* want;
};

TEST(Starlark, ExpressionsAndErrors) {
  const Case cases[] = {
      {"print(1 + 'a')", "error: test.star:1:9: unknown binary op: int + string"},
      {"print([1][5])", "error: test.star:1:10: list index 5 out of range [-1:1]"},
      {"print(1 // 0)", "error: test.star:1:9: floored division by zero"},
      {"print(1 / 0)", "error: test.star:1:9: floating-point division by zero"},
      {"print(len(1))", "error: test.star:1:10: len: value of type int has no len"},
      {"print(x)\nx = 1", "error: test.star:1:7: global variable x referenced before assignment"},
      {"def f():\n  y = y + 1\nf()", "error: test.star:2:7: local variable y referenced before assignment"},
      {"for c in 'abc': pass", "error: test.star:1:10: string value is not iterable"},
      {"d = {[1]: 2}", "error: test.star:1:6: unhashable type: list"},
      {"{'a': 1, 'a': 2}", "error: test.star:1:10: duplicate key: \"a\""},
      {"print(1 < 'a')", "error: test.star:1:9: unsupported comparison: int <=> string"},
      {"1 < 2 < 3", "error: test.star:1:7: < does not associate with < (use parens)"},
      {"a, b = [1]", "error: test.star:1:1: too few values to unpack (got 1, want 2)"},
      {"break", "error: test.star:1:1: break not in a loop"},
      {"return 1", "error: test.star:1:1: return statement not within a function"},
      {"def f(a):\n  pass\nf(1, 2)", "error: test.star:3:2: function f accepts 1 positional argument (2 given)"},
      {"def f(a):\n  pass\nf()", "error: test.star:3:2: function f missing 1 argument (a)"},
      {"def f(a):\n  pass\nf(b=1)", "error: test.star:3:2: function f got an unexpected keyword argument b"},
      {"x = 'a' * 100000000", "error: test.star:1:9: string too long: 100000000 bytes, and a string holds at most 16777216"},
      {"x = [0] * 5000000", "error: test.star:1:5: list too long: 5000000 elements, and a list holds at most 4194304"},
      {"print('%d' % 'x')", "error: test.star:1:12: %d format requires integer: string"},
      {"print('{} {}'.format(1))", "error: test.star:1:21: format: tuple index out of range"},
      {"print(int('1x'))", "error: test.star:1:10: int: invalid literal with base 10: \"1x\""},
      {"print(-9223372036854775807 - 2)", "error: test.star:1:28: integer overflow"},
      {"print(1 << 63)", "error: test.star:1:9: integer overflow"},
      {"x = 1\nx.y = 2", "error: test.star:2:2: can't assign to .y field of int"},
      {"print('a'.nope)", "error: test.star:1:10: string has no .nope field or method"},
      {"print(sorted([1, 'a']))", "error: test.star:1:13: unsupported comparison: string <=> int"},
      {"print(min([]))", "error: test.star:1:10: min: argument is an empty sequence"},
      {"class X: pass", "error: test.star:1:1: keyword class is reserved"},
      {"x = 1 +", "error: test.star:1:8: got newline, want expression"},
      {"if True:\nprint(1)", "error: test.star:2:1: got print, want indent"},
      {"print('\\q')", "error: test.star:1:8: invalid escape sequence \\q"},
      {"print(017)", "error: test.star:1:7: obsolete form of octal literal; use 0o..."},
      {"print(99999999999999999999)", "error: test.star:1:7: integer literal too large"},
      {"l = [1]\nl.append(l)\nprint(l)", "[1, [...]]"},
      {"print(set(), {'a': set([1])})", "set() {\"a\": set([1])}"},
      {"print(1 == True, 'x' == None, [1] != [1.0])", "False False False"},
      {"print(type(lambda: 0), str(len))", "function <built-in function len>"},
      {"x = [i for i in range(3)]\nprint(x, [j * k for j in x for k in x if j < k])", "[0, 1, 2] [0, 0, 2]"},
      {"f = [lambda: i for i in range(3)]\nprint([g() for g in f])", "[2, 2, 2]"},
      {"print('%s|%r|%x|%o|%.f' % (1, 'a', 255, 8, 1) if False else '%s|%r|%x|%o' % (1, 'a', 255, 8))",
       "1|\"a\"|ff|10"},
      {"print('%f %e %g' % (1.5, 1.5, 1.5))", "1.500000 1.500000e+00 1.5"},
      {"print(1.0 // 0.3, -7.5 % 2, 2.5 * 2, 10 / 4, 1 + 2.5)", "3.0 0.5 5.0 2.5 3.5"},
      {"print(int('0x10', 0), int('0b11', 0), int(True), float('-inf'), int('-12'))", "16 3 1 -inf -12"},
      {"print('x', 'y', sep='-')", "x-y"},
      {"def f(*args, **kwargs):\n  return args, kwargs\nprint(f(*[1, 2], **{'k': 3}))", "((1, 2), {\"k\": 3})"},
      {"def f(a, *, b):\n  return a + b\nprint(f(1, b=2))", "3"},
      {"s = set([1, 2])\nfor x in s:\n  s.add(3)", "error: test.star:3:8: cannot insert into set during iteration"},
      {"print(hash('a') == hash('a'), (1, 2) in {(1, 2): 0})", "True True"},
      {"print(range(10)[2:8:2], list(range(10)[::-3]))", "range(2, 8, 2) [9, 6, 3, 0]"},
      {"print(str(9007199254740993.0), 1e16, 123456789.0)", "9007199254740992.0 1e+16 123456789.0"},
  };
  for (const Case& c : cases) {
    std::string got = run(c.src);
    // Just one newline goes, and only if there is one, since a script may print nothing.
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, c.want) << c.src;
  }
}

// ---- host builtins ----

TEST(Starlark, HostBuiltinsUnpackPositionalAndNamed) {
  // Records the calls in the order they happen, so the test checks what reached the host as well
  // as what the script printed.
  std::vector<std::string> calls;
  StringDict pre;
  pre["jump"] = NewBuiltin("jump", [&](Thread&, const Args& a) -> Result<Value> {
    std::string to;
    bool extend = false;
    // A name ending in "?" is optional, and the type of the variable behind the pointer decides
    // what the script may pass. An optional argument that is left out leaves its variable as
    // initialised, which is why extend starts as false.
    QEL_TRY(UnpackArgs("jump", a, {{"to", &to}, {"extend?", &extend}}));
    calls.push_back(to + (extend ? "+" : "-"));
    return Value();
  });
  pre["move"] = NewBuiltin("move", [&](Thread&, const Args& a) -> Result<Value> {
    std::int64_t cols = 0, rows = 0;
    QEL_TRY(UnpackArgs("move", a, {{"cols?", &cols}, {"rows?", &rows}}));
    // move(rows=2) leaves cols at 0 and gives "0,2"; move(1) fills cols by position and gives
    // "1,0".
    calls.push_back(fmt::format("{},{}", cols, rows));
    return Value::List({Value::Int(cols), Value::Int(rows)});
  });
  EXPECT_EQ(run("jump('up')\njump(to='down', extend=True)\nprint(move(rows=2), move(1))", pre), "[0, 2] [1, 0]\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"up-", "down+", "0,2", "1,0"}));

  // Each refusal is reported at the call's opening parenthesis, column 5 after the four letters of
  // jump, and names the builtin before the reason.
  const Case refusals[] = {
      {"jump()", "error: test.star:1:5: jump: missing argument for to"},
      {"jump(1)", "error: test.star:1:5: jump: for parameter to: got int, want string"},
      {"jump('a', 'b')", "error: test.star:1:5: jump: for parameter extend: got string, want bool"},
      {"jump('a', True, 3)", "error: test.star:1:5: jump: got 3 arguments, want at most 2"},
      {"jump('a', to='b')", "error: test.star:1:5: jump: got multiple values for parameter to"},
      {"jump('a', up=1)", "error: test.star:1:5: jump: unexpected keyword argument up"},
  };
  for (const Case& c : refusals) {
    std::string got = run(c.src, pre);
    got.pop_back();
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST(Starlark, EvalErrorStackHasBuiltinFrameInnermost) {
  StringDict pre;
  pre["get"] = NewBuiltin("get", [](Thread&, const Args&) -> Result<Value> { return Fail("no sheet \"Q9\""); });
  Thread t("m");
  // Calls ExecFile rather than run(), because the stack is in the error object and would be lost
  // in plain text.
  auto r = ExecFile(t, "m", "def f():\n    return get('Q9!A1')\n\nf()\n", pre);
  ASSERT_FALSE(r);
  const EvalError* e = Detail<EvalError>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->msg, "no sheet \"Q9\"");
  // Has to be an ASSERT: the lines below index the stack. Frames run from the outermost call to
  // the innermost.
  ASSERT_EQ(e->stack.size(), 3u);
  EXPECT_EQ(e->stack[0].name, "<toplevel>");
  EXPECT_EQ(e->stack[0].pos.String(), "m:4:2");
  EXPECT_EQ(e->stack[1].name, "f");
  // Column 15 is the parenthesis after get: four spaces, "return", a space and "get" fill columns
  // 1 to 14.
  EXPECT_EQ(e->stack[1].pos.String(), "m:2:15");
  EXPECT_EQ(e->stack[2].name, "get");
  EXPECT_EQ(e->stack[2].pos.file, "<builtin>");
  // The builtin has no place in the script, so the message takes its position from f, the nearest
  // frame that has one.
  EXPECT_EQ(r.error().Message(), "m:2:15: no sheet \"Q9\"");
  EXPECT_EQ(e->Backtrace(),
            "Traceback (most recent call last):\n  m:4:2: in <toplevel>\n  m:2:15: in f\n  <builtin>: in get\n"
            "Error: no sheet \"Q9\"");
}

// ---- checking without running ----

TEST(Starlark, CheckResolvesAgainstHostNames) {
  // Answers only for names the host adds. len and print pass although it returns false for them,
  // so the language's own names must not depend on it.
  auto host = [](std::string_view n) { return n == "jump"; };
  EXPECT_TRUE(Check("m", "jump('up')\nx = len([])\n", host));
  EXPECT_TRUE(Check("m", "load('x.star', 'y')\nprint(y)\n", host));
  // Both unknown names must come back from one call, so the check may not stop at the first one.
  auto r = Check("m", "jump('up')\nnope(1)\nalso_nope\n", host);
  ASSERT_FALSE(r);
  const ResolveErrors* errs = Detail<ResolveErrors>(r.error());
  ASSERT_NE(errs, nullptr);
  ASSERT_EQ(errs->size(), 2u);
  EXPECT_EQ((*errs)[0].pos.String(), "m:2:1");
  EXPECT_EQ((*errs)[0].msg, "undefined: nope");
  auto s = Check("m", "x = (\n", host);
  ASSERT_FALSE(s);
  const SyntaxError* se = Detail<SyntaxError>(s.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->pos.String(), "m:2:1");
}

// ---- step limit and cancellation ----

TEST(Starlark, StepLimitStopsEndlessLoop) {
  Thread t("loop");
  t.SetMaxSteps(10'000);
  auto r = ExecFile(t, "loop", "n = 0\nwhile True:\n    n += 1\n", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kTooManySteps));
  EXPECT_NE(r.error().Message().find("too many steps"), std::string::npos);
  // The count stops exactly at the limit and does not run past it.
  EXPECT_EQ(t.Steps(), 10'000u);
  const EvalError* e = Detail<EvalError>(r.error());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->stack.size(), 1u);
  // The limit may strike on the while line or in its body, so only a lower bound is checked.
  EXPECT_GE(e->stack[0].pos.line, 2);
}

TEST(Starlark, StepsCountBuiltWork) {
  // one step builds a long string; its size counts against the limit too
  Thread t("grow");
  // Forty turns of the loop come nowhere near 100,000 steps by themselves, so only the size of the
  // strings can use them up. Without any limit s would reach 2^40 bytes; the 25th doubling already
  // passes the 16777216 bytes a string may hold, so either failure is accepted.
  t.SetMaxSteps(100'000);
  auto r = ExecFile(t, "grow", "s = 'x'\nfor i in range(40):\n    s = s + s\n", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kTooManySteps) || r.error().Message().find("too long") != std::string::npos)
      << r.error().Message();
}

// ---- memory ----

struct MemCase {
  const char* name;
  const char* src;
  const char* want;  // a part of the message
  bool memory;       // the failure is the thread's memory limit
};

TEST(Starlark, MemoryAndSizeLimits) {
  // The rows tell two failures apart. Ten gibibytes breaks both limits and must be reported as
  // memory; the doubling string fails at 32 MiB, which still fits in 64 MiB but is too long for
  // one string. The other rows stay within the size of a single value and fail on the sum, such as
  // 100 strings of a million bytes.
  const MemCase cases[] = {
      {"ten gigabyte string", "s = 'x' * (10 * 1024 * 1024 * 1024)", "out of memory: the script holds more than 64 MiB",
       true},
      {"doubling string", "s = 'x'\nwhile True:\n    s += s", "string too long", false},
      {"many strings", "l = []\nfor i in range(100):\n    l.append('y' * 1000000 + str(i))",
       "out of memory", true},
      {"many lists", "l = [[i] * 1000000 for i in range(10)]", "out of memory", true},
      {"big dict", "d = {}\nfor i in range(5000000):\n    d[i] = i", "out of memory", true},
  };
  for (const MemCase& c : cases) {
    Thread t("mem");
    // High enough that the memory or size limit is reached before the steps run out.
    t.SetMaxSteps(50'000'000);
    t.SetMaxMemory(64 << 20);
    auto r = ExecFile(t, "mem", c.src, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << c.name << ": " << r.error().Message();
    EXPECT_EQ(Is(r.error(), kOutOfMemory), c.memory) << c.name;
  }
}

TEST(Starlark, MemoryIsGivenBackWhenValuesGo) {
  // building and dropping a big string many times stays under the limit: only live values count
  Thread t("churn");
  t.SetMaxSteps(50'000'000);
  t.SetMaxMemory(64 << 20);
  // The 20 strings add up to 200 million bytes, about three times the limit, but at most two are
  // alive at once: the old s and the one about to replace it.
  auto r = ExecFile(t, "churn", "for i in range(20):\n    s = 'x' * 10000000\n", {});
  EXPECT_TRUE(r) << r.error().Message();
  EXPECT_LT(t.Memory(), 64 << 20);
}

TEST(Starlark, CancelFromAnotherThreadFirstReasonWins) {
  Thread t("c");
  std::atomic<bool> started{false};
  StringDict pre;
  pre["started"] = NewBuiltin("started", [&](Thread&, const Args&) -> Result<Value> {
    started = true;
    return Value();
  });
  // Waits until the script has called started(), so the cancel reaches a running script. It is
  // declared after t and started, so it is joined before either is destroyed, even when an ASSERT
  // returns early.
  std::jthread canceller([&] {
    while (!started) std::this_thread::yield();
    t.Cancel("stopped");
    // Must change nothing: the message checked below may hold only the first reason.
    t.Cancel("later");
  });
  auto r = ExecFile(t, "c", "started()\nwhile True:\n    pass\n", pre);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCancelled));
  EXPECT_NE(r.error().Message().find("stopped"), std::string::npos);
  EXPECT_EQ(r.error().Message().find("later"), std::string::npos);
}

TEST(Starlark, CancelThroughContext) {
  Thread t("c");
  std::stop_source src;
  Ctx ctx;
  ctx.stop = src.get_token();
  t.SetContext(ctx);
  // The stop is requested before the script starts, so no second thread or timing is involved; the
  // loop has no other way to end.
  src.request_stop();
  auto r = ExecFile(t, "c", "while True:\n    pass\n", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCancelled));
}

// ---- hostile input ----

// Repeating an empty sequence a huge number of times is empty at once, not a loop of that many turns.
TEST(Starlark, EmptyRepeatedEndsAtOnce) {
  // The counts are far above the largest string or list, yet must not be refused, because the
  // length of the result is zero.
  EXPECT_EQ(run("print(len('' * 7777777777777772), [] * 10000000000000, () * 99999999999)"), "0 [] ()\n");
}

TEST(Starlark, DeepNestingFailsCleanly) {
  EXPECT_NE(run(std::string(5000, '(') + "1" + std::string(5000, ')')).find("nested too deeply"), std::string::npos);
  // The source is flat, but each plus takes everything to its left as an operand, so the tree is
  // 5000 levels deep, as with the parentheses.
  std::string chain = "x = 1";
  for (int i = 0; i < 5000; i++) chain += " + 1";
  EXPECT_NE(run(chain).find("nested too deeply"), std::string::npos);
  EXPECT_NE(run(std::string(5000, '-') + "1").find("nested too deeply"), std::string::npos);
  // a list nested a hundred thousand deep prints, compares and is freed without exhausting the stack
  EXPECT_EQ(run("x = []\nfor i in range(100000):\n    x = [x]\ny = x\nprint(len(repr(x)) > 0, x == y)"),
            "True True\n");
  // x and y are separate lists here, so equality cannot settle the matter by identity as it does
  // above and has to walk down until it meets the depth limit.
  EXPECT_NE(run("x = []\ny = []\nfor i in range(100000):\n    x = [x]\n    y = [y]\nprint(x == y)").find("nested too deeply"),
            std::string::npos);
}

// The script also makes a cycle through a bound method: l.append keeps l as its receiver, and l
// then holds the method.
TEST(Starlark, ThreadEndFreesCycles) {
  // a function's module holds the function; a list may hold itself. Both are freed when the thread goes.
  auto r = run("def f():\n    pass\nl = []\nl.append(l)\nd = {}\nd['d'] = d\nm = l.append\nl.append(m)\n");
  EXPECT_EQ(r, "");
}

// ---- literals ----

TEST(Starlark, LiteralsRoundTrip) {
  // Each text is already in the form Repr writes, with double quotes and one space after commas
  // and colons; otherwise the round trip could not give back the same characters.
  const char* texts[] = {
      R"({"order": "za", "columns": [1, 2], "header": True})",
      R"(["a\tb", None, 1.5, -3, (1,), ()])",
      R"("\"\\\n\t\x01\x7fé\u200b")",
  };
  for (const char* text : texts) {
    auto v = ParseLiteral(text);
    ASSERT_TRUE(v) << text << ": " << v.error().Message();
    EXPECT_EQ(Repr(*v), text);
  }
  // Calls and operators between values are refused, though the minus sign of -3 above is accepted.
  EXPECT_FALSE(ParseLiteral("len(x)"));
  EXPECT_FALSE(ParseLiteral("1 + 2"));
  // A byte that is not valid UTF-8 is written as an escape, while a valid four-byte character
  // passes through unchanged.
  EXPECT_EQ(StringLiteral("\xff"), "\"\\xff\"");
  EXPECT_EQ(StringLiteral("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
}

TEST(Starlark, HostReadsValues) {
  Thread t("v");
  auto g = ExecFile(t, "v", "d = {'b': [1, (2, 3)], 'a': range(3)}\n", {});
  ASSERT_TRUE(g);
  Value d = g->at("d");
  auto e = d.Entries();
  ASSERT_EQ(e.size(), 2u);
  // Entries come in insertion order, so 'b' is first although 'a' sorts before it.
  EXPECT_EQ(e[0].first.AsString(), "b");
  EXPECT_TRUE(e[1].second.Indexable());
  EXPECT_EQ(e[1].second.Len(), 3u);
  EXPECT_EQ(e[1].second.At(2).AsInt(), 2);
  EXPECT_EQ(TypeName(e[0].second.At(1)), "tuple");
  Value nd = Value::Dict();
  EXPECT_TRUE(nd.SetKey(Value::String("k"), Value::Float(1.5)));
  // A list cannot be hashed. The host gets a failed status instead of an exception, and the dict
  // keeps its single entry, as the Repr below shows.
  EXPECT_FALSE(nd.SetKey(Value::List(), Value()));
  EXPECT_EQ(Repr(nd), "{\"k\": 1.5}");
}

TEST(Starlark, CallFunctionValue) {
  Thread t("v");
  auto g = ExecFile(t, "v", "def add(a, b=10):\n    return a + b\n", {});
  ASSERT_TRUE(g);
  // The first braces hold arguments by position, the second those by name. b=2 replaces the
  // default of 10, so the sum is 3 and not 11.
  auto r = Call(t, g->at("add"), Args{{Value::Int(1)}, {{"b", Value::Int(2)}}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->AsInt(), 3);
}

}  // namespace
}  // namespace qel::starlark
