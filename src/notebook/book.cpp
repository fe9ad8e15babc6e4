// Notebook sheets and the workbook's notebook state. The cells live in the sheet's region state (the model keeps
// it in undo steps, the regions package installs it); the outputs, IDs and counters live in a workbook part that
// is installed with no step open, so no undo step ever holds it.

#include <algorithm>

#include "base/numtext.h"
#include "base/unicode.h"
#include "notebook/book_internal.h"
#include "sheet/regions/regions.h"

namespace qel::notebook {

namespace detail {

namespace {

// Keeps two kinds of notebook data along two paths. Cell edits and the reactive flag copy the
// sheet's region state, alter it and put it back whole inside wb.change, which makes them
// undoable. Outputs, counters, caps and notes sit in one BookState part under this key: writers
// reach it through state, which installs it when absent, and readers through stateOf, which may
// give null and then fall back on defaults. The naming functions look across the sheets of the
// workbook, and the last section hands the joined notebook code to the attached Trust object.
constexpr std::string_view kPart = "notebook.book";

}  // namespace

// The open step is moved aside while SetPart runs and then put back, so the step in progress
// doesn't take in the part and undoing it can't remove the outputs. Once the part exists it is
// altered in place, with no step.
BookState& state(sheet::Workbook& wb) {
  if (sheet::PartRef p = wb.PartOf(kPart)) return const_cast<BookState&>(static_cast<const BookState&>(*p));
  auto st = std::make_shared<BookState>();
  std::unique_ptr<sheet::Step> open = std::move(wb.hist().open);
  wb.SetPart(kPart, st);
  wb.hist().open = std::move(open);
  return *st;
}

const BookState* stateOf(const sheet::Workbook& wb) { return static_cast<const BookState*>(wb.PartOf(kPart).get()); }

// The kind is stored as its number and fromSheet takes 1 as a note, so Kind::Note has to keep the
// value 1 for cells to survive the round trip.
sheet::NotebookCell toSheet(const Cell& c) {
  return sheet::NotebookCell{numtext::Int(c.ID), std::int64_t(c.Kind), c.Source};
}

// An ID text that isn't a number becomes 0, the value SetNotebookCells replaces with a fresh ID. A
// stored kind other than 1 reads as code.
Cell fromSheet(const sheet::NotebookCell& c) {
  return Cell{numtext::ParseInt(c.ID).value_or(0), c.Kind == 1 ? Kind::Note : Kind::Code, c.Source};
}

void putCells(sheet::Sheet& s, std::vector<Cell> cells, std::optional<bool> reactive) {
  // Starts from a copy of the whole region state, so the region list goes through unchanged while
  // the cells are swapped; nullopt leaves the reactive flag as it was.
  sheet::RegionState next = s.regions();
  next.notebook = true;
  next.cells.clear();
  for (const Cell& c : cells) next.cells.push_back(toSheet(c));
  if (reactive) next.reactive = *reactive;
  sheet::PutRegionState(s, std::move(next));
}

// Puts in a new object rather than overwriting the old one, so an OutputRef fetched earlier still
// shows the older result. Seq comes from one counter for the whole workbook and replaces whatever
// the caller had in it; removing an output raises changed but uses up no Seq.
std::shared_ptr<Output> store(sheet::Workbook& wb, std::int64_t id, std::optional<Output> o) {
  BookState& st = state(wb);
  ++st.changed;
  if (!o) {
    st.outputs.erase(id);
    return nullptr;
  }
  auto copy = std::make_shared<Output>(std::move(*o));
  copy->Seq = ++st.lastSeq;
  st.outputs[id] = copy;
  return copy;
}

}  // namespace detail

using namespace detail;

bool IsNotebook(const sheet::Sheet& s) { return s.regions().notebook; }

void MakeNotebook(sheet::Sheet& s) {
  if (IsNotebook(s)) return;
  sheet::RegionState next = s.regions();
  next.notebook = true;
  sheet::PutRegionState(s, std::move(next));
}

std::vector<Cell> NotebookCells(const sheet::Sheet& s) {
  std::vector<Cell> out;
  out.reserve(s.regions().cells.size());
  for (const sheet::NotebookCell& c : s.regions().cells) out.push_back(fromSheet(c));
  return out;
}

void SetNotebookCells(sheet::Sheet& s, std::string label, std::vector<Cell> cells) {
  sheet::Workbook& wb = *s.Book();
  // IDs are given before the comparison and outside the step. A new cell's fresh ID makes the list
  // differ from the stored one, so a step follows; undoing that step doesn't give the number back.
  for (Cell& c : cells)
    if (c.ID == 0) c.ID = NewCellID(wb);
  if (cells == NotebookCells(s)) return;
  wb.change(&s, std::move(label), sheet::Rect{}, [&] { putCells(s, std::move(cells), std::nullopt); });
}

bool Reactive(const sheet::Sheet& s) { return s.regions().reactive; }

void SetReactive(sheet::Sheet& s, bool on) {
  if (Reactive(s) == on) return;
  s.Book()->change(&s, "reactive notebook", sheet::Rect{}, [&] {
    sheet::RegionState next = s.regions();
    next.reactive = on;
    sheet::PutRegionState(s, std::move(next));
  });
}

Result<sheet::Sheet*> AddNotebook(sheet::Workbook& wb, std::string_view name, const sheet::Sheet* after) {
  std::string n = name.empty() ? wb.freeName("Notebook") : std::string(name);
  QEL_TRY(wb.checkName(nullptr, n));
  auto s = std::make_shared<sheet::Sheet>(&wb, n);
  // Taken now because s is moved into the workbook inside the step below.
  sheet::Sheet* p = s.get();
  // Marked before it joins the list, with no step open for it: the step only keeps the sheet list.
  MakeNotebook(*p);
  std::int64_t at = after ? wb.Index(after) : -1;
  // With after at index 0 the new sheet goes to position 1 and later sheets shift by one; a
  // negative index means the end.
  std::int64_t pos = at < 0 ? wb.Len() : at + 1;
  wb.change(p, "insert notebook " + n, sheet::Rect{}, [&] {
    wb.markStructural();
    // Has to come before insert, so that the step holds the list without the new sheet.
    wb.keepSheets();
    wb.insert(std::move(s), pos);
  });
  return p;
}

sheet::Sheet* Notebook(const sheet::Workbook& wb) {
  for (sheet::Sheet* s : wb.Sheets())
    if (IsNotebook(*s)) return s;
  return nullptr;
}

std::int64_t NewCellID(sheet::Workbook& wb) { return ++state(wb).lastID; }

// Goes through stateOf, so asking about a workbook with no notebook state gives null and installs
// nothing.
OutputRef OutputOf(const sheet::Workbook& wb, std::int64_t id) {
  const BookState* st = stateOf(wb);
  if (!st) return nullptr;
  auto it = st->outputs.find(id);
  return it == st->outputs.end() ? nullptr : it->second;
}

// The lookup holds a reference, so wb must outlive it. It asks afresh on each call and so sees
// outputs stored after it was made.
Lookup Outputs(const sheet::Workbook& wb) {
  return [&wb](std::int64_t id) { return OutputOf(wb, id); };
}

void SetOutput(sheet::Workbook& wb, std::int64_t id, std::optional<Output> o) { store(wb, id, std::move(o)); }

std::int64_t OutputsChanged(const sheet::Workbook& wb) {
  const BookState* st = stateOf(wb);
  return st ? st->changed : 0;
}

void SetOutputCaps(sheet::Workbook& wb, Caps c) { state(wb).caps = c; }

Caps OutputCaps(const sheet::Workbook& wb) {
  const BookState* st = stateOf(wb);
  // The two fields count as a pair: {0, 4096} comes back as set, its 0 included.
  return !st || st->caps == Caps{} ? DefaultCaps : st->caps;
}

std::vector<std::string> LoadNotes(const sheet::Workbook& wb) {
  const BookState* st = stateOf(wb);
  return st ? st->notes : std::vector<std::string>{};
}

bool FromFile(const sheet::Workbook& wb) {
  const BookState* st = stateOf(wb);
  return st && st->fromFile;
}

bool cellNamed(const sheet::Workbook& wb, std::string_view name) {
  std::string key = unicode::ToUpper(name);
  for (const sheet::Sheet* s : wb.Sheets()) {
    if (!IsNotebook(*s)) continue;
    for (const sheet::NotebookCell& c : s->regions().cells) {
      // A stored kind of 1 is a note, which claims no name even when its text reads like an
      // assignment.
      if (c.Kind == 1) continue;
      std::string n = Parse(c.Source).Name();
      if (!n.empty() && unicode::ToUpper(n) == key) return true;
    }
  }
  return false;
}

std::string FreeCellName(const sheet::Workbook& wb, std::string_view base) {
  auto free = [&](const std::string& n) { return bool(sheet::CheckRegionName(wb, n, false)); };
  // With total taken, the base total gives total_2, or total_3 if that is taken too. An empty or
  // invalid base skips this block.
  if (!base.empty() && ValidName(base)) {
    std::string b(base);
    if (free(b)) return b;
    // A suffix that makes the name too long can never pass; the numbered cell names always end the search.
    for (std::int64_t k = 2;; ++k) {
      std::string n = b + "_" + numtext::Int(k);
      if (!ValidName(n)) break;
      if (free(n)) return n;
    }
  }
  for (std::int64_t k = 1;; ++k)
    if (std::string n = "cell" + numtext::Int(k); free(n)) return n;
}

std::vector<std::string> StaleOutputs(const sheet::Workbook& wb) {
  std::vector<std::string> out;
  for (const sheet::Sheet* s : wb.Sheets())
    for (const sheet::Region& r : s->regions().list) {
      if (!r.Output) continue;
      std::optional<sheet::RegionStatus> st = sheet::StatusOf(*s, r.Name);
      // A region that was never written, never refused and never fed has no record yet.
      bool missing = !st || (!st->Shows && st->Why.empty() && st->Rows == 0 && st->Data == 0 && st->Err.empty() &&
                             st->Updated == clock::Instant{});
      // missing has to be tested first: it is true when there is no status, and st must not be
      // read then.
      if (missing || st->Stale || st->Reread) out.push_back(r.Name);
    }
  return out;
}

Status RenameRegion(sheet::Workbook& wb, std::string_view oldName, std::string_view newName) {
  std::optional<sheet::FoundRegion> found = sheet::LookupRegion(wb, oldName);
  if (!found) return Fail("There's no region by that name");
  sheet::Sheet& s = *found->Sheet;
  sheet::Region r = found->Region;
  // The region still has its old name in the list, so renaming sales to SALES clashes with itself.
  // That is why an error is passed over when the two names differ only in case.
  if (Status st = sheet::CheckRegionName(wb, newName, r.Output);
      !st && unicode::ToUpper(r.Name) != unicode::ToUpper(newName))
    return st;
  std::optional<sheet::RegionStatus> st = sheet::StatusOf(s, r.Name);
  sheet::Rect focus{r.At, r.At};
  if (st && (st->Shows || !st->Why.empty())) focus = st->Written;
  std::string next(newName);
  wb.change(&s, "rename " + r.Name, focus, [&] {
    sheet::RegionState state = s.regions();
    std::string key = unicode::ToUpper(r.Name);
    for (sheet::Region& g : state.list)
      if (unicode::ToUpper(g.Name) == key) g.Name = next;
    sheet::PutRegionState(s, std::move(state));
  });
  // Comes after the step, when the list already holds the new name passed here.
  sheet::MarkStale(s, next);
  return Ok();
}

// --- Trust -------------------------------------------------------------------------------------------------------

namespace {

// Not owned: the object has to live as long as it stays attached.
const Trust* trust = nullptr;

}  // namespace

void AttachTrust(const Trust* t) { trust = t; }

// The length before each text keeps cell borders apart: cells ab and c give 2:ab1:c, while a and
// bc give 1:a2:bc, though both join to abc. Notes are left out, so editing one doesn't change the
// result.
std::string NotebookCode(const sheet::Workbook& wb) {
  std::string out;
  for (const sheet::Sheet* s : wb.Sheets()) {
    if (!IsNotebook(*s)) continue;
    for (const sheet::NotebookCell& c : s->regions().cells) {
      if (c.Kind == 1) continue;
      out += numtext::Int(std::int64_t(c.Source.size()));
      out += ':';
      out += c.Source;
    }
  }
  return out;
}

// Builds the code text anew on each call, so the answer follows the cells as they are now.
bool CodeTrusted(const sheet::Workbook& wb) { return trust && trust->Trusted(wb, NotebookCode(wb)); }

Status StampCode(sheet::Workbook& wb) {
  if (!trust) return Fail("Nothing can mark notebooks as trusted here");
  return trust->Stamp(wb, NotebookCode(wb));
}

}  // namespace qel::notebook
