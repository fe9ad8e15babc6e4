// Authors of a shared history: which step an author's undo or redo takes, and when another author's later step
// blocks it.

#include <algorithm>

#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Whether the two maps have a key in common; the smaller map is walked.
template <typename Map>
bool commonKey(const Map& a, const Map& b) {
  // Walking the smaller map bounds the work by its size: 2 widths against 500 cost at most 2
  // lookups. An empty map on either side gives false at once.
  const Map& walk = a.size() <= b.size() ? a : b;
  const Map& other = &walk == &a ? b : a;
  return std::any_of(walk.begin(), walk.end(), [&](const auto& e) { return other.contains(e.first); });
}

// These maps are keyed by sheet plus column, row, line or part name, so a sheet alone can't be
// looked up and the keys are scanned until one matches.
template <typename Map>
bool anyOnSheet(const Map& m, const Sheet* s) {
  return std::any_of(m.begin(), m.end(), [&](const auto& e) { return e.first.s == s; });
}

// Looks one way only, so overlaps calls it twice with the steps swapped. An entry whose flag is
// false does not count as a shift.
bool shiftsTouched(const Step& shifted, const Step& other) {
  if (!shifted.shifts) return false;
  return std::any_of(shifted.shifts->begin(), shifted.shifts->end(),
                     [&](const auto& e) { return e.second && other.touches(e.first); });
}

}  // namespace

// --- Steps -----------------------------------------------------------------------------------------------------

bool Step::touches(Sheet* s) const {
  if (cells.contains(s) || moveOf(s) || views.contains(s) || charts.contains(s) || pivots.contains(s) ||
      rules.contains(s) || regions.contains(s))
    return true;
  if (shifts) {
    auto it = shifts->find(s);
    if (it != shifts->end() && it->second) return true;
  }
  return anyOnSheet(widths, s) || (heights && anyOnSheet(*heights, s)) || anyOnSheet(lines, s) ||
         anyOnSheet(parts, s);
}

// A step holds cells either as an image or as a row move, so three pairings are tested: move
// against image (in both directions), move against move, and image against image.
bool Step::sameCells(const Step& other) const {
  auto meets = [](const Rect& x, const Rect& y) {
    // Both corners belong to a rectangle, hence <=: columns 0..2 and 2..4 meet in column 2.
    return x.From.Col <= y.To.Col && y.From.Col <= x.To.Col && x.From.Row <= y.To.Row && y.From.Row <= x.To.Row;
  };
  // The pre-image of one step against the row move of the other on the same sheet.
  auto keptIn = [](const Step& st, const RowMove& m) {
    auto it = st.cells.find(m.s);
    // The callback answers false at the first kept address inside the moved rectangle, which cuts
    // the walk short; the negation turns that into "found one".
    return it != st.cells.end() && !it->second.addrs([&](Addr a) { return !m.r.Contains(a); });
  };
  for (const RowMove& m : moves) {
    if (keptIn(other, m)) return true;
    if (const RowMove* theirs = other.moveOf(m.s); theirs && meets(m.r, theirs->r)) return true;
  }
  // Only the other step's moves against this step's image are left; move against move was settled
  // in the loop above.
  for (const RowMove& m : other.moves)
    if (keptIn(*this, m)) return true;
  for (const auto& [s, img] : cells) {
    auto it = other.cells.find(s);
    if (it == other.cells.end()) continue;
    const Image& theirs = it->second;
    bool common = img.count() <= theirs.count() ? img.anyIn(theirs) : theirs.anyIn(img);
    if (common) return true;
  }
  return false;
}

bool Step::overlaps(const Step& q) const {
  // A sheet list on one side is enough to conflict with anything, while settings and macro lists
  // conflict only with their own kind.
  if (sheets || q.sheets || (settings && q.settings) || (macros && q.macros)) return true;
  if (shiftsTouched(*this, q) || shiftsTouched(q, *this)) return true;
  if (sameCells(q)) return true;
  if (commonKey(widths, q.widths) || commonKey(lines, q.lines) || commonKey(names, q.names)) return true;
  if (heights && q.heights && commonKey(*heights, *q.heights)) return true;
  return commonKey(views, q.views) || commonKey(charts, q.charts) || commonKey(pivots, q.pivots) ||
         commonKey(rules, q.rules) || commonKey(regions, q.regions) || commonKey(parts, q.parts);
}

// --- History ---------------------------------------------------------------------------------------------------

Blocker History::blocking(const Step& p, const StepStack& list, std::size_t from, std::uint64_t after) const {
  if (!shared) return {};
  for (std::size_t i = from; i < list.size(); ++i) {
    const Step& q = *list[i];
    // Scanning from the oldest, this reports the earliest overlapping step, even if later ones
    // overlap too.
    if (q.seq > after && q.author != p.author && p.overlaps(q)) return Blocker{q.author, q.label, true};
  }
  return {};
}

Blocker History::undoBlocker(std::int64_t author) const {
  std::ptrdiff_t i = ownUndo(author);
  if (i < 0) return {};
  // Whatever lies above the step on the undo stack came later, so position alone decides and 0
  // lets every logged sequence number through.
  return blocking(*undo[std::size_t(i)], undo, std::size_t(i) + 1, 0);
}

Blocker History::redoBlocker(std::int64_t author) const {
  std::ptrdiff_t i = ownRedo(author);
  if (i < 0) return {};
  const Step& r = *redo[std::size_t(i)];
  // A redo step has no position among the undo steps, so the whole undo stack is scanned and
  // sequence numbers decide: for a redo step with seq 7, another author's step with seq 5 is
  // ignored and one with seq 9 can block.
  return blocking(r, undo, 0, r.seq);
}

std::unique_ptr<Step> History::takeUndo(std::int64_t author) {
  std::ptrdiff_t i = ownUndo(author);
  if (i < 0 || undoBlocker(author).Blocked) return nullptr;
  std::unique_ptr<Step> s = undo.take(std::size_t(i));
  // The total covers the undo stack only, which is why takeRedo leaves it alone.
  bytes -= s->bytes;
  // After the removal, index i is the step that lay just above. With ids 4, 5, 6 and lastID 6,
  // taking 5 leaves 4 and 7; taking the top step renumbers nothing.
  for (auto k = std::size_t(i); k < undo.size(); ++k) undo[k]->id = ++lastID;
  return s;
}

std::unique_ptr<Step> History::takeRedo(std::int64_t author) {
  std::ptrdiff_t i = ownRedo(author);
  if (i < 0 || redoBlocker(author).Blocked) return nullptr;
  std::unique_ptr<Step> s = redo.take(std::size_t(i));
  return s;
}

// --- Workbook --------------------------------------------------------------------------------------------------

void Workbook::Adopt(std::int64_t author) {
  // Only steps still marked 0 are claimed, on both stacks, so that in a shared history they count
  // as this author's own; steps of other authors keep theirs.
  for (auto* stack : {&hist_.undo, &hist_.redo})
    for (auto& s : *stack)
      if (s->author == 0) s->author = author;
}

Blocker Workbook::UndoBlocked() const { return hist_.undoBlocker(author_); }

Blocker Workbook::RedoBlocked() const { return hist_.redoBlocker(author_); }

}  // namespace qel::sheet
