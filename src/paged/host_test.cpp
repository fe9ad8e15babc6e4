// The paged host against a small workbook whose formulas read linked sources: linking and generations, the
// answer cache, jobs and their holds on handles, polling of changed files, and the headless settle.

#include "paged/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/unicode.h"
#include "formula/formula.h"
#include "functions/registry.h"
#include "functions/remote.h"
#include "paged/testsource.h"

namespace qel::paged {
namespace {

using functions::num;
using functions::str;
using testing::TestSource;

// A one-sheet workbook as far as linked sources go: formula cells on its own sheet, every other sheet name a
// linked source read through the installed host. It keeps the readers of each source and the cells waiting for
// each key, and recalculates them as a workbook does when the host reports.
class SourcedSheet final : public functions::Book, public SourceBook {
 public:
  // A sheet name that matches no entry here, compared without case, reads as #REF! in Cell and
  // Stream and never reaches the host.
  std::vector<Info> links;

  // Stores the parsed formula and evaluates it at once, so its questions go out during Set if a
  // host is installed. A formula that doesn't parse fails the test and leaves the cell as it was;
  // the address itself must be valid, since it is dereferenced unchecked.
  void Set(std::string_view at, std::string_view formula) {
    Addr a = *formula::ParseAddr(at);
    auto tree = formula::Parse(formula, functions::FuncLookup());
    ASSERT_TRUE(tree) << formula;
    cells_[key(a)] = cell{a, *tree, Value{}};
    eval(a);
  }
  Value Get(std::string_view at) { return cells_.at(key(*formula::ParseAddr(at))).v; }
  std::string Show(std::string_view at) { return Get(at).String(); }
  // Evaluations made since the start.
  int evals = 0;

  // --- SourceBook ---
  std::vector<Info> Sources() override { return links; }
  // Cells are evaluated in key order, row by row, not by dependency: a formula that reads another
  // cell of this sheet gets whatever value that cell holds at the moment.
  void SetSources(SourceHost* h) override {
    host_ = h;
    for (auto& [k, c] : cells_) eval(c.at);
  }
  // The shape is stored before any evaluation because Bounds reads it. The readers are swapped out
  // first, so that a cell which asks again registers itself anew and one which no longer asks
  // drops off the list.
  void SetSourceShape(std::string_view name, std::string_view err, const SourceShape& shape) override {
    shapes_[unicode::ToUpper(name)] = {shape, std::string(err)};
    std::set<std::int64_t> users;
    users.swap(users_[unicode::ToUpper(name)]);
    for (std::int64_t k : users) {
      if (auto it = cells_.find(k); it != cells_.end()) eval(it->second.at);
    }
  }
  // Each waiting set is emptied before its cells run. A cell whose question is still not ready
  // puts itself back under the key through ask; one that gets its answer stays off. A key nobody
  // waits for evaluates nothing.
  void RecalcSourced(std::span<const std::string> keys) override {
    for (const std::string& k : keys) {
      std::set<std::int64_t> cells;
      cells.swap(waiting_[k]);
      for (std::int64_t c : cells) {
        if (auto it = cells_.find(c); it != cells_.end()) eval(it->second.at);
      }
    }
  }

