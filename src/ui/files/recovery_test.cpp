// Kept work on a real folder: keys, names, limits, the offer and the restore.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/file.h"
#include "headless/file.h"
#include "sheet/workbook.h"
#include "ui/calcwatch.h"
#include "ui/files/recovery.h"
#include "ui/files/files.h"
#include "ui/testing_internal.h"
#include "ui/tmux_testing.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// Runs the keeping of unsaved work on real folders under /tmp, from the key of a path to the save
// of restored work. Most tests type a cell so the model has work to keep, call Recover, then look
// at the folder or start a second model on the same recovery folder and workbook name, as a next
// session would. That second model gets the work through the kept files, not from the first model.
// An offer has to open its overlay before keys are pressed, because those keys are the answer to
// it.
TEST(RecoveryKey, Forms) {
  struct Case {
    std::string path, key;
  } cases[] = {
      {"", "(untitled)"},
      {"/home/ann/book.qel", "%2Fhome%2Fann%2Fbook"},
      {"/home/ann/./x/../book.csv", "%2Fhome%2Fann%2Fbook"},
      {"C:\\Users\\ann\\book.qel", "C:%2FUsers%2Fann%2Fbook"},
      {"C:/Users/ann/book.qel", "C:%2FUsers%2Fann%2Fbook"},
      {"/a b/été.qel", "%2Fa%20b%2F%C3%A9t%C3%A9"},
      {"/keep-_.~$&+:=@", "%2Fkeep-_"},
  };
  for (const Case& c : cases) EXPECT_EQ(recoveryKey(c.path), c.key) << c.path;
  // The characters kept as they are need a name whose last dot starts the extension. In the row
  // before, the last dot sits inside the name, so the cut takes everything from it on and leaves
  // "keep-_".
  EXPECT_EQ(recoveryKey("/x/keep-_~$&+:=@.qel"), "%2Fx%2Fkeep-_~$&+:=@");

  // Without its extension the path encodes to 303 characters: "%2F" and 300 times "a". That is
  // over 200, so the key becomes 16 hex digits, "-" and the last 200 - 17 = 183 characters.
  std::string longPath = "/" + std::string(300, 'a') + ".qel";
  std::string key = recoveryKey(longPath);
  EXPECT_EQ(key.size(), 200u);
  EXPECT_EQ(key[16], '-');
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_EQ(key.substr(17), std::string(183, 'a'));
}

class Kept : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the name it made in place of the X's.
    char tmpl[] = "/tmp/qel-kept-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The folder is named but not created: Recover has to make it, parents included, and the test
    // of modes depends on that.
    f_.m->prefs.RecoveryDir = dir_ + "/cfg/recovery";
    f_.m->filename = dir_ + "/book.qel";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void typeCell(std::string_view text) {
    f_.type(text);
    f_.keys({"enter"});
  }
  std::string folder() { return dir_ + "/cfg/recovery"; }
  std::string dir_;
  fixture f_;
};

TEST_F(Kept, OnlyChangedWorkWithCellsOrMacrosIsWorthKeeping) {
  auto wb = sheet::NewBook();
  auto m = Model::New(wb->Sheet(0), "");
  EXPECT_FALSE(m->Unsaved());
  m->changed = true;
  EXPECT_FALSE(m->Unsaved()) << "a changed but empty workbook";
  // Macros alone count as work: this workbook still has no cell with a value.
  wb->SetMacros({sheet::Macro{}});
  EXPECT_TRUE(m->Unsaved());
  EXPECT_FALSE(f_.m->Unsaved()) << "nothing typed since it was opened";
  typeCell("7");
  EXPECT_TRUE(f_.m->Unsaved());
}

