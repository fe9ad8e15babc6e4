// The seams against the real model: a subsystem attached through each of them takes part in entry, recalculation,
// undo, structural changes, tracing and the file, and with nothing attached the model behaves as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "qjson/scanner.h"
#include "sheet/cellguard.h"
#include "sheet/file/file.h"
#include "sheet/filerecord.h"
#include "sheet/namebinding.h"
#include "sheet/recalchook.h"
#include "sheet/shifthook.h"
#include "sheet/testing_internal.h"
#include "sheet/undopart.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::BookFixture;
using ::testing::HasSubstr;

// Attaches an implementation for the test's duration.
template <typename T, void (*Attach)(T&), void (*Detach)(T&)>
struct Scoped {
  // Held by reference, so the implementation must outlive the scope. The tests declare it first,
  // and since locals are destroyed in reverse order it is still there when the scope detaches it.
  T& t;
  explicit Scoped(T& x) : t(x) { Attach(t); }
  // Runs as well when a failed ASSERT returns from the test early, so an implementation does not
  // stay attached for the tests that follow.
  ~Scoped() { Detach(t); }
};

// --- Name bindings -----------------------------------------------------------------------------------------------

// A table "Sales" over B1:B3 with one column "Amount", and a shell region "prices" whose table is D1:D2.
struct SalesTable final : NameBinding {
  // Must be set before the binding is attached: Bind hands the pointer out and BindTable reads the
  // sheet's name through it.
  Sheet* on = nullptr;
  // Keys are matched exactly and in upper case, so "nu.prices" in a formula is found as NU.PRICES.
  // The last field tells a region (true) from a table (false), which later decides the kind of
  // link and the wording of the refusal.
  std::optional<BoundName> Bind(const Workbook&, std::string_view key) const override {
    if (key == "SALES") return BoundName{on, Rect{A("B1"), A("B3")}, "Sales", false};
    if (key == "NU.PRICES") return BoundName{on, Rect{A("D1"), A("D2")}, "prices", true};
    return std::nullopt;
  }
  // There are two ways to say no. None means the table is not known here, while a RefErr node is
  // an answer: the table exists but the column does not, so =Sales[Nope] shows #REF!. With one
  // column, the whole table and Sales[Amount] are the same range, B1:B3.
  std::optional<formula::Node> BindTable(const Sheet&, Addr, const formula::TableRef& t) const override {
    if (unicode::ToUpper(t.Table) != "SALES") return std::nullopt;
    if (t.From.empty() || unicode::ToUpper(t.From) == "AMOUNT")
      return formula::Range{Rect{A("B1"), A("B3")}, {}, on->Name()};
    return formula::RefErr{};
  }
};
using BindingScope = Scoped<const NameBinding, AttachBinding, DetachBinding>;

