// The linked SQLite source: a table, view or query of a database file read in place. The file is opened read only
// through the hardened handles of the SQLite import, every statement under its authorizer and polling the caller's
// context. Rows are addressed by number through a row-number base: the table itself when its rowids run exactly
// from 1 to the row count, else a numbered copy in a private work database that is deleted on close.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "base/unicode.h"
#include "fileio/extsort_internal.h"
#include "fileio/runs_internal.h"
#include "fileio/sqlite_internal.h"
#include "fileio/sqlsource_internal.h"
#include "value/entry.h"

namespace qel::fileio {

namespace {

constexpr int kBusyMs = 10'000;
constexpr int kWorkBusyMs = 60'000;
constexpr int kSampleRows = 100;
constexpr std::size_t kFetchChunk = 500;

// Binds one argument per call of bind (1-based).
using Binder = std::function<int(sqlite3_stmt*)>;
// Gets each result row; says whether to go on.
using RowSink = std::function<bool(sqlite3_stmt*)>;

// Runs sql on d: binds, steps every row into sink. A statement the context ended gives the context's error.
Status queryRows(database& d, const std::string& sql, const Binder& bind, const RowSink& sink) {
  auto st = prepare(d, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (bind && bind(st->get()) != SQLITE_OK) return std::unexpected(dbError(d));
  int rc;
  while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
    if (!sink(st->get())) return {};
  }
  if (rc != SQLITE_DONE) return std::unexpected(dbError(d));
  return {};
}

// Read-only connections to one file, each used by one call at a time.
class pool {
 public:
  explicit pool(std::string path) : path_(std::move(path)) {}
  struct lease {
    lease(pool* p0, std::unique_ptr<database> d0) : p(p0), d(std::move(d0)) {}
    lease(lease&&) noexcept = default;
    pool* p;
    std::unique_ptr<database> d;
    ~lease() {
      if (d) p->put(std::move(d));
    }
    database& operator*() { return *d; }
  };
  qel::Result<lease> get(const Ctx& ctx) {
    std::unique_ptr<database> d;
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        d = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!d) {
      auto o = openSQLite(ctx, path_);
      if (!o) return std::unexpected(std::move(o.error()));
      d = std::move(*o);
      sqlite3_busy_timeout(d->db.get(), kBusyMs);
    }
    d->w.ctx = &ctx;
    return lease{this, std::move(d)};
  }
  void put(std::unique_ptr<database> d) {
    d->w.ctx = nullptr;
    d->w.until.reset();
    std::lock_guard lk(mu_);
    free_.push_back(std::move(d));
  }
  void close() {
    std::lock_guard lk(mu_);
    free_.clear();
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<database>> free_;
};

// The private scratch database of one source: a numbered copy of the source's rows when its rowids are not
// 1 to its row count. No journal and no syncing: it is rebuilt from the source whenever it is lost.
struct sqlWork {
  std::string path;
  std::unique_ptr<database> db;
  std::mutex mu;  // one writer or reader of the handle at a time

  ~sqlWork() { (void)close(); }
  Status close() {
    if (path.empty()) return {};
    db.reset();
    Status st;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::string p = path + suffix;
      if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
        st = joinStatus(std::move(st), Fail("remove {}: {}", p, std::strerror(errno)));
      }
    }
    path.clear();
    return st;
  }
};

