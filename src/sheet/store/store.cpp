// The cell store's tables and writes: finding and placing slots, interned strings and looks, rich entries, and the
// invariant check. Packing lives in slot.cpp, flagged slots in derived.cpp, walks in walk.cpp, totals in stats.cpp.
#include "sheet/store/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "base/quote.h"
#include "formula/shape.h"
#include "sheet/store/blocks_internal.h"
#include "sheet/store/shapederror.h"

namespace qel::sheet {

namespace {

// Slot::look is 16 bits wide and index 0 is the default look, so the table ends at index 65,535.
constexpr std::size_t kMaxLooks = 65536;

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

void mixFormat(std::size_t& h, const value::Format& f) {
  mix(h, std::size_t(f.Kind));
  mix(h, std::size_t(f.Decimals));
  if (!f.Pattern.empty()) mix(h, std::hash<std::string>{}(f.Pattern));
}

}  // namespace

// Every field read here must also count in Look's ==, or two equal looks could hash apart and be
// interned twice. A field left out costs no more than a collision, as the map still compares whole
// looks.
std::size_t LookHash::operator()(const Look& l) const {
  std::size_t h = 0;
  mixFormat(h, l.f);
  mixFormat(h, l.Auto);
  const Style& s = l.st;
  // Packs the style into one word before mixing: the five flags in bits 0 to 4, Align from bit 8,
  // Wrap from 16, VAlign from 24 and the borders from 32. A new field needs bits of its own here
  // or a mix of its own.
  mix(h, std::size_t(s.Bold) | std::size_t(s.Italic) << 1 | std::size_t(s.Underline) << 2 |
             std::size_t(s.Strikethrough) << 3 | std::size_t(s.own) << 4 | std::size_t(s.Align) << 8 |
             std::size_t(s.Wrap) << 16 | std::size_t(s.VAlign) << 24 | std::size_t(s.Borders.W) << 32);
  return h;
}

// --- Strings ---------------------------------------------------------------------------------------------------

std::uint32_t StrTable::hash(std::string_view text) {
  std::size_t h = std::hash<std::string_view>{}(text);
  // Folds the upper half into the lower, so that the 32 bits kept in a bucket depend on the whole
  // hash.
  return std::uint32_t(h ^ (h >> 32));
}

// Needs a table that is not empty, since a size of 0 would give a mask of all ones. The loop ends
// because the callers keep the table at most half full, so an empty bucket always lies ahead.
// Comparing the stored hash first spares most reads of the text.
std::size_t StrTable::probe(std::string_view text, std::uint32_t h) const {
  std::size_t mask = index_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Bucket& b = index_[i];
    if (b.idx == 0 || (b.hash == h && strs_[b.idx] == text)) return i;
  }
}

// Doubles the table, starting at 16 buckets, and files each entry again by its stored hash without
// reading its text. The texts are distinct already, so the first empty bucket from home will do.
// Bucket positions taken before the call no longer hold.
void StrTable::grow() {
  std::vector<Bucket> old(std::max<std::size_t>(16, index_.size() * 2));
  old.swap(index_);
  std::size_t mask = index_.size() - 1;
  for (const Bucket& b : old) {
    if (b.idx == 0) continue;
    std::size_t i = b.hash & mask;
    while (index_[i].idx != 0) i = (i + 1) & mask;
    index_[i] = b;
  }
}

// `at` must come from probe on the table as it stands now, with no grow in between. A known text
// gains references alone; live_ and bytes_ move for a new entry only, by the same length plus 64
// that release takes off.
std::uint32_t StrTable::addAt(std::size_t at, std::string_view text, std::uint32_t h, std::uint32_t n) {
  if (index_[at].idx != 0) {
    refs_[index_[at].idx] += n;
    return index_[at].idx;
  }
  std::uint32_t i;
  if (!free_.empty()) {
    i = free_.back();
    free_.pop_back();
    strs_[i].assign(text);
    refs_[i] = n;
  } else {
    i = std::uint32_t(strs_.size());
    strs_.emplace_back(text);
    refs_.push_back(n);
  }
  index_[at] = Bucket{h, i};
  ++live_;
  bytes_ += std::int64_t(text.size()) + 64;
  return i;
}

