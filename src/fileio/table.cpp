// JSON and NUON tables: rows of records read into sheets, and snapshots written as lists of records.

#include "fileio/table_internal.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "fileio/loaders_internal.h"
#include "numfmt/serial.h"
#include "sheet/display.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

// A serial counts days, so this factor turns a NUON duration into a cell number and back: 43200e9
// nanoseconds, which are 12 hours, give 0.5.
constexpr double kDayNanos = 86400e9;
constexpr std::int64_t kEpochSerial = 25569;  // 1970-01-01 as a serial day

// x to the nearest integer, halves away from zero, when that lies strictly inside the 64-bit range.
std::optional<std::int64_t> wholeInt(double x) {
  if (std::isnan(x)) return std::nullopt;
  double r = std::round(x);
  // Both bounds are powers of two that a double holds exactly, which the largest 64-bit integer is
  // not, so the cast below stays defined. Infinities fail the test as well, and so does -2^63
  // itself.
  if (!(r > -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return std::int64_t(r);
}

// Reads a serial as local wall-clock time and finds the instant it names, the reverse of the
// datetime case in nuonCell. Serial 45356.25 lies 19787 days and 21600 seconds after 1970-01-01,
// so naive is 1709618400; in a zone one hour east of UTC the instant is 1709614800.
nuon::Value datetimeValue(double x) {
  double day = std::floor(x);
  double frac = x - day;
  // The fraction is taken before this clamp, so a huge serial keeps its time of day while its day
  // stops at ten million, and the seconds computed below stay well inside 64 bits.
  day = std::clamp(day, -10000000.0, 10000000.0);
  // Rounding can reach a full 86400e6 microseconds. The division below then carries a day into
  // naive and the remainder is 0, so the carry needs no step of its own.
  auto micros = std::int64_t(std::round(frac * 86400e6));
  std::int64_t naive = (std::int64_t(day) - kEpochSerial) * 86400 + micros / 1000000;
  std::int32_t off = localOffset(naive);
  std::int64_t t = naive - off;
  // localOffset wants an instant, but its first call got wall time. Say the offset goes from 3600
  // to 7200 at T and naive is T+1000: the first guess is 7200, giving T-6200, where the offset is
  // still 3600, so t becomes T-2600.
  if (std::int32_t off2 = localOffset(t); off2 != off) t = naive - off2, off = off2;
  nuon::Value v;
  v.Kind = nuon::KindDatetime;
  v.Time = nuon::Time{t, std::int32_t((micros % 1000000) * 1000), localOffset(t)};
  return v;
}

// Undoes the fallback of nuonCell, which stores lists, records and binary values as their NUON
// text. The text must come back byte for byte from Append to count as such a value; one that
// merely parses, say with other spacing, stays a string so that the export does not alter what the
// cell holds.
nuon::Value textValue(const std::string& s) {
  if (s.starts_with('[') || s.starts_with('{') || s.starts_with("0x[")) {
    if (auto v = nuon::Parse(s)) {
      if (v->Kind == nuon::KindList || v->Kind == nuon::KindRecord || v->Kind == nuon::KindBinary) {
        std::string back;
        nuon::Append(back, *v);
        if (back == s) return std::move(*v);
      }
    }
  }
  return nuon::StringValue(s);
}

}  // namespace

std::int32_t localOffset(std::int64_t unix) {
  std::time_t t = std::time_t(unix);
  std::tm tm{};
  // An instant the C library cannot break down into calendar fields counts as UTC.
  if (!localtime_r(&t, &tm)) return 0;
  return std::int32_t(tm.tm_gmtoff);
}

// Chooses the cell by the NUON kind: the number goes into the value and its unit into the format,
// which nuonValue needs to find the kind again. Kinds without a cell form, and floats that are NaN
// or infinite, leave the switch and become their NUON text.
std::pair<value::Value, value::Format> nuonCell(const nuon::Value& v) {
  using value::FormatKind;
  switch (v.Kind) {
    case nuon::KindNothing:
      return {};
    case nuon::KindBool:
      return {value::Value{value::KindBool, v.Bool ? 1.0 : 0.0, {}}, {}};
    case nuon::KindInt:
      return {value::Value{value::KindNumber, double(v.Int), {}}, {}};
    case nuon::KindFloat:
      if (std::isfinite(v.Float)) return {value::Value{value::KindNumber, v.Float, {}}, {}};
      break;
    case nuon::KindString:
      return {value::Value{value::KindText, 0, v.Str}, {}};
    case nuon::KindFilesize:
      return {value::Value{value::KindNumber, double(v.Int), {}}, value::Format{FormatKind::Size, 1, {}}};
    case nuon::KindDuration: {
      value::Format f{FormatKind::Duration, 0, {}};
      // Whole seconds keep the default pattern. 1500000000 ns leaves a remainder of 500000000, so
      // that cell gets the pattern with milliseconds.
      if (v.Int % 1000000000 != 0) f.Pattern = "[h]:mm:ss.000";
      return {value::Value{value::KindNumber, double(v.Int) / kDayNanos, {}}, f};
    }
    case nuon::KindDatetime: {
      auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(v.Time.Unix)) +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(v.Time.Nanos));
      // The offset is the local one at the value's own instant, so the cell shows local time and
      // the offset written in the source is not kept.
      double serial = numfmt::SerialOf(tp, std::chrono::seconds(localOffset(v.Time.Unix)));
      return {value::Value{value::KindNumber, serial, {}}, value::Format{FormatKind::DateTime, 0, {}}};
    }
    default:
      break;
  }
  std::string text;
  nuon::Append(text, v);
  return {value::Value{value::KindText, 0, std::move(text)}, {}};
}

