// The notebook's language assistance as the tab keeps it: whether nu may be asked about the cells' text, the
// words the editor completes and when they are built again, the command names asked of nu once per program, the
// help of a command, and the notes and save caps of the workbook the tab shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "config/config.h"
#include "macro/store.h"
#include "macro/trust.h"
#include "notebook/book.h"
#include "nushell/lang.h"
#include "nushell/nushell.h"
#include "qjson/qjson.h"
#include "sheet/file/file.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/notebook/cmdhelp/cmdhelp.h"
#include "ui/commands.h"
#include "ui/macro/macro.h"
#include "ui/macro/macrostate.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/widgets/shortcuts/shortcuts.h"
#include "ui/files/files.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Keeps regions and notebooks attached for one test's scope and detaches them in the reverse
// order. Tests that need it declare it first: locals are destroyed in reverse order, so the
// fixtures and workbooks go while both are still attached.
struct attached {
  attached() {
    sheet::AttachRegions();
    notebook::AttachNotebooks();
  }
  ~attached() {
    notebook::DetachNotebooks();
    sheet::DetachRegions();
  }
};

// Goes through a real file because config::Load takes a path. The directory carries the process id
// so that test processes running side by side don't share it, and it is gone again before the
// caller sees the result. A failed write is recorded by EXPECT_TRUE without stopping, so the load
// still runs after it.
std::optional<config::Config> configOf(const std::string& text) {
  std::string dir = std::filesystem::temp_directory_path() / ("qel-nblang-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(WriteFileAtomic(dir + "/config", text));
  auto cfg = config::Load(dir + "/config", [](std::string_view) { return std::string(); }, {});
  std::filesystem::remove_all(dir);
  return cfg;
}

// A runner outside the process that nu would be: it counts the questions and fails every one.
class missingNu final : public nushell::Runner {
 public:
  Status Run(const Ctx&, const nushell::Job&, std::string_view, const nushell::Writer&) override {
    ++runs;
    return Fail("nu isn't installed or isn't on your PATH: see docs/nushell/notebooks.md");
  }
  // Atomic because runners are called from commands, which may run on another thread than the test
  // reading the count.
  std::atomic<int> runs{0};
};

// Null when no notebook is shown or when the view's completer is of another type. The cast shares
// ownership, so the result stays valid even if the view goes away.
std::shared_ptr<nushell::NuProvider> providerOf(Model& m) {
  nbview::View* v = notebookView(m);
  return v ? std::dynamic_pointer_cast<nushell::NuProvider>(v->Providers.Completer) : nullptr;
}

// Joins each word with its description so that one matcher checks both: Text "$t" with Desc "a
// cell's output" becomes "$t (a cell's output)".
std::vector<std::string> texts(const std::vector<nushell::Word>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.Text + " (" + w.Desc + ")");
  return out;
}

// A notebook beside a data sheet, shown.
struct langFixture : fixture {
  // The order matters: the data sheet is taken from the workbook, then OpenNotebook makes the
  // notebook the shown sheet, and only then is m->sheet the notebook. Sources go in with ID 0;
  // tests that need a cell's ID read it back with NotebookCells. Without sources the notebook
  // keeps the cells it was opened with.
  explicit langFixture(std::vector<std::string> sources = {}) : fixture(3, 3, 1) {
    data = wb->Sheet(0);
    OpenNotebook(*m);
    nb = m->sheet;
    if (!sources.empty()) {
      std::vector<notebook::Cell> cells;
      for (auto& s : sources) cells.push_back({0, notebook::Kind::Code, std::move(s)});
      notebook::SetNotebookCells(*nb, "cells", cells);
    }
    // Set for every fixture, so a test reaches a real nu only by setting another runner itself.
    // The member has a default initializer and so exists before this body runs.
    SetShellRunner(*m, runner);
  }
  // Syncs first, so that what the test has just changed has reached the provider. The second half
  // of known() holds the words, the first the names. With no provider this gives an empty list,
  // while names() and asking() need the notebook to be shown.
  std::vector<std::string> words() {
    drive(*m, notebookSync(*m));
    auto p = providerOf(*m);
    return p ? texts(*p->known().second) : std::vector<std::string>{};
  }
  std::vector<std::string> names() {
    drive(*m, notebookSync(*m));
    return *providerOf(*m)->known().first;
  }
  // Whether the view would ask nu now: the provider answers at once only while nu isn't asked.
  bool asking() {
    drive(*m, notebookSync(*m));
    return !providerOf(*m)->Instant();
  }
  std::shared_ptr<missingNu> runner = std::make_shared<missingNu>();
  sheet::Sheet* data = nullptr;
  sheet::Sheet* nb = nullptr;
};

