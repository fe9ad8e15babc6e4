// The table record, a sheet's list of tables, the rules for table names and ranges, column names from the header
// row, and the five changes a user makes. Every change goes through putTables, which installs a new list in the
// open step, lets an autofilter over a moved table follow it and marks the formulas that use a changed table.

#include <algorithm>

#include "base/unicode.h"
#include "sheet/calc/names.h"
#include "sheet/edit/clip.h"
#include "sheet/regions/regions.h"
#include "sheet/tables/tables_internal.h"

namespace qel::sheet::tables {

namespace {

// list and listOf return references, so a sheet without tables needs an empty list that outlives
// the call.
const std::vector<Table> noTables;

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

constexpr std::string_view noSuchTable = "There's no table by that name";
constexpr std::string_view needsRow = "A table needs a row below its header row";
constexpr std::string_view overlaps = "A table can't overlap another table, a region or a pivot table";

// Both ends belong to a rectangle: A1:C10 and C10:D12 meet in C10, while A1:C10 and A11:C12 do
// not.
bool meets(const Rect& a, const Rect& b) {
  return a.From.Col <= b.To.Col && b.From.Col <= a.To.Col && a.From.Row <= b.To.Row && b.From.Row <= a.To.Row;
}

// The rectangle of a change: a single header row takes the row below it; none on the grid's last row.
std::optional<Rect> withDataRow(Addr from, Addr to) {
  Rect r = formula::NewRect(from, to);
  if (r.From.Row == r.To.Row) {
    // Rows count from 0, so MaxRows - 1 is the last one and has no row below it to add. Elsewhere
    // A1:C1 becomes A1:C2.
    if (r.To.Row >= formula::MaxRows - 1) return std::nullopt;
    ++r.To.Row;
  }
  return r;
}

std::int64_t width(const Rect& r) { return r.To.Col - r.From.Col + 1; }

}  // namespace

// --- The record ------------------------------------------------------------------------------------------------

Rect Data(const Table& t) { return Rect{{t.Range.From.Col, t.Range.From.Row + 1}, t.Range.To}; }

namespace {

bool ascii(std::string_view s) {
  // Where char is signed, a byte of 0x80 or more is negative and would pass for ASCII without the
  // cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Binding asks for these before every evaluation of a formula naming a table; names are nearly always ASCII,
// which needs no trip through the Unicode tables.
std::string key(std::string_view name) { return ascii(name) ? unicode::AsciiUpper(name) : unicode::ToUpper(name); }
std::string fold(std::string_view name) { return ascii(name) ? unicode::AsciiLower(name) : unicode::Fold(name); }

// --- The sheet's list ------------------------------------------------------------------------------------------

TablesPart::TablesPart(std::vector<Table> l) : list(std::move(l)) {
  // keys[i] and folded[i] belong to list[i]. They are computed once here, which holds because the
  // list never changes after construction; a change installs a new part.
  keys.reserve(list.size());
  folded.reserve(list.size());
  for (const Table& t : list) {
    keys.push_back(key(t.Name));
    std::vector<std::string>& f = folded.emplace_back();
    for (const std::string& c : t.Cols) f.push_back(fold(c));
  }
}

// An estimate from flat charges plus the name lengths. One table Sales with Item, Price and Amount
// gives 64 + (96 + 5) + (32 + 4) + (32 + 5) + (32 + 6) = 276.
std::int64_t TablesPart::Bytes() const {
  std::int64_t n = 64;
  for (const Table& t : list) {
    n += 96 + std::int64_t(t.Name.size());
    for (const std::string& c : t.Cols) n += 32 + std::int64_t(c.size());
  }
  return n;
}

PartRef TablesPart::CopyFor(const Sheet& dst) const {
  std::vector<Table> copies = copiedTables(*dst.Book(), list);
  // A table name holds for the whole workbook, so the copies need names of their own. If none can
  // be named the result is null, not an empty part, because HasTables tests only whether a part
  // exists.
  if (copies.empty()) return nullptr;
  auto p = std::make_shared<const TablesPart>(std::move(copies));
  noteSeen(dst, p);
  return p;
}

// The cast is unchecked: whatever is stored under partKey must be a TablesPart. The pointer is
// borrowed from the sheet's part and must not be kept across a SetPart.
const TablesPart* partOf(const Sheet& s) { return static_cast<const TablesPart*>(s.PartOf(partKey).get()); }

// The reference points into the installed part. Copy the list before changing it or before
// installing another one.
const std::vector<Table>& list(const Sheet& s) {
  const TablesPart* p = partOf(s);
  return p ? p->list : noTables;
}

const std::vector<Table>& listOf(const PartRef& p) { return p ? static_cast<const TablesPart&>(*p).list : noTables; }

// --- Queries ---------------------------------------------------------------------------------------------------

std::vector<Table> Tables(const Sheet& s) { return list(s); }

bool HasTables(const Sheet& s) { return partOf(s) != nullptr; }

std::optional<Table> TableAt(const Sheet& s, Addr a) {
  for (const Table& t : list(s))
    if (t.Range.Contains(a)) return t;
  return std::nullopt;
}

std::optional<Found> TableNamed(const Workbook& wb, std::string_view name) {
  // The wanted name is converted once and compared with the keys stored in each part, so no table
  // name is converted during the search.
  std::string want = key(name);
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const TablesPart* p = partOf(*wb.Sheet(i));
    if (!p) continue;
    for (std::size_t j = 0; j < p->list.size(); ++j)
      if (p->keys[j] == want) return Found{wb.Sheet(i), p->list[j]};
  }
  return std::nullopt;
}

std::string NextTableName(const Workbook& wb) {
  // Counting starts at 1 each time, so gaps are filled: with Table1 and Table3 taken, the answer
  // is Table2.
  for (std::int64_t n = 1;; ++n) {
    std::string name = "Table" + std::to_string(n);
    if (checkTableName(wb, name, "")) return name;
  }
}

// --- Names and ranges ------------------------------------------------------------------------------------------

Status ValidTableName(std::string_view name) {
  QEL_TRY(checkName(name, formula::LooksLikeCell));
  // The prefix is refused in either case, so Nu.x fails, while Nu and nux pass this test.
  if (name.size() >= 3 && unicode::AsciiUpper(name.substr(0, 3)) == "NU.")
    return refuse("A table's name can't start with nu.");
  return Ok();
}

// self is the key of the table being renamed. It lets Sales become SALES, which would otherwise
// collide with itself. The order of the tests decides which message is given when several would
// apply.
Status checkTableName(const Workbook& wb, std::string_view name, std::string_view self) {
  QEL_TRY(ValidTableName(name));
  std::string up = key(name);
  if (const Name* d = wb.LookupName(name)) return Fail("{} already names {}", d->Name, d->Ref());
  if (up != self)
    if (auto t = TableNamed(wb, name)) return Fail("There's already a table named {}", t->Table.Name);
  if (std::optional<FoundRegion> r = LookupRegion(wb, name))
    return Fail("{} names a notebook output or a linked file", r->Region.Name);
  return Ok();
}

Status checkTableRange(const Sheet& s, Addr from, Addr to, std::string_view self) {
  Rect r = formula::NewRect(from, to);
  // Regions are tested before the early return below, since a sheet without tables can still hold
  // one.
  if (InRegion(s, r)) return refuse(overlaps);
  const TablesPart* p = partOf(s);
  if (!p) return Ok();
  for (std::size_t i = 0; i < p->list.size(); ++i)
    if (p->keys[i] != self && meets(p->list[i].Range, r)) return refuse(overlaps);
  return Ok();
}

std::vector<Table> copiedTables(const Workbook& wb, const std::vector<Table>& list) {
  std::vector<Table> out;
  // Names given out in this call are not in the workbook until the caller installs the list, so
  // checkTableName cannot see them yet.
  std::unordered_set<std::string> taken;
  for (const Table& t : list) {
    // A name at the length limit has no free numbered form; its copy is left out rather than named twice.
    for (std::int64_t n = 2; n < 100000; ++n) {
      std::string name = t.Name + "_" + std::to_string(n);
      if (!checkName(name, formula::LooksLikeCell)) break;
      std::string up = key(name);
      if (taken.contains(up) || !checkTableName(wb, name, "")) continue;
      taken.insert(up);
      Table copy = t;
      copy.Name = std::move(name);
      out.push_back(std::move(copy));
      break;
    }
  }
  return out;
}

// --- Column names ----------------------------------------------------------------------------------------------

std::vector<std::string> rowTexts(const Sheet& s, Addr from, Addr to) {
  std::vector<std::string> out;
  // Only from's row is read; to supplies just the last column.
  for (std::int64_t c = from.Col; c <= to.Col; ++c) {
    std::string t = s.ShownText(Addr{c, from.Row});
    std::size_t b = t.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) {
      // A blank cell still adds an empty entry, so out[i] stays the text of column from.Col + i.
      // headerNames depends on that to find the cell again.
      out.emplace_back();
      continue;
    }
    std::size_t e = t.find_last_not_of(" \t\r\n\v\f");
    out.push_back(t.substr(b, e - b + 1));
  }
  return out;
}

std::string uniqueColumn(std::string_view base, std::int64_t n, const std::unordered_set<std::string>& taken) {
  // A blank third column starts at Column3, its place, while a second Amount starts at Amount2.
  // The count goes on until the name is free, ignoring case.
  for (std::int64_t i = base == "Column" ? n : 2;; ++i) {
    std::string name = std::string(base) + std::to_string(i);
    if (!taken.contains(key(name))) return name;
  }
}

// Names are given in three passes: kept names, new texts from left to right, then generated ones.
// With previous names Item, Price, Amount and texts Amount, Price, Amount, the first pass gives
// Price and the last Amount to their old columns, so the first column becomes Amount2. A single
// pass from the left would have renumbered the column that had the name already.
std::vector<std::string> columnNames(const std::vector<std::string>& texts, const std::vector<std::string>& previous) {
  std::vector<std::string> names(texts.size());
  std::vector<bool> named(texts.size(), false);
  std::unordered_set<std::string> taken;
  auto give = [&](std::size_t i, std::string name) {
    taken.insert(key(name));
    names[i] = std::move(name);
    named[i] = true;
  };
  // A column that keeps its old name at its old place keeps it, so a newly typed repeat is the one renumbered.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].empty() && i < previous.size() && unicode::EqualFold(previous[i], texts[i]) &&
        !taken.contains(key(texts[i])))
      give(i, texts[i]);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!named[i] && !texts[i].empty() && !taken.contains(key(texts[i]))) give(i, texts[i]);
  // Generated names come last so that they avoid every typed one. For a blank cell followed by
  // Column1, the blank tries Column1, finds it taken and becomes Column2.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!named[i]) give(i, uniqueColumn(texts[i].empty() ? "Column" : texts[i], std::int64_t(i) + 1, taken));
  return names;
}

