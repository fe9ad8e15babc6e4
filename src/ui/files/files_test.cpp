// The file roads of the full-screen model on a real folder: saving through a temporary file with the check for
// changes on disk, opening, replacing the workbook, and the names the roads accept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/ctx.h"
#include "base/fifo_testing.h"
#include "base/file.h"
#include "base/quote.h"
#include "base/renamein_testing.h"
#include "base/smalldisk_testing.h"
#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "fileio/xlsx/xlsx.h"
#include "headless/file.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/files/files.h"
#include "ui/testing_internal.h"
#include "ui/tmux_testing.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

TEST(Names, ExtensionsAndPatterns) {
  struct Case {
    std::string in, withExt, withoutExt;
  } cases[] = {
      {"report", "report.qel", "report"},
      {"report.old", "report.old", "report"},
      {".hidden", ".hidden", ""},
      {"dir.d/report", "dir.d/report.qel", "dir.d/report"},
      {"dir\\report", "dir\\report.qel", "dir\\report"},
      {"trailing.", "trailing.", "trailing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withExt(c.in), c.withExt) << c.in;
    EXPECT_EQ(withoutExt(c.in), c.withoutExt) << c.in;
  }
  EXPECT_EQ(globEscape("."), ".");
  EXPECT_EQ(globEscape("plain/dir"), "plain/dir");
  EXPECT_EQ(globEscape("a*b?[c]\\"), "a\\*b\\?\\[c]\\\\");
}

// A model on a workbook in a folder of its own, with the commands of the file roads run to their end.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
    open("");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }

  void open(const std::string& name) {
    std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
    m = Model::New(wb->Sheet(0), name);
    m->keep = std::shared_ptr<sheet::Sheet>(wb, wb->Sheet(0));
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  }
  // Runs a command and the commands its messages give, as the program would, short of quitting.
  bool drive(tui::Cmd c) { return ui::drive(*m, std::move(c)); }
  bool key(std::string_view name) { return drive(m->Update(tui::Msg(keyPress(name))).cmd); }
  void type(std::string_view text) {
    for (char ch : text) key(std::string(1, ch));
  }
  void set(std::string_view cell, std::string_view text) {
    ASSERT_TRUE(m->sheet->Set(*formula::ParseAddr(cell), text));
    m->changed = m->sheet->StateID() != m->saved;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
    return out;
  }
  // The question the choice bar asks, or "" when none is open.
  std::string asked() const {
    auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get());
    return b ? b->Msg : "";
  }
  std::string content(std::string_view name) const { return ReadFile(at(name)).value_or("<missing>"); }
  // Rewrites a file as another program would: other bytes, another time.
  void rewrite(std::string_view name, std::string_view text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ofstream(at(name), std::ios::trunc) << text;
  }

  std::string dir_;
  std::unique_ptr<Model> m;
};

TEST_F(Files, SaveWritesThroughATemporaryAndMarksSaved) {
  open(at("book.qel"));
  set("A1", "7");
  EXPECT_TRUE(m->changed);
  drive(m->runCommand("file.save"));
  EXPECT_EQ(m->mode_, ModeReady) << m->errMsg;
  EXPECT_FALSE(m->changed);
  EXPECT_EQ(m->disk, diskStamp(at("book.qel")));
  EXPECT_TRUE(leftovers().empty());
  auto back = sheet::Open(at("book.qel"));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->Value({0, 0}).Num, 7);

  // A save without changes writes again; the stamp follows the new file.
  stamp before = m->disk;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  drive(save(*m));
  EXPECT_FALSE(m->disk == before);
  EXPECT_EQ(m->disk, diskStamp(at("book.qel")));
}