// A workbook as read back from a file whose notebook NB holds the one code cell "ls"; null when it can't be made.
std::shared_ptr<sheet::Workbook> readNotebookFile() {
  std::shared_ptr<sheet::Workbook> made = sheet::NewBook();
  auto added = notebook::AddNotebook(*made, "NB", made->Sheet(0));
  if (!added) return nullptr;
  notebook::SetNotebookCells(**added, "cells", {{0, notebook::Kind::Code, "ls"}});
  std::string text;
  if (!sheet::Write(*made, text)) return nullptr;
  qjson::Reader in(text);
  auto read = sheet::readBook(in);
  return read ? *read : nullptr;
}

TEST(NotebookLanguage, WordsOfTheCellsFilesSelectionAndRanges) {
  attached on;
  // The last assignment decides the output's name: cell 1 ends in "t = 3", so t is its output and
  // x a variable; cell 2 ends in "w = 5", so w is its output and u a variable. Its "t = 0" adds
  // nothing, as t is listed already, and "1 + 1" assigns nothing.
  langFixture f({"t = ls\nx = 1\nx = 2\nt = 3", "u = 1\nt = 0\nw = 5", "# a note is code here too", "1 + 1"});
  // Turns the third cell into a note under the same ID. Its text "v = 9" looks like an assignment,
  // so a $v among the words would mean that notes are read as code.
  notebook::SetNotebookCells(*f.nb, "note",
                             {notebook::NotebookCells(*f.nb)[0],
                              notebook::NotebookCells(*f.nb)[1],
                              {notebook::NotebookCells(*f.nb)[2].ID, notebook::Kind::Note, "v = 9"},
                              notebook::NotebookCells(*f.nb)[3]});
  sheet::Region linked{.Name = "log", .At = {5, 0}};
  linked.File.Path = "/var/log/app.csv";
  ASSERT_TRUE(sheet::AddRegion(*f.data, linked));
  // A name assigned twice is one word; a variable named like a cell's output is that output.
  EXPECT_THAT(f.words(), ElementsAre("$t (a cell's output)", "$x (a cell's variable)", "$w (a cell's output)",
                                     "$u (a cell's variable)", "$log (linked file /var/log/app.csv)",
                                     "$selection (the selection on the sheet shown last)",
                                     "$sheet. (a range of a sheet: $sheet.A1:C9)"));
  // The names are those of the cells and the linked region, in the same order as the words and
  // without the dollar sign; $selection and $sheet. are not among them.
  EXPECT_THAT(f.names(), ElementsAre("t", "x", "w", "u", "log"));
}

TEST(NotebookLanguage, EditsUndoAndOtherNotebooksRebuildTheWords) {
  attached on;
  langFixture f({"a = 1"});
  ASSERT_THAT(f.words(), Contains("$a (a cell's output)"));
  // Passing the old ID makes this an edit of the same cell, not a new one. The words must follow
  // the new text and drop the old name.
  notebook::SetNotebookCells(*f.nb, "edit cell 1",
                             {{notebook::NotebookCells(*f.nb)[0].ID, notebook::Kind::Code, "b = 1"}});
  EXPECT_THAT(f.words(), Contains("$b (a cell's output)"));
  EXPECT_THAT(f.words(), Not(Contains("$a (a cell's output)")));
  drive(*f.m, f.m->runCommand("edit.undo"));
  EXPECT_THAT(f.words(), Contains("$a (a cell's output)"));

  // Here no cell of the first notebook changes; showing another sheet alone has to replace the
  // words.
  auto other = notebook::AddNotebook(*f.wb, "Other", f.nb);
  ASSERT_TRUE(other);
  notebook::SetNotebookCells(**other, "cells", {{0, notebook::Kind::Code, "c = 1"}});
  f.m->showSheet(*other);
  EXPECT_THAT(f.words(), Contains("$c (a cell's output)"));
  EXPECT_THAT(f.words(), Not(Contains("$a (a cell's output)")));
}