TEST_F(Kept, NamesInOneSecondModesAndTheLimitOfThree) {
  typeCell("7");
  // A fixed time puts both calls in the same second. The first file then takes the plain name and
  // the second finds it taken and gets "-2".
  auto t = std::chrono::system_clock::from_time_t(1790000000);
  auto first = f_.m->Recover(t);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = f_.m->Recover(t);
  ASSERT_TRUE(second);
  std::string key = recoveryKey(dir_ + "/book.qel");
  std::string name = fs::path(*first).filename().string();
  EXPECT_TRUE(name.starts_with(key + "-")) << name;
  // Dropping the 4 characters of ".qel" leaves the base that the counter is added to.
  EXPECT_EQ(fs::path(*second).filename().string(), name.substr(0, name.size() - 4) + "-2.qel");
  struct stat st{};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Two later seconds make four files, one over the limit. Pruning goes by time and then counter,
  // and a name without a counter counts as 0, so the first file sorts before "-2" and is the one
  // deleted.
  f_.m->Recover(t + std::chrono::seconds(1));
  f_.m->Recover(t + std::chrono::seconds(2));
  std::vector<recoveryFile> left = recoveries(folder(), key);
  ASSERT_EQ(left.size(), 3u) << "the oldest beyond three go";
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_EQ(left[0].path, *second);
  EXPECT_EQ(left[0].n, 2);

  // The same workbook under another extension shares the key; other names and links are not its files.
  ASSERT_TRUE(WriteFileAtomic(folder() + "/" + key + "-20260101-000000.qel.tmp", ""));
  // The "x" comes before the dash, so the name doesn't start with this key and "-". The ".tmp"
  // name above does, but fails the pattern for the rest of the name.
  ASSERT_TRUE(WriteFileAtomic(folder() + "/" + key + "x-20260101-000000.qel", ""));
  // The link's name is well formed and newer than the rest; it is left out because the listing
  // uses lstat and takes regular files only.
  fs::create_symlink(left[2].path, folder() + "/" + key + "-20270101-000000.qel");
  EXPECT_EQ(recoveries(folder(), key).size(), 3u);
  EXPECT_EQ(recoveries(folder(), recoveryKey(dir_ + "/book.csv")).size(), 3u);
}

TEST_F(Kept, TheHundredthInOneSecondFails) {
  typeCell("7");
  auto t = std::chrono::system_clock::from_time_t(1790000000);
  auto first = f_.m->Recover(t);
  ASSERT_TRUE(first);
  std::string base = first->substr(0, first->size() - 4);
  // The names are filled by hand because Recover prunes to three after each write, which would
  // free the early names again. With the plain name and "-2" to "-99" taken, all 99 attempts find
  // a file.
  for (int n = 2; n <= 99; ++n) ASSERT_TRUE(WriteFileAtomic(base + "-" + std::to_string(n) + ".qel", ""));
  auto last = f_.m->Recover(t);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().Message(), "too many recovery files this second");
}

TEST_F(Kept, WithoutAFolderNothingIsKept) {
  typeCell("7");
  f_.m->prefs.RecoveryDir = "";
  auto r = f_.m->Recover(std::chrono::system_clock::now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "this session keeps no recovery files");
}

TEST_F(Kept, ServedSessionsKeepInTheirRootAndRefuseALink) {
  typeCell("7");
  // A root takes precedence over the RecoveryDir that SetUp filled in. The name is then keyed as
  // it stands, not made absolute, and the path returned is relative to the root.
  f_.m->root = dir_;
  f_.m->filename = "book.qel";
  auto r = f_.m->Recover(std::chrono::system_clock::now());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->starts_with(".qel-recovery/" + recoveryKey("book.qel") + "-")) << *r;
  EXPECT_TRUE(fs::exists(dir_ + "/" + *r));

  fs::remove_all(dir_ + "/.qel-recovery");
  fs::create_directory(dir_ + "/elsewhere");
  // The link leads to a real directory, so mkdir reports EEXIST, which is accepted. The refusal
  // comes from the lstat after it, which sees the link itself.
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/.qel-recovery");
  auto refused = f_.m->Recover(std::chrono::system_clock::now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), ".qel-recovery isn't a directory");
}

