#pragma once
// Lotus 1-2-3 worksheets (.wk1, .wks): a stream of records, each a 16-bit opcode and a 16-bit data length (both
// little-endian) and that many data bytes. Numbers, labels with their alignment prefixes, formulas, cell formats
// and column widths become one sheet; formulas are translated from 1-2-3's reverse-Polish code into our formula
// language, and a formula that cannot be translated shows the value the file stored with it.
//
// A record is never read past its own length. A file that ends inside a record is an error rather than a shorter
// sheet, and one that stops between records without its end-of-file record imports with a note that says so.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/fileio.h"
#include "fileio/io.h"
#include "formula/ref.h"
#include "sheet/store/occupancy.h"
#include "value/format.h"

namespace qel::fileio {

qel::Result<Result> importWK1(const Ctx& ctx, const std::string& path, const Options& opts);

struct wk1Read {
  std::shared_ptr<sheet::Workbook> book;
  sheet::Sheet* sheet = nullptr;
  std::vector<std::string> notes;
  std::int64_t rows = 0;
};
// Reads the record stream; report is called with the running count of cells.
qel::Result<wk1Read> readWK1(const Ctx& ctx, ByteReader& r, sheet::FnRef<void(std::int64_t)> report);

// Text bytes as 1-2-3 stores them: as they are when all are ASCII, else each byte the code point of the same value
// (ISO 8859-1).
std::string latin1(std::string_view bytes);

// The number format of a cell's format byte.
value::Format lotusFormat(std::uint8_t b);

// The formula text (without "=") of a formula's code in the cell at, and whether it can be loaded as a formula;
// version 0 for files of revision 0x0404 (11-bit row fields), else 1 (13-bit).
std::pair<std::string, bool> lotusFormula(std::span<const std::uint8_t> code, formula::Addr at, int version);
// One reference of a formula: "$" marks absolute parts; "#REF!" and false off the grid.
std::pair<std::string, bool> lotusRef(std::uint16_t col, std::uint16_t row, formula::Addr at, int version);

}  // namespace qel::fileio