// Expects t.Range to be the new range and t.Cols still the old names, which decide who keeps a
// repeated name. It also writes generated names into the header cells, so it belongs inside a
// step.
std::vector<std::string> headerNames(Sheet& s, const Table& t) {
  const Rect& r = t.Range;
  std::vector<std::string> texts = rowTexts(s, r.From, Addr{r.To.Col, r.From.Row});
  std::vector<std::string> names = columnNames(texts, t.Cols);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The texts are trimmed, so a header typed with spaces around it equals its name here and the
    // cell keeps its spaces.
    if (names[i] == texts[i]) continue;
    Addr a{r.From.Col + std::int64_t(i), r.From.Row};
    // A cell that a spill fills is not written; its generated name lives only in the table's
    // column list.
    if (s.SpillAnchor(a)) continue;
    // A header the user wrote as a formula keeps it: settling runs before the step's recalculation, so a formula
    // typed just now shows no text yet and would otherwise be replaced by a generated name.
    Cell scratch;
    if (IsFormula(s.cellAt(a, scratch))) continue;
    // A refused write leaves the cell as it was; the generated name still names the column.
    (void)s.put(a, valueInput(value::Value{value::KindText, 0, names[i]}));
  }
  return names;
}

// --- Installing a list -----------------------------------------------------------------------------------------