TEST_F(Kept, TheOfferRestoresDiscardsOrWaits) {
  typeCell("restored");
  auto t = std::chrono::system_clock::now();
  auto older = f_.m->Recover(t - std::chrono::hours(1));
  auto newest = f_.m->Recover(t);
  ASSERT_TRUE(older && newest);

  fixture g;
  g.m->prefs.RecoveryDir = folder();
  g.m->filename = dir_ + "/book.qel";
  g.m->OfferKept();
  // No command comes back even when there is an offer: the overlay is opened directly on the
  // model.
  EXPECT_FALSE(startOpenCmd(*g.m));
  ASSERT_TRUE(g.m->overlay);
  EXPECT_NE(plain(g.m->contextLineText()).find("Unsaved changes to book.qel were kept."), std::string::npos)
      << plain(g.m->contextLineText());
  EXPECT_TRUE(g.m->overlay->Status().first.starts_with("Kept ")) << g.m->overlay->Status().first;
  g.keys({"esc"});
  EXPECT_FALSE(g.m->overlay);
  EXPECT_TRUE(fs::exists(*newest)) << "Later leaves it";
  // The first call cleared offerKept, so this one returns before it looks for kept files. The
  // offers below therefore call offerRecovery directly.
  EXPECT_FALSE(startOpenCmd(*g.m)) << "the offer is made once a start";

  offerRecovery(*g.m, g.m->filename);
  g.keys({"d"});
  EXPECT_EQ(g.m->note, "Deleted the kept changes to book.qel");
  EXPECT_FALSE(fs::exists(*newest));
  EXPECT_TRUE(fs::exists(*older)) << "only the newest goes";

  // With the newest deleted, the older file is now the last in the sorted list and becomes the one
  // offered.
  offerRecovery(*g.m, g.m->filename);
  // The restore resets the model and then puts this stamp back, so that the next save still
  // compares with the file as it was opened.
  stamp disk = g.m->disk;
  // Read within the key's update, as a recalculation runs: the keys after it find the restored workbook.
  EXPECT_FALSE(g.keys({"enter"}));
  EXPECT_EQ(g.m->note, "Restored the kept changes; save to keep them");
  EXPECT_EQ(g.m->filename, dir_ + "/book.qel") << "the workbook keeps its own name";
  EXPECT_TRUE(g.m->changed);
  EXPECT_EQ(g.m->recovered, *older);
  EXPECT_EQ(g.m->disk, disk);
  EXPECT_EQ(g.m->sheet->Value({0, 0}).Str, "restored");
  EXPECT_TRUE(fs::exists(*older)) << "the kept file stays until a save";
}

