// Reading without the grid: ReadRange under a cell limit, a linked source's rows through its host.

#include "headless/read.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include "base/file.h"
#include "base/utf8.h"
#include "functions/stream.h"
#include "headless/json_internal.h"
#include "headless/seams_internal.h"
#include "headless/value_internal.h"
#include "locale/locale.h"
#include "nuon/nuon.h"
#include "sheet/display.h"
#include "sheet/edit/clip.h"
#include "sheet/links/links.h"
#include "sheet/sourcereads.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"

namespace qel::headless {

using formula::Addr;
using formula::Rect;

namespace {

// The part of a linked source's tab a read covers: its table (the header row, then the rows) from the target's
// top-left on; the top-left alone when it lies past the table or no table is known yet. The whole tab is the whole
// table, which may reach below a sheet's last row, so that its size is counted as it is.
Rect sourceArea(const Target& t) {
  sheet::SourceReads* reads = sheet::SourceReadsHooked();
  auto table = reads ? reads->Table(*t.Sheet) : std::nullopt;
  if (t.Whole) return table.value_or(Rect{});
  const Rect& r = t.Range;
  if (!table || r.From.Col > table->To.Col || r.From.Row > table->To.Row) return Rect{r.From, r.From};
  return Rect{r.From, Addr{std::min(r.To.Col, table->To.Col), std::min(r.To.Row, table->To.Row)}};
}

// The rectangle a read covers: the used range of a whole sheet; else the target's top-left to the last filled
// row and column inside it, or the top-left alone.
Rect readArea(const Target& t) {
  if (t.Sheet->IsSource()) return sourceArea(t);
  if (t.Whole) return detail::usedRange(*t.Sheet).value_or(Rect{});
  auto f = detail::filledIn(*t.Sheet, t.Range);
  if (!f) return Rect{t.Range.From, t.Range.From};
  return Rect{t.Range.From, f->To};
}

// The values of an area of a linked source's tab as formulas read them: one range question put to the
// workbook's source host, which the open's reader answers on this thread when the answer is not in hand yet. Null
// for an area past the source's table, where nothing is. A source that can't be read is refused, naming its file.
Result<sheet::SourceAnswer> sourceRows(sheet::Sheet& s, Rect area) {
  auto info = sheet::SourceOf(s);
  if (!info) return sheet::SourceAnswer{};
  std::string name = formula::QuoteSheet(s.Name());
  auto cannot = [&](std::string_view why) {
    return Fail("{} is the tab of the linked source {}, which can't be read: {}", name, info->Source.Path, why);
  };
  auto pending = [&] {
    return Fail("{} is the tab of the linked source {}, which is still being read: read it again in a moment", name,
                info->Source.Path);
  };
  if (!info->Err.empty()) return cannot(info->Err);
  if (!info->Known) return pending();
  sheet::SourceReads* reads = sheet::SourceReadsHooked();
  auto table = reads ? reads->Table(s) : std::nullopt;
  if (!table || area.From.Col > table->To.Col || area.From.Row > table->To.Row) return sheet::SourceAnswer{};
  sheet::Workbook& wb = *s.Book();
  sheet::SourceQuestion q{.Kind = sheet::AskKind::Range, .Source = info->Name, .R = area};
  auto [ans, ready] = sheet::Ask(wb, q);
  if (!ready) {
    detail::settleSources(wb);
    std::tie(ans, ready) = sheet::Ask(wb, q);
  }
  if (!ready) return pending();
  // The host's refusal says why itself: a failed read names the source, a read too large for an answer says so.
  if (!ans.A)
    return Fail("{} is the tab of the linked source {}: {}", name, info->Source.Path,
                ans.Why.empty() ? ans.V.String() : ans.Why);
  return ans;
}

// The cells a read covers as the writers see them: the sheet's own, or on a linked source's tab the rows its file
// holds, typed as formulas read them, with their columns' formats; nothing there was typed or is a formula.
struct Cells {
  const sheet::Sheet* s = nullptr;
  Rect at;                   // the area read
  bool source = false;       // a linked source's tab
  functions::ArrayRef rows;  // a source's values over `at`; null past its table
  std::shared_ptr<const std::vector<value::Format>> own;  // a source's cells' own formats, when any has one

