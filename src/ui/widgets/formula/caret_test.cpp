/*
 * Table-driven checks of the caret scan, the F4 cycle and the splitting of argument help. Texts
 * are written as UTF-8 and converted to code points first, so the carets and word starts in the
 * tables count code points. For F4, the new text and its caret are folded into one string with "|"
 * at the caret, and repeated presses feed each result into the next.
 */
#include "ui/widgets/formula/caret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace qel::ui::uiformula {
namespace {

std::u32string u32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::Decode(s, i);
    out += d.rune;
    i += d.size;
  }
  return out;
}

std::string u8(std::u32string_view s) {
  std::string out;
  for (char32_t r : s) utf8::Append(out, r);
  return out;
}

// The name ends up in the test's own name, so it must be unique and hold only letters, digits and
// "_". The braces of `want` follow CaretScan's field order: Word, WordAt, Func, Arg, Table.
struct ScanCase {
  const char* name;
  std::string text;
  int caret;  // -1: end of the text
  CaretScan want;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.text << " @" << c.caret; }
};

class ScanCaretTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanCaretTest, Finds) {
  const ScanCase& c = GetParam();
  std::u32string t = u32(c.text);
  // The end is taken from the code point count, not the byte count of c.text. Other carets go
  // through unchanged, so 40 on "=SU" reaches the clamping in ScanCaret.
  CaretScan got = ScanCaret(t, c.caret < 0 ? static_cast<int>(t.size()) : c.caret);
  EXPECT_EQ(got.Word, c.want.Word);
  EXPECT_EQ(got.WordAt, c.want.WordAt);
  EXPECT_EQ(got.Func, c.want.Func);
  EXPECT_EQ(got.Arg, c.want.Arg);
  EXPECT_EQ(got.Table, c.want.Table);
}

