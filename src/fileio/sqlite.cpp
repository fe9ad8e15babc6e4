// SQLite import and export: hardened read-only connections, queries refused what they must not do, tables read
// as typed rows and written from snapshots.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "base/file.h"
#include "base/utf8.h"
#include "fileio/builder_internal.h"
#include "fileio/sqlite_internal.h"
#include "sheet/store/style.h"

// Declares var as the value of a Result, or returns its error.
#define TRY_ASSIGN(var, expr)                                              \
  auto var##_r = (expr);                                                   \
  if (!var##_r) return std::unexpected<::qel::Error>(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

namespace qel::fileio {

namespace {

int pollWatch(void* p) {
  auto* w = static_cast<watch*>(p);
  if (w->ctx && w->ctx->Done()) return 1;
  if (w->until && std::chrono::steady_clock::now() >= *w->until) return 1;
  return 0;
}

// Refuses what a query from outside must not do: reach other files, change settings or load code.
int authorize(void*, int action, const char*, const char* name, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return name && sqlite3_stricmp(name, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

// The engine's last error on the handle, or the context's when the context ended the statement.
Error dbError(const database& d) {
  if (d.w.ctx && d.w.ctx->Done()) {
    if (auto st = d.w.ctx->Err(); !st) return st.error();
  }
  return Error(sqliteErr(sqlite3_errmsg(d.db.get())));
}

// A path that SQLite could read as a URI is made a plain relative one.
std::string plainPath(const std::string& path) { return path.starts_with("file:") ? "./" + path : path; }

void harden(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
}

qel::Result<std::unique_ptr<database>> openDB(const Ctx& ctx, const std::string& path, int flags) {
  auto d = std::make_unique<database>();
  d->w.ctx = &ctx;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(plainPath(path).c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  d->db.reset(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return Fail("out of memory");
    return Fail("{}", sqliteErr(sqlite3_errmsg(raw)));
  }
  harden(raw);
  sqlite3_progress_handler(raw, 1000, pollWatch, &d->w);
  return d;
}

// Opens an existing file for reading: a missing file is the file system's error, so a read never creates one.
qel::Result<std::unique_ptr<database>> openSQLite(const Ctx& ctx, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail("stat {}: {}", path, std::strerror(errno));
  TRY_ASSIGN(d, openDB(ctx, path, SQLITE_OPEN_READONLY));
  if (sqlite3_exec(d->db.get(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(dbError(*d));
  }
  sqlite3_set_authorizer(d->db.get(), authorize, nullptr);
  return d;
}

qel::Result<stmtPtr> prepare(const database& d, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(d.db.get(), sql.data(), int(sql.size()), &s, nullptr) != SQLITE_OK) {
    return std::unexpected(dbError(d));
  }
  if (!s) return Fail("the query is empty");
  return stmtPtr(s);
}

Status exec(const database& d, const std::string& sql) {
  if (sqlite3_exec(d.db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(dbError(d));
  }
  return {};
}

// The single number of a query such as a count.
qel::Result<std::int64_t> scalar(const database& d, const std::string& sql) {
  TRY_ASSIGN(s, prepare(d, sql));
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s.get(), 0);
  if (rc == SQLITE_DONE) return 0;
  return std::unexpected(dbError(d));
}

// Row counts are for show: each may take a moment and all of them together a little longer, and a count that runs
// out of time leaves its row count at 0.
constexpr auto kCountTime = std::chrono::seconds(2);
constexpr auto kCountsTime = std::chrono::seconds(5);

qel::Result<std::vector<TableInfo>> tables(database& d) {
  std::vector<TableInfo> out;
  {
    TRY_ASSIGN(s, prepare(d, "SELECT name, type FROM sqlite_master\n\t\tWHERE type IN ('table', 'view') AND "
                                      "name NOT LIKE 'sqlite_%' ORDER BY name"));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      TableInfo t;
      const unsigned char* name = sqlite3_column_text(s.get(), 0);
      const unsigned char* type = sqlite3_column_text(s.get(), 1);
      if (!name || !type) return Fail("sqlite_master holds an entry without a name or type");
      t.Name = reinterpret_cast<const char*>(name);
      t.View = std::string_view(reinterpret_cast<const char*>(type)) == "view";
      out.push_back(std::move(t));
    }
    if (rc != SQLITE_DONE) return std::unexpected(dbError(d));
  }
  auto countsEnd = std::chrono::steady_clock::now() + kCountsTime;
  for (TableInfo& t : out) {
    if (d.w.ctx && d.w.ctx->Done()) return std::unexpected(dbError(d));
    auto now = std::chrono::steady_clock::now();
    d.w.until = std::min(now + kCountTime, countsEnd);
    if (now >= countsEnd) {
      t.Rows = 0;
    } else if (auto n = scalar(d, "SELECT count(*) FROM " + quoteIdent(t.Name))) {
      t.Rows = *n;
    }
    d.w.until.reset();
    if (auto s = prepare(d, "SELECT * FROM " + quoteIdent(t.Name) + " LIMIT 0")) {
      int n = sqlite3_column_count(s->get());
      for (int j = 0; j < n; j++) {
        const char* c = sqlite3_column_name(s->get(), j);
        t.Cols.emplace_back(c ? c : "");
      }
    }
  }
  return out;
}

namespace {

std::string_view firstWord(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  std::size_t j = i;
  while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) j++;
  return s.substr(i, j - i);
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int monthDays(std::int64_t y, int m) {
  static constexpr int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

}  // namespace

// Unix seconds of a time column beyond about 300,000 years are no time of any calendar: they stay numbers.
constexpr std::int64_t kMaxUnixSeconds = 10'000'000'000'000;

sqliteValue columnValue(sqlite3_stmt* s, int j, declared how) {
  sqliteValue v;
  switch (sqlite3_column_type(s, j)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      v.I = sqlite3_column_int64(s, j);
      if (how == declared::boolean) {
        v.T = sqliteValue::Bool;
        v.I = v.I != 0;
      } else if (how == declared::time && v.I > -kMaxUnixSeconds && v.I < kMaxUnixSeconds) {
        v.T = sqliteValue::Time;
        v.Clock = civilOfUnix(v.I, 0);
      } else {
        v.T = sqliteValue::Integer;
      }
      break;
    case SQLITE_FLOAT:
      v.R = sqlite3_column_double(s, j);
      if (how == declared::time && std::isfinite(v.R) && std::fabs(v.R) < 1e8) {
        // A Julian day number, to the millisecond.
        std::int64_t ms = std::llround((v.R - 2440587.5) * 86400000.0);
        v.T = sqliteValue::Time;
        v.Clock = civilOfUnix(ms / 1000, ms % 1000 * 1'000'000);
      } else {
        v.T = sqliteValue::Real;
      }
      break;
    case SQLITE_TEXT: {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, j));
      v.S = std::string_view(p ? p : "", std::size_t(sqlite3_column_bytes(s, j)));
      v.T = sqliteValue::Text;
      if (how == declared::time) {
        if (auto t = parseTimeText(v.S)) {
          v.T = sqliteValue::Time;
          v.Clock = *t;
          v.Written = true;
        }
      }
      break;
    }
    default: {
      const void* p = sqlite3_column_blob(s, j);
      v.S = std::string_view(p ? static_cast<const char*>(p) : "", std::size_t(sqlite3_column_bytes(s, j)));
      v.T = sqliteValue::Blob;
      break;
    }
  }
  return v;
}

namespace {

struct rowsRead {
  std::int64_t rows = 0;
  std::int64_t binary = 0;
};

qel::Result<rowsRead> readSQLiteRows(const Ctx& ctx, database& d, sqlite3_stmt* s, builder& b, int cols,
                                     std::int64_t total, Progress* progress) {
  std::vector<declared> how(std::size_t(cols), declared::plain);
  for (int j = 0; j < cols; j++) {
    if (const char* t = sqlite3_column_decltype(s, j)) how[std::size_t(j)] = declOf(t);
  }
  std::int64_t r = 1;
  rowsRead out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (r % 256 == 0) {
      QEL_TRY(ctx.Err());
      Report(progress, r, r, total);
    }
    if (r > formula::MaxRows - 1 || b.isFull()) {
      if (total >= 0) {
        r = std::max(r, total + 1);
        rc = SQLITE_DONE;
        break;
      }
      // Counting the rows left out gets the time of a count; an endless query stops there, its count a floor.
      if (!d.w.until) d.w.until = std::chrono::steady_clock::now() + kCountTime;
      b.sawRow(r);
      r++;
      continue;
    }
    for (int j = 0; j < cols; j++) {
      auto [cell, blob] = sqliteCell(columnValue(s, j, how[std::size_t(j)]));
      cell.put(b, {j, r});
      if (blob) out.binary++;
    }
    r++;
  }
  bool outOfTime = rc == SQLITE_INTERRUPT && d.w.until && !(d.w.ctx && d.w.ctx->Done());
  d.w.until.reset();
  if (rc != SQLITE_DONE && !outOfTime) return std::unexpected(dbError(d));
  // The query went on past the count's time: the rows counted are only the least that were left out.
  if (outOfTime) b.rowsOutFloor = true;
  b.sawRow(r - 1);
  if (progress) progress->rows.store(r, std::memory_order_relaxed);
  out.rows = r;
  return out;
}

// The SQL to read and the rows expected (-1 when unknown).
qel::Result<std::pair<std::string, std::int64_t>> sqliteQuery(database& d, const Options& opts) {
  if (!opts.Query.empty()) return std::pair<std::string, std::int64_t>{opts.Query, -1};
  std::string table = opts.Table;
  if (table.empty()) {
    TRY_ASSIGN(list, tables(d));
    if (list.empty()) return Fail("the database has no tables");
    if (list.size() > 1) return std::unexpected(ErrNeedTable(std::move(list)));
    table = list[0].Name;
  }
  // A view can be endless (a recursive one): its count gets the same time as a count for show, then is unknown.
  d.w.until = std::chrono::steady_clock::now() + kCountTime;
  auto total = scalar(d, "SELECT count(*) FROM " + quoteIdent(table));
  d.w.until.reset();
  if (!total) {
    if (d.w.ctx && d.w.ctx->Done()) return std::unexpected(total.error());
    total = -1;
  }
  return std::pair<std::string, std::int64_t>{"SELECT * FROM " + quoteIdent(table), *total};
}

// --- Export ----------------------------------------------------------------------------------------------------

struct sqlColumn {
  std::string name;
  std::string_view typ;
};

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmedText(std::string t) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0, j = t.size();
  while (i < j && ws(t[i])) i++;
  while (j > i && ws(t[j - 1])) j--;
  return t.substr(i, j - i);
}

std::vector<sqlColumn> exportColumns(const Snapshot& snap) {
  std::vector<sqlColumn> cols;
  std::vector<std::string> seen;
  const Rect r = snap.Range;
  const std::vector<std::string_view> types = columnTypes(snap);
  for (std::int64_t c = r.From.Col; c <= r.To.Col; c++) {
    auto h = snap.Cells.Find({c, r.From.Row});
    std::string name = h ? trimmedText(h->Text()) : "";
    if (name.empty()) name = "column_" + formula::ColName(c);
    auto taken = [&](const std::string& n) { return std::find(seen.begin(), seen.end(), lowerASCII(n)) != seen.end(); };
    if (taken(name)) {
      for (int k = 2;; k++) {
        std::string alt = name + "_" + std::to_string(k);
        if (!taken(alt)) {
          name = std::move(alt);
          break;
        }
      }
    }
    seen.push_back(lowerASCII(name));
    cols.push_back({std::move(name), types[std::size_t(c - r.From.Col)]});
  }
  return cols;
}

bool isTimeKind(value::FormatKind k) {
  return k == value::FormatKind::Text || k == value::FormatKind::Date || k == value::FormatKind::Time ||
         k == value::FormatKind::DateTime;
}

int bindValue(sqlite3_stmt* s, int i, std::string_view typ, const SnapCells::iterator& c) {
  const double num = c.num();
  switch (c.kind()) {
    case value::KindText:
    {
      std::string_view str = c.str();
      return sqlite3_bind_text(s, i, str.data(), int(str.size()), SQLITE_TRANSIENT);
    }
    case value::KindBool:
      if (typ == "TEXT") return sqlite3_bind_text(s, i, num != 0 ? "TRUE" : "FALSE", -1, SQLITE_STATIC);
      return sqlite3_bind_int64(s, i, num != 0 ? 1 : 0);
    case value::KindNumber: {
      if (typ == "REAL") return sqlite3_bind_double(s, i, num);
      if (typ == "INTEGER") {
        // Whole numbers beyond 64 bits keep their magnitude as a real.
        if (std::fabs(num) < 9.2e18) return sqlite3_bind_int64(s, i, std::int64_t(num));
        return sqlite3_bind_double(s, i, num);
      }
      std::string t;
      // A serial that names no date is written as its number.
      std::optional<civilTime> when = timeOf(num);
      civilTime tm = when.value_or(civilTime{});
      std::string date = fmt::format("{:04d}-{:02d}-{:02d}", tm.Year, tm.Month, tm.Day);
      std::string clock = fmt::format("{:02d}:{:02d}:{:02d}", tm.Hour, tm.Minute, tm.Second);
      switch (when ? c.format().Kind : value::FormatKind::Auto) {
        case value::FormatKind::Date:
          t = date;
          break;
        case value::FormatKind::Time:
          t = clock;
          break;
        case value::FormatKind::DateTime:
          t = date + " " + clock;
          break;
        default:
          t = value::Value{value::KindNumber, num, {}}.String();
      }
      return sqlite3_bind_text(s, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
    }
    default:
      return sqlite3_bind_null(s, i);
  }
}

}  // namespace

// --- Pieces ----------------------------------------------------------------------------------------------------

std::string sqliteErr(std::string_view text) {
  std::string t(text);
  if (t.starts_with("SQL logic error")) {
    if (auto p = t.find(": "); p != std::string::npos) t.erase(0, p + 2);
  }
  if (t.ends_with(" (1)")) t.erase(t.size() - 4);
  return t;
}

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string TableName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += std::isalnum(c) || c == '_' ? char(c) : '_';
      i++;
      continue;
    }
    // One "_" per character; a byte that starts no valid sequence counts as one.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n > 1 && (i + n > text.size() || !utf8::Valid(text.substr(i, n)))) n = 1;
    out += '_';
    i += n;
  }
  std::size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return "sheet";
  out = out.substr(a, out.find_last_not_of('_') - a + 1);
  if (std::isdigit(static_cast<unsigned char>(out[0]))) out.insert(0, "t_");
  return out;
}

declared declOf(std::string_view t) {
  std::string w = lowerASCII(firstWord(t));
  if (w == "boolean" || w == "bool") return declared::boolean;
  if (w == "date" || w == "datetime" || w == "timestamp") return declared::time;
  return declared::plain;
}

std::optional<civilTime> parseTimeText(std::string_view s) {
  civilTime t;
  int y, mo, d;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > monthDays(y, mo)) return std::nullopt;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  std::size_t i = 10;
  if (i == s.size()) return t;
  if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
  int h, mi, sec = 0;
  if (!digits(s, i + 1, 2, h) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, mi)) return std::nullopt;
  i += 6;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, sec)) return std::nullopt;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      std::int64_t ns = 0, scale = 100'000'000;
      std::size_t j = i + 1;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; j++) {
        ns += (s[j] - '0') * scale;
        scale /= 10;
      }
      if (j == i + 1) return std::nullopt;
      t.Nanos = ns;
      i = j;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  t.Hour = h;
  t.Minute = mi;
  t.Second = sec;
  if (i == s.size()) return t;
  if (s[i] == 'Z' && i + 1 == s.size()) return t;
  int zh, zm;
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && digits(s, i + 1, 2, zh) && s[i + 3] == ':' &&
      digits(s, i + 4, 2, zm)) {
    return t;
  }
  return std::nullopt;
}