  value::Value value(Addr a) const {
    if (!source) return s->Value(a);
    if (!rows) return {};
    return rows->At(a.Row - at.From.Row, a.Col - at.From.Col);
  }
  value::Format format(Addr a) const {
    if (!source) return detail::displayFormat(*s, a);
    if (value(a).Kind == value::KindEmpty) return {};
    if (own) {
      const value::Format& f =
          (*own)[std::size_t((a.Row - at.From.Row) * (at.To.Col - at.From.Col + 1) + (a.Col - at.From.Col))];
      if (!f.IsZero()) return f;
    }
    return sheet::SourceReadsHooked()->Format(*s, a);
  }
  // The shown text in the workbook's locale; "" for an empty cell.
  std::string text(Addr a) const {
    if (!source) return detail::localText(*s, a);
    value::Value v = value(a);
    return v.Kind == value::KindEmpty ? std::string() : sheet::FormatTextIn(v, format(a), s->Locale());
  }
  // What was typed; a source's value as it would be typed.
  std::string input(Addr a) const {
    if (!source) return detail::inputAt(*s, a);
    value::Value v = value(a);
    return v.Kind == value::KindEmpty ? std::string() : sheet::valueInput(v);
  }
  bool formula(Addr a) const { return !source && detail::formulaAt(*s, a); }
};

// The cells of the area; a source's rows are read here.
Result<Cells> cellsOf(const Target& t, Rect area) {
  Cells c{.s = t.Sheet, .at = area, .source = t.Sheet->IsSource()};
  if (!c.source) return c;
  auto rows = sourceRows(*t.Sheet, area);
  QEL_TRY(rows);
  c.rows = std::move(rows->A);
  c.own = std::move(rows->F);
  return c;
}

// A detached view of a range for the writers: each cell's value, format and shown text, or with `input` only its
// stored input as text.
struct Snap {
  Cells cells;
  bool input = false;
  bool lettered = false;  // a header row of column letters stands above the range

