// Linked data in the UI model: the path rules of stored links, free sheet names, followers of linked files and
// the trust question, the linked-file commands, and linked sources on their own screen with the source commands,
// over real files in a temporary folder.

#include "ui/links/linkcmds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ctx.h"
#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "macro/trust.h"
#include "parquet/testwriter.h"
#include "sheet/chart/chart.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/edit/errorbox.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/links/sourcejobs.h"
#include "ui/links/sourcecmds.h"
#include "ui/links/srcscreen.h"
#include "ui/tables/pivot/pivot.h"
#include "ui/testing_internal.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/widgets/picker/picker.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;
namespace pw = parquet::testwriter;

// The rule looks at the path's text alone; none of these files exist. "a/../x.csv" folds back to
// x.csv and stays inside, "a/../../x.csv" ends one folder up, and "..x" is an ordinary folder name
// that merely starts with two dots.
TEST(LinkPaths, OutsideTheFolder) {
  for (auto [path, want] : std::initializer_list<std::pair<const char*, bool>>{
           {"data.csv", false}, {"data/x.csv", false}, {"./data.csv", false}, {"a/../x.csv", false},
           {"../data.csv", true}, {"a/../../x.csv", true}, {"..", true}, {"/tmp/x.csv", true}, {"..x/y.csv", false}})
    EXPECT_EQ(outside(path), want) << path;
}

// linkNameIn and linkPath work in opposite directions. Saving a workbook elsewhere applies both:
// the stored path is resolved against the old workbook name, then stored again relative to the new
// one.
TEST(LinkPaths, StoredFormsAndRebase) {
  EXPECT_EQ(linkNameIn("data.csv", "A/book.qel"), "A/data.csv");
  // The join gives A/../x/data.csv, which is cleaned to x/data.csv.
  EXPECT_EQ(linkNameIn("../x/data.csv", "A/book.qel"), "x/data.csv");
  EXPECT_EQ(linkNameIn("/abs/data.csv", "A/book.qel"), "/abs/data.csv");
  EXPECT_EQ(linkNameIn("data.csv", "book.qel"), "data.csv");
  // Saving A/book.qel as B/book.qel: a stored file of A's folder is reached from B.
  EXPECT_EQ(linkPath(linkNameIn("data.csv", "A/book.qel"), "B/book.qel"), "../A/data.csv");
  EXPECT_EQ(linkPath("A/sub/data.csv", "A/book.qel"), "sub/data.csv");
  // With absolute workbook names, a file outside the new folder is stored whole; one inside stays relative.
  EXPECT_EQ(linkPath(linkNameIn("data.csv", "/w/A/book.qel"), "/w/B/book.qel"), "/w/A/data.csv");
  EXPECT_EQ(linkPath("/w/B/in/data.csv", "/w/B/book.qel"), "in/data.csv");
  EXPECT_EQ(linkPath("/abs/data.csv", "B/book.qel"), "/abs/data.csv") << "an absolute path stays absolute";
}

// Covers each step of freeSheetName: forbidden characters become underscores, a taken name gets a
// number, blanks fall back to "Linked", forty characters are cut to 28, and outer spaces go.
TEST(LinkNames, FreeSheetNames) {
  auto wb = SampleBook(1, 1, 1);
  std::string taken = wb->Sheet(0)->Name();
  std::string forty(40, 'x');
  for (auto [in, want] : std::initializer_list<std::pair<std::string, std::string>>{
           {"sales:2024/Q1", "sales_2024_Q1"},
           {taken, taken + " 2"},
           {"   ", "Linked"},
           {forty, std::string(28, 'x')},
           {"  log  ", "log"}})
    EXPECT_EQ(freeSheetName(*wb, in), want) << in;
}