TEST(NameBindingSeam, BoundNamesEvaluateRecalculateTraceAndRefuseDefinedNames) {
  BookFixture f;
  SalesTable sales;
  sales.on = f.s;
  f.fill({{"B1", "1"}, {"B2", "2"}, {"B3", "3"}, {"D1", "10"}, {"D2", "20"}});
  {
    // Without the binding the names are unknown.
    f.fill({{"A1", "=SUM(Sales)"}});
    EXPECT_EQ(f.s->Value(A("A1")).Str, "#NAME?");
  }
  BindingScope scope(sales);
  // A1 is entered again now that the binding is attached, so the test does not depend on attaching
  // to recalculate cells that already show #NAME?.
  f.fill({{"A1", "=SUM(Sales)"}, {"A2", "=SUM(Sales[Amount])"}, {"A3", "=SUM(nu.prices)"}, {"A4", "=Sales[Nope]"}});
  EXPECT_EQ(f.s->Value(A("A1")).Num, 6);
  EXPECT_EQ(f.s->Value(A("A2")).Num, 6);
  EXPECT_EQ(f.s->Value(A("A3")).Num, 30);
  EXPECT_EQ(f.s->Value(A("A4")).Str, "#REF!");

  // An edit inside the table reaches the formulas reading it by name.
  ASSERT_TRUE(f.s->Set(A("B2"), "12"));
  // 1+12+3. The text of A1 holds no address, so the edit of B2 can reach it only through the range
  // the name was bound to.
  EXPECT_EQ(f.s->Value(A("A1")).Num, 16);
  EXPECT_EQ(f.s->Value(A("A2")).Num, 16);
  ASSERT_TRUE(f.s->Set(A("D2"), "5"));
  EXPECT_EQ(f.s->Value(A("A3")).Num, 15);

  // A name traces to one link over its whole range, not to a link for each cell. The table's link
  // carries the name as the binding spells it, while the region's is "nu.prices" although Bind
  // gave "prices".
  std::vector<Link> links = f.s->PrecedentLinks(A("A1"));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Kind, LinkTable);
  EXPECT_EQ(links[0].Range, (Rect{A("B1"), A("B3")}));
  EXPECT_EQ(links[0].Name, "Sales");
  links = f.s->PrecedentLinks(A("A3"));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Kind, LinkRegion);
  EXPECT_EQ(links[0].Name, "nu.prices");
  EXPECT_TRUE(f.s->PrecedentLinks(A("A4")).empty());  // a column the table does not have

  // E1 has nothing to do with either range, so it is the name alone that is refused. The lower
  // case "sales" still collides, and the message uses the binding's spelling.
  auto table = f.wb->DefineName("sales", f.s, A("E1"), A("E1"));
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Message(), "Sales names a table");
  auto region = f.wb->DefineName("nu.prices", f.s, A("E1"), A("E1"));
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().Message(), "nu.prices names a shell region");
}

// --- Recalculation hooks -------------------------------------------------------------------------------------------

// Writes twice A1 into C1 whenever a step wrote A1, as a table settling over written cells would write.
struct Doubler final : RecalcHook {
  int closing = 0, stale = 0, refresh = 0, settle = 0;
  void Closing(Workbook& wb) override {
    ++closing;
    // A copy, because the put below writes while the loop runs and may add to the very list being
    // walked.
    std::vector<Loc> written = wb.hist().dirty;
    for (const Loc& l : written)
      if (l.a == A("A1")) {
        // put writes into the step that is still closing, so the formula is undone together with
        // A1. A failed ASSERT here leaves Closing but not the test that called it.
        ASSERT_TRUE(l.s->put(A("C1"), "=A1*2"));
      }
  }
  std::vector<Sheet*> Stale(Workbook&) override {
    ++stale;
    return {};
  }
  void Refresh(Workbook&, const std::vector<Sheet*>&) override { ++refresh; }
  void Settle(Workbook&) override { ++settle; }
};
using HookScope = Scoped<RecalcHook, AttachHook, DetachHook>;

TEST(RecalcHookSeam, EveryRecalculationRunsTheHooksAndClosingWritesJoinTheStep) {
  BookFixture f;
  Doubler d;
  HookScope scope(d);
  ASSERT_TRUE(f.s->Set(A("A1"), "4"));
  EXPECT_EQ(f.s->Value(A("C1")).Num, 8);
  // Exactly one: the hook's own write of C1 does not close the step a second time. The other hooks
  // are checked for at least one call, which leaves the number of passes open.
  EXPECT_EQ(d.closing, 1);
  EXPECT_GE(d.stale, 1);
  EXPECT_GE(d.refresh, 1);
  EXPECT_GE(d.settle, 1);
  ASSERT_TRUE(f.s->Set(A("B1"), "1"));
  // The second step wrote B1 and not A1, so the hook is called but has nothing to write.
  EXPECT_EQ(d.closing, 2);

  f.s->Undo();  // B1
  f.s->Undo();  // A1 and what the hook wrote with it, as one step
  EXPECT_FALSE(f.s->Filled(A("A1")));
  EXPECT_FALSE(f.s->Filled(A("C1")));
  // Two undos empty the history, which shows that the hook's write filed no step of its own.
  EXPECT_FALSE(f.s->CanUndo());
}

// --- Shift hooks ---------------------------------------------------------------------------------------------------