// In "=SUM(A1,B" the "(" is at 4, the comma at 7 and B at 8, hence WordAt 8 and argument 1. Where
// no word is expected WordAt is 0, and {} expects every field empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanCaretTest,
    testing::Values(
        ScanCase{"partial_name", "=SU", -1, {"SU", 1, "", 0, ""}},
        ScanCase{"second_argument", "=SUM(A1,B", -1, {"B", 8, "SUM", 1, ""}},
        ScanCase{"plain_parenthesis_passed_over", "=SUM((1,2", -1, {"", 0, "SUM", 0, ""}},
        ScanCase{"blank_before_parenthesis", "=SUM (", -1, {"", 0, "SUM", 0, ""}},
        ScanCase{"lower_case_with_at", "=@sum(", -1, {"", 0, "SUM", 0, ""}},
        ScanCase{"closed_call", "=SUM(A1)+MA", -1, {"MA", 9, "", 0, ""}},
        ScanCase{"nested_calls", "=IF(A1,MAX(1;2", -1, {"", 0, "MAX", 1, ""}},
        ScanCase{"back_in_outer_call", "=IF(A1,MAX(1,2),", -1, {"", 0, "IF", 2, ""}},
        ScanCase{"in_string", "=SUM(\"ab", -1, {}},
        ScanCase{"after_string", "=SUM(\"a(b\",c", -1, {"c", 11, "SUM", 1, ""}},
        ScanCase{"table_column", "=Sales[Reg", -1, {"Reg", 7, "", 0, "Sales"}},
        ScanCase{"table_nested_item", "=Sales[[#Data],[Reg", -1, {"Reg", 16, "", 0, "Sales"}},
        ScanCase{"table_closed", "=Sales[[#Data],[Reg]]+x", -1, {"x", 22, "", 0, ""}},
        ScanCase{"table_item_with_blank", "=SUM(T[My Col", -1, {"My Col", 7, "SUM", 0, "T"}},
        ScanCase{"table_escape", "=T['[x", -1, {"'[x", 3, "", 0, "T"}},
        ScanCase{"quoted_sheet", "='My Sh", -1, {"'My Sh", 1, "", 0, ""}},
        ScanCase{"after_quoted_sheet", "='My Sh'!A", -1, {"A", 9, "", 0, ""}},
        ScanCase{"number", "=12", -1, {}},
        ScanCase{"dollar", "=$A", -1, {}},
        ScanCase{"at_dropped", "=@ab", -1, {"ab", 2, "", 0, ""}},
        ScanCase{"inside_word", "=abcd", 3, {}},
        ScanCase{"before_operator", "=ab+1", 3, {"ab", 1, "", 0, ""}},
        ScanCase{"caret_zero", "=SUM(", 0, {}},
        ScanCase{"caret_one", "=SUM(", 1, {}},
        ScanCase{"caret_past_end", "=SU", 40, {"SU", 1, "", 0, ""}},
        ScanCase{"non_ascii_letter_splits_words", "=x\u00e9ab", -1, {"ab", 3, "", 0, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Presses F4 `times` times with the caret at `caret` (-1: the end) and gives the text with "|" at the caret.
std::string cycle(std::string_view text, int caret, int times = 1) {
  std::u32string t = u32(text);
  int c = caret < 0 ? static_cast<int>(t.size()) : caret;
  for (int i = 0; i < times; ++i) {
    CycledRef r = CycleRef(t, c);
    // A miss at any press ends the run. The answer has no "|", so it cannot be mistaken for a
    // cycled text.
    if (!r.Found) return "not found";
    // Text and caret must move on together, since the marks change the length: "=a1" with caret 3
    // becomes "=$A$1" with caret 5.
    t = r.Text;
    c = r.Caret;
  }
  return u8(t.substr(0, c)) + "|" + u8(t.substr(c));
}

TEST(CycleRefTest, CyclesTheMarks) {
  EXPECT_EQ(cycle("=a1", -1, 1), "=$A$1|");
  EXPECT_EQ(cycle("=a1", -1, 2), "=A$1|");
  EXPECT_EQ(cycle("=a1", -1, 3), "=$A1|");
  EXPECT_EQ(cycle("=a1", -1, 4), "=A1|");
  EXPECT_EQ(cycle("=a1", 1), "=$A$1|");  // caret at the word's start
}

TEST(CycleRefTest, Cases) {
  // Caret 12 in "=SUM(A1:$B$2)" stands just before ")", so it still touches the right corner. XFE1
  // and A1048577 have the shape of a reference but must be refused.
  struct Case {
    std::string text;
    int caret;
    std::string want;
  } cases[] = {
      {"=SUM(A1:$B$2)", 6, "=SUM($A$1:$B$2|)"},  // caret on the left corner
      {"=SUM(A1:$B$2)", 12, "=SUM($A$1:$B$2|)"},  // caret on the right corner: marks of the left one
      {"=SUM($A$1:b2)", 12, "=SUM(A$1:B$2|)"},
      {"=A1..B2", -1, "=$A$1..$B$2|"},
      {"=A1:Total", 2, "=$A$1|:Total"},  // the other side is no reference: a single corner
      {"=Total:A1", -1, "=Total:$A$1|"},
      {"=Sheet2!B3", -1, "=Sheet2!$B$3|"},
      {"=B3+\"A1\"", 2, "=$B$3|+\"A1\""},
      {"=\"A1\"", 3, "not found"},
      {"=A:C", -1, "not found"},
      {"=1:5", -1, "not found"},
      {"=LOG10(", -1, "not found"},
      {"=LOG10(", 6, "not found"},
      {"=Total", -1, "not found"},
      {"=@A1", -1, "not found"},
      {"=XFE1", -1, "not found"},
      {"=A1048577", -1, "not found"},
      {"", 0, "not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(cycle(c.text, c.caret), c.want) << c.text << " @" << c.caret;
}

TEST(CycleRefTest, NothingFoundKeepsTheText) {
  // Checked without the cycle helper, which turns a miss into "not found" and so hides the
  // returned text and caret.
  std::u32string t = u32("=Total");
  CycledRef r = CycleRef(t, 3);
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Text, t);
  EXPECT_EQ(r.Caret, 3);
}

TEST(SplitArgsTest, Pieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitArgs(""), V{});
  EXPECT_EQ(SplitArgs("a,"), V{"a"});
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(SplitArgs(",a"), (V{"", "a"}));
  EXPECT_EQ(SplitArgs("value1, [value2, ...]"), (V{"value1", "[value2, ...]"}));
  EXPECT_EQ(SplitArgs(" x ,  y "), (V{"x", "y"}));
  EXPECT_EQ(SplitArgs("a, [b, [c, d]], e"), (V{"a", "[b, [c, d]]", "e"}));
  EXPECT_EQ(SplitArgs("a,,b"), (V{"a", "", "b"}));
}

}  // namespace
}  // namespace qel::ui::uiformula
