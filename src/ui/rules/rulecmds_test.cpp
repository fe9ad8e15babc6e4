// The rule commands as a user runs them: typed rules, checkboxes toggled with Space, dropdowns picked from, typed
// entries and fills refused or warned about, and the numbered rule commands.

#include "ui/rules/rulecmds.h"
#include "ui/edit/editcmds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "parquet/testwriter.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/widgets/picker/picker.h"
#include "ui/rules/editor/rules.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace rm = sheet::rules;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The parse result is dereferenced unchecked, so callers pass well-formed references; for a range
// this gives its first corner.
Addr A(std::string_view s) { return formula::ParseRange(s)->From; }
Rect R(std::string_view s) { return *formula::ParseRange(s); }

// Linked sources and the regions they show in, attached for a test's length.
struct linksAttached {
  // Regions are attached before links and detached after them, so links never run without regions.
  // A test declares this object ahead of its rulesFixture: C++ destroys locals in reverse order,
  // so the workbook is gone before the hooks are taken off.
  linksAttached() {
    sheet::AttachRegions();
    sheet::AttachLinks();
  }
  ~linksAttached() {
    sheet::DetachLinks();
    sheet::DetachRegions();
  }
};

// A one-session test bed with the rules attached. AttachRules runs in the constructor's body,
// after the base fixture has been built. The helpers address the workbook's first sheet through
// s(), even when a test has moved the model to another sheet.
struct rulesFixture : fixture {
  rulesFixture() : fixture(0, 0, 1) { rm::AttachRules(); }
  sheet::Sheet* s() { return wb->Sheet(0); }
  void select(std::string_view r) {
    Rect x = R(r);
    m->selectRect(x.From, x.To);
  }
  // Runs the command and answers its "Rule:" prompt.
  void answer(std::string_view id, std::string_view text) {
    // The text replaces the prompt's line in one go and just the enter key goes through key
    // handling. A failing ASSERT here returns from the helper alone: the test goes on, so callers
    // check the outcome themselves.
    m->runCommand(id);
    ASSERT_TRUE(m->prompt) << id;
    m->entry.line.Set(text);
    keys({"enter"});
  }
  // Puts a rule straight on the sheet through the parser, without the command and its prompt.
  // Tests use it when the rule is the setting and not the thing tested.
  void validation(std::string_view record) {
    auto v = rm::ParseValidation(record);
    ASSERT_TRUE(v) << v.error().Message();
    ASSERT_TRUE(rm::AddValidation(*s(), *v));
  }
  std::string shown(std::string_view a) { return s()->ShownText(A(a)); }
};

// Users count rules from 1 and the code from 0, so "2" among 3 rules gives index 1. A bare number
// out of range is named in the failure, while a record whose rule is 0 or absent, or text that is
// no number, gets the general hint with the valid range.
TEST(RuleCommands, RuleNumbers) {
  struct c {
    std::string text;
    std::int64_t n;
    std::string want;  // the index, or the failure
  } cases[] = {
      {"2", 3, "1"},
      {" 2 ", 3, "1"},
      {R"({"rule":2})", 3, "1"},
      {R"({"rule":2,"to":1})", 3, "1"},
      {"0", 3, "there's no rule 0: the sheet has 3"},
      {"4", 3, "there's no rule 4: the sheet has 3"},
      {"-1", 3, "there's no rule -1: the sheet has 3"},
      {R"({"rule":0})", 3, R"(give the rule's number, from 1 to 3: {"rule":1,...})"},
      {R"({"to":1})", 3, R"(give the rule's number, from 1 to 3: {"rule":1,...})"},
      {"two", 3, R"(give the rule's number, from 1 to 3: {"rule":1,...})"},
  };
  for (const c& x : cases) {
    // Index and failure message are folded into one string, so that a single column of the table
    // can hold either outcome.
    auto got = ruleNumber(x.text, x.n);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().Message(), x.want) << x.text;
  }
  // The number written is the index plus one. The comma after it depends on the record having
  // fields of its own: "{}" becomes {"rule":2} with nothing trailing.
  EXPECT_EQ(numbered(0, R"({"ranges":"A1"})"), R"({"rule":1,"ranges":"A1"})");
  EXPECT_EQ(numbered(1, "{}"), R"({"rule":2})");
}