struct ShiftLog final : ShiftHook {
  std::vector<std::string> calls;
  // The span starts at a line counted from 0, and the sign of N gives the direction: inserting two
  // rows at the top logs "true 0 2", deleting column B logs "false 1 -1".
  void LinesMoving(Sheet& s, bool rows, const formula::Span& span) override {
    calls.push_back(fmt::format("moving {} {} {} {}", s.Name(), rows, span.At, span.N));
  }
  void LinesMoved(Sheet& s, bool rows, const formula::Span& span, const formula::PointMap& point,
                  const formula::RectMap&) override {
    // The map gives none for a cell that was deleted. Two rows inserted above take B2 to B4;
    // deleting column B leaves it no place.
    auto b2 = point(A("B2"));
    calls.push_back(
        fmt::format("moved {} {} {} {} B2->{}", s.Name(), rows, span.At, span.N, b2 ? b2->String() : "gone"));
  }
  void BlockMoved(Sheet& src, Sheet& dst, Rect from, Rect to, const formula::PointMap& point,
                  const formula::RectMap&) override {
    // A1 and C9 sample the map inside and outside the block. When A1:B2 goes to D4, A1 maps to D4
    // while C9, outside the block, maps to itself.
    calls.push_back(fmt::format("block {} {} {} {} A1->{} C9->{}", src.Name(), dst.Name(), from.String(), to.String(),
                                point(A("A1"))->String(), point(A("C9"))->String()));
  }
  void SheetRenamed(Workbook&, std::string_view oldKey, std::string_view newName) override {
    calls.push_back(fmt::format("renamed {} {}", oldKey, newName));
  }
};
using ShiftScope = Scoped<ShiftHook, AttachShift, DetachShift>;

TEST(ShiftHookSeam, InsertsDeletesMovesAndRenamesReachTheHooks) {
  BookFixture f;
  ShiftLog log;
  ShiftScope scope(log);
  f.fill({{"A1", "x"}});
  ASSERT_TRUE(f.s->InsertRows(0, 2));
  f.s->DeleteCols(1, 1);
  // The "x" entered in A1 is in A3 by now: two rows went in above it, and deleting column B did
  // not touch column A.
  ASSERT_TRUE(f.s->Move(A("A3"), A("A3"), A("E5")));
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(f.s->MoveTo(*other, A("A1"), A("B2"), A("D4")));
  ASSERT_TRUE(f.wb->RenameSheet(f.s, "Data"));
  // ElementsAre checks the order and the absence of other calls: moving comes before moved, and
  // adding a sheet logs nothing. The rename passes the old name as its upper case key and the new
  // one as typed.
  EXPECT_THAT(log.calls, ::testing::ElementsAre("moving Sheet1 true 0 2", "moved Sheet1 true 0 2 B2->B4",
                                                "moving Sheet1 false 1 -1", "moved Sheet1 false 1 -1 B2->gone",
                                                "block Sheet1 Sheet1 A3 E5 A1->A1 C9->C9",
                                                "block Sheet1 Other A1:B2 D4:E5 A1->D4 C9->C9", "renamed SHEET1 Data"));
}

// --- Undo parts ----------------------------------------------------------------------------------------------------

struct Label final : Part {
  std::string text;
  explicit Label(std::string t) : text(std::move(t)) {}
  // A fixed, large size, so that a part kept by the history shows clearly in HistoryBytes.
  std::int64_t Bytes() const override { return 1000; }
  std::shared_ptr<const Part> CopyFor(const Sheet&) const override {
    return std::make_shared<Label>("copy of " + text);
  }
};

// The cast is unchecked, so it holds only while every part stored under "labels" is a Label.
std::string label(PartRef p) { return p ? static_cast<const Label&>(*p).text : "none"; }