// A model over a sample workbook whose root is a fresh temporary folder, with the computer's
// identity and the poll timer preset so that nothing depends on the machine or the clock. Helpers
// come in two kinds: key, type and pick also run the commands that result, while press and typed
// drop them.
class Linked : public ::testing::Test {
 protected:
  void SetUp() override {
    // Regions and links are attached before the workbook is made. TearDown detaches them in
    // reverse order, after the workbook is gone.
    sheet::AttachRegions();
    sheet::AttachLinks();
    // mkdtemp writes the unique name over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qel-linkui-XXXXXX";
    dir_ = mkdtemp(tmpl);
    wb_ = SampleBook(3, 2, 1);
    // The workbook name has no folder, so a stored link such as log.csv is found directly in the
    // root.
    m = Model::New(wb_->Sheet(0), "book.qel");
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    // Tests below rely on this size: the 17 visible source rows and the scroll bar at column 99
    // follow from 100 by 24.
    m->Update(tui::Msg(tui::WindowSizeMsg{100, 24}));
    m->root = dir_;
    linkState& st = links(m->linked);
    st.machine = "0123456789abcdef0123456789abcdef";  // this computer, without reading a configuration folder
    st.machineRead = true;
    st.ticking = true;  // no poll timer, so that driving a command ends
  }
  void TearDown() override {
    // The sources are closed while the model still exists, the model goes before the workbook it
    // shows, and the folder is removed last, when nothing here uses its files any more.
    closeSources(*m);
    m.reset();
    wb_.reset();
    sheet::DetachLinks();
    sheet::DetachRegions();
    fs::remove_all(dir_);
  }

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view text) { std::ofstream(at(name)) << text; }
  bool drive(tui::Cmd c) { return ui::drive(*m, std::move(c)); }
  bool key(std::string_view name) { return drive(m->Update(tui::Msg(keyPress(name))).cmd); }
  // Sends one key at a time. The space bar has a key name of its own, so a blank can't be sent as
  // a character.
  void type(std::string_view text) {
    for (char ch : text) key(ch == ' ' ? std::string("space") : std::string(1, ch));
  }
  // A key whose follow-up commands are dropped: once a linked file is followed, its timers never run out.
  void press(std::string_view name) { (void)m->Update(tui::Msg(keyPress(name))); }
  void typed(std::string_view text) {
    for (char ch : text) press(ch == ' ' ? std::string("space") : std::string(1, ch));
  }
  bool enabled(std::string_view id) { return pkg().find(id)->available(*m); }
  // The text of the open question, or "" when there is no overlay or it is of another kind.
  // Comparing with "" therefore checks that nothing was asked.
  std::string asked() const {
    auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get());
    return b ? b->Msg : "";
  }
  // Null when no picker is open, so callers assert it before using it.
  picker::Picker* open() const { return dynamic_cast<picker::Picker*>(m->overlay.get()); }
  void pick(std::string_view title) {
    auto* p = open();
    ASSERT_TRUE(p) << "no picker open";
    for (const picker::Item& it : p->Items())
      if (it.Title == title) {
        drive(it.Pick());
        // Leaves at once, because the pick may have closed the picker whose items this loop walks.
        return;
      }
    FAIL() << "no item " << title;
  }
  // The screen as text with the styles taken out, one entry for each line, so that tests can
  // compare plain strings.
  std::vector<std::string> lines() { return [&] {
      std::vector<std::string> out;
      std::stringstream ss(m->View().Content);
      for (std::string l; std::getline(ss, l);) out.push_back(plain(l));
      return out;
    }();
  }
  // log.csv of one row followed at E1; its follower, made but not yet polled.
  std::shared_ptr<follower> followLog() {
    write("log.csv", "step,value\n1,alpha\n");
    // Addresses are column then row, both from 0, so {4, 0} is E1.
    EXPECT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "log.csv"}));
    syncFollowers(*m);
    // Meant for a model without other linked files: the first follower in the map is then the one
    // just made.
    return links(m->linked).by.begin()->second;
  }
  // A workbook made on another computer: its origin is no mark of this one.
  void foreign() { m->book()->SetMacroOrigin("made elsewhere"); }

  std::string dir_;
  std::shared_ptr<sheet::Workbook> wb_;
  std::unique_ptr<Model> m;
};

// ---- Followers ----

TEST_F(Linked, FollowersOnePerRegion) {
  EXPECT_FALSE(syncFollowers(*m)) << "no linked files, no command";
  EXPECT_TRUE(links(m->linked).by.empty());
  write("log.csv", "a,b\n1,2\n");
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "log.csv"}));
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {8, 0}, sheet::LinkSource{.Path = "log.csv"}));
  EXPECT_TRUE(syncFollowers(*m)) << "each new follower arms its poll";
  ASSERT_EQ(links(m->linked).by.size(), 2u) << "two regions following the same file have two followers";
  // Holding the pointer keeps the follower alive after it is replaced, so its gone flag can still
  // be read.
  std::shared_ptr<follower> first = links(m->linked).by.begin()->second;
  EXPECT_TRUE(first->waiting);
  EXPECT_FALSE(syncFollowers(*m)) << "a waiting follower arms nothing more";

  // A new window replaces the follower, which reads the file from the start.
  sheet::LinkSource l = sheet::FindLinked(*m->book(), first->name)->Source;
  l.Window = 10;
  ASSERT_TRUE(sheet::SetLinkSource(*m->book(), first->name, l));
  syncFollowers(*m);
  // The entry in the map is a new object rather than the old one with a changed window.
  EXPECT_NE(links(m->linked).by.begin()->second, first);
  EXPECT_TRUE(first->gone);
  EXPECT_TRUE(links(m->linked).by.begin()->second->reload);
}

TEST_F(Linked, APollFillsTheRegionAndAPauseStopsPolls) {
  // The poll is taken through its steps by hand. A tick message yields the read as a command,
  // calling the command does the read, and its message goes back into the model.
  std::shared_ptr<follower> f = followLog();
  bool taken = false;
  tui::Cmd poll = handleFollow(*m, tui::Msg(followTickMsg{f}), taken);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(poll);
  EXPECT_TRUE(f->busy);
  // poll() reads the file and returns a message; the sheet gets its rows only when Update handles
  // that message.
  m->Update(poll());
  // The header row of log.csv is at E1:F1, so "alpha", the second field of the first data row, is
  // at F2.
  EXPECT_EQ(m->sheet->LocalText({5, 1}), "alpha");
  EXPECT_FALSE(f->reload) << "the full read arrived";

  sheet::PauseLinked(*m->book(), f->name, true);
  // Cleared by hand because a waiting follower arms nothing anyway. This way the pause alone
  // explains the missing command.
  f->waiting = false;
  EXPECT_FALSE(syncFollowers(*m)) << "a paused region is not polled";
  EXPECT_FALSE(handleFollow(*m, tui::Msg(followTickMsg{f}), taken)) << "nor by a timer already set";
  sheet::PauseLinked(*m->book(), f->name, false);
  EXPECT_TRUE(syncFollowers(*m)) << "resuming arms the timer";
}