  // --- Book ---
  std::pair<functions::RemoteAnswer, Value> Ask(const functions::RemoteCall&) override {
    return {functions::RemoteAnswer{}, value::ErrNA};
  }
  Used Bounds(std::string_view sheet, const Rect& r) override {
    if (sheet.empty()) return Used{r, true, true};
    auto it = shapes_.find(unicode::ToUpper(sheet));
    if (!isSource(sheet)) return Used{};
    // A linked source has no columns here until its open is reported, and a failed open reports a
    // zero shape, so both cases end in an empty rectangle.
    if (it == shapes_.end() || it->second.first.Cols.empty()) return Used{Rect{}, false, true};
    const SourceShape& s = it->second.first;
    // Row 0 is the header and data rows run from 1 to Rows, so the last row is Rows itself while
    // the last column is one less than the count. For a source of 2 columns and 4 rows, a
    // rectangle over all of column 1 is cut to rows 0 to 4.
    Rect c{{std::max<std::int64_t>(r.From.Col, 0), std::max<std::int64_t>(r.From.Row, 0)},
           {std::min<std::int64_t>(r.To.Col, std::int64_t(s.Cols.size()) - 1), std::min(r.To.Row, s.Rows)}};
    if (c.From.Col > c.To.Col || c.From.Row > c.To.Row) return Used{Rect{}, false, true};
    return Used{c, true, true};
  }
  Value Cell(std::string_view sheet, Addr a) override {
    if (sheet.empty()) {
      auto it = cells_.find(key(a));
      return it == cells_.end() ? Value{} : it->second.v;
    }
    if (!isSource(sheet)) return functions::ErrRef;
    SourceQuestion q;
    q.Kind = AskKind::Cell;
    q.Source = std::string(sheet);
    q.At = a;
    // The ready flag can be dropped because ask already gives the loading value when there is no
    // answer yet.
    return ask(q).first;
  }
  // Source data reaches formulas through Cell and Stream only. A fold that arrives here puts #REF!
  // into the aggregate, and RangeAgg and Scan below decline by returning false and -1.
  std::optional<Value> Fold(std::string_view, const Rect&, functions::Agg& agg) override {
    return agg.Add(functions::ErrRef, false);
  }
  bool Paged(std::string_view sheet) override { return isSource(sheet); }
  bool RangeAgg(std::string_view, const Rect&, functions::Agg&, std::optional<Value>&) override { return false; }
  std::int64_t Scan(std::string_view, const Rect&, Addr, std::span<Addr>, std::span<Value>) override { return -1; }
  std::pair<Value, functions::ArrayRef> Stream(const functions::StreamCall& call) override {
    SourceQuestion q;
    q.Kind = AskKind::Call;
    q.Call = call;
    for (const functions::StreamArg& a : call.Args) {
      if (a.Sheet.empty()) continue;
      if (!isSource(a.Sheet)) return {functions::ErrRef, nullptr};
      // The first argument that names a sheet gives the question its Source; later ones stay in
      // the call. SUMIFS(Costs!B2:B4,Sales!A2:A4,"x") is thus asked under Costs, though it reads
      // both.
      if (q.Source.empty()) q.Source = a.Sheet;
    }
    auto [ans, ready] = ask(q);
    return {ans, ready ? arr_ : nullptr};
  }

 private:
  struct cell {
    Addr at;
    formula::Node tree;
    Value v;
  };
  // Packs a zero-based address into one number, unique while columns stay below 16384: A1 is 0, B1
  // is 1 and A2 is 16384.
  static std::int64_t key(Addr a) { return a.Row * 16384 + a.Col; }
  bool isSource(std::string_view name) const {
    for (const Info& i : links) {
      if (unicode::EqualFold(i.Name, name)) return true;
    }
    return false;
  }
  // Files the current cell as a reader of every source in the question before looking for an
  // answer. Even a cell answered at once, from the cache or with #REF!, must be found again when
  // the source's shape changes.
  std::pair<Value, bool> ask(const SourceQuestion& q) {
    for (const std::string& s : q.Sources()) users_[unicode::ToUpper(s)].insert(key(at_));
    // Cleared on every call, so a question without an array never leaves the previous one's array
    // for Stream to return.
    arr_ = nullptr;
    if (!host_) return {value::ErrNA, true};
    auto [a, ready] = host_->Answer(q);
    if (!ready) {
      // The same key comes back in Done::Keys once the job is stored, which is how RecalcSourced
      // finds this cell.
      waiting_[q.Key()].insert(key(at_));
      return {functions::Loading, false};
    }
    why_[key(at_)] = a.Why;
    arr_ = a.A;
    return {a.V, true};
  }
  void eval(Addr a) {
    cell& c = cells_.at(key(a));
    // Must be set before the evaluation, since ask files readers and waiting cells under it. One
    // variable is enough because Cell returns stored values and never starts another evaluation.
    at_ = a;
    reader_->Forget();
    evals++;
    c.v = functions::evalTop(c.tree, *reader_, a, false);
  }