TEST(RuleCommands, TypedRulesAreAddedReplacedMovedAndRemoved) {
  rulesFixture f;
  f.answer("format.conditional_add", R"({"ranges":"B2:B9","condition":"gt","values":["100"],"fill":"red"})");
  f.answer("format.conditional_add", R"({"ranges":"C2:C9","condition":"not_empty","fill":"green"})");
  f.answer("format.conditional_add", R"({"ranges":"D2:D9","condition":"not_empty","fill":"blue"})");
  ASSERT_EQ(rm::CondFormats(*f.s()).size(), 3u) << f.m->errMsg;
  EXPECT_TRUE(f.m->changed);
  // The third rule goes to the front and the others shift down, so D2:D9 is found at index 0 and
  // takes precedence.
  f.answer("format.conditional_move", R"({"rule":3,"to":1})");
  EXPECT_EQ(rm::rangesText(rm::CondFormats(*f.s())[0].Ranges), "D2:D9") << "rule 3 wins now";
  // A bare number is enough to name a rule but not to say where it goes, so the move fails on the
  // missing "to" and not on the rule.
  f.answer("format.conditional_move", "2");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "give \"to\", a place from 1 to 3");
  // The failed command leaves the model in error mode; esc clears that before the next command is
  // run.
  f.keys({"esc"});
  f.answer("format.conditional_set", "2");
  EXPECT_EQ(f.m->mode_, ModeError) << "a bare number is no rule record";
  f.keys({"esc"});
  // Rule 2 is index 1. Setting replaces it in place, so there are still three rules and the
  // removal below leaves two.
  f.answer("format.conditional_set", R"({"rule":2,"ranges":"E1","condition":"empty","fill":"cyan"})");
  EXPECT_EQ(rm::rangesText(rm::CondFormats(*f.s())[1].Ranges), "E1") << f.m->errMsg;
  f.answer("format.conditional_remove", R"({"rule":1})");
  EXPECT_EQ(rm::CondFormats(*f.s()).size(), 2u);

  f.answer("data.validation_add", R"({"ranges":"D2:D9","criteria":"list","items":["Yes","No"]})");
  ASSERT_EQ(rm::Validations(*f.s()).size(), 1u) << f.m->errMsg;
  f.answer("data.validation_remove", "1");
  EXPECT_TRUE(rm::Validations(*f.s()).empty());
  EXPECT_FALSE(pkg().find("data.validation_remove")->available(*f.m)) << "nothing left to remove";
}