TEST_F(Files, ASaveWhoseCommandNeverRunsLeavesNoTemporary) {
  open(at("book.qel"));
  set("A1", "7");
  {
    tui::Cmd pending = m->runCommand("file.save");
    ASSERT_TRUE(pending);
    auto left = leftovers();
    ASSERT_EQ(left.size(), 1u) << "the workbook is written before the command runs";
    // Locked while its writer holds it, so that no other writer's sweep takes it.
    int fd = ::open(at(left[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(at("book.qel")));
}

// A save removes what writers killed mid-save left beside the file, and only that: not another file's temporaries,
// not one a live writer holds, not one made so lately that its writer may not hold it yet.
TEST_F(Files, ASaveSweepsTheTemporariesOfKilledWriters) {
  open(at("book.qel"));
  set("A1", "1");
  drive(save(*m));
  auto make = [&](const std::string& name, bool old) {
    std::ofstream(at(name)) << "half a workbook";
    if (old) {
      struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, at(name).c_str(), times, 0);
    }
  };
  make(".book.qel.0123456789ab.tmp", true);
  make(".book.qel.0123456789abcdef.tmp", true);
  make(".book.qel.aaaaaaaaaaaa.tmp", true);
  make(".other.qel.0123456789ab.tmp", true);
  make(".book.qel.bbbbbbbbbbbb.tmp", false);
  make(".book.qel.notmine.tmp", true);
  int held = ::open(at(".book.qel.aaaaaaaaaaaa.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  set("A1", "2");
  drive(save(*m));
  ::close(held);
  EXPECT_EQ(m->mode_, ModeReady) << m->errMsg;
  auto left = leftovers();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".book.qel.aaaaaaaaaaaa.tmp", ".book.qel.bbbbbbbbbbbb.tmp",
                                            ".book.qel.notmine.tmp", ".other.qel.0123456789ab.tmp"}));
}

TEST_F(Files, SaveKeepsTheFilesMode) {
  open(at("secret.qel"));
  set("A1", "1");
  drive(save(*m));
  ::chmod(at("secret.qel").c_str(), 0600);
  m->disk = diskStamp(at("secret.qel"));
  set("A1", "2");
  drive(save(*m));
  struct stat st{};
  ASSERT_EQ(::stat(at("secret.qel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(content("secret.qel").find("\"2\""), std::string::npos) << content("secret.qel");
}

TEST_F(Files, ChangedOnDiskIsAskedNeverOverwritten) {
  open(at("book.qel"));
  set("A1", "1");
  drive(save(*m));
  rewrite("book.qel", "{\"version\": 2, \"cells\": {\"A1\": \"theirs\"}}\n");
  std::string theirs = content("book.qel");
  set("A1", "2");
  drive(save(*m));
  EXPECT_EQ(content("book.qel"), theirs) << "nothing is written over another program's change";
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(m->changed);
  EXPECT_EQ(asked(), "book.qel changed on disk since it was opened.");
  EXPECT_EQ(plain(m->contextLineText()),
            "book.qel changed on disk since it was opened.    Enter  Overwrite    S  Save as    Esc  Cancel");

  // Cancel keeps both; Overwrite saves without the check.
  m->quitAfterSave = true;
  key("esc");
  EXPECT_FALSE(m->quitAfterSave);
  EXPECT_EQ(content("book.qel"), theirs);
  drive(save(*m));
  key("s");
  EXPECT_EQ(m->mode_, ModePrompt) << "Save as";
  key("esc");
  drive(save(*m));
  key("enter");
  EXPECT_NE(content("book.qel").find("\"2\""), std::string::npos);
  EXPECT_FALSE(m->changed);
  EXPECT_EQ(asked(), "");
}

// Another program renaming its file in while the save is still finishing (the folder being synced, the lock let go)
// is a change on disk as any other: the save keeps the stamp of the file it wrote, not of what the path names then.
TEST_F(Files, AFileRenamedInRightAfterTheSaveIsAskedAbout) {
  open(at("book.qel"));
  set("A1", "1");
  const std::string theirs = "{\"version\": 2, \"cells\": {\"A1\": \"theirs, renamed in after the save\"}}\n";
  {
    RenameInAfterSave other(theirs);
    drive(save(*m));
    ASSERT_TRUE(other.Renamed());
  }
  EXPECT_EQ(m->mode_, ModeReady) << m->errMsg;
  set("A1", "2");
  drive(save(*m));
  EXPECT_EQ(content("book.qel"), theirs) << "nothing is written over another program's change";
  EXPECT_TRUE(m->changed);
  EXPECT_EQ(asked(), "book.qel changed on disk since it was opened.");
}

TEST_F(Files, SaveThroughALinkKeepsTheLink) {
  fs::create_directory(at("real"));
  ASSERT_TRUE(WriteFileAtomic(at("real/book.qel"), "{}"));
  fs::create_symlink("real/book.qel", at("link.qel"));
  open(at("link.qel"));
  set("A1", "via link");
  drive(save(*m));
  EXPECT_EQ(m->mode_, ModeReady) << m->errMsg;
  EXPECT_TRUE(fs::is_symlink(at("link.qel")));
  EXPECT_NE(content("real/book.qel").find("via link"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Files, MissingOrNewlyCreatedTarget) {
  // The file was deleted meanwhile: the save writes it again without a question.
  open(at("gone.qel"));
  set("A1", "1");
  drive(save(*m));
  fs::remove(at("gone.qel"));
  set("A1", "2");
  drive(save(*m));
  EXPECT_NE(content("gone.qel").find("\"2\""), std::string::npos);
  EXPECT_EQ(asked(), "");

  // Started on a name that did not exist, which another program created since: that is a change on disk.
  open(at("later.qel"));
  set("A1", "mine");
  rewrite("later.qel", "{}");
  drive(save(*m));
  EXPECT_EQ(content("later.qel"), "{}");
  EXPECT_EQ(asked(), "later.qel changed on disk since it was opened.");
}

TEST_F(Files, FailedSaveLeavesNothingBehind) {
  // The rename fails: the target is a folder. The temporary file was written and must go again.
  fs::create_directory(at("taken.qel"));
  open(at("taken.qel"));
  set("A1", "1");
  m->quitAfterSave = true;
  bool quit = drive(saveAs(*m, m->filename, false));
  EXPECT_FALSE(quit) << "a save-and-quit that failed does not quit";
  EXPECT_FALSE(m->quitAfterSave);
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg.rfind("Couldn't save " + at("taken.qel") + ": ", 0), 0u) << m->errMsg;
  EXPECT_TRUE(m->changed);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::is_directory(at("taken.qel")));

  // The temporary file can't be made: its folder is missing.
  open(at("nowhere/book.qel"));
  set("A1", "1");
  drive(save(*m));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg.rfind("Couldn't save " + at("nowhere/book.qel") + ": ", 0), 0u) << m->errMsg;
  EXPECT_TRUE(m->errMsg.ends_with("No such file or directory")) << m->errMsg;
  EXPECT_TRUE(m->changed);
}

// A save onto a full disk says the cause and that the file is as it was, as the command line does.
TEST_F(Files, ASaveOntoAFullDiskSaysWhyAndThatTheFileIsUnchanged) {
  SmallDisk disk(at("small"));
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string book = disk.Dir() + "/d.qel";
  const std::string before = "{\"version\": 2, \"cells\": {\"A1\": \"1\"}}\n";
  ASSERT_TRUE(WriteFileAtomic(book, before));
  open(book);
  set("A1", std::string(100000, 'x'));
  drive(save(*m));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_NE(m->errMsg.find("No space left on device; the file is unchanged"), std::string::npos) << m->errMsg;
  EXPECT_TRUE(m->changed);
  EXPECT_EQ(ReadFile(book).value_or(""), before);
}

TEST_F(Files, SaveAsPromptAndNames) {
  set("A1", "1");
  drive(m->runCommand("file.save"));
  ASSERT_EQ(m->mode_, ModePrompt);
  EXPECT_EQ(m->prompt->label, "Save as:");
  EXPECT_EQ(m->entry.line.Text(), "SHEET1.qel");

  // Save and quit on a workbook without a name: Esc keeps the program running, and a later save does not quit.
  m->quitAfterSave = true;
  key("esc");
  EXPECT_FALSE(m->quitAfterSave);

  openSave(*m);
  m->entry.line.Set(at("report"));
  EXPECT_FALSE(key("enter"));
  EXPECT_EQ(m->filename, at("report.qel"));
  EXPECT_TRUE(fs::exists(at("report.qel")));
  EXPECT_FALSE(m->changed);

  // Saving under the open file's own name never asks; under another existing file's name it does.
  ASSERT_TRUE(WriteFileAtomic(at("other.qel"), "{}"));
  drive(saveAsFile(*m, at("report")));
  EXPECT_EQ(asked(), "");
  drive(saveAsFile(*m, at("other")));
  EXPECT_EQ(asked(), "other.qel exists.");
  EXPECT_EQ(plain(m->contextLineText()), "other.qel exists.    Enter  Replace    Esc  Cancel");
  key("esc");
  EXPECT_EQ(content("other.qel"), "{}");
  drive(saveAsFile(*m, at("other")));
  key("enter");
  EXPECT_EQ(m->filename, at("other.qel"));
  EXPECT_NE(content("other.qel"), "{}");
}

TEST_F(Files, SaveAndQuitQuitsOnlyAfterTheSave) {
  open(at("book.qel"));
  set("A1", "1");
  EXPECT_FALSE(key("ctrl+q"));
  EXPECT_EQ(asked(), "You have unsaved changes.");
  EXPECT_TRUE(key("enter"));
  EXPECT_TRUE(fs::exists(at("book.qel")));

  // Untitled: the answer opens "Save as:"; Esc there keeps the program running.
  open("");
  set("A1", "1");
  key("ctrl+q");
  EXPECT_FALSE(key("enter"));
  ASSERT_EQ(m->mode_, ModePrompt);
  m->entry.line.Set(at("named"));
  EXPECT_TRUE(key("enter")) << "the save under the typed name quits";
  EXPECT_TRUE(fs::exists(at("named.qel")));
}

// Opening another file or starting anew drops the workbook shown: unsaved changes are asked about first, once.
// Save saves and goes on (the prompt opens, or the workbook starts anew), as "Save and quit" quits; Discard goes
// on and an .xlsx opened after it is not asked about again; Esc leaves everything as it was.
TEST_F(Files, OpenAndNewAskOnceBeforeDroppingUnsavedChanges) {
  // The program attaches the XLSX reader at its start and this library never does: the rows that open an .xlsx
  // run in a child of their own, so that the other tests see the library as it is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->Sheet(0)->Set({1, 1}, "there"));
  ASSERT_TRUE(sheet::Save(*wb, at("other.qel")));
  enum Then { New, OpenQel, OpenXlsx };
  struct row {
    Then then;
    const char* key;
  };
  auto run = [&](const row& r) {
    const char* names[] = {"file.new", "open .qel", "open .xlsx"};
    SCOPED_TRACE(std::string(names[r.then]) + ", " + r.key);
    const std::string saved = r.key == std::string("enter") ? "kept" : "before";
    {
      auto first = sheet::NewBook();
      ASSERT_TRUE(first->Sheet(0)->Set({0, 0}, "before"));
      ASSERT_TRUE(sheet::Save(*first, at("book.qel")));
    }
    open(at("book.qel"));
    set("A1", "kept");
    if (r.then == New) {
      drive(m->runCommand("file.new"));  // as File › New runs it
    } else {
      key("ctrl+o");
    }
    ASSERT_EQ(asked(), "You have unsaved changes.");
    key(r.key);
    auto back = sheet::Open(at("book.qel"));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->Value({0, 0}).Str, saved) << "the file holds the changes only when saved";
    if (r.key == std::string("esc")) {
      EXPECT_EQ(m->mode_, ModeReady);
      EXPECT_EQ(m->filename, at("book.qel"));
      EXPECT_EQ(m->sheet->Value({0, 0}).Str, "kept");
      EXPECT_TRUE(m->changed);
      return;
    }
    if (r.then == New) {
      EXPECT_EQ(asked(), "");
      EXPECT_EQ(m->filename, "") << "started anew";
      EXPECT_EQ(m->sheet->Value({0, 0}).Kind, value::KindEmpty);
      EXPECT_FALSE(m->changed);
      return;
    }
    ASSERT_EQ(m->mode_, ModePrompt) << "the Open prompt follows at once";
    m->entry.line.Set(at(r.then == OpenQel ? "other" : "other.xlsx"));
    key("enter");
    EXPECT_EQ(asked(), "") << "no second question";
    EXPECT_EQ(r.then == OpenQel ? m->filename : m->xfer.Source, at(r.then == OpenQel ? "other.qel" : "other.xlsx"));
    EXPECT_EQ(m->sheet->Value({1, 1}).Str, "there") << m->errMsg;
  };
  for (const row& r : {row{New, "enter"}, row{New, "d"}, row{New, "esc"}, row{OpenQel, "enter"}, row{OpenQel, "d"},
                       row{OpenQel, "esc"}})
    run(r);
  EXPECT_EXIT(
      {
        fileio::AttachXLSX();
        if (!fileio::Export(Ctx::Background(), at("other.xlsx"), fileio::KindXLSX, *fileio::SnapBook(*wb->Sheet(0)),
                            ""))
          std::exit(2);
        for (const row& r : {row{OpenXlsx, "enter"}, row{OpenXlsx, "d"}, row{OpenXlsx, "esc"}}) run(r);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A save that does not happen opens nothing: Esc at the name of an untitled workbook, or a save that fails.
TEST_F(Files, OpenWaitsForTheSaveItAskedFor) {
  open("");
  set("A1", "kept");
  drive(m->runCommand("file.new"));
  key("enter");
  ASSERT_EQ(m->mode_, ModePrompt) << "an untitled workbook asks its name first";
  key("esc");
  EXPECT_EQ(m->sheet->Value({0, 0}).Str, "kept");
  EXPECT_EQ(m->afterSave, nullptr);
  // A later save by Ctrl+S starts nothing anew.
  drive(m->runCommand("file.saveas"));
  m->entry.line.Set(at("named"));
  key("enter");
  EXPECT_TRUE(fs::exists(at("named.qel")));
  EXPECT_EQ(m->sheet->Value({0, 0}).Str, "kept");

  // The folder of the file is gone: the save fails, for root too.
  open(at("gone/book.qel"));
  set("A1", "kept");
  key("ctrl+o");
  key("enter");
  EXPECT_EQ(m->mode_, ModeError) << "the save failed";
  EXPECT_TRUE(m->changed);
  EXPECT_EQ(m->afterSave, nullptr);
  EXPECT_NE(m->mode_, ModePrompt) << "no Open prompt after a failed save";
}

TEST_F(Files, EditWhileSavingStaysUnsaved) {
  open(at("book.qel"));
  set("A1", "1");
  tui::Cmd pending = save(*m);
  set("A2", "2");
  drive(pending);
  EXPECT_TRUE(m->changed) << "the edit made while the save finished is not in the file";
}

TEST_F(Files, OpenReplacesTheWorkbook) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->Sheet(0)->Set({1, 1}, "there"));
  ASSERT_TRUE(sheet::Save(*wb, at("other.qel")));

  open(at("book.qel"));
  set("A1", "unsaved");
  m->selectRect({0, 0}, {2, 2});
  m->prefs.vim = true;
  drive(openFile(*m, at("other")));
  EXPECT_EQ(m->filename, at("other.qel"));
  EXPECT_EQ(m->sheet->Value({1, 1}).Str, "there");
  EXPECT_FALSE(m->changed);
  EXPECT_FALSE(m->selecting) << "the selection belongs to the old workbook";
  EXPECT_TRUE(m->prefs.vim) << "preferences stay";
  EXPECT_EQ(m->width, 80);
  EXPECT_EQ(m->disk, diskStamp(at("other.qel")));

  drive(openFile(*m, at("nothere")));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg.rfind("Couldn't open " + at("nothere.qel") + ": ", 0), 0u) << m->errMsg;
  EXPECT_EQ(m->filename, at("other.qel")) << "the open workbook stays";

  {
    TestFifo fifo(at("f.qel"));
    ASSERT_TRUE(fifo.Made());
    drive(openFile(*m, at("f")));
    EXPECT_EQ(m->mode_, ModeError);
    EXPECT_EQ(m->errMsg.rfind("Couldn't open " + at("f.qel") + ": ", 0), 0u) << m->errMsg;
    EXPECT_TRUE(m->errMsg.ends_with("f.qel isn't a regular file")) << m->errMsg;
    EXPECT_EQ(m->filename, at("other.qel"));
  }

  drive(m->runCommand("file.new"));
  EXPECT_EQ(m->filename, "");
  EXPECT_EQ(m->sheet->Value({1, 1}).Str, "");
}

