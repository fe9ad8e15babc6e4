// Values nobody typed: pivot output (flag SlotDerived) and members of spilled arrays (flag SlotSpilled), kept packed
// whenever they can be, and the count and area of pivot output that lets a pivot find its old output quickly.
#include <algorithm>

#include "sheet/store/store.h"

namespace qel::sheet {

// Only for a slot of kind SlotRich, whose ref indexes rich_; a text slot's ref is a string id
// instead.
bool CellStore::richDerived(const Slot& s) const { return rich_[s.ref].c->derived; }

// Gives nothing for a cell with an expression or a look that gets no id. The look is settled
// first, so a refusal adds no text to strs_.
std::optional<Slot> CellStore::derivedSlot(const Cell& c) {
  if (c.expr) return std::nullopt;
  auto look = lookID(Look{c.Format, c.Style, c.Auto});
  if (!look) return std::nullopt;
  return derivedValue(c.Value.Kind, c.Value.Str, *look, c.derived, c.Value.Num);
}

Slot CellStore::derivedValue(value::Kind kind, std::string_view text, std::uint16_t look, bool derived,
                             double num) {
  Slot s;
  s.look = look;
  switch (kind) {
    case value::KindNumber:
      s.kind = SlotNumber;
      s.num = num;
      break;
    case value::KindText:
      s.kind = SlotText;
      s.ref = strs_.add(text);
      break;
    case value::KindBool:
      s.kind = SlotBool;
      s.num = num;
      break;
    case value::KindError:
      s.kind = SlotError;
      s.ref = strs_.add(text);
      break;
    default:
      s.kind = SlotBlank;
  }
  // The flag is or-ed onto the base kind, so a packed derived number no longer compares equal to
  // plain SlotNumber.
  s.kind |= derived ? SlotDerived : SlotSpilled;
  return s;
}

// False means refused, with the cell's slot, the pivot count and the strings as they were.
bool CellStore::setSpilled(Addr a, value::Kind kind, std::string_view text, double num, value::FormatKind autoKind,
                           std::int64_t decimals, std::string_view pattern) {
  auto f = find(a);
  Slot old = f ? f->slot() : Slot{};
  if (old.kind == SlotRich || old.kind == SlotShaped) return false;
  const Look& oldLook = lookOf(old);
  value::Format autoFmt{autoKind, decimals, std::string(pattern)};
  std::uint16_t look = old.look;
  // Only the automatic format is replaced; the cell's own format and style carry over into the new
  // look.
  if (!(oldLook.Auto == autoFmt)) {
    auto id = lookID(Look{oldLook.f, oldLook.st, std::move(autoFmt)});
    if (!id) return false;
    look = *id;
  }
  // A missing slot is made only here, past the last refusal, so a failed call leaves no empty slot
  // behind.
  Found at = f ? *f : slotFor(a);
  countPivot(a, isPivot(old), false);
  Slot s = derivedValue(kind, text, look, false, num);
  // Released after the new text is added, so a text that stays the same is held throughout.
  releaseSlot(old);
  at.slot() = s;
  // An empty text counts as unfilled, like an empty value, though its slot is still written.
  bool blank = kind == value::KindEmpty || (kind == value::KindText && text.empty());
  filledAs(a, filled_.has(a), !blank);
  touch(a);
  return true;
}

CellStore::DerivedOf CellStore::derivedOf(Addr a) const {
  auto f = find(a);
  if (!f) return {};
  const Slot& s = f->slot();
  if (s.kind == SlotRich) {
    const Cell& c = *rich_[s.ref].c;
    return {c.Value, Look{c.Format, c.Style, c.Auto}, derivedAt(a)};
  }
  return {slotValue(s), lookOf(s), std::uint8_t(s.kind & (SlotDerived | SlotSpilled))};
}

std::uint8_t CellStore::derivedAt(Addr a) const {
  auto f = find(a);
  if (!f) return 0;
  const Slot& s = f->slot();
  if (s.kind != SlotRich) return s.kind & (SlotDerived | SlotSpilled);
  const Cell& c = *rich_[s.ref].c;
  // A record with both marks reports SlotDerived alone.
  return c.derived ? SlotDerived : c.spilled ? SlotSpilled : 0;
}

value::Format CellStore::autoAt(Addr a) const {
  auto f = find(a);
  if (!f) return {};
  const Slot& s = f->slot();
  return s.kind == SlotRich ? rich_[s.ref].c->Auto.get() : lookOf(s).Auto;
}

bool CellStore::isPivot(const Slot& s) const {
  return s.kind == SlotRich ? richDerived(s) : (s.kind & SlotDerived) != 0;
}

// The area only grows while pivot cells remain: cells at column 2, row 5 and column 4, row 3 give
// columns 2..4, rows 3..5, and removing one keeps that rectangle. Once the count is back to 0, the
// next cell starts it afresh.
void CellStore::countPivot(Addr a, bool was, bool now) {
  if (!was && now) {
    if (pivots_++ == 0) {
      pivotArea_ = Rect{a, a};
    } else {
      pivotArea_.From = {std::min(pivotArea_.From.Col, a.Col), std::min(pivotArea_.From.Row, a.Row)};
      pivotArea_.To = {std::max(pivotArea_.To.Col, a.Col), std::max(pivotArea_.To.Row, a.Row)};
    }
  } else if (was && !now) {
    --pivots_;
  }
}

bool CellStore::pivotKeys(KeyVisit visit) const {
  if (pivots_ == 0) return true;
  // The area can also cover cells that are not pivot output; these are passed over by answering
  // true, which keeps the walk going.
  return anyKeysIn(pivotArea_.From, pivotArea_.To, [&](Addr a) {
    auto f = find(a);
    return !f || !isPivot(f->slot()) || visit(a);
  });
}

}  // namespace qel::sheet