TEST(NotebookLanguage, WhenNuMayBeAsked) {
  attached on;
  {
    langFixture f({"1"});
    EXPECT_TRUE(f.asking()) << "cells made here, no macros";
  }
  {
    langFixture f({"1"});
    f.m->prefs.Config = configOf("shell = off\n");
    EXPECT_FALSE(f.asking()) << "shell off";
    // The cells' own words stay; the command names are never asked for.
    EXPECT_THAT(f.words(), Contains("$selection (the selection on the sheet shown last)"));
    // The same command makes the runner count one question in
    // CommandNamesAreAskedOnceEvenAfterAFailure, so a count of 0 here comes from the setting.
    drive(*f.m, f.m->runCommand("nb.open"));
    EXPECT_EQ(f.runner->runs, 0);
  }
  {
    langFixture f({"1"});
    // Macros in the workbook are enough to hold questions back while no setting is given; an
    // explicit "shell = on" outweighs them.
    ASSERT_TRUE(macro::SaveMacro(*f.wb, "", "add", "Go", "", "def main(): pass", 1));
    EXPECT_FALSE(f.asking()) << "the workbook holds macros";
    f.m->prefs.Config = configOf("shell = on\n");
    EXPECT_TRUE(f.asking()) << "shell on";
  }

  {
    // An SSH session's screen: neither runs nor questions to nu without serve-shell.
    langFixture f({"1"});
    ServeNotebooks(*f.m);
    EXPECT_FALSE(f.asking()) << "served";
    drive(*f.m, f.m->runCommand("nb.run"));
    EXPECT_EQ(f.m->errMsg, "Notebook cells don't run in qel serve (serve-shell in the server's config)");
    EXPECT_EQ(f.runner->runs, 0);
    f.m->prefs.Config = configOf("serve-shell = true\n");
    EXPECT_TRUE(f.asking()) << "served with serve-shell";
    // Another workbook opened into the session is still served.
    newBook(*f.m);
    drive(*f.m, f.m->runCommand("nb.open"));
    // Dropping the configuration takes serve-shell away again. If the new workbook had lost the
    // served state, nu could be asked here. The nb.open before it gives that workbook a notebook,
    // which asking() needs.
    f.m->prefs.Config.reset();
    EXPECT_FALSE(f.asking()) << "served, after a new workbook";
  }

  // A workbook read from a file with notebook cells: nu waits until its cells are trusted.
  std::shared_ptr<sheet::Workbook> read = readNotebookFile();
  ASSERT_TRUE(read);
  ASSERT_TRUE(notebook::FromFile(*read));
  // Built without the fixture, which brings a workbook of its own that was never read from a file.
  std::unique_ptr<Model> m = Model::New(notebook::Notebook(*read), "book.qel");
  m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  ASSERT_TRUE(providerOf(*m));
  drive(*m, notebookSync(*m));
  EXPECT_TRUE(providerOf(*m)->Instant()) << "cells from elsewhere, untrusted";
  trustCode(m->macros, *m);
  drive(*m, notebookSync(*m));
  EXPECT_FALSE(providerOf(*m)->Instant()) << "trusted";
}

// A failed question still counts as asked. Neither opening again nor leaving for the data sheet
// and coming back raises the count above 1, and no word is marked as a command.
TEST(NotebookLanguage, CommandNamesAreAskedOnceEvenAfterAFailure) {
  attached on;
  langFixture f({"1"});
  drive(*f.m, f.m->runCommand("nb.open"));
  EXPECT_EQ(f.runner->runs, 1);
  drive(*f.m, f.m->runCommand("nb.open"));
  f.m->showSheet(f.data);
  drive(*f.m, f.m->runCommand("nb.open"));
  EXPECT_EQ(f.runner->runs, 1);
  EXPECT_THAT(f.words(), Not(Contains(::testing::HasSubstr("(command)"))));
}