// The SQL type of every column of the range below its header row, in one walk over the cells: TEXT for a column
// with a text or a date or time, else REAL with a fraction, else INTEGER; TEXT for a column with nothing to go
// by.
std::vector<std::string_view> columnTypes(const Snapshot& snap) {
  const Rect r = snap.Range;
  std::vector<std::string_view> typ(std::size_t(r.To.Col - r.From.Col + 1));
  std::vector<bool> text(typ.size());
  for (auto it = snap.Cells.From({0, r.From.Row + 1}); it != snap.Cells.end(); ++it) {
    Addr a = it.addr();
    if (a.Row > r.To.Row) break;
    if (a.Col < r.From.Col || a.Col > r.To.Col) continue;
    auto j = std::size_t(a.Col - r.From.Col);
    if (text[j]) continue;
    value::Kind kind = it.kind();
    if (kind == value::KindEmpty || kind == value::KindError) continue;
    if (kind == value::KindText || (kind == value::KindNumber && isTimeKind(it.format().Kind))) {
      text[j] = true;
      continue;
    }
    if (kind == value::KindNumber && it.num() != std::trunc(it.num())) {
      typ[j] = "REAL";
    } else if (typ[j].empty()) {
      typ[j] = "INTEGER";
    }
  }
  for (std::size_t j = 0; j < typ.size(); j++) {
    if (text[j] || typ[j].empty()) typ[j] = "TEXT";
  }
  return typ;
}

