#pragma once
// The one builder every importer fills its new workbook through. It holds the grid's bounds and the cell budget
// (spent in whole rows: the row on which the budget runs out is dropped whole), turns file values into entry text
// that reads back as the same value, falls back to a formula's stored value when the formula cannot be kept, and
// words the notes that say what was left out. Cells arrive row by row, left to right.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "fileio/fileio.h"
#include "formula/ref.h"
#include "locale/locale.h"
#include "sheet/shapes.h"
#include "sheet/store/occupancy.h"
#include "sheet/store/style.h"
#include "value/format.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}

namespace qel::fileio {

// The import result of a reader's record of its workbook: book, sheet, rows and notes.
template <class Read>
Result importResult(Read&& r) {
  Result res;
  res.Book = std::move(r.book);
  res.Sheet = r.sheet;
  res.Rows = r.rows;
  res.Notes = std::move(r.notes);
  return res;
}

class builder {
 public:
  // Over a new workbook of one sheet; maxCells 0 takes the max-cells setting, negative means no budget.
  builder(const Ctx& ctx, std::int64_t maxCells);
  // Over an existing sheet, with no budget.
  explicit builder(sheet::Sheet& s);

  // The rows left out are only those counted before the count was given up (an endless query): the note says "at
  // least".
  bool rowsOutFloor = false;

  void nextSheet(sheet::Sheet& s);
  bool isFull() const { return full_; }
  bool fits(formula::Addr a) const { return a.Valid() && !full_; }
  sheet::Sheet& sheet() const { return *s_; }
  const std::shared_ptr<sheet::Workbook>& book() const { return wb_; }

  const locale::Locale* loc = nullptr;

  void put(formula::Addr a, std::string_view input, const value::Format& f, const sheet::Style& st);
  void text(formula::Addr a, std::string_view text, const value::Format& f = {}, const sheet::Style& st = {});
  void entry(formula::Addr a, std::string_view text);
  // put for an input already found sheet::PlainText, which a reader checks once for text it places many times.
  void plainText(formula::Addr a, std::string_view input, const value::Format& f, const sheet::Style& st);
  void number(formula::Addr a, const value::Format& f, double x, const sheet::Style& st = {});
  void boolean(formula::Addr a, bool b, const sheet::Style& st = {});
  bool formula(formula::Addr a, std::string_view text, const value::Format& f, const sheet::Style& st,
               sheet::FnRef<void()> fallback);
  // A formula the sheet won't take, its fallback kept instead and the cell named in a note; cut is the bytes of
  // the formula past text that were never held, which the note's length counts.
  void kept(formula::Addr a, std::string_view text, sheet::FnRef<void()> fallback, std::size_t cut = 0);
  // Said by a fallback that has no value to keep: the formula's cell is counted as left blank, not as kept as a
  // value.
  void keptNothing() { keptNothing_ = true; }
  // The cell as the notes name it: with its sheet once names sets so (an import of several sheets).
  std::string cellName(formula::Addr a) const;
  bool names = false;
  // Recalculates, clears the history and appends the builder's notes.
  sheet::Sheet* finish(std::vector<std::string>& notes);
  // finish, as the import's result of that many rows.
  Result result(std::int64_t rows, std::vector<std::string> notes);

  // Whether a run of whole rows holding n cells fits in the budget and goes into the builder's own new workbook,
  // where the caller may place its plain cells itself (sheet::LoadPlain) and then report them through took: no
  // row of the run can be the one on which the budget runs out.
  bool takesRun(std::int64_t n) const { return wb_ && !full_ && (maxCells_ < 0 || cells_ + n <= maxCells_); }
  // n cells placed past put, the last of them in row lastRow (-1: none).
  void took(std::int64_t n, std::int64_t lastRow);

  // Row counters an importer that stops early may advance itself.
  void sawRow(std::int64_t row);
  // A cell a reader met and did not keep, past the grid's last column or row: only counted for the notes.
  void sawCell(formula::Addr a) { count(a); }
  std::int64_t lastRow() const { return lastRow_; }

 private:
  bool take(formula::Addr a);
  // put of a cell already counted and taken into the budget.
  void place(formula::Addr a, std::string_view input, const value::Format& f, const sheet::Style& st);
  void count(formula::Addr a);

  std::shared_ptr<sheet::Workbook> wb_;
  sheet::Sheet* s_ = nullptr;
  std::int64_t rowsOut_ = 0, colsOut_ = 0, values_ = 0, blanks_ = 0;
  std::string valueExample_, blankExample_;
  bool keptNothing_ = false;
  std::int64_t maxCells_ = -1, cells_ = 0, row_ = -1;
  std::vector<formula::Addr> rowCells_;
  bool full_ = false;
  std::int64_t fullRow_ = 0, lastRow_ = -1;
  std::string scratch_;
  sheet::FormulaShapes shapes_;
};

// "\r\n" becomes one blank, then each tab, line feed and carriage return a blank.
void flatten(std::string_view text, std::string& out);
// The entry that loads text as text.
void textInput(std::string_view text, std::string& out);
// The entry that loads text as typed input in the locale; a file's text never becomes a formula.
void entryInput(std::string_view text, const locale::Locale* loc, std::string& out);
std::string textInput(std::string_view text);
std::string entryInput(std::string_view text, const locale::Locale* loc);
// Blanks (space, tab, line feed, carriage return, vertical tab, form feed) cut from both ends.
std::string_view trimBlanks(std::string_view t);
// Shortest text of a number that reads back the same: plain decimals from 1e-6 to below 1e21 (and 0), else
// exponent form such as 1E+21 or 1.5E-07.
std::string numInput(double x);
// Digits grouped by "," in threes; "-" before a negative number's.
std::string thousands(std::int64_t n);
// A count and its noun for notes: "1 row", "2,048 rows".
std::string plural(std::int64_t n, std::string_view one, std::string_view many);

}  // namespace qel::fileio
