// Structured references and bare table names bound to plain references on a table's current rectangle, the
// rewriting of the formulas that use a table when it is renamed or removed or a column is renamed, and what
// suggestions, pickers, drawing and the headless interface read of tables.

#include <algorithm>

#include "base/unicode.h"
#include "sheet/formulaops.h"
#include "sheet/namebinding.h"
#include "sheet/regions/regions.h"
#include "sheet/sourcereads.h"
#include "sheet/tables/tables_internal.h"

namespace qel::sheet::tables {

// --- Resolving a name ------------------------------------------------------------------------------------------

std::optional<tableView> findTable(const Workbook& wb, std::string_view upper, bool regions) {
  // Tables of every sheet are searched before any region, so a table wins a name that a region
  // also has. upper must already be in the form key() gives. The view points into the sheet's
  // table list and must not outlive a change to it.
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const TablesPart* p = partOf(*wb.Sheet(i));
    if (!p) continue;
    for (std::size_t j = 0; j < p->list.size(); ++j)
      if (p->keys[j] == upper)
        return tableView{wb.Sheet(i), &p->list[j], p->list[j].Range, &p->list[j].Cols, &p->folded[j], true, false};
  }
  if (!regions) return std::nullopt;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    Sheet* s = wb.Sheet(i);
    for (const Region& r : s->regions().list) {
      if (key(r.Name) != upper) continue;
      // A region that matches but has no area yet is still returned, with ready left unset, so
      // callers can tell "no rows yet" from "no such table".
      tableView v{s};
      if (r.File.Paged) {
        // A linked source keeps no cells: its table is the one its host reported, the header row its column
        // names, its last row clamped to a sheet's, as formulas bind it.
        SourceReads* reads = SourceReadsHooked();
        if (std::optional<Rect> area = reads ? reads->Table(*s) : std::nullopt) {
          v.range = *area;
          // Formulas can't address rows beyond the sheet, while a linked source may report more.
          v.range.To.Row = std::min(v.range.To.Row, formula::MaxRows - 1);
          v.ready = true;
          for (std::int64_t c = area->From.Col; c <= area->To.Col; ++c)
            v.regionCols.push_back(reads->Cell(*s, Addr{c, 0}).String());
          for (const std::string& c : v.regionCols) v.regionFolded.push_back(fold(c));
        }
        return v;
      }
      if (std::optional<Rect> area = RegionTable(*s, r.Name)) {
        v.range = *area;
        v.ready = true;
        v.regionCols = rowTexts(*s, area->From, Addr{area->To.Col, area->From.Row});
        for (const std::string& c : v.regionCols) v.regionFolded.push_back(fold(c));
      }
      return v;
    }
  }
  return std::nullopt;
}

// Turns the item flags into first and last sheet rows. For a table on rows 4 to 9, headers give 4
// to 4, data 5 to 9 and both together 4 to 9. A table with just its header row has no data rows,
// so asking for data alone gives nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> tableView::rows(formula::TableItems items,
                                                                     std::optional<Addr> cell, bool sameSheet) const {
  const std::int64_t h = range.From.Row, l = range.To.Row;
  if (items == formula::ItemThisRow) {
    // A formula's own row counts only beside the data: on the table's sheet, below the header and
    // not past the last row.
    if (!cell || !sameSheet || cell->Row <= h || cell->Row > l) return std::nullopt;
    return std::pair{cell->Row, cell->Row};
  }
  std::optional<std::int64_t> first, last;
  if (items & formula::ItemHeaders) first = last = h;
  if ((items & formula::ItemData) && l > h) {
    if (!first) first = h + 1;
    last = l;
  }
  if (!first) return std::nullopt;
  return std::pair{*first, *last};
}

// Without a first column the reference spans the whole table, and without a second it is one
// column. Names are compared folded, and the ends may come in either order: in a table starting at
// column 2 with columns a, b, c, the span c to a gives 2 to 4. One unknown name voids the span.
std::optional<std::pair<std::int64_t, std::int64_t>> tableView::colSpan(const formula::TableRef& ref) const {
  if (ref.From.empty()) return std::pair{range.From.Col, range.To.Col};
  auto pos = [&](std::string_view name) -> std::int64_t {
    std::string want = fold(name);
    const std::vector<std::string>& names = foldedNames();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == want) return std::int64_t(i);
    return -1;
  };
  std::int64_t a = pos(ref.From), b = ref.To.empty() ? a : pos(ref.To);
  if (a < 0 || b < 0) return std::nullopt;
  return std::pair{range.From.Col + std::min(a, b), range.From.Col + std::max(a, b)};
}