// --- The format's functions ------------------------------------------------------------------------------------

qel::Result<std::vector<TableInfo>> Tables(const Ctx& ctx, const std::string& path) {
  TRY_ASSIGN(d, openSQLite(ctx, path));
  return tables(*d);
}

qel::Result<Result> importSQLite(const Ctx& ctx, const std::string& path, const Options& opts) {
  TRY_ASSIGN(d, openSQLite(ctx, path));
  TRY_ASSIGN(q, sqliteQuery(*d, opts));
  TRY_ASSIGN(s, prepare(*d, q.first));
  int cols = sqlite3_column_count(s.get());
  builder b(ctx, opts.MaxCells);
  sheet::Style bold;
  bold.Bold = true;
  for (int j = 0; j < cols; j++) {
    const char* name = sqlite3_column_name(s.get(), j);
    b.text({j, 0}, name ? name : "", {}, bold);
  }
  TRY_ASSIGN(rows, readSQLiteRows(ctx, *d, s.get(), b, cols, q.second, opts.Progress));
  std::vector<std::string> notes;
  if (rows.binary > 0) notes.push_back(plural(rows.binary, "binary value", "binary values") + " shown as sizes");
  return b.result(rows.rows, std::move(notes));
}

qel::Result<ExportResult> exportSQLite(const Ctx& ctx, const std::string& path, const Snapshot& snap,
                                       std::string_view table) {
  std::string name = table.empty() ? TableName(snap.Name) : std::string(table);
  std::vector<sqlColumn> cols = exportColumns(snap);
  // A database that exists gets its one table replaced in a transaction, its other tables kept. A new one is
  // written whole to a temporary beside the target and renamed, so that a failure leaves nothing behind; it needs
  // no journal, as nobody sees it before the rename.
  // A FIFO or a device takes a new database whole, as a stream.
  struct stat st{};
  std::optional<AtomicWriter> fresh;
  bool there = ::stat(WriteTarget(path).c_str(), &st) == 0 && ::stat(path.c_str(), &st) == 0;
  if ((!there && errno == ENOENT) || (there && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
    auto w = AtomicWriter::Create(path);
    if (!w) return std::unexpected(w.error());
    fresh.emplace(std::move(*w));
  }
  TRY_ASSIGN(d, openDB(ctx, fresh ? fresh->Temp() : path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  if (fresh) QEL_TRY(exec(*d, "PRAGMA journal_mode = OFF"));
  QEL_TRY(exec(*d, "BEGIN"));
  std::int64_t rows = 0;
  auto body = [&]() -> Status {
    QEL_TRY(exec(*d, "DROP TABLE IF EXISTS " + quoteIdent(name)));
    std::string create = "CREATE TABLE " + quoteIdent(name) + " (";
    std::string insert = "INSERT INTO " + quoteIdent(name) + " VALUES (";
    for (std::size_t j = 0; j < cols.size(); j++) {
      if (j > 0) {
        create += ", ";
        insert += ", ";
      }
      create += quoteIdent(cols[j].name) + " " + std::string(cols[j].typ);
      insert += "?";
    }
    QEL_TRY(exec(*d, create + ")"));
    TRY_ASSIGN(s, prepare(*d, insert + ")"));
    const Rect r = snap.Range;
    auto it = snap.Cells.From({0, r.From.Row + 1});
    while (it != snap.Cells.end() && it.addr().Row <= r.To.Row) {
      std::int64_t row = it.addr().Row;
      bool any = false;
      sqlite3_reset(s.get());
      sqlite3_clear_bindings(s.get());
      for (; it != snap.Cells.end() && it.addr().Row == row; ++it) {
        std::int64_t c = it.addr().Col;
        if (c < r.From.Col || c > r.To.Col) continue;
        any = true;
        int j = int(c - r.From.Col);
        if (bindValue(s.get(), j + 1, cols[std::size_t(j)].typ, it) != SQLITE_OK) {
          return std::unexpected(dbError(*d));
        }
      }
      if (!any) continue;
      if (sqlite3_step(s.get()) != SQLITE_DONE) return std::unexpected(dbError(*d));
      rows++;
    }
    return exec(*d, "COMMIT");
  };
  if (auto done = body(); !done) {
    sqlite3_exec(d->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    d.reset();
    if (fresh) {
      // The temporary goes with the writer; its journal is ours to remove too.
      ::unlink((fresh->Temp() + "-journal").c_str());
      return std::unexpected(done.error());
    }
    // A full disk can stop the rollback itself, which leaves the journal that restores the database. The next
    // reader rolls it back: done here, the journal goes and the database is as it was.
    if (auto again = openDB(ctx, path, SQLITE_OPEN_READWRITE))
      (void)exec(**again, "SELECT count(*) FROM sqlite_master");
    return std::unexpected(Error(done.error().Message() + "; the file is unchanged", "", done.error()));
  }
  if (fresh) {
    d.reset();
    QEL_TRY(fresh->Commit(ctx.stop));
  }
  return ExportResult{rows, {}};
}

}  // namespace qel::fileio
