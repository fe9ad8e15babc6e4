#include <sstream>

#include "base/utf8.h"
#include "functions/stream.h"
#include "headless/json_internal.h"
#include "headless/read.h"
#include "headless/seams_internal.h"
#include "headless/value_internal.h"
#include "locale/locale.h"
#include "nuon/nuon.h"
#include "sheet/links/links.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"

namespace qel::headless {

using formula::Addr;
using formula::Rect;

namespace {

// The rectangle a read covers: the used range of a whole sheet; else the target's top-left to the last filled
// row and column inside it, or the top-left alone.
Rect readArea(const Target& t) {
  if (t.Whole) return detail::usedRange(*t.Sheet).value_or(Rect{});
  auto f = detail::filledIn(*t.Sheet, t.Range);
  if (!f) return Rect{t.Range.From, t.Range.From};
  return Rect{t.Range.From, f->To};
}

// A detached view of a range for the writers: each cell's value, format and shown text, or with `input` only its
// stored input as text.
struct Snap {
  const sheet::Sheet* s = nullptr;
  Rect range;
  bool input = false;
  bool lettered = false;  // a header row of column letters stands above the range

  std::int64_t rows() const { return range.To.Row - range.From.Row + 1 + (lettered ? 1 : 0); }
  std::int64_t cols() const { return range.To.Col - range.From.Col + 1; }
  // Row r of the snapshot, column c (both from 0); the lettered header is row 0.
  value::Value value(std::int64_t r, std::int64_t c) const {
    if (lettered) {
      if (r == 0) return value::Value{value::KindText, 0, formula::ColName(range.From.Col + c)};
      --r;
    }
    Addr a{range.From.Col + c, range.From.Row + r};
    if (!input) return s->Value(a);
    std::string in = detail::inputAt(*s, a);
    return in.empty() ? value::Value{} : value::Value{value::KindText, 0, in};
  }
  value::Format format(std::int64_t r, std::int64_t c) const {
    if (input || (lettered && r == 0)) return {};
    return detail::displayFormat(*s, Addr{range.From.Col + c, range.From.Row + r - (lettered ? 1 : 0)});
  }
  std::string text(std::int64_t r, std::int64_t c) const {
    if (input || (lettered && r == 0)) return value(r, c).Str;
    return detail::localText(*s, Addr{range.From.Col + c, range.From.Row + r - (lettered ? 1 : 0)});
  }
  // The column names: the first row's text trimmed, or the column's letters.
  std::vector<std::string> columns() const {
    std::vector<std::string> out;
    for (std::int64_t c = 0; c < cols(); ++c) {
      std::string t = text(0, c);
      auto b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
      t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
      out.push_back(t.empty() ? formula::ColName(range.From.Col + c) : t);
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
  w.flush();
  if (!w) return Fail("write failed");
  return Ok();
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
  Snap sn{t.Sheet, Rect{a, a}, o.Input};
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

Range ReadRange(const Target& t, std::int64_t limit, bool valuesOnly) {
  Rect r = readArea(t);
  const sheet::Sheet& s = *t.Sheet;
  Range out;
  out.Range = formula::Qualified(s.Name(), r);
  out.Cols = r.To.Col - r.From.Col + 1;
  std::int64_t height = r.To.Row - r.From.Row + 1;
  if (limit < 1) limit = 10000;
  if (limit < out.Cols * height) {
    out.Truncated = true;
    height = std::max<std::int64_t>(1, limit / out.Cols);
  }
  for (std::int64_t row = 0; row < height; ++row) {
    auto& values = out.Values.emplace_back();
    std::vector<std::string> texts;
    for (std::int64_t col = 0; col < out.Cols; ++col) {
      Addr a{r.From.Col + col, r.From.Row + row};
      headless::Value v{"null"};
      std::string text;
      if (detail::formulaAt(s, a)) out.Formulas[a.String()] = detail::inputAt(s, a);
      if (s.Value(a).Kind != value::KindEmpty) {
        v = CellValue(s, a);
        if (!valuesOnly) text = detail::localText(s, a);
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
  return Fail("{}!{}:{} holds {} {}, more than max-cells allows ({})", formula::QuoteSheet(t.Sheet->Name()),
              r.From.String(), r.To.String(), functions::grouped(cells), what, functions::grouped(limit));
}

}  // namespace

Status CheckReadSize(const Target& t) {
  if (t.Cell()) return Ok();
  Rect r = readArea(t);
  return withinMaxCells(t, r, (r.To.Row - r.From.Row + 1) * (r.To.Col - r.From.Col + 1), "cells");
}

Status CheckHoldsCells(const Target& t) {
  auto src = sheet::SourceOf(*t.Sheet);
  if (!src) return Ok();
  std::string name = formula::QuoteSheet(t.Sheet->Name());
  return Fail("{} is the tab of the linked source {}: its rows stay in the file, read by formulas (={}!A2) and on "
              "the screen; read them with a formula",
              name, src->Source.Path, name);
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
  QEL_TRY(CheckHoldsCells(t));
  if (t.Cell()) return getCell(w, t, o, format);
  QEL_TRY(CheckReadSize(t));
  Snap sn{t.Sheet, readArea(t), o.Input};
  if (format == "text") return writeText(w, sn);
  std::string f = lower(format);
  if (f == "csv") return writeDelimited(w, sn, csvSep(*t.Sheet));
  if (f == "tsv") return writeDelimited(w, sn, '\t');
  if (f != "json" && f != "nuon") return std::unexpected(badFormat(o.Format));
  sn.lettered = o.NoHeader;
  return f == "json" ? writeJSONTable(w, sn) : writeNUON(w, sn);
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