TEST_F(Files, OpenPromptListsTheFolder) {
  fs::create_directory(at("odd[1]*"));
  for (const char* n : {"odd[1]*/b.qel", "odd[1]*/a.qel", "odd[1]*/.hidden.qel", "odd[1]*/notes.txt"})
    ASSERT_TRUE(WriteFileAtomic(at(n), "{}"));
  tui::Msg msg = listFilesCmd(*m, at("odd[1]*"))();
  ASSERT_TRUE(msg.Is<filesMsg>());
  EXPECT_EQ(msg.As<filesMsg>()->names, (std::vector<std::string>{"a.qel", "b.qel"}));
  drive(m->runCommand("file.open"));
  ASSERT_EQ(m->mode_, ModePrompt);
  EXPECT_EQ(m->prompt->label, "Open file:");
  m->Update(msg);
  EXPECT_EQ(m->prompt->files, (std::vector<std::string>{"a.qel", "b.qel"}));
}

// A save's command split into its two halves: the save itself and the watch that tells the screen of a wait.
struct saveHalves {
  tui::Msg batch;
  tui::Cmd save, watch;
};
saveHalves halves(tui::Cmd c) {
  saveHalves h{c(), {}, {}};
  auto* cmds = tui::NestedCmds(h.batch);
  if (cmds && cmds->size() == 2) {
    h.save = (*cmds)[0];
    h.watch = (*cmds)[1];
  }
  return h;
}