  // Declared before reader_ because members are initialised in that order and NewReader is handed
  // this one.
  std::int64_t depth_ = 0;
  std::unique_ptr<functions::Reader> reader_ = functions::NewReader(*this, depth_);
  std::map<std::int64_t, cell> cells_;
  SourceHost* host_ = nullptr;
  Addr at_;
  functions::ArrayRef arr_;
  std::map<std::string, std::pair<SourceShape, std::string>> shapes_;
  // Upper-cased source name to the keys of the cells that asked about it since its shape was last
  // reported.
  std::map<std::string, std::set<std::int64_t>> users_;
  std::map<std::string, std::set<std::int64_t>> waiting_;
  std::map<std::int64_t, std::string> why_;
};

// An opener of test sources by path, counting its opens and the threads they ran on (jobs run at once on
// several threads, so both are kept under a lock).
struct Opens {
  // Filled before any job runs and only read afterwards, so the opener may search it outside the
  // lock.
  std::map<std::string, std::function<std::unique_ptr<fileio::Source>()>> byPath;
  std::map<std::string, std::shared_ptr<TestSource::Probe>> probes;
  std::mutex m;
  std::vector<std::thread::id> threads;  // under m
  int count = 0;                         // under m

  // Each open builds a new source from the same copied rows, but all opens of a path share one
  // probe. Its count of closes therefore adds up over reopens, which the tests on handles rely on.
  void table(const std::string& path, std::vector<std::string> names, std::vector<std::vector<Value>> rows) {
    auto probe = std::make_shared<TestSource::Probe>();
    probes[path] = probe;
    byPath[path] = [=] { return TestSource::Table(names, rows, probe); };
  }
  Opener opener() {
    return [this](const Ctx&, const fileio::SourceSpec& spec) -> qel::Result<std::unique_ptr<fileio::Source>> {
      {
        std::lock_guard lk(m);
        count++;
        threads.push_back(std::this_thread::get_id());
      }
      auto it = byPath.find(spec.Path);
      // Ends with the system's text for ENOENT, the ending that readErrText recognises.
      if (it == byPath.end()) return Fail("{}: No such file or directory", spec.Path);
      return it->second();
    };
  }
};

Linked link(std::string name, std::string path, std::string dir = "") {
  return Linked{std::move(name), fileio::SourceSpec{.Path = std::move(path), .TempDir = std::move(dir)}};
}

// Runs every job the host hands out, storing each, until none is left.
void drain(Host& h, SourceBook* book = nullptr) {
  // Jobs is called again after each batch because applying a result recalculates cells, and these
  // may ask new questions. Everything runs on the test's own thread, in the order handed out.
  for (auto jobs = h.Jobs(); !jobs.empty(); jobs = h.Jobs()) {
    for (auto& j : jobs) {
      j->Run(Ctx::Background());
      Done d = h.Store(*j);
      if (book) Apply(*book, d);
    }
  }
}

// Column and row count from zero and row 0 is the header, so column 0, row 1 of Sales is the first
// data value, "x".
SourceQuestion cellQ(std::string src, std::int64_t col, std::int64_t row) {
  SourceQuestion q;
  q.Kind = AskKind::Cell;
  q.Source = std::move(src);
  q.At = Addr{col, row};
  return q;
}

class PagedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last amount is an error, so a sum over the whole column fails while B2:B4, the first
    // three data rows, adds up to 35. The paths are only keys into Opens; its opener reads no
    // file.
    opens.table("sales.parquet", {"region", "amount"},
                {{str("x"), num(10)}, {str("y"), num(20)}, {str("x"), num(5)}, {str("z"), functions::ErrDiv0}});
    opens.table("costs.db", {"k", "v"}, {{str("k"), num(1)}, {str("j"), num(2)}, {str("k"), num(4)}});
    host.Open = opens.opener();
  }
  // Declared before the host, and so destroyed after it, because the host's opener points into
  // this object.
  Opens opens;
  Host host;
};