TEST(NotebookLanguage, CommandNamesFromNu) {
  const char* nu = std::getenv("QEL_NU");
  if (nu == nullptr || *nu == 0) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  attached on;
  langFixture f({"a = 1"});
  // The real runner has to be in place before nb.open, since a first question that fails is not
  // repeated.
  SetShellRunner(*f.m, std::make_shared<nushell::Nu>(nu));
  drive(*f.m, f.m->runCommand("nb.open"));
  auto words = f.words();
  EXPECT_THAT(words, Contains("ls (command)"));
  EXPECT_THAT(words, Contains("$a (a cell's output)"));
  EXPECT_THAT(f.names(), ElementsAre("a")) << "commands are not variables";
}

TEST(NotebookLanguage, WordHelpOpensTheCommandsHelp) {
  attached on;
  langFixture f({"ls"});
  // Not editing: the general help.
  EXPECT_FALSE(pkg().find("nb.word_help")->available(*f.m));
  drive(*f.m, notebookView(*f.m)->WordHelp());
  EXPECT_TRUE(dynamic_cast<shortcuts::View*>(f.m->overlay.get()));
  // The loop further down presses F1 only while no overlay is open, so the shortcuts have to be
  // closed or it would never ask.
  closeOverlay(*f.m, f.m->entry, f.m->mode_);

  const char* nu = std::getenv("QEL_NU");
  if (nu == nullptr || *nu == 0) GTEST_SKIP() << "QEL_NU is not set: the command's help comes from the real nu";
  SetShellRunner(*f.m, std::make_shared<nushell::Nu>(nu));
  drive(*f.m, notebookSync(*f.m));
  // Enter on the selected cell starts editing, which is what makes nb.word_help available.
  notebookView(*f.m)->Select(0, false);
  f.keys({"enter"});
  ASSERT_TRUE(pkg().find("nb.word_help")->available(*f.m));
  // nu answers each question within 1.5 s; on a loaded machine it may not, and F1 asks again as a user would.
  for (int i = 0; i < 3 && !f.m->overlay; ++i) drive(*f.m, f.keys({"f1"}));
  ASSERT_TRUE(dynamic_cast<cmdhelp::View*>(f.m->overlay.get()));
  std::string screen = plain(f.m->View().Content);
  EXPECT_NE(screen.find("ls"), std::string::npos) << screen;
  EXPECT_NE(screen.find("List"), std::string::npos) << screen;
}

// Cells changed here are this machine's own code; a file's cells from elsewhere keep their mark until trusted.
TEST(NotebookTab, CellsWrittenHereCarryThisMachinesMark) {
  attached on;
  const std::string secret = "0123456789abcdef0123";
  {
    langFixture f({"1"});
    SetMachine(*f.m, secret);
    notebookView(*f.m)->Select(0, false);
    // The key changes the notebook's cells, and that alone marks the workbook as trusted under
    // this machine's secret; nothing asks the user first.
    f.keys({"b"});
    EXPECT_TRUE(macro::Trusted(*f.wb, secret));
    f.keys({"enter"});
    f.type("ls");
    f.keys({"esc"});
    EXPECT_TRUE(macro::Trusted(*f.wb, secret)) << "an edit keeps the mark over the new code";
  }
  std::shared_ptr<sheet::Workbook> read = readNotebookFile();
  ASSERT_TRUE(read);
  std::unique_ptr<Model> m = Model::New(notebook::Notebook(*read), "book.qel");
  m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  SetMachine(*m, secret);
  // The same key on a file's cells must not mark them, or one harmless change would vouch for all
  // the code that came with the file. After trustCode a further change leaves the workbook
  // trusted.
  m->Update(tui::Msg(keyPress("b")));
  EXPECT_FALSE(macro::Trusted(*read, secret)) << "from elsewhere: the question decides";
  trustCode(m->macros, *m);
  m->Update(tui::Msg(keyPress("b")));
  EXPECT_TRUE(macro::Trusted(*read, secret));
}

TEST(NotebookTab, AWheelTurnStopsFollowingTheRunningCell) {
  langFixture f({"1", "2"});
  // Set by hand, as runRange sets it for a run of more than one cell, so no cell has to run.
  runsOf(*f.m).follow = true;
  tui::MouseWheelMsg w;
  w.X = 20;
  w.Y = 5;
  w.Button = tui::MouseWheelDown;
  f.m->Update(tui::Msg(w));
  EXPECT_FALSE(runsOf(*f.m).follow);
}

