/*
 * Tests the help page reader on one page that holds every section it knows, plus lines and a
 * section it must skip, and then on small strings for single helpers. ParseHelp builds a Help from
 * the page and the short forms are checked on that same Help, so a wrong Name, Usage, Flags or
 * Params can also show up in Signature and Brief. Pages that yield no command name must give
 * nullopt.
 */
#include <gtest/gtest.h>

#include "nushell/help.h"

namespace qel::nushell {
namespace {

// A page in the form nu's hover gives for a command.
constexpr std::string_view kPage =
    "Sort by the given cell path or closure.\n"
    "Works on tables and lists.\n"
    "\n"
    "A second paragraph.\n"
    "### Usage\n"
    "```\n"
    "  sort-by {flags} <comparator> ...(rest)\n"
    "```\n"
    "\n"
    "### Flags\n"
    "\n"
    "  `-h`, `--help` - Display the help message for this command\n"
    "  `-r`, `--reverse` - Sort in reverse order\\\n"
    "  `-c`, `--custom` `<closure>` - Use a custom comparator\n"
    "  not a flag line\n"
    "\n"
    "### Parameters\n"
    "\n"
    "  `comparator: oneof<string, int>` - The cell path to compare.\n"
    "  `...rest: cell-path` - More paths.\n"
    "  no item here\n"
    "\n"
    "### Input/output types\n"
    "\n"
    "```\n"
    "  list<any> | list<any>\n"
    "\n"
    "  table | table\n"
    "```\n"
    "### Example(s)\n"
    "```\n"
    "```\n"
    "  Sort files by modified date\n"
    "```\n"
    "  ls | sort-by modified\n"
    "\n"
    "```\n"
    "  Sort by two keys\n"
    "```\n"
    "  [[a b]; [1 2]]\n"
    "  | sort-by a b\n"
    "\n"
    "```\n"
    "### Unknown\n"
    "ignored\n";

TEST(ParseHelp, ReadsEverySection) {
  auto h = ParseHelp(kPage);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Name, "sort-by");
  EXPECT_EQ(h->Usage, "sort-by {flags} <comparator> ...(rest)");
  EXPECT_EQ(h->Desc, "Sort by the given cell path or closure.\nWorks on tables and lists.\n\nA second paragraph.");
  // The -h line, the line without backquotes and the blank ones leave nothing behind, and the
  // backslash after "order" is gone.
  EXPECT_EQ(h->Flags, (std::vector<Flag>{{"-r", "--reverse", "", "Sort in reverse order"},
                                         {"-c", "--custom", "closure", "Use a custom comparator"}}));
  EXPECT_EQ(h->Params, (std::vector<Param>{{"comparator", "oneof<string, int>", "The cell path to compare."},
                                           {"...rest", "cell-path", "More paths."}}));
  EXPECT_EQ(h->Types, (std::vector<std::string>{"list<any> | list<any>", "table | table"}));
  // The page's empty first block is no example. The second code loses its indent on both lines but
  // keeps the line feed between them.
  EXPECT_EQ(h->Examples, (std::vector<Example>{{"Sort files by modified date", "ls | sort-by modified"},
                                               {"Sort by two keys", "[[a b]; [1 2]]\n| sort-by a b"}}));

  EXPECT_EQ(h->Summary(), "Sort by the given cell path or closure. Works on tables and lists.");
  EXPECT_EQ(h->Signature(),
            "sort-by <comparator: string|int> ...(rest: cell-path) --reverse --custom <closure>");
  // The ellipsis is there because Flags still holds two entries after --help is dropped.
  EXPECT_EQ(h->Brief(), "sort-by <comparator> ...(rest) \xE2\x80\xA6");
  EXPECT_EQ(h->Flag("-c")->Long, "--custom");
  EXPECT_EQ(h->Flag("--reverse")->Short, "-r");
  EXPECT_FALSE(h->Flag(""));
  EXPECT_FALSE(h->Flag("--help"));
  EXPECT_EQ(h->param("<comparator>")->Type, "oneof<string, int>");
  EXPECT_EQ(h->param("...(rest)")->Name, "...rest");
}

TEST(ParseHelp, PagesWithoutACommand) {
  EXPECT_FALSE(ParseHelp("just a description"));
  // The first word of this usage is already a placeholder, so the name is empty.
  EXPECT_FALSE(ParseHelp("d\n### Usage\n```\n  {flags} <x>\n```\n"));
  // Backquotes around the usage read the same as a fenced block or none.
  auto inline_ = ParseHelp("### Usage\n`str join {flags} <sep>`");
  ASSERT_TRUE(inline_);
  EXPECT_EQ(inline_->Name, "str join");
  auto bare = ParseHelp("### Usage\n  str join {flags} <sep>\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Usage, "str join {flags} <sep>");
  // Without a Flags section there is no ellipsis, although the usage has "{flags}".
  EXPECT_EQ(bare->Brief(), "str join <sep>");
  // <sep> has no entry in Params, so it stays untyped.
  EXPECT_EQ(bare->Signature(), "str join <sep>");
}

TEST(Help, PieceReaders) {
  EXPECT_EQ(typeWords("oneof<string, int>"), "string|int");
  EXPECT_EQ(typeWords("list<string>"), "list<string>");
  EXPECT_EQ(commandName("math sum {flags} [x]"), "math sum");
  auto [items, desc] = ticked("  `-s`, `--sep` `<string>` - the separator\\");
  EXPECT_EQ(items, (std::vector<std::string>{"-s", "--sep", "<string>"}));
  EXPECT_EQ(desc, "the separator");
  EXPECT_TRUE(fenced("no fence\nat all").empty());
  // The block is never closed, so it runs to the end of the text.
  EXPECT_EQ(fenced("```\n a \n\n b"), (std::vector<std::string>{"a", "b"}));
  // The text before the first fence and the first block are never an example.
  EXPECT_EQ(parseExamples("Lost desc\n```\n  lost code\n```\nKept\n```\n  kept code\n```\n"),
            (std::vector<Example>{{"Kept", "kept code"}}));
  // The single line feed and the indent become one space; the blank line ends the summary.
  EXPECT_EQ(Help{.Desc = "one\n  two\n\nthree"}.Summary(), "one two");
}

}  // namespace
}  // namespace qel::nushell
