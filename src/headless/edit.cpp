// Editing without a screen: Set, WriteTable and the list of operations, each one undo step.

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "base/quote.h"
#include "base/unicode.h"
#include "formula/formula.h"
#include "headless/edit.h"
#include "headless/edit_internal.h"
#include "headless/ref.h"
#include "headless/ref_internal.h"
#include "headless/seams_internal.h"
#include "headless/sourceorder_internal.h"
#include "notebook/book.h"
#include "sheet/formulaops.h"
#include "sheet/links/links.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace qel::headless {

using formula::Addr;
using formula::Rect;

namespace {

// The cell as messages name it, with its sheet, so that a failure in a long list of entries can be
// found.
std::string here(const sheet::Sheet& s, Addr a) { return formula::Qualified(s.Name(), Rect{a, a}); }

// Makes one entry from either typed text or a value, with an optional format. Giving both text and
// value fails; giving neither is an entry with empty input. A format code replaces the format that
// came with the value, because it is applied last.
Result<typed> typedEntry(std::string_view input, const headless::Value& v, std::string_view format) {
  typed t{std::string(input), {}, false};
  if (!v.Empty()) {
    if (!input.empty()) return Fail("give input or value, not both");
    auto p = parseValue(v);
    if (!p) return p;
    t = std::move(*p);
  }
  if (!format.empty()) {
    t.format = FormatOfCode(format);
    t.formatted = true;
  }
  return t;
}

// Formats a whole area without touching what its cells hold. The source guard comes before the
// protection test because force lifts protection but not the guard.
Status formatRange(sheet::Workbook& wb, std::string_view ref, const value::Format& f, bool force) {
  auto t = Resolve(wb, ref);
  if (!t) return std::unexpected(t.error());
  // A format stored on a source's tab would make the file one that no reader opens.
  QEL_TRY(t->Sheet->guardSourceTab());
  Rect r = areaOf(*t);
  if (auto p = protectedBy(*t->Sheet, r); p && !force)
    return Fail("{} is protected ({}): --force formats it anyway", t->String(), *p);
  detail::setFormat(*t->Sheet, r, f);
  return Ok();
}

}  // namespace

// --- Set ----------------------------------------------------------------------------------------------------------

std::optional<std::string> protectedBy(const sheet::Sheet& s, Rect r) {
  if (auto p = s.Protecting(r)) return p->Label();
  return std::nullopt;
}

// What a notebook's grid held would show nowhere: the sheet shows its code cells instead. So every change of its
// cells is refused, as setting one is.
Status onGrid(const sheet::Sheet& s, std::string_view what) {
  if (notebook::IsNotebook(s))
    return Fail("{} is a notebook: its cells are code, not a grid; name a sheet to {}", Quote(s.Name()), what);
  return s.guardSourceTab();
}

// Types one entry into one cell, the step Set, WriteTable and Apply all end in. The checks run
// before the cell is changed: the kind of sheet, then protection, then the cell's own entry rule.
// It returns a warning, empty when there is none. Force lifts protection alone, neither the
// refusal of a notebook or source tab nor a rule that rejects.
Result<std::string> putTyped(sheet::Sheet& s, Addr a, bool force, const typed& t) {
  std::string at = here(s, a);
  QEL_TRY(onGrid(s, "set " + a.String()));
  if (auto p = protectedBy(s, Rect{a, a}); p && !force)
    return Fail("{} is protected ({}): --force sets it anyway", at, *p);
  std::string warning;
  if (auto bad = detail::checkEntry(s, a, t.input)) {
    // A rule that rejects stops the write; a softer one lets the entry in and its help text
    // becomes the warning.
    if (bad->Reject) return Fail("{}: {}", at, bad->Help);
    warning = at + ": " + bad->Help;
  }
  // A cell shown as Text gets the entry's format ahead of Set, so that Set doesn't meet it as a
  // text cell. Other cells keep their format until the entry is in.
  if (t.formatted && detail::displayFormat(s, a).Kind == value::FormatKind::Text) detail::setFormat(s, Rect{a, a}, t.format);
  if (auto st = s.Set(a, t.input); !st) {
    // A formula that doesn't parse is told with its place. Pos counts from 0 and the message from
    // 1, so Pos 4 reads "at character 5".
    if (const formula::ParseError* pe = Detail<formula::ParseError>(st.error()))
      return Fail("{}: {}, at character {} of {}", at, pe->Msg, pe->Pos + 1, Cut(t.input));
    return FailWrap(st.error(), "{}: ", at);
  }
  // Applied after Set even when it was set above, so the entry's format is the last one the cell
  // is given.
  if (t.formatted) detail::setFormat(s, Rect{a, a}, t.format);
  return warning;
}