// Another program holding the file's write lock, as the command line and agents hold it from their read to their
// save: the screen's save waits for it with a word, and never writes over it. Esc ends the wait with the workbook
// still unsaved; a lock let go without a change lets the save through; one let go after a change asks.
TEST_F(Files, AnotherWritersLockMakesTheSaveWaitAndSeeWhatItLeft) {
  open(at("book.qel"));
  set("A1", "1");
  drive(save(*m));
  ASSERT_FALSE(m->changed);
  struct Case {
    const char* name;
    bool theyWrite, esc;
  } cases[] = {{"esc", false, true}, {"let go unchanged", false, false}, {"let go changed", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = content("book.qel");
    auto other = headless::OpenLocked(at("book.qel"), false);
    ASSERT_TRUE(other) << other.error().Message();
    set("A1", c.name);
    saveHalves h = halves(save(*m));
    ASSERT_TRUE(h.save && h.watch);
    std::optional<tui::Msg> got;
    std::jthread saving([&] { got = h.save(); });
    EXPECT_TRUE(h.watch().Is<saveWaitMsg>()) << "the watch answers once the lock is found held";
    EXPECT_EQ(saveWaitsFor(*m), "Saving book.qel waits for another program that is changing it…");
    EXPECT_EQ(content("book.qel"), before);
    if (c.esc) {
      key("esc");
    } else {
      if (c.theyWrite) {
        ASSERT_TRUE(other->Book->Sheet(0)->Set(formula::Addr{7, 1}, "agent"));
        ASSERT_TRUE(other->Save());
      }
      other->Lock.reset();
    }
    saving.join();
    other = std::unexpected(Error("let go"));
    ASSERT_TRUE(got);
    drive(m->Update(*got).cmd);
    EXPECT_FALSE(saveWaitsFor(*m));
    EXPECT_TRUE(leftovers().empty());
    if (c.esc) {
      EXPECT_EQ(m->note, "Stopped waiting for another program to finish with book.qel: nothing was saved");
      EXPECT_TRUE(m->changed);
      EXPECT_EQ(content("book.qel"), before);
    } else if (c.theyWrite) {
      EXPECT_EQ(asked(), "book.qel changed on disk since it was opened.");
      EXPECT_NE(content("book.qel").find("agent"), std::string::npos) << "their write stays";
      EXPECT_TRUE(m->changed);
      key("esc");
    } else {
      EXPECT_EQ(m->mode_, ModeReady) << m->errMsg;
      EXPECT_FALSE(m->changed);
      EXPECT_NE(content("book.qel").find(c.name), std::string::npos);
    }
  }
}

// A session that ends (a server told to stop) after its save renamed the file but before the result's message
// reached it knows the file holds its work, and keeps no copy of it as unsaved.
TEST_F(Files, ASessionEndingBeforeTheSavedMessageKnowsItSaved) {
  open(at("book.qel"));
  set("A1", "kept");
  {
    saveHalves h = halves(save(*m));
    ASSERT_TRUE(h.save);
    EXPECT_TRUE(h.save().Is<savedMsg>());
  }
  EXPECT_TRUE(m->changed) << "the message never arrived";
  m->FinishSaves();
  EXPECT_FALSE(m->changed);
  EXPECT_FALSE(m->Unsaved());
  EXPECT_EQ(m->disk, diskStamp(at("book.qel")));
}

// In a served root, a folder on the way to the file swapped for a link out of the root after the name was
// resolved: the save writes nothing outside, the workbook nor a temporary, and says why.
TEST_F(Files, AServedSaveStaysInsideWhenItsFolderBecomesALinkOut) {
  const std::string root = fs::canonical(dir_).string();
  char tmpl[] = "/tmp/qel-files-out-XXXXXX";
  const std::string outside = fs::canonical(::mkdtemp(tmpl)).string();
  fs::create_directories(root + "/sub");
  open("sub/book.qel");
  m->root = root;
  set("A1", "inside");
  auto resolved = m->path("save", "sub/book.qel");
  ASSERT_TRUE(resolved);
  fs::rename(root + "/sub", root + "/real");
  fs::create_directory_symlink(outside, root + "/sub");
  drive(saveCmd(*m, *resolved, "sub/book.qel", std::nullopt));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg, "Couldn't save sub/book.qel: outside the served directory (link)");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(m->changed);

  // A second process swaps the folder and the link back and forth while the workbook is saved again and again:
  // whichever way each save goes, nothing lands outside.
  fs::remove(root + "/sub");
  fs::rename(root + "/real", root + "/sub");
  const std::string loop = "cd " + root + " && while [ ! -e stop ]; do mv sub real && ln -s " + outside +
                           " sub && rm sub && mv real sub; done";
  std::string pid = ui::shellOutput("sh -c '" + loop + "' >/dev/null 2>&1 & echo $!");
  int saved = 0, refused = 0;
  for (int i = 0; i < 150; ++i) {
    set("A2", std::to_string(i));
    m->mode_ = ModeReady;
    m->errMsg.clear();
    drive(saveAs(*m, "sub/book.qel", false));
    if (m->mode_ == ModeError) {
      ++refused;
      EXPECT_EQ(m->errMsg.find(root), std::string::npos) << m->errMsg;
      EXPECT_EQ(m->errMsg.find("/proc/"), std::string::npos) << m->errMsg;
    } else {
      ++saved;
    }
  }
  std::ofstream(root + "/stop") << "";
  ASSERT_TRUE(ui::waitUntil([&] { return ::kill(std::stoi(pid), 0) != 0; }));
  EXPECT_TRUE(fs::is_empty(outside)) << "a save wrote outside the root";
  EXPECT_EQ(saved + refused, 150);
  fs::remove_all(outside);
}

