// The command line over a real model: what typed texts do, the file commands on a real folder, and the list the
// command line shows.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/widgets/cmdline/cmdline.h"
#include "ui/keys/cmdlinecmds.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// A model of a small workbook saved in a folder of its own; the commands it gives run to their end.
class CmdLine : public ::testing::Test {
 protected:
  // Each test gets a fresh folder and a model whose workbook is already on disk, so changed starts
  // out false and a plain save has a file to go to.
  void SetUp() override {
    char tmpl[] = "/tmp/qel-cmdline-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, which is why tmpl is a writable array and not a
    // pointer to a literal.
    dir_ = mkdtemp(tmpl);
    wb_ = SampleBook(3, 2, 1);
    ASSERT_TRUE(sheet::Save(*wb_, at("book.qel")));
    m = Model::New(wb_->Sheet(0), at("book.qel"));
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }
  // The tests read the result as whether the program would quit.
  bool drive(tui::Cmd c) { return ui::drive(*m, std::move(c)); }
  bool key(std::string_view name) { return drive(m->Update(tui::Msg(keyPress(name))).cmd); }
  // Opens the command line, types the text and runs it.
  bool line(std::string_view text) {
    drive(m->runCommand("vim.command"));
    EXPECT_EQ(m->indicator(), "COMMAND");
    // A blank is sent by its key name, since keyPress takes names; other characters name
    // themselves.
    for (char ch : text) key(ch == ' ' ? std::string("space") : std::string(1, ch));
    return key("enter");
  }
  // Set writes straight to the sheet, past the model's own editing, so syncChanged is needed
  // before m->changed tells of it.
  void edit() {
    ASSERT_TRUE(m->sheet->Set({0, 0}, "changed"));
    syncChanged(*m);
  }
  // Gives an empty text when no choice bar is open, so comparing with "" checks that nothing was
  // asked.
  std::string asked() const {
    auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get());
    return b ? b->Msg : "";
  }

  std::string dir_;
  std::shared_ptr<sheet::Workbook> wb_;
  std::unique_ptr<Model> m;
};

TEST_F(CmdLine, RowNumbersGoToTheirRow) {
  struct tc {
    std::string text;
    std::int64_t row;
  };
  // The cases cover a plain row, both kinds of number below row 1, one past the last row, and
  // twenty digits, which would overflow 64 bits without the cap in wholeNumber.
  for (const tc& c : {tc{"42", 41}, tc{"0", 0}, tc{"-7", 0}, tc{"2000000", 1048575}, tc{"99999999999999999999", 1048575}}) {
    // Starting from a range in column B shows two things at once: the column is kept and the range
    // is dropped.
    m->gotoText("B2:C4");
    line(c.text);
    EXPECT_EQ(m->cur, (Addr{1, c.row})) << c.text;
    EXPECT_FALSE(m->hasRange()) << c.text;
    EXPECT_EQ(m->mode_, ModeReady) << c.text;
  }
  line(":B3");
  EXPECT_EQ(m->cur, (Addr{1, 2}));
  EXPECT_EQ(m->entry.history.Lines(), (std::vector<std::string>{"42", "0", "-7", "2000000", "99999999999999999999", "B3"}))
      << "the colon is not kept";
}

TEST_F(CmdLine, CommandsByIdOrTitle) {
  EXPECT_EQ(commandNamed("SELECT.ALL"), (std::pair<std::string, bool>{"select.all", true}));
  EXPECT_EQ(commandNamed("select all"), (std::pair<std::string, bool>{"select.all", true}));
  EXPECT_EQ(commandNamed("keyboard SHORTCUTS"), (std::pair<std::string, bool>{"help", true}));
  EXPECT_FALSE(commandNamed("no such thing").second);
  // An id wins over a title: "menu" is the id of Menu, not the title of anything else.
  EXPECT_EQ(commandNamed("menu").first, "menu");
  std::vector<std::string> ids = commandIDs();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    // Compares titles only, so the order of ids under equal titles isn't tested here.
    return pkg().find(a)->title < pkg().find(b)->title;
  }));

  line("keyboard shortcuts");
  EXPECT_EQ(m->indicator(), "HELP");
  key("esc");
  line("data.filter_remove");
  EXPECT_EQ(m->note, "Remove filter isn't available now") << "there is no filter to remove";
  line("blorp");
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg, "Not a command, cell or range: blorp");
}

// "keyboard sh" is neither an id nor a whole title, so runCmdLine returns false and Enter falls
// back on the selected entry.
TEST_F(CmdLine, APartialNameRunsTheFirstMatch) {
  drive(m->runCommand("vim.command"));
  for (char ch : std::string("keyboard sh")) key(ch == ' ' ? std::string("space") : std::string(1, ch));
  key("enter");
  EXPECT_EQ(m->indicator(), "HELP");
}