// Runs one entry. A format with no input and no value is a change of format alone, and its ref may
// be a range; anything else goes through ResolveCell and putTyped into a single cell. An empty
// string back means there was no warning.
Result<std::string> setOne(sheet::Workbook& wb, bool force, std::string_view ref, std::string_view input,
                           const headless::Value& v, std::string_view format) {
  if (!format.empty() && input.empty() && v.Empty()) {
    QEL_TRY(formatRange(wb, ref, FormatOfCode(format), force));
    return std::string();
  }
  auto cell = ResolveCell(wb, ref);
  if (!cell) return std::unexpected(cell.error());
  auto [s, a] = *cell;
  auto t = typedEntry(input, v, format);
  if (!t) return FailWrap(t.error(), "{}: ", here(*s, a));
  return putTyped(*s, a, force, *t);
}

namespace {

// Each cell a write would type into, with its entry, until the visit says stop.
using CellVisit = sheet::FnRef<bool(sheet::Sheet&, Addr, const typed&)>;

// The lists and rule formulas over linked sources that the entries are checked against, read before the write:
// without a screen nothing delivers a source's answer later, and an entry checked against a list not yet in would
// be refused, or let through, wrongly.
void readLists(sheet::Workbook& wb, sheet::FnRef<void(CellVisit)> cells) {
  // With no linked sources there is nothing to wait for, so the entries aren't gone through twice.
  if (sheet::Sources(wb).empty()) return;
  bool waits = false;
  cells([&](sheet::Sheet& s, Addr a, const typed& t) {
    // One entry that waits is enough: settleSources is called for the whole workbook, so the visit
    // answers false and the walk ends there.
    waits = detail::entryWaits(s, a, t.input);
    return !waits;
  });
  if (waits) detail::settleSources(wb);
}

// Shows one entry to the visit. A ref or entry that fails here is passed over in silence, since
// setOne resolves it again during the write and reports it then. Go carries the visit's stop from
// one call to the next, so a caller can loop over all its entries without testing it.
void entryCells(sheet::Workbook& wb, const Entry& e, CellVisit visit, bool& go) {
  if (!go) return;
  auto cell = ResolveCell(wb, e.Ref);
  if (!cell) return;
  auto t = typedEntry(e.Input, e.Value, e.Format);
  if (t) go = visit(*cell->first, cell->second, *t);
}

}  // namespace