TEST_F(Linked, ReadAgainWhilePollingWaitsForThePoll) {
  // A reload requested during a read can't start a second one, so it is noted as pending and
  // starts when the running poll returns. The test stops between those steps to look at the flags.
  std::shared_ptr<follower> f = followLog();
  bool taken = false;
  tui::Cmd poll = handleFollow(*m, tui::Msg(followTickMsg{f}), taken);
  m->Update(poll());  // the first read
  // This second poll is created but not yet called, which leaves the follower busy while the
  // reload is requested.
  poll = handleFollow(*m, tui::Msg(followTickMsg{f}), taken);
  ASSERT_TRUE(f->busy);
  sheet::ReloadLinked(*m->book(), f->name);
  syncFollowers(*m);
  EXPECT_TRUE(f->pending);
  tui::Msg done = poll();
  // Given to handleFollow instead of Update, so that the command it returns can be checked and run
  // separately.
  tui::Cmd again = handleFollow(*m, done, taken);
  EXPECT_FALSE(f->pending);
  EXPECT_TRUE(again) << "the reload polls again at once";
  EXPECT_TRUE(f->busy);
  m->Update(again());
  EXPECT_FALSE(f->reload);
  EXPECT_FALSE(sheet::FindLinked(*m->book(), f->name)->Stale) << "the whole read ends the reread";
  EXPECT_FALSE(f->reload || f->pending);
}

TEST_F(Linked, FilesThatCannotBeFollowedSayWhy) {
  // Trust is granted up front. Otherwise the link outside the folder would stop at the trust
  // question and never reach the refusal of the root, which is what this test looks at.
  links(m->linked).trusted = true;
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "notes.xyz"}));
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {8, 0}, sheet::LinkSource{.Path = "../away.csv"}));
  EXPECT_FALSE(syncFollowers(*m));
  EXPECT_TRUE(links(m->linked).by.empty());
  // A region is named after its file without the extension, which is how the tests find it.
  EXPECT_EQ(sheet::FindLinked(*m->book(), "notes")->Err, "qel doesn't read .xyz files");
  std::string refused = sheet::FindLinked(*m->book(), "away")->Err;
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(refused.find(dir_), std::string::npos) << "the root is scrubbed: " << refused;
}

TEST_F(Linked, TrustIsAskedOnceForLinksOutsideTheFolder) {
  // Without a mark of this computer the workbook is not trusted, so links that leave its folder
  // need an answer first.
  foreign();
  fs::create_directory(at("data"));
  write("data/x.csv", "a\n1\n");
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "data/x.csv"}));
  syncFollowers(*m);
  EXPECT_EQ(asked(), "") << "a file inside the folder asks nothing";
  // This path starts with a folder name, yet after cleaning it ends one level above the workbook,
  // so it counts as outside.
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {8, 0}, sheet::LinkSource{.Path = "a/../../x.csv"}));

  // An open prompt must not be replaced by the trust question. The sync leaves the file unasked,
  // so that the question still comes once the prompt is closed.
  openText(*m, m->mode_, m->entry, "Name:", "", [](Model&, std::string) { return tui::Cmd{}; });
  syncFollowers(*m);
  EXPECT_TRUE(links(m->linked).asked.empty()) << "not while a prompt is open";
  closePrompt(*m, m->entry, m->mode_, *m, m->tabs, m->point);
  m->mode_ = ModeReady;
  syncFollowers(*m);
  EXPECT_EQ(asked(),
            "This spreadsheet, made on another computer, follows files outside its folder: a/../../x.csv.");
  // The one follower belongs to data/x.csv; the link outside waits without one.
  EXPECT_EQ(links(m->linked).by.size(), 1u) << "only the trusted link is followed";
  // The question is closed without an answer, and even then the file counts as asked.
  closeOverlay(*m, m->entry, m->mode_);
  syncFollowers(*m);
  EXPECT_EQ(asked(), "") << "each file is asked about once a session";

  // Another file outside: the question names it alone. Don't follow: the regions show why.
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {12, 0}, sheet::LinkSource{.Path = "../y.csv"}));
  syncFollowers(*m);
  EXPECT_EQ(asked(), "This spreadsheet, made on another computer, follows files outside its folder: ../y.csv.");
  key("esc");
  // Both data/x.csv and a/../../x.csv would be named x, so the second region became x_2.
  auto r = sheet::FindLinked(*m->book(), "x_2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Err, "Not followed: the spreadsheet was made on another computer");
}

TEST_F(Linked, AWorkbookMarkedOnThisComputerIsTrusted) {
  // Puts the mark of the computer set in SetUp on the workbook, which is enough for trust without
  // a question.
  macro::Vouch(*m->book(), links(m->linked).machine);
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "../x.csv"}));
  syncFollowers(*m);
  EXPECT_EQ(asked(), "");
  EXPECT_TRUE(links(m->linked).asked.empty());
  EXPECT_TRUE(bookTrusted(m->linked, *m));
  m->book()->SetMacroOrigin("made elsewhere");
  // Either the session's flag or the mark gives trust, so the flag is cleared to leave the mark as
  // the only thing tested.
  links(m->linked).trusted = false;
  EXPECT_FALSE(bookTrusted(m->linked, *m)) << "another mark is another computer's";
}

TEST_F(Linked, FollowThemTrustsTheWorkbook) {
  foreign();
  ASSERT_TRUE(sheet::AddSource(*m->book(), "", m->sheet, sheet::LinkSource{.Path = "../big.parquet", .Paged = true}));
  // The source's own tab is left, so the question has to come from the workbook's links and not
  // from the sheet on the screen.
  m->showSheet(m->book()->Sheet(0));
  drive(syncLinks(*m));
  EXPECT_EQ(asked(), "This spreadsheet, made on another computer, follows files outside its folder: ../big.parquet.")
      << "a linked source alone asks too";
  EXPECT_EQ(sheet::Sources(*m->book()).front().Err, "Not read: the spreadsheet was made on another computer");
  // Enter accepts, and that trusts the workbook for the session, not merely this file.
  key("enter");
  EXPECT_TRUE(bookTrusted(m->linked, *m));
}