TEST(RuleCommands, ScriptedAnswersReachTheSameSteps) {
  rulesFixture f;
  // Calls the command's answer function directly, with no prompt and no keys. The outcome is the
  // second half of the returned pair, so a refusal arrives as a Status to inspect and not as the
  // model's error mode.
  auto run = [&](std::string_view id, std::string_view text) { return pkg().find(id)->answer(*f.m, text).second; };
  EXPECT_TRUE(run("data.validation_add", R"({"ranges":"D2:D9","criteria":"list","items":["Yes","No"]})"));
  ASSERT_EQ(rm::Validations(*f.s()).size(), 1u);
  Status st = run("data.validation_set", R"({"rule":2,"ranges":"D2:D9","criteria":"list","items":["a"]})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "there's no rule 2: the sheet has 1");
  EXPECT_TRUE(run("data.validation_set", R"({"rule":1,"ranges":"D2:D9","criteria":"list","items":["a"]})"));
  EXPECT_THAT(rm::Validations(*f.s())[0].Items, ElementsAre("a"));
}

TEST(RuleCommands, ValidationsStayOffPivotResults) {
  // Declared before the fixture, so the pivots are detached after the workbook has been destroyed.
  struct attached {
    attached() { sheet::AttachPivots(); }
    ~attached() { sheet::DetachPivots(); }
  } pivots;
  rulesFixture f;
  for (auto [a, v] : {std::pair{"A1", "Fruit"}, {"A2", "pear"}, {"A3", "fig"}}) ASSERT_TRUE(f.s()->Set(A(a), v));
  f.m->cur = A("A2");
  // The key builds the pivot from the data around A2 on a second sheet and makes that sheet the
  // current one, which the two assertions confirm before the rules are tried there.
  f.keys({"alt+F"});
  ASSERT_EQ(f.wb->Len(), 2);
  ASSERT_EQ(f.m->sheet, f.wb->Sheet(1));
  // A1:B3 touches the pivot's results and is refused. H1 on the same sheet lies outside them and
  // is accepted, so the refusal goes by the cells and not by the sheet.
  Status st = pkg().find("data.validation_add")->answer(*f.m, R"({"ranges":"A1:B3","criteria":"list","items":["x"]})").second;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Data validation can't go on a pivot table's results");
  EXPECT_TRUE(pkg().find("data.validation_add")->answer(*f.m, R"({"ranges":"H1","criteria":"list","items":["x"]})").second);
}

TEST(RuleCommands, ClearTakesTheSelectionOut) {
  rulesFixture f;
  f.answer("format.conditional_add", R"({"ranges":"A1:A9","condition":"not_empty","fill":"green"})");
  f.select("A1:A4");
  // Adding the rule has already set this flag. Without the reset, the last expectation would hold
  // whatever the clear command did.
  f.m->changed = false;
  f.m->runCommand("format.conditional_clear");
  ASSERT_EQ(rm::CondFormats(*f.s()).size(), 1u);
  // A1:A9 less the selected A1:A4 leaves A5:A9: a rule that is partly covered shrinks instead of
  // being removed.
  EXPECT_EQ(rm::rangesText(rm::CondFormats(*f.s())[0].Ranges), "A5:A9");
  EXPECT_TRUE(f.m->changed);
}

TEST(RuleCommands, SpaceTogglesCheckboxesAndTypesElsewhere) {
  rulesFixture f;
  f.select("A1:A5");
  f.m->runCommand("insert.checkbox");
  f.m->clearSelection();
  ASSERT_EQ(rm::Validations(*f.s()).size(), 1u) << f.m->errMsg;
  ASSERT_TRUE(f.s()->Set(A("A1"), "TRUE"));
  ASSERT_TRUE(f.s()->Set(A("A2"), "FALSE"));
  // The active cell sets the direction for the whole selection. A1 is TRUE, so this press
  // unchecks: A1 turns FALSE, A2 stays FALSE, and the empty A3 to A5 are not written.
  f.select("A1:A5");
  f.keys({"space"});
  EXPECT_EQ(f.shown("A1"), "FALSE");
  EXPECT_EQ(f.shown("A2"), "FALSE");
  EXPECT_EQ(f.shown("A3"), "") << "unchecking leaves empty cells alone";
  EXPECT_EQ(f.wb->UndoLabel(), "uncheck A1:A5");
  f.select("A1:A5");
  f.keys({"space"});  // the active cell is unchecked now: every cell is checked, empty ones too
  for (auto a : {"A1", "A2", "A3", "A4", "A5"}) EXPECT_EQ(f.shown(a), "TRUE") << a;

  f.m->clearSelection();
  f.m->cur = A("C1");
  f.keys({"space"});
  EXPECT_EQ(f.m->mode_, ModeEnter) << "space starts an entry outside checkboxes";
  EXPECT_EQ(f.m->entry.line.Text(), " ");
}

// A cell a checkbox can't hold refuses the checkbox before any rule goes on; TRUE, FALSE and empty cells take it.
TEST(RuleCommands, CheckboxRefusedOverCellsItCantHold) {
  rulesFixture f;
  ASSERT_TRUE(f.s()->Set(A("A1"), "TRUE"));
  ASSERT_TRUE(f.s()->Set(A("A3"), "done"));
  // Taken after the setup writes, so an equal value later shows that the refused command changed
  // nothing on the sheet.
  std::int64_t state = f.s()->StateID();
  f.select("A1:A4");
  f.m->runCommand("insert.checkbox");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "A3 holds neither TRUE nor FALSE, which is all a checkbox holds: clear it first");
  EXPECT_TRUE(rm::Validations(*f.s()).empty());
  EXPECT_EQ(f.s()->StateID(), state) << "nothing to undo";
  EXPECT_EQ(f.shown("A3"), "done");
  f.keys({"esc"});
  // One TRUE cell and one empty cell: without A3 in the selection the same command goes through.
  f.select("A1:A2");
  f.m->runCommand("insert.checkbox");
  EXPECT_EQ(rm::Validations(*f.s()).size(), 1u) << f.m->errMsg;
}