namespace {

// The result points into the given list and is valid only while that list is neither changed nor
// destroyed.
const Table* named(const std::vector<Table>& list, std::string_view upper) {
  for (const Table& t : list)
    if (key(t.Name) == upper) return &t;
  return nullptr;
}

}  // namespace

// Collects the formulas that name a table which was removed, changed or added; readers of
// untouched tables are left out. A rename shows up as both, the old name in the first loop and the
// new one in the second. A formula using two changed tables can appear twice.
std::vector<Loc> tableUsers(const Workbook& wb, const std::vector<Table>& old, const std::vector<Table>& next) {
  std::vector<Loc> out;
  auto usersOf = [&](const std::string& upper) {
    auto it = wb.nameUsers().find(upper);
    if (it != wb.nameUsers().end()) out.insert(out.end(), it->second.begin(), it->second.end());
  };
  for (const Table& o : old) {
    std::string up = key(o.Name);
    const Table* n = named(next, up);
    if (!n || !(*n == o)) usersOf(up);
  }
  for (const Table& n : next) {
    std::string up = key(n.Name);
    // A formula may name a table before it exists. It is already listed under that name and must
    // be calculated again once the table appears.
    if (!named(old, up)) usersOf(up);
  }
  return out;
}

void followFilter(Sheet& s, const std::vector<Table>& old, const std::vector<Table>& next) {
  std::optional<Filter> f = s.Filter();
  if (!f) return;
  for (const Table& o : old) {
    // Only a filter over exactly the table's old range follows it; one over a part of the table or
    // a larger area stays put.
    if (o.Range != f->Range) continue;
    const Table* n = named(next, key(o.Name));
    if (!n || n->Range == o.Range) continue;
    Filter moved{n->Range, {}};
    for (const auto& [col, c] : f->Cols)
      if (!c.IsZero() && col <= n->Range.To.Col) moved.Cols.emplace(col, c);
    s.setFilter("filter " + n->Range.String(), std::move(moved));
    return;
  }
}

