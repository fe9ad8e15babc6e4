#pragma once
// The XLSX writer's pieces, shared by its files and its tests: the zip writer, the XML escaping, the formula
// dialect in the export direction, the style table and the state of one export.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include "base/error.h"
#include "base/file.h"
#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "formula/ref.h"
#include "sheet/rules/rules.h"
#include "sheet/store/style.h"

namespace qel::fileio {

// --- The zip writer -----------------------------------------------------------------------------------------------

// Writes a zip archive entry by entry, each deflated as it streams, into an atomic file. Entries carry their sizes
// in a data descriptor, so no entry is ever held whole; an archive past the 4 GiB the plain format counts is
// refused rather than written wrong.
class zipWriter {
 public:
  explicit zipWriter(AtomicWriter& out) : out_(out) {}
  ~zipWriter();
  zipWriter(const zipWriter&) = delete;
  zipWriter& operator=(const zipWriter&) = delete;

  Status begin(std::string_view name);
  Status write(std::string_view data);
  Status end();
  // Writes the central directory; the atomic file is committed by its owner.
  Status close();

 private:
  struct entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0, usize = 0, offset = 0;
  };
  Status emit(std::string_view data);
  Status pump(int flush);

  AtomicWriter& out_;
  std::vector<entry> entries_;
  std::uint64_t offset_ = 0;
  z_stream z_{};
  bool open_ = false;
  std::string obuf_;
};

// One whole entry.
Status writePart(zipWriter& z, std::string_view name, std::string_view data);

// --- Escaping -----------------------------------------------------------------------------------------------------

std::string& appendXML(std::string& b, std::string_view text, bool attr);
std::string& appendEscaped(std::string& b, std::string_view text, bool ooxml);
// Absolute, sheet-qualified range text: 'My Data'!$A$1:$C$10.
std::string excelRange(std::string_view sheet, formula::Addr first, formula::Addr last);
// Relative A1 text of a rectangle, a single cell alone.
std::string excelRect(const formula::Rect& r);

// --- The formula dialect, export direction ---------------------------------------------------------------------

struct excelText {
  std::string text;  // without a leading "="
  bool spill = false;
  bool ok = false;
};
// sheets maps a workbook sheet name, upper-cased, to the name it is written under.
excelText excelFormula(std::string_view input, const std::unordered_map<std::string, std::string>& sheets);
bool mayHoldArrays(std::string_view text);
std::string arrayRef(formula::Addr cell, formula::Addr first, formula::Addr last);

// --- The style table ------------------------------------------------------------------------------------------------

struct xlsxStyleHash {
  std::size_t operator()(const xlsxStyle& s) const noexcept;
};

class xlsxStyleTable {
 public:
  explicit xlsxStyleTable(const locale::Locale* loc) : loc(loc) { xfs.push_back({}); ids.emplace(xfs[0], 0); }
  // The index of a look, added at the end on its first use.
  std::int64_t index(const xlsxStyle& s);
  std::string xml();

  std::unordered_map<xlsxStyle, std::int64_t, xlsxStyleHash> ids;
  std::vector<xlsxStyle> xfs;
  std::vector<sheet::rules::RuleStyle> dxfs;
  const locale::Locale* loc;

 private:
  std::string bordersXML(const std::vector<sheet::Borders>& borders) const;
};
std::string alignmentXML(const sheet::Style& s);
// The text and fill ARGB of a rule colour.
std::string_view textARGB(sheet::Color c);
std::string_view fillARGB(sheet::Color c);

// --- Rules ------------------------------------------------------------------------------------------------------

// The XLSX operator of a comparison; empty for other conditions.
std::string_view cellIsOp(sheet::rules::RuleOp op);
// Ranges in relative A1 form joined by spaces.
std::string sqref(const std::vector<formula::Rect>& ranges);
std::string upperOf(std::string_view s);

// Conditional formats and validations as XLSX elements; none when XLSX has no form for the rule.
struct ruleWriter {
  // The changed sheet names, upper-cased workbook name to written name.
  const std::unordered_map<std::string, std::string>& names;

  std::optional<std::string> excelArg(std::string_view text) const;
  // A style test finds or adds its look in dxfs.
  std::optional<std::string> cfRule(std::int64_t priority, const sheet::rules::CondFormat& r,
                                    std::vector<sheet::rules::RuleStyle>& dxfs) const;
  std::optional<std::string> validation(const sheet::rules::Validation& v) const;
};

// The sheet's autofilter element; empty without a filter.
std::string autoFilterXML(const Snapshot& s);

// --- Tables -----------------------------------------------------------------------------------------------------

// The table part of the k-th table of the package.
std::string tablePartXML(const sheet::Table& t, std::int64_t k, std::string_view autoFilter = {});
// The sheet part's list of its table parts; empty without tables.
std::string tablePartsXML(const std::vector<sheet::Table>& tables);

// --- One export -------------------------------------------------------------------------------------------------------

struct valueCount {
  std::int64_t n = 0;
  std::string example;
  void add(bool book, std::string_view sheet, formula::Addr a);
};

qel::Result<ExportResult> exportXLSX(const Ctx& ctx, const std::string& path, const Snapshot& snap,
                                     std::string_view table);
std::string uniqueSheetName(std::string_view name, std::unordered_set<std::string>& used);

}  // namespace qel::fileio