// ---- Linked-file commands ----

TEST_F(Linked, CommandsActOnTheCurrentLinkedFile) {
  write("a.csv", "x\n1\n");
  write("b.csv", "y\n2\n");
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "a.csv"}));
  EXPECT_TRUE(enabled("data.link_follow")) << "the sheet's only linked file counts wherever the cursor is";
  // With a second region on the sheet and the cursor on neither, currentLinked finds nothing, so
  // the four commands are off.
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {8, 0}, sheet::LinkSource{.Path = "b.csv"}));
  for (const char* id : {"data.link_follow", "data.link_reload", "data.link_rows", "data.unlink"})
    EXPECT_FALSE(enabled(id)) << id << " with two linked files and the cursor on neither";
  m->cur = {4, 0};
  EXPECT_TRUE(enabled("data.unlink"));
  drive(m->runCommand("data.link_follow"));
  EXPECT_EQ(m->note, "Paused following a.csv");
  EXPECT_TRUE(sheet::FindLinked(*m->book(), "a")->Paused);
  // Nothing has been read yet, hence 0 rows and no update time.
  EXPECT_EQ(plain(linkedLine(*m, m->th)), "‖ Paused a.csv  0 rows");
  drive(m->runCommand("data.link_reload"));
  EXPECT_EQ(m->note, "Paused: Follow to read it again") << "nobody reads a paused file";
  drive(m->runCommand("data.link_follow"));
  EXPECT_EQ(m->note, "Following a.csv");
}

TEST_F(Linked, RowsToKeep) {
  write("a.csv", "x\n1\n");
  ASSERT_TRUE(sheet::AddLinked(*m->sheet, {4, 0}, sheet::LinkSource{.Path = "a.csv"}));
  struct tc {
    const char* typed;
    std::int64_t window;  // 0: refused
  };
  // The cases run in turn on the same region. Commas and outer blanks are accepted; zero, a sign
  // and letters are refused.
  for (tc c : {tc{"1,000", 1000}, tc{" 25 ", 25}, tc{"0", 0}, tc{"-5", 0}, tc{"abc", 0}}) {
    // Clears what the previous round left, so that an old error can't pass for a new one.
    m->errMsg.clear();
    m->mode_ = ModeReady;
    drive(m->runCommand("data.link_rows"));
    ASSERT_EQ(asked(), "Follow a.csv:");
    press("l");
    // The prompt opens with "1000" filled in; four backspaces empty it.
    for (int i = 0; i < 4; ++i) press("backspace");
    typed(c.typed);
    press("enter");
    if (c.window) {
      EXPECT_EQ(sheet::FindLinked(*m->book(), "a")->Source.Window, c.window) << c.typed;
    } else {
      EXPECT_EQ(m->errMsg, "Type a number of rows, 1 or more") << c.typed;
    }
  }
}

TEST_F(Linked, LinkingAFileFromThePicker) {
  write("log.csv", "step\n1\n");
  m->cur = {3, 4};
  drive(m->runCommand("data.link"));
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->Title(), "Link a table");
  pick("log.csv");
  // A CSV file has no tables to choose from, so the question about rows follows the pick directly.
  ASSERT_EQ(asked(), "Follow log.csv:");
  // Sent with press because linking starts a follower, whose commands should not be run here.
  press("enter");
  EXPECT_EQ(m->note, "Following log.csv at D5");
  auto r = sheet::FindLinked(*m->book(), "log");
  ASSERT_TRUE(r);
  // Stored as a bare name because the file lies in the workbook's folder.
  EXPECT_EQ(r->Source.Path, "log.csv");
  EXPECT_EQ(r->Anchor, (Addr{3, 4}));

  // A typed name that no item matches is a path.
  drive(m->runCommand("data.link"));
  // No listed name matches and there is no slash, so Enter takes the text as a path. linkFile then
  // refuses its kind before any question is asked.
  typed("nothing.txt");
  press("enter");
  EXPECT_EQ(m->errMsg.rfind("Can't link nothing.txt: qel reads ", 0), 0u) << m->errMsg;
}

TEST_F(Linked, TablesOfADatabase) {
  // Another sample workbook is exported to make a database with a single table, orders.
  auto one = SampleBook(3, 2, 1);
  ASSERT_TRUE(fileio::Export(Ctx::Background(), at("shop.sqlite"), fileio::KindSQLite, *fileio::SnapBook(*one->Sheet(0)),
                             "orders"));
  // A linked file of a database with one table needs no table picker.
  drive(m->runCommand("data.link"));
  pick("shop.sqlite");
  EXPECT_EQ(asked(), "Follow shop.sqlite:");
  press("esc");

  // As a source, the picker still shows, because a query is offered with the table.
  drive(m->runCommand("data.link_source"));
  pick("shop.sqlite");
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->Title(), "Link from shop.sqlite");
  std::vector<std::string> titles;
  for (const picker::Item& it : open()->Items()) titles.push_back(it.Title + " | " + it.Detail);
  EXPECT_EQ(titles, (std::vector<std::string>{"orders | 2 rows", "A query… | "}));
  pick("A query…");
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->label, "Link the rows of the query:");
  // The prompt starts with the beginning of a statement, so typing the table's name completes the
  // query.
  EXPECT_EQ(m->entry.line.Text(), "SELECT * FROM ");
  typed("orders");
  press("enter");
  auto src = sheet::SourceOf(*m->sheet);
  ASSERT_TRUE(src) << "the query's rows are the new tab";
  EXPECT_EQ(src->Source.Query, "SELECT * FROM orders");
  // A source reads either a query or a table; with a query the table stays empty.
  EXPECT_EQ(src->Source.Table, "");

  // A file that is neither Parquet nor SQLite.
  write("notes.csv", "a\n1\n");
  // A CSV file can be followed as a linked file but not linked as a source, so the typed name is
  // refused.
  drive(m->runCommand("data.link_source"));
  typed("notes.csv");
  press("enter");
  EXPECT_EQ(m->errMsg.rfind("Can't link notes.csv: ", 0), 0u) << m->errMsg;
}

