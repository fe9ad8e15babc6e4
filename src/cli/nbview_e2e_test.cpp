// The notebook view in the built program, as a user works it in a real terminal: `qel nu` on a new workbook, a
// code cell typed, a Markdown note rendered, a table output read back from the saved file, the help of the command
// under the caret (with nu), and the outline that jumps between cells.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file.h"
#include "cli/screen_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

class NotebookView : public screenTest {
 protected:
  NotebookView() : screenTest("nbview") {}

  void start(const std::string& args, const std::string& env = "") { tmux_->start(command(args, env), 100, 30); }
  std::string read(const std::string& name) {
    auto text = ReadFile(dir_ + "/" + name);
    return text ? *text : "";
  }
  // Waits for the saved file to hold the text.
  void waitFor(const std::string& name, const std::string& text) {
    ui::waitUntil([&] { return read(name).find(text) != std::string::npos; });
  }
};

TEST_F(NotebookView, TypeACellWriteANoteAndSave) {
  start("nu book.qel");
  std::string s = tmux_->await("EDIT");
  ASSERT_NE(s.find("┏━"), std::string::npos) << s;  // the one empty cell, being edited
  EXPECT_NE(s.find("[ ]:"), std::string::npos) << s;
  EXPECT_NE(s.find("Esc  done"), std::string::npos) << s;
  tmux_->keys("-l 'ls | sort-by size'");
  s = tmux_->await("ls | sort-by size");
  tmux_->keys("Escape");
  s = tmux_->await("NOTEBOOK");
  EXPECT_NE(s.find("╭─"), std::string::npos) << s;
  EXPECT_NE(s.find("cell 1: a nushell pipeline"), std::string::npos) << s;

  // b adds a code cell below, m makes it a note, Enter edits it.
  tmux_->keys("b m Enter");
  tmux_->await("EDIT");
  tmux_->keys("-l '# Heading'");
  tmux_->keys("Enter");
  tmux_->keys("-l -- '- first **item**'");
  tmux_->keys("Enter");
  tmux_->keys("-l '2. second'");
  tmux_->keys("Escape");
  s = tmux_->await("NOTEBOOK");
  EXPECT_NE(s.find("Heading"), std::string::npos) << s;
  EXPECT_EQ(s.find("# Heading"), std::string::npos) << s;
  EXPECT_NE(s.find("• first item"), std::string::npos) << s;
  EXPECT_NE(s.find("2. second"), std::string::npos) << s;

  tmux_->keys("C-s");
  tmux_->await("book.qel");
  waitFor("book.qel", "Heading");
  std::string file = read("book.qel");
  EXPECT_NE(file.find(R"("source":"ls | sort-by size")"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("kind":"note","source":"# Heading\n- first **item**\n2. second")"), std::string::npos) << file;

  // The outline: Ctrl+G lists the cells and the note's heading; picking the heading selects the note.
  tmux_->keys("Home");
  tmux_->keys("C-g");
  s = tmux_->await("Go to cell");
  EXPECT_NE(s.find("cell 2"), std::string::npos) << s;
  tmux_->keys("-l Heading");
  tmux_->keys("Enter");
  s = tmux_->await("cell 2: Markdown");
  EXPECT_NE(s.find("NOTEBOOK"), std::string::npos) << s;
}

TEST_F(NotebookView, OutputTableFromTheFile) {
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l 'files = ls'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("C-s");
  waitFor("book.qel", "files = ls");
  tmux_->keys("C-q");
  tmux_->await("exit=");
  std::string file = read("book.qel");
  std::string cell = R"({"source":"files = ls"})";
  std::size_t at = file.find(cell);
  ASSERT_NE(at, std::string::npos) << file;
  std::string rows;
  for (int i = 0; i < 12; ++i) rows += "{name: f" + std::to_string(i) + ".txt, size: " + std::to_string(100 + i) + "} ";
  file.replace(at, cell.size(), R"({"source":"files = ls","output":"[)" + rows + R"(]"})");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", file, 0644));

  tmux_.reset();
  tmux_ = std::make_unique<ui::tmuxSession>("qelnbview2");
  start("nu book.qel");
  std::string s = tmux_->await("f9.txt");
  EXPECT_NE(s.find("Out[ ]:"), std::string::npos) << s;
  EXPECT_NE(s.find("name"), std::string::npos) << s;
  EXPECT_NE(s.find("1  f0.txt    100"), std::string::npos) << s;  // record 1 under the column names
  EXPECT_EQ(s.find("f10.txt"), std::string::npos) << s;  // ten rows, then the footer
  EXPECT_NE(s.find("… 2 more rows  (O shows all, Enter works in it)"), std::string::npos) << s;
  EXPECT_NE(s.find("files"), std::string::npos) << s;  // the cell's name in its box
  EXPECT_NE(s.find(" saved "), std::string::npos) << s;

  // j moves onto the output; its summary shows; O shows every row.
  tmux_->keys("j");
  s = tmux_->await("a table: 12 rows, 2 columns");
  tmux_->keys("O");
  s = tmux_->await("f11.txt");
  EXPECT_EQ(s.find("more rows"), std::string::npos) << s;
}

TEST_F(NotebookView, HoverAndHelpOfACommand) {
  std::string nu = nuDir();
  if (nu.empty()) GTEST_SKIP() << "QEL_NU does not name nu";
  start("nu book.qel", "PATH=" + nu + ":$PATH");
  tmux_->await("EDIT");
  tmux_->keys("-l 'ls | where size > 1'");
  tmux_->await("where size");
  // The caret onto "where": its signature and description come on the context line.
  tmux_->keys("Home");
  for (int i = 0; i < 6; ++i) tmux_->keys("Right");
  // nu answers the hover: give it room on a loaded machine.
  std::string s = tmux_->await("where <condition");
  EXPECT_NE(s.find("F1  help"), std::string::npos) << s;
  tmux_->keys("F1");
  s = tmux_->await("where.html");
  EXPECT_NE(s.find("HELP"), std::string::npos) << s;
  EXPECT_NE(s.find("where.html"), std::string::npos) << s;
}

// A key the notebook has no use for types into no cell: the tab's grid is hidden, and nothing typed there is
// ever seen, yet it would be saved and read back by `qel get`.
TEST_F(NotebookView, KeysTheNotebookDoesNotUseTypeIntoNoCell) {
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l 'ls'");
  tmux_->keys("Escape");
  std::string s = tmux_->await("NOTEBOOK");
  tmux_->keys("e h s Enter");
  // Enter edits the selected cell; it commits no typed entry.
  s = tmux_->await("EDIT");
  EXPECT_EQ(s.find("ENTER"), std::string::npos) << s;
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("C-s");
  waitFor("book.qel", R"("source":"ls")");
  std::string file = read("book.qel");
  EXPECT_NE(file.find(R"("source":"ls")"), std::string::npos) << file;
  EXPECT_EQ(file.find(R"("A1")"), std::string::npos) << file;
  EXPECT_EQ(file.find("ehs"), std::string::npos) << file;
}

}  // namespace
}  // namespace qel::cli