TEST(UndoPartSeam, PartsAreKeptInStepsRestoredCountedAndCopied) {
  BookFixture f;
  auto first = std::make_shared<Label>("first");
  // One batch sets a part on the sheet and one on the book, so a single undo must take back both.
  ASSERT_TRUE(f.wb->Batch(Change{"label", Rect{}, f.s}, [&]() -> Status {
    f.s->SetPart("labels", first);
    f.wb->SetPart("labels", std::make_shared<Label>("book"));
    return Ok();
  }));
  EXPECT_EQ(label(f.s->PartOf("labels")), "first");
  std::int64_t before = f.wb->HistoryBytes();
  ASSERT_TRUE(f.wb->Batch(Change{"relabel", Rect{}, f.s}, [&]() -> Status {
    f.s->SetPart("labels", std::make_shared<Label>("second"));
    f.s->SetPart("labels", std::make_shared<Label>("third"));
    return Ok();
  }));
  EXPECT_EQ(label(f.s->PartOf("labels")), "third");
  EXPECT_GE(f.wb->HistoryBytes() - before, 1000);  // the step keeps the first part

  f.wb->Undo();  // both changes of the second step: the first part is back
  // Compares pointers, not texts: undo brings back the same object, not a copy of it.
  EXPECT_EQ(f.s->PartOf("labels"), first);
  f.wb->Undo();
  EXPECT_EQ(label(f.s->PartOf("labels")), "none");
  EXPECT_EQ(label(f.wb->PartOf("labels")), "none");
  f.wb->Redo();
  EXPECT_EQ(label(f.s->PartOf("labels")), "first");
  EXPECT_EQ(label(f.wb->PartOf("labels")), "book");

  // The very part again changes nothing, so no step is filed.
  std::int64_t id = f.wb->StateID();
  ASSERT_TRUE(f.wb->Batch(Change{"same", Rect{}, f.s}, [&]() -> Status {
    f.s->SetPart("labels", f.s->PartOf("labels"));
    return Ok();
  }));
  EXPECT_EQ(f.wb->StateID(), id);

  auto dup = f.wb->DuplicateSheet(f.s);
  ASSERT_TRUE(dup);
  // Redo left "first" on the sheet, and the prefix proves that the duplicate got its part through
  // CopyFor instead of sharing it.
  EXPECT_EQ(label((*dup)->PartOf("labels")), "copy of first");
}

// --- File records --------------------------------------------------------------------------------------------------

// Owns each sheet's "charts" member: what it read, it writes back.
struct ChartsRecord final : FileRecord {
  // Mutable because Read is const, yet the test needs to see what it was given.
  mutable std::string read;
  std::string write;
  bool fail = false;
  std::string_view Key() const override { return "charts"; }
  bool OnSheet() const override { return true; }
  Status Read(Workbook&, Sheet* s, const qjson::Value& v) const override {
    if (fail) return Fail("no charts today");
    read = s->Name() + " ";
    (void)qjson::AppendValue(read, v);
    return Ok();
  }
  std::optional<std::string> Write(const Workbook&, const Sheet*) const override {
    // Without text to write the record gives none, as opposed to an empty value.
    if (write.empty()) return std::nullopt;
    return write;
  }
};
using RecordScope = Scoped<const FileRecord, AttachRecord, DetachRecord>;

Result<std::shared_ptr<Workbook>> readText(const std::string& text) {
  qjson::Reader in(text);
  return readBook(in);
}

TEST(FileRecordSeam, ClaimedMembersGoToTheirRecordAndOthersAreKeptWhole) {
  BookFixture f;
  f.fill({{"A1", "1"}});
  ChartsRecord charts;
  charts.write = R"([{"data":"A1:A1","title":"t"}])";
  std::string text;
  {
    RecordScope scope(charts);
    ASSERT_TRUE(Write(*f.wb, text));
    EXPECT_THAT(text, HasSubstr("\"charts\""));
    ASSERT_TRUE(readText(text));
    EXPECT_EQ(charts.read, R"(Sheet1 [{"data":"A1:A1","title":"t"}])");
    charts.fail = true;
    auto bad = readText(text);
    ASSERT_FALSE(bad);
    // The error of a record fails the whole read, and its message is prefixed with the record's
    // key.
    EXPECT_THAT(bad.error().Message(), HasSubstr("charts: no charts today"));
  }
  // Without the record the member is kept as it stood, and written back the same.
  auto kept = readText(text);
  // charts.fail is still true, so the read succeeding also shows that the detached record is no
  // longer asked.
  ASSERT_TRUE(kept);
  std::string again;
  ASSERT_TRUE(Write(**kept, again));
  EXPECT_EQ(again, text);
}

