// Tables kept in step with their sheet: growth over rows a step filled just below a table and the column names of
// a header row the step touched, both settled when the outermost step closes; the shift of ranges and names
// through inserts and deletes; tables carried along by moves of cells; and the formulas that use a table whose
// list an undo or redo put back.

#include <algorithm>
#include <mutex>

#include "base/unicode.h"
#include "sheet/calc.h"
#include "sheet/tables/tables_internal.h"

namespace qel::sheet::tables {

// --- Settling --------------------------------------------------------------------------------------------------

void growTable(Sheet& s, const std::vector<Addr>& changed, const Table& t) {
  const Rect& r = t.Range;
  std::unordered_set<std::int64_t> rows;
  for (Addr a : changed)
    if (a.Row > r.To.Row && a.Col >= r.From.Col && a.Col <= r.To.Col && s.Filled(a)) rows.insert(a.Row);
  std::int64_t last = r.To.Row;
  while (rows.contains(last + 1)) ++last;
  if (last == r.To.Row) return;
  Rect grown{r.From, {r.To.Col, last}};
  std::string up = key(t.Name);
  // Growth that would meet another table is skipped whole: the table keeps its range.
  if (!checkTableRange(s, grown.From, grown.To, up)) return;
  editTable(s, up, [&](Table& x) { x.Range = grown; });
}

bool headerTouched(const std::vector<Addr>& changed, const Table& t) {
  const Rect& r = t.Range;
  if (std::int64_t(t.Cols.size()) != r.To.Col - r.From.Col + 1) return true;
  // A column an insert added inside the table has no name until its header is settled, whether or not the insert
  // counted the moved header cells as written.
  if (std::any_of(t.Cols.begin(), t.Cols.end(), [](const std::string& c) { return c.empty(); })) return true;
  return std::any_of(changed.begin(), changed.end(),
                     [&](Addr a) { return a.Row == r.From.Row && a.Col >= r.From.Col && a.Col <= r.To.Col; });
}

std::unordered_map<std::string, std::string> renamedColumns(const std::vector<std::string>& old,
                                                            const std::vector<std::string>& next) {
  auto holds = [](const std::vector<std::string>& names, std::string_view name) {
    std::string want = unicode::Fold(name);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return unicode::Fold(n) == want; });
  };
  std::unordered_map<std::string, std::string> out;
  for (std::size_t i = 0; i < std::min(old.size(), next.size()); ++i) {
    const std::string &o = old[i], &n = next[i];
    if (o.empty() || o == n || holds(next, o) || holds(old, n)) continue;
    out.emplace(o, n);
  }
  return out;
}

void syncHeader(Sheet& s, const Table& t) {
  std::vector<std::string> names = headerNames(s, t);
  if (names == t.Cols) return;
  std::string up = key(t.Name);
  for (const auto& [was, now] : renamedColumns(t.Cols, names)) renameColumnInFormulas(*s.Book(), up, was, now);
  editTable(s, up, [&](Table& x) { x.Cols = names; });
}

namespace {

// Settling runs while the closing step is still open but its nesting depth has already come down to 0, so an
// operation that opens a step of its own (the autofilter's installer, when a grown table takes its filter along)
// would start a second step over the first. Raising the depth makes it join the closing step instead.
struct joinClosing {
  History& h;
  explicit joinClosing(History& hist) : h(hist) { ++h.depth; }
  ~joinClosing() { --h.depth; }
  joinClosing(const joinClosing&) = delete;
  joinClosing& operator=(const joinClosing&) = delete;
};

}  // namespace

namespace {

// Where each sheet's insert or delete left the open step's list of changed cells. The cells a shift moves join that
// list as changed although nobody typed them, and every address noted before it names the grid as it was, so
// settling reads only what follows the mark. Kept by the open step, for the one closing that reads it.
struct shiftMarks {
  std::mutex mu;
  std::unordered_map<const Step*, std::unordered_map<const Sheet*, std::size_t>> byStep;
};

shiftMarks& marks() {
  static shiftMarks m;
  return m;
}

}  // namespace

void noteShift(Sheet& s) {
  const Step* st = s.Book()->hist().open.get();
  if (!st) return;
  std::lock_guard lock(marks().mu);
  marks().byStep[st][&s] = s.Book()->hist().dirty.size();
}