TEST_F(Linked, FollowingInANewSheetIsOneStep) {
  write("log.csv", "step\n1\n");
  std::size_t before = m->book()->Sheets().size();
  followInNewSheet(*m, sheet::LinkSource{.Path = "log.csv"});
  EXPECT_EQ(m->note, "Following log.csv in log");
  EXPECT_EQ(m->sheet->Name(), "log");
  EXPECT_EQ(m->book()->Sheets().size(), before + 1);
  // A single undo removes the sheet together with its link, which holds only while both are made
  // in the same batch.
  ASSERT_TRUE(m->book()->Undo());
  EXPECT_EQ(m->book()->Sheets().size(), before);
  EXPECT_FALSE(sheet::FindLinked(*m->book(), "log"));
}

// ---- Linked sources ----

// sales.parquet: id 0..n-1, amount id * 7 mod 100, and country cycling NL, DE, FR.
void salesFile(const std::string& path, std::int64_t n) {
  pw::Writer w({{.name = "id", .type = parquet::Type::Int64},
                {.name = "amount", .type = parquet::Type::Int64},
                {.name = "country", .type = parquet::Type::ByteArray, .converted = parquet::ConvertedType::UTF8}});
  std::vector<std::int64_t> id, amount;
  std::string text;
  const char* names[] = {"NL", "DE", "FR"};
  for (std::int64_t i = 0; i < n; ++i) {
    id.push_back(i);
    // The amounts wrap at 100: row 14 holds 98 and row 15 holds 5. Sorting by amount therefore
    // gives another order than sorting by id.
    amount.push_back(i * 7 % 100);
    std::uint32_t len = 2;
    // Parquet's plain encoding puts a 4-byte little-endian length before each string. The bytes of
    // len are copied as they lie in memory, which gives that order on a little-endian machine.
    text.append(reinterpret_cast<const char*>(&len), 4);
    text += names[i % 3];
  }
  w.group(n, {{pw::Page{.numValues = n, .values = pw::plain(id)}},
              {pw::Page{.numValues = n, .values = pw::plain(amount)}},
              {pw::Page{.numValues = n, .values = text}}});
  std::ofstream(path, std::ios::binary) << w.finish();
}

// Adds a linked source to the fixture: link makes sales.parquet, picks it and leaves the model on
// its tab. The other helpers read that tab's screen, stored order and view, so they need link, or
// the same steps, first.
class LinkedSource : public Linked {
 protected:
  void link(std::int64_t rows = 30) {
    salesFile(at("sales.parquet"), rows);
    drive(m->runCommand("data.link_source"));
    // In a helper a failed ASSERT leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(open());
    pick("sales.parquet");
    // Runs the source's first jobs, so that its rows and columns are known when the test begins.
    drive(syncLinks(*m));
    ASSERT_TRUE(onSourceScreen(*m));
    m->note.clear();
  }
  std::string context() { return lines()[2]; }
  std::string bar() { return lines()[1]; }
  // Looks the source up anew at each call, so a check after a command sees the changed order.
  // Valid only on a source's tab.
  sheet::SourceInfo info() { return *sheet::SourceOf(*m->sheet); }
  // Runs the command and the update after it, which rebuilds the page cache for a new order.
  void run(std::string_view id) {
    drive(m->runCommand(id));
    drive(syncLinks(*m));
  }
  srcview::View& view() { return *srcView(*m); }
};

TEST_F(LinkedSource, OpeningThenCounted) {
  salesFile(at("sales.parquet"), 30);
  drive(m->runCommand("data.link_source"));
  // Pick without running the jobs the update starts.
  for (const picker::Item& it : open()->Items())
    if (it.Title == "sales.parquet") (void)it.Pick();
  EXPECT_EQ(m->note, "Linked sales.parquet as sales: formulas read its columns as sales!A:A");
  m->note.clear();
  // No job has run yet, so the line can name the file but not its rows or columns.
  EXPECT_TRUE(context().starts_with("▦ Opening sales.parquet…")) << context();
  EXPECT_TRUE(bar().starts_with(" A1 ")) << bar();
  drive(syncLinks(*m));
  EXPECT_NE(context().find("▦ sales.parquet  30 rows, 3 columns"), std::string::npos) << context();
  // Row 1 of a source's tab holds the column names, so source row 0 is shown as row 2.
  EXPECT_EQ(bar(), " A2         0");
  EXPECT_EQ(view().Lines(), 17) << "a terminal of 24 lines shows 17 rows";
  m->showSheet(m->book()->Sheet(0));
  EXPECT_FALSE(onSourceScreen(*m)) << "other sheets still draw their grid";
}