// Looks the table up first; callers that already hold a view use the overload below and save the
// search.
formula::Node bindTable(const Sheet& s, Addr at, formula::Abs thisRow, const formula::TableRef& ref) {
  return bindTable(s, at, thisRow, ref, findTable(*s.Book(), key(ref.Table)));
}

// at is the cell of the formula, needed for references to its own row. thisRow sets which parts of
// such a reference are absolute; other references are bound fully absolute. A missing or unready
// table gives a reference error.
formula::Node bindTable(const Sheet& s, Addr at, formula::Abs thisRow, const formula::TableRef& ref,
                        const std::optional<tableView>& v) {
  if (!v || !v->ready) return formula::RefErr{};
  formula::TableItems items = ref.Rows();
  bool same = v->sheet == &s;
  auto rows = v->rows(items, at, same);
  auto cols = v->colSpan(ref);
  // Columns are checked before rows so that a misspelt column gets its own error, even when the
  // rows are missing too. The callback lets noColumn test parts of the reference separately.
  if (!cols) return noColumn(ref, [&](const formula::TableRef& one) { return v->colSpan(one).has_value(); });
  if (!rows) return formula::RefErr{};
  // The sheet name is left empty for a table on the formula's own sheet, which keeps the bound
  // reference unqualified.
  std::string sheet = same ? std::string() : v->sheet->Name();
  formula::Abs abs = items == formula::ItemThisRow ? thisRow : formula::Abs(formula::AbsCol | formula::AbsRow);
  Rect r{{cols->first, rows->first}, {cols->second, rows->second}};
  if (r.From == r.To) return formula::Ref{r.From, abs, std::move(sheet)};
  return formula::Range{r, {abs, abs}, std::move(sheet)};
}

// --- Rewriting the users ---------------------------------------------------------------------------------------