void settleTables(Workbook& wb) {
  std::unordered_map<const Sheet*, std::size_t> shifted;
  if (const Step* st = wb.hist().open.get()) {
    std::lock_guard lock(marks().mu);
    if (auto it = marks().byStep.find(st); it != marks().byStep.end()) {
      shifted = std::move(it->second);
      marks().byStep.erase(it);
    }
  }
  std::unordered_map<Sheet*, std::vector<Addr>> bySheet;
  for (std::int64_t i = 0; i < wb.Len(); ++i)
    if (HasTables(*wb.Sheet(i))) bySheet.try_emplace(wb.Sheet(i));
  if (bySheet.empty()) return;
  if (!wb.hist().open) return;
  joinClosing join(wb.hist());
  // Only cells on a header row or below a table can settle anything; the list is read before settling writes
  // anything, which appends to it.
  const std::vector<Loc>& dirty = wb.hist().dirty;
  for (std::size_t i = 0; i < dirty.size(); ++i) {
    const Loc& l = dirty[i];
    auto it = bySheet.find(l.s);
    if (it == bySheet.end()) continue;
    if (auto m = shifted.find(l.s); m != shifted.end() && i < m->second) continue;
    for (const Table& t : list(*l.s)) {
      const Rect& r = t.Range;
      if (l.a.Col < r.From.Col || l.a.Col > r.To.Col || (l.a.Row != r.From.Row && l.a.Row <= r.To.Row)) continue;
      it->second.push_back(l.a);
      break;
    }
  }
  for (auto& [s, addrs] : bySheet) {
    if (addrs.empty()) {
      // Only names an insert left empty can need settling without a written cell.
      const std::vector<Table>& now = list(*s);
      if (std::none_of(now.begin(), now.end(), [&](const Table& t) { return headerTouched(addrs, t); })) continue;
    }
    for (const Table& t : std::vector<Table>(list(*s))) growTable(*s, addrs, t);
    for (const Table& t : std::vector<Table>(list(*s)))
      if (headerTouched(addrs, t)) syncHeader(*s, t);
  }
}

// --- Inserts and deletes ---------------------------------------------------------------------------------------

std::vector<std::string> shiftColumns(std::int64_t first, std::int64_t last, const formula::Span& span,
                                      const Table& t) {
  std::vector<std::string> names(std::size_t(std::max<std::int64_t>(last - first + 1, 0)));
  for (std::size_t i = 0; i < t.Cols.size(); ++i) {
    std::int64_t c = t.Range.From.Col + std::int64_t(i), to = c;
    if (c >= span.At) {
      if (span.N < 0 && c < span.At - span.N) continue;
      to = c + span.N;
      if (to >= span.Limit) continue;
    }
    if (to >= first && to <= last) names[std::size_t(to - first)] = t.Cols[i];
  }
  return names;
}

std::vector<Table> shiftTables(const std::vector<Table>& list, bool rows, const formula::Span& span) {
  std::vector<Table> out;
  for (const Table& t : list) {
    const Rect& r = t.Range;
    if (rows && span.N < 0 && span.At <= r.From.Row && r.From.Row < span.At - span.N) continue;
    auto iv = rows ? span.Interval(r.From.Row, r.To.Row) : span.Interval(r.From.Col, r.To.Col);
    if (!iv) continue;
    Table n = t;
    if (rows) {
      n.Range.From.Row = iv->first;
      n.Range.To.Row = iv->second;
    } else {
      n.Range.From.Col = iv->first;
      n.Range.To.Col = iv->second;
      n.Cols = shiftColumns(iv->first, iv->second, span, t);
    }
    if (n.Range.From.Row == n.Range.To.Row) {
      // A header pushed onto the grid's last row has no row left for data: such a table could not be saved or
      // read back, so it goes, and undo brings it back with the insert.
      if (n.Range.To.Row >= formula::MaxRows - 1) continue;
      ++n.Range.To.Row;
    }
    out.push_back(std::move(n));
  }
  return out;
}

// --- Moves -----------------------------------------------------------------------------------------------------

void remapTables(Sheet& s, Rect block, const formula::RectMap& map) {
  std::vector<Table> next = list(s);
  bool moved = false;
  for (Table& t : next) {
    if (!block.Contains(t.Range.From) || !block.Contains(t.Range.To)) continue;
    if (auto m = map(t.Range.From, t.Range.To)) {
      t.Range = Rect{m->first, m->second};
      moved = true;
    }
  }
  if (moved) putTables(s, std::move(next));
}