TEST_F(LinkedSource, SortAndFilterTheView) {
  link();
  view().MoveTo(10, 1);  // amount
  // The view starts at row 10 so that the jump to the first row can be seen. The same sort is then
  // run twice to show that it doesn't add a second key.
  run("data.sort_sheet_za");
  EXPECT_EQ(view().Active().first, 0) << "a new order shows its first row";
  run("data.sort_sheet_za");
  ASSERT_TRUE(info().Source.Order);
  EXPECT_EQ(info().Source.Order->Sort, (std::vector<sheet::SourceSort>{{1, true}})) << "one descending key";
  EXPECT_NE(context().find("30 rows, 3 columns; sorted by amount Z to A"), std::string::npos) << context();
  // Source row 14 is sheet row 16: one for counting from 1 and one for the names.
  EXPECT_EQ(bar(), " B16        98") << "source row 14 holds 98, the largest, and comes first";

  EXPECT_FALSE(enabled("data.filter_remove")) << "no filter yet";
  view().MoveTo(0, 2);
  drive(m->runCommand("data.filter"));
  auto* fp = dynamic_cast<overlay::Text*>(m->overlay.get());
  ASSERT_TRUE(fp) << "the condition filter";
  // The condition is reached by its position, so this count depends on the order of the filter's
  // list.
  for (int i = 0; i < 7; ++i) key("down");  // text is exactly
  type("NL");
  key("enter");
  // The countries repeat every three rows, so 10 of the 30 are NL.
  EXPECT_NE(context().find("30 rows, 3 columns; showing 10; sorted by amount Z to A, country text is exactly NL"),
            std::string::npos)
      << context();
  view().MoveTo(0, 0);
  run("data.sort_sheet_az");
  EXPECT_EQ(info().Source.Order->Sort, (std::vector<sheet::SourceSort>{{0, false}})) << "another column replaces";
  EXPECT_EQ(info().Source.Order->Filter.size(), 1u) << "filters survive sorting";

  EXPECT_TRUE(enabled("data.filter_remove"));
  run("data.filter_remove");
  EXPECT_TRUE(info().Source.Order->Filter.empty());
  EXPECT_EQ(info().Source.Order->Sort.size(), 1u) << "removing filters keeps the sort";
  EXPECT_TRUE(enabled("data.source_all"));
  run("data.source_all");
  // Showing everything removes the stored order altogether, sort and filters both, instead of
  // leaving an empty one.
  EXPECT_FALSE(info().Source.Order);
  EXPECT_FALSE(enabled("data.source_all"));
}

TEST_F(LinkedSource, CommandsOnASourceTab) {
  link();
  drive(m->runCommand("sheet.duplicate"));
  EXPECT_EQ(m->note, "A linked source is read-only: Duplicate sheet works on a sheet's cells");
  EXPECT_FALSE(enabled("clear"));
  EXPECT_TRUE(enabled("sheet.rename")) << "sheet commands other than duplicate run as anywhere";

  // Row 4 holds DE, since 4 mod 3 is 1 and the names run NL, DE, FR.
  view().MoveTo(4, 2);
  drive(m->runCommand("edit.copy"));
  EXPECT_EQ(m->note, "Copied DE");

  key("x");
  EXPECT_EQ(m->mode_, ModeReady) << "typing never starts an entry";
  EXPECT_EQ(m->note, "A linked source is read-only: Edit cell works on a sheet's cells") << "and says why";
  key("delete");
  EXPECT_EQ(m->note, "A linked source is read-only: Clear works on a sheet's cells");
  key("alt+d");
  EXPECT_EQ(m->mode_, ModeMenu) << "Alt+D opens the Data menu";
  key("esc");
  key("ctrl+down");
  EXPECT_EQ(view().Active().first, 29) << "Ctrl+Down goes to the last row";

  drive(m->runCommand("sheet.goto"));
  std::string list;
  for (const std::string& l : lines()) list += l + "\n";
  // The source's rows are not cells of the sheet, so the list has to take its count from the
  // source.
  EXPECT_NE(list.find("sales         30 rows"), std::string::npos) << "not empty\n" << list;
  key("esc");
}

TEST_F(LinkedSource, ANarrowScreenCutsTheCountsAndF1ShowsThem) {
  link();
  // The sort lengthens the context line, so at 50 columns it no longer fits.
  view().MoveTo(0, 1);
  run("data.sort_sheet_za");
  m->Update(tui::Msg(tui::WindowSizeMsg{50, 24}));
  std::string line = context();
  EXPECT_EQ(line.find("Alt+D"), std::string::npos) << "the key hints give way first\n" << line;
  EXPECT_NE(line.find("F1"), std::string::npos) << "the counts are cut, with the F1 hint\n" << line;
  EXPECT_NE(line.find("sales.parquet"), std::string::npos) << line;
  drive(m->runCommand("help.here"));
  auto* box = dynamic_cast<errorBox*>(m->overlay.get());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Title(), "sales.parquet");
  // The box gives the whole text that the narrow line had to cut, with the file name as its title.
  EXPECT_EQ(box->Why(), "30 rows, 3 columns; sorted by amount Z to A");
}

TEST_F(LinkedSource, TheMouseScrollsAndDragsTheView) {
  link();
  auto wheel = [&](std::uint8_t b) { m->Update(tui::Msg(tui::MouseWheelMsg{{20, 10, b, 0}})); };
  wheel(tui::MouseWheelDown);
  EXPECT_EQ(view().Top(), 3) << "the wheel scrolls by 3 rows";
  wheel(tui::MouseWheelUp);
  EXPECT_EQ(view().Top(), 0);
  // Column 99 is the last of the 100, where the scroll bar is.
  m->Update(tui::Msg(tui::MouseClickMsg{{99, 20, tui::MouseLeft, 0}}));
  EXPECT_TRUE(links(m->linked).dragBar) << "a click on the scroll bar starts a drag";
  EXPECT_GT(view().Top(), 0);
  m->Update(tui::Msg(tui::MouseReleaseMsg{{5, 0, tui::MouseLeft, 0}}));
  EXPECT_FALSE(links(m->linked).dragBar) << "released outside the view, the drag ends";
  m->Update(tui::Msg(tui::MouseClickMsg{{8, 8, tui::MouseLeft, 0}}));
  EXPECT_EQ(view().Active().first, view().Top() + 2) << "a click on a row moves the cursor there";
}