TEST(RuleCommands, WholeColumnToggleStopsAtTheUsedRange) {
  rulesFixture f;
  f.validation(R"({"ranges":"A:A","criteria":"checkbox"})");
  // C20 extends the used range to row 20 although it lies in another column. The toggle on A:A
  // therefore fills down to A20 and leaves A21 empty, instead of writing every row the column has.
  ASSERT_TRUE(f.s()->Set(A("C20"), "x"));
  f.m->cur = A("A1");
  f.m->selectColumns();
  f.keys({"space"});
  EXPECT_EQ(f.shown("A20"), "TRUE");
  EXPECT_EQ(f.shown("A21"), "");
}

TEST(RuleCommands, DropdownPicksAnItem) {
  rulesFixture f;
  f.validation(R"({"ranges":"B1:B3","criteria":"list","items":["Yes","No"]})");
  // "yes" differs from the item "Yes" in case alone. It matches no item, so the picker opens on
  // the first one with no check mark beside it.
  ASSERT_TRUE(f.s()->Set(A("B1"), "yes"));
  f.m->cur = A("B1");
  f.keys({"alt+down"});
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Title(), "B1");
  EXPECT_EQ(p->List.Sel, 0) << "the comparison is exact";
  EXPECT_TRUE(p->Items()[0].Detail.empty());
  f.keys({"down", "enter"});
  EXPECT_EQ(f.shown("B1"), "No");
  EXPECT_FALSE(f.m->overlay);
  f.keys({"alt+down"});
  // Picking closed the first picker and the overlay was emptied, so the old pointer is dead and
  // must be fetched again. Now "No" is the cell's value, so index 1 is both selected and marked.
  p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->List.Sel, 1);
  EXPECT_EQ(p->Items()[1].Detail, "✓");
}

TEST(RuleCommands, AltDownWithoutADropdownFiltersTheColumn) {
  rulesFixture f;
  for (auto [a, v] : {std::pair{"A1", "Fruit"}, {"A2", "Fig"}, {"A3", "Kiwi"}}) ASSERT_TRUE(f.s()->Set(A(a), v));
  f.m->cur = A("A1");
  // The command serves both uses of the key, so it is unavailable when the cell has neither a
  // dropdown nor a filter. Once the filter is on, the same key opens an overlay for the column.
  EXPECT_FALSE(pkg().find("data.dropdown")->available(*f.m)) << "no dropdown and no filter";
  f.m->runCommand("data.filter");
  f.m->cur = A("A1");
  f.keys({"alt+down"});
  ASSERT_TRUE(f.m->overlay);
  EXPECT_EQ(f.m->indicator(), "FILTER");
}

TEST(RuleCommands, UncheckingWritesTheRulesOwnBlank) {
  rulesFixture f;
  // The first item is the checked value and the second the unchecked one. Here the unchecked value
  // is the empty string, so unchecking empties the cells instead of writing FALSE.
  f.validation(R"({"ranges":"A1:A3","criteria":"checkbox","items":["Done",""]})");
  ASSERT_TRUE(f.s()->Set(A("A1"), "Done"));
  ASSERT_TRUE(f.s()->Set(A("A2"), "Done"));
  f.select("A1:A3");
  f.keys({"space"});
  EXPECT_EQ(f.shown("A1"), "");
  EXPECT_EQ(f.shown("A2"), "");
  // No new selection is made: the first one outlives the toggle. A1 is blank now, which counts as
  // unchecked, so all three cells become "Done", A3 included.
  f.keys({"space"});
  for (auto a : {"A1", "A2", "A3"}) EXPECT_EQ(f.shown(a), "Done") << a;
}