// Settles the lists first, then types the entries in order inside one Batch. The first failure
// ends the batch and comes back alone, without the warnings gathered until then.
Result<std::vector<std::string>> Set(sheet::Workbook& wb, const std::vector<Entry>& entries, bool force) {
  std::vector<std::string> warnings;
  readLists(wb, [&](CellVisit visit) {
    bool go = true;
    for (const Entry& e : entries) entryCells(wb, e, visit, go);
  });
  Status st = wb.Batch(sheet::Change{"set", {}, nullptr}, [&]() -> Status {
    for (const Entry& e : entries) {
      auto w = setOne(wb, force, e.Ref, e.Input, e.Value, e.Format);
      if (!w) return std::unexpected(w.error());
      if (!w->empty()) warnings.push_back(std::move(*w));
    }
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return warnings;
}

// --- Tables ---------------------------------------------------------------------------------------------------------

namespace {

// The rows of a table while they are read. Cols and index go together: index maps a name to its
// place in cols, and column() is what adds to both. Rows may differ in length, because a later row
// can bring a new column, so a reader has to compare the place with the row's size.
struct tableReader {
  std::vector<std::string> cols;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<typed>> rows;
  std::size_t given = 0;  // distinct given names

  // Gives the name's place and adds the name at the end when it is new. A name given twice gets
  // the first place again, so "a, b, a" makes two columns.
  std::size_t column(const std::string& name) {
    auto [it, added] = index.emplace(name, cols.size());
    if (added) cols.push_back(name);
    return it->second;
  }
  // A list row as a record keyed by the given columns; none when it is too long.
  std::optional<nuon::Value> record(const nuon::Value& list) const {
    // Only the columns given by the caller count here, not those that earlier records added, so a
    // list means the same on any row. A shorter list is accepted and leaves its last columns
    // unset.
    if (list.List.size() > given) return std::nullopt;
    nuon::Value r;
    r.Kind = nuon::KindRecord;
    for (std::size_t i = 0; i < list.List.size(); ++i) r.Fields.push_back({cols[i], list.List[i]});
    return r;
  }
};

// Reads every row before anything is written, so one bad row fails the table while the sheet is
// untouched. Given columns come first in their order; a record's unknown keys are added after them
// as they turn up.
Result<tableReader> tableRows(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  tableReader tr;
  for (const std::string& c : columns) tr.column(c);
  // Taken before any row is read, because from then on cols can grow.
  tr.given = tr.cols.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t n = i + 1;
    auto bad = [&] {
      return Fail("row {} isn't a record of the columns' values, or a list of them in columns' order: {}", n,
                  rows[i].JSON);
    };
    auto v = nuon::Parse(rows[i].JSON);
    if (!v) return bad();
    std::optional<nuon::Value> rec;
    if (v->Kind == nuon::KindList) {
      rec = tr.record(*v);
    } else if (v->Kind == nuon::KindRecord) {
      rec = std::move(*v);
    }
    // Reached without a record by a list that is too long and by a value that is neither list nor
    // record, such as a bare number.
    if (!rec) return bad();
    std::vector<typed> cells(tr.cols.size());
    for (const nuon::Field& f : rec->Fields) {
      std::size_t col = tr.column(f.Key);
      auto t = typedOf(f.Value);
      if (!t) return FailWrap(t.error(), "row {}, {}: ", n, f.Key);
      // A new key can lie past the end of this row. With columns a and b, the record {a: 1, c: 2}
      // puts c at place 2 and the row grows from 2 cells to 3.
      if (cells.size() <= col) cells.resize(col + 1);
      cells[col] = std::move(*t);
    }
    tr.rows.push_back(std::move(cells));
  }
  return tr;
}

// Finds one format for each column: the code the caller gave, or else the format of the first row
// whose value brought one. An empty code counts as none given, and a column with neither stays
// without a format.
std::vector<std::optional<value::Format>> columnFormats(const tableReader& tr,
                                                        const std::map<std::string, std::string>& formats) {
  std::vector<std::optional<value::Format>> out(tr.cols.size());
  for (std::size_t c = 0; c < tr.cols.size(); ++c) {
    if (auto it = formats.find(tr.cols[c]); it != formats.end() && !it->second.empty()) {
      out[c] = FormatOfCode(it->second);
      continue;
    }
    for (const auto& row : tr.rows) {
      if (c < row.size() && row[c].formatted) {
        out[c] = row[c].format;
        break;
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// The table's cells, its header row first, each with the entry it is written with; the first failure of the table or
// of a visit.
Written tableCells(sheet::Workbook& wb, std::string_view at, const std::vector<std::string>& columns,
                   const std::vector<Row>& rows, const std::map<std::string, std::string>& formats,
                   sheet::FnRef<bool(sheet::Sheet&, Addr, const typed&, Written&)> put) {
  Written w;
  auto fail = [&](Error e) {
    w.Err = std::unexpected(std::move(e));
    return w;
  };
  auto cell = ResolveCell(wb, at);
  if (!cell) return fail(cell.error());
  auto [s, a] = *cell;
  auto tr = tableRows(columns, rows);
  if (!tr) return fail(tr.error());
  auto nrows = std::int64_t(tr->rows.size()), ncols = std::int64_t(tr->cols.size());
  // The extra 1 is the header row. At row index 9 a table of 5 rows needs 9 + 1 + 5 = 15 rows of
  // the sheet. The test comes before the first put, so a table that doesn't fit writes nothing.
  if (a.Col + ncols > formula::MaxCols || a.Row + 1 + nrows > formula::MaxRows)
    return fail(Error(fmt::format("a table of {} rows and {} columns doesn't fit at {}", nrows, ncols, at)));
  auto colFormats = columnFormats(*tr, formats);
  for (std::int64_t c = 0; c < ncols; ++c)
    if (!put(*s, Addr{a.Col + c, a.Row}, typed{textInput(tr->cols[std::size_t(c)]), {}, false}, w)) return w;
  for (std::int64_t r = 0; r < nrows; ++r) {
    const auto& row = tr->rows[std::size_t(r)];
    // Runs to this row's own length, which may be less than the number of columns.
    for (std::size_t c = 0; c < row.size(); ++c) {
      typed t = row[c];
      const auto& cf = colFormats[c];
      bool coded = formats.contains(tr->cols[c]) && !formats.at(tr->cols[c]).empty();
      // A format code from the caller replaces the value's own format. One taken over from another
      // row fills in just where the value has none, so a column whose first formatted value is a
      // date shows its plain numbers as dates too.
      if (cf && (!t.formatted || coded)) {
        t.format = *cf;
        t.formatted = true;
      }
      // Put gets w so that it can leave its error or warnings there; false ends the table and
      // returns w as put left it.
      if (!put(*s, Addr{a.Col + std::int64_t(c), a.Row + 1 + r}, t, w)) return w;
    }
  }
  return w;
}

// The cells of a table to be written, for readLists.
void tableEntries(sheet::Workbook& wb, std::string_view at, const std::vector<std::string>& columns,
                  const std::vector<Row>& rows, const std::map<std::string, std::string>& formats, CellVisit visit,
                  bool& go) {
  // The result of tableCells is dropped on purpose: a table that can't be read fails in the same
  // way when it is written, and is reported there.
  if (!go) return;
  (void)tableCells(wb, at, columns, rows, formats, [&](sheet::Sheet& s, Addr a, const typed& t, Written&) {
    go = visit(s, a, t);
    return go;
  });
}

}  // namespace

// Writes the table without a Batch of its own, so that Apply can run it inside the one it has
// opened. WriteTable is the same with the lists settled first and a Batch around it.
Written writeTable(sheet::Workbook& wb, bool force, std::string_view at, const std::vector<std::string>& columns,
                   const std::vector<Row>& rows, const std::map<std::string, std::string>& formats) {
  return tableCells(wb, at, columns, rows, formats, [&](sheet::Sheet& s, Addr to, const typed& t, Written& w) {
    auto r = putTyped(s, to, force, t);
    if (!r) {
      w.Err = std::unexpected(r.error());
      return false;
    }
    if (!r->empty()) w.Warnings.push_back(std::move(*r));
    return true;
  });
}

Written WriteTable(sheet::Workbook& wb, bool force, std::string_view at, const std::vector<std::string>& columns,
                   const std::vector<Row>& rows, const std::map<std::string, std::string>& formats) {
  Written w;
  readLists(wb, [&](CellVisit visit) {
    bool go = true;
    tableEntries(wb, at, columns, rows, formats, visit, go);
  });
  Status st = wb.Batch(sheet::Change{"write table", {}, nullptr}, [&]() -> Status {
    w = writeTable(wb, force, at, columns, rows, formats);
    return w.Err;
  });
  // The batch's status replaces the one from writeTable, so a failure of the batch itself is
  // reported as well. The warnings stay in w even when the write failed.
  w.Err = st;
  return w;
}

// --- Operations -----------------------------------------------------------------------------------------------------

Result<std::int64_t> columnOf(const sheet::Sheet& s, Rect r, std::string_view name, bool header) {
  if (header) {
    for (std::int64_t c = r.From.Col; c <= r.To.Col; ++c) {
      value::Value v = s.Value(Addr{c, r.From.Row});
      if (v.Kind == value::KindText && unicode::EqualFold(v.Str, name)) return c;
    }
  }
  // With "1" added a column letter parses as a cell of the first row: "b" becomes B1, column 1.
  // The test for row 0 keeps out a full cell name, since "B2" becomes B21.
  std::string letter = unicode::AsciiUpper(name) + "1";
  if (auto a = sheet::ParseAddr(letter); a && a->Row == 0 && a->Col >= r.From.Col && a->Col <= r.To.Col) return a->Col;
  Rect shown = r;
  return Fail("{} isn't a column of {}: name it by its letter{}", Quote(name), shown.String(),
              header ? " or its header" : "");
}

Status Sort(sheet::Workbook& wb, std::string_view ref, const std::vector<SortKey>& keys, bool header) {
  auto t = Resolve(wb, ref);
  if (!t) return std::unexpected(t.error());
  // A linked source's rows are the file's: sorting its tab orders the rows it shows, as the screen does.
  if (t->Sheet->IsSource()) return detail::SortSource(wb, *t->Sheet, keys);
  Rect r = areaOf(*t);
  QEL_TRY(onGrid(*t->Sheet, "sort"));
  QEL_TRY(t->Sheet->guardPivot(r));
  if (keys.empty()) return Fail("name a column to sort {} by", t->String());
  std::vector<sheet::SortKey> sk;
  for (const SortKey& k : keys) {
    auto c = columnOf(*t->Sheet, r, k.Column, header);
    if (!c) return std::unexpected(c.error());
    sk.push_back({*c, k.Descending});
  }
  Rect rows = r;
  // The header row stays where it is, though columnOf has already used it for the names. A range
  // of the header alone leaves no rows and is a success with nothing done. Merges are looked for
  // in the rows that move, so one in the header does no harm.
  if (header) ++rows.From.Row;
  if (rows.From.Row > rows.To.Row) return Ok();
  if (!t->Sheet->MergesIn(rows.From, rows.To).empty())
    return Fail("{} has merged cells, which can't be sorted", t->String());
  detail::noteSorting(wb, *t->Sheet, rows);
  t->Sheet->SortRange(rows.From, rows.To, sk);
  return Ok();
}

namespace {

// The names shown when an operation isn't known. Those that applyOne and rangeOp compare against
// have to be kept in step with it by hand.
constexpr std::string_view kOps =
    "set, write_table, clear, insert_rows, delete_rows, insert_columns, delete_columns, add_sheet, rename_sheet, "
    "delete_sheet, define_name or sort";

// A ref without "!" that is a cell or range and also a sheet's name (Q4) reads as the cell; an operation that
// deletes or clears refuses it rather than guess which was meant.
Status unambiguous(const sheet::Workbook& wb, std::string_view ref) {
  std::string text(ref);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
  // Refuses when all three hold: no sheet part in the ref, a sheet of that name, and text that
  // parses as a cell or range. Any other ref passes, and Resolve deals with it next.
  if (!formula::SplitSheet(text).Sheet.empty() || !wb.Lookup(text)) return Ok();
  auto r = formula::ParseRange(text);
  if (!r) return Ok();
  return Fail("{} is the {} {} of {} and also a sheet's name: write {}! for the sheet, or {}!A1 for a cell of it", text,
              r->From == r->To ? "cell" : "range", r->String(), gridSheet(wb)->Name(), text, text);
}

// Runs the operations that work on an area of a sheet. ApplyOne sends here whatever it doesn't
// handle itself, so an unknown name ends at the last line, after its ref has been resolved.
Status rangeOp(sheet::Workbook& wb, const Operation& op, bool force) {
  if (op.Op == "delete_rows" || op.Op == "delete_columns" || op.Op == "clear") QEL_TRY(unambiguous(wb, op.Ref));
  auto t = Resolve(wb, op.Ref);
  if (!t) return std::unexpected(t.error());
  Rect r = areaOf(*t);
  sheet::Sheet& s = *t->Sheet;
  std::string what = op.Op;
  std::replace(what.begin(), what.end(), '_', ' ');
  QEL_TRY(onGrid(s, what));
  std::int64_t rows = r.To.Row - r.From.Row + 1, cols = r.To.Col - r.From.Col + 1;
  if (op.Op == "delete_rows") return s.DeleteRows(r.From.Row, rows);
  if (op.Op == "delete_columns") return s.DeleteCols(r.From.Col, cols);
  // Without a count the ref's own size is used: A3:A5 inserts 3 rows at row 3, and a count of 10
  // would insert 10 there.
  if (op.Op == "insert_rows") return s.InsertRows(r.From.Row, op.Count > 0 ? op.Count : rows);
  if (op.Op == "insert_columns") return s.InsertCols(r.From.Col, op.Count > 0 ? op.Count : cols);
  if (op.Op == "clear") {
    QEL_TRY(s.guardPivot(r));
    if (auto p = protectedBy(s, r); p && !force)
      return Fail("{} is protected ({}): force clears it anyway", t->String(), *p);
    s.EraseRange(r);
    return Ok();
  }
  return Fail("no operation {}: {}", Quote(op.Op), kOps);
}

// The sheet a rename or delete names: the ref itself less one trailing "!", or a name in quotes as formulas write
// it, matched ignoring case only.
Result<sheet::Sheet*> namedSheet(const sheet::Workbook& wb, std::string_view ref) {
  std::string_view name = ref;
  if (name.ends_with('!')) name.remove_suffix(1);
  // The plain name is tried before the quoted form, so a sheet whose name itself has quotes in it
  // is still found. The ref isn't read as a range, so a sheet named like a cell can be renamed or
  // deleted.
  if (sheet::Sheet* s = wb.Lookup(name)) return s;
  if (auto quoted = quotedSheet(ref)) {
    if (sheet::Sheet* s = wb.Lookup(*quoted)) return s;
  }
  return std::unexpected(noSheet(wb, ref));
}

// Runs one operation and returns its warning, empty for none. It opens no Batch; Apply holds the
// one that makes the whole list a single undo step.
Result<std::string> applyOne(sheet::Workbook& wb, const Operation& op, bool force) {
  if (op.Op == "set") return setOne(wb, force, op.Ref, op.Input, op.Value, op.Format);
  if (op.Op == "write_table") {
    Written w = writeTable(wb, force, op.Ref, op.Columns, op.Rows, op.Formats);
    if (!w.Err) return std::unexpected(w.Err.error());
    std::string note;
    // A table can give many warnings but an operation returns one note, so they are joined with
    // semicolons.
    for (const std::string& s : w.Warnings) note += (note.empty() ? "" : "; ") + s;
    return note;
  }
  Status st;
  if (op.Op == "sort") {
    st = Sort(wb, op.Ref, op.Keys, op.Header);
  } else if (op.Op == "add_sheet") {
    // The place wb.Len() is one past the last sheet, so the new one goes to the end.
    auto s = wb.AddSheet(op.Name, wb.Len());
    if (!s) st = std::unexpected(s.error());
  } else if (op.Op == "rename_sheet") {
    auto s = namedSheet(wb, op.Ref);
    st = s ? wb.RenameSheet(*s, op.Name) : std::unexpected(s.error());
  } else if (op.Op == "delete_sheet") {
    auto s = namedSheet(wb, op.Ref);
    st = s ? wb.DeleteSheet(*s) : std::unexpected(s.error());
  } else if (op.Op == "define_name") {
    auto t = Resolve(wb, op.Ref);
    if (!t) return std::unexpected(t.error());
    Rect r = areaOf(*t);
    st = wb.DefineName(op.Name, t->Sheet, r.From, r.To);
  } else {
    st = rangeOp(wb, op, force);
  }
  if (!st) return std::unexpected(st.error());
  return std::string();
}

}  // namespace

// Settles the lists for all the entries, then runs the operations in order inside one Batch, each
// seeing what those before it did. The first failure ends the list and is named by its number from
// 1 and its operation, as in "operation 2 (sort): ". Warnings gathered before it stay in the
// result.
Written Apply(sheet::Workbook& wb, const std::vector<Operation>& ops, bool force) {
  Written w;
  readLists(wb, [&](CellVisit visit) {
    // One flag serves the whole list, so once an entry waits on a source the remaining operations
    // aren't looked through.
    bool go = true;
    for (const Operation& op : ops) {
      if (op.Op == "set") entryCells(wb, Entry{op.Ref, op.Input, op.Value, op.Format}, visit, go);
      if (op.Op == "write_table") tableEntries(wb, op.Ref, op.Columns, op.Rows, op.Formats, visit, go);
    }
  });
  w.Err = wb.Batch(sheet::Change{"apply operations", {}, activeSheet(wb)}, [&]() -> Status {
    for (std::size_t i = 0; i < ops.size(); ++i) {
      auto note = applyOne(wb, ops[i], force);
      if (!note) return FailWrap(note.error(), "operation {} ({}): ", i + 1, ops[i].Op);
      if (!note->empty()) w.Warnings.push_back(std::move(*note));
    }
    return Ok();
  });
  return w;
}

}  // namespace qel::headless