TEST_F(LinkedSource, AtMostThreeSourceJobsRunAtOnce) {
  link();
  sheet::Sheet* first = m->book()->Sheet(0);
  // Five sums over ranges of different lengths, B1:B10 to B1:B14, so that no two can share a
  // result.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(first->Set({3, i}, "=SUM(sales!B1:B" + std::to_string(10 + i) + ")"));
  m->showSheet(first);
  // The command is held back, so the jobs count as started but can't finish: three of the five run
  // and two wait.
  tui::Cmd start = syncSources(*m);
  sourceHost& run = *links(m->linked).run;
  EXPECT_EQ(run.running, 3);
  EXPECT_EQ(run.queue.size(), 2u) << "the rest wait";
  drive(start);
  EXPECT_EQ(run.running, 0);
  EXPECT_TRUE(run.queue.empty());
  // B1 is the column's name, so B1:B10 covers source rows 0 to 8. Their amounts are 0 to 56 in
  // steps of 7, which add up to 252.
  EXPECT_EQ(first->LocalText({3, 0}), std::to_string([] {
              int sum = 0;
              for (int i = 0; i < 9; ++i) sum += i * 7 % 100;
              return sum;
            }()));
}

TEST_F(LinkedSource, AFrequencyTableOfAColumn) {
  sheet::AttachPivots();
  link();
  view().MoveTo(0, 2);
  run("data.frequency");
  EXPECT_EQ(m->errMsg, "");
  EXPECT_EQ(m->sheet->Name(), "Frequency of country") << "a new pivot sheet over the whole source";
}

// What a terminal would obey in the screen's bytes: anything but a line break, a style (ESC [ … m) or a link
// (ESC ] 8 ; … ESC \); empty when there is none.
std::string obeyed(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // In UTF-8 the C1 controls are the byte C2 followed by 80 to 9F. C2 A0, the no-break space, is
    // ordinary text and passes.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) < 0xA0)
      return "a C1 control at " + std::to_string(i);
    if (c == 0x1b) {
      if (s.compare(i, 4, "\x1b]8;") == 0) {
        std::size_t end = s.find("\x1b\\", i);
        if (end == std::string::npos) return "an unended link at " + std::to_string(i);
        // Moves to the backslash that ends the link's address; the loop then steps past it. The
        // text shown for the link is still checked.
        i = end + 1;
        continue;
      }
      if (i + 1 >= s.size() || s[i + 1] != '[') return "an escape at " + std::to_string(i) + ": " + s.substr(i, 12);
      std::size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == ':')) ++j;
      // After the parameters only "m", a style, is allowed. "ESC [ 2 J", which clears the screen,
      // ends in J and is reported.
      if (j >= s.size() || s[j] != 'm') return "a control sequence at " + std::to_string(i) + ": " + s.substr(i, 12);
      i = j;
      continue;
    }
    if (c < 0x20 && c != '\n' && c != '\r') return "control " + std::to_string(c) + " at " + std::to_string(i);
    if (c == 0x7f) return "DEL at " + std::to_string(i);
  }
  return "";
}

// A file's, a source's or another writer's text with controls in it reaches the terminal as text wherever the
// screen draws it: the table picker, the source's formula bar, column names and context line, the tab strip, the
// filter list, the sheet list and a chart's labels.
TEST_F(LinkedSource, ControlsInASourcesTextNeverReachTheTerminal) {
  sheet::AttachPivots();
  // A sequence that would set the terminal's window title, ended by the bell character. The
  // visible part makes it easy to find on the screen.
  constexpr const char* title = "\x1b]2;PWNED\x07";
  auto book = sheet::NewBook();
  sheet::Sheet& data = *book->Sheet(0);
  // The column's name carries a sequence that clears the screen; below, a value and the table's
  // name carry the title one.
  ASSERT_TRUE(data.Set(formula::Addr{0, 0}, std::string("name\x1b[2J")));
  ASSERT_TRUE(data.Set(formula::Addr{1, 0}, "qty"));
  ASSERT_TRUE(data.Set(formula::Addr{0, 1}, std::string("v") + title));
  ASSERT_TRUE(data.Set(formula::Addr{1, 1}, "1"));
  ASSERT_TRUE(fileio::Export(Ctx::Background(), at("shop.sqlite"), fileio::KindSQLite, *fileio::SnapBook(data),
                             std::string("orders") + title));
  // Draws the whole screen and scans it, so each call covers everything visible at that moment and
  // where says which part was open.
  auto clean = [&](std::string_view where) {
    std::string why = obeyed(m->View().Content);
    EXPECT_EQ(why, "") << where;
  };
  drive(m->runCommand("data.link_source"));
  pick("shop.sqlite");
  ASSERT_TRUE(open());
  clean("the table picker");
  const picker::Item* table = nullptr;
  for (const picker::Item& it : open()->Items())
    if (it.Title.starts_with("orders")) table = &it;
  ASSERT_TRUE(table);
  drive(table->Pick());
  drive(syncLinks(*m));
  ASSERT_TRUE(onSourceScreen(*m));
  m->note.clear();
  view().MoveTo(0, 0);
  // The readable characters remain while the escape before them is gone, so the value is shown as
  // text and not dropped.
  EXPECT_NE(bar().find("v]2;PWNED"), std::string::npos) << bar();
  clean("the source screen");
  // A name another writer gave the tab, where names may carry what a file's may not.
  if (m->book()->RenameSheet(m->sheet, std::string("shop") + "\x1b[2J")) clean("a tab's name");
  drive(m->runCommand("data.filter"));
  ASSERT_TRUE(m->overlay);
  clean("the filter list");
  key("esc");
  drive(m->runCommand("sheet.goto"));
  clean("the sheet list");
  key("esc");

  // A chart of texts another writer put on a sheet.
  m->showSheet(m->book()->Sheet(0));
  sheet::Sheet& s = *m->sheet;
  ASSERT_TRUE(s.Set(formula::Addr{5, 0}, std::string("k") + title));
  ASSERT_TRUE(s.Set(formula::Addr{6, 0}, std::string("n\x1b[2J")));
  ASSERT_TRUE(s.Set(formula::Addr{5, 1}, std::string("a") + title));
  ASSERT_TRUE(s.Set(formula::Addr{6, 1}, "3"));
  ASSERT_TRUE(s.Set(formula::Addr{5, 2}, std::string("b\x1b[2J")));
  ASSERT_TRUE(s.Set(formula::Addr{6, 2}, "4"));
  // The chart is built from F1:G3, so the controls sit in its header row and labels, and the title
  // set next has them too.
  sheet::Chart c = sheet::GuessChart(s, formula::Addr{5, 0}, formula::Addr{6, 2});
  c.Title = std::string("t") + title;
  c.At = formula::Addr{0, 3};
  c.W = 40;
  c.H = 12;
  sheet::AddChart(s, c);
  clean("a chart");
}