// The expected values follow from the fixture's rows. A1 is 10+20+5 = 35; A3 is 1+4 from the two
// "k" rows of Costs plus 10+20, again 35. A7 pairs the rows of both sources: "x" stands in the
// first and third rows of Sales, which pick 1 and 4 from Costs, giving 5.
TEST_F(PagedHost, SettleGivesEveryFormulaItsValueOnTheCallersThread) {
  SourcedSheet wb;
  wb.links = {{"Sales", "sales.parquet", "", "", ""}, {"Costs", "costs.db", "", "", ""}};
  wb.Set("A1", "=SUM(Sales!B2:B4)");
  wb.Set("A2", "=COUNTIFS(Sales!A:A,\"x\")");
  wb.Set("A3", "=SUMIFS(Costs!B:B,Costs!A:A,\"k\")+SUM(Sales!B2:B3)");
  wb.Set("A4", "=Sales!A3");
  wb.Set("A5", "=Sales!B1");
  wb.Set("A6", "=SUM(Sales!B:B)");
  wb.Set("A7", "=SUMIFS(Costs!B2:B4,Sales!A2:A4,\"x\")");
  EXPECT_EQ(wb.Show("A1"), "#N/A") << "no host yet";

  auto links = Links(
      wb, [](std::string_view p) { return std::string(p); }, "/tmp");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1].Spec.Path, "costs.db");
  EXPECT_EQ(links[1].Spec.TempDir, "/tmp");
  host.Settle(Ctx::Background(), wb, links);

  EXPECT_EQ(wb.Show("A1"), "35");
  EXPECT_EQ(wb.Show("A2"), "2");
  EXPECT_EQ(wb.Show("A3"), "35");
  EXPECT_EQ(wb.Show("A4"), "y");
  EXPECT_EQ(wb.Show("A5"), "amount") << "row 0 of a source is its header";
  EXPECT_EQ(wb.Show("A6"), "#DIV/0!") << "an error value of the source stops the sum";
  EXPECT_EQ(wb.Show("A7"), "5") << "one call over two sources";
  EXPECT_FALSE(host.Pending());
  // The reads ran at most three at a time, as on the screen; what they answered was applied here.
  EXPECT_LE(std::set<std::thread::id>(opens.threads.begin(), opens.threads.end()).size(), 3u);

  // Asked again, everything comes from the cache.
  int before = opens.count;
  // Installing the host again evaluates every cell. A question missing from the cache would queue
  // a job, so the empty list below shows that all of them were answered from it.
  wb.SetSources(&host);
  EXPECT_TRUE(host.Jobs().empty());
  EXPECT_EQ(wb.Show("A1"), "35");
  EXPECT_EQ(opens.count, before);
}

TEST_F(PagedHost, LinkingTheSameListTwiceChangesNothing) {
  std::vector<Linked> list{link("Sales", "sales.parquet"), link("Costs", "costs.db")};
  EXPECT_TRUE(host.Link(list));
  // These two jobs are thrown away without being run. Both sources stay in the opening state, yet
  // linking the same list again still counts as no change.
  EXPECT_EQ(host.Jobs().size(), 2u);
  EXPECT_FALSE(host.Link(list));
  EXPECT_TRUE(host.Jobs().empty());

  // A new temporary folder is a new spec: the next generation opens.
  list[1].Spec.TempDir = "/var/tmp";
  EXPECT_TRUE(host.Link(list));
  auto jobs = host.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->String(), "open Costs");
  jobs[0]->Run(Ctx::Background());
  Done d = host.Store(*jobs[0]);
  EXPECT_EQ(d.Opened, "Costs");
  // The first link was generation 0 and the changed spec made it 1, although the first open never
  // ran.
  EXPECT_EQ(host.Source("costs").second, 1);
  EXPECT_EQ(d.Shape.Cols, (std::vector<std::string>{"k", "v"}));
  EXPECT_EQ(d.Shape.Rows, 3);

  // A name left out is dropped (its handle let go), and names compare without case.
  EXPECT_TRUE(host.Link(std::vector<Linked>{link("SALES", "sales.parquet")}));
  EXPECT_FALSE(host.Source("Costs").first);
  // The stored job is still alive in jobs, so the close also shows that it kept no hold on the
  // handle after Store.
  EXPECT_EQ(opens.probes["costs.db"]->closed, 1);
}

