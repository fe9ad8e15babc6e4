#pragma once
// The XLSX reader's pieces, shared by its files and its tests: number-format codes, the formula dialect, styles,
// the sheet reader and the state of one import. Everything reads through the guarded package of
// package_internal.h.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/fileio.h"
#include "fileio/xlsx/package_internal.h"
#include "formula/ref.h"
#include "locale/locale.h"
#include "sheet/features.h"
#include "sheet/rules/rules.h"
#include "sheet/store/style.h"
#include "value/format.h"

namespace qel::fileio {

class builder;

// --- Number-format codes ----------------------------------------------------------------------------------------

// The code of a format in the canonical locale; empty for the automatic format.
std::string excelCode(value::FormatKind kind, std::int64_t decimals, std::string_view pattern);
// The same in a locale's own form for currency, date, time and date-time without a pattern.
std::string excelCodeIn(value::FormatKind kind, std::int64_t decimals, std::string_view pattern,
                        const locale::Locale* loc);
// The key the code tables are built on: US locale tags dropped, escaped dollars quoted, trimmed, lower-cased.
std::string normCode(std::string_view code);
// The format of a number-format id and its declared code (empty when none).
value::Format formatOf(std::int64_t id, std::string_view code);
// formatOf, recognising first the codes the program writes for the locale.
value::Format formatIn(std::int64_t id, std::string_view code, const locale::Locale* loc);

// --- Formula dialect ---------------------------------------------------------------------------------------------

// A stored formula in the program's language, beginning with "=": the storage prefixes of newer functions and of
// LET and LAMBDA parameters dropped outside text literals and quoted names.
std::string fromExcelFormula(std::string_view text);
// The program's form of an array formula (an XLSX `t="array"` cell) given its formula in the program's language:
// the array form, so that the formula computes over its ranges whole and fills its range.
std::string arrayFormulaText(std::string_view text);
// The relative references of a shared formula moved by the offset of a cell from its master.
std::string shiftFormula(std::string_view text, std::int64_t cols, std::int64_t rows);
std::string shiftRef(std::string_view word, std::int64_t cols, std::int64_t rows);

// --- Attributes and colours --------------------------------------------------------------------------------------

// A decimal number with blanks around it, as attributes and values write them.
std::optional<double> parseDecimal(std::string_view v);
// The text without its "$" marks, as references are read.
std::string noDollars(std::string_view s);
// An integer attribute's value, def when it is not one.
std::int64_t intOf(std::string_view v, std::int64_t def);
std::int64_t intAttr(const xmlToken& t, std::string_view name, std::int64_t def);
bool boolAttr(const xmlToken& t, std::string_view name, bool def);

struct xlsxColor {
  std::string rgb;
  std::int64_t theme = -1;
  std::int64_t indexed = -1;
  // 24-bit RGB and whether there is a colour.
  std::pair<std::uint32_t, bool> value() const;
  // One of the six rule colours, none for no colour and for black, white and greys.
  sheet::Color named() const;
  // The rule colour nearest to it, never none: for colour scales and bars.
  sheet::Color scaleColor() const;
};
// The text (0), fill (1) and scale-and-bar (2) ARGB of a rule colour; empty for none.
std::string_view ruleARGB(sheet::Color c, int which);
xlsxColor readColor(const xmlToken& t);

// --- Styles ------------------------------------------------------------------------------------------------------

// A look: a number format and a style.
struct xlsxStyle {
  value::Format format;
  sheet::Style style;
  bool IsZero() const { return format.IsZero() && style.IsZero(); }
  bool operator==(const xlsxStyle&) const = default;
};

struct xlsxFont {
  bool bold = false, italic = false, strike = false, underline = false;
};

struct xlsxXf {
  std::int64_t numFmt = -1, font = -1, border = -1;
  bool applyFont = true, applyAlign = true, applyBorder = true;
  sheet::Align align = sheet::Align::None;
  sheet::VAlign valign = sheet::VAlign::None;
  bool wrap = false;
};

class xlsxStyles {
 public:
  // A package without the part gives an empty table.
  Status read(xlsxPackage& pkg, std::string_view part);
  // The look of a cell-format index; index 0 and indexes past the list give the zero look.
  const xlsxStyle& style(std::int64_t index);
  value::Format format(std::int64_t id) const;

