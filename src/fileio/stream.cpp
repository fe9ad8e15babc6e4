// Imports from a byte stream (standard input): the format told from the first byte, the table read into a sheet.

#include <algorithm>

#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "fileio/loaders_internal.h"
#include "fileio/stream_internal.h"
#include "fileio/table_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {

// Looks ahead one byte further each time without consuming anything, so the reader that follows
// still gets the whole input. Returns 0 when the input ends, or kSample bytes pass, before a
// telling byte.
qel::Result<char> firstByte(BufReader& r) {
  for (std::size_t i = 1; i <= kSample; i++) {
    auto head = r.Peek(i);
    if (!head) return std::unexpected(head.error());
    if (head->size() < i) return char(0);
    char c = (*head)[i - 1];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    // Passes over a UTF-8 byte order mark at the very start: with EF BB BF [ the answer is the
    // bracket at i = 4.
    if (i <= 3 && std::string_view("\xEF\xBB\xBF").substr(0, i) == head->substr(0, i)) continue;
    return c;
  }
  return char(0);
}

qel::Result<Result> importReader(const Ctx& ctx, ByteReader& r, const Options& opts) {
  BufReader in(r, kSample);
  auto progress = [&](std::int64_t rows) {
    if (opts.Progress) opts.Progress->rows.store(rows, std::memory_order_relaxed);
  };
  auto c = firstByte(in);
  if (!c) return std::unexpected(c.error());
  // An input with no telling byte gives 0 and falls through to the delimited reader.
  if (*c == '[' || *c == '{') {
    auto t = readTable(ctx, in, opts.MaxCells, progress);
    if (!t) return std::unexpected(t.error());
    t->res.Kind = t->json ? KindJSON : KindNUON;
    return std::move(t->res);
  }
  auto d = readDelimitedAs(ctx, in, KindCSV, opts.MaxCells, opts.Locale, progress);
  if (!d) return std::unexpected(d.error());
  // Copied first, because d is moved from on the next line.
  char delim = d->delim;
  Result res = importResult(std::move(*d));
  res.Kind = KindCSV;
  if (delim == '\t') {
    res.Kind = KindTSV;
    // The kind TSV already says this, so the note would only repeat it.
    std::erase(res.Notes, std::string("separated by tabs"));
  }
  return res;
}

qel::Result<Result> ImportReader(const Ctx& ctx, std::string_view name, ByteReader& r, const Options& opts) {
  // A table too large for the memory there is fails to import, as a file's does.
  qel::Result<Result> res = Fail("not run");
  try {
    res = importReader(ctx, r, opts);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory().error());
  }
  // A failed import returns here, so the progress reaches 1000 only on success.
  if (!res) return res;
  nameSheet(*res, name);
  loadFitWidths(*res->Sheet);
  if (opts.Progress) opts.Progress->permille.store(1000);
  return res;
}

}  // namespace qel::fileio