TEST_F(PagedHost, QuestionsWhileOpeningQueueNothingAndOneJobPerKey) {
  host.Link(std::vector<Linked>{link("Sales", "sales.parquet")});
  EXPECT_TRUE(host.Pending());
  auto [a, ready] = host.Answer(cellQ("Sales", 0, 1));
  EXPECT_FALSE(ready);
  auto opensJobs = host.Jobs();
  EXPECT_EQ(opensJobs.size(), 1u) << "only the open";
  EXPECT_FALSE(host.Shape("Sales").Known);
  for (auto& j : opensJobs) {
    j->Run(Ctx::Background());
    host.Store(*j);
  }
  EXPECT_TRUE(host.Shape("Sales").Known);

  EXPECT_FALSE(host.Answer(cellQ("Sales", 0, 1)).second);
  EXPECT_FALSE(host.Answer(cellQ("sales", 0, 1)).second) << "the same key in another case";
  EXPECT_TRUE(host.Pending());
  auto jobs = host.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // The key is the kind, the upper-cased source name and column:row. The literal is split because
  // a hex escape takes every hex digit that follows: written in one piece, the 0 would become part
  // of the escape.
  EXPECT_EQ(jobs[0]->String(),
            "cell\x1fSALES\x1f"
            "0:1");
  jobs[0]->Run(Ctx::Background());
  Done d = host.Store(*jobs[0]);
  EXPECT_EQ(d.Keys, (std::vector<std::string>{"cell\x1fSALES\x1f"
                                              "0:1"}));
  EXPECT_FALSE(host.Pending());
  auto [v, now] = host.Answer(cellQ("SALES", 0, 1));
  ASSERT_TRUE(now);
  EXPECT_EQ(v.V.String(), "x");
}

// Covers both ways to have no data: a linked source whose open failed and a name that was never
// linked. Either is ready on the first call and queues no job; only the explanation differs.
TEST_F(PagedHost, MissingAndFailedSourcesAnswerAtOnce) {
  host.Link(std::vector<Linked>{link("Gone", "gone.parquet")});
  drain(host);
  auto [why, known] = std::pair{host.Shape("gone").Err, host.Shape("gone").Known};
  EXPECT_TRUE(known);
  EXPECT_EQ(why, "the file isn't there");
  auto [a, ready] = host.Answer(cellQ("Gone", 0, 1));
  ASSERT_TRUE(ready);
  EXPECT_EQ(a.V.String(), "#REF!");
  EXPECT_EQ(a.Why, "Gone: the file isn't there");

  auto [b, now] = host.Answer(cellQ("Other", 0, 1));
  ASSERT_TRUE(now);
  EXPECT_EQ(b.V.String(), "#REF!");
  EXPECT_EQ(b.Why, "There's no linked source named Other");
  EXPECT_TRUE(host.Jobs().empty());
}