// Quitting is only reported by drive, so the same model can go on through all the forms.
TEST_F(CmdLine, QuitForms) {
  EXPECT_TRUE(line("x")) << "nothing changed: x quits at once";
  EXPECT_TRUE(line("q"));
  edit();
  EXPECT_FALSE(line("q"));
  EXPECT_EQ(asked(), "You have unsaved changes.");
  key("esc");
  EXPECT_TRUE(line("q!"));
  // q! saved nothing and left changed set, so this x has something to write; reopening the file
  // below proves that it did.
  EXPECT_TRUE(line("x")) << "saves, then quits";
  EXPECT_FALSE(m->changed);
  EXPECT_EQ(sheet::Open(at("book.qel")).value()->ShownText({0, 0}), "changed");
}

TEST_F(CmdLine, WriteForms) {
  edit();
  // wq sets quitAfterSave and writeTo clears it for the csv, leaving the workbook changed and the
  // program running.
  EXPECT_FALSE(line("wq " + at("out.csv"))) << "an export never quits";
  EXPECT_FALSE(m->quitAfterSave);
  EXPECT_TRUE(m->changed);
  EXPECT_EQ(m->note, "Wrote out.csv (3 rows)");
  EXPECT_EQ(ReadFile(at("out.csv")).value_or(""), "changed,2\nItem 2,4\nItem 3,6\n");

  // The export above made out.csv, so the unforced write has to ask.
  line("w " + at("out.csv"));
  EXPECT_EQ(asked(), "out.csv exists.");
  key("esc");

  line("w! " + at("report"));
  EXPECT_EQ(asked(), "") << "no question";
  EXPECT_TRUE(fs::exists(at("report.qel")));
  // Puts again.qel in the way: the name typed below has no extension, and the question must be
  // about the name with it added.
  ASSERT_TRUE(sheet::Save(*wb_, at("again.qel")));
  line("w " + at("again"));
  EXPECT_EQ(asked(), "again.qel exists.");
  key("esc");

  // The extension is known but can't be written, so writeTo fails before any file is made.
  line("w " + at("data.parquet"));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg, "qel can't write Parquet files");
  EXPECT_FALSE(fs::exists(at("data.parquet")));
  key("esc");

  line("w");
  EXPECT_FALSE(m->changed) << "w alone saves the workbook";
}

TEST_F(CmdLine, WriteToADatabaseAsksForTheTable) {
  // The first round creates the table and the second runs into it, which is what brings up the
  // question after the loop.
  for (int round = 0; round < 2; ++round) {
    line("w! " + at("data.sqlite"));
    ASSERT_TRUE(m->prompt) << "forced or not, a database asks for its table";
    EXPECT_EQ(m->prompt->label, "Table in data.sqlite:");
    EXPECT_EQ(m->entry.line.Text(), "book");
    key("enter");
  }
  EXPECT_EQ(asked(), "Table book exists in data.sqlite.");
  key("enter");
  EXPECT_EQ(m->note, "Wrote data.sqlite (2 rows)") << "the first row names the columns";
}

TEST_F(CmdLine, WriteAnywayWithoutAFileNameSavesAs) {
  std::shared_ptr<sheet::Workbook> wb = SampleBook(2, 2, 1);
  // With an empty file name, w! has no path to force and falls through to file.save.
  m = Model::New(wb->Sheet(0), "");
  m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  line("w!");
  EXPECT_EQ(m->mode_, ModePrompt) << "file.save asks for a name";
}

TEST_F(CmdLine, EditRefusesToLoseChanges) {
  ASSERT_TRUE(sheet::Save(*SampleBook(1, 1, 1), at("other.qel")));
  // The edit is what makes the plain e refuse; e! then opens the other file and drops it.
  edit();
  line("e " + at("other.qel"));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg, "Unsaved changes: :w saves them, :e! " + at("other.qel") + " discards them");
  key("esc");
  line("e! " + at("other.qel"));
  EXPECT_EQ(m->filename, at("other.qel"));
  EXPECT_FALSE(m->changed);
}

TEST_F(CmdLine, ListsCommandsWithTheirKeysButNotItself) {
  drive(m->runCommand("vim.command"));
  auto* l = dynamic_cast<cmdline::Line*>(m->overlay.get());
  ASSERT_TRUE(l);
  // Without this flag the loop would pass on an empty list or one that lacks help.
  bool help = false;
  for (const cmdline::Item& it : l->Shown()) {
    EXPECT_NE(it.Word, "vim.command");
    if (it.Word == "help") {
      help = true;
      EXPECT_EQ(it.Key, "Ctrl+/");
    }
  }
  EXPECT_TRUE(help);
  // "w x" matches no entry, so a list left over from before the paste would show up here.
  m->Update(tui::Msg(tui::PasteMsg{"w x"}));
  EXPECT_TRUE(l->Shown().empty()) << "a paste recomputes the list";
}

}  // namespace
}  // namespace qel::ui