// A pivot table over the whole source opens its editor on a sheet reading every row the source will have; Esc
// there takes the sheet away again.
TEST_F(LinkedSource, APivotTableOfASourceOpensItsEditor) {
  sheet::AttachPivots();
  link();
  // Kept to check that Esc returns to this very sheet.
  sheet::Sheet* src = m->sheet;
  std::int64_t sheets = m->book()->Len();
  run("data.pivot");
  EXPECT_EQ(m->errMsg, "");
  ASSERT_NE(m->sheet, src);
  auto [p, is] = sheet::PivotOf(*m->sheet);
  ASSERT_TRUE(is);
  // Whole columns instead of a range ending at row 31, so rows added to the file later are
  // included.
  EXPECT_EQ(formula::Qualified(p.Source, p.Range), "sales!A:C") << "the whole height: it follows the file";
  ASSERT_TRUE(pivot::Editor::Of(m->overlay.get())) << "the pivot editor is open";
  key("esc");
  EXPECT_EQ(m->book()->Len(), sheets) << "Esc takes the empty pivot sheet away";
  EXPECT_EQ(m->sheet, src);
}

TEST_F(LinkedSource, TheHostLivesWhileSourcesDo) {
  EXPECT_FALSE(syncSources(*m)) << "no linked sources: no host and no command";
  // The run state exists without sources, but its host is made only once there is one to read.
  EXPECT_FALSE(links(m->linked).run->host);
  link();
  ASSERT_TRUE(links(m->linked).run->host);
  view().MoveTo(10, 0);
  run("data.source_reload");
  EXPECT_EQ(m->note, "Reading sales.parquet again");
  EXPECT_EQ(view().Active().first, 10) << "a reread keeps the view's place";

  // SetUp had set this flag to keep timers away. Cleared here, it would show if the sync set the
  // timer again.
  links(m->linked).ticking = false;
  ASSERT_TRUE(m->book()->DeleteSheet(m->sheet));
  m->showSheet(m->book()->Sheet(0));
  drive(syncSources(*m));
  EXPECT_FALSE(links(m->linked).ticking) << "without sources the poll timer is not set again";
  EXPECT_FALSE(links(m->linked).run->host->Source("sales").first) << "the host let the source go";
  // The cached pages go with the source, so none are left for a deleted tab.
  EXPECT_TRUE(links(m->linked).pages.empty());
}

TEST_F(LinkedSource, ARowNotLoadedYet) {
  link(300);
  view().MoveTo(250, 2);  // past the first page of 128 rows
  // Row 250 lies in the second page, rows 128 to 255, which has not been read yet.
  EXPECT_EQ(bar(), " C…         ") << "the column's letters and … until its page arrives";
  drive(m->runCommand("edit.copy"));
  EXPECT_EQ(m->note, "Copied ") << "a row not loaded copies the empty text";
  drive(syncLinks(*m));
  // Source row 250 is sheet row 252, and 250 mod 3 is 1, which gives DE.
  EXPECT_EQ(bar(), " C252       DE");
}

TEST_F(LinkedSource, GoToARowOrCell) {
  link();
  view().MoveTo(0, 1);
  struct tc {
    const char* typed;
    std::int64_t row;  // -1: refused
    int col;
  };
  // The cases build on each other. "3" is source row 1 and keeps column 1; "c7" is row 5 of column
  // 2; "a1", the row of names, goes to row 0; "2" then keeps the column that "a1" left. A column
  // without a row, row 0 and a column out of range are refused.
  for (tc c : {tc{"3", 1, 1}, tc{"c7", 5, 2}, tc{" a1 ", 0, 0}, tc{"2", 0, 0}, tc{"C", -1, 0}, tc{"0", -1, 0},
               tc{"ZZZZ4", -1, 0}}) {
    m->errMsg.clear();
    m->mode_ = ModeReady;
    sourceGoto(*m, c.typed);
    if (c.row < 0) {
      EXPECT_EQ(m->errMsg, "Type a row, such as 5000000, or a cell, such as C5000000") << c.typed;
      continue;
    }
    EXPECT_EQ(view().Active(), (std::pair<std::int64_t, int>{c.row, c.col})) << c.typed;
  }
}

}  // namespace
}  // namespace qel::ui