std::uint32_t StrTable::add(std::string_view text) {
  // Entry 0 is a placeholder: idx 0 marks an empty bucket, and a slot's ref 0 means that it names
  // no string.
  if (strs_.empty()) {
    strs_.emplace_back();
    refs_.push_back(0);
  }
  // Grows before probing, because probe's position is good for the current table only. With 16
  // buckets and 8 live texts, 2 * 9 = 18 exceeds 16 and the table goes to 32. The test assumes a
  // new text, so a known one may trigger growth too.
  if (2 * (live_ + 1) > index_.size()) grow();
  std::uint32_t h = hash(text);
  return addAt(probe(text, h), text, h, 1);
}

void StrTable::addAll(std::span<const std::string_view> texts, std::span<const std::uint32_t> hashes,
                      std::span<const std::uint32_t> uses, std::span<std::uint32_t> out) {
  // Room is made for the case that every text is new, so the table stays put through the loop: 10
  // live texts and 100 more need 220 buckets and get 256. A text that occurs twice in the batch
  // finds the bucket its first occurrence filled and adds its uses there.
  if (texts.empty()) return;
  if (strs_.empty()) {
    strs_.emplace_back();
    refs_.push_back(0);
  }
  while (2 * (live_ + texts.size()) > index_.size()) grow();
  const std::size_t mask = index_.size() - 1;
  constexpr std::size_t ahead = 16;
  // Asks for the first 16 buckets up front; from then on turn k asks for that of k + 16, so each
  // is requested before its turn. These are hints to the cache and change no result.
  for (std::size_t k = 0; k < std::min(ahead, texts.size()); k++) __builtin_prefetch(&index_[hashes[k] & mask]);
  for (std::size_t k = 0; k < texts.size(); k++) {
    if (k + ahead < texts.size()) __builtin_prefetch(&index_[hashes[k + ahead] & mask]);
    out[k] = addAt(probe(texts[k], hashes[k]), texts[k], hashes[k], uses[k]);
  }
}

// The text must stay in strs_[i] until its bucket is found, since probe searches by text; hence it
// is emptied near the end, and only then does the index go to free_ for reuse.
void StrTable::release(std::uint32_t i) {
  if (--refs_[i] > 0) return;
  bytes_ -= std::int64_t(strs_[i].size()) + 64;
  // Backward-shift deletion: the buckets after the hole that may move into it do, so that no probe ever meets a
  // gap before its key and no tombstones pile up under churn.
  std::size_t mask = index_.size() - 1;
  std::size_t hole = probe(strs_[i], hash(strs_[i]));
  for (std::size_t j = (hole + 1) & mask; index_[j].idx != 0; j = (j + 1) & mask) {
    // Distances are taken modulo the table size, so runs that wrap past the end work too. With the
    // hole at 5 and j at 7, an entry whose home is 6 stays (1 < 2), as a probe from 6 does not
    // cross the hole; homes 5 and 4 move (2 >= 2, 3 >= 2), as their probes would stop there.
    std::size_t home = index_[j].hash & mask;
    // j's entry may fill the hole when its home does not lie in the cyclic range (hole, j].
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      index_[hole] = index_[j];
      hole = j;
    }
  }
  index_[hole] = Bucket{};
  --live_;
  // Swapping with an empty string gives back the heap room, which clear() would keep. The element
  // itself stays in the deque for the next text.
  std::string().swap(strs_[i]);
  free_.push_back(i);
}

std::string StrTable::check() const {
  std::int64_t bytes = 0;
  std::size_t live = 0;
  // Starts at 1 because entry 0 is reserved and has no references.
  for (std::size_t i = 1; i < strs_.size(); ++i) {
    if (refs_[i] == 0) {
      if (std::find(free_.begin(), free_.end(), i) == free_.end()) return fmt::format("string {}: dead, not free", i);
      continue;
    }
    ++live;
    bytes += std::int64_t(strs_[i].size()) + 64;
    // Probing by the entry's own text must lead back to this very index, so a second live entry
    // with the same text is caught here too.
    if (index_.empty() || index_[probe(strs_[i], hash(strs_[i]))].idx != i)
      return fmt::format("string {}: not indexed", i);
  }
  // Comparing the counts catches the opposite fault: a bucket still pointing at an entry that has
  // been freed.
  std::size_t indexed = std::count_if(index_.begin(), index_.end(), [](const Bucket& b) { return b.idx != 0; });
  if (live != indexed || live != live_) return "string index size differs from live strings";
  if (bytes != bytes_) return fmt::format("string bytes {} != {}", bytes_, bytes);
  return {};
}

// --- Looks -----------------------------------------------------------------------------------------------------