  const Rect& range() const { return cells.at; }
  std::int64_t rows() const { return range().To.Row - range().From.Row + 1 + (lettered ? 1 : 0); }
  std::int64_t cols() const { return range().To.Col - range().From.Col + 1; }
  // The cell of row r of the snapshot, column c (both from 0), below the lettered header when there is one.
  Addr addr(std::int64_t r, std::int64_t c) const {
    return Addr{range().From.Col + c, range().From.Row + r - (lettered ? 1 : 0)};
  }
  value::Value value(std::int64_t r, std::int64_t c) const {
    if (lettered && r == 0) return value::Value{value::KindText, 0, formula::ColName(range().From.Col + c)};
    if (!input) return cells.value(addr(r, c));
    std::string in = cells.input(addr(r, c));
    return in.empty() ? value::Value{} : value::Value{value::KindText, 0, in};
  }
  value::Format format(std::int64_t r, std::int64_t c) const {
    if (input || (lettered && r == 0)) return {};
    return cells.format(addr(r, c));
  }
  std::string text(std::int64_t r, std::int64_t c) const {
    if (input || (lettered && r == 0)) return value(r, c).Str;
    return cells.text(addr(r, c));
  }
  // The column names: the first row's text trimmed, or the column's letters.
  std::vector<std::string> columns() const {
    std::vector<std::string> out;
    for (std::int64_t c = 0; c < cols(); ++c) {
      std::string t = text(0, c);
      auto b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
      t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
      out.push_back(t.empty() ? formula::ColName(range().From.Col + c) : t);
    }
    return out;
  }
};

char csvSep(const sheet::Sheet& s) { return s.Locale().Decimal == ',' ? ';' : ','; }

void csvField(std::string& out, std::string_view f, char sep) {
  if (f.find_first_of(std::string{sep, '"', '\r', '\n'}) == std::string_view::npos) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void tsvField(std::string& out, std::string_view f) {
  for (char c : f) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

Status flush(std::ostream& w, const std::string& text) {
  w << text;
  return Written(w);
}

Status writeDelimited(std::ostream& w, const Snap& sn, char sep) {
  std::string out;
  for (std::int64_t r = 0; r < sn.rows(); ++r) {
    for (std::int64_t c = 0; c < sn.cols(); ++c) {
      if (c > 0) out += sep;
      std::string t = sn.text(r, c);
      if (sep == '\t') {
        tsvField(out, t);
      } else {
        csvField(out, t, sep);
      }
    }
    out += '\n';
  }
  return flush(w, out);
}

Status writeNUON(std::ostream& w, const Snap& sn) {
  nuon::TableWriter tw(w, sn.columns());
  std::vector<nuon::Value> row;
  for (std::int64_t r = 1; r < sn.rows(); ++r) {
    row.clear();
    for (std::int64_t c = 0; c < sn.cols(); ++c) row.push_back(cellNUON(sn.value(r, c), sn.format(r, c)));
    QEL_TRY(tw.Write(row));
  }
  return tw.Close();
}

Status writeJSONTable(std::ostream& w, const Snap& sn) {
  std::vector<std::string> keys = sn.columns();
  std::string out = "[";
  for (std::int64_t r = 1; r < sn.rows(); ++r) {
    if (r > 1) out += ",";
    out += "\n{";
    for (std::int64_t c = 0; c < sn.cols(); ++c) {
      if (c > 0) out += ",";
      out += qjson::String(keys[std::size_t(c)]);
      out += ":";
      out += valueOf(sn.value(r, c), sn.format(r, c)).JSON;
    }
    out += "}";
  }
  if (sn.rows() > 1) out += "\n";
  out += "]\n";
  return flush(w, out);
}

Status writeText(std::ostream& w, const Snap& sn) {
  std::vector<std::size_t> widths(std::size_t(sn.cols()), 0);
  std::vector<std::vector<std::string>> texts;
  for (std::int64_t r = 0; r < sn.rows(); ++r) {
    auto& row = texts.emplace_back();
    for (std::int64_t c = 0; c < sn.cols(); ++c) {
      row.push_back(sn.text(r, c));
      widths[std::size_t(c)] = std::max(widths[std::size_t(c)], utf8::Count(row.back()));
    }
  }
  std::string out;
  for (std::int64_t r = 0; r < sn.rows(); ++r) {
    std::string line;
    for (std::int64_t c = 0; c < sn.cols(); ++c) {
      if (c > 0) line += "  ";
      const std::string& t = texts[std::size_t(r)][std::size_t(c)];
      std::string pad(widths[std::size_t(c)] - utf8::Count(t), ' ');
      bool right = !sn.input && sn.value(r, c).Kind == value::KindNumber;
      line += right ? pad + t : t + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return flush(w, out);
}

Error badFormat(std::string_view f) {
  return Error(fmt::format("--format {}: qel get writes text, csv, tsv, json, nuon", f));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Status getCell(std::ostream& w, const Target& t, const GetOptions& o, const std::string& format) {
  Addr a = t.Range.From;
  auto cells = cellsOf(t, Rect{a, a});
  QEL_TRY(cells);
  Snap sn{std::move(*cells), o.Input};
  std::string f = lower(format);
  if (f == "csv") return writeDelimited(w, sn, csvSep(*t.Sheet));
  if (f == "tsv") return writeDelimited(w, sn, '\t');
  if (f == "json") return flush(w, valueOf(sn.value(0, 0), sn.format(0, 0)).JSON + "\n");
  if (f == "nuon") return flush(w, cellNUON(sn.value(0, 0), sn.format(0, 0)).String() + "\n");
  if (format == "text") return flush(w, sn.text(0, 0) + "\n");
  return std::unexpected(badFormat(o.Format));
}

}  // namespace

std::string JSON(const Range& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("range").String(r.Range).Key("rows").Int(r.Rows).Key("cols").Int(r.Cols).Key("values");
  e.BeginArray();
  for (const auto& row : r.Values) {
    e.BeginArray();
    for (const auto& v : row) e.Raw(v.Empty() ? "null" : v.JSON);
    e.EndArray();
  }
  e.EndArray();
  if (!r.Text.empty()) {
    e.Key("text").BeginArray();
    for (const auto& row : r.Text) stringList(e, row);
    e.EndArray();
  }
  e.Key("formulas").BeginObject();
  for (const auto& [a, f] : r.Formulas) e.Key(a).String(f);
  e.EndObject();
  e.Key("truncated").Bool(r.Truncated).EndObject();
  return out;
}

Result<Range> ReadRange(const Target& t, std::int64_t limit, bool valuesOnly) {
  Rect r = readArea(t);
  Range out;
  // A source's tab reaching below a sheet's last row is named by its columns, which stand for it to its end: a
  // range that can be sent back.
  out.Range = formula::Qualified(
      t.Sheet->Name(), r.To.Row > formula::MaxRows - 1 ? Rect{{r.From.Col, 0}, {r.To.Col, formula::MaxRows - 1}} : r);
  out.Cols = r.To.Col - r.From.Col + 1;
  std::int64_t height = r.To.Row - r.From.Row + 1;
  if (limit < 1) limit = 10000;
  if (limit < out.Cols * height) {
    out.Truncated = true;
    height = std::max<std::int64_t>(1, limit / out.Cols);
  }
  // Only the rows handed back are read: a source's tab may stand for millions.
  auto cells = cellsOf(t, Rect{r.From, Addr{r.To.Col, r.From.Row + height - 1}});
  QEL_TRY(cells);
  for (std::int64_t row = 0; row < height; ++row) {
    auto& values = out.Values.emplace_back();
    std::vector<std::string> texts;
    for (std::int64_t col = 0; col < out.Cols; ++col) {
      Addr a{r.From.Col + col, r.From.Row + row};
      headless::Value v{"null"};
      std::string text;
      if (cells->formula(a)) out.Formulas[a.String()] = cells->input(a);
      if (value::Value got = cells->value(a); got.Kind != value::KindEmpty) {
        v = valueOf(got, cells->format(a));
        if (!valuesOnly) text = cells->text(a);
      }
      values.push_back(std::move(v));
      texts.push_back(std::move(text));
    }
    if (!valuesOnly) out.Text.push_back(std::move(texts));
  }
  out.Rows = std::int64_t(out.Values.size());
  return out;
}

namespace {

// A refusal names the area cell by cell (a whole sheet is A1:XFD1048576, not A:XFD) and its figures grouped, as
// counts this large are read.
Status withinMaxCells(const Target& t, Rect r, std::int64_t cells, std::string_view what) {
  std::int64_t limit = sheet::MaxCells();
  if (cells <= limit) return Ok();
  // A linked source's tab may reach below a sheet's last row, where no reference can be typed: it is named whole.
  std::string area = r.To.Row > formula::MaxRows - 1
                         ? formula::QuoteSheet(t.Sheet->Name())
                         : fmt::format("{}!{}:{}", formula::QuoteSheet(t.Sheet->Name()), r.From.String(), r.To.String());
  return Fail("{} holds {} {}, more than max-cells allows ({})", area, functions::grouped(cells), what,
              functions::grouped(limit));
}

}  // namespace

Status CheckReadSize(const Target& t) {
  if (t.Cell()) return Ok();
  Rect r = readArea(t);
  return withinMaxCells(t, r, (r.To.Row - r.From.Row + 1) * (r.To.Col - r.From.Col + 1), "cells");
}

Status CheckExportSize(const Target& t, fileio::Kind kind) {
  if (kind != fileio::KindXLSX && kind != fileio::KindSQLite) return CheckReadSize(t);
  if (t.Cell()) return Ok();
  Rect r = readArea(t);
  std::int64_t cells = detail::filledCount(*t.Sheet, r);
  return withinMaxCells(t, r, cells, cells == 1 ? "cell with something in it" : "cells with something in them");
}

Status Get(std::ostream& w, const Target& t, const GetOptions& o) {
  std::string format = o.Format.empty() ? "text" : o.Format;
  if (t.Cell()) return getCell(w, t, o, format);
  QEL_TRY(CheckReadSize(t));
  auto cells = cellsOf(t, readArea(t));
  QEL_TRY(cells);
  Snap sn{std::move(*cells), o.Input};
  if (format == "text") return writeText(w, sn);
  std::string f = lower(format);
  if (f == "csv") return writeDelimited(w, sn, csvSep(*t.Sheet));
  if (f == "tsv") return writeDelimited(w, sn, '\t');
  if (f != "json" && f != "nuon") return std::unexpected(badFormat(o.Format));
  sn.lettered = o.NoHeader;
  return f == "json" ? writeJSONTable(w, sn) : writeNUON(w, sn);
}

std::shared_ptr<fileio::Snapshot> SnapSheet(const sheet::Sheet& s, Addr from, Addr to, std::string name) {
  auto snap = fileio::Snap(s, from, to, name);
  if (!sheet::LooksWait(*s.Book())) return snap;
  detail::settleSources(*s.Book());
  return fileio::Snap(s, from, to, std::move(name));
}

std::shared_ptr<fileio::Snapshot> SnapBook(const sheet::Sheet& s) {
  auto snap = fileio::SnapBook(s);
  if (!sheet::LooksWait(*s.Book())) return snap;
  detail::settleSources(*s.Book());
  return fileio::SnapBook(s);
}

namespace {

// A source's rows are read in parts: a range from the header down to a sheet's last row stands for the whole
// source, which a source longer than a sheet refuses to give as one answer.
constexpr std::int64_t kSourcePart = 1 << 16;
// A part written and let go before the next is read may be larger: each part starts its columns' reads again,
// inside a page of the file that the part before had decompressed already.
constexpr std::int64_t kStreamPart = 1 << 18;

// The area read of a source's tab, at most `rows` rows and never past a sheet's last row; and how many rows the
// source holds below a sheet's last.
std::pair<Rect, std::int64_t> sourceSpan(const Target& t, std::int64_t rows) {
  Rect area = readArea(t);
  std::int64_t last =
      std::min({area.To.Row, area.From.Row + std::max<std::int64_t>(rows, 1) - 1, formula::MaxRows - 1});
  std::int64_t left = area.To.Row - std::max(last, formula::MaxRows - 1);
  area.To.Row = last;
  return {area, left};
}

std::shared_ptr<fileio::Snapshot> sourceSnap(const Target& t, Rect area) {
  auto snap = std::make_shared<fileio::Snapshot>();
  snap->Range = area;
  snap->Name = t.Sheet->Name();
  snap->Locale = &t.Sheet->Locale();
  return snap;
}

// The cells of one part into the snapshot: each cell's value, its value as it would be typed, and its format as
// the source gives it.
Status snapRows(const Target& t, Rect piece, fileio::Snapshot& snap) {
  auto cells = cellsOf(t, piece);
  QEL_TRY(cells);
  for (std::int64_t r = piece.From.Row; r <= piece.To.Row; ++r)
    for (std::int64_t c = piece.From.Col; c <= piece.To.Col; ++c) {
      Addr a{c, r};
      value::Value v = cells->value(a);
      if (v.Kind == value::KindEmpty) continue;
      value::Format f = cells->format(a);
      snap.Cells.Set(a, cells->input(a), v, f, f, sheet::Style{});
    }
  return Ok();
}

void noteLeftOut(const Target& t, std::int64_t left, std::vector<std::string>* notes) {
  if (left > 0 && notes)
    notes->push_back(fmt::format("{} reaches below a sheet's last row: its last {} rows were left out",
                                 formula::QuoteSheet(t.Sheet->Name()), functions::grouped(left)));
}

}  // namespace

Result<std::shared_ptr<fileio::Snapshot>> SnapSource(const Target& t, std::int64_t rows,
                                                    std::vector<std::string>* notes) {
  auto [area, left] = sourceSpan(t, rows);
  auto snap = sourceSnap(t, area);
  for (std::int64_t from = area.From.Row; from <= area.To.Row; from += kSourcePart)
    QEL_TRY(
        snapRows(t, Rect{{area.From.Col, from}, {area.To.Col, std::min(area.To.Row, from + kSourcePart - 1)}}, *snap));
  noteLeftOut(t, left, notes);
  return snap;
}

SourceParts::SourceParts(const Target& t, std::vector<std::string>* notes) : t_(t), notes_(notes) {
  std::tie(area_, left_) = sourceSpan(t, formula::MaxRows);
  from_ = area_.From.Row;
}

Result<std::optional<fileio::RowsPart>> SourceParts::Next() {
  if (from_ > area_.To.Row) {
    noteLeftOut(t_, std::exchange(left_, 0), notes_);
    return std::nullopt;
  }
  Rect piece{{area_.From.Col, from_}, {area_.To.Col, std::min(area_.To.Row, from_ + kStreamPart - 1)}};
  auto cells = cellsOf(t_, piece);
  QEL_TRY(cells);
  // Past the part only once it is read: a part still being read is asked again by the next call.
  from_ = piece.To.Row + 1;
  fileio::RowsPart part{.Locale = &t_.Sheet->Locale(),
                        .Rows = piece.To.Row - piece.From.Row + 1,
                        .Cols = piece.To.Col - piece.From.Col + 1,
                        .Values = std::move(cells->rows),
                        .Own = std::move(cells->own),
                        .Columns = {}};
  // A column's format is the same on every row of its table, so it is asked once for the part; the header's
  // cells are texts, which show no format.
  if (part.Values) {
    sheet::SourceReads* reads = sheet::SourceReadsHooked();
    part.Columns.reserve(std::size_t(part.Cols));
    for (std::int64_t c = piece.From.Col; c <= piece.To.Col; ++c)
      part.Columns.push_back(reads ? reads->Format(*t_.Sheet, Addr{c, std::max<std::int64_t>(piece.From.Row, 1)})
                                   : value::Format{});
  }
  return part;
}

Status EncodeJSON(std::ostream& w, std::string_view format, std::string_view json) {
  std::string text = indentJSON(json);
  if (format == "json") return flush(w, text + "\n");
  auto v = nuon::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (format != "nuon") return Fail("can't write {}", format);
  std::string out;
  nuon::Append(out, *v);
  return flush(w, out + "\n");
}

}  // namespace qel::headless