// Another spelling of the open file's name, typed in Save as or after :w, names the open file: it is checked for
// changes on disk as the name itself is, so that what another writer saved meanwhile is asked about, never written
// over without a word (nor after a question whether to replace some other file).
TEST_F(Files, AnotherSpellingOfTheOpenFileIsCheckedForChangesOnDisk) {
  const std::string root = fs::canonical(dir_).string();
  fs::create_directories(root + "/sub");
  struct Case {
    bool served;
    std::string typed;
  } cases[] = {{true, "./book.qel"}, {true, "sub/../book"}, {false, root + "/./book.qel"},
               {false, root + "/sub/../book.qel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    fs::remove(root + "/book.qel");
    open(c.served ? "book.qel" : root + "/book.qel");
    if (c.served) m->root = root;
    set("A1", "mine");
    drive(save(*m));
    ASSERT_FALSE(m->changed) << m->errMsg;
    {
      auto other = headless::OpenLocked(root + "/book.qel", false);
      ASSERT_TRUE(other) << other.error().Message();
      ASSERT_TRUE(other->Book->Sheet(0)->Set(*formula::ParseAddr("B1"), "agent"));
      ASSERT_TRUE(other->Save());
    }
    set("A1", "mine again");
    drive(saveAsFile(*m, c.typed));
    EXPECT_EQ(asked(), "book.qel changed on disk since it was opened.");
    EXPECT_NE(content("book.qel").find("agent"), std::string::npos) << "their write stays";
    EXPECT_TRUE(m->changed);
    EXPECT_TRUE(leftovers().empty());
    key("esc");
  }
}

TEST_F(Files, ConfinedNamesAreRefused) {
  m->root = dir_;
  drive(saveAs(*m, "../escape.qel", false));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_EQ(m->errMsg.rfind("Couldn't save ../escape.qel: outside the served directory", 0), 0u) << m->errMsg;
  EXPECT_EQ(m->errMsg.find(dir_), std::string::npos) << "the root is scrubbed";
  EXPECT_FALSE(fs::exists(dir_ + "/../escape.qel"));
}

}  // namespace
}  // namespace qel::ui