std::optional<std::uint16_t> CellStore::lookID(const Look& l) {
  static const Look zero;
  // The default look stays out of the table, so index 0 works even while looks_ is empty.
  if (l == zero) return 0;
  if (auto it = lookIdx_.find(l); it != lookIdx_.end()) return it->second;
  // Fills index 0, so that the first interned look gets 1.
  if (looks_.empty()) looks_.emplace_back();
  // Tested after the lookup, so a full table still resolves the looks it knows and turns down new
  // ones alone.
  if (looks_.size() >= kMaxLooks) return std::nullopt;
  auto i = std::uint16_t(looks_.size());
  looks_.push_back(l);
  lookIdx_.emplace(l, i);
  return i;
}

// The reference points into looks_ for any look but the default. A later lookID may append and
// move that vector, so copy the look before interning another.
const Look& CellStore::lookOf(const Slot& s) const {
  static const Look zero;
  return s.look == 0 ? zero : looks_[s.look];
}

// --- Point queries ---------------------------------------------------------------------------------------------

const Cell* CellStore::get(Addr a, Cell& scratch) const {
  auto f = find(a);
  if (!f) return nullptr;
  const Slot& s = f->slot();
  // A rich slot answers with the store's own record and leaves scratch untouched; writing through
  // scratch therefore reaches the store in no case.
  if (s.kind == SlotRich) return rich_[s.ref].c.get();
  viewAt(a, s, scratch);
  return &scratch;
}

// A shaped slot comes back as a packed one does, with a value and no cell, so a null cell does not
// mean that there is no formula.
CellStore::Peek CellStore::peek(Addr a) const {
  auto f = find(a);
  if (!f) return {};
  const Slot& s = f->slot();
  if (s.kind == SlotRich) return {rich_[s.ref].c.get(), {}, true};
  return {nullptr, slotValue(s), true};
}

value::Value CellStore::value(Addr a) const {
  auto f = find(a);
  if (!f) return {};
  const Slot& s = f->slot();
  return s.kind == SlotRich ? rich_[s.ref].c->Value : slotValue(s);
}

ValueView CellStore::valueView(Addr a) const {
  auto f = find(a);
  if (!f) return {};
  const Slot& s = f->slot();
  if (s.kind != SlotRich) return slotView(s);
  // Bound by reference on purpose: the view returned points into the record's own text, and a
  // local copy would be gone on return.
  const value::Value& v = rich_[s.ref].c->Value;
  return {v.Kind, v.Num, v.Str};
}

Cell* CellStore::richAt(Addr a) const {
  auto f = find(a);
  if (!f) return nullptr;
  // Despite the const, this rewrites the slot and adds a rich entry, which is why those lists are
  // mutable. Use recordAt where merely reading must leave the slot's form alone.
  if (f->slot().kind == SlotShaped) return own(a);
  if (f->slot().kind != SlotRich) return nullptr;
  return rich_[f->slot().ref].c.get();
}

Cell* CellStore::recordAt(Addr a) const {
  auto f = find(a);
  if (!f || f->slot().kind != SlotRich) return nullptr;
  return rich_[f->slot().ref].c.get();
}

bool CellStore::shapesReadElsewhere() const {
  return std::any_of(shapes_.begin(), shapes_.end(),
                     [](const StoreShape& sh) { return sh.uses > 0 && !sh.xrefs.empty(); });
}

// The record is built before the shape's use is given up, since viewAt reads the shape and the
// last release may free it. Nothing is inserted into the block, so the slot found at the start is
// still the one to rewrite.
Cell* CellStore::own(Addr a) const {
  auto f = find(a);
  if (!f || f->slot().kind != SlotShaped) return nullptr;
  auto c = std::make_unique<Cell>();
  viewAt(a, f->slot(), *c);
  // Value, input and filled stay as they were, and so do the cached totals.
  releaseShape(f->slot().ref);
  std::uint32_t i = newRich(a, std::move(c));
  // The slot's look goes to 0 because the record now carries format and style itself; look() reads
  // them from there.
  f->slot() = Slot{0, i, 0, SlotRich, 0};
  return rich_[i].c.get();
}

bool CellStore::reshape(Addr a) {
  auto f = find(a);
  if (!f || f->slot().kind != SlotRich) return false;
  // shapedSlot reads the record and takes its use of the shape while the record still exists;
  // releaseSlot then destroys it. If there is no shape to be had, the return comes before anything
  // is changed.
  auto s = shapedSlot(a, *rich_[f->slot().ref].c);
  if (!s) return false;
  releaseSlot(f->slot());
  f->slot() = *s;
  touch(a);
  return true;
}