TEST_F(PagedHost, ReopenedWhileAJobReadsDropsItsAnswerButKeepsTheHandleOpen) {
  host.Link(std::vector<Linked>{link("Sales", "sales.parquet")});
  drain(host);
  host.Answer(cellQ("Sales", 1, 1));
  auto answerJobs = host.Jobs();
  ASSERT_EQ(answerJobs.size(), 1u);

  host.Reload("Sales");
  host.Reload("Sales");  // already opening: nothing more
  auto reopen = host.Jobs();
  ASSERT_EQ(reopen.size(), 1u);
  auto& probe = *opens.probes["sales.parquet"];
  EXPECT_EQ(probe.closed, 0) << "the waiting job still holds the old handle";

  // The answer comes back while the new generation still opens: dropped, and the open's store will recalculate.
  answerJobs[0]->Run(Ctx::Background());
  // Run gives up its snapshots before it returns, so the old handle closes here and doesn't wait
  // for Store.
  EXPECT_EQ(probe.closed, 1) << "let go by the host and by the job";
  Done d = host.Store(*answerJobs[0]);
  EXPECT_TRUE(d.Keys.empty());
  EXPECT_TRUE(d.Opened.empty());
  reopen[0]->Run(Ctx::Background());
  EXPECT_EQ(host.Store(*reopen[0]).Opened, "Sales");
  EXPECT_EQ(host.Source("Sales").second, 1);
  EXPECT_FALSE(host.Answer(cellQ("Sales", 1, 1)).second) << "no answer cached from the old generation";
}

TEST_F(PagedHost, AnswerOfAnOldGenerationAfterTheReopenIsAskedAgain) {
  host.Link(std::vector<Linked>{link("Sales", "sales.parquet")});
  drain(host);
  host.Answer(cellQ("Sales", 1, 1));
  // Taken before the reload, so this job carries generation 0 while the source moves on to 1.
  auto late = host.Jobs();
  host.Reload("Sales");
  drain(host);
  // The open was stored first: the cells waiting for this key asked again while it was in hand and got nothing,
  // so the dropped job hands the key back for them to ask once more.
  late[0]->Run(Ctx::Background());
  Done d = host.Store(*late[0]);
  EXPECT_EQ(d.Keys.size(), 1u);
  EXPECT_FALSE(host.Answer(cellQ("Sales", 1, 1)).second);
  EXPECT_EQ(host.Jobs().size(), 1u) << "a job for the new generation";
}

TEST_F(PagedHost, SourceUnlinkedWhileAJobReadsIt) {
  host.Link(std::vector<Linked>{link("Sales", "sales.parquet")});
  drain(host);
  host.Answer(cellQ("Sales", 1, 2));
  auto jobs = host.Jobs();
  host.Link(std::vector<Linked>{});
  auto [a, ready] = host.Answer(cellQ("Sales", 0, 2));
  ASSERT_TRUE(ready);
  EXPECT_EQ(a.Why, "There's no linked source named Sales");
  auto& probe = *opens.probes["sales.parquet"];
  EXPECT_EQ(probe.closed, 0);
  jobs[0]->Run(Ctx::Background());
  EXPECT_EQ(probe.closed, 1);
  // Its waiting cells are handed back and ask again, to learn the source is gone.
  EXPECT_EQ(host.Store(*jobs[0]).Keys.size(), 1u);
  EXPECT_EQ(host.Answer(cellQ("Sales", 1, 2)).first.Why, "There's no linked source named Sales");
  EXPECT_FALSE(host.Pending());

  // A job never run gives its hold back when it is discarded.
  host.Link(std::vector<Linked>{link("Costs", "costs.db")});
  drain(host);
  host.Answer(cellQ("Costs", 1, 1));
  auto& costs = *opens.probes["costs.db"];
  // The answer job was never taken, so Close has two holds to release, its own and the one in the
  // queued job's snapshot. The single close shows that both went.
  host.Close();
  EXPECT_EQ(costs.closed, 1);
}

