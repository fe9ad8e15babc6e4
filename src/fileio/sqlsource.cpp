// The linked SQLite source: a table, view or query of a database file read in place. The file is opened read only
// through the hardened handles of the SQLite import, every statement under its authorizer and polling the caller's
// context. Rows are addressed by number through a row-number base: the table itself when its rowids run exactly
// from 1 to the row count, else a numbered copy in a private work database that is deleted on close.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/text.h"
#include "base/unicode.h"
#include "fileio/extsort_internal.h"
#include "fileio/sqlite_internal.h"
#include "fileio/sqlsource_internal.h"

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
    std::unique_ptr<sqlWork> w;
    {
      std::lock_guard lk(mu_);
      w = std::move(work_);
      base_ = false;
    }
    Status st = w ? w->close() : Status{};
    pool_.close();
    return st;
  }
  std::vector<SourceColumn> Columns() override { return meta_; }
  std::int64_t Rows() override { return rows_; }

  Status Scan(const Ctx& ctx, std::int64_t first, ColList cols, const RowFn& fn) override {
    if (auto st = checkCols(cols, ncols()); !st) return st;
    auto want = picked(cols);
    first = std::max<std::int64_t>(first, 0);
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
    LiveRow cells(want.size());
    std::int64_t row = first;
    return queryRows(
        **l, sql, [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, first); },
        [&](sqlite3_stmt* s) {
          for (std::size_t k = 0; k < want.size(); k++) cells[k] = cellAt(s, star ? int(want[k]) : int(k), want[k]);
          return fn(row++, cells);
        });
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

  qel::Result<std::unique_ptr<SourceView>> View(const Ctx&, const SourceOrder& order) override {
    if (order.IsZero()) return PlainView(*this);
    return Fail("sorted and filtered views of SQLite sources can't be made in this build");
  }

 private:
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
      std::int64_t lo = 0, hi = 0;
      auto st = queryRows(d, "SELECT count(*), min(rowid), max(rowid) FROM " + table_, nullptr, [&](sqlite3_stmt* s) {
        rows_ = sqlite3_column_int64(s, 0);
        lo = sqlite3_column_int64(s, 1);
        hi = sqlite3_column_int64(s, 2);
        return false;
      });
      if (!st) return st;
      dense_ = rows_ == 0 || (lo == 1 && hi == rows_);
      return {};
    }
    return queryRows(d, "SELECT count(*) FROM (" + query_ + ")", nullptr, [&](sqlite3_stmt* s) {
      rows_ = sqlite3_column_int64(s, 0);
      return false;
    });
  }

  // The work database with the numbered copy of the source, made once; a failed copy is tried again next time.
  qel::Result<sqlWork*> byNumber(const Ctx& ctx) {
    std::lock_guard lk(mu_);
    if (base_) return work_.get();
    if (!work_) {
      auto w = newSQLWork(ctx, spec_.TempDir);
      if (!w) return std::unexpected(std::move(w.error()));
      work_ = std::move(*w);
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
  std::unique_ptr<sqlWork> work_;
  bool base_ = false;
};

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