// Works in two passes because a visitor of shapedCells may change no slot: the addresses are
// gathered first, then each slot is owned.
void CellStore::ownAll() {
  if (shapedLive_ == 0) return;
  std::vector<Addr> at;
  at.reserve(shapedLive_);
  shapedCells([&](Addr a, const StoreShape&) {
    at.push_back(a);
    return true;
  });
  for (Addr a : at) own(a);
}

CellStore::LookAt CellStore::look(Addr a) const {
  auto f = find(a);
  if (!f) return {};
  const Slot& s = f->slot();
  // A rich slot's own look index is 0, so asking lookOf here would lose the record's format and
  // style.
  if (s.kind == SlotRich) {
    const Cell& c = *rich_[s.ref].c;
    return {c.Format, c.Style, true};
  }
  const Look& l = lookOf(s);
  return {l.f, l.st, true};
}

// --- Writes ----------------------------------------------------------------------------------------------------

namespace {

// Grow by a quarter in 64-slot steps, never past a full block: a filled block wastes nothing, and loading a
// column in order copies each slot a few times at most.
[[gnu::noinline]] void growBy(std::vector<Slot>& v) {
  // An empty vector gets 64 slots, 64 grows to 128 and 128 to 192; 1,000 would give 1,280 and is
  // capped at the block's 1,024. The size() + 1 below makes sure that at least one more slot fits.
  std::size_t want = std::min<std::size_t>(BlockRows, (v.size() + v.size() / 4 + 64) & ~std::size_t(63));
  v.reserve(std::max(want, v.size() + 1));
}

inline void growVals(std::vector<Slot>& v) {
  if (v.size() == v.capacity()) growBy(v);
}

// Growth for a slot appended at row r of its block (0..1,023), as loads append: past the first 64 slots the
// block's density so far sizes it for the rest, so that a column loaded in order moves its slots once at most
// rather than at every quarter.
[[gnu::noinline]] void growForRow(std::vector<Slot>& v, std::int64_t r) {
  if (v.size() < 64) return growBy(v);
  // Scales the count so far up to the whole block: 100 slots with the next at row 199 give 101 *
  // 1024 / 200 = 517, rounded up to 576. The quarter below is a floor, so that a low estimate does
  // not lead to a move every few slots.
  std::size_t expect = (v.size() + 1) * std::size_t(BlockRows) / std::size_t(r + 1);
  std::size_t want = std::min<std::size_t>(BlockRows, (expect + 63) & ~std::size_t(63));
  v.reserve(std::max(want, v.size() + v.size() / 4));
}

}  // namespace

// Room for n more slots appended up to row r of their block (0..1,023), as growForRow sizes it for one: a run of
// formulas stored at once moves the block's slots once at most too.
void growForRows(std::vector<Slot>& v, std::size_t n, std::int64_t r) {
  // The n coming slots count towards the density: 300 slots into an empty block, the last at row
  // 599, give 300 * 1024 / 600 = 512. Taking size into the maximum makes the room enough for all n
  // whatever the estimate.
  const std::size_t size = v.size() + n;
  const std::size_t expect = size * std::size_t(BlockRows) / std::size_t(r + 1);
  const std::size_t want = std::min<std::size_t>(BlockRows, (expect + 63) & ~std::size_t(63));
  v.reserve(std::max({want, size, v.size() + v.size() / 4}));
}

CellStore::Found CellStore::slotFor(Addr a) {
  if (auto f = find(a)) return *f;
  return newSlot(a);
}

CellStore::Found CellStore::newSlot(Addr a) {
  // Marks the row first, then inserts at the number of stored rows before it: with rows 3, 7 and
  // 20 stored, row 10 goes to position 2 and row 20's slot moves to 3. Until the insert, bits and
  // vals disagree by one. References and positions taken earlier in this block may be stale
  // afterwards.
  RowBlock* blk = stored_.mark(a);
  std::uint32_t pos = blk->index(a.Row & 1023);
  auto& v = blk->vals;
  growVals(v);
  v.insert(v.begin() + pos, Slot{});
  return {blk, pos};
}