namespace {

// The cells that use the upper-case name, copied, since placing them changes the index.
std::vector<Loc> usersOf(const Workbook& wb, std::string_view upper) {
  auto it = wb.nameUsers().find(std::string(upper));
  if (it == wb.nameUsers().end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Cells the rewriter leaves alone are not placed, so they cause no change in the step.
void placeRewritten(const Loc& l, const formula::Rewriter& rw) {
  Cell scratch;
  const Cell* c = l.s->cellAt(l.a, scratch);
  if (!c) return;
  if (std::optional<Cell> next = rewritten(*c, rw)) l.s->place(l.a, std::move(*next));
}

}  // namespace

void rewriteUsers(Workbook& wb, std::string_view upper, const formula::Rewriter& rw) {
  for (const Loc& l : usersOf(wb, upper)) placeRewritten(l, rw);
}

// Covers both bare names and structured references. Names are compared through key(), so other
// spellings of the old name are found too, and nodes naming something else are returned as they
// are.
void renameTableInFormulas(Workbook& wb, std::string_view oldUpper, std::string_view newName) {
  formula::Rewriter rw;
  rw.OnName = [&](const formula::Name& n) -> formula::Node {
    if (key(n.Name) != oldUpper) return n;
    return formula::Name{std::string(newName)};
  };
  rw.OnTable = [&](const formula::TableRef& t) -> formula::Node {
    if (key(t.Table) != oldUpper) return t;
    formula::TableRef next = t;
    next.Table = std::string(newName);
    return next;
  };
  rewriteUsers(wb, oldUpper, rw);
}

void renameColumnInFormulas(Workbook& wb, std::string_view upper, std::string_view oldCol, std::string_view newCol) {
  std::string was = fold(oldCol);
  formula::Rewriter rw;
  rw.OnTable = [&](const formula::TableRef& t) -> formula::Node {
    if (key(t.Table) != upper) return t;
    formula::TableRef next = t;
    // The two ends are tested separately, since the renamed column may be either end of a span or
    // both.
    if (fold(next.From) == was) next.From = std::string(newCol);
    if (fold(next.To) == was) next.To = std::string(newCol);
    return next;
  };
  rewriteUsers(wb, upper, rw);
}

// Replaces uses of the table with plain references to its current cells. The table must still be
// found under upper when this runs, or bindTable turns each use into a reference error.
void unbindTable(Workbook& wb, std::string_view upper) {
  // A defined name with the same spelling keeps the bare uses, so only structured references are
  // rewritten then.
  bool defined = wb.LookupName(upper) != nullptr;
  for (const Loc& l : usersOf(wb, upper)) {
    // Built anew for each cell, because a reference to the formula's own row binds differently
    // from one cell to the next.
    formula::Rewriter rw;
    if (!defined) {
      rw.OnName = [&](const formula::Name& n) -> formula::Node {
        if (key(n.Name) != upper) return n;
        return bindTable(*l.s, l.a, 0, formula::TableRef{.Table = n.Name});
      };
    }
    // A #This Row reference keeps reading its own row when the formula is filled or copied.
    rw.OnTable = [&](const formula::TableRef& t) -> formula::Node {
      if (key(t.Table) != upper) return t;
      return bindTable(*l.s, l.a, formula::AbsCol, t);
    };
    placeRewritten(l, rw);
  }
}

// --- What others read ------------------------------------------------------------------------------------------

std::vector<TableInfo> TableInfos(const Workbook& wb) {
  // Lists each sheet's tables before its regions. A region is looked up again by name, which
  // yields its range and columns and shows whether it really holds that name.
  std::vector<TableInfo> out;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    Sheet* s = wb.Sheet(i);
    for (const Table& t : list(*s)) out.push_back(TableInfo{t.Name, s, t.Range, true, t.Cols, false});
    for (const Region& r : s->regions().list) {
      std::optional<tableView> v = findTable(wb, key(r.Name), true);
      if (!v || v->sheet != s) continue;  // a table or an earlier region holds the name
      out.push_back(TableInfo{r.Name, s, v->range, v->ready, v->names(), true});
    }
  }
  return out;
}

std::optional<TableInfo> LookupTable(const Workbook& wb, std::string_view name) {
  std::string want = key(name);
  for (TableInfo& t : TableInfos(wb))
    if (key(t.Name) == want) return std::move(t);
  return std::nullopt;
}

Look TableLook(const Sheet& s, Addr a) {
  for (const Table& t : list(s)) {
    if (!t.Range.Contains(a)) continue;
    // The header row is never banded. Banding counts from it, so with the header on row 4 the rows
    // 6, 8 and so on are shaded and row 5 is plain.
    if (a.Row == t.Range.From.Row) return Look{t.Header, false};
    return Look{false, t.Banded && (a.Row - t.Range.From.Row) % 2 == 0};
  }
  return Look{};
}

// Has three outcomes: an area, an error for text that clearly means a table but can't be resolved,
// and an empty result for text that is something else, including text that doesn't parse.
Result<std::optional<Area>> TableRange(const Workbook& wb, std::string_view text) {
  const std::optional<Area> none;
  Result<formula::Node> tree = Parse(text);
  if (!tree) return none;
  formula::TableRef ref;
  bool bare = false;
  if (const auto* n = tree->As<formula::Name>()) {
    // A bare name asks for ItemAll here, unlike in a formula, where it reads the data rows.
    ref = formula::TableRef{.Table = n->Name, .Items = formula::ItemAll};
    bare = true;
  } else if (const auto* t = tree->As<formula::TableRef>()) {
    ref = *t;
  } else {
    return none;
  }
  std::optional<tableView> v = findTable(wb, key(ref.Table), true);
  if (!v) {
    // An unknown bare name may mean something other than a table, so it is no error; a structured
    // reference can't.
    if (bare) return none;
    return Fail("there's no table named {}", ref.Table);
  }
  if (!v->ready) return Fail("{} has no rows yet", ref.Table);
  auto cols = v->colSpan(ref);
  if (!cols) {
    std::string names;
    for (const std::string& c : v->names()) names += (names.empty() ? "" : ", ") + c;
    return Fail("{} has no such column (columns: {})", ref.Table, names);
  }
  // There is no formula cell here, so a reference to the formula's own row always ends in the
  // error below.
  auto rows = v->rows(ref.Rows(), std::nullopt, false);
  if (!rows) return Fail("{} names no rows of {} here: a formula's own row, or rows it hasn't", text, ref.Table);
  return std::optional<Area>{Area{v->sheet, Rect{{cols->first, rows->first}, {cols->second, rows->second}}}};
}

}  // namespace qel::sheet::tables
