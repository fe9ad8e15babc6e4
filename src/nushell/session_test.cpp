/*
 * Checks the text prepared for nu, the mapping of nu's answers back to the cell, and the rules by
 * which a session stops asking. Pure functions are tested directly with positions worked out by
 * hand. The session tests use a fake runner that answers the version question itself, passes other
 * questions to a replaceable function and counts its runs, so a test can prove that no process
 * would have started. The last group repeats the main paths against a real nu and is skipped when
 * none is configured.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "base/file.h"
#include "nushell/lang.h"
#include "nushell/testing_internal.h"

namespace qel::nushell {
namespace {

using namespace std::chrono_literals;
using testing::FuncRunner;

// The declarations that every prepared text contains, 44 bytes long. They follow the variables for
// sheet ranges and precede the declared names.
constexpr std::string_view kBase = "let selection: any = []\nlet sheet: any = {}\n";

TEST(Prepare, SameLayoutAsTheCell) {
  auto one = prepare("x = 1", {});
  EXPECT_EQ(one.text, std::string(kBase) + "    1");
  EXPECT_EQ(one.offset, static_cast<std::int64_t>(kBase.size()));
  // The head takes in the blank after the "=", so four bytes are blanked and the 1 keeps position
  // 4.
  EXPECT_EQ(one.heads, (std::vector<notebook::Span>{{0, 4}}));

  // An earlier statement's name is declared; the last one's is not (nothing in the cell reads it).
  auto two = prepare("a = 1\nb = $a + 1", {});
  EXPECT_EQ(two.text, std::string(kBase) + "let a: any = []\n" + "    1\n    $a + 1");

  // A head over a line break keeps its line feed, so lines agree.
  auto broken = prepare("x =\n  ls", {});
  EXPECT_EQ(broken.text.substr(static_cast<std::size_t>(broken.offset)), "   \n  ls");

  auto refs = prepare("$sheet.A1:B9 | append $sheet.A1:B9", {});
  // Each 12-byte range becomes a 12-byte variable. Equal ranges still get separate numbers.
  EXPECT_EQ(refs.text,
            "let __s1_______: any = []\nlet __s2_______: any = []\n" + std::string(kBase) +
                "$__s1_______ | append $__s2_______");

  // Only one t is left: "selection" and "sheet" are declared already, "1bad" and "__x" aren't
  // valid names, and the second t is a duplicate.
  auto names = prepare("$t", {"selection", "sheet", "1bad", "t", "t", "__x"});
  EXPECT_EQ(names.text, std::string(kBase) + "let t: any = []\n$t");
}

TEST(Prepare, ShapesMapBackToTheCell) {
  std::string src = "x = if true { 10kb } else { 1 } # c";
  auto p = prepare(src, {});
  // Builds a shape from cell positions by adding the prelude's length, as nu would report it.
  auto at = [&](std::int64_t from, std::int64_t to, std::string shape) { return Shape{p.offset + from, p.offset + to, shape}; };
  std::vector<Shape> shapes{
      Shape{0, 3, "shape_internalcall"},  // in the prelude
      at(0, 1, "shape_variable"),         // over the blanked head
      at(4, 6, "shape_internalcall"),     // "if" called as a command is a keyword
      at(7, 11, "shape_bool"),
      at(14, 16, "shape_int"),
      at(16, 18, "shape_string"),  // the unit right after a number
      at(21, 25, "shape_flag"),    // not a shape we colour
      at(28, 29, "shape_int"),
      at(30, 99, "shape_string"),  // past the end
  };
  auto spans = p.spans(src, shapes);
  // The first three spans come from the local tokenizer, two for the head and one for the comment;
  // nu's shapes follow in their own order. That is why 32 stands before 4.
  std::vector<Span> want{{0, 1, KindVariable}, {2, 3, KindOperator}, {32, 35, KindComment}, {4, 6, KindKeyword},
                         {7, 11, KindKeyword}, {14, 16, KindLiteral},  {16, 18, KindLiteral}, {28, 29, KindLiteral}};
  EXPECT_EQ(spans, want);
  EXPECT_EQ(shapeKind("shape_internalcall", "ls"), KindCommand);
  // The shape is looked up first, so a keyword under an unknown shape still has no kind.
  EXPECT_EQ(shapeKind("shape_nope", "if"), std::nullopt);
}

TEST(Replaced, WhereACompletionBegins) {
  // The element begins at 4, after the pipe. " so" is no prefix of the completion, but "so" at 5
  // is.
  EXPECT_EQ(replaced("ls | so", 7, "sort-by"), 5);
  EXPECT_EQ(replaced("open \"fi", 8, "\"file.txt\""), 5);
  // A dot also starts a candidate, so only the part after "$env." is replaced.
  EXPECT_EQ(replaced("$env.PA", 7, "PATH"), 5);
  EXPECT_EQ(replaced("ls ~/Doc", 8, "documents/"), 5) << "a path component, whatever its case";
  // No typed text fits, so the last word is replaced, from 5.
  EXPECT_EQ(replaced("ls | xy", 7, "other"), 5);
}

// --- The gate, with a runner that plays nu -------------------------------------------------------------------------

struct Fake {
  // What the runner does for questions other than the version.
  std::function<Status(const Ctx&, const Job&, const Writer&)> answer =
      [](const Ctx&, const Job&, const Writer&) -> Status { return Ok(); };
  // An empty version plays a machine without nu.
  std::string version = "0.115.1";
  // The function captures this, so a Fake has to stay where it was built; the tests keep it as a
  // local variable.
  std::shared_ptr<FuncRunner> runner = std::make_shared<FuncRunner>(
      [this](const Ctx& ctx, const Job& job, std::string_view, const Writer& out) -> Status {
        // The version question is answered here, so the answer functions of the tests see only the
        // real questions.
        if (job.IDE.size() == 1 && job.IDE[0] == "--version") {
          if (version.empty()) return std::unexpected(ErrNotInstalled());
          return out(version);
        }
        return answer(ctx, job, out);
      });
};

// Plays a nu that doesn't answer: it returns once the context ends, with the context's own error.
Status waitForEnd(const Ctx& ctx) {
  while (!ctx.Done()) std::this_thread::sleep_for(2ms);
  return ctx.Err();
}

TEST(NuSession, NotAllowedFallsBackWithoutAProcess) {
  Fake fake;
  // SetOn isn't called, so the gate is closed and each result below has to come from local
  // knowledge.
  NuSession s(fake.runner);
  auto p = s.For();
  p->SetWords({"total"}, {{"$total", "a cell's output"}});
  EXPECT_TRUE(p->Instant());
  EXPECT_EQ(p->Highlight(Ctx::Background(), "ls | x"), Tokenize("ls | x"));
  EXPECT_TRUE(p->Check(Ctx::Background(), "ls (").empty());
  // With the gate closed, the list is exactly the local one.
  EXPECT_EQ(p->Complete(Ctx::Background(), "$to", 3), completeWords({{"$total", "a cell's output"}}, "$to", 3));
  auto h = p->Hover(Ctx::Background(), "$total | first", 2);
  ASSERT_TRUE(h) << "a known word needs no nu";
  EXPECT_EQ(h->Text, "$total: a cell's output");
  EXPECT_EQ(fake.runner->runs, 0);
}

TEST(NuSession, MissingNuTurnsQuestionsOff) {
  Fake fake;
  fake.version = "";
  NuSession s(fake.runner);
  s.SetOn(true);
  EXPECT_FALSE(s.Missing()) << "a runner that cannot tell is taken at its word";
  auto p = s.For();
  EXPECT_FALSE(p->Instant());
  EXPECT_EQ(p->Highlight(Ctx::Background(), "ls"), Tokenize("ls"));
  // The single run is the version question; its failure keeps the question about the code from
  // starting.
  EXPECT_EQ(fake.runner->runs, 1);
  EXPECT_FALSE(s.Asking());
  EXPECT_TRUE(s.Missing()) << "the version check found no nu";
  EXPECT_TRUE(p->Instant());
  p->Check(Ctx::Background(), "ls");
  // The failure is remembered, so another question doesn't run the version check again.
  EXPECT_EQ(fake.runner->runs, 1);
}

TEST(NuSession, MissingNuIsFoundWithoutAProcess) {
  std::string dir = ::testing::TempDir();
  NuSession gone(std::make_shared<Nu>(dir + "/no-such-nu"));
  gone.SetOn(true);
  EXPECT_TRUE(gone.Missing());
  EXPECT_FALSE(gone.Asking()) << "questions are off for good";
  // A file that is there but can't be run is no nu either; one that can be run is.
  std::string plain = dir + "/qel-not-nu";
  // Mode 0644 lacks the execute bit, which is what Found has to notice.
  ASSERT_TRUE(WriteFileAtomic(plain, "", 0644));
  EXPECT_FALSE(Nu(plain).Found());
  // Any file that can be run will do here, since Missing doesn't ask for a version.
  NuSession there(std::make_shared<Nu>("/bin/sh"));
  there.SetOn(true);
  EXPECT_FALSE(there.Missing());
  EXPECT_TRUE(there.Asking());
  // A new runner is looked at afresh.
  there.SetRunner(std::make_shared<Nu>(dir + "/no-such-nu"));
  EXPECT_TRUE(there.Missing());
}

TEST(NuSession, ThreeTimeoutsInARowTurnItOff) {
  Fake fake;
  // The answer function holds this by reference, so the test can switch between a slow and a quick
  // nu.
  bool slow = true;
  fake.answer = [&](const Ctx& ctx, const Job&, const Writer& out) -> Status {
    if (slow) return waitForEnd(ctx);
    return out("[]");
  };
  // A short limit, because each slow question lasts until it runs out.
  NuSession s(fake.runner, 30ms);
  s.SetOn(true);
  auto p = s.For();
  p->Highlight(Ctx::Background(), "ls");
  p->Highlight(Ctx::Background(), "ls");
  // The count goes 1, 2, back to 0 with this quick answer, then 1, 2 again. The sixth question
  // brings it to 3 and closes the gate.
  slow = false;
  p->Highlight(Ctx::Background(), "ls");
  slow = true;
  p->Highlight(Ctx::Background(), "ls");
  p->Highlight(Ctx::Background(), "ls");
  EXPECT_TRUE(s.Asking()) << "a success in between starts the count again";
  p->Highlight(Ctx::Background(), "ls");
  EXPECT_FALSE(s.Asking());
}

TEST(NuSession, UnreadableAnswerTurnsItOff) {
  Fake fake;
  // Output that can't be read as an answer closes the gate at the first failure; the three chances
  // are for timeouts alone.
  fake.answer = [](const Ctx&, const Job&, const Writer& out) -> Status { return out("<html>"); };
  NuSession s(fake.runner);
  s.SetOn(true);
  auto p = s.For();
  EXPECT_EQ(p->Highlight(Ctx::Background(), "ls"), Tokenize("ls"));
  EXPECT_FALSE(s.Asking());
}

TEST(NuSession, AQuestionGivenUpWhileWaitingForASlotStartsNothing) {
  Fake fake;
  // Counted down by the two questions that hold the slots. The version question doesn't reach the
  // answer function and so doesn't count.
  std::latch started(2);
  std::atomic<bool> release{false};
  fake.answer = [&](const Ctx&, const Job&, const Writer&) -> Status {
    started.count_down();
    while (!release.load()) std::this_thread::sleep_for(2ms);
    return Ok();
  };
  NuSession s(fake.runner, 10s);
  s.SetOn(true);
  auto q = [](const Ctx& c, Runner& r) { return r.Run(c, Job{.IDE = {"--ide-ast"}}, "", [](std::string_view) { return Ok(); }); };
  std::jthread a([&] { (void)s.ask(Ctx::Background(), q); });
  std::jthread b([&] { (void)s.ask(Ctx::Background(), q); });
  started.wait();
  // Read once both questions are inside the runner, so the count no longer changes by itself. From
  // here a higher number could only come from the third question.
  int before = fake.runner->runs;
  std::stop_source stop;
  Ctx ctx;
  ctx.stop = stop.get_token();
  // Cancels while the third question is waiting for a slot, which the 50 ms give it time to reach.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto st = s.ask(ctx, q);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kCanceled));
  EXPECT_EQ(fake.runner->runs, before);
  // Has to come before the joins, as both threads stay in their answer until it is set.
  release = true;
  a.join();
  b.join();
  // The caller's cancelling isn't held against nu, so the gate stays open.
  EXPECT_TRUE(s.Asking());
}

TEST(NuProvider, ChecksDropTheEndOfTheCellAndTheirPrelude) {
  Fake fake;
  std::string src = "ls (\n\n";
  // The fake has to report positions in the prepared text, so the test needs the prelude's length
  // in advance.
  auto off = prepare(src, {}).offset;
  fake.answer = [&](const Ctx&, const Job&, const Writer& out) -> Status {
    auto line = [&](std::int64_t f, std::int64_t t, std::string msg) {
      // Doubled braces are fmt's way of writing one brace in the JSON.
      return fmt::format(R"({{"type":"diagnostic","severity":"Error","message":"{}","span":{{"start":{},"end":{}}}}})",
                         msg, off + f, off + t) + "\n";
    };
    // The visible text ends at 4. The empty span there is the "expected more" case, the negative
    // one lies in the prelude, and 99 is past the 6 bytes of the cell. The empty span at 2 is kept
    // because text follows it.
    return out(line(3, 4, "Unclosed delimiter.") + line(4, 4, "at the end") + line(2, 2, "in the middle") +
               line(-5, -3, "in the prelude") + line(3, 99, "past the end"));
  };
  NuSession s(fake.runner);
  s.SetOn(true);
  auto d = s.For()->Check(Ctx::Background(), src);
  EXPECT_EQ(d, (std::vector<Diagnostic>{{3, 4, "Unclosed delimiter."}, {2, 2, "in the middle"}}));
}

TEST(NuProvider, CompletionsFromNuAfterTheKnownWords) {
  Fake fake;
  fake.answer = [](const Ctx&, const Job&, const Writer& out) -> Status {
    // One of each case: a variable put in for a sheet range, a word already known, and a new one.
    return out(R"({"completions": ["$__s1___", "$total", "$tally"]})");
  };
  NuSession s(fake.runner);
  s.SetOn(true);
  auto p = s.For();
  p->SetWords({"total"}, {{"$total", "a cell's output"}});
  // The offset 99 is cut to the cell's 8 bytes, so the completions end at 8.
  auto c = p->Complete(Ctx::Background(), "ls | $to", 99);
  EXPECT_EQ(c, (std::vector<Completion>{{"$total", "a cell's output", 5, 8}, {"$tally", "", 5, 8}}));
}

TEST(WordHover, KnownWords) {
  // The second word ends in a dot and so matches any reference that begins with it.
  std::vector<Word> words{{"$total", "a cell's output"}, {"$sheet.", "a range of a sheet: $sheet.A1:C9"}};
  std::string src = "$sheet.A1:B2 | append $total";
  auto sheet = wordHover(words, src, 0, 12);
  ASSERT_TRUE(sheet);
  // The description is cut at its first colon, so the example range in it isn't shown.
  EXPECT_EQ(sheet->Text, "$sheet.A1:B2: a range of a sheet");
  EXPECT_EQ(sheet->To, 12);
  auto total = wordHover(words, src, 22, 28);
  ASSERT_TRUE(total);
  EXPECT_EQ(total->Text, "$total: a cell's output");
  // This is "append", which has no "$" and is nu's to explain.
  EXPECT_FALSE(wordHover(words, src, 15, 21));
  EXPECT_FALSE(wordHover(words, "$other", 0, 6));
}

TEST(CommandStart, Cases) {
  struct Case {
    std::string code;
    std::string flag;  // the flag whose command is wanted
    std::string command;
  } cases[] = {
      {"ls | sort-by name -r", "-r", "sort-by"},
      {"echo (ls -a)", "-a", "ls"},
      {"str join \"|\" --x", "--x", "str"},
      {"let y = ls -a", "-a", "ls"},
      {"^git log --oneline", "--oneline", "git"},
      {"[1 2] | each {|x| $x } --keep", "--keep", "each"},
  };
  for (const auto& c : cases) {
    auto strings = notebook::Parse(c.code).Strings;
    // rfind, because the flag's letters might also occur earlier in the code.
    auto at = static_cast<std::int64_t>(c.code.rfind(c.flag));
    auto start = commandStart(c.code, strings, at);
    ASSERT_TRUE(start) << c.code;
    EXPECT_EQ(c.code.substr(static_cast<std::size_t>(*start), c.command.size()), c.command) << c.code;
  }
  // Between the pipe and the flag there is only a blank, so no command is found.
  EXPECT_FALSE(commandStart("ls | -x", {}, 5));
}

// --- With the real nu --------------------------------------------------------------------------------------------

class RealNu : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::nuPath();
    if (path_.empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
    // A loaded machine may start nu slowly; the limit here is not what is tested.
    auto nu = std::make_shared<Nu>(path_);
    // Passes each call on to the real nu; the wrapper is there to count the runs.
    counting_ = std::make_shared<FuncRunner>(
        [nu](const Ctx& c, const Job& j, std::string_view s, const Writer& w) { return nu->Run(c, j, s, w); });
    session_ = std::make_unique<NuSession>(counting_, 20s);
    session_->SetOn(true);
    provider_ = session_->For();
    provider_->SetWords({"total"}, {{"$total", "a cell's output"}, {"$sheet.", "a range of a sheet: $sheet.A1:C9"}});
  }
  std::string path_;
  std::shared_ptr<FuncRunner> counting_;
  std::unique_ptr<NuSession> session_;
  std::shared_ptr<NuProvider> provider_;
};

TEST_F(RealNu, HoverOverASmallProgram) {
  testing::TempDir dir;
  std::string src = "files = ls -a | where size > 10kb\nlet n = 1\n$n + ($files | length)";
  // The position is inside the word; the hover still covers all of it, since nu is asked about the
  // word's start.
  auto cmd = provider_->Hover(Ctx::Background(), src, static_cast<std::int64_t>(src.find("where")) + 2);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->Text.starts_with("where <condition: ")) << cmd->Text;
  EXPECT_FALSE(cmd->Desc.empty());
  ASSERT_NE(cmd->Help, nullptr);
  EXPECT_EQ(cmd->Help->Name, "where");
  EXPECT_EQ(cmd->From, static_cast<std::int64_t>(src.find("where")));

  // A flag in the expression of an assignment belongs to the command after the "="; nu is asked about the flag
  // and then about its command.
  int before = counting_->runs;
  auto flag = provider_->Hover(Ctx::Background(), src, static_cast<std::int64_t>(src.find("-a")) + 1);
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->Text, "ls --all, -a");
  EXPECT_FALSE(flag->Desc.empty());
  EXPECT_EQ(counting_->runs - before, 2);

  EXPECT_FALSE(provider_->Hover(Ctx::Background(), src, static_cast<std::int64_t>(src.find("$files")) + 2))
      << "a variable nu types as any";

  // nu infers this type from "let n = 1", which is part of the text it reads. files comes from a
  // head instead and is declared as any, so it had no hover above.
  auto var = provider_->Hover(Ctx::Background(), src, static_cast<std::int64_t>(src.rfind("$n")) + 1);
  ASSERT_TRUE(var);
  EXPECT_EQ(var->Text, "$n: int");

  EXPECT_FALSE(provider_->Hover(Ctx::Background(), src, 1)) << "nu sees blanks over the head";
  before = counting_->runs;
  auto known = provider_->Hover(Ctx::Background(), "$total | first", 3);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->Text, "$total: a cell's output");
  EXPECT_EQ(counting_->runs, before) << "a known word needs no nu";
  EXPECT_TRUE(dir.empty());
}

TEST_F(RealNu, CompletionColoursAndProblems) {
  auto c = provider_->Complete(Ctx::Background(), "ls | so", 7);
  auto sortBy = std::find_if(c.begin(), c.end(), [](const Completion& x) { return x.Text == "sort-by"; });
  ASSERT_NE(sortBy, c.end());
  EXPECT_EQ(sortBy->From, 5);
  EXPECT_EQ(sortBy->To, 7);

  auto vars = provider_->Complete(Ctx::Background(), "$to", 3);
  ASSERT_FALSE(vars.empty());
  // The known word leads the list and keeps its description, even though nu may offer the same
  // variable.
  EXPECT_EQ(vars[0], (Completion{"$total", "a cell's output", 0, 3}));
  for (const auto& v : vars) EXPECT_FALSE(v.Text.starts_with("$__")) << v.Text;

  std::string src = "total = ls | length # n";
  auto spans = provider_->Highlight(Ctx::Background(), src);
  // Looks for a span with exactly these bounds and this kind. It uses the first occurrence of the
  // text, so the text has to be unique or come first.
  auto has = [&](std::string_view text, std::int8_t kind) {
    auto from = static_cast<std::int64_t>(src.find(text));
    return std::find(spans.begin(), spans.end(), Span{from, from + static_cast<std::int64_t>(text.size()), kind}) !=
           spans.end();
  };
  // nu sees blanks here, so this colour can only come from the local tokenizer.
  EXPECT_TRUE(has("total", KindVariable));
  EXPECT_TRUE(has("ls", KindCommand));
  EXPECT_TRUE(has("|", KindOperator));
  EXPECT_TRUE(has("# n", KindComment));

  EXPECT_FALSE(provider_->Check(Ctx::Background(), "ls | where (").empty());
  EXPECT_TRUE(provider_->Check(Ctx::Background(), "a = 1\n$a + 1").empty()) << "a is declared for nu";
  // A cell with errors in it is still a successful question, so the gate stays open.
  EXPECT_TRUE(session_->Asking());
}

}  // namespace
}  // namespace qel::nushell
