/*
 * Exercises the macro list's rules, its undo steps, its members in the workbook file, and the
 * machine secret with the trust mark. The list tests share a fixture with one new workbook per
 * test, which they change through the store's functions, write to text and read back, so a rule is
 * checked both in memory and after a reread. The trust tests work on real folders named by process
 * id under the system's temporary directory, cleared before use and removed at the end.
 */
#include "macro/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "base/file.h"
#include "macro/trust.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace qel::macro {
namespace {

// Success becomes the empty text, so one table can list accepted and refused input side by side.
std::string err(const Status& st) { return st ? "" : st.error().Message(); }

class Store : public ::testing::Test {
 protected:
  // Attach does its work once per process, so running it before each test costs nothing; without
  // it the written book would lack the macro members.
  void SetUp() override { Attach(); }
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  // The label takes the name as given, untrimmed. The source is fixed, so saving again with the
  // same name, key and level is the case that changes nothing.
  Status save(std::string_view old, std::string_view name, std::string_view key = "", std::int64_t level = 1) {
    return SaveMacro(*wb, old, "write macro " + std::string(name), name, key, "print(1)", level);
  }
  // EXPECT, not ASSERT, because ASSERT needs a function that returns nothing; a failed write is
  // reported and the test goes on.
  std::string written() {
    std::string out;
    EXPECT_TRUE(sheet::Write(*wb, out));
    return out;
  }
  Result<std::shared_ptr<sheet::Workbook>> reread(const std::string& text) {
    qjson::Reader in(text);
    return sheet::readBook(in);
  }
};

TEST_F(Store, NameRules) {
  struct Case {
    std::string name;
    const char* want;
  };
  // 60 code points but 61 bytes in UTF-8, since é takes two: a limit counted in bytes would refuse
  // it. One more letter makes 61 code points and is refused.
  std::string sixty = "é" + std::string(59, 'n');
  const Case cases[] = {
      {sixty, ""},
      {sixty + "x", "macro names are at most 60 characters"},
      {"   ", "a macro needs a name"},
      {"a\tb", "macro names are one line"},
      {"a\nb", "macro names are one line"},
      {"  padded  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(err(ValidMacroName(c.name)), c.want) << c.name;
}

TEST_F(Store, SaveRenameAndRefusals) {
  ASSERT_TRUE(save("", "  Tidy  ", "3"));
  EXPECT_EQ(Macros(*wb)[0].Name, "Tidy");
  // The stored name is trimmed but the label is not: "write macro " followed by "  Tidy  " gives
  // three spaces before Tidy.
  EXPECT_EQ(wb->UndoLabel(), "write macro   Tidy  ");
  struct Case {
    const char* old;
    const char* name;
    const char* key;
    const char* want;
  };
  // The rows run in order on one workbook that already holds Tidy on key 3. The five refusals must
  // leave the list alone; the last two rows rename Tidy and add Second, which gives the count of 2
  // below.
  const Case cases[] = {
      {"", "tidy", "", "there's already a macro named Tidy"},
      {"", "Other", "3", "Ctrl+Alt+Shift+3 already runs Tidy"},
      {"", "Other", "12", "a macro's shortcut is a digit, not \"12\""},
      {"", "Other", "x", "a macro's shortcut is a digit, not \"x\""},
      {"Missing", "Other", "", "there's no macro named Missing"},
      {"tidy", "TIDY", "3", ""},  // the holder keeps its own digit, renamed in other letter case
      {"", "Second", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(err(save(c.old, c.name, c.key)), c.want) << c.name;
  ASSERT_EQ(Macros(*wb).size(), 2u);
  EXPECT_EQ(Macros(*wb)[0].Name, "TIDY");
  EXPECT_EQ(MacroForKey(*wb, "3")->Name, "TIDY");
  // Second is stored with an empty key, so a plain comparison would find it here.
  EXPECT_FALSE(MacroForKey(*wb, ""));
  EXPECT_EQ(MacroNamed(*wb, "second")->Name, "Second");
  // level 0 is stored as 1; a save that changes nothing leaves no step
  EXPECT_EQ(Macros(*wb)[1].API, 1);
  std::int64_t id = wb->StateID();
  // Level 0 has to become 1 before the comparison with the stored macro; compared as 0 it would
  // count as a change and leave a step.
  ASSERT_TRUE(save("Second", "Second", "", 0));
  EXPECT_EQ(wb->StateID(), id);
}

TEST_F(Store, DeleteAndUndo) {
  ASSERT_TRUE(save("", "One", "1"));
  // The macro deleted below sits in the middle, so undo must bring back its place and key, not
  // just append it.
  ASSERT_TRUE(save("", "Two", "2"));
  ASSERT_TRUE(save("", "Three"));
  EXPECT_FALSE(DeleteMacro(*wb, "nope"));
  ASSERT_TRUE(DeleteMacro(*wb, "two"));
  EXPECT_EQ(wb->UndoLabel(), "delete macro Two");
  // a step that changed only the macro list is logged as such
  auto [ops, seq] = wb->OpsSince(0);
  // Calling back() on an empty list is undefined, hence the fatal check first.
  ASSERT_FALSE(ops.empty());
  EXPECT_TRUE(ops.back().Macros);
  auto undone = wb->Undo();
  ASSERT_TRUE(undone);
  ASSERT_EQ(Macros(*wb).size(), 3u);
  EXPECT_EQ(Macros(*wb)[1].Name, "Two");
  EXPECT_EQ(Macros(*wb)[1].Key, "2");
  wb->Redo();
  EXPECT_EQ(Macros(*wb).size(), 2u);
}

TEST_F(Store, BeginGathersARunIntoOneStep) {
  sheet::Sheet& s = *wb->Sheet(0);
  // Addresses are column first: {1, 0} is B1 and {0, 1} is A2. The formula is a step of its own
  // before the run, so undoing the run leaves it in place.
  s.Set({1, 0}, "=A1+1");
  std::int64_t before = wb->StateID();
  auto end = Begin(*wb, sheet::Change{"run macro m", {}, &s});
  s.Set({0, 0}, "1");
  Settle(*wb);
  EXPECT_EQ(s.Value({1, 0}).Num, 2);  // settled inside the open step
  s.Set({0, 1}, "2");
  end();
  end();  // a second close does nothing
  EXPECT_NE(wb->StateID(), before);
  EXPECT_EQ(wb->UndoLabel(), "run macro m");
  // One undo must take back both cells, the one written before Settle and the one after: settling
  // recalculates but does not split the step.
  wb->Undo();
  EXPECT_EQ(s.Value({0, 0}).Kind, value::KindEmpty);
  EXPECT_EQ(s.Value({0, 1}).Kind, value::KindEmpty);
  // a run that changes nothing leaves no step
  std::int64_t id = wb->StateID();
  // The returned close function is called at once, so the step opens and closes with no edit in
  // between.
  Begin(*wb, sheet::Change{"run macro m", {}, &s})();
  EXPECT_EQ(wb->StateID(), id);
}

TEST_F(Store, FileRecordsRoundTrip) {
  // The source carries a line feed, quotes and the three characters that the file keeps unescaped.
  ASSERT_TRUE(SaveMacro(*wb, "", "write macro A", "A", "", "if 1 < 2 & True:\n    print(\"<&>\")", 1));
  // Level 3 is above APILevel, which is 1: such a macro can't be run here but must survive saving
  // and reading unchanged.
  ASSERT_TRUE(SaveMacro(*wb, "", "write macro B", "B", "7", "x = 1", 3));
  SetMacroOrigin(*wb, "0123456789abcdef0123456789abcdef");
  std::string text = written();
  // The expected text fixes the layout too: the origin comes before the list, each record takes
  // one line, and a macro without a shortcut has no "key" member.
  const std::string want =
      "\"macroOrigin\": \"0123456789abcdef0123456789abcdef\",\n"
      "  \"macros\": [\n"
      "    {\"name\": \"A\", \"api\": 1, \"source\": \"if 1 < 2 & True:\\n    print(\\\"<&>\\\")\"},\n"
      "    {\"name\": \"B\", \"key\": \"7\", \"api\": 3, \"source\": \"x = 1\"}\n"
      "  ]";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  auto back = reread(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ((*back)->macros(), wb->macros());
  EXPECT_EQ(MacroOrigin(**back), "0123456789abcdef0123456789abcdef");
  // Reading fills the list without an undo step, so a person can't undo a freshly opened book into
  // one without macros.
  EXPECT_FALSE((*back)->CanUndo());
  // an origin on a workbook without code is not written
  auto plain = sheet::NewBook();
  plain->SetMacroOrigin("feedfacefeedface");
  std::string p;
  ASSERT_TRUE(sheet::Write(*plain, p));
  EXPECT_EQ(p.find("macroOrigin"), std::string::npos);
}

TEST_F(Store, ReadingMendsKeysAndRefusesBadNames) {
  auto file = [](std::string macros) {
    return "{\"version\": 7, \"macros\": [" + macros + "], \"sheets\": [{\"name\": \"S\", \"cells\": {}}]}";
  };
  // Record a loses its key, as x is no digit, and its level rises from -3 to 1. Record b has no
  // level and gets 1. Record c loses key 4 because b, earlier in the list, holds it.
  auto ok = reread(file(R"({"name": "a", "key": "x", "api": -3, "source": ""},
    {"name": "b", "key": "4", "source": "s"}, {"name": "c", "key": "4", "api": 2, "source": ""})"));
  ASSERT_TRUE(ok) << ok.error().Message();
  const auto& list = (*ok)->macros();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Key + "|" + list[1].Key + "|" + list[2].Key, "|4|");
  EXPECT_EQ(list[0].API, 1);
  EXPECT_EQ(list[1].API, 1);
  EXPECT_EQ(list[2].API, 2);
  // The names differ in letter case alone; the message quotes the later record's spelling.
  auto twice = reread(file(R"({"name": "Same", "source": ""}, {"name": "sAME", "source": ""})"));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().Message().find("macro \"sAME\" is defined twice"), std::string::npos)
      << twice.error().Message();
  auto blank = reread(file(R"({"name": " ", "source": ""})"));
  ASSERT_FALSE(blank);
  EXPECT_NE(blank.error().Message().find("macro \" \": a macro needs a name"), std::string::npos);
  auto wrong = reread(file(R"({"name": 5, "source": ""})"));
  EXPECT_FALSE(wrong);
}

TEST_F(Store, PlainJSON) {
  EXPECT_EQ(PlainJSON("a<b>&\"\\\n\t\x01"), "\"a<b>&\\\"\\\\\\n\\t\\u0001\"");
  // The input is the six characters of an escape, not a "<". Its backslash must be doubled;
  // undoing escapes by searching the finished text for that sequence would corrupt it.
  EXPECT_EQ(PlainJSON("\\u003c"), "\"\\\\u003c\"");
}

// Programs starting at once on a fresh configuration folder all take one secret, the one the folder keeps: a mark
// one of them makes is then a mark the others, and every later program, know as this computer's.
TEST(Trust, ProgramsStartingTogetherShareOneMachineID) {
  auto dir = std::filesystem::temp_directory_path() / ("qel-macro-ids-" + std::to_string(::getpid()));
  // A race may not show in one try, so it is repeated, each round from a folder that does not
  // exist yet.
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove_all(dir);
    const std::string cfg = (dir / "qel").string();
    constexpr int kPrograms = 8;
    std::vector<std::string> ids(kPrograms);
    // A starting gate: each thread counts itself in and spins until all eight are there, so that
    // the calls overlap as closely as possible.
    std::atomic<int> ready = 0;
    {
      // A jthread joins when destroyed, so the end of this block waits for every thread before ids
      // is read. Each thread writes its own element, which needs no lock.
      std::vector<std::jthread> programs;
      for (int i = 0; i < kPrograms; ++i)
        programs.emplace_back([&, i] {
          ready.fetch_add(1);
          while (ready.load() < kPrograms) std::this_thread::yield();
          ids[i] = MachineIDIn(cfg);
        });
    }
    // Read after the race, this is the secret the file really holds; a thread that returned its
    // own losing secret would differ from it.
    const std::string kept = MachineIDIn(cfg);
    ASSERT_EQ(kept.size(), 32u);
    for (const std::string& id : ids) ASSERT_EQ(id, kept) << "round " << round;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cfg), std::filesystem::directory_iterator()), 1)
        << "no temporary left beside machine-id";
  }
  std::filesystem::remove_all(dir);
}

TEST(Trust, MachineIDAndTheMark) {
  auto dir = std::filesystem::temp_directory_path() / ("qel-macro-trust-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string cfg = (dir / "qel").string();
  std::string id = MachineIDIn(cfg);
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(MachineIDIn(cfg), id);
  struct stat st {};
  ASSERT_EQ(::stat((cfg + "/machine-id").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // a short id is replaced; a folder that cannot be made gives the empty id
  ASSERT_TRUE(WriteFileAtomic(cfg + "/machine-id", "short\n", 0600));
  EXPECT_NE(MachineIDIn(cfg), "short");
  // machine-id is a regular file, so no folder can be made beneath it.
  EXPECT_EQ(MachineIDIn((dir / "qel" / "machine-id" / "sub").string()), "");

  auto wb = sheet::NewBook();
  EXPECT_FALSE(Trusted(*wb, id));
  // An empty secret makes an empty mark, and Vouch then leaves the origin as it was.
  Vouch(*wb, "");
  EXPECT_EQ(MacroOrigin(*wb), "");
  wb->SetMacros({sheet::Macro{"Tidy", "", "set(\"A1\", 1)", 1}});
  Vouch(*wb, id);
  EXPECT_TRUE(Trusted(*wb, id));
  EXPECT_FALSE(Trusted(*wb, "another machine id 0000000000"));
  // Origin and mark are both empty here and would compare equal; Trusted has to refuse an empty
  // mark before comparing.
  EXPECT_FALSE(Trusted(*sheet::NewBook(), ""));
  // The mark is a keyed MAC of the code: it does not hold the secret, and it fits no other code.
  EXPECT_EQ(MacroOrigin(*wb).size(), 64u);
  EXPECT_EQ(MacroOrigin(*wb).find(id), std::string::npos);
  auto other = sheet::NewBook();
  other->SetMacros({sheet::Macro{"Tidy", "", "set(\"A1\", 2)", 1}});
  // Name and secret are the same in both books and one digit of the source differs, which is
  // enough for the copied mark not to fit.
  SetMacroOrigin(*other, MacroOrigin(*wb));
  EXPECT_FALSE(Trusted(*other, id)) << "a mark copied into a workbook with other code";
  wb->SetMacros({sheet::Macro{"Tidy", "", "set(\"A1\", 3)", 1}});
  EXPECT_FALSE(Trusted(*wb, id)) << "code changed since it was trusted";
  EXPECT_EQ(Mark(id, "x"), Mark(id, "x"));
  EXPECT_NE(Mark(id, "x"), Mark(id, "y"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::macro