// For a number the format decides the kind: 0.5 becomes a duration under Time, a datetime under
// Date and a float under a plain format. Other kinds of value ignore the format.
nuon::Value nuonValue(const value::Value& v, const value::Format& f) {
  using value::FormatKind;
  switch (v.Kind) {
    case value::KindEmpty:
      return {};
    case value::KindText:
      return textValue(v.Str);
    case value::KindBool: {
      nuon::Value b;
      b.Kind = nuon::KindBool;
      b.Bool = v.Num != 0;
      return b;
    }
    case value::KindNumber:
      break;
    default:
      return nuon::StringValue(v.Str);
  }
  double x = v.Num;
  auto nanos = [&](nuon::Kind k, std::int64_t n) {
    nuon::Value d;
    d.Kind = k;
    d.Int = n;
    return d;
  };
  switch (f.Kind) {
    case FormatKind::Date:
    case FormatKind::DateTime:
      return datetimeValue(x);
    case FormatKind::Time:
      // A time within one day is written as the duration since midnight, 0.25 as 21600e9 ns. A
      // serial outside that day carries a date part, which a duration would lose, so it is written
      // as a datetime.
      if (auto n = wholeInt(x * kDayNanos); n && x >= 0 && x < 1) return nanos(nuon::KindDuration, *n);
      return datetimeValue(x);
    case FormatKind::Duration:
      // 64-bit nanoseconds reach about 106751 days; a longer duration falls through and is written
      // as a plain number of days.
      if (auto n = wholeInt(x * kDayNanos)) return nanos(nuon::KindDuration, *n);
      break;
    case FormatKind::Size:
      if (auto n = wholeInt(x)) return nanos(nuon::KindFilesize, *n);
      break;
    default:
      break;
  }
  // Below 2^53 a double holds whole numbers exactly, so 3.0 can go out as the integer 3. Larger
  // numbers and infinities stay floats, as does 2.5. putValue repeats this test and must agree
  // with it.
  if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) return nuon::IntValue(std::int64_t(x));
  nuon::Value fl;
  fl.Kind = nuon::KindFloat;
  fl.Float = x;
  return fl;
}