TEST(RuleCommands, DropdownWithoutItemsSaysSo) {
  rulesFixture f;
  // Z1:Z3 is empty, so the range yields no items. The user gets a note naming the cell rather than
  // an empty list.
  f.validation(R"({"ranges":"B1","criteria":"range","source":"Z1:Z3"})");
  f.m->cur = A("B1");
  f.keys({"alt+down"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->note, "The dropdown of B1 has no items");
}

// A dropdown from a linked source that can't be read says why, as a formula over the source explains its error.
TEST(RuleCommands, ADropdownOverASourceThatCantBeReadSaysWhy) {
  linksAttached attached;
  rulesFixture f;
  ASSERT_TRUE(sheet::AddSource(*f.wb, "gone", nullptr, sheet::LinkSource{.Path = "gone.db", .Table = "t"}));
  // Sets the source's error by hand, so the test needs no file on disk. The note must then carry
  // this text in parentheses after the #REF! that the range gives.
  sheet::SetSourceShape(*f.wb, "gone", "the file isn't there", sheet::SourceShape{});
  f.validation(R"({"ranges":"B1","criteria":"range","source":"gone!A2:A4"})");
  f.m->cur = A("B1");
  f.keys({"alt+down"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->note, "The dropdown of B1 has no items: gone!A2:A4 gives #REF! (gone: the file isn't there)");
}

// Links the file of the folder as the source t of a session that trusts it, and opens it.
void linkSource(rulesFixture& f, const std::filesystem::path& dir, const sheet::LinkSource& link) {
  // The link's relative path is looked up from this folder.
  f.m->root = dir.string();
  linkState& st = ui::links(f.m->linked);
  st.machine = "0123456789abcdef0123456789abcdef";
  st.machineRead = true;
  st.ticking = true;  // no poll timer, so that driving the jobs ends
  ASSERT_TRUE(sheet::AddSource(*f.wb, "t", nullptr, link));
  // Runs the opening jobs to their end, so the source is ready on return. A failed ASSERT above
  // leaves just this helper, which is why callers check that the source is Known.
  drive(*f.m, syncLinks(*f.m));
}

// A list from a linked source's column and a rule formula over a source check the first entry typed into their
// cells as every write without a screen does: the entry waits for the source's answer, then "south" is taken and
// "west" refused.
TEST(RuleCommands, AFirstEntryWaitsForTheListsSource) {
  linksAttached attached;
  namespace fs = std::filesystem;
  namespace pw = parquet::testwriter;
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("qel-rulesrc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    pw::Writer w({{.name = "name", .type = parquet::Type::ByteArray, .converted = parquet::ConvertedType::UTF8}});
    w.group(3, {{pw::Page{.numValues = 3, .values = pw::plainBytes({"north", "south", "east"})}}});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a session opens it.
    std::ofstream(dir / "s.parquet", std::ios::binary) << w.finish();
  }
  struct Case {
    std::string col;
    std::string input;
    bool taken;
  } cases[] = {{"C", "south", true}, {"C", "west", false}, {"E", "south", true}, {"E", "west", false}};
  // Column C is checked by a list and column E by a formula, each with one value that the source
  // holds and one that it lacks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col + " " + c.input);
    // A session of its own each time, so that nothing has asked the source for this entry.
    rulesFixture f;
    linkSource(f, dir, sheet::LinkSource{.Path = "s.parquet"});
    ASSERT_TRUE(sheet::LookupSource(*f.wb, "t")->Known) << "the source is open";
    f.validation(R"({"ranges":"C1:C9","criteria":"range","source":"t!A2:A4","reject":true})");
    // For "south" COUNTIF finds one match and 1>0 lets the entry in; for "west" it finds none and
    // 0>0 refuses it.
    ASSERT_TRUE(rm::AddValidation(*f.s(), {.Ranges = {R("E1:E9")}, .Kind = rm::ValidFormula,
                                           .Args = {"=COUNTIF(t!$A:$A,E1)>0", ""}, .Reject = true}));
    f.m->cur = A(c.col + "1");
    f.type(c.input);
    f.keys({"enter"});
    if (c.taken) {
      EXPECT_EQ(f.shown(c.col + "1"), c.input) << f.m->entry.hint;
    } else {
      EXPECT_EQ(f.m->mode_, ModeEdit) << "a refused entry stays open";
      EXPECT_THAT(f.m->entry.hint, HasSubstr("Invalid entry in " + c.col + "1: "));
      // The refusal must rest on the source's answer. A hint about reading would mean that the
      // entry was judged before the rows had arrived.
      EXPECT_THAT(f.m->entry.hint, ::testing::Not(HasSubstr("still being read")));
      EXPECT_EQ(f.shown(c.col + "1"), "");
    }
    // Closed while the session still exists, and before the folder with the file is removed.
    closeSources(*f.m);
  }
  fs::remove_all(dir);
}

// The first Alt+Down on a list from a linked source's column shows its items, though nothing had read those rows
// yet: from a table sqlite3 made and from a Parquet file DuckDB wrote.
TEST(RuleCommands, TheFirstDropdownOverASourceShowsItsItems) {
  linksAttached attached;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qel-dropsrc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Needs the sqlite3 program on the path, and a fresh folder: the table can't be created twice,
  // and copy_file below fails when its target exists.
  ASSERT_EQ(std::system(("sqlite3 " + (dir / "s.db").string() +
                         " \"CREATE TABLE t(name TEXT); INSERT INTO t VALUES ('north'),('south'),('east');\"")
                            .c_str()),
            0);
  fs::copy_file(fs::path(QEL_TESTDATA) / "../../fileio/testdata/duck_sources.parquet", dir / "s.parquet");
  // Both kinds of source must give the same three items. The Parquet link names no table.
  for (sheet::LinkSource link : {sheet::LinkSource{.Path = "s.db", .Table = "t"}, sheet::LinkSource{.Path = "s.parquet"}}) {
    SCOPED_TRACE(link.Path);
    rulesFixture f;
    linkSource(f, dir, link);
    ASSERT_TRUE(sheet::LookupSource(*f.wb, "t")->Known) << "the source is open";
    f.validation(R"({"ranges":"B2:B4","criteria":"range","source":"t!A2:A4"})");
    f.m->cur = A("B2");
    f.keys({"alt+down"});
    auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
    ASSERT_TRUE(p) << f.m->note;
    ASSERT_EQ(p->Items().size(), 3u);
    EXPECT_EQ(p->Items()[0].Title, "north");
    EXPECT_EQ(p->Items()[2].Title, "east");
    // B2 is empty, so the selection starts on "north"; one step down picks "south".
    f.keys({"down", "enter"});
    EXPECT_EQ(f.shown("B2"), "south");
    closeSources(*f.m);
  }
  fs::remove_all(dir);
}

TEST(RuleCommands, TypedEntriesAreChecked) {
  rulesFixture f;
  f.validation(R"({"ranges":"A1:A9","criteria":"number","condition":"between","values":["1","10"],"reject":true})");
  f.validation(R"({"ranges":"B1:B9","criteria":"number","condition":"gt","values":["0"]})");
  f.m->cur = A("A1");
  // 42 lies outside 1 to 10 and the rule rejects, so nothing is written. In B1 below, -5 breaks
  // its rule too, but that rule has no reject, so the value is written and a warning set.
  f.type("42");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeEdit) << "a rejected entry stays open";
  EXPECT_THAT(f.m->entry.hint, HasSubstr("Invalid entry in A1: "));
  EXPECT_EQ(f.shown("A1"), "");
  f.keys({"esc"});
  f.m->cur = A("B1");
  f.type("-5");
  f.keys({"enter"});
  EXPECT_EQ(f.shown("B1"), "-5") << "a warning rule lets the entry stand";
  EXPECT_THAT(f.m->warn, HasSubstr("Invalid entry in B1: "));
}

