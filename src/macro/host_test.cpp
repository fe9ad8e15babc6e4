/*
 * Drives the macro builtins with short scripts on a simulated screen and compares what they print,
 * or the text of their failure, with expected strings. A script goes through runScript to the
 * builtins, which act on the workbook and the selection through the screen; the tests then look at
 * the sheets directly to confirm what was or wasn't written. Failures read "m:line:column:
 * builtin: message", where the column is that of the call's opening parenthesis. Some tables build
 * a new screen for each row, while others share one, so there the order of the rows can matter.
 */
#include "macro/host.h"

#include <gtest/gtest.h>

#include "macro/testing_internal.h"
#include "sheet/cellguard.h"

namespace qel::macro {
namespace {

using testing::inputAt;
using testing::Ran;
using testing::runScript;
using testing::TestScreen;

// The parse result is dereferenced without a check, so the text must be a valid cell address.
Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// Runs the script and gives what it printed, or "error: " and its failure.
std::string out(TestScreen& scr, std::string_view src) {
  Ran r = runScript(scr, src);
  // A failure replaces whatever the script printed before it, so a test expecting an error sees
  // the failure text alone.
  return r.err.empty() ? r.printed : "error: " + r.err;
}

// --- reading ---------------------------------------------------------------------------------------------------

TEST(Builtins, ValuesAndShapes) {
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  s.Set(A("A1"), "3");
  s.Set(A("A2"), "2.5");
  // This is 2 to the 53rd power, where a double stops telling neighbouring whole numbers apart.
  // The table expects it back as a float, 9007199254740992.0, while the 3 in A1 comes back as an
  // int.
  s.Set(A("A3"), "9007199254740992");
  s.Set(A("A4"), "=1/0");
  s.Set(A("A5"), "hi");
  s.Set(A("A6"), "TRUE");
  s.Set(A("B1"), "=A1*2");
  struct Case {
    const char* src;
    const char* want;
  };
  // The shape of a result follows how the reference is written, not its size: "A1" gives a bare
  // value, "A1:A1" a list holding one row. An empty cell reads as None, an error value as its text
  // without failing the script, and a cell with a plain input has "" for its formula.
  const Case cases[] = {
      {"print(repr(get(\"A1\")))", "3\n"},
      {"print(repr(get(\"A1:A1\")))", "[[3]]\n"},
      {"print(repr(get(\"A2\")), repr(get(\"A3\")), repr(get(\"A4\")))", "2.5 9007199254740992.0 \"#DIV/0!\"\n"},
      {"print(repr(get(\"A5:A7\")))", "[[\"hi\"], [True], [None]]\n"},
      {"print(repr(get(\"Z9\")))", "None\n"},
      {"print(repr(get_formula(\"A1:B1\")))", "[[\"\", \"=A1*2\"]]\n"},
      {"print(get_formula(\"B1\"))", "=A1*2\n"},
      {"print(get_number_format(\"A2\"))", "auto\n"},
  };
  // The rows share one screen, which works because these scripts read and never write.
  for (const Case& c : cases) EXPECT_EQ(out(scr, c.src), c.want) << c.src;
}

TEST(Builtins, ReadsSeeTheRunsEarlierWrites) {
  TestScreen scr;
  scr.sheet(0).Set(A("B1"), "=A1*2");
  // B1 has to be recalculated between the set and the get for 42 to appear. The second set gives
  // the run two separate writes, so the single undo below has more than one to take back.
  EXPECT_EQ(out(scr, "set(\"A1\", 21)\nprint(get(\"B1\"))\nset(\"A2\", 1)\n"), "42\n");
  // the whole run is one step: one undo takes it all back
  EXPECT_EQ(scr.wb().UndoLabel(), "run macro m");
  // B1's formula was entered before the run, so it survives the undo and gives 0 from the now
  // empty A1.
  scr.wb().Undo();
  EXPECT_EQ(inputAt(scr.sheet(0), "A1"), "");
  EXPECT_EQ(inputAt(scr.sheet(0), "A2"), "");
  EXPECT_EQ(scr.sheet(0).Value(A("B1")).Num, 0);
}

TEST(Host, References) {
  TestScreen scr;
  sheet::Workbook& wb = scr.wb();
  auto second = wb.AddSheet("Q3 plan", 1);
  ASSERT_TRUE(second);
  (*second)->Set(A("B2"), "two");
  scr.sheet(0).Set(A("C3"), "own");
  // The name points at the second sheet while Sheet1 is shown, so reading "two" through it proves
  // that a name brings its own sheet along.
  ASSERT_TRUE(wb.DefineName("Pick", *second, A("B2"), A("B2")));
  ASSERT_TRUE(wb.DefineName("Gone", &scr.sheet(0), A("A5"), A("A5")));
  struct Case {
    const char* src;
    const char* want;
  };
  // Sheet names and defined names match whatever their case. A defined name is refused behind a
  // sheet prefix, even though it exists, and "0:3" fails because rows count from 1.
  const Case cases[] = {
      {"print(get(\"'Q3 plan'!B2\"))", "two\n"},
      {"print(get(\"'q3 PLAN'!B2\"))", "two\n"},
      {"print(get(\"pick\"))", "two\n"},
      {"print(get(\"Sheet1!Pick\"))", "error: m:1:10: get: not a cell or range: Sheet1!Pick"},
      {"print(get(\"Other!A1\"))", "error: m:1:10: get: there's no sheet named Other"},
      {"print(get(\"C3\"), active_sheet())", "own Sheet1\n"},
      {"print(get(\"0:3\"))", "error: m:1:10: get: not a cell or range: 0:3"},
  };
  for (const Case& c : cases) EXPECT_EQ(out(scr, c.src), c.want) << c.src;
  // a name whose cells were deleted
  ScriptHost h(scr);
  // The name is put straight into the table already marked as deleted, without deleting any cells.
  // Its key is upper case while the record keeps "Gone", so looking up "gone" succeeds in finding
  // it and the message shows the record's spelling.
  ASSERT_TRUE(scr.sheet(0).Batch(
      [&]() -> Status {
        wb.putName("GONE", sheet::Name{"Gone", &scr.sheet(0), {}, true});
        return Ok();
      },
      sheet::Change{"lose", {}, &scr.sheet(0)}));
  auto r = h.resolve("gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the range named Gone was deleted");
}

TEST(Host, WholeLinesAndSelection) {
  struct Case {
    const char* text;
    const char* ref;  // wholeRef of the parse, or "" for none
  };
  // Corners may come in either order and come out sorted, without dollar signs. The whole sheet is
  // both whole columns and whole rows, and is written as columns. XFE and row 1048577 lie one past
  // the last column and row, so they give none.
  const Case cases[] = {
      {"a:c", "A:C"},
      {"C:A", "A:C"},
      {"5:2", "2:5"},
      {"0:3", ""},
      {"B2..A1", "A1:B2"},
      {"$B$2", "B2"},
      {"A1:XFD1048576", "A:XFD"},
      {"XFE:A", ""},
      {"1:1048577", ""},
  };
  for (const Case& c : cases) {
    auto r = parseWhole(c.text);
    EXPECT_EQ(r ? wholeRef(*r) : "", c.ref) << c.text;
  }
  // an empty reference is the selection, grown over a merged area it touches
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  ASSERT_TRUE(s.Merge(A("B2"), A("C3"), 0));
  // The corners span A1:B2, which touches the merged area B2:C3, so the selection grows to A1:C3.
  scr.SetSelection(Grid{A("A1"), A("B2"), true, 0});
  EXPECT_EQ(out(scr, "set(\"\", 1)\nprint(selection(), active_cell())"), "A1:C3 A1\n");
  // C3 lies outside the two corners, so a value there shows that the write used the grown
  // rectangle.
  EXPECT_EQ(s.Value(A("C3")).Num, 1);
}

TEST(Host, LargeReadsAreCutToWhatIsFilled) {
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  for (int r = 1; r <= 10; ++r) s.Set(A("A" + std::to_string(r)), std::to_string(r));
  // A:A has 1,048,576 cells, more than a read takes whole, so it is cut to the ten filled rows.
  EXPECT_EQ(out(scr, "print(len(get(\"A:A\")))"), "10\n");
  // Cutting an empty column still leaves one row with one None, so a script can index the result
  // without finding an empty list.
  EXPECT_EQ(out(scr, "print(repr(get(\"B:B\")))"), "[[None]]\n");
  s.Set(A("C100"), "x");
  // The range asks for 26 times 20,000, or 520,000 cells. The filled part reaches down to row 100
  // and across to column C, which gives 100 rows of 3.
  EXPECT_EQ(out(scr, "v = get(\"A1:Z20000\")\nprint(len(v), len(v[0]))"), "100 3\n");
  // One value in the far corner stretches the filled part to the full 520,000 cells, nearly all of
  // them empty. The limit counts the rectangle and not the filled cells, so the same read is now
  // refused.
  s.Set(A("Z20000"), "far");
  EXPECT_EQ(out(scr, "get(\"A1:Z20000\")"), "error: m:1:4: get: A1:Z20000 has more than 262144 cells to read at once");
}

// --- writing ---------------------------------------------------------------------------------------------------

TEST(Builtins, SetConvertsValues) {
  struct Case {
    const char* src;
    const char* a1;  // A1's input after the script, or the error
  };
  // Whole numbers keep their digits, while the floats 1e6 and 0.00001 turn to an exponent where
  // 123456.5 and 0.0001 don't. None empties the cell, and a leading apostrophe stays part of the
  // input.
  const Case cases[] = {
      {"set(\"A1\", 1e6)", "1e+06"},
      {"set(\"A1\", 1.5e6)", "1.5e+06"},
      {"set(\"A1\", 0.0001)", "0.0001"},
      {"set(\"A1\", 0.00001)", "1e-05"},
      {"set(\"A1\", 3.0)", "3"},
      {"set(\"A1\", 123456.5)", "123456.5"},
      {"set(\"A1\", -12345678901234)", "-12345678901234"},
      {"set(\"A1\", True)", "TRUE"},
      {"set(\"A1\", None)", ""},
      {"set(\"A1\", \"'007\")", "'007"},
      {"set(\"A1\", float(\"inf\"))", "error: m:1:4: set: +inf can't go in a cell"},
      {"set(\"A1\", (1, 2))", "error: m:1:4: set: a cell takes a number, text, True, False or None, not tuple"},
      {"set(\"A1\", [1, 2])", "error: m:1:4: set: a range takes a list of rows, e.g. [[1, 2], [3, 4]]"},
      {"set(\"A1\", [[1, {}]])", "error: m:1:4: set: a cell takes a number, text, True, False or None, not dict"},
      {"set(ref=\"A1\", value=2)", "2"},
      {"set(\"A1\")", "error: m:1:4: set: missing argument for value"},
  };
  for (const Case& c : cases) {
    TestScreen scr;
    // The old input makes a refused set visible, since A1 must still hold it afterwards.
    scr.sheet(0).Set(A("A1"), "old");
    Ran r = runScript(scr, c.src);
    std::string got = r.err.empty() ? inputAt(scr.sheet(0), "A1") : "error: " + r.err;
    if (std::string_view(c.a1).starts_with("error: ")) {
      // Only the start of the failure is compared, up to the length of the expected text, so a
      // longer message passes too.
      EXPECT_EQ(got.substr(0, std::string_view(c.a1).size()), c.a1) << c.src;
      // Values are converted before anything is written: [[1, {}]] begins with a valid 1 for A1,
      // yet the dict after it leaves A1 untouched.
      EXPECT_EQ(inputAt(scr.sheet(0), "A1"), "old") << c.src;
    } else {
      EXPECT_EQ(got, c.a1) << c.src;
    }
  }
}

TEST(Host, SetWritesRangesAndRows) {
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  // A single cell serves as the top left corner for the rows. They may differ in length, and the
  // short second row leaves C3 alone.
  EXPECT_EQ(out(scr, "set(\"B2\", [[1, 2], [3]])"), "");
  EXPECT_EQ(inputAt(s, "B2") + inputAt(s, "C2") + inputAt(s, "B3") + "|" + inputAt(s, "C3"), "123|");
  EXPECT_EQ(out(scr, "set(\"E1:G3\", 7)\nprint(get(\"E1:G3\"))"), "[[7, 7, 7], [7, 7, 7], [7, 7, 7]]\n");
  // Unlike a read, a write to whole columns is not cut to the filled part, so its 1,048,576 cells
  // are refused.
  EXPECT_EQ(out(scr, "set(\"A:A\", 1)"), "error: m:1:4: set: A:A has more than 262144 cells to set at once");
  // XFD is the last column, so the 2 has nowhere to go. The row and column in the message count
  // within the values given, not on the sheet, and the 1 already written stays.
  EXPECT_EQ(out(scr, "set(\"XFD1\", [[1, 2]])"), "error: m:1:4: set: the values run off the sheet at row 1, column 2");
  EXPECT_EQ(inputAt(s, "XFD1"), "1");
  // A missing equals sign is added, and the formula shifts for the other cells of the range: G1 in
  // H1 becomes G2 in H2.
  EXPECT_EQ(out(scr, "set_formula(\"H1:H2\", \"G1+1\")\nset_formula(\"I1\", \"=1\")\nprint(get_formula(\"H1:I2\"))"),
            "[[\"=G1+1\", \"=1\"], [\"=G2+1\", \"\"]]\n");
  EXPECT_EQ(out(scr, "clear(\"E1:F1\")\nprint(get(\"E1:G1\"))"), "[[None, None, 7]]\n");
  // cells go in row by row; the first refusal names its cell and ends the call, what went before stays
  s.Set(A("K1"), "=SEQUENCE(3)");
  // The array in K1 spills into K2 and K3. Row by row the order is J2, K2, J3, K3, so J2 gets its
  // 7, K2 refuses and J3 is never reached.
  EXPECT_EQ(out(scr, "set(\"J2:K3\", 7)"),
            "error: m:1:4: set: K2: That cell holds part of an array result: edit the formula it spills from");
  EXPECT_EQ(inputAt(s, "J2") + "|" + inputAt(s, "J3"), "7|");
}

// A guard that refuses any entry into B2 of the first sheet and warns about entries into C1.
struct Picky : sheet::CellGuard {
  // Empty input passes before the cell is looked at, so B2 can still be cleared. Addresses hold
  // the column and then the row, both from 0, so {2, 0} is C1. The flag in the result is true for
  // a refusal and false for a warning.
  std::optional<sheet::EntryCheck> Check(const sheet::Sheet&, formula::Addr a, std::string_view in) const override {
    if (in.empty()) return std::nullopt;
    if (a == formula::Addr{1, 1}) return sheet::EntryCheck{"B2 stays empty", true};
    if (a == formula::Addr{2, 0}) return sheet::EntryCheck{"just so you know", false};
    return std::nullopt;
  }
  sheet::Writer WriterOf(const sheet::Sheet&, formula::Addr) const override { return {}; }
};

TEST(Host, EnterPasteAndValidation) {
  Picky picky;
  // The guard must be detached before the test ends. The checks in between are EXPECTs, which
  // carry on after a failure; a failing ASSERT would return early and leave the guard attached for
  // later tests.
  sheet::AttachGuard(picky);
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  scr.SetSelection(Grid{A("B2"), A("B2"), false, 0});
  EXPECT_EQ(out(scr, "enter(\"=A1+1\", origin=\"A1\")"), "error: m:1:6: enter: Invalid entry in B2: B2 stays empty");
  scr.SetSelection(Grid{A("C3"), A("C3"), false, 0});
  // From A1 to C3 is two columns and two rows, so the reference to A1 shifts by as much and
  // becomes C3.
  EXPECT_EQ(out(scr, "enter(\"=A1+1\", origin=\"A1\")\nprint(get_formula(\"C3\"))"), "=C3+1\n");
  EXPECT_EQ(out(scr, "enter(1, origin=\"zz\")"), "error: m:1:6: enter: origin \"zz\" isn't a cell");
  scr.SetSelection(Grid{A("C1"), A("C1"), false, 0});
  EXPECT_EQ(out(scr, "enter(5)"), "");  // a warning rule lets it in without a word
  EXPECT_EQ(inputAt(s, "C1"), "5");
  scr.SetSelection(Grid{A("A1"), A("A3"), true, 0});
  EXPECT_EQ(out(scr, "enter(9, fill=True)\nprint(get(\"A1:A3\"))"), "[[9], [9], [9]]\n");
  scr.SetSelection(Grid{A("B1"), A("B3"), true, 0});
  // A fill is taken back as a whole when one cell is refused, so B1 ends up empty although the
  // rule concerns B2. A set over a range instead keeps what it wrote before the refusal.
  EXPECT_EQ(out(scr, "enter(9, fill=True)"), "error: m:1:6: enter: Fill undone: Invalid entry in B2: B2 stays empty");
  EXPECT_EQ(inputAt(s, "B1"), "");
  // paste: a block, one value, a refused value
  scr.SetSelection(Grid{A("E1"), A("E1"), false, 0});
  // The tabs and the inner line feed make this a block of two by two, and the selection afterwards
  // covers what was pasted.
  EXPECT_EQ(out(scr, "paste_text(\"1\\t2\\n3\\t4\\n\")\nprint(selection())"), "E1:F2\n");
  scr.SetSelection(Grid{A("H1"), A("H1"), false, 0});
  // Once the trailing line feed is dropped, no tab or line feed remains, so the text goes in as
  // one value and not as a block.
  EXPECT_EQ(out(scr, "paste_text(\" 42\\n\")\nprint(selection(), get(\"H1\"))"), "H1 42\n");
  scr.SetSelection(Grid{A("B2"), A("B2"), false, 0});
  EXPECT_EQ(out(scr, "paste_text(\"x\")"),
            "error: m:1:11: paste_text: Paste undone: Invalid entry in B2: B2 stays empty");
  sheet::DetachGuard(picky);
}

TEST(Host, NumberFormats) {
  struct Case {
    const char* src;
    const char* want;  // kind and decimals of A1 after the script, or the error
  };
  // Without decimals, or with None, the kind decides: 2 for percent and number, 1 for size, 0 for
  // date. Too many are lowered to 15 without an error, while a negative count is refused. Kind
  // names must match in case, unlike sheet names.
  const Case cases[] = {
      {"number_format(\"A1\", \"percent\")", "percent 2"},
      {"number_format(\"A1\", \"date\")", "date 0"},
      {"number_format(\"A1\", \"size\")", "size 1"},
      {"number_format(\"A1\", \"number\", 40)", "number 15"},
      {"number_format(\"A1\", \"number\", None)", "number 2"},
      {"number_format(\"A1\", \"custom\", pattern=\"0.0%\")", "custom 0"},
      {"number_format(\"A1\", \"Percent\")",
       "error: m:1:14: number_format: no number format \"Percent\"; try number, percent, currency, date, time or "
       "custom"},
      {"number_format(\"A1\", \"custom\")",
       "error: m:1:14: number_format: a custom format needs a pattern, e.g. pattern=\"0.0%\""},
      {"number_format(\"A1\", \"number\", -1)",
       "error: m:1:14: number_format: decimals is a whole number from 0, not -1"},
      {"number_format(\"A1\", \"number\", \"2\")",
       "error: m:1:14: number_format: decimals is a whole number from 0, not \"2\""},
  };
  for (const Case& c : cases) {
    TestScreen scr;
    scr.sheet(0).Set(A("A1"), "0.5");
    ScriptHost h(scr);
    Ran r = runScript(scr, c.src);
    std::string got;
    if (r.err.empty()) {
      auto f = h.NumberFormat("A1");
      got = f->Kind + " " + std::to_string(f->Decimals);
    } else {
      got = "error: " + r.err;
    }
    EXPECT_EQ(got, c.want) << c.src;
  }
}

// --- navigation ------------------------------------------------------------------------------------------------

TEST(Host, SelectMoveExtendJump) {
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  // The filled run A1:A5 gives the jumps an edge to stop at: down from A1 lands on A5, and up from
  // A5 on A1.
  for (const char* a : {"A1", "A2", "A3", "A4", "A5"}) s.Set(A(a), "1");
  struct Case {
    const char* src;
    const char* want;  // the selection and the active cell printed, or the error
  };
  // The active cell is always a corner of the selection, so asking for B2 inside A1:C3 shrinks it
  // to A1:B2. Selecting whole lines keeps the active cell's other coordinate: from E7, B:D gives
  // B7 and 2:4 gives E2. The rows share a screen, so those that depend on the selection first set
  // it themselves.
  const Case cases[] = {
      {"select(\"A1:C3\", \"C3\")", "A1:C3 C3"},
      {"select(\"A1:C3\", \"A1\")", "A1:C3 A1"},
      {"select(\"A1:C3\", \"B2\")", "A1:B2 B2"},
      {"select(\"A1:C3\", \"D4\")", "error: m:1:7: select: the active cell D4 isn't in A1:C3"},
      {"select(\"E7\")\nselect(\"B:D\")", "B:D B7"},
      {"select(\"E7\")\nselect(\"2:4\")", "2:4 E2"},
      {"select(\"B2\")\nmove(-1)\nmove(-1)", "error: m:3:5: move: moving -1, 0 from A2 goes off the sheet"},
      {"select(\"A1:C3\")\nselect(\"B2\")\nextend(2)", "B2:D2 B2"},
      {"select(\"B2\")\nextend(0, 0, \"rows\")", "2:2 B2"},
      {"select(\"B2\")\nextend(whole=\"Rows\")",
       "error: m:2:7: extend: whole is \"columns\" or \"rows\", not \"Rows\""},
      {"select(\"A5\")\njump(\"up\", extend=True)", "A1:A5 A5"},
      {"select(\"A1\")\njump(\"down\")", "A5 A5"},
      {"select(\"C5\")\njump(\"home\", True)", "A5:C5 C5"},
      {"jump(\"top\")", "error: m:1:5: jump: to is one of up, down, left, right, home, start, end, not \"top\""},
  };
  for (const Case& c : cases) {
    std::string src = std::string(c.src) + "\nprint(selection(), active_cell())";
    std::string got = out(scr, src);
    // A successful script ends with print's line feed, which the table leaves out.
    if (!got.starts_with("error: ")) got.pop_back();
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST(Host, SheetsAndHiddenSheets) {
  TestScreen scr;
  sheet::Workbook& wb = scr.wb();
  ASSERT_TRUE(wb.AddSheet("Two", 1));
  ASSERT_TRUE(wb.AddSheet("Three", 2));
  ASSERT_TRUE(wb.AddSheet("Secret", 3));
  ASSERT_TRUE(wb.HideSheet(wb.Sheet(3)));
  // The new sheet goes right after the shown one, Two, and becomes the shown sheet itself. The
  // list of sheets includes the hidden one.
  EXPECT_EQ(out(scr, "activate_sheet(\"two\")\nprint(add_sheet(), sheets())"),
            "Sheet5 [\"Sheet1\", \"Two\", \"Sheet5\", \"Three\", \"Secret\"]\n");
  EXPECT_EQ(scr.Shown().Name(), "Sheet5");
  // Positions count from 1, and the upper bound of 5 includes the hidden sheet.
  EXPECT_EQ(out(scr, "move_sheet(0)"), "error: m:1:11: move_sheet: position 0 isn't between 1 and 5");
  EXPECT_EQ(out(scr, "move_sheet(1)\nprint(sheets()[0])"), "Sheet5\n");
  EXPECT_EQ(out(scr, "select(\"Secret!A1\")"),
            "error: m:1:7: select: Secret is hidden; View > Hidden sheets shows it again");
  EXPECT_EQ(out(scr, "activate_sheet(\"Nope\")"), "error: m:1:15: activate_sheet: there's no sheet named Nope");
  // Names clash even when their case differs, and the message gives the existing sheet's spelling.
  EXPECT_EQ(out(scr, "add_sheet(\"two\")"), "error: m:1:10: add_sheet: There's already a sheet named Two");
}

TEST(Host, WidthsHeightsAndFills) {
  TestScreen scr;
  sheet::Sheet& s = scr.sheet(0);
  EXPECT_EQ(out(scr, "set_width(\"b:c\", 20)"), "");
  // Column indexes count from 0, so 1 and 2 are B and C, at 20 each.
  EXPECT_EQ(s.ColWidth(1) + s.ColWidth(2), 40);
  EXPECT_EQ(out(scr, "set_width(\"D\", 0)"), "error: m:1:10: set_width: column width must be between 1 and 240");
  EXPECT_EQ(out(scr, "set_width(\"D\", 241)"), "error: m:1:10: set_width: column width must be between 1 and 240");
  EXPECT_EQ(out(scr, "set_width(\"D1!\", 5)"), "error: m:1:10: set_width: not a column or columns: D1!");
  // A height of 0 is accepted and means fitting the row to its content, whereas a width of 0 is
  // refused.
  EXPECT_EQ(out(scr, "set_height(\"3\", 0)\nset_height(\"4:5\", 3)"), "");
  EXPECT_EQ(out(scr, "set_height(\"3\", 51)"),
            "error: m:1:11: set_height: row height must be between 1 and 50 lines, or 0 to fit");
  EXPECT_EQ(out(scr, "set_height(\"x\", 1)"), "error: m:1:11: set_height: not a row or rows: x");
  s.Set(A("A1"), "1");
  s.Set(A("A2"), "2");
  scr.SetSelection(Grid{A("A1"), A("A2"), true, 0});
  // Three rows are added to the two selected. The series 1, 2 continues as 3, 4, 5, so A5 holds 5,
  // and the selection grows over the filled cells.
  EXPECT_EQ(out(scr, "fill(rows=3)\nprint(selection(), get(\"A5\"))"), "A1:A5 5\n");
  // The sheet is looked up before the check that the fill stays on the shown sheet, so the same
  // call fails differently once Sheet2 exists.
  EXPECT_EQ(out(scr, "fill(to=\"Sheet2!A1:A9\")"), "error: m:1:5: fill: there's no sheet named Sheet2");
  ASSERT_TRUE(scr.wb().AddSheet("Sheet2", 1));
  EXPECT_EQ(out(scr, "fill(to=\"Sheet2!A1:A9\")"), "error: m:1:5: fill: fill stays on the sheet shown");
  EXPECT_EQ(out(scr, "select(\"A2\")\nfill(rows=-5)"), "error: m:2:5: fill: the fill goes off the sheet");
  for (const char* bad : {"fill()", "fill(rows=1, cols=1)", "fill(\"A9\", rows=1)"})
    EXPECT_EQ(out(scr, bad), "error: m:1:5: fill: give either to, or one of rows and cols") << bad;
}

TEST(Builtins, Offset) {
  struct Case {
    const char* args;
    const char* want;
  };
  // The column offset comes before the row offset: A1 moved by 1, 2 is B3. The work is on the text
  // alone, so the sheets named here need not exist; the prefix and its quotes are kept, ".."
  // becomes ":" and dollar signs go.
  const Case cases[] = {
      {"\"A1\", 1, 2", "B3"},
      {"\"'My sheet'!A1:B2\", 1", "'My sheet'!B1:C2"},
      {"\"Data!A1..B2\", 0, 1", "Data!A2:B3"},
      {"\"$B$2\"", "B2"},
      {"\"A1\", -1", "error: m:1:13: offset: A1 moved by -1, 0 is off the sheet"},
      {"\"A1:B\"", "error: m:1:13: offset: not a cell or range: A1:B"},
  };
  for (const Case& c : cases) {
    TestScreen scr;
    EXPECT_EQ(out(scr, fmt::format("print(offset({}))", c.args)),
              std::string_view(c.want).starts_with("error: ") ? std::string(c.want) : std::string(c.want) + "\n")
        << c.args;
  }
}

// --- commands and their questions ------------------------------------------------------------------------------

TEST(Host, RunAnswersQuestions) {
  TestScreen scr;
  // An entry holds the command's info, its action, then optionally an answer hook and whether it
  // is available. The actions open a prompt, a choice, a picker or a dialog, so that the ways run
  // can meet a question are covered.
  auto& cmds = scr.commands;
  cmds["edit.clear"] = {{"Clear", 0}, [](TestScreen& t) { t.sheet(0).EraseRange(Rect{{0, 0}, {0, 0}}); }};
  cmds["file.quit"] = {{"Quit", 2}, nullptr};
  cmds["edit.off"] = {{"Off", 0}, nullptr, nullptr, false};
  // A rejected name puts the screen into ERROR mode from inside the accepted prompt, which run has
  // to take back and report as its own failure.
  cmds["sheet.rename"] = {{"Rename sheet", 0}, [](TestScreen& t) {
                            t.ask("New name:", [](TestScreen& u, std::string a) {
                              if (auto st = u.wb().RenameSheet(&u.Shown(), a); !st) u.error(st.error().Message());
                            });
                          }};
  cmds["sheet.delete"] = {{"Delete sheet", 0}, [](TestScreen& t) {
                            t.choices("Delete Sheet1?", {{"y", "Delete", [](TestScreen& u) { u.note = "deleted"; }},
                                                         {"esc", "Cancel", nullptr}});
                          }};
  cmds["view.theme"] = {{"Theme", 0}, [](TestScreen& t) { t.picker({{"", "Dark", nullptr}, {"", "Light", nullptr}}); }};
  cmds["data.pivot"] = {{"Pivot table", 0}, [](TestScreen& t) { t.dialog(); }};
  cmds["data.sort"] = {{"Sort", 0},
                       [](TestScreen& t) { t.dialog(); },
                       [](TestScreen&, std::string_view a) -> Status {
                         // The hook's failure reaches the script behind the command's title, as
                         // "Sort: no such order".
                         if (a == "bad") return Fail("no such order");
                         return Ok();
                       }};
  // Accepting the first prompt opens a second one. A run carries a single answer, so it must fail
  // and also close the prompt left open.
  cmds["twice"] = {{"Twice", 0}, [](TestScreen& t) {
                     t.ask("First:", [](TestScreen& u, std::string) { u.ask("Second:", nullptr); });
                   }};
  struct Case {
    const char* src;
    const char* want;  // the error, or "" for success
  };
  // The rows share a screen and run in order, so the refused "a/b" comes after the sheet is
  // already called Plan. An answer may be a choice's label instead of its key, with case ignored:
  // "delete" picks the entry whose key is y. The prompt's trailing colon is dropped in the
  // message.
  const Case cases[] = {
      {"run(\"nope\")",
       "m:1:4: run: no command \"nope\"; the palette (Ctrl+K) lists them, and docs/reference/macro-api.md how to find "
       "ids"},
      {"run(\"file.quit\")", "m:1:4: run: Quit (file.quit) can't run in a macro"},
      {"run(\"edit.off\")", "m:1:4: run: Off can't run now"},
      {"run(\"edit.clear\")", ""},
      {"run(\"sheet.rename\")", "m:1:4: run: Rename sheet asks \"New name\": give run(\"sheet.rename\", answer=...)"},
      {"run(\"sheet.rename\", \"Plan\")", ""},
      {"run(\"sheet.rename\", \"a/b\")", "*"},
      {"run(\"sheet.delete\", \"delete\")", ""},
      {"run(\"sheet.delete\", \"maybe\")",
       "m:1:4: run: Delete sheet asks \"Delete Sheet1?\": give run(\"sheet.delete\", answer=...) with one of its keys"},
      {"run(\"view.theme\", \"light\")", ""},
      {"run(\"view.theme\")", "m:1:4: run: Theme asks for one of Dark, Light: give run(\"view.theme\", answer=...)"},
      {"run(\"data.pivot\")", "m:1:4: run: Pivot table opens a dialog; it can't run in a macro"},
      {"run(\"data.sort\")",
       "m:1:4: run: Sort opens a dialog: give run(\"data.sort\", answer={...}) with its choices, as a recording writes "
       "them"},
      {"run(\"data.sort\", {\"order\": \"za\"})", ""},
      {"run(\"data.sort\", \"bad\")", "m:1:4: run: Sort: no such order"},
      {"run(\"twice\", \"x\")", "m:1:4: run: Twice asks more than one question; it can't run in a macro"},
  };
  for (const Case& c : cases) {
    Ran r = runScript(scr, c.src);
    // The star accepts any failure, since the wording comes from the workbook's own check of sheet
    // names.
    if (std::string_view(c.want) == "*") {
      EXPECT_FALSE(r.err.empty()) << c.src;
    } else {
      EXPECT_EQ(r.err, c.want) << c.src;
    }
    // nothing is left open, and no ERROR stays on the screen
    EXPECT_EQ(scr.OpenOverlay(), Overlay::None) << c.src;
    EXPECT_NE(scr.Mode(), Mode::Error) << c.src;
  }
  // The name is still Plan, so the refused rename changed nothing.
  EXPECT_EQ(scr.sheet(0).Name(), "Plan");
  EXPECT_EQ(scr.note, "deleted");
}

}  // namespace
}  // namespace qel::macro