const CellStore::AppendCursor* CellStore::cursorFor(Addr a) const {
  // The cast turns a negative column into a huge one, so a single comparison rejects both ends.
  if (a.Row < 0 || std::uint64_t(a.Col) >= cursors_.size()) return nullptr;
  const AppendCursor& k = cursors_[std::size_t(a.Col)];
  // The block pointers are good only at the epochs they were taken at. epochs() adds 1, so a
  // cursor not aimed yet, with epoch 0, fails here and its null pointers are not followed.
  if (k.b != (a.Row >> 10) || k.epoch != epochs()) return nullptr;
  // No stored row at or after r: the slot goes last, and the address is neither stored nor filled.
  if (k.s->index(a.Row & 1023) != std::uint32_t(k.s->n)) return nullptr;
  return &k;
}

bool CellStore::appendSlot(Addr a, const Slot& s) {
  const AppendCursor* k = cursorFor(a);
  // f is null when the column's block had no filled row as the cursor was aimed, for example after
  // formatted blanks. A slot that counts as filled is then refused, and setSlot marks it the long
  // way and aims the cursor again.
  if (!k || (s.kind != 0 && !k->f)) return false;
  RowBlock& sb = *k->s;
  if (sb.vals.size() == sb.vals.capacity()) growForRow(sb.vals, a.Row & 1023);
  // The end of vals is the right position because cursorFor found no stored row at or after this
  // one.
  sb.vals.push_back(s);
  stored_.markIn(a, sb);
  if (s.kind != 0) {
    filled_.markIn(a, *k->f);
    if (k->f->stats) touch(a);
  }
  return true;
}

void CellStore::aimCursor(Addr a) {
  auto c = std::size_t(a.Col);
  if (c >= cursors_.size()) cursors_.resize(c + 1);
  std::int64_t b = a.Row >> 10;
  // Both pointers and the epochs are read together, so setSlot calls this after its marks. The
  // filled block may be null; appendSlot tests for that.
  cursors_[c] = AppendCursor{stored_.block(a.Col, b), filled_.block(a.Col, b), b, epochs()};
}

// Passes no owned record, so the contents are moved into a new one only if the cell has to stay
// rich.
void CellStore::set(Addr a, Cell&& c) { place(a, &c, nullptr); }

void CellStore::set(Addr a, std::unique_ptr<Cell> c) {
  // The pointer is taken in a statement of its own: arguments may be evaluated in any order, and
  // in a single call c could be moved from before get() ran.
  Cell* p = c.get();
  place(a, p, std::move(c));
}

// Decides the form of a cell: plain slot first, then shaped, else a rich record. A new address
// starts from a zero slot, whose release gives up nothing.
void CellStore::place(Addr a, Cell* c, std::unique_ptr<Cell> owned) {
  Found f = slotFor(a);
  Slot old = f.slot();
  countPivot(a, isPivot(old), c->derived);
  // Read now because the record may be moved away below, leaving c's input in an unknown state.
  bool nowFilled = !c->Input.empty();
  // Packed before anything is released, so that a string or shape the old and the new slot share keeps its entry.
  std::optional<Slot> packed = plainSlot(*c);
  if (!packed) packed = shapedSlot(a, *c);
  if (packed) {
    releaseSlot(old);
    f.slot() = *packed;
  } else {
    if (!owned) owned = std::make_unique<Cell>(std::move(*c));
    if (old.kind == SlotRich) {
      // Rich over rich keeps the entry and the slot as they are and swaps the record alone. The
      // old record dies here, and with it every pointer to it.
      rich_[old.ref].c = std::move(owned);
    } else {
      releaseSlot(old);
      std::uint32_t i = addRich(a, std::move(owned));
      f.slot() = Slot{0, i, 0, SlotRich, 0};
    }
  }
  filledAs(a, filled_.has(a), nowFilled);
  touch(a);
}

void CellStore::setSlot(Addr a, std::uint32_t ref, std::uint16_t look, std::uint8_t kind, std::uint8_t dec,
                        double num) {
  // Tries the cheapest way first: append through the cursor, then insert at a new address, then
  // overwrite. The last two look the address up again, as a refusal by the cursor does not tell
  // whether a slot is there.
  if (appendSlot(a, Slot{num, ref, look, kind, dec})) return;
  if (!stored_.has(a)) {
    // A new address, the loaders' road: nothing to give up, not filled before, and only a filled block that
    // already carries totals needs telling.
    Found f = newSlot(a);
    f.slot() = Slot{num, ref, look, kind, dec};
    if (kind != 0) {
      RowBlock* fb = filled_.mark(a);
      if (fb->stats) touch(a);
    }
    // Aims the cursor at this block, so that the next rows of a load in order can be appended
    // without lookups.
    aimCursor(a);
    return;
  }
  setSlotAt(a, *find(a), ref, look, kind, dec, num);
}

