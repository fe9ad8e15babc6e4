/*
 * Checks cell notes in two layers. A table of inputs drives CleanNote alone, and the fixture tests
 * then work on a fresh workbook per test and follow a note through setting, loading, finding,
 * clearing and undoing. Beside the text they compare the undo label, the state id and the cell
 * count, because a call that changes nothing must leave no undo step and a note must not disturb
 * the cell that carries it.
 */
#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// A and R dereference the parse result unchecked, so they are fit only for literals known to
// parse.
Addr A(std::string_view s) { return *ParseAddr(s); }
Rect R(std::string_view s) { return *ParseRange(s); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanNote, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The cut keeps whole characters: 1,365 signs of three bytes fill 4,095 bytes, and byte 4,096
  // would be the first of the next one, so that one is dropped. Literals are split after a hex
  // escape where the next character would be read as a further hex digit. The NUL case passes its
  // length, 5, because the text would otherwise end at the NUL.
  const Case cases[] = {
      {"plain", "hello", "hello"},
      {"CR LF line ends and a trailing CR", "one\r\ntwo\r\n\r", "one\ntwo"},
      {"a lone CR and tabs go", "a\rb\tc", "abc"},
      {"an escape sequence loses its escape", "\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"C1 controls go", "a\xc2\x9b" "31mb\xc2\x85" "c", "a31mbc"},
      {"NUL and DEL go", std::string("a\0b\x7f" "c", 5), "abc"},
      {"invalid bytes become U+FFFD", "a\xff\x9b" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"trailing white space goes, inner stays", "  a \n b \n\n \xc2\xa0", "  a \n b"},
      {"only white space", " \n \n  ", ""},
      {"5,000 letters keep 4,096 bytes", std::string(5000, 'x'), std::string(4096, 'x')},
      {"a character the cut splits goes", repeat("\xe2\x82\xac", 2000), repeat("\xe2\x82\xac", 1365)},
      {"4,096 bytes and trailing spaces", std::string(4096, 'x') + "   ", std::string(4096, 'x')},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CleanNote(tc.in), tc.want);
  }
}

class NotesTest : public ::testing::Test {
 protected:
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);
};

TEST_F(NotesTest, SetAndDelete) {
  ASSERT_TRUE(s->SetNote(A("B2"), "first\r\nsecond\r"));
  EXPECT_EQ(s->Note(A("B2")), "first\nsecond");
  EXPECT_EQ(wb->UndoLabel(), "note on B2");
  EXPECT_EQ(wb->hist().undo.back()->focus, R("B2"));
  EXPECT_EQ(s->Len(), 0);  // a note alone is no filled cell

  // The same note again (after cleaning) makes no step.
  std::int64_t id = wb->StateID();
  ASSERT_TRUE(s->SetNote(A("B2"), "first\nsecond  "));
  EXPECT_EQ(wb->StateID(), id);

  // White space alone deletes the note, and the cell that held only it goes.
  ASSERT_TRUE(s->SetNote(A("B2"), " \n "));
  EXPECT_EQ(wb->UndoLabel(), "delete note on B2");
  EXPECT_FALSE(s->Cell(A("B2")));

  // The deletion removed the whole cell, so undo has to bring back the cell as well as its cleaned
  // text.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->Note(A("B2")), "first\nsecond");

  // A note on a number: the entry stays through setting and deleting it.
  ASSERT_TRUE(s->Set(A("C3"), "42"));
  ASSERT_TRUE(s->SetNote(A("C3"), "why"));
  ASSERT_TRUE(s->Set(A("C3"), "43"));  // typing keeps the note
  EXPECT_EQ(s->Note(A("C3")), "why");
  ASSERT_TRUE(s->SetNote(A("C3"), ""));
  ASSERT_TRUE(s->Cell(A("C3")));
  EXPECT_EQ(s->Value(A("C3")).Num, 43);
  EXPECT_EQ(s->Note(A("C3")), "");
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST_F(NotesTest, NoteOnAFormulaKeepsItsReferences) {
  ASSERT_TRUE(s->Set(A("A1"), "2"));
  ASSERT_TRUE(s->Set(A("B1"), "=A1*3"));
  ASSERT_TRUE(s->SetNote(A("B1"), "tripled"));
  // The new value must still reach B1 after the note was set: 5 * 3 gives 15, while a lost
  // reference would leave 6.
  ASSERT_TRUE(s->Set(A("A1"), "5"));
  EXPECT_EQ(s->Value(A("B1")).Num, 15);
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST_F(NotesTest, LoadNote) {
  // Loading cleans as SetNote does: the escape and bell bytes go and the printable rest stays.
  s->LoadNote(A("A1"), "from a file\x1b]52;c;payload\x07");
  EXPECT_EQ(s->Note(A("A1")), "from a file]52;c;payload");
  // Columns and rows count from 0, so these are the first positions past the edges. Both notes are
  // dropped, as is the blank one on B1, which leaves A1 as the only entry.
  s->LoadNote(Addr{formula::MaxCols, 0}, "outside");
  s->LoadNote(Addr{0, formula::MaxRows}, "outside");
  s->LoadNote(A("B1"), "  ");
  EXPECT_EQ(s->cells().len(), 1);
  EXPECT_FALSE(wb->CanUndo());  // no step of its own
}

TEST_F(NotesTest, FindAndClear) {
  for (const char* a : {"C1", "A2", "B1", "E9"}) ASSERT_TRUE(s->SetNote(A(a), a));
  // The order is row by row, whatever the order of setting, so B1 and C1 come before A2.
  EXPECT_EQ(s->NotesIn(R("A1:D5")), (std::vector<Addr>{A("B1"), A("C1"), A("A2")}));
  EXPECT_TRUE(s->NotesIn(Rect{A("A5"), A("D1")}).empty());  // rows running backwards

  std::int64_t id = wb->StateID();
  EXPECT_EQ(s->ClearNotes(R("F1:H9")), 0);
  EXPECT_EQ(wb->StateID(), id);

  EXPECT_EQ(s->ClearNotes(R("A1:D5")), 3);
  EXPECT_EQ(wb->UndoLabel(), "delete notes in A1:D5");
  EXPECT_EQ(s->NotesIn(R("A1:H9")), (std::vector<Addr>{A("E9")}));
  // One undo restores the three notes together, so clearing a range is a single step.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->NotesIn(R("A1:H9")).size(), 4u);
  EXPECT_EQ(s->Note(A("A2")), "A2");
}

}  // namespace
}  // namespace qel::sheet