std::pair<value::Value, value::Format> NUONCell(const nuon::Value& v) { return nuonCell(v); }
nuon::Value CellValue(const SnapCell& c) { return nuonValue(c.Value, c.Format); }

std::vector<std::string> snapColumns(const Snapshot& snap) {
  std::vector<std::string> names;
  for (std::int64_t c = snap.Range.From.Col; c <= snap.Range.To.Col; c++) {
    std::string name;
    if (auto sc = snap.Cells.Find({c, snap.Range.From.Row})) name = std::string(trimBlanks(sc->Text()));
    // A blank header cell takes the name of its sheet column, counted from the sheet's first
    // column and not from the start of the range. Equal names are kept as they are.
    names.push_back(name.empty() ? formula::ColName(c) : name);
  }
  return names;
}

readerBuf::int_type readerBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A stream can only signal its end, so a failed read looks like the end of the input. Callers
  // must ask err() before they believe an end; the error also stops further reads.
  if (err_) return traits_type::eof();
  auto got = r_->Read(buf_.data(), buf_.size());
  if (!got) {
    err_ = got.error();
    return traits_type::eof();
  }
  if (*got == 0) return traits_type::eof();
  setg(buf_.data(), buf_.data(), buf_.data() + *got);
  return traits_type::to_int_type(*gptr());
}

bufStream::int_type bufStream::overflow(int_type c) {
  // No put area is ever set, so single characters arrive here one at a time and go straight into
  // the encoder's buffer.
  if (c != traits_type::eof()) o_->s().push_back(char(c));
  return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
}

std::streamsize bufStream::xsputn(const char* s, std::streamsize n) {
  o_->s().append(s, std::size_t(n));
  if (sync() != 0) return 0;
  return n;
}

int bufStream::sync() {
  if (err_) return -1;
  // maybeFlush may leave bytes in the buffer, so flushing the stream does not finish the output;
  // the encoder still has to call Flush on the outBuf.
  if (auto st = o_->maybeFlush(); !st) {
    err_ = st.error();
    return -1;
  }
  return 0;
}

std::int64_t tableCells::col(const std::string& name) {
  auto it = cols.find(name);
  if (it != cols.end()) return it->second;
  // The index comes from next and not from the size of the map: a sheet headed k, k has one entry
  // but two columns, and a new name must get index 2.
  std::int64_t i = next++;
  cols.emplace(name, i);
  b->text({i, 0}, name);
  return i;
}

void tableCells::value(formula::Addr a, const nuon::Value& v) {
  auto [val, f] = nuonCell(v);
  if (v.Kind == nuon::KindFloat && !std::isfinite(v.Float) && unreal++ == 0) firstUnreal = a;
  switch (val.Kind) {
    case value::KindNumber:
      b->number(a, f, val.Num);
      break;
    case value::KindBool:
      b->boolean(a, val.Num != 0);
      break;
    case value::KindText:
      b->text(a, val.Str, f);
      break;
    default:
      return;
  }
  // Widening happens once per column, at its first datetime, and is skipped when noWiden is set.
  if (v.Kind == nuon::KindDatetime && !noWiden && a.Valid() && !widened.count(a.Col)) {
    loadColWidth(b->sheet(), a.Col, 20);
    widened.insert(a.Col);
  }
}