void CellStore::setSlotAt(Addr a, Found f, std::uint32_t ref, std::uint16_t look, std::uint8_t kind,
                          std::uint8_t dec, double num) {
  Slot old = f.slot();
  countPivot(a, isPivot(old), false);
  // The caller already holds a reference for the new slot's string, so releasing the old slot
  // first cannot free a text that both share.
  releaseSlot(old);
  f.slot() = Slot{num, ref, look, kind, dec};
  filledAs(a, filled_.has(a), kind != 0);
  touch(a);
}

void CellStore::Delete(Addr a) {
  auto f = find(a);
  if (!f) return;
  touch(a);
  Slot old = f->slot();
  countPivot(a, isPivot(old), false);
  if (filled_.has(a)) filled_.unmark(a);
  // The slot is erased while its row is still marked, as f's block and position were found in that
  // state. `old` is a copy, so what it held can still be released once the slot is gone.
  f->b->vals.erase(f->b->vals.begin() + f->pos);
  stored_.unmark(a);
  releaseSlot(old);
}

void CellStore::filledAs(Addr a, bool was, bool now) {
  if (now && !was) filled_.mark(a);
  if (was && !now) filled_.unmark(a);
}

// Gives up what the slot refers to but leaves the slot and its bits as they are; the caller must
// overwrite or erase it, or a second release would follow. Switching on the base kind treats
// flagged slots like plain ones, and a ref of 0 names no string.
void CellStore::releaseSlot(const Slot& s) {
  switch (s.base()) {
    case SlotNumber:
    case SlotBool:
    case SlotText:
    case SlotError:
      if (s.ref != 0) strs_.release(s.ref);
      break;
    case SlotRich:
      rich_[s.ref] = RichCell{};
      richFree_.push_back(s.ref);
      // A store whose records all went (its formulas shaped again) keeps no list of free entries to walk.
      if (richFree_.size() == rich_.size()) {
        std::vector<RichCell>().swap(rich_);
        std::vector<std::uint32_t>().swap(richFree_);
      }
      break;
    case SlotShaped:
      releaseShape(s.ref);
      break;
    default:
      break;
  }
}

// Entries may move when the list grows, but the records sit behind their own pointers and stay
// where they are. The address is kept beside the record so that a walk over rich_ need not look
// for its slot.
std::uint32_t CellStore::newRich(Addr a, std::unique_ptr<Cell> c) const {
  if (!richFree_.empty()) {
    std::uint32_t i = richFree_.back();
    richFree_.pop_back();
    rich_[i] = RichCell{std::move(c), a};
    return i;
  }
  rich_.push_back(RichCell{std::move(c), a});
  return std::uint32_t(rich_.size() - 1);
}

// --- Accounting ------------------------------------------------------------------------------------------------

std::int64_t cellSize(const Cell& c) {
  auto n = std::int64_t(c.Input.size());
  bool literal = c.expr.Is<formula::Num>() || c.expr.Is<formula::Bool>();
  // A leading sign alone does not make a formula: with '+' or '-' the tree must be more than a
  // bare number or boolean. "=A1+1" with its tree costs 17 * 5 + 512 = 597, while a two-character
  // entry that is no formula costs 258.
  bool formulaEntry =
      !c.Input.empty() && (c.Input[0] == '=' || ((c.Input[0] == '+' || c.Input[0] == '-') && c.expr && !literal));
  if (c.expr && formulaEntry) return 17 * n + 512;
  return n + 256;
}

std::int64_t CellStore::size() const {
  // Strings count once however many slots share them, and a shaped slot adds nothing beyond its
  // 20. Free rich entries hold no record and are skipped.
  std::int64_t total = 20 * len() + strs_.bytes();
  for (const RichCell& r : rich_)
    if (r.c) total += cellSize(*r.c);
  return total;
}

// --- Invariants ------------------------------------------------------------------------------------------------