// --- Cell guards ---------------------------------------------------------------------------------------------------

struct Regions final : CellGuard {
  std::optional<EntryCheck> Check(const Sheet&, Addr a, std::string_view input) const override {
    // The second field is the verdict: "no" is rejected, "maybe" gets the help text but may stand,
    // and "yes" passes with no check at all.
    if (a == A("E1") && input != "yes") return EntryCheck{"Type yes", input == "no"};
    return std::nullopt;
  }
  Writer WriterOf(const Sheet& s, Addr a) const override {
    if (a == A("B1")) return Writer{Holder::LinkedFile, const_cast<Sheet*>(&s), Rect{A("B1"), A("B1")}, "prices.csv"};
    // The range is that of the writer where it differs from the held cell: B2 is filled by the
    // notebook cell at A7, and tracing leads there.
    if (a == A("B2")) return Writer{Holder::NotebookOutput, const_cast<Sheet*>(&s), Rect{A("A7"), A("A7")}, "totals"};
    if (a == A("B3")) return Writer{Holder::LinkedSource, const_cast<Sheet*>(&s), Rect{A("B3"), A("B9")}, "big"};
    return {};
  }
};
using GuardScope = Scoped<const CellGuard, AttachGuard, DetachGuard>;

TEST(CellGuardSeam, HeldCellsRefuseEditsTraceToTheirWriterAndChecksGiveTheVerdict) {
  BookFixture f;
  // With no guard attached even "no" passes, so the later verdicts come from the guard.
  EXPECT_EQ(CheckEntry(*f.s, A("E1"), "no"), std::nullopt);
  Regions g;
  GuardScope scope(g);
  struct Case {
    const char* at;
    const char* refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"B1", "That cell shows part of a linked file: unlink it (Data > Linked file > Unlink) to edit it"},
           {"B2", "That cell shows a notebook cell's output: change the cell, or freeze the region to edit its values"},
           {"B3", "A linked source is read-only: its rows are the file's"}}) {
    auto st = f.s->Set(A(c.at), "1");
    ASSERT_FALSE(st) << c.at;
    EXPECT_EQ(st.error().Message(), c.refusal);
    EXPECT_FALSE(f.s->Filled(A(c.at)));
  }
  // A refused edit leaves neither a value nor an undo step behind.
  EXPECT_FALSE(f.s->CanUndo());
  ASSERT_TRUE(f.s->Set(A("C1"), "1"));

  // Tracing links a held cell to what writes it.
  std::vector<Link> file = f.s->PrecedentLinks(A("B1"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].Kind, LinkFile);
  EXPECT_EQ(file[0].Name, "prices.csv");
  std::vector<Link> notebook = f.s->PrecedentLinks(A("B2"));
  ASSERT_EQ(notebook.size(), 1u);
  EXPECT_EQ(notebook[0].Kind, LinkNotebook);
  EXPECT_EQ(notebook[0].Range, (Rect{A("A7"), A("A7")}));
  EXPECT_EQ(notebook[0].Name, "totals");
  // A linked source is traced as a notebook link, unlike the linked file in B1.
  EXPECT_EQ(f.s->PrecedentLinks(A("B3")).at(0).Kind, LinkNotebook);
  EXPECT_TRUE(f.s->PrecedentLinks(A("C1")).empty());
  EXPECT_EQ(CheckEntry(*f.s, A("E1"), "yes"), std::nullopt);
  auto warn = CheckEntry(*f.s, A("E1"), "maybe");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->Help, "Type yes");
  EXPECT_FALSE(warn->Reject);
  EXPECT_TRUE(CheckEntry(*f.s, A("E1"), "no")->Reject);
}

}  // namespace
}  // namespace qel::sheet