qel::Result<std::unique_ptr<sqlWork>> newSQLWork(const Ctx& ctx, const std::string& dir) {
  auto tf = createTemp(dir, "qel-source-", ".db");
  if (!tf) return std::unexpected(std::move(tf.error()));
  (void)closeRunFd(tf->fd, tf->path);
  auto w = std::make_unique<sqlWork>();
  w->path = tf->path;
  auto d = openDB(ctx, tf->path, SQLITE_OPEN_READWRITE);
  if (!d) {
    (void)w->close();
    return std::unexpected(std::move(d.error()));
  }
  w->db = std::move(*d);
  sqlite3_busy_timeout(w->db->db.get(), kWorkBusyMs);
  if (auto st = exec(*w->db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA temp_store = 1"); !st) {
    (void)w->close();
    return std::unexpected(std::move(st.error()));
  }
  return w;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The scale of DECIMAL(p, s) when it is a whole number from 0 to 15.
std::optional<std::int64_t> declaredScale(std::string_view t) {
  auto open = t.find('('), shut = t.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || shut == std::string_view::npos) return std::nullopt;
  std::string_view in = t.substr(open + 1, shut - open - 1);
  auto comma = in.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view sc = TrimSpace(in.substr(comma + 1));
  if (sc.empty() || sc.size() > 2 || !std::all_of(sc.begin(), sc.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = std::stoll(std::string(sc));
  if (n > 15) return std::nullopt;
  return n;
}

void declaredFormat(std::string_view t, SourceColumn& c) {
  using K = value::FormatKind;
  auto set = [&](K k, std::int64_t decimals = 0) {
    c.Format.Kind = k;
    c.Format.Decimals = decimals;
    c.Numeric = true;
  };
  if (contains(t, "DATETIME") || contains(t, "TIMESTAMP")) return set(K::DateTime);
  if (contains(t, "DATE")) return set(K::Date);
  if (contains(t, "TIME")) return set(K::Time);
  if (contains(t, "MONEY") || contains(t, "CURRENCY")) return set(K::Currency, 2);
  if (t.starts_with("DECIMAL") || t.starts_with("NUMERIC")) {
    if (auto sc = declaredScale(t)) return set(K::Number, *sc);
  }
  c.Numeric = !(contains(t, "CHAR") || contains(t, "CLOB") || contains(t, "TEXT") || contains(t, "BLOB"));
}

// --- The SQL of sorted and filtered views --------------------------------------------------------------------

// A bound argument: a number or a text.
struct sqlArg {
  bool isNum = false;
  double num = 0;
  std::string text;
};

struct viewParts {
  std::string where;  // empty, or " WHERE " and the filters
  std::vector<sqlArg> args;
  std::string orderBy;
};

constexpr std::pair<sheet::CondOp, std::string_view> kCompareOps[] = {
    {sheet::CondGT, ">"}, {sheet::CondGE, ">="}, {sheet::CondLT, "<"}, {sheet::CondLE, "<="}, {sheet::CondEQ, "="},
};

// A comparison holds between two numbers, or between two non-empty texts without regard to ASCII case.
std::string compareSQL(const std::string& c, sheet::CondOp op, const std::string& arg, std::vector<sqlArg>& args) {
  std::string_view sqlOp = "=";
  for (auto [o, text] : kCompareOps) {
    if (o == op) sqlOp = text;
  }
  if (auto p = value::ParseValue(TrimSpace(arg))) {
    args.push_back({true, p->Num, {}});
    return fmt::format("(typeof({0}) IN ('integer', 'real') AND {0} {1} ?)", c, sqlOp);
  }
  args.push_back({false, 0, arg});
  return fmt::format("(typeof({0}) = 'text' AND {0} <> '' AND upper({0}) {1} upper(?))", c, sqlOp);
}

std::string condSQL(const std::string& c, const sheet::Condition& cond, std::vector<sqlArg>& args) {
  const std::string t = "lower(coalesce(CAST(" + c + " AS TEXT), ''))";
  const std::string a = unicode::ToLower(cond.Arg);
  auto bind = [&](int n) {
    for (int i = 0; i < n; i++) args.push_back({false, 0, a});
  };
  switch (cond.Op) {
    case sheet::CondEmpty: return "(" + c + " IS NULL OR " + c + " = '')";
    case sheet::CondNotEmpty: return "(" + c + " IS NOT NULL AND " + c + " <> '')";
    case sheet::CondContains: bind(1); return "instr(" + t + ", ?) > 0";
    case sheet::CondNotContains: bind(1); return "instr(" + t + ", ?) = 0";
    case sheet::CondStartsWith: bind(2); return "substr(" + t + ", 1, length(?)) = ?";
    case sheet::CondEndsWith: bind(3); return "(length(?) = 0 OR substr(" + t + ", -length(?)) = ?)";
    case sheet::CondExactly: bind(1); return t + " = ?";
    case sheet::CondGT:
    case sheet::CondGE:
    case sheet::CondLT:
    case sheet::CondLE:
    case sheet::CondEQ: return compareSQL(c, cond.Op, cond.Arg, args);
    case sheet::CondNE: return "NOT " + compareSQL(c, sheet::CondEQ, cond.Arg, args);
    default: return "1";
  }
}

// Filters and sort keys over the base's quoted columns; blanks (NULL and empty text) last in either direction,
// then numbers before texts before blobs, then by value (texts without regard to case), then source order.
qel::Result<viewParts> viewSQL(const SourceOrder& order, std::span<const std::string> cols) {
  viewParts v;
  auto col = [&](std::int64_t c) -> qel::Result<std::string> {
    if (c < 0 || c >= std::int64_t(cols.size())) return Fail("the source has no column {}", c + 1);
    return cols[static_cast<std::size_t>(c)];
  };
  std::vector<std::string> conds;
  for (const SourceFilter& f : order.Filter) {
    auto c = col(f.Col);
    if (!c) return std::unexpected(std::move(c.error()));
    conds.push_back(condSQL(*c, f.Cond, v.args));
  }
  for (std::size_t i = 0; i < conds.size(); i++) v.where += (i ? " AND " : " WHERE ") + conds[i];
  for (const SourceSort& k : order.Sort) {
    auto c = col(k.Col);
    if (!c) return std::unexpected(std::move(c.error()));
    std::string e = "nullif(" + *c + ", '')";
    const char* desc = k.Desc ? " DESC" : "";
    v.orderBy += fmt::format(
        "({0} IS NULL), CASE typeof({0}) WHEN 'null' THEN 0 WHEN 'integer' THEN 0 WHEN 'real' THEN 0 "
        "WHEN 'text' THEN 1 ELSE 2 END{1}, {0} COLLATE NOCASE{1}, ",
        e, desc);
  }
  v.orderBy += "rowid";
  return v;
}

class sqliteSource;

// A built view: a table of the work database whose rowid p + 1 holds, in r, the base rowid of view position p.
class sqlView final : public SourceView {
 public:
  sqlView(sqliteSource& s, std::weak_ptr<sqlWork> w, std::string name, std::int64_t rows)
      : s_(s), w_(std::move(w)), name_(std::move(name)), rows_(rows) {}
  ~sqlView() override { (void)Close(); }
  Status Close() override;
  qel::Result<Paged> Page(const Ctx& ctx, std::int64_t first, std::int64_t count) override;
  std::int64_t Rows() override { return rows_; }

 private:
  sqliteSource& s_;
  // Weak: a view closed after its source finds the work database gone rather than a source that is gone.
  std::weak_ptr<sqlWork> w_;
  std::string name_;
  std::int64_t rows_;
  bool closed_ = false;
};

class sqliteSource final : public Source {
 public:
  sqliteSource(SourceSpec spec) : spec_(std::move(spec)), pool_(spec_.Path) {}

  Status open(const Ctx& ctx) {
    auto l = pool_.get(ctx);
    if (!l) return std::unexpected(std::move(l.error()));
    database& d = **l;
    if (!spec_.Query.empty()) {
      query_ = spec_.Query;
    } else {
      std::string name = spec_.Table;
      if (name.empty()) {
        auto ts = tables(d);
        if (!ts) return std::unexpected(std::move(ts.error()));
        if (ts->empty()) return Fail("the database has no tables");
        if (ts->size() > 1) return std::unexpected(ErrNeedTable(std::move(*ts)));
        name = ts->front().Name;
      }
      query_ = "SELECT * FROM " + quoteIdent(name);
      if (hasRowid(d, name)) {
        table_ = quoteIdent(name);
        query_ += " ORDER BY rowid";
      }
    }
    if (auto st = columns(d); !st) return st;
    return count(d);
  }

  Status Close() override {
    std::shared_ptr<sqlWork> w;
    {
      std::lock_guard lk(mu_);
      w = std::move(work_);
      base_ = false;
    }
    Status st;
    if (w) {
      std::lock_guard wl(w->mu);
      st = w->close();
    }
    pool_.close();
    return st;
  }
  std::vector<SourceColumn> Columns() override { return meta_; }
  std::int64_t Rows() override { return rows_; }

  Status Scan(const Ctx& ctx, std::int64_t first, ColList cols, const RowFn& fn) override {
    if (auto st = checkCols(cols, ncols()); !st) return st;
    auto want = picked(cols);
    first = std::max<std::int64_t>(first, 0);
    LiveRow cells(want.size());
    std::int64_t row = first;
    return scanRows(ctx, first, want, [&](sqlite3_stmt* s, bool star) {
      for (std::size_t k = 0; k < want.size(); k++) cells[k] = cellAt(s, star ? int(want[k]) : int(k), want[k]);
      return fn(row++, cells);
    });
  }

  Status ScanRuns(const Ctx& ctx, std::int64_t first, std::int64_t count, ColList cols, const RunFn& fn) override {
    if (auto st = checkCols(cols, ncols()); !st) return st;
    auto want = picked(cols);
    if (want.empty()) return Source::ScanRuns(ctx, first, count, cols, fn);
    first = std::max<std::int64_t>(first, 0);
    const std::int64_t end = count < rows_ - first ? first + std::max<std::int64_t>(count, 0) : rows_;
    if (first >= end) return {};
    // A table whose rowids are its row numbers plus one is read in ranges of rowids side by side.
    if (!table_.empty() && dense_ && end - first >= spreadRows) return spreadRanges(ctx, first, end, want, fn);
    sqlRuns fill(*this, want);
    ownedRun run;
    run.first = first;
    bool stopped = false;
    Status st = scanRows(ctx, first, want, [&](sqlite3_stmt* s, bool star) {
      fill.add(s, star, run);
      if (run.first + run.rows < end && run.rows < RunRows) return true;
      fill.seal(run);
      stopped = !fn(run.view()) || run.first + run.rows == end;
      run.first += run.rows;
      run.rows = 0;
      run.cells.clear();
      run.texts.clear();
      return !stopped;
    });
    if (!st) return st;
    if (!stopped && run.rows > 0) {
      fill.seal(run);
      fn(run.view());
    }
    return {};
  }

  qel::Result<std::vector<LiveRow>> Fetch(const Ctx& ctx, std::span<const std::int64_t> rows, ColList cols) override {
    if (auto st = checkCols(cols, ncols()); !st) return std::unexpected(std::move(st.error()));
    for (std::int64_t r : rows) {
      if (r < 0 || r >= rows_) return Fail("the source has no row {}", r + 1);
    }
    auto want = picked(cols);
    std::map<std::int64_t, LiveRow> got;
    if (dense_) {
      auto l = pool_.get(ctx);
      if (!l) return std::unexpected(std::move(l.error()));
      if (auto st = collect(**l, table_, rows, want, false, got); !st) return std::unexpected(std::move(st.error()));
    } else {
      auto w = byNumber(ctx);
      if (!w) return std::unexpected(std::move(w.error()));
      std::lock_guard lk((*w)->mu);
      (*w)->db->w.ctx = &ctx;
      Status st = collect(*(*w)->db, "_qel_rows", rows, want, true, got);
      (*w)->db->w.ctx = nullptr;
      if (!st) return std::unexpected(std::move(st.error()));
    }
    std::vector<LiveRow> out;
    out.reserve(rows.size());
    for (std::int64_t r : rows) {
      auto it = got.find(r);
      out.push_back(it == got.end() ? LiveRow(want.size()) : it->second);
    }
    return out;
  }

  qel::Result<std::unique_ptr<SourceView>> View(const Ctx& ctx, const SourceOrder& order) override {
    if (order.IsZero()) return PlainView(*this);
    std::vector<std::string> cols;
    for (std::size_t j = 0; j < meta_.size(); j++) cols.push_back(copyCol(j));
    auto parts = viewSQL(order, cols);
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto w = copied(ctx);
    if (!w) return std::unexpected(std::move(w.error()));
    std::string name = fmt::format("_qel_v{}", ++views_);
    std::lock_guard wl((*w)->mu);
    database& wd = *(*w)->db;
    wd.w.ctx = &ctx;
    auto n = buildView(wd, name, *parts);
    wd.w.ctx = nullptr;
    if (!n) {
      (void)exec(wd, "DROP TABLE IF EXISTS " + quoteIdent(name));
      return std::unexpected(std::move(n.error()));
    }
    return std::make_unique<sqlView>(*this, work_, name, *n);
  }

 private:
  static std::string copyCol(std::size_t j) { return quoteIdent("c" + std::to_string(j)); }

  qel::Result<std::int64_t> buildView(database& wd, const std::string& name, const viewParts& p) {
    if (auto st = exec(wd, "CREATE TABLE " + quoteIdent(name) + " (r INTEGER)"); !st) {
      return std::unexpected(std::move(st.error()));
    }
    auto ins = prepare(wd, "INSERT INTO " + quoteIdent(name) + " (r) SELECT rowid FROM _qel_rows" + p.where +
                               " ORDER BY " + p.orderBy);
    if (!ins) return std::unexpected(std::move(ins.error()));
    for (std::size_t i = 0; i < p.args.size(); i++) {
      const sqlArg& a = p.args[i];
      int rc = a.isNum ? sqlite3_bind_double(ins->get(), int(i) + 1, a.num)
                       : sqlite3_bind_text(ins->get(), int(i) + 1, a.text.data(), int(a.text.size()), SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) return std::unexpected(dbError(wd));
    }
    if (sqlite3_step(ins->get()) != SQLITE_DONE) return std::unexpected(dbError(wd));
    return sqlite3_changes64(wd.db.get());
  }

  std::int64_t ncols() const { return static_cast<std::int64_t>(meta_.size()); }
  std::vector<std::int64_t> picked(ColList cols) const {
    if (cols) return {cols->begin(), cols->end()};
    std::vector<std::int64_t> all(meta_.size());
    for (std::size_t i = 0; i < all.size(); i++) all[i] = static_cast<std::int64_t>(i);
    return all;
  }
  std::string selectList(std::span<const std::int64_t> want) const {
    std::string s;
    for (std::int64_t c : want) {
      if (!s.empty()) s += ", ";
      s += quoteIdent(names_[static_cast<std::size_t>(c)]);
    }
    return s.empty() ? "NULL" : s;
  }
  // Result rows as runs of cells, each the cell cellAt gives: numbers, booleans and nulls at once, texts through
  // their remembered readings.
  class sqlRuns {
   public:
    sqlRuns(const sqliteSource& s, const std::vector<std::int64_t>& want)
        : s_(s), want_(want), readings_(want.size()) {}
    // Appends the statement's row to out (its columns the source's own when star).
    void add(sqlite3_stmt* st, bool star, ownedRun& out) {
      for (std::size_t k = 0; k < want_.size(); k++) {
        int j = star ? int(want_[k]) : int(k);
        sqliteValue v = columnValue(st, j, s_.decl_[static_cast<std::size_t>(want_[k])]);
        switch (v.T) {
          case sqliteValue::Null:
            out.cells.emplace_back();
            break;
          case sqliteValue::Integer:
            out.cells.emplace_back(value::KindNumber, double(v.I), std::string_view{});
            break;
          case sqliteValue::Bool:
            out.cells.emplace_back(value::KindBool, v.I != 0 ? 1.0 : 0.0, std::string_view{});
            break;
          case sqliteValue::Real:
            if (std::isfinite(v.R)) {
              out.cells.emplace_back(value::KindNumber, v.R, std::string_view{});
            } else {
              out.cells.emplace_back(value::KindError, 0, value::ErrNum.Str);
            }
            break;
          case sqliteValue::Text: {
            const auto& r = readings_[k].get(v.S, [&](std::string_view) { return sqliteCell(v).first.typed(); });
            text(out, r.str);
            out.cells.emplace_back(r.kind, r.num, std::string_view{});
            break;
          }
          default: {
            LiveCell c = sqliteCell(v).first.typed();
            text(out, c.V.Str);
            out.cells.emplace_back(c.V.Kind, c.V.Num, std::string_view{});
            break;
          }
        }
      }
      out.rows++;
    }
    // Points the texts' cells at their bytes, once the run is full.
    void seal(ownedRun& out) {
      for (const pendingText& p : pending_) out.cells[p.cell].Str = std::string_view(out.texts.data() + p.at, p.len);
      pending_.clear();
    }
    // Forgets a run given up half made.
    void drop() { pending_.clear(); }

   private:
    struct pendingText {
      std::size_t cell, at, len;
    };
    void text(ownedRun& out, std::string_view str) {
      if (str.empty()) return;
      pending_.push_back(pendingText{out.cells.size(), out.texts.size(), str.size()});
      out.texts.insert(out.texts.end(), str.begin(), str.end());
    }
    const sqliteSource& s_;
    const std::vector<std::int64_t>& want_;
    std::vector<textReadings> readings_;
    std::vector<pendingText> pending_;
  };

  // ScanRuns of a dense table over many rows: parts of spreadPartRows rows, each read by its rowids on a connection
  // of its helper's own.
  Status spreadRanges(const Ctx& ctx, std::int64_t first, std::int64_t end, const std::vector<std::int64_t>& want,
                      const RunFn& fn) {
    const std::string sql =
        "SELECT " + selectList(want) + " FROM " + table_ + " WHERE rowid > ? AND rowid <= ? ORDER BY rowid";
    const auto parts = static_cast<std::size_t>((end - first + spreadPartRows - 1) / spreadPartRows);
    auto make = [&]() -> partReader {
      struct reader {
        std::optional<pool::lease> conn;
        std::unique_ptr<sqlRuns> fill;
      };
      auto rd = std::make_shared<reader>();
      rd->fill = std::make_unique<sqlRuns>(*this, want);
      return [this, rd, &ctx, &sql, first, end](std::size_t part, runSink& sink) -> Status {
        if (!rd->conn) {
          auto l = pool_.get(ctx);
          if (!l) return std::unexpected(std::move(l.error()));
          rd->conn.emplace(std::move(*l));
        }
        const std::int64_t lo = first + std::int64_t(part) * spreadPartRows, hi = std::min(end, lo + spreadPartRows);
        bool stopped = false;
        ownedRun* run = nullptr;
        auto next = [&] {
          rd->fill->drop();
          run = &sink.buffer();
          run->first = lo;
          run->rows = 0;
          run->cells.clear();
          run->texts.clear();
        };
        next();
        Status st = queryRows(
            **rd->conn, sql,
            [&](sqlite3_stmt* s) {
              int rc = sqlite3_bind_int64(s, 1, lo);
              return rc == SQLITE_OK ? sqlite3_bind_int64(s, 2, hi) : rc;
            },
            [&](sqlite3_stmt* s) {
              rd->fill->add(s, false, *run);
              if (run->rows < RunRows) return true;
              rd->fill->seal(*run);
              std::int64_t at = run->first + run->rows;
              if (!sink.send()) {
                stopped = true;
                return false;
              }
              next();
              run->first = at;
              return true;
            });
        if (!st) return st;
        if (!stopped && run->rows > 0) {
          rd->fill->seal(*run);
          sink.send();
        }
        return {};
      };
    };
    return spreadRuns(ctx, parts, spreadHelpers, make, fn);
  }

  // Runs the scan's query from row first over the columns want; sink gets each result row, and whether its columns
  // are the source's own (a query's rows, read whole) rather than want's in order.
  Status scanRows(const Ctx& ctx, std::int64_t first, const std::vector<std::int64_t>& want,
                  const std::function<bool(sqlite3_stmt*, bool star)>& sink) {
    auto l = pool_.get(ctx);
    if (!l) return std::unexpected(std::move(l.error()));
    std::string sql;
    bool star = table_.empty();
    if (star) {
      sql = "SELECT * FROM (" + query_ + ") LIMIT -1 OFFSET ?";
    } else if (dense_) {
      sql = "SELECT " + selectList(want) + " FROM " + table_ + " WHERE rowid > ? ORDER BY rowid";
    } else {
      sql = "SELECT " + selectList(want) + " FROM " + table_ + " ORDER BY rowid LIMIT -1 OFFSET ?";
    }
    return queryRows(
        **l, sql, [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, first); },
        [&](sqlite3_stmt* s) { return sink(s, star); });
  }

  LiveCell cellAt(sqlite3_stmt* s, int j, std::int64_t col) const {
    return sqliteCell(columnValue(s, j, decl_[static_cast<std::size_t>(col)])).first.typed();
  }

  bool hasRowid(database& d, const std::string& name) {
    if (!prepare(d, "SELECT rowid FROM " + quoteIdent(name) + " LIMIT 0")) return false;
    bool table = false;
    auto st = queryRows(
        d, "SELECT type FROM sqlite_master WHERE name = ?",
        [&](sqlite3_stmt* s) { return sqlite3_bind_text(s, 1, name.data(), int(name.size()), SQLITE_TRANSIENT); },
        [&](sqlite3_stmt* s) {
          const unsigned char* t = sqlite3_column_text(s, 0);
          table = t && std::string_view(reinterpret_cast<const char*>(t)) == "table";
          return false;
        });
    return st && table;
  }

  Status columns(database& d) {
    auto st = prepare(d, "SELECT * FROM (" + query_ + ") LIMIT 0");
    if (!st) return std::unexpected(std::move(st.error()));
    int n = sqlite3_column_count(st->get());
    std::vector<int> sampled;
    for (int j = 0; j < n; j++) {
      const char* name = sqlite3_column_name(st->get(), j);
      const char* dt = sqlite3_column_decltype(st->get(), j);
      SourceColumn c;
      c.Name = name ? name : "";
      std::string typ = dt ? unicode::AsciiUpper(dt) : "";
      decl_.push_back(declOf(dt ? dt : ""));
      if (typ.empty()) {
        sampled.push_back(j);
      } else {
        declaredFormat(typ, c);
      }
      names_.push_back(c.Name);
      meta_.push_back(std::move(c));
    }
    if (sampled.empty()) return {};
    std::vector<int> seen(meta_.size(), 0), other(meta_.size(), 0);
    auto ok = queryRows(d, "SELECT * FROM (" + query_ + ") LIMIT " + std::to_string(kSampleRows), nullptr,
                        [&](sqlite3_stmt* s) {
                          for (int j : sampled) {
                            int t = sqlite3_column_type(s, j);
                            if (t == SQLITE_NULL) continue;
                            seen[j] = 1;
                            if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) other[j] = 1;
                          }
                          return true;
                        });
    if (!ok) return ok;
    for (int j : sampled) meta_[j].Numeric = seen[j] && !other[j];
    return {};
  }

  Status count(database& d) {
    if (!table_.empty()) {
      // Three questions, each of which the engine answers without decoding a row (a count of the table's b-tree
      // cells, the ends of its rowids); asked together they make a scan of the whole table.
      std::int64_t lo = 0, hi = 0;
      auto one = [&](std::string_view what, std::int64_t& out) {
        return queryRows(d, "SELECT " + std::string(what) + " FROM " + table_, nullptr, [&](sqlite3_stmt* s) {
          out = sqlite3_column_int64(s, 0);
          return false;
        });
      };
      if (auto st = one("count(*)", rows_); !st) return st;
      if (auto st = one("min(rowid)", lo); !st) return st;
      if (auto st = one("max(rowid)", hi); !st) return st;
      dense_ = rows_ == 0 || (lo == 1 && hi == rows_);
      return {};
    }
    return queryRows(d, "SELECT count(*) FROM (" + query_ + ")", nullptr, [&](sqlite3_stmt* s) {
      rows_ = sqlite3_column_int64(s, 0);
      return false;
    });
  }

  // The work database with the numbered copy of the source, made once; a failed copy is tried again next time.
  qel::Result<sqlWork*> byNumber(const Ctx& ctx) { return copied(ctx); }

  // The work database holding the numbered copy, made on first use. A view of a dense table reads the copy too:
  // the copy's rowids are the table's, so view rows stay addressable in either.
  qel::Result<sqlWork*> copied(const Ctx& ctx) {
    std::lock_guard lk(mu_);
    if (base_) return work_.get();
    if (!work_) {
      auto w = newSQLWork(ctx, spec_.TempDir);
      if (!w) return std::unexpected(std::move(w.error()));
      work_ = std::shared_ptr<sqlWork>(std::move(*w));
    }
    std::lock_guard wl(work_->mu);
    database& wd = *work_->db;
    wd.w.ctx = &ctx;
    Status st = copy(ctx, wd);
    wd.w.ctx = nullptr;
    if (!st) {
      (void)exec(wd, "ROLLBACK");
      (void)exec(wd, "DROP TABLE IF EXISTS _qel_rows");
      return std::unexpected(std::move(st.error()));
    }
    base_ = true;
    return work_.get();
  }

  // The source's rows in its own order into _qel_rows, where SQLite numbers them from 1. The values travel as
  // bound values, so they keep their storage classes; the columns are named by position, since a query may give
  // two columns one name.
  Status copy(const Ctx& ctx, database& wd) {
    std::string cols, marks;
    for (std::size_t j = 0; j < meta_.size(); j++) {
      cols += (j ? ", " : "") + quoteIdent("c" + std::to_string(j));
      marks += j ? ", ?" : "?";
    }
    if (meta_.empty()) {
      cols = "c0";
      marks = "NULL";
    }
    if (auto st = exec(wd, "CREATE TABLE _qel_rows (" + cols + ")"); !st) return st;
    if (auto st = exec(wd, "BEGIN"); !st) return st;
    auto ins = prepare(wd, "INSERT INTO _qel_rows VALUES (" + marks + ")");
    if (!ins) return std::unexpected(std::move(ins.error()));
    auto l = pool_.get(ctx);
    if (!l) return std::unexpected(std::move(l.error()));
    Status put;
    Status read = queryRows(**l, "SELECT * FROM (" + query_ + ")", nullptr, [&](sqlite3_stmt* s) {
      sqlite3_reset(ins->get());
      for (std::size_t j = 0; j < meta_.size(); j++) {
        sqlite3_bind_value(ins->get(), int(j) + 1, sqlite3_column_value(s, int(j)));
      }
      if (sqlite3_step(ins->get()) != SQLITE_DONE) {
        put = std::unexpected(dbError(wd));
        return false;
      }
      return true;
    });
    if (!read) return read;
    if (!put) return put;
    return exec(wd, "COMMIT");
  }

  // The rows asked for from a base table, by rowid (row + 1), 500 at a time.
  Status collect(database& d, const std::string& table, std::span<const std::int64_t> rows,
                 std::span<const std::int64_t> want, bool copy, std::map<std::int64_t, LiveRow>& got) {
    std::string list = "rowid";
    for (std::int64_t c : want) {
      list += ", ";
      list += copy ? quoteIdent("c" + std::to_string(c)) : quoteIdent(names_[static_cast<std::size_t>(c)]);
    }
    for (std::size_t at = 0; at < rows.size(); at += kFetchChunk) {
      auto chunk = rows.subspan(at, std::min(kFetchChunk, rows.size() - at));
      std::string marks;
      for (std::size_t i = 0; i < chunk.size(); i++) marks += i ? ", ?" : "?";
      auto st = queryRows(
          d, "SELECT " + list + " FROM " + table + " WHERE rowid IN (" + marks + ")",
          [&](sqlite3_stmt* s) {
            for (std::size_t i = 0; i < chunk.size(); i++) {
              if (int rc = sqlite3_bind_int64(s, int(i) + 1, chunk[i] + 1); rc != SQLITE_OK) return rc;
            }
            return SQLITE_OK;
          },
          [&](sqlite3_stmt* s) {
            std::int64_t r = sqlite3_column_int64(s, 0) - 1;
            LiveRow cells(want.size());
            for (std::size_t k = 0; k < want.size(); k++) cells[k] = cellAt(s, int(k) + 1, want[k]);
            got[r] = std::move(cells);
            return true;
          });
      if (!st) return st;
    }
    return {};
  }

  SourceSpec spec_;
  pool pool_;
  std::string query_;
  std::string table_;
  std::vector<std::string> names_;
  std::vector<declared> decl_;
  std::vector<SourceColumn> meta_;
  std::int64_t rows_ = 0;
  bool dense_ = false;
  std::mutex mu_;
  std::shared_ptr<sqlWork> work_;
  bool base_ = false;
  std::atomic<std::int64_t> views_{0};
};

Status sqlView::Close() {
  if (closed_) return {};
  closed_ = true;
  auto w = w_.lock();
  if (!w) return {};
  std::lock_guard wl(w->mu);
  // After the source's Close the work database, and this table with it, is gone.
  if (!w->db) return {};
  return exec(*w->db, "DROP TABLE IF EXISTS " + quoteIdent(name_));
}

qel::Result<SourceView::Paged> sqlView::Page(const Ctx& ctx, std::int64_t first, std::int64_t count) {
  Paged p;
  if (first < 0 || first >= rows_ || count < 1) return p;
  auto w = w_.lock();
  if (!w) return Fail("the source is closed");
  {
    std::lock_guard wl(w->mu);
    if (!w->db) return Fail("the source is closed");
    database& wd = *w->db;
    wd.w.ctx = &ctx;
    Status st = queryRows(
        wd, "SELECT r FROM " + quoteIdent(name_) + " WHERE rowid BETWEEN ? AND ? ORDER BY rowid",
        [&](sqlite3_stmt* s) {
          sqlite3_bind_int64(s, 1, first + 1);
          return sqlite3_bind_int64(s, 2, first + count);
        },
        [&](sqlite3_stmt* s) {
          p.Rows.push_back(sqlite3_column_type(s, 0) == SQLITE_INTEGER ? sqlite3_column_int64(s, 0) - 1 : -1);
          return true;
        });
    wd.w.ctx = nullptr;
    if (!st) return std::unexpected(std::move(st.error()));
  }
  auto cells = s_.Fetch(ctx, p.Rows, std::nullopt);
  if (!cells) return std::unexpected(std::move(cells.error()));
  p.Cells = std::move(*cells);
  return p;
}

}  // namespace

qel::Result<std::unique_ptr<Source>> openSQLiteSource(const Ctx& ctx, const SourceSpec& spec) {
  auto s = std::make_unique<sqliteSource>(spec);
  if (auto st = s->open(ctx); !st) {
    (void)s->Close();
    return std::unexpected(std::move(st.error()));
  }
  return s;
}

}  // namespace qel::fileio