TEST(RuleCommands, TypedFillIsThrownAwayWhole) {
  rulesFixture f;
  f.validation(R"({"ranges":"A3","criteria":"number","condition":"lt","values":["5"],"reject":true})");
  ASSERT_TRUE(f.s()->Set(A("A1"), "1"));
  // Counted after A1 has been written, so that setup step is included and an equal count later
  // means that the fill left no step behind.
  auto steps = f.wb->hist().undo.size();
  f.select("A1:A4");
  // 7 breaks a rule in A3 alone, where values must be below 5. A1, A2 and A4 have no rule, yet
  // they are not filled either: A1 keeps its 1 and A2 stays empty.
  f.type("7");
  f.keys({"ctrl+enter"});
  EXPECT_EQ(f.m->mode_, ModeEdit);
  EXPECT_THAT(f.m->entry.hint, HasSubstr("Invalid entry in A3: "));
  EXPECT_EQ(f.shown("A1"), "1");
  EXPECT_EQ(f.shown("A2"), "");
  EXPECT_EQ(f.wb->hist().undo.size(), steps) << "the thrown-away step is gone";
}

TEST(RuleCommands, PastedRowsARuleRejectsAreThrownAway) {
  rulesFixture f;
  f.validation(R"({"ranges":"B1:B9","criteria":"number","condition":"between","values":["1","10"],"reject":true})");
  ASSERT_TRUE(f.s()->Set(A("B1"), "5"));
  ASSERT_TRUE(f.s()->Set(A("B20"), "30"));
  f.m->cur = A("B20");
  // Takes row 20, the row of the active cell, which carries 30 in column B. Pasted below row 1 it
  // would land in B2, where 1 to 10 is the limit.
  f.m->runCommand("row.yank");
  f.m->cur = A("B1");
  f.m->runCommand("row.paste_below");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_THAT(f.m->errMsg, ::testing::StartsWith("Paste undone: Invalid entry in B2: "));
  EXPECT_EQ(f.shown("B2"), "") << "the rows were not inserted";
  // Still in row 20 and not pushed down to 21, so the inserted row is gone along with its values.
  // The rule's range is back to what it was as well.
  EXPECT_EQ(f.shown("B20"), "30");
  EXPECT_EQ(rm::rangesText(rm::Validations(*f.s())[0].Ranges), "B1:B9");
}