// Work kept when a session ended, restored after another writer (an agent, qel set) saved the file, while the
// session ran or after it ended: the restored workbook lacks that writer's change, so the save asks before it writes
// over it. Without another write the save goes ahead as after any restore.
TEST_F(Kept, ASaveOfRestoredWorkAsksWhenTheFileWasWrittenSinceTheWorkItKept) {
  const std::string book = dir_ + "/book.qel";
  enum { duringSession, afterSession, nobody };
  for (int when : {duringSession, afterSession, nobody}) {
    SCOPED_TRACE(when);
    // Files kept by an earlier pass would otherwise be listed beside this pass's file and could be
    // the ones offered.
    fs::remove_all(folder());
    ASSERT_TRUE(WriteFileAtomic(book, "{\"version\": 2, \"cells\": {\"A1\": \"saved\"}}\n"));
    f_.m->disk = diskStamp(book);  // as the open of the file sets it
    typeCell("kept");
    // Another writer's save, on a clock tick past the file the session read.
    auto theyWrite = [&] {
      // The write is part of the condition, so a try that leaves the modification time unchanged
      // saves again. The restore compares times with a strict "greater than", and an equal time
      // would not count as a later write.
      ASSERT_TRUE(ui::waitUntil([&] {
        auto other = headless::OpenLocked(book, false);
        if (!other || !other->Book->Sheet(0)->Set(*formula::ParseAddr("B1"), "agent") || !other->Save()) return false;
        return diskStamp(book).mod != f_.m->disk.mod;
      }));
    };
    if (when == duringSession) theyWrite();
    // The kept file is dated with the stamp the session read, not with the time of this call. Say
    // the read was at 100, their write at 150 and this call at 200: dated 100, the kept file is
    // older than their write. Dated 200 it would look newer, and the save would go over their
    // change.
    auto kept = f_.m->Recover(std::chrono::system_clock::now());
    ASSERT_TRUE(kept) << kept.error().Message();
    if (when == afterSession) theyWrite();

    fixture g;
    g.m->prefs.RecoveryDir = folder();
    g.m->filename = book;
    // This stamp already includes their write, so by itself it would match the file at the save.
    // The question arises because the restore swaps it for an empty stamp when the kept file is
    // older.
    g.m->disk = diskStamp(book);
    offerRecovery(*g.m, g.m->filename);
    EXPECT_FALSE(g.keys({"enter"}));
    ASSERT_EQ(g.m->sheet->Value({0, 0}).Str, "kept");
    drive(*g.m, save(*g.m));
    const std::string now = ReadFile(book).value_or("");
    if (when != nobody) {
      EXPECT_NE(plain(g.m->contextLineText()).find("book.qel changed on disk since it was opened."),
                std::string::npos)
          << plain(g.m->contextLineText());
      EXPECT_NE(now.find("agent"), std::string::npos) << "their write stays";
      EXPECT_TRUE(g.m->changed);
      EXPECT_TRUE(fs::exists(*kept));
    } else {
      EXPECT_EQ(g.m->mode_, ModeReady) << g.m->errMsg;
      EXPECT_NE(now.find("kept"), std::string::npos) << now;
      EXPECT_FALSE(g.m->changed);
      EXPECT_FALSE(fs::exists(*kept)) << "the save takes the kept file";
    }
  }
}

// A restore stopped while it reads (Esc, or the program's end) leaves the workbook as it was and the kept file for
// the next offer.
TEST_F(Kept, AStoppedRestoreLeavesTheWorkbookAndTheKeptFile) {
  typeCell("kept");
  auto kept = f_.m->Recover(std::chrono::system_clock::now());
  ASSERT_TRUE(kept);

  fixture g;
  g.m->prefs.RecoveryDir = folder();
  g.m->filename = dir_ + "/book.qel";
  std::string before = g.m->sheet->Value({0, 0}).String();
  offerRecovery(*g.m, g.m->filename);
  // Stopped before Enter, so the restore starts with a stop already requested. The stop is checked
  // before the result of the read is used, which makes this a cancelled restore and not a failed
  // one.
  g.m->calcWatch->Halt();
  EXPECT_FALSE(g.keys({"enter"}));
  EXPECT_EQ(g.m->note, "Restore cancelled; the kept changes are offered again next time");
  EXPECT_EQ(g.m->sheet->Value({0, 0}).String(), before);
  EXPECT_FALSE(g.m->changed);
  EXPECT_TRUE(g.m->recovered.empty());
  EXPECT_TRUE(fs::exists(*kept));
}

TEST_F(Kept, ABadKeptFileFailsTheRestore) {
  ASSERT_TRUE(MakeDirs(folder(), 0700));
  // The offer goes by the name and never opens the file, so a well-formed name is enough to get
  // asked. The content is first read on Enter.
  std::string bad = folder() + "/" + recoveryKey(dir_ + "/book.qel") + "-20260101-000000.qel";
  ASSERT_TRUE(WriteFileAtomic(bad, "not a workbook"));
  offerRecovery(*f_.m, f_.m->filename);
  EXPECT_FALSE(f_.keys({"enter"}));
  EXPECT_EQ(f_.m->mode_, ModeError);
  EXPECT_TRUE(f_.m->errMsg.starts_with("Couldn't restore the kept changes: ")) << f_.m->errMsg;
}

}  // namespace
}  // namespace qel::ui