void putTables(Sheet& s, std::vector<Table> next, bool withFilter) {
  const std::vector<Table>& cur = list(s);
  // An equal list installs nothing and marks nothing, which is why setting a table's current style
  // again leaves no change behind.
  if (cur == next) return;
  // cur refers into the part that SetPart is about to replace, so the old list is copied first for
  // the comparisons below.
  std::vector<Table> old = cur;
  // An emptied list is stored as no part at all, because HasTables asks only whether there is one.
  PartRef p = next.empty() ? nullptr : std::make_shared<const TablesPart>(std::move(next));
  s.SetPart(partKey, p);
  // next has been moved from by now, so the new list is read back from the part.
  const std::vector<Table>& now = listOf(p);
  if (withFilter) followFilter(s, old, now);
  Workbook& wb = *s.Book();
  // Formulas are marked for recalculation in the open step; with no step open, the list is
  // installed without marking them.
  if (wb.hist().open) {
    std::vector<Loc> users = tableUsers(wb, old, now);
    std::vector<Loc>& dirty = wb.hist().dirty;
    dirty.insert(dirty.end(), users.begin(), users.end());
  }
  noteSeen(s, p);
}

void editTable(Sheet& s, std::string_view upper, const std::function<void(Table&)>& edit) {
  // The edit works on a copy, so the sheet keeps showing the old list until putTables installs the
  // new one. If no table has the key, nothing happens.
  std::vector<Table> next = list(s);
  for (Table& t : next) {
    if (key(t.Name) != upper) continue;
    edit(t);
    putTables(s, std::move(next));
    // next was moved away, so the loop must not go on to another element.
    return;
  }
}

// --- Changes ---------------------------------------------------------------------------------------------------

Status CreateTable(Sheet& s, std::string_view name, Addr from, Addr to) {
  Workbook& wb = *s.Book();
  // All refusals come before wb.change, so a refused call opens no step. The range is checked
  // after withDataRow, because the added row may be the one that overlaps.
  QEL_TRY(checkTableName(wb, name, ""));
  std::optional<Rect> r = withDataRow(from, to);
  if (!r) return refuse(needsRow);
  QEL_TRY(checkTableRange(s, r->From, r->To, ""));
  wb.change(&s, "make table " + std::string(name), *r, [&] {
    // The two flags are Banded and Header: a new table starts unbanded with its header styled.
    Table t{std::string(name), *r, {}, false, true};
    t.Cols = headerNames(s, t);
    std::vector<Table> next = list(s);
    next.push_back(std::move(t));
    putTables(s, std::move(next));
  });
  return Ok();
}