TEST(RuleCommands, ManyCellWritesAreCheckedAfterwards) {
  rulesFixture f;
  f.validation(R"({"ranges":"B1:B9","criteria":"number","condition":"between","values":["1","10"],"reject":true})");
  f.validation(R"({"ranges":"C1:C9","criteria":"number","condition":"between","values":["1","10"]})");
  auto paste = [&](std::int64_t col) {
    // The callback writes first and returns the rectangle it wrote; writeChecked then checks those
    // cells. A rejecting rule undoes the write and gives an empty result, a warning rule lets the
    // rectangle through. The label "Paste" opens the error message.
    return writeChecked(*f.m, "Paste", [&f, col]() -> Result<Rect> {
      // Columns and rows count from 0, so column 1 with rows 0 to 3 is B1:B4. The values 1, 2, 30,
      // 40 go down it, which makes B3 the first cell beyond the limit of 10.
      Rect r{{col, 0}, {col, 3}};
      // The batch joins the four writes into one undo step, so undoing it takes them all back
      // together.
      QEL_TRY(f.s()->Batch(
          [&]() -> Status {
            std::int64_t row = 0;
            for (const char* v : {"1", "2", "30", "40"}) QEL_TRY(f.s()->Set({col, row++}, v));
            return {};
          },
          sheet::Change{"paste", r, f.s()}));
      return r;
    });
  };
  EXPECT_FALSE(paste(1));
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "Paste undone: Invalid entry in B3: " + rm::ValidationOf(*f.s(), A("B3"))->HelpText());
  EXPECT_EQ(f.shown("B1"), "") << "the whole write is gone";
  EXPECT_FALSE(f.wb->CanRedo()) << "and not offered for redo";
  f.keys({"esc"});
  auto stands = paste(2);
  ASSERT_TRUE(stands);
  EXPECT_EQ(*stands, R("C1:C4"));
  EXPECT_EQ(f.shown("C3"), "30");
  // Both 30 in C3 and 40 in C4 break the rule: the warning counts the two and names the first.
  EXPECT_THAT(f.m->warn, HasSubstr("2 cells invalid, first C3: "));
}

}  // namespace
}  // namespace qel::ui