  std::unordered_map<std::int64_t, std::string> numFmts;
  std::vector<xlsxFont> fonts;
  std::vector<sheet::Borders> borders;
  std::vector<xlsxXf> xfs;
  std::vector<sheet::rules::RuleStyle> dxfs;
  const locale::Locale* loc = nullptr;

 private:
  Status element(xmlStream& x, const xmlToken& t, std::string_view container, std::int64_t maxRecords);
  std::vector<std::optional<xlsxStyle>> cache_;  // by cell-format index, which the list's limit bounds
  xlsxStyle zero_;
};

// Reads the dxf element just started to its end.
qel::Result<sheet::rules::RuleStyle> readDxf(xmlStream& x);

// --- Rules read from a sheet ---------------------------------------------------------------------------------------

struct xlsxCF {
  std::string sqref, typ, op, text, period;
  std::int64_t dxf = -1, priority = 0;
  std::vector<std::string> formulas;
  std::vector<std::pair<std::string, std::string>> cfvo;
  std::vector<xlsxColor> colors;
  std::int64_t rank = 10, stdDev = 0;
  bool percent = false, bottom = false, aboveAverage = true, equalAverage = false;
  std::string iconSet;
  bool reverse = false, hideValue = false;
};

struct xlsxDV {
  std::string typ = "none", op = "between", style = "stop", prompt, err, sqref;
  bool showErr = false, hideArrow = false;
  std::array<std::string, 2> formulas;
};

// The reasons rules were left out over a whole import, by reason text.
struct ruleSkips {
  std::map<std::string, std::int64_t> formats, validations;
  std::vector<std::string> notes() const;
};

std::optional<std::vector<formula::Rect>> sqrefRanges(std::string_view text);
std::optional<std::string> unquoteExcel(std::string_view text);
std::string fromExcelArg(std::string_view text, bool date);
// A rule and the reason it can't load (empty when it loads).
std::pair<sheet::rules::CondFormat, std::string> condFormatOf(const xlsxCF& r,
                                                              const std::vector<sheet::rules::RuleStyle>& dxfs);
std::pair<sheet::rules::Validation, std::string> validationOf(const xlsxDV& d);

// --- The sheet reader ----------------------------------------------------------------------------------------------

struct xlsxCol {
  std::int64_t min = 0, max = 0;
  double width = 0;
  bool hasWidth = false;
  std::int64_t style = 0;
};

struct cellFormula {
  std::string text;
  std::string typ;
  std::string ref;
  std::int64_t si = -1;
  // Its cell carries metadata (cm): a dynamic array, whose ref is only where its result last spilled. An array
  // formula without it was entered over its ref, which it fills exactly.
  bool dynamic = false;
  // A shared formula's cell that gives the formula again after its first cell did: read from the first.
  bool again = false;
  // Bytes of the text past its end, counted and not kept: a text longer than a formula may be is only named.
  std::size_t cut = 0;
};

struct xlsxCell {
  std::int64_t col = 0;
  std::int64_t style = 0;
  std::string typ;
  std::string value;
  std::int64_t sst = -1;  // the shared string the value came from
  std::string lostString;  // the index of a shared string the file doesn't hold, as written
  cellFormula f;
  bool hasF = false;
  bool plain = false;  // placed with its column's plain cells, not one by one
};

struct xlsxRowData {
  std::int64_t num = 0;
  bool numbered = false;  // its number written, not counted on from the row before
  std::string unread;     // the number written when it didn't read (counted on from the row before then)
  std::int64_t style = 0;
  bool hasStyle = false;
  std::int64_t height = 0;
  std::vector<xlsxCell> cells;
  std::size_t used = 0;  // cells in use; the rest are kept for their buffers
  // Its cells, from the first column on without a gap, all placed with their columns' plain cells, under no look
  // of its own: nothing of it is left to place one by one.
  bool plain = false;
};

struct sharedFormula {
  std::string text;
  std::int64_t col = 0, row = 0;
  std::size_t cut = 0;
};

// A sheet's stream keeps a formula's text to a byte past the longest a formula may be: a longer one is only
// named, never read.
void boundFormulas(xmlStream& x);

struct xlsxCustomFilter {
  std::string op, val;
};

struct xlsxFilterColumn {
  std::int64_t col = -1;
  bool filters = false;
  std::vector<std::string> values;
  bool blank = false;
  bool dates = false;
  std::vector<xlsxCustomFilter> custom;
  std::string other;
  void add(const xmlToken& t);
  // The criteria for the absolute column, or the reason they cannot be applied.
  std::pair<sheet::Criteria, std::string> criteria(const sheet::Sheet& s, std::int64_t col) const;
};

struct xlsxAutoFilter {
  std::string ref;
  std::vector<xlsxFilterColumn> cols;
};

// Reads to the end of the autoFilter element just started.
qel::Result<xlsxAutoFilter> readAutoFilter(xmlStream& x, const xmlToken& start);
// The condition of one custom filter, and whether the model holds it.
struct condOf {
  sheet::CondOp op = sheet::CondNone;
  std::string arg;
  bool ok = false;
};
condOf conditionOf(std::string_view op, std::string_view val);

struct filterNotes {
  std::int64_t n = 0;
  std::string example;
  void apply(sheet::Sheet& s, const xlsxAutoFilter& af);
  void leftOut(const sheet::Sheet& s, std::string_view letters, std::string_view reason);
  std::vector<std::string> notes() const;
};
std::vector<std::string> applyFilters(sheet::Workbook& wb, const std::vector<std::optional<xlsxAutoFilter>>& filters);

// The height in lines of a row element, 0 for the default height.
std::int64_t rowHeight(const xmlToken& row);
// The 1-based column and row of a plain reference without "$".
std::optional<std::pair<std::int64_t, std::int64_t>> parseCellRef(std::string_view text);
// The 0-based range of an array formula at the 1-based col and row: its ref when that is a range of two plain
// references whose first corner is this very cell and whose second is not above or left of it.
std::optional<formula::Rect> arrayArea(std::int64_t col, std::int64_t rowNum, const cellFormula& f);
// An array formula's range that starts at its cell and ends at a cell reference past the sheet's last row or column.
bool arrayPastEdge(std::int64_t col, std::int64_t rowNum, const cellFormula& f);

// The offset after the tag that starts at i, quotes minding; npos when the text ends first. For cutting a part's
// text where its elements start, before any parser reads it.
inline std::size_t tagEnd(std::string_view s, std::size_t i) {
  char q = 0;
  for (std::size_t k = i + 1; k < s.size(); k++) {
    const char c = s[k];
    if (q) {
      if (c == q) q = 0;
    } else if (c == '"' || c == '\'') {
      q = c;
    } else if (c == '>') {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

// The tokens of a run of whole row elements held in memory, as an xmlStream over the same bytes behind the part's
// document element and sheetData tag would give them, read in place: names, attribute values and text are views
// of the bytes, decoded into a buffer of its own only where they hold a reference. It takes a strict part of XML
// (no comments, instructions, CDATA or carriage returns, ASCII names, shallow nesting) and fails at anything else,
// which the general reader is then left to read; its faults therefore carry no meaning of their own.
class sheetScanner {
 public:
  explicit sheetScanner(std::string_view text) : s_(text) {}

  // The next token; past the rows, the end of the sheetData element, then none.
  qel::Result<std::optional<xmlToken>> next();
  template <class Visit>
  Status inside(Visit&& visit) {
    return readInside(*this, visit);
  }
  Status skip() {
    ++skipped_;
    return inside([&](const xmlToken& t) { skipped_ += t.kind == TokKind::Start; });
  }
  std::int64_t skipped() const { return skipped_; }
  Status text(std::string& buf) {
    return inside([&](const xmlToken& t) {
      if (t.kind == TokKind::Text) buf.append(t.text);
    });
  }
  // It keeps every text whole: its pieces are short.
  Status text(std::string& buf, std::size_t&) { return text(buf); }
  // A cell as most writers give it, read at once: no blanks between its tags, only the attributes r, s and t,
  // each once in double quotes, and a value <v> or an inline text <is><t> of characters that need no decoding.
  struct plainCell {
    std::optional<std::string_view> r, s, t;
    std::string_view text;
    bool inlined = false;  // the text was the cell's <is><t>
  };
  // Reads such a cell where the next token would be its start tag, as its tokens would have been read; false,
  // having read nothing, where the next bytes are anything else.
  bool cell(plainCell& c);
  // Elements open at the current token, counting the document element and sheetData the rows sit in.
  std::int64_t depth() const { return depth_; }
  // The start tags read so far.
  std::int64_t starts() const { return starts_; }

 private:
  qel::Result<std::optional<xmlToken>> startTag();
  qel::Result<std::optional<xmlToken>> endTag();
  qel::Result<std::optional<xmlToken>> textRun();
  // Checks the characters of s and decodes its references into out (when it holds any), as attribute values
  // (blanks made spaces) or text; false for anything the general reader should judge.
  bool decode(std::string_view s, bool attr, std::string& out, bool& copied);

  std::string_view s_;
  std::size_t pos_ = 0;
  std::int64_t depth_ = 2;
  std::int64_t skipped_ = 0;
  std::int64_t starts_ = 0;
  bool closing_ = false;  // a self-closed element's end is due
  bool ended_ = false;    // the end of sheetData given
  std::vector<std::string_view> open_;
  std::vector<xmlAttr> attrs_;
  std::vector<std::string_view> names_;  // the raw names of the tag's attributes, xmlns ones too
  std::string vals_, text_;
};

class xlsxBook;

class xlsxSheetReader {
 public:
  xlsxSheetReader(xlsxBook& bk, std::unique_ptr<xmlStream> x) : bk(bk), x(std::move(x)) {}

  Status readHead();
  // The next row into `row`; false when there are no more.
  qel::Result<bool> next();
  // The same from another stream of the rows, or from rows held in memory.
  qel::Result<bool> next(xmlStream& x);
  qel::Result<bool> next(sheetScanner& x);
  qel::Result<std::optional<xlsxAutoFilter>> readTail();
  // The cell's formula text in the row rowNum, a shared formula's moved from its first cell (whose cut the cell
  // then takes).
  qel::Result<std::string> formula(xlsxCell& c, std::int64_t rowNum);
  // A row read apart from the reader: its cells' first shared formulas noted in order, then every formula
  // expanded, as the reader does for a row of its own.
  Status takeRow(xlsxRowData& row);
  void arrayFormula(std::int64_t col, std::int64_t rowNum, const cellFormula& f);
  bool spilled(std::int64_t col, std::int64_t rowNum);
  std::int64_t colStyle(std::int64_t col);
  void readPane(const xmlToken& t);
  void readMerge(const xmlToken& t);
  // Reads a conditional format or a validation to its end; false for other elements.
  qel::Result<bool> readRuleElement(const xmlToken& t);

  xlsxBook& bk;
  std::unique_ptr<xmlStream> x;
  std::vector<xlsxCol> cols;
  double defaultWidth = 0;
  std::int64_t baseWidth = 0;
  bool paneRead = false;
  std::int64_t frozenRows = 0, frozenCols = 0;
  bool protected_ = false;
  std::vector<formula::Rect> merges;
  bool inData = false;
  xlsxRowData row;
  std::unordered_map<std::int64_t, sharedFormula> shared;
  std::string buf;
  std::vector<formula::Rect> arrays;  // 0-based
  std::vector<xlsxCF> cfs;
  std::vector<xlsxDV> dvs;
  std::int64_t extRules = 0;

 private:
  template <class X>
  qel::Result<bool> rowsFrom(X& x);
  template <class X>
  Status readRow(X& x, const xmlToken& t);
  template <class X>
  Status readCell(X& x, const xmlToken& t, std::int64_t prevCol, xlsxCell& c);
  // A cell's attributes: its column (counted on from prevCol without a reference), look, type and whether it
  // holds a dynamic array.
  Status startCell(xlsxCell& c, std::int64_t prevCol, std::string_view ref, std::optional<std::string_view> style,
                   std::string_view typ, bool dynamic);
  void noteShared(xlsxCell& c, std::int64_t rowNum);
  void value(xlsxCell& c, std::string_view v, std::string_view inl, bool hasInline);
  std::vector<std::int64_t> colStyles_;
  // Skips the element just started inside the sheet's data, which the reader doesn't know, within the limit.
  template <class X>
  Status passOver(X& x);
  std::string vbuf_, ibuf_;
};

// --- The import ---------------------------------------------------------------------------------------------------

struct xlsxSheetInfo {
  std::string name;
  std::int64_t id = 0;
  std::string part;
  std::string kind;
  bool hidden = false;
};

struct xlsxName {
  std::string name;
  std::string refersTo;
  std::int64_t sheet = -1;
};

// A size of pieces that asks for the one stream: a part read by a single parser on the import's threads.
inline constexpr std::size_t kOneStream = std::size_t(-1);

struct sharedStrings {
  std::string buf;
  std::vector<std::uint32_t> ends;
  bool found = false;  // the file has the part
  // The strings of the part, read in pieces of pieceBytes on all cores (0: the default size; kOneStream: by the
  // stream alone); the stream reads every part the pieces can't.
  Status read(xlsxPackage& pkg, std::string_view part, std::int64_t limit, std::size_t pieceBytes = 0);
  // The pieces' reading; false, leaving the strings as they were and the package's count of bytes, where the
  // stream must read the part.
  bool readPieces(xlsxPackage& pkg, std::string_view part, std::int64_t limit, std::size_t pieceBytes);
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(buf).substr(from, ends[i] - from);
  }
};

// The text of the element just opened, joined from its t elements, phonetic runs left out.
template <class X>
Status inlineText(X& x, std::string& buf) {
  std::int64_t skip = 0;
  bool inT = false;
  return x.inside([&](const xmlToken& tok) {
    switch (tok.kind) {
      case TokKind::Start:
        if (skip == 0) {
          if (tok.is("rPh") || tok.is("phoneticPr")) skip = x.depth();
          else if (tok.is("t")) inT = true;
        }
        break;
      case TokKind::End:
        if (skip > 0 && x.depth() < skip) skip = 0;
        inT = false;
        break;
      case TokKind::Text:
        if (inT && skip == 0) buf.append(tok.text);
        break;
    }
  });
}
// The text with every _xHHHH_ escape decoded.
std::string unescapeOOXML(std::string_view s);
// The code of the escape at the start of s, if one is there.
std::optional<std::uint32_t> ooxmlEscape(std::string_view s);
// Days from 1899-12-30 of an ISO 8601 date, time or date-time, with the format kind it reads as.
std::optional<std::pair<double, value::FormatKind>> isoDate(std::string_view text);

class xlsxBook {
 public:

  std::unique_ptr<xlsxPackage> pkg;
  std::vector<xlsxSheetInfo> sheets;
  std::int64_t active = 0;
  std::vector<xlsxName> names;
  bool date1904 = false;
  sharedStrings sst;
  xlsxStyles styles;
  std::int64_t expanded = 0;
  std::vector<std::string> protectedSheets;
  // Per shared string, whether its text is plain text that goes straight into a slot (3), loads as it stands (1)
  // or must be marked to stay text (2); 0 unknown. Most strings repeat, so each is checked once.
  std::vector<std::uint8_t> sstPlain;
  // The size of the pieces a sheet's rows are parsed in on all cores (0: the default; kSerialRows: one stream
  // on the import's threads); tests make it small so that a small sheet spans many pieces.
  static constexpr std::size_t kSerialRows = kOneStream;
  std::size_t pieceBytes = 0;

  Status readWorkbook(std::string_view part, std::vector<std::string>& relIds);
  qel::Result<fileio::Result> importBook(const Ctx& ctx, const Options& opts);
  std::int64_t dimension(std::size_t sheet);
  double serial(const value::Format& f, double x) const;
  std::vector<std::string> importNames(sheet::Workbook& wb) const;
  std::vector<std::string> protectionNote() const;
  std::vector<std::string> tablesNote() const;
  std::int64_t tablesLeft = 0;
  ruleSkips skips;
  // Cells left blank because the shared string they name isn't in the file: how many, and the first.
  std::int64_t lostStrings = 0;
  std::string lostExample;
  std::vector<std::string> lostStringsNote() const;
  // The cells and records taken otherwise than the file wrote them, by kind: how many, and the first met.
  enum Change {
    ArrayRangeAside,
    ArrayPastEdge,
    SharedAgain,
    MergeLeftOut,
    NoteLeftOut,
    ErrorAsFormula,
    ErrorAsText,
    BadDate,
    BadBoolean,
    PastLargest,
    NotANumber,
    NotFinite,
    DuplicateCell,
    DuplicateRow,
    BadRowNumber,
    kChanges
  };
  struct changedCount {
    std::int64_t n = 0;
    std::string example;
  };
  std::array<changedCount, kChanges> changes;
  void changed(Change k, std::string example);
  std::vector<std::string> changesNote() const;
  // Array formulas entered over a range (not dynamic ones), in the order met: whether their result fills exactly
  // their range is known only once the book is calculated (fitArrays).
  struct enteredArray {
    sheet::Sheet* s = nullptr;
    formula::Rect area;
    std::string text;  // the formula in the program's language
  };
  std::vector<enteredArray> entered;
  // Those whose result doesn't fill their range exactly are rewritten to fill it; the notes say how many.
  std::vector<std::string> fitArrays(sheet::Workbook& wb, bool names);
  // Loads the rules gathered while the sheet part was read, counting what is left out.
  void loadRules(sheet::Sheet& s, const xlsxSheetReader& r);

 private:
  qel::Result<std::unique_ptr<xlsxSheetReader>> openSheet(std::size_t sheet);
  qel::Result<std::int64_t> importSheet(const Ctx& ctx, builder& b, std::size_t sheet, std::optional<xlsxAutoFilter>& af,
                                   sheet::FnRef<void(std::int64_t)> progress);
  // Whether a row goes in: a row number that didn't read is noted, and a row given again after its first is left
  // out with a note, as a cell given twice is. rowsMet holds, by number, the rows of the sheet met so far.
  bool rowOnce(builder& b, const xlsxRowData& row);
  std::vector<bool> rowsMet;
  // Places a row's cells; with skipPlain, those marked plain are in already.
  Status importRow(builder& b, xlsxSheetReader& r, xlsxRowData& row, std::int64_t& lastCol, bool skipPlain = false);
  // Places the rows of the sheet's data, parsed in pieces on all cores, as far as the pieces read as the one
  // stream would; the reader then goes on in its stream from where they stopped.
  Status importPieces(const Ctx& ctx, builder& b, xlsxSheetReader& r, std::size_t sheet, std::int64_t& n,
                      std::int64_t& highRow, std::int64_t& highCol, sheet::FnRef<void(std::int64_t)> progress);
  friend class pieceImport;  // the steps of importPieces, in rows.cpp
  bool importCell(builder& b, formula::Addr a, const xlsxCell& c, const std::string& f, const xlsxStyle& look);
  void keep(builder& b, formula::Addr a, const xlsxCell& c, const xlsxStyle& look, bool fallback = false);
  Status readNotes(sheet::Sheet& s, std::string_view part);
  // Loads the sheet's tables; a table's autofilter becomes the sheet's when it has none.
  Status readTables(sheet::Sheet& s, std::string_view part, std::optional<xlsxAutoFilter>& sheetFilter);
  qel::Result<std::optional<sheet::Table>> readTable(std::string_view part, std::optional<xlsxAutoFilter>& af);
  Status readComments(sheet::Sheet& s, std::string_view part);
  std::string nbuf_;
};

// Opens the package and its frame (sheets, names, date system, shared strings, styles).
// The workbook's frame: its sheets, names, shared strings (read in pieces of pieceBytes, as xlsxBook's own) and
// styles.
qel::Result<std::unique_ptr<xlsxBook>> openXLSX(std::unique_ptr<xlsxPackage> pkg, std::size_t pieceBytes = 0);
// The whole import over bytes or a file, for tests and for the format table.
qel::Result<fileio::Result> importXLSXBytes(const Ctx& ctx, std::string_view bytes, const Options& opts);
qel::Result<fileio::Result> importXLSX(const Ctx& ctx, const std::string& path, const Options& opts);

}  // namespace qel::fileio