qel::Result<tableRead> readTable(const Ctx& ctx, ByteReader& r, std::int64_t budget,
                                 sheet::FnRef<void(std::int64_t)> progress) {
  readerBuf rb(r);
  std::istream in(&rb);
  nuon::Reader rd(in);
  builder b(ctx, budget);
  tableCells tc{&b, {}, {}, false};
  std::int64_t n = 0;
  for (;; n++) {
    if (n % 256 == 0) {
      QEL_TRY(ctx.Err());
      progress(n);
    }
    auto row = rd.Next();
    // This check must come before the row's own error, as a failed read would otherwise pass for
    // the end of the table or for a syntax error in a record cut short.
    if (rb.err()) return std::unexpected(*rb.err());
    if (!row) {
      if (nuon::IsEOF(row.error())) break;
      return std::unexpected(row.error());
    }
    // Once the budget is used up the input is still read to its end, so that the rows left out are
    // counted and syntax errors in them are still found. Their keys add no columns.
    if (b.isFull()) {
      b.sawRow(n + 1);
      continue;
    }
    // Names given by a table header get their columns first, in header order, even where a row
    // lacks the key. Repeating this per row is harmless, since col returns the index of a known
    // name.
    for (const std::string& h : rd.Header()) tc.col(h);
    for (const nuon::Field& f : *row) tc.value({tc.col(f.Key), n + 1}, f.Value);
  }
  progress(n);
  tableRead out;
  if (tc.unreal > 0)
    out.res.Notes.push_back(fmt::format("{} no cell holds (NaN or infinite) kept as text, e.g. {}",
                                        plural(tc.unreal, "number", "numbers"), tc.firstUnreal.String()));
  out.res.Sheet = b.finish(out.res.Notes);
  out.res.Book = b.book();
  // Counts the header row and the rows the budget left out.
  out.res.Rows = n + 1;
  out.json = rd.JSON();
  return out;
}

qel::Result<Result> importTable(const Ctx& ctx, const std::string& path, const Options& opts) {
  auto f = InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  std::int64_t size = f->RegularSize();
  FdReader fr(f->Fd(), ctx);
  CountingReader cr(fr);
  auto t = readTable(ctx, cr, opts.MaxCells, [&](std::int64_t rows) { Report(opts.Progress, rows, cr.n, size); });
  if (!t) return std::unexpected(t.error());
  return std::move(t->res);
}

namespace {

// Makes out a value of a plain kind with nothing else set, keeping the room of its text.
void plainAs(nuon::Value& out, nuon::Kind k) {
  // Assigning a fresh value would also drop the room of Str, so it is done just when a list,
  // record or binary value was left from an earlier row.
  if (!out.List.empty() || !out.Fields.empty() || !out.Bytes.empty()) out = nuon::Value{};
  out.Kind = k;
  out.Bool = false;
  out.Int = 0;
  out.Float = 0;
  out.Str.clear();
  out.Time = {};
}

// The cell's NUON value, as CellValue gives it, put into out. Numbers shown as plain numbers, booleans, errors and
// texts that cannot read as lists or records, which are nearly all cells, are set in place without building a
// value.
void putValue(nuon::Value& out, const SnapCells::iterator& it, value::Value& scratch) {
  using value::FormatKind;
  // The cases set in place must give the same result as nuonValue; whatever needs its format or a
  // parse breaks out to the call at the end.
  switch (it.kind()) {
    case value::KindEmpty:
      plainAs(out, nuon::KindNothing);
      return;
    case value::KindBool:
      plainAs(out, nuon::KindBool);
      out.Bool = it.num() != 0;
      return;
    case value::KindNumber: {
      FormatKind k = it.format().Kind;
      if (k == FormatKind::Date || k == FormatKind::DateTime || k == FormatKind::Time || k == FormatKind::Duration ||
          k == FormatKind::Size) {
        break;
      }
      double x = it.num();
      if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) {
        plainAs(out, nuon::KindInt);
        out.Int = std::int64_t(x);
      } else {
        plainAs(out, nuon::KindFloat);
        out.Float = x;
      }
      return;
    }
    case value::KindText: {
      std::string_view t = it.str();
      if (t.starts_with('[') || t.starts_with('{') || t.starts_with("0x[")) break;
      plainAs(out, nuon::KindString);
      out.Str.assign(t);
      return;
    }
    default:
      plainAs(out, nuon::KindString);
      out.Str.assign(it.str());
      return;
  }
  out = nuonValue(it.value(scratch), it.format());
}