Status RenameTable(Workbook& wb, std::string_view oldName, std::string_view newName) {
  std::optional<Found> f = TableNamed(wb, oldName);
  if (!f) return refuse(noSuchTable);
  // self is the old name's key, so a new name that differs only in case passes the check. It is
  // still a change with its own step; only the identical spelling returns early below.
  QEL_TRY(checkTableName(wb, newName, key(oldName)));
  const std::string stored = f->Table.Name;
  if (newName == stored) return Ok();
  std::string up = key(stored);
  wb.change(f->Sheet, "rename table " + stored, f->Table.Range, [&] {
    renameTableInFormulas(wb, up, newName);
    editTable(*f->Sheet, up, [&](Table& t) { t.Name = std::string(newName); });
  });
  return Ok();
}

Status ResizeTable(Workbook& wb, std::string_view name, Addr from, Addr to) {
  std::optional<Found> f = TableNamed(wb, name);
  if (!f) return refuse(noSuchTable);
  std::optional<Rect> r = withDataRow(from, to);
  if (!r) return refuse(needsRow);
  const std::string stored = f->Table.Name;
  std::string up = key(stored);
  QEL_TRY(checkTableRange(*f->Sheet, r->From, r->To, up));
  Sheet& s = *f->Sheet;
  wb.change(&s, "resize table " + stored, *r, [&] {
    editTable(s, up, [&](Table& t) {
      // The range is set first because headerNames reads the header row from it. t.Cols still
      // holds the old names at that point, compared place by place with the new header.
      t.Range = *r;
      t.Cols = headerNames(s, t);
    });
  });
  return Ok();
}

Status SetTableStyle(Workbook& wb, std::string_view name, bool banded, bool header) {
  std::optional<Found> f = TableNamed(wb, name);
  if (!f) return refuse(noSuchTable);
  const std::string stored = f->Table.Name;
  wb.change(f->Sheet, "style table " + stored, f->Table.Range, [&] {
    editTable(*f->Sheet, key(stored), [&](Table& t) {
      t.Banded = banded;
      t.Header = header;
    });
  });
  return Ok();
}

Status RemoveTable(Workbook& wb, std::string_view name) {
  std::optional<Found> f = TableNamed(wb, name);
  if (!f) return refuse(noSuchTable);
  const std::string stored = f->Table.Name;
  std::string up = key(stored);
  Sheet& s = *f->Sheet;
  wb.change(&s, "remove table " + stored, f->Table.Range, [&] {
    // This must run while the table is still listed: it receives only the key, and the plain
    // references it writes need the table's range.
    unbindTable(wb, up);
    // The list is read only after the formulas are rewritten, so the copy being edited is the
    // current one.
    std::vector<Table> next = list(s);
    std::erase_if(next, [&](const Table& t) { return key(t.Name) == up; });
    putTables(s, std::move(next));
  });
  return Ok();
}

// --- Loading ---------------------------------------------------------------------------------------------------

Status LoadTable(Sheet& s, std::string_view name, Addr from, Addr to, const std::vector<std::string>& names,
                 bool banded, bool header) {
  QEL_TRY(checkTableName(*s.Book(), name, ""));
  // The corners are taken as given, not put in order, so a reversed range is caught by the test
  // below instead of being turned round.
  Rect r{from, to};
  if (r.To.Row == r.From.Row || r.From.Col < 0 || r.From.Row < 0 || r.To.Col >= formula::MaxCols ||
      r.To.Row >= formula::MaxRows || r.To.Col < r.From.Col || r.To.Row < r.From.Row)
    return Fail("the range {} has no row below its header", r.String());
  // Names from a file go through the same rules as typed headers, so repeats and blanks are
  // numbered. If their count does not match the width, for example two names for A1:C10, they are
  // dropped and the header cells are read instead.
  std::vector<std::string> cols = columnNames(names, {});
  if (std::int64_t(cols.size()) != width(r)) cols = columnNames(rowTexts(s, r.From, Addr{r.To.Col, r.From.Row}), {});
  std::vector<Table> next = list(s);
  next.push_back(Table{std::string(name), r, std::move(cols), banded, header});
  auto p = std::make_shared<const TablesPart>(std::move(next));
  // The part is set directly and not through putTables, so no filter is moved and no formula is
  // marked for recalculation.
  s.SetPart(partKey, p);
  noteSeen(s, p);
  return Ok();
}

}  // namespace qel::sheet::tables