void moveTablesTo(Sheet& s, Sheet& dst, Rect block, const formula::PointMap& map) {
  std::vector<Table> stay, moving;
  for (const Table& t : list(s)) {
    auto from = map(t.Range.From), to = map(t.Range.To);
    if (!block.Contains(t.Range.From) || !block.Contains(t.Range.To) || !from || !to) {
      stay.push_back(t);
      continue;
    }
    Table m = t;
    m.Range = Rect{*from, *to};
    moving.push_back(std::move(m));
  }
  if (moving.empty()) return;
  putTables(s, std::move(stay));
  std::vector<Table> there = list(dst);
  there.insert(there.end(), moving.begin(), moving.end());
  putTables(dst, std::move(there));
}

// --- Lists put back by undo and redo ---------------------------------------------------------------------------

// Undo and redo put a sheet's kept part back without telling the part's owner, so the users of the tables that
// differ are found after the pass by comparing each sheet's list with the one last installed here. The record is
// process-wide because parts carry no place for it; sheets of several workbooks may be recalculated on several
// threads at once, hence the lock. A sheet is known by its address together with a weak handle, so an address a
// freed sheet leaves behind is never mistaken for it.
namespace {

struct seenList {
  std::weak_ptr<const Sheet> sheet;
  PartRef part;
};

struct seenBook {
  std::mutex mu;
  std::unordered_map<const Sheet*, seenList> lists;
};

seenBook& seen() {
  static seenBook b;
  return b;
}

}  // namespace

void noteSeen(const Sheet& s, PartRef p) {
  seenBook& b = seen();
  std::lock_guard lock(b.mu);
  if (!p) {
    b.lists.erase(&s);
    return;
  }
  b.lists[&s] = seenList{s.weak_from_this(), std::move(p)};
}

namespace {

// The readers of header rows found before a pass, by workbook, for the end of the same recalculation. Both ends run
// on the thread recalculating the workbook, always in pairs (nested recalculations included), so nothing stays.
thread_local std::unordered_map<const Workbook*, std::vector<Loc>> headerWaiting;

}  // namespace

void noteHeaderReaders(Workbook& wb) {
  std::vector<Loc>* users = nullptr;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const Sheet* s = wb.Sheet(i);
    const CalcMap* calc = s->calc();
    if (!calc || calc->empty() || !HasTables(*s)) continue;
    for (const Table& t : list(*s)) {
      bool marked = false;
      for (std::int64_t c = t.Range.From.Col; c <= t.Range.To.Col && !marked; ++c)
        marked = calc->get(Addr{c, t.Range.From.Row}) != CalcAbsent;
      if (!marked) continue;
      auto it = wb.nameUsers().find(key(t.Name));
      if (it == wb.nameUsers().end()) continue;
      for (const Loc& u : it->second) {
        if (u.s->calc() && u.s->calc()->get(u.a) != CalcAbsent) continue;
        if (!users) users = &headerWaiting[&wb];
        users->push_back(u);
      }
    }
  }
}

namespace {

// The workbooks whose users markRestored is recalculating on this thread. That recalculation ends in markRestored
// again, and its readers of header rows can be the same cells once more (a spill over a table's header that reads
// the table): it never starts another, which would go on until the stack ran out.
thread_local std::vector<const Workbook*> restoring;

}  // namespace

void markRestored(Workbook& wb) {
  const bool nested = std::find(restoring.begin(), restoring.end(), &wb) != restoring.end();
  std::vector<Loc> users;
  if (auto it = headerWaiting.find(&wb); it != headerWaiting.end()) {
    users = std::move(it->second);
    headerWaiting.erase(it);
  }
  {
    seenBook& b = seen();
    std::lock_guard lock(b.mu);
    for (std::int64_t i = 0; i < wb.Len(); ++i) {
      const Sheet* s = wb.Sheet(i);
      PartRef cur = s->PartOf(partKey), was;
      auto it = b.lists.find(s);
      if (it != b.lists.end() && it->second.sheet.lock().get() == s) was = it->second.part;
      if (cur == was) continue;
      std::vector<Loc> u = tableUsers(wb, listOf(was), listOf(cur));
      users.insert(users.end(), u.begin(), u.end());
      if (cur) {
        b.lists[s] = seenList{s->weak_from_this(), cur};
      } else if (it != b.lists.end()) {
        b.lists.erase(it);
      }
    }
    if (b.lists.size() > 256) std::erase_if(b.lists, [](const auto& e) { return e.second.sheet.expired(); });
  }
  if (users.empty() || nested) return;
  restoring.push_back(&wb);
  wb.recalcFrom(users, false);
  restoring.pop_back();
}

}  // namespace qel::sheet::tables