std::string CellStore::check() const {
  // The indexes are checked first because the walk below finds its slots through them.
  if (auto e = stored_.check(); !e.empty()) return "stored: " + e;
  if (auto e = filled_.check(); !e.empty()) return "filled: " + e;
  if (auto e = strs_.check(); !e.empty()) return e;
  std::vector<std::uint32_t> strRefs(strs_.entries(), 0);
  std::vector<int> richSeen(rich_.size(), 0);
  std::vector<std::uint32_t> shapeUses(shapes_.size(), 0);
  std::int64_t pivots = 0;
  std::string err;
  // Records the first fault and gives false, which stops the walk; the walk's own result is not
  // used, err is read after it.
  auto fail = [&](Addr a, std::string_view what) {
    err = fmt::format("{}: {}", a.String(), what);
    return false;
  };
  anyKeysIn({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, [&](Addr a) {
    auto f = find(a);
    if (!f) return fail(a, "walked but not found");
    // Tested before the slot is read: its position is counted from the bits and could lie past the
    // end of a vals that is too short.
    if (f->b->vals.size() != std::size_t(f->b->n)) return fail(a, "block vals do not match its bits");
    const Slot& s = f->slot();
    std::uint8_t flags = s.kind & 0xC0;
    if (s.base() > SlotShaped) return fail(a, "bad base kind");
    if (flags == 0xC0) return fail(a, "both flags");
    if (s.base() == SlotError && !flags) return fail(a, "error slot without a flag");
    if (s.base() == SlotRich && flags) return fail(a, "rich slot with a flag");
    if (s.base() == SlotShaped && flags) return fail(a, "shaped slot with a flag");
    if (s.look != 0 && s.look >= looks_.size()) return fail(a, "look out of range");
    // A dec has a meaning on shaped slots and on unflagged numbers whose input is rebuilt from the
    // value (ref 0); anywhere else it must be 0.
    if (s.dec != 0 && s.base() != SlotShaped && (s.base() != SlotNumber || s.ref != 0 || flags))
      return fail(a, "dec on a slot without one");
    if (isPivot(s)) {
      ++pivots;
      if (!pivotArea_.Contains(a)) return fail(a, "pivot output outside the pivot area");
    }
    bool filled = filled_.has(a);
    switch (s.base()) {
      case SlotRich: {
        if (s.ref >= rich_.size() || !rich_[s.ref].c) return fail(a, "rich index to a free entry");
        if (rich_[s.ref].a != a) return fail(a, "rich entry of another address");
        // The count is raised as it is tested, so the second slot naming the same entry fails: a
        // record belongs to one slot.
        if (richSeen[s.ref]++) return fail(a, "rich entry shared");
        if (filled != !rich_[s.ref].c->Input.empty()) return fail(a, "filled bit does not match the input");
        break;
      }
      case SlotShaped: {
        if (s.ref >= shapes_.size() || shapes_[s.ref].uses == 0) return fail(a, "shaped slot of a free shape");
        ++shapeUses[s.ref];
        // While dec is 1 there is no value yet, so num must be 0. With ShapedError, num is an
        // index into ShapedErrors and must be whole and within its range.
        if (s.dec > ShapedError || (s.dec == 1 && s.num != 0) ||
            (s.dec == ShapedError && (s.num < 0 || s.num >= double(std::size(ShapedErrors)) || s.num != std::trunc(s.num))))
          return fail(a, "shaped slot with a bad value mark");
        if (!lookOf(s).Auto.IsZero()) return fail(a, "shaped slot with an automatic format");
        if (!filled) return fail(a, "shaped slot not filled");
        const StoreShape& sh = shapes_[s.ref];
        if (!sh.code || sh.code->steps.empty()) return fail(a, "shape without code");
        std::string text;
        // The input must fit the fixed buffer of inputIn, so it may be at most 399 bytes long at
        // this very address.
        if (!formula::ShapeText(sh.key, a, text) || text.size() >= inputBuf) return fail(a, "shape gives no input here");
        break;
      }
      case SlotBlank:
        if (s.ref != 0 || s.num != 0) return fail(a, "blank slot with content");
        if (!flags && filled) return fail(a, "plain blank filled");
        break;
      default:
        // Numbers, booleans, texts and errors share this branch. Each ref met is tallied, to be
        // compared with the table's counts after the walk.
        if (s.ref != 0) {
          if (s.ref >= strRefs.size() || strs_.refs(s.ref) == 0) return fail(a, "reference to a free string");
          ++strRefs[s.ref];
        } else if (s.base() == SlotText || s.base() == SlotError) {
          return fail(a, "text without a string");
        }
        if (!flags && !filled) return fail(a, "value not filled");
    }
    return true;
  });
  // Must come before the tallies are compared: a walk that was stopped has counted part of the
  // slots only.
  if (!err.empty()) return err;
  // The counts must match exactly: one too high keeps a text for good, one too low frees it while
  // a slot still names it.
  for (std::size_t i = 1; i < strRefs.size(); ++i)
    if (strRefs[i] != strs_.refs(std::uint32_t(i)))
      return fmt::format("string {} {}: {} references, count {}", i, Quote(strs_.str(std::uint32_t(i))), strRefs[i],
                         strs_.refs(std::uint32_t(i)));
  for (std::size_t i = 0; i < rich_.size(); ++i) {
    bool free = std::find(richFree_.begin(), richFree_.end(), i) != richFree_.end();
    // Each entry must either hold a record or be on the free list; both at once or neither is a
    // fault.
    if (bool(rich_[i].c) == free) return fmt::format("rich entry {}: live and free disagree", i);
    if (rich_[i].c && !richSeen[i]) return fmt::format("rich entry {} not referenced", i);
  }
  if (pivots != pivots_) return fmt::format("pivots {} != {}", pivots_, pivots);
  std::size_t shaped = 0, indexed = 0;
  for (std::size_t i = 0; i < shapes_.size(); ++i) {
    bool free = std::find(shapeFree_.begin(), shapeFree_.end(), i) != shapeFree_.end();
    if ((shapes_[i].uses == 0) != free) return fmt::format("shape {}: live and free disagree", i);
    if (shapes_[i].uses != shapeUses[i])
      return fmt::format("shape {}: {} slots, count {}", i, shapeUses[i], shapes_[i].uses);
    shaped += shapeUses[i];
    if (free) continue;
    // Several shapes may share one code, so this one is looked for among all entries under that
    // code.
    auto [lo, hi] = shapeIdx_.equal_range(shapes_[i].code.get());
    if (std::none_of(lo, hi, [&](const auto& e) { return e.second == i; }))
      return fmt::format("shape {} not indexed by its code", i);
    ++indexed;
  }
  if (shaped != shapedLive_) return fmt::format("shaped slots {} != {}", shapedLive_, shaped);
  // Every live shape was found in the index, so equal sizes mean that no entry of a freed shape is
  // left over.
  if (indexed != shapeIdx_.size()) return "shape index differs from the live shapes";
  if (shapeKeys_.size() != indexed) return "shape keys differ from the live shapes";
  for (const auto& [key, i] : shapeKeys_)
    if (i >= shapes_.size() || shapes_[i].uses == 0 || shapes_[i].key != key) return "shape key of another shape";
  // Filled addresses are stored, and cached totals agree with a fresh scan (same order, so exactly).
  bool ok = true;
  for (std::int32_t c : filled_.colsIn(0, formula::MaxCols - 1)) {
    const ColIndex* ci = filled_.col(c);
    for (std::int32_t b : ci->ids) {
      const RowBlock& blk = *ci->blocks[std::size_t(b)];
      for (std::size_t w = 0; w < BlockWords && ok; ++w) {
        std::uint64_t bits = blk.bits[w];
        for (; bits; bits &= bits - 1) {
          // The row is put together from block, word and bit: block 2, word 3, bit 5 is 2048 + 192
          // + 5 = 2245.
          Addr a{c, std::int64_t(b) * BlockRows + std::int64_t(w) * 64 + std::countr_zero(bits)};
          if (!stored_.has(a)) return fail(a, "filled but not stored"), err;
        }
        // A word's totals are compared only when its ok bit is set; without it the cached numbers
        // may be out of date by design.
        if (blk.stats && (blk.stats->ok >> w & 1)) {
          WordStats fresh;
          scanWord(blk, c, b, w, ~std::uint64_t(0), fresh);
          if (!(fresh == blk.stats->words[w])) return fmt::format("column {} block {} word {}: stale totals", c, b, w);
        }
      }
      // The block total is rebuilt word by word and then added up, not in one run over the rows:
      // floating-point sums depend on how they are grouped, and the comparison is exact.
      if (blk.stats && blk.stats->totalOK) {
        WordStats fresh;
        for (std::size_t w = 0; w < BlockWords; ++w) {
          WordStats ws;
          scanWord(blk, c, b, w, ~std::uint64_t(0), ws);
          fresh.add(ws);
        }
        if (!(fresh == blk.stats->total)) return fmt::format("column {} block {}: stale block total", c, b);
      }
    }
  }
  return {};
}

}  // namespace qel::sheet