TEST_F(PagedHost, ANameLinkedAgainReadsNothingOfItsOldLink) {
  std::vector<Linked> list{link("Sales", "sales.parquet")};
  host.Link(list);
  drain(host);
  host.Answer(cellQ("Sales", 0, 1));
  drain(host);
  ASSERT_TRUE(host.Answer(cellQ("Sales", 0, 1)).second);
  // A second cell, not cached yet, so that a job of the old link is still out while the name is
  // dropped and linked again.
  host.Answer(cellQ("Sales", 1, 1));
  auto running = host.Jobs();

  host.Link(std::vector<Linked>{});
  host.Link(list);
  drain(host);
  // Had the count started again at 0, the old job's generation would match the new link and its
  // answer would be accepted.
  EXPECT_EQ(host.Source("Sales").second, 1) << "on from the dropped generation";
  EXPECT_FALSE(host.Answer(cellQ("Sales", 0, 1)).second) << "no answer of the old link";
  running[0]->Run(Ctx::Background());
  host.Store(*running[0]);
  EXPECT_FALSE(host.Answer(cellQ("Sales", 1, 1)).second) << "a job of the old link is not cached";
}

TEST_F(PagedHost, ACancelledRunIsNeverCached) {
  host.Link(std::vector<Linked>{link("Sales", "sales.parquet")});
  drain(host);
  SourceQuestion q;
  q.Kind = AskKind::Call;
  q.Source = "Sales";
  q.Call.Fn = "SUM";
  q.Call.Args = {functions::StreamArg{"Sales", Rect{{1, 1}, {1, 3}}, {}}};
  EXPECT_FALSE(host.Answer(q).second);
  auto jobs = host.Jobs();
  std::stop_source stop;
  // Stopped before the run starts, so the context is already done when Run checks it after
  // computing, and the result counts as cancelled whatever was read.
  stop.request_stop();
  Ctx cancelled;
  cancelled.stop = stop.get_token();
  jobs[0]->Run(cancelled);
  Done d = host.Store(*jobs[0]);
  // No key is handed back, so no cell is told to recalculate, but the question is no longer marked
  // as asked and the next Answer queues a new job.
  EXPECT_TRUE(d.Keys.empty());
  EXPECT_FALSE(host.Pending());
  EXPECT_FALSE(host.Answer(q).second) << "asked afresh";
  EXPECT_EQ(host.Jobs().size(), 1u);
}

TEST_F(PagedHost, PollReopensAFileOnlyOnceItStaysStill) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("qel-paged-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "s.parquet").string();
  opens.table(file, {"a"}, {{num(1)}});
  auto setTime = [&](int sec, std::string_view text) {
    // The temporary stream closes the file at the end of this statement, before the time is set; a
    // later flush would overwrite that time with the real one. The texts used are all two bytes
    // long, so only the modification time tells the versions apart.
    std::ofstream(file, std::ios::trunc) << text;
    timespec ts[2] = {{1700000000 + sec, 0}, {1700000000 + sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  };
  // The file must exist before the open job runs, because the job takes the stamp from the disk
  // even though the test opener ignores the contents.
  setTime(0, "v0");
  clock::Instant now = clock::Instant{} + std::chrono::hours(400000);
  // The host's clock moves only when the test adds to now, so the waits need no sleeping.
  host.Now = [&] { return now; };
  host.Link(std::vector<Linked>{link("S", file)});
  drain(host);

  EXPECT_FALSE(host.Poll()) << "unchanged";
  // Changes on every 250 ms tick: never reopened.
  for (int i = 1; i <= 4; ++i) {
    setTime(i, "v" + std::to_string(i));
    now += std::chrono::milliseconds(250);
    EXPECT_FALSE(host.Poll()) << i;
  }
  // Still from here: reopened two ticks after the tick that saw the last change.
  now += std::chrono::milliseconds(250);
  // 250 ms after the last change was seen, still short of the 300 ms of Debounce; the next tick
  // makes it 500 ms and reopens the source.
  EXPECT_FALSE(host.Poll());
  now += std::chrono::milliseconds(250);
  EXPECT_TRUE(host.Poll());
  EXPECT_FALSE(host.Poll()) << "opening";
  drain(host);
  EXPECT_EQ(host.Source("S").second, 1);
  EXPECT_FALSE(host.Poll());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::paged