TEST(NotebookTab, SaveCapsComeFromTheConfiguration) {
  fixture f(1, 1, 1);
  EXPECT_EQ(outputCaps(f.m->prefs), notebook::DefaultCaps);
  f.m->prefs.Config = configOf("nu-save-cell-kb = 2\nnu-save-notebook-kb = 5\n");
  // The settings are in units of 1024 bytes: 2 gives 2048 and 5 gives 5120. notebookSaving then
  // puts the caps on the workbook, where notebook::OutputCaps finds them.
  EXPECT_EQ(outputCaps(f.m->prefs), (notebook::Caps{2048, 5120}));
  notebookSaving(*f.m);
  EXPECT_EQ(notebook::OutputCaps(*f.wb), (notebook::Caps{2048, 5120}));
}

TEST(NotebookTab, ASaveThatLeavesResultsOutSaysWhich) {
  attached on;
  langFixture f({"big = 1", "2", "small = 3"});
  f.m->prefs.Config = configOf("nu-save-cell-kb = 1\n");
  std::vector<notebook::Cell> cells = notebook::NotebookCells(*f.nb);
  // The cell cap is 1 KB, 1024 bytes, so the outputs of 2000 and 3000 bytes are left out and the
  // one of 10 is kept. The note calls the first by its variable, big, and the second by its
  // position, since "2" assigns no name.
  for (auto [i, bytes] : {std::pair{0, 2000}, {1, 3000}, {2, 10}}) {
    notebook::Output o;
    o.NUON = notebook::MakeBytes(std::string(std::size_t(bytes), '1'));
    notebook::SetOutput(*f.wb, cells[std::size_t(i)].ID, o);
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qel-nbsave-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = dir / "book.qel";
  drive(*f.m, saveAs(*f.m, path, false));
  EXPECT_EQ(f.m->note,
            "Saved without the outputs of big, cell 2 (over nu-save-cell-kb or nu-save-notebook-kb): run them to "
            "see them again");
  // The file itself marks the cell whose output was left out, beside its source.
  EXPECT_NE(ReadFile(path).value_or("").find(R"({"source":"big = 1","unsaved":true})"), std::string::npos);

  // Under caps that keep every result the save says only that it saved.
  f.m->prefs.Config = configOf("");
  drive(*f.m, saveAs(*f.m, path, false));
  EXPECT_EQ(f.m->note, "Saved book.qel");
  std::filesystem::remove_all(dir);
}

TEST(NotebookTab, AnOutputStoredWhileSavingLeavesTheWorkbookChanged) {
  attached on;
  langFixture f({"1"});
  std::int64_t id = notebook::NotebookCells(*f.nb)[0].ID;
  // An output arrives between the start of a save and its end, so the file lacks it. Clearing
  // changed stands in for the end of the save; the sync must then set it again, because the output
  // is newer than what notebookSaving saw.
  notebookSaving(*f.m);
  notebook::Output o;
  o.NUON = notebook::MakeBytes("1");
  notebook::SetOutput(*f.wb, id, o);
  notebookSaved(f.m->nb);
  f.m->changed = false;
  drive(*f.m, notebookSync(*f.m));
  EXPECT_TRUE(f.m->changed);
  // Saved with the output in it: nothing more to save.
  notebookSaving(*f.m);
  notebookSaved(f.m->nb);
  f.m->changed = false;
  drive(*f.m, notebookSync(*f.m));
  EXPECT_FALSE(f.m->changed);
}

TEST(NotebookTab, OpeningAFileShowsItsNotebookNotes) {
  attached on;
  // A region with a "command" in a version 4 book: reading turns it into a code cell, and the
  // model made from that book reports this in its note. A book with nothing to convert opens with
  // an empty note.
  std::string text =
      R"({"version": 4, "sheets": [{"name": "Data", "cells": {}, "regions": [{"name":"t","at":"B3","command":"ls"}]}]})";
  qjson::Reader in(text);
  auto read = sheet::readBook(in);
  ASSERT_TRUE(read) << read.error().Message();
  std::unique_ptr<Model> m = Model::New((*read)->Sheet(0), "old.qel");
  EXPECT_EQ(m->note,
            "Data's shell commands are now code cells of Notebook; their tables stay where they were, sent from the "
            "cells, and show once the cells run");
  fixture plainBook(1, 1, 1);
  EXPECT_EQ(plainBook.m->note, "");
}

}  // namespace
}  // namespace qel::ui
