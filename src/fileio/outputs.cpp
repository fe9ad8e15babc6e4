// Notebook outputs as rows: a whole output through the stream import, and the rows a running output adds to a
// grid that is already shown.
#include "fileio/builder_internal.h"
#include "fileio/fileio.h"
#include "fileio/stream_internal.h"
#include "fileio/table_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {

// Turns NUON text into header and rows by importing it into a temporary workbook, or adds its
// records below the rows of a sheet already shown. The first way takes the whole output and a cell
// budget; the second reads record by record and reports how far it got.
qel::Result<OutputRows> NUONRows(const Ctx& ctx, std::string_view nuon, std::int64_t maxCells) {
  std::string_view body = trimBlanks(nuon);
  OutputRows out;
  if (body.empty()) return out;
  std::string wrapped;
  // Bare values need a list around them: 1, 2 becomes [1, 2]. wrapped is declared outside this
  // block because body, and the reader on it, point into it.
  if (body.front() != '[' && body.front() != '{') {
    wrapped.reserve(body.size() + 2);
    wrapped.push_back('[');
    wrapped.append(body);
    wrapped.push_back(']');
    body = wrapped;
  }
  StringReader r(body);
  Options opts;
  opts.MaxCells = maxCells;
  auto res = ImportReader(ctx, "nu", r, opts);
  if (!res) return std::unexpected(std::move(res.error()));
  auto [header, rows] = Rows(*res->Sheet);
  out.Header = std::move(header);
  out.Rows = std::move(rows);
  for (const std::string& n : res->Notes) {
    if (!out.Note.empty()) out.Note += "; ";
    out.Note += n;
  }
  return out;
}

std::pair<Appended, Status> AppendTable(const Ctx& ctx, sheet::Sheet& s, std::int64_t lastRow, std::int64_t cols,
                                        std::string_view nuon) {
  builder b(s);
  tableCells tc{&b, {}, {}, true};
  // Keys are matched to columns by the header text shown in row 0; if two headers read the same,
  // the later column takes the values.
  for (std::int64_t c = 0; c < cols; c++) tc.cols[s.ShownText({c, 0})] = c;
  tc.next = std::max<std::int64_t>(cols, 0);
  nuon::Reader rd(nuon);
  Appended got;
  auto result = [&](Status st) {
    got.Cols = tc.next;
    return std::pair<Appended, Status>{got, std::move(st)};
  };
  for (;; got.Rows++) {
    if (got.Rows % 256 == 0) {
      if (auto st = ctx.Err(); !st) return result(std::move(st));
    }
    auto row = rd.Next();
    if (!row) {
      if (nuon::IsEOF(row.error())) break;
      return result(std::unexpected(std::move(row.error())));
    }
    for (const std::string& h : rd.Header()) tc.col(h);
    // With lastRow 9 the first record goes to row 10 and the third to row 12. A record is read
    // whole before its cells are placed, so on failure got.Rows counts just the complete ones.
    std::int64_t at = lastRow + got.Rows + 1;
    for (const nuon::Field& f : *row) tc.value({tc.col(f.Key), at}, f.Value);
  }
  return result(Status{});
}

}  // namespace qel::fileio
