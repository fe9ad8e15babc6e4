/*
 * Runs the server's path handling, listing, resources, views, prompts and file backends against
 * real files and in-memory workbooks. Tests that need a disk share a fixture that makes a fresh
 * temporary folder and removes it afterwards; the page tests build on it and load the view page in
 * headless Chromium, reading back its DOM and log. Expected values are spelled out as whole
 * strings or exact counts, so a change of wording or of a limit shows up here. The later tests
 * drive backends through Change and then read the file again, from several threads where the order
 * of saves matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/file.h"
#include "headless/file.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "mcp/mcp_internal.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace qel::mcp {
namespace {

// Each test gets a folder of its own, so tests can reuse names such as w or a.qel without meeting
// each other's files.
class Dir : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet::AttachCharts();
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qel-mcp-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The tests compare with paths whose links are resolved. Without realPath here, expected
    // strings built from dir would differ wherever /tmp is itself a link.
    dir = realPath(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  void touch(const std::string& rel, std::string_view text = "") {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    std::ofstream(dir + "/" + rel) << text;
  }
  // Makes the folder before opening it as a root, since New's result is taken without a check.
  confine::Root root(const std::string& rel) {
    fs::create_directories(dir + "/" + rel);
    return *confine::New(dir + "/" + rel);
  }
  std::string dir;
};

// An existing file decides the root: a.qel is found in v although w comes first. b.qel exists in
// neither, so it falls to the first root, which is where a new file would be made.
TEST_F(Dir, RelativePathsTakeTheFirstRootThatHoldsThem) {
  auto w = root("w"), v = root("v");
  touch("v/a.qel");
  EXPECT_EQ(*resolve({w, v}, "a.qel"), dir + "/v/a.qel");
  EXPECT_EQ(*resolve({w, v}, "b.qel"), dir + "/w/b.qel");
  // A file: URI names the same file as its path; an absolute path in the second root stays absolute when shown.
  EXPECT_EQ(*resolve({w, v}, "file://" + dir + "/v/a.qel"), dir + "/v/a.qel");
  // Names are shortened against the first root alone. The file in v keeps its absolute path, as a
  // bare a.qel would not tell the agent which root holds it.
  EXPECT_EQ(displayName({w, v}, dir + "/v/a.qel"), dir + "/v/a.qel");
  EXPECT_EQ(displayName({w, v}, dir + "/w/x/b.qel"), "x/b.qel");
}

TEST_F(Dir, PathsLeavingTheRootsAreRefusedWithTheRootsNamed) {
  // The file outside the root really exists, so a refusal can't come from a missing file. link.qel
  // lies inside w but is judged by its target, both as a relative and as an absolute path.
  auto w = root("w");
  touch("secret.qel");
  touch("w/.hidden/x.qel");
  fs::create_symlink(dir + "/secret.qel", dir + "/w/link.qel");
  const std::string cases[] = {"../secret.qel", dir + "/secret.qel", ".hidden/x.qel", "link.qel",
                               dir + "/w/link.qel"};
  for (const auto& p : cases) {
    auto r = resolve({w}, p);
    ASSERT_FALSE(r) << p;
    EXPECT_NE(r.error().Message().find("the folders open to this server are " + dir + "/w, without their hidden"),
              std::string::npos)
        << r.error().Message();
    EXPECT_TRUE(Is(r.error(), confine::kOutside)) << p;
  }
  // With no roots there are no folders to name, so the message is a different one.
  EXPECT_EQ(resolve({}, "a.qel").error().Message(), "no folder is open to this server");
}

TEST_F(Dir, ClientRootsNarrowTheServersNeverWiden) {
  auto w = root("w");
  root("w/sub");
  root("other");
  // Of three client roots one is left: w/sub lies inside w and replaces it, other lies outside
  // each server root, and the https address is not a file: URI.
  auto rs = narrowRoots({{"file://" + dir + "/w/sub", ""}, {"file://" + dir + "/other", ""}, {"https://x/", ""}}, {w});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Dir(), dir + "/w/sub");
  // A client folder above the server's gives the server's.
  rs = narrowRoots({{"file://" + dir, ""}}, {w});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Dir(), dir + "/w");
}

TEST_F(Dir, ListingSkipsHiddenDeepLinkedAndModuleFiles) {
  auto w = root("w");
  touch("w/a.qel");
  touch("w/b.csv", "x\n1\n");
  touch("w/notes.txt");
  touch("w/.c.qel");
  touch("w/node_modules/d.qel");
  touch("w/.git/e.qel");
  // The depth limit lies between these two: a file three folders down is listed, one four folders
  // down is not.
  touch("w/1/2/3/f.qel");
  touch("w/1/2/3/4/g.qel");
  fs::create_symlink(dir + "/w/a.qel", dir + "/w/h.qel");
  auto l = listFiles({w});
  std::vector<std::string> got;
  for (const auto& f : l.files) got.push_back(f.path + ":" + f.format);
  EXPECT_EQ(got, (std::vector<std::string>{"1/2/3/f.qel:qel", "a.qel:qel", "b.csv:CSV"}));
  EXPECT_FALSE(l.more);
  EXPECT_EQ(l.files[2].size, 4);
  EXPECT_EQ(l.files[0].modified.size(), 20u);
}

TEST_F(Dir, ListingStopsAtFiveHundredFiles) {
  auto w = root("w");
  for (int i = 0; i < 600; ++i) touch("w/" + std::to_string(i) + ".qel");
  auto l = listFiles({w});
  EXPECT_EQ(l.files.size(), 500u);
  EXPECT_TRUE(l.more);
}

// zz.qel lies directly in the root, yet it is not listed: the folders named by numbers sort before
// it and use up the limit first. An empty list can therefore still come with more set.
TEST_F(Dir, ListingStopsAtTwoThousandFolders) {
  auto w = root("w");
  for (int i = 0; i < 2500; ++i) fs::create_directory(dir + "/w/" + std::to_string(i));
  touch("w/zz.qel");
  auto l = listFiles({w});
  EXPECT_TRUE(l.more);
  EXPECT_TRUE(l.files.empty());
}

TEST(Resources, RangesAndTablesOfAWorkbook) {
  sheet::AttachCharts();
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->RenameSheet(wb->Sheet(0), "Q3 plan"));
  // Two cells at opposite corners are enough: the used range spans them, blanks included, which
  // gives A1:D20.
  ASSERT_TRUE(headless::Set(*wb, {{"A1", "Item", {}, ""}, {"D20", "=1+1", {}, ""}}, false));
  ASSERT_TRUE(wb->AddSheet("Empty", 1));
  auto rs = listResources(*wb, "data/budget.qel");
  ASSERT_EQ(rs.size(), 1u);  // an empty sheet has no used range to list
  // The space of the sheet name is escaped, while the slash in the path and the ! and : of the
  // range stay as they are.
  EXPECT_EQ(rs[0].uri, "qel://data/budget.qel/Q3%20plan!A1:D20");
  EXPECT_EQ(rs[0].name, "data/budget.qel Q3 plan");
  EXPECT_EQ(rs[0].title, "Q3 plan A1:D20");
  EXPECT_EQ(rs[0].description, "The used range of Q3 plan in data/budget.qel");

  // Two layers are tested: the Result is false for a bad escape, the optional inside it is empty
  // for a URI of no known form.
  auto split = splitURI(rs[0].uri);
  ASSERT_TRUE(split && *split);
  auto text = resourceText(*wb, (*split)->tail);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(text->second, "application/json");
  auto j = Json::parse(text->first);
  // The range reads back as a reference that can be used in a formula, so a sheet name with a
  // space is quoted, unlike in the resource's title.
  EXPECT_EQ(j["range"], "'Q3 plan'!A1:D20");
  EXPECT_EQ(j["values"][0][0], "Item");
  EXPECT_EQ(j["formulas"]["D20"], "=1+1");
  // Names and tables resolve only without a sheet part; a notebook cell of a sheet that is none fails.
  EXPECT_FALSE(resourceText(*wb, {"Q3%20plan!Sales"}));
  auto cell = resourceText(*wb, {"notebook", "Cells", "0"});
  ASSERT_FALSE(cell);
  EXPECT_EQ(cell.error().Message(), "no cell 0 of a notebook \"Cells\"");
}

TEST(Views, AtMostTwoHundredRowsOfWhatWasRead) {
  sheet::AttachCharts();
  auto wb = sheet::NewBook();
  std::vector<headless::Row> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({"[" + std::to_string(i) + ", \"x\"]"});
  // A header and 1000 rows make the 1001 rows of the first case below. Each row is handed over as
  // the text of a JSON array. Err reads true when the write went through, like the other results
  // asserted here.
  ASSERT_TRUE(headless::WriteTable(*wb, false, "A1", {"n", "s"}, rows, {}).Err);
  ASSERT_TRUE(wb->AddSheet("Empty", 1));
  struct Case {
    std::string ref;
    std::int64_t rows;
    std::string where;
  };
  // The whole sheet has 1001 rows but its view ends at row 200, the header counted among them.
  // Where fewer rows were read the range is shown as asked, and an empty sheet is shown as its A1.
  const Case cases[] = {
      {"Sheet1", 1001, "Sheet1!A1:B200"},
      {"A1:B3", 3, "Sheet1!A1:B3"},
      {"A1", 1, "Sheet1!A1"},
      {"Empty", 0, "Empty!A1"},
  };
  for (const auto& c : cases) {
    auto t = headless::Resolve(*wb, c.ref);
    ASSERT_TRUE(t) << c.ref;
    View v = rangeView("book", *t->Sheet, t->Range, t->Whole, c.rows);
    EXPECT_EQ(v.where, c.where) << c.ref;
    EXPECT_EQ(v.title, "book");
    EXPECT_NE(v.html.find("<table class=\"grid\">"), std::string::npos);
  }
  auto t = headless::Resolve(*wb, "A1");
  EXPECT_EQ(rangeView("book", *t->Sheet, t->Range, false, 1).html.find("data-a=\"A2\""), std::string::npos);
  // An empty name is left out of the JSON, and the keys come in alphabetical order, not in the
  // order of the struct.
  EXPECT_EQ(viewJSON(View{"b", "", "Sheet1!A1", "<p>"}).dump(), R"({"html":"<p>","title":"b","where":"Sheet1!A1"})");
}

// What headless Chromium makes of a page: its DOM after the scripts ran, and its log.
struct browsed {
  std::string dom, log;
};
// The DOM arrives on standard output and the log goes to a file, so the two don't mix. The virtual
// time budget lets timers and messages play out before the DOM is dumped. If the shell can't be
// started both texts come back empty, and the tests then fail on what they look for.
browsed browse(const std::string& dir, const std::string& page) {
  std::string profile = dir + "/profile", log = dir + "/log";
  std::string cmd = "chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run "
                    "--run-all-compositor-stages-before-draw "
                    "--allow-file-access-from-files --user-data-dir='" + profile +
                    "' --enable-logging=stderr --v=0 --virtual-time-budget=3000 --dump-dom 'file://" + dir + "/" +
                    page + "' 2>'" + log + "'";
  browsed out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.dom.append(buf, n);
  ::pclose(p);
  // Read after pclose, which waits for the browser to end, so the log is complete.
  out.log = ReadFile(log).value_or("");
  return out;
}
// A plain text search for the first name followed by =", up to the next quote. For data-h that
// skips 6 + 2 characters to reach the value. The scripts the tests inject name their attributes in
// single quotes, so their own source in the dump doesn't match. A marker text tells a missing
// attribute from an empty one.
std::string attr(const std::string& dom, const std::string& name) {
  auto at = dom.find(name + "=\"");
  if (at == std::string::npos) return "<missing>";
  at += name.size() + 2;
  return dom.substr(at, dom.find('"', at) - at);
}

class Page : public Dir {
 protected:
  void SetUp() override {
    Dir::SetUp();
    // The base SetUp has run by now, so the folder exists and TearDown removes it even when the
    // test is skipped.
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  }
  // The page with a script that runs before its own.
  void write(const std::string& name, const std::string& before) {
    std::string page = viewPage();
    // Goes right behind the opening body tag, whose length is 6, so what the script defines is
    // there when the page's own scripts in the body run. The page must hold that tag without
    // attributes.
    page.insert(page.find("<body>") + 6, "<script>" + before + "</script>");
    std::ofstream(dir + "/" + name) << page;
  }
};

// The JSON of a view, pasted unquoted into scripts, where it serves as an object literal. In the
// raw strings a backslash before a quote stays in the text, which makes it the JSON escape.
const std::string kShown = R"({"title":"budget","name":"","where":"Q3!A1:B2",)"
                           R"("html":"<div class=\"sheet\"><table class=\"grid\"><tbody><tr><td data-a=\"A1\">7</td></tr></tbody></table></div>"})";

// A host that injects the widget object: the page shows the view it names and reports its height to it alone.
TEST_F(Page, WidgetHostsGiveTheViewThroughGlobals) {
  // A page outside a frame is its own parent, so a message posted to the parent would come back to
  // this listener and set data-posted. That is how the test sees that the page talks to the widget
  // object alone.
  write("view.html", "window.openai={theme:'dark',maxHeight:300,toolResponseMetadata:{'qel/view':" + kShown +
                         "},notifyIntrinsicHeight:function(h){document.documentElement.setAttribute('data-h',h);}};"
                         "window.addEventListener('message',function(e){if(e.data&&e.data.method){"
                         "document.documentElement.setAttribute('data-posted',e.data.method);}});");
  auto b = browse(dir, "view.html");
  EXPECT_EQ(b.log.find("Uncaught"), std::string::npos) << b.log;
  // The cell given in the view has no class; ptr is put there by the page's script, so finding it
  // shows that the script worked on the table after drawing it.
  EXPECT_NE(b.dom.find("<td data-a=\"A1\" class=\"ptr\">7</td>"), std::string::npos) << b.dom.substr(0, 400);
  EXPECT_EQ(attr(b.dom, "data-posted"), "<missing>");
  EXPECT_NE(attr(b.dom, "data-h"), "<missing>");
  EXPECT_NE(b.dom.find("<html lang=\"en\" class=\"dark\""), std::string::npos);
  EXPECT_NE(b.dom.find("id=\"qel-context\">Q3!A1:B2<"), std::string::npos);
  EXPECT_NE(b.dom.find(">budget</span>"), std::string::npos);
}

// An MCP Apps host: the page asks to initialise, says it is initialised, and draws the tool result sent to it.
TEST_F(Page, AppHostsTalkToThePageByMessages) {
  write("view.html", "");
  // The host answers ui/initialize under the page's own id, and once told the page is initialised
  // sends the same tool result twice, then a ping. A reply has no method, so the answer to the
  // ping is recorded as id7. The dump holds the host's document and not the frame's, so the checks
  // rest on this record.
  std::ofstream(dir + "/host.html") << "<!doctype html><html><body><iframe id=\"f\" src=\"view.html\"></iframe><script>"
                                       "var seen=[];var f=document.getElementById('f');"
                                       "window.addEventListener('message',function(e){var m=e.data;seen.push(m.method||('id'+m.id));"
                                       "document.body.setAttribute('data-seen',seen.join(','));"
                                       "if(m.method==='ui/initialize'){f.contentWindow.postMessage({jsonrpc:'2.0',id:m.id,result:{hostContext:{theme:'light'}}},'*');}"
                                       "if(m.method==='ui/notifications/initialized'){var r={jsonrpc:'2.0',method:'ui/notifications/tool-result',params:{_meta:{'qel/view':" +
                                           kShown +
                                       "}}};f.contentWindow.postMessage(r,'*');f.contentWindow.postMessage(r,'*');"
                                       "f.contentWindow.postMessage({jsonrpc:'2.0',id:7,method:'ping'},'*');}"
                                       "});</script></body></html>";
  auto b = browse(dir, "host.html");
  EXPECT_EQ(b.log.find("Uncaught"), std::string::npos) << b.log;
  std::string seen = attr(b.dom, "data-seen");
  // rfind from position 0 can match at the start alone, so this asserts that ui/initialize was the
  // first message.
  EXPECT_EQ(seen.rfind("ui/initialize,", 0), 0u) << seen;
  EXPECT_NE(seen.find("ui/notifications/initialized"), std::string::npos) << seen;
  EXPECT_NE(seen.find("ui/notifications/size-changed"), std::string::npos) << seen;
  EXPECT_NE(seen.find("id7"), std::string::npos) << seen;
}

TEST(Uri, EscapeAndSplit) {
  EXPECT_EQ(escape("Q3 plan"), "Q3%20plan");
  EXPECT_EQ(bookURI("data/budget 1.qel"), "qel://data/budget%201.qel");
  // Lower-case hex digits are accepted, and a plus stays a plus: it is not read as a space.
  EXPECT_EQ(*unescape("a%2fb+c"), "a/b+c");
  for (std::string_view bad : {"ab%4", "%", "%zz"}) {
    auto r = unescape(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), fmt::format("\"{}\": a % needs two hex digits", bad));
  }
  struct Case {
    std::string_view uri, path;
    std::vector<std::string> tail;
  };
  // In these cases the path runs up to and including the part ending in .qel, so data/ belongs to
  // it. The tail keeps its escapes, Q3%20plan for one, and resourceText takes it in that form.
  const Case cases[] = {
      {"qel://data/budget.qel/Q3%20plan!A1:D20", "data/budget.qel", {"Q3%20plan!A1:D20"}},
      {"qel://budget.qel/table/Sales", "budget.qel", {"table", "Sales"}},
      {"qel://budget.qel/notebook/Cells/2", "budget.qel", {"notebook", "Cells", "2"}},
  };
  for (const auto& c : cases) {
    auto s = splitURI(c.uri);
    ASSERT_TRUE(s && *s) << c.uri;
    EXPECT_EQ((*s)->path, c.path);
    EXPECT_EQ((*s)->tail, c.tail);
  }
  for (std::string_view none : {"file:///x", "qel://x", "qel://a/b"}) {
    auto s = splitURI(none);
    ASSERT_TRUE(s);
    EXPECT_FALSE(*s) << none;
  }
  auto bad = splitURI("qel://a%2/table/T");
  EXPECT_FALSE(bad);
}

TEST(Prompts, ArgumentsAndDefaults) {
  // An argument given as empty counts as left out: question is passed as "" and still gets its
  // default, as path does by being absent.
  EXPECT_EQ(promptText("Read {range} in {path} for {question}.", {{"range", "A1:B2"}, {"question", ""}}),
            "Read A1:B2 in the workbook (describe without a path lists them) for the data's main point.");
  // A required argument left out stays as its placeholder.
  EXPECT_EQ(promptText("Add {column} to {path}.", {{"path", "b.qel"}}), "Add {column} to b.qel.");
}

TEST_F(Dir, ChangesSaveOnlyWhatChangedAndDryRunsNothing) {
  std::string path = dir + "/a.qel";
  auto b = NewFileBackend(path, nullptr, nullptr);
  Ctx ctx;
  // The input is captured by value, because the function returned outlives this call and has to
  // own the text it writes.
  auto set = [](std::string input) {
    return [input](sheet::Workbook& wb) -> Status {
      auto w = headless::Set(wb, {{"A1", input, {}, ""}}, false);
      QEL_TRY(w);
      return Ok();
    };
  };
  // The file doesn't exist yet: the dry run reports the difference against an empty workbook and
  // leaves the disk as it was.
  auto dry = b->Change(ctx, "set", true, set("1"));
  ASSERT_TRUE(dry) << dry.error().Message();
  EXPECT_FALSE(dry->empty());
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(b->Change(ctx, "set", false, set("1")));
  auto before = fs::last_write_time(path);
  auto bytes = ReadFile(path);
  // Setting A1 to the value it already has gives no differences, so there is no save. The file's
  // time shows this even where the bytes would come out the same.
  auto same = b->Change(ctx, "set", false, set("1"));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  EXPECT_EQ(fs::last_write_time(path), before);
  // A failing change keeps nothing, not even the entries before the one refused.
  auto bad = b->Change(ctx, "set", false, [](sheet::Workbook& wb) -> Status {
    auto w = headless::Set(wb, {{"A2", "5", {}, ""}, {"A3", "=SUM(", {}, ""}}, false);
    QEL_TRY(w);
    return Ok();
  });
  EXPECT_FALSE(bad);
  EXPECT_EQ(*ReadFile(path), *bytes);
}

// Each book has one sheet with one cell and so lists one resource, which lets the size of the set
// count the books.
TEST_F(Dir, ResourcesFollowTheFiveBooksUsedLast) {
  auto w = root("w");
  auto server = New(Options{"", false, false, {w}, "", nullptr, nullptr});
  Server::Impl& m = *server->impl;
  Ctx ctx;
  std::vector<Book> books;
  for (int i = 0; i < 6; ++i) {
    std::string path = dir + "/w/b" + std::to_string(i) + ".qel";
    auto f = headless::Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(headless::Set(*f->Book, {{"A1", "1", {}, ""}}, false));
    ASSERT_TRUE(f->Save());
    books.push_back(Book{NewFileBackend(path, nullptr, nullptr), path, displayName({w}, path)});
  }
  // As a call uses a book: its resources are listed from the copy the call reads.
  auto use = [&](Book b) {
    // The order matters: used marks the book as not yet listed, and view then lists it from the
    // copy it opens. Without the view the book's resources would not appear.
    m.used(ctx, b);
    ASSERT_TRUE(m.view(ctx, b, [](sheet::Workbook&) { return Ok(); }));
  };
  for (int i = 0; i < 5; ++i) use(books[std::size_t(i)]);
  EXPECT_TRUE(m.resources.contains("qel://b0.qel/Sheet1!A1"));
  // The order from oldest to newest is now b1, b2, b3, b4, b0. Adding b5 therefore drops b1, where
  // an order by first use would have dropped b0.
  use(books[0]);  // used again: now the newest, and nothing else changes
  EXPECT_EQ(m.resources.size(), 5u);
  use(books[5]);
  EXPECT_EQ(m.resources.size(), 5u);
  EXPECT_FALSE(m.resources.contains("qel://b1.qel/Sheet1!A1"));
  EXPECT_TRUE(m.resources.contains("qel://b0.qel/Sheet1!A1"));
  EXPECT_TRUE(m.resources.contains("qel://b5.qel/Sheet1!A1"));
}

// Calls on one file take turns: changes made at once from several threads are all kept.
TEST_F(Dir, ChangesToOneFileTakeTurns) {
  std::string path = dir + "/a.qel";
  auto b = NewFileBackend(path, nullptr, nullptr);
  {
    // The threads live in a block of their own: leaving it joins them, so the file is read below
    // after the last save.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        Ctx ctx;
        for (int i = 1; i <= 5; ++i) {
          // Column first, both counted from 0: thread 0 writes A1 to A5 and thread 3 writes D1 to
          // D5. No two changes touch the same cell, so a value missing at the end means a save was
          // made from an old copy.
          std::string ref = formula::Addr{t, i - 1}.String();
          auto r = b->Change(ctx, "set", false, [&](sheet::Workbook& wb) -> Status {
            auto w = headless::Set(wb, {{ref, std::to_string(i), {}, ""}}, false);
            QEL_TRY(w);
            return Ok();
          });
          EXPECT_TRUE(r) << r.error().Message();
          // A reader in between sees whole changes only.
          (void)b->View(ctx, [](sheet::Workbook&) -> Status { return Ok(); });
        }
      });
    }
  }
  auto f = headless::Open(path, false);
  ASSERT_TRUE(f);
  auto t = headless::Resolve(*f->Book, "A1:D5");
  ASSERT_TRUE(t);
  auto r = headless::ReadRange(*t, 0, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Rows, 5);
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 4; ++col) EXPECT_EQ(r->Values[row][col].JSON, std::to_string(row + 1)) << row << col;
  }
}

// Two writers of one file at once, each with its own lock on it (two servers, or a server and qel set): each
// change's list is that change alone, read against the file the other left, and the file ends with both. One sorts
// rows back and forth, of running totals (every total recalculated) or of formulas that read their own row; the other
// types into a column nothing reads.
TEST_F(Dir, TwoWritersOfOneFileEachListTheirOwnChange) {
  for (bool totals : {true, false}) {
    SCOPED_TRACE(totals ? "running totals" : "own rows");
    const std::string path = dir + (totals ? "/a.qel" : "/b.qel");
    constexpr int kRows = 6;
    auto book = [&](const std::string& at) {
      auto f = headless::Open(at, true);
      ASSERT_TRUE(f);
      std::vector<headless::Entry> cells;
      for (int r = 1; r <= kRows; ++r) {
        // For rows 1 to 6 the keys are 6, 4, 2, 7, 5, 3. They are distinct, so each sort has one
        // possible result, and in neither order, so the first sort moves rows whichever way it
        // goes.
        cells.push_back({"A" + std::to_string(r), std::to_string((r * 5) % 7 + 1), {}, ""});
        cells.push_back(
            {"B" + std::to_string(r), totals ? fmt::format("=SUM(A$1:A{})", r) : fmt::format("=A{}*2", r), {}, ""});
      }
      ASSERT_TRUE(headless::Set(*f->Book, cells, false));
      ASSERT_TRUE(f->Save());
    };
    auto sort = [](bool descending) {
      // As the sort tool sorts: the note of what the formulas showed is taken then, for the rows it moves.
      return [descending](sheet::Workbook& wb) -> Status {
        return headless::Sort(wb, "A1:B" + std::to_string(kRows), {{"A", descending}}, false);
      };
    };
    auto texts = [](const std::vector<headless::DiffChange>& cs) {
      std::vector<std::string> out;
      // An empty old text leaves two spaces before the arrow, which the typist's expected line
      // below repeats.
      for (const auto& c : cs) out.push_back(c.Where() + " " + c.Field + " " + c.oldText + " → " + c.newText);
      return out;
    };
    // The lists of one writer alone: descending from the file as made, then ascending, then descending again. Told
    // nothing of the sort, it lists each by taking it back; the writers below, told, read where the rows went.
    const std::string lone = dir + (totals ? "/alone.qel" : "/alone-b.qel");
    book(lone);
    std::vector<std::string> fromMade, toAscending, toDescending;
    {
      auto alone = NewFileBackend(lone, nullptr, nullptr);
      Ctx ctx;
      for (auto [descending, into] : {std::pair{true, &fromMade}, {false, &toAscending}, {true, &toDescending}}) {
        auto r = alone->Change(ctx, "sort", false, sort(descending));
        ASSERT_TRUE(r) << r.error().Message();
        *into = texts(*r);
        ASSERT_FALSE(into->empty());
      }
    }
    book(path);
    // Two backends on one path share no mutex, so it is the file's own lock, and reading the file
    // again after the other's save, that keeps them apart.
    auto sorter = NewFileBackend(path, nullptr, nullptr), typist = NewFileBackend(path, nullptr, nullptr);
    {
      std::jthread sorting([&] {
        Ctx ctx;
        for (int i = 0; i < 6; ++i) {
          auto r = sorter->Change(ctx, "sort", false, sort(i % 2 == 0), nullptr, true);
          // A failed ASSERT returns from this lambda alone: the sorter stops, while the typist and
          // the checks after the join still run.
          ASSERT_TRUE(r) << r.error().Message();
          // Sort 0 starts from the file as made, odd ones go to ascending and later even ones back
          // to descending. Sort 5 is the last, so the file ends ascending.
          EXPECT_EQ(texts(*r), i == 0 ? fromMade : i % 2 == 1 ? toAscending : toDescending) << "sort " << i;
        }
      });
      Ctx ctx;
      for (int i = 1; i <= 6; ++i) {
        const std::string ref = "D" + std::to_string(i);
        auto r = typist->Change(ctx, "set", false, [&](sheet::Workbook& wb) -> Status {
          QEL_TRY(headless::Set(wb, {{ref, "x" + std::to_string(i), {}, ""}}, false));
          return Ok();
        });
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_EQ(texts(*r), std::vector<std::string>{"Sheet1!" + ref + " input  → x" + std::to_string(i)});
      }
    }
    // Both writers' changes stand: the keys ascending, as the last sort left them, each total what the keys above
    // it sum to, and every typed cell.
    auto f = headless::Open(path, false);
    ASSERT_TRUE(f);
    auto t = headless::Resolve(*f->Book, "A1:D6");
    ASSERT_TRUE(t);
    auto r = headless::ReadRange(*t, 0, true);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Rows, kRows);
    double total = 0, last = 0;
    // Sorted, the keys are 2, 3, 4, 5, 6, 7. The running totals are then 2, 5, 9, 14, 20, 27, each
    // with its own row's key included, and the doubled keys 4, 6, 8, 10, 12, 14.
    for (int row = 0; row < kRows; ++row) {
      // Column C is blank but still takes its place in the row, so the typed cell is at index 3.
      ASSERT_EQ(r->Values[row].size(), 4u) << row;
      const double key = std::stod(r->Values[row][0].JSON);
      EXPECT_LE(last, key) << row;
      last = key;
      total += key;
      EXPECT_EQ(std::stod(r->Values[row][1].JSON), totals ? total : key * 2) << row;
      EXPECT_EQ(r->Values[row][3].JSON, "\"x" + std::to_string(row + 1) + "\"") << row;
    }
  }
}

TEST_F(Dir, ImportedFilesAreReadOnly) {
  touch("t.csv", "a,b\n1,2\n");
  auto b = NewImportBackend(dir + "/t.csv", nullptr);
  Ctx ctx;
  // The function changes nothing and the call still fails: an imported file refuses the change as
  // such, whatever the function would do.
  auto r = b->Change(ctx, "set", false, [](sheet::Workbook&) -> Status { return Ok(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "t.csv is read only: qel saves workbooks as .qel files; create_workbook with from set to it makes one to "
            "change");
  std::int64_t sheets = 0;
  ASSERT_TRUE(b->View(ctx, [&](sheet::Workbook& wb) -> Status {
    sheets = wb.Len();
    return Ok();
  }));
  EXPECT_EQ(sheets, 1);
}

}  // namespace
}  // namespace qel::mcp
