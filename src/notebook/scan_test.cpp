// The scanner, names and the rewriter, against the forms a cell can take.

#include <gtest/gtest.h>

#include "notebook/notebook.h"

namespace qel::notebook {
namespace {

// Spans are half open, so To - From is the length. Order is kept, which makes the expected lists
// check the order in which the scanner recorded the spans as well as their bounds.
std::vector<std::string> texts(const std::string& t, const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const Span& s : spans) out.push_back(t.substr(std::size_t(s.From), std::size_t(s.To - s.From)));
  return out;
}

// Cuts From to To rather than from Body, so the text of an assignment includes its head: "x = 1",
// not "1".
std::vector<std::string> stmts(const Source& s) {
  std::vector<std::string> out;
  for (const Stmt& st : s.Stmts) out.push_back(s.Text.substr(std::size_t(st.From), std::size_t(st.To - st.From)));
  return out;
}

using List = std::vector<std::string>;

TEST(Scan, Forms) {
  struct Case {
    std::string text;
    // Refs hold names without the "$", in the order they are first read; the other lists hold
    // slices of the text.
    List comments, strings, ranges, statements, refs;
  };
  // In "{a:#x\n}" the "#" opens a comment because a ":" starts a token while a bracket is open; in
  // "a,#b" nothing is open, so the same byte is plain text. In 'a\'b' the string closes at the
  // quote after the backslash, then the last quote opens a second string that runs to the end of
  // the text, hence the lone "'". In r'x' there is no "#", so rawHashes gives 0 and the string
  // starts at the quote, leaving the "r" outside.
  const Case cases[] = {
      {"# note", {"# note"}, {}, {}, {}, {}},
      {"ls | where name =~ 'x'  # keep", {"# keep"}, {"'x'"}, {}, {"ls | where name =~ 'x'"}, {}},
      {"a#b", {}, {}, {}, {"a#b"}, {}},
      {"a # b", {"# b"}, {}, {}, {"a"}, {}},
      {"[1,#x\n]", {"#x"}, {}, {}, {"[1,#x\n]"}, {}},
      {"{a:#x\n}", {"#x"}, {}, {}, {"{a:#x\n}"}, {}},
      {"a,#b", {}, {}, {}, {"a,#b"}, {}},
      // Escaped quotes do not close a double-quoted string; an apostrophe string has no escapes.
      {R"(say "\"hi\"")", {}, {R"("\"hi\"")"}, {}, {R"(say "\"hi\"")"}, {}},
      {R"('a\'b')", {}, {R"('a\')", "'"}, {}, {R"('a\'b')"}, {}},
      {"r#'it's'#", {}, {"r#'it's'#"}, {}, {"r#'it's'#"}, {}},
      {"r##'a'#b'##", {}, {"r##'a'#b'##"}, {}, {"r##'a'#b'##"}, {}},
      {"r'x'", {}, {"'x'"}, {}, {"r'x'"}, {}},
      {"$'total: ($x + 1)'", {}, {"$'total: ($x + 1)'"}, {}, {"$'total: ($x + 1)'"}, {"x"}},
      {"'total: ($x + 1)'", {}, {"'total: ($x + 1)'"}, {}, {"'total: ($x + 1)'"}, {}},
      // Strings end in the order they close: the one inside an interpolation comes first.
      {R"($"a ("b") c")", {}, {R"("b")", R"($"a ("b") c")"}, {}, {R"($"a ("b") c")"}, {}},
      {"$sheet.A1:B3 | length", {}, {}, {"$sheet.A1:B3"}, {"$sheet.A1:B3 | length"}, {}},
      {"$sheet.'Q1 data'!A:C", {}, {}, {"$sheet.'Q1 data'!A:C"}, {"$sheet.'Q1 data'!A:C"}, {}},
      {"x$sheet.A1", {}, {}, {}, {"x$sheet.A1"}, {}},
      {"$sheet. A1", {}, {}, {}, {"$sheet. A1"}, {}},
      {"x = 1; y = $x + 1", {}, {}, {}, {"x = 1", "y = $x + 1"}, {}},
      {"y = $x * 2", {}, {}, {}, {"y = $x * 2"}, {"x"}},
      {"let x = 3; $x", {}, {}, {}, {"let x = 3", "$x"}, {}},
      {"x = $x + 1", {}, {}, {}, {"x = $x + 1"}, {"x"}},
      {"$in | $env.PWD | $__y | $sheet | $it | $z", {}, {}, {}, {"$in | $env.PWD | $__y | $sheet | $it | $z"}, {"z"}},
      {"(1 + 2", {}, {}, {}, {"(1 + 2"}, {}},
      {"'open", {}, {"'open"}, {}, {"'open"}, {}},
      // Continuation: a "|" line goes on, past comment lines but not past an empty line.
      {"ls\n| length", {}, {}, {}, {"ls\n| length"}, {}},
      {"ls\n# c\n| first", {"# c"}, {}, {}, {"ls\n# c\n| first"}, {}},
      {"ls\n\n| first", {}, {}, {}, {"ls", "| first"}, {}},
      {"x |\n\ny", {}, {}, {}, {"x |", "y"}, {}},
      {"t =\n  ls", {}, {}, {}, {"t =\n  ls"}, {}},
      {"(1 +\n2)", {}, {}, {}, {"(1 +\n2)"}, {}},
      {") ; a", {}, {}, {}, {")", "a"}, {}},
      // A line feed in a string at depth 0 splits like any other.
      {"'a\nb'", {}, {"'a\nb'"}, {}, {"'a", "b'"}, {}},
  };
  for (const Case& c : cases) {
    Source s = Parse(c.text);
    EXPECT_EQ(texts(c.text, s.Comments), c.comments) << c.text;
    EXPECT_EQ(texts(c.text, s.Strings), c.strings) << c.text;
    EXPECT_EQ(texts(c.text, s.Ranges), c.ranges) << c.text;
    EXPECT_EQ(stmts(s), c.statements) << c.text;
    // Refs reads the blanked view: $x inside the parentheses of $'...' is still visible there,
    // while in a plain '...' it has been blanked and yields nothing.
    EXPECT_EQ(s.Refs(), c.refs) << c.text;
    // Blanking overwrites bytes and never removes them. Both copies must keep the text's length,
    // because one set of offsets indexes all three strings.
    EXPECT_EQ(s.view.size(), c.text.size()) << c.text;
    EXPECT_EQ(s.code.size(), c.text.size()) << c.text;
  }
}

TEST(Scan, ClosureParametersAreLocal) {
  struct Case {
    std::string text;
    List refs;
  };
  // For {|x = $d| $x }, closureParams skips "$d" as a default, and x is shadowed only from the
  // byte after the second "|", so d is still reported. An empty list {||} declares nothing. In
  // "{|r $r" the "$" cannot begin a parameter, so the whole list is rejected and $r counts as an
  // ordinary read.
  const Case cases[] = {
      {"y = [1 2 3] | each {|r| $r * 10 }", {}},
      {"each { |r| $r }", {}},
      {"reduce {|a, b| $a + $b + $c }", {"c"}},
      {"each {|a b| $a + $b }", {}},
      {"each {|x: int = 5, y: list<int>| $x + $y }", {}},
      {"each {|...rest| $rest }", {}},
      {"each {|| $r }", {"r"}},
      // A default is read outside the closure's parameters.
      {"each {|x = $d| $x }", {"d"}},
      // Nested closures see the outer parameters; each ends with its brace.
      {"each {|a| $a | each {|b| $a + $b + $r } }", {"r"}},
      {"each {|r| $r } | each {|s| $r }", {"r"}},
      {"each {|r| $r }; $r", {"r"}},
      {"each {|r| {|s| $s } | do $s }", {"s"}},
      // A record or a block is no closure.
      {"{r: $r}", {"r"}},
      {"do { $r }", {"r"}},
      {"each {|r", {}},
      {"each {|r $r", {"r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).Refs(), c.refs) << c.text;
}

TEST(Scan, BlankedCopies) {
  Source s = Parse("t = $sheet.A1:B3 | where n == 'a\nb' # c\n$\"x ($t)\"");
  // Only the five bytes of A1:B3 go blank, "$sheet." stays. The string turns into two blanks on
  // each side of its line feed, and the four blanks after it are one original space plus the three
  // of "# c". On the last line $"x and its space vanish while ($t) survives.
  EXPECT_EQ(s.view, "t = $sheet." + std::string(5, ' ') + " | where n == " + "  \n  " + "    \n" + "    ($t) ");
  // Here only comments are blanked; strings and sheet references stay readable.
  EXPECT_EQ(s.code, "t = $sheet.A1:B3 | where n == 'a\nb'    \n$\"x ($t)\"");
}

TEST(Scan, NamesAndHeads) {
  Source s = Parse("x = 1; y = $x + 1");
  EXPECT_EQ(s.Assigned(), (List{"x", "y"}));
  // The name of a cell is that of its last statement, not its first.
  EXPECT_EQ(s.Name(), "y");
  ASSERT_EQ(s.Heads().size(), 2u);
  // A head runs from the name to the body: y stands at 7 and $x at 11, so the span covers "y = ".
  EXPECT_EQ(s.Heads()[1], (Span{7, 11}));

  struct Case {
    std::string text, name;
  };
  // A trailing ";" adds no empty statement, so x is still last in "x = 1;". In "a = 1; $a + 1" the
  // last statement has no name, and the earlier a does not stand in for it.
  const Case cases[] = {
      {"x = 1\n# done", "x"}, {"x = 1;", "x"},   {"x == 1", ""},        {"x =~ 'a'", ""},      {"x=1", "x"},
      {"sheet = 1", ""},      {"let x = 1", ""}, {"a = 1; b = 2", "b"}, {"a = 1; $a + 1", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(Cell{1, Kind::Code, c.text}), c.name) << c.text;

  Source let = Parse("let  y = 2");
  ASSERT_EQ(let.Stmts.size(), 1u);
  // A let fills Local and leaves Name empty. Refs treats both as declared, but Assigned and Heads
  // look at Name alone.
  EXPECT_EQ(let.Stmts[0].Local, "y");
  EXPECT_EQ(let.Stmts[0].Name, "");

  // A note is never scanned.
  Cell note{1, Kind::Note, "x = $y # $sheet.A1"};
  // This is the Cell overload, which looks at the kind; passing the bare string would scan it as
  // code.
  Source n = Parse(note);
  EXPECT_EQ(Name(note), "");
  EXPECT_TRUE(n.Stmts.empty() && n.Comments.empty() && n.Ranges.empty() && n.Refs().empty());
}

TEST(Scan, Selection) {
  EXPECT_TRUE(Parse("$selection | length").ReadsSelection());
  // The search must go on after a longer word that merely begins with $selection.
  EXPECT_TRUE(Parse("$selectionx; $selection").ReadsSelection());
  EXPECT_FALSE(Parse("$selectionx").ReadsSelection());
  EXPECT_FALSE(Parse("'$selection'").ReadsSelection());
}

// Open brackets live in heap vectors, both in the scanner and in Refs, so depth costs memory
// rather than call stack.
TEST(Scan, DeepNestingDoesNotRecurse) {
  std::string deep(200000, '(');
  Source s = Parse(deep + "$x");
  EXPECT_EQ(s.Refs(), List{"x"});
  std::string interp;
  // Each round opens two frames, an interpolation and its parenthesis. Nothing is closed, so
  // finish() unwinds 100000 frames and records one string for each of the 50000 interpolations.
  for (int i = 0; i < 50000; ++i) interp += "$\"(";
  EXPECT_EQ(Parse(interp).Strings.size(), 50000u);
}

TEST(Names, RefLen) {
  struct Case {
    std::string text;
    std::int64_t want;
  };
  // A quoted sheet name must be followed by "!", otherwise the length is 0 and the scanner takes
  // no reference. A doubled quote stays inside the name: 'it''s' is 7 bytes, "!" and B2 make 10.
  const Case cases[] = {
      {"'My data'!A1:B9", 15}, {"Sheet2!A:A", 10}, {"A1", 2},      {"$A$1:$C$3", 9}, {"'My data'", 0},
      {"A1 | first", 2},       {"'it''s'!B2", 10}, {"'it''s'", 0}, {"", 0},          {"'x'y", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(refLen(c.text), c.want) << c.text;
}

TEST(Names, WithName) {
  struct Case {
    std::string source, name, want;
  };
  // Only the last statement's head is replaced, up to its body: "b =  " becomes "c = ", so the
  // extra space goes while indent and comment stay. After "# only" the head needs a new line, or
  // it would become part of the comment. Text of nothing but blanks is dropped for the head alone.
  const Case cases[] = {
      {"ls | length", "n", "n = ls | length"},
      {"n = ls", "count", "count = ls"},
      {"n = ls", "", "ls"},
      {"", "n", "n = "},
      {"  \n", "n", "n = "},
      {"# only", "n", "# only\nn = "},
      {"a = 1\n  b =  2 # keep\n", "c", "a = 1\n  c = 2 # keep\n"},
      {"a = 1; $a", "b", "a = 1; b = $a"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithName(c.source, c.name), c.want) << c.source;
}

TEST(Names, Kinds) {
  EXPECT_EQ(String(Kind::Note), "note");
  // A value outside the enumerators reads as code, since String compares with Note only.
  EXPECT_EQ(String(Kind(7)), "code");
  EXPECT_EQ(ParseKind(""), Kind::Code);
  EXPECT_EQ(ParseKind("code"), Kind::Code);
  EXPECT_EQ(ParseKind("note"), Kind::Note);
  EXPECT_EQ(ParseKind("Code"), std::nullopt);
  EXPECT_FALSE(Failed(nullptr));
  Output o;
  o.Err = "boom";
  EXPECT_TRUE(Failed(&o));
}

TEST(Rewrite, Command) {
  struct Case {
    std::string text, command, stream;
    List names;
    std::vector<SheetRef> sheets;
  };
  // Earlier assignments become let, and their values are returned beside the result in a record. A
  // name that the last statement assigns again is left out: "a = 1; a = $a + 1" has no names and
  // needs no record. Equal references share one variable, but A1 and a1 differ in case and get
  // two.
  const Case cases[] = {
      {"# load\n"
       "t = $sheet.A1:C9 | where x > 1\n"
       "n = $t | length\n"
       "total = $t | get x | math sum",
       "      \n"
       "let t = $__sheet1 | where x > 1\n"
       "let n = $t | length\n"
       "{__out: ($t | get x | math sum), t: $t, n: $n}",
       "      \n"
       "let t = $__sheet1 | where x > 1\n"
       "let n = $t | length\n"
       "$t | get x | math sum",
       {"t", "n"},
       {{"A1:C9", "__sheet1"}}},
      {"", "", "", {}, {}},
      {"# a\n# b", "   \n   ", "   \n   ", {}, {}},
      {"x = ls", "ls", "ls", {}, {}},
      {"a = 1; a = 2; $a + 1",
       "let a = 1; let a = 2; {__out: ($a + 1), a: $a}",
       "let a = 1; let a = 2; $a + 1",
       {"a"},
       {}},
      {"a = 1; a = $a + 1", "let a = 1; $a + 1", "let a = 1; $a + 1", {}, {}},
      {"$sheet.A1 + $sheet.A1 + $sheet.a1",
       "$__sheet1 + $__sheet1 + $__sheet2",
       "$__sheet1 + $__sheet1 + $__sheet2",
       {},
       {{"A1", "__sheet1"}, {"a1", "__sheet2"}}},
      {"x =", "", "", {}, {}},
      {"y = 1; x =", "let y = 1; {__out: (), y: $y}", "let y = 1; ", {"y"}, {}},
      // The insertion at the body comes before a reference that starts there.
      {"a = 1\n$sheet.B2 | length",
       "let a = 1\n{__out: ($__sheet1 | length), a: $a}",
       "let a = 1\n$__sheet1 | length",
       {"a"},
       {{"B2", "__sheet1"}}},
      {"let x = 1; y = $x", "let x = 1; $x", "let x = 1; $x", {}, {}},
      {"t = 'a = 1' # x = 2", "'a = 1'        ", "'a = 1'        ", {}, {}},
  };
  for (const Case& c : cases) {
    Source s = Parse(c.text);
    Source::Rewritten r = s.Command();
    EXPECT_EQ(r.Text, c.command) << c.text;
    EXPECT_EQ(r.Names, c.names) << c.text;
    EXPECT_EQ(r.Sheets, c.sheets) << c.text;
    // The stream form keeps the last statement bare, without the record around it, even when there
    // are names.
    EXPECT_EQ(s.StreamCommand(), c.stream) << c.text;
  }
}

TEST(Rewrite, Apply) {
  // Offsets refer to the original text and the edits may come unsorted. At 1 the empty span goes
  // in before the replacement of "b", giving "<Y".
  EXPECT_EQ(apply("abcdef", {{4, 5, "X"}, {1, 2, "Y"}, {1, 1, "<"}}), "a<YcdXf");
  EXPECT_EQ(apply("abc", {}), "abc");
  // An insertion at the text's length is valid and appends.
  EXPECT_EQ(apply("abc", {{3, 3, "!"}}), "abc!");
}

}  // namespace
}  // namespace qel::notebook