// The rows a table of records wrote: the header row, which names the columns, and the rows below it; without rows
// below the header is not written either, as the table is then an empty list.
std::int64_t withHeader(std::int64_t rows) { return rows == 0 ? 0 : rows + 1; }

// Walks the visible rows below the snapshot's first row, one value per column (nothing for a missing cell), put
// into at(column) before fn is called.
template <typename At, typename F>
Status eachRow(const Snapshot& snap, At&& at, F&& fn) {
  const Rect r = snap.Range;
  const auto width = std::size_t(r.To.Col - r.From.Col + 1);
  auto it = snap.Cells.From({r.From.Col, r.From.Row + 1});
  const auto end = snap.Cells.end();
  value::Value scratch;
  for (std::int64_t row = r.From.Row + 1; row <= r.To.Row; row++) {
    while (it != end && it.addr().Row < row) ++it;
    // The cells of a hidden row stay unread here; the skip at the top of the next round passes
    // over them.
    if (snap.RowHidden(row)) continue;
    std::size_t next = 0;
    for (; it != end && it.addr().Row == row; ++it) {
      Addr a = it.addr();
      if (a.Col < r.From.Col || a.Col > r.To.Col) continue;
      auto j = std::size_t(a.Col - r.From.Col);
      // The values are reused from row to row, so gaps must be cleared or they would repeat the
      // row above. With width 4 and cells in columns 1 and 3, this clears 0 and then 2; with a
      // last cell in column 1, the loop after the cells clears 2 and 3.
      for (; next < j; next++) plainAs(at(next), nuon::KindNothing);
      putValue(at(j), it, scratch);
      next = j + 1;
    }
    for (; next < width; next++) plainAs(at(next), nuon::KindNothing);
    QEL_TRY(fn());
  }
  return {};
}

}  // namespace

qel::Result<std::int64_t> encodeNUON(ByteWriter& w, const Snapshot& snap) {
  auto cols = snapColumns(snap);
  outBuf out(w);
  bufStream sb(out);
  std::ostream os(&sb);
  nuon::TableWriter tw(os, cols);
  std::vector<nuon::Value> vals(cols.size());
  std::int64_t rows = 0;
  // The file's error says the cause and that the file is as it was; the table writer's only that its stream failed.
  auto fileFirst = [&](Status st) -> Status {
    if (!st && sb.err()) return std::unexpected(*sb.err());
    return st;
  };
  QEL_TRY(fileFirst(eachRow(snap, [&](std::size_t i) -> nuon::Value& { return vals[i]; }, [&]() -> Status {
    QEL_TRY(tw.Write(vals));
    rows++;
    return {};
  })));
  QEL_TRY(fileFirst(tw.Close()));
  // The order matters: Close writes the end of the table into the buffer, the stream's error is
  // checked, and then Flush hands the rest to the writer.
  os.flush();
  if (sb.err()) return std::unexpected(*sb.err());
  QEL_TRY(out.Flush());
  return withHeader(rows);
}

qel::Result<std::int64_t> encodeJSON(ByteWriter& w, const Snapshot& snap) {
  auto cols = snapColumns(snap);
  outBuf out(w);
  std::vector<nuon::Field> fields(cols.size());
  for (std::size_t i = 0; i < cols.size(); i++) fields[i].Key = cols[i];
  std::int64_t rows = 0;
  out.s().push_back('[');
  QEL_TRY(eachRow(snap, [&](std::size_t i) -> nuon::Value& { return fields[i].Value; }, [&]() -> Status {
    // The separator goes before a record, so no comma follows the last one. Two rows give "[", two
    // lines and "]"; no rows give "[]" on one line.
    out.s().append(rows == 0 ? "\n" : ",\n");
    nuon::AppendJSONRecord(out.s(), fields);
    rows++;
    return out.maybeFlush();
  }));
  if (rows > 0) out.s().push_back('\n');
  out.s().append("]\n");
  QEL_TRY(out.Flush());
  return withHeader(rows);
}

}  // namespace qel::fileio
