#pragma once
// The cell store: every cell of one sheet.
//
// Workload: from a few cells to a few million per sheet, nearly all of them plain typed numbers, booleans and
// short texts in dense columns, with a small share of formulas, notes and other cells that need the full record.
// Reads dominate by far (the evaluator, the renderer, exports and statistics read cells thousands of times per
// change), then bulk writes (file loading, paste, fill, recalculation of spills and pivots). So a plain cell is a
// 16-byte `Slot` inside the occupancy block of its column (occupancy.h), at the position its prefix count gives:
// no allocation of its own, and a read is two list lookups, a mask and a popcount. Strings and looks (format plus
// style) are interned per store so that a slot only carries small indexes; equal texts share one entry. Cells that
// do not pack are rich: a full `Cell` record owned by the store, which the slot indexes.
//
// A slot, by field: `num` the number (1 or 0 for a boolean); `ref` for a number or boolean 0 when the input text
// is rebuilt from the value, else the string index of the typed input; for a text the string index of the text
// (also its input); for an error the string index of its text; for a rich slot the index of its rich entry;
// `look` the look index (0 the default look); `kind` its base kind (SlotBlank .. SlotError) plus at most one flag
// (SlotDerived, SlotSpilled; a rich slot is exactly SlotRich and its Cell carries the flags); `dec` for an
// unflagged number with ref 0: 0 when the input is the shortest plain text of num, d > 0 when it is num with
// exactly d - 1 decimals.
//
// A shaped slot (SlotShaped) is a formula cell of a shape the store knows (`StoreShape`: the shape key, the tree
// parsed at one of its cells, and the compiled code that holds at every cell of it) and keeps no record: `ref` is
// the shape's index, `num` the number the formula gave, `dec` 1 while it has given none yet (the value is empty)
// and 0 once it has, `look` the cell's own format and style (never an automatic format). Its input, tree, refs and
// code are rebuilt from the shape and the slot's address. Only formulas the code computes take one: arithmetic
// over numbers and single cells, exact lookups into fixed tables, fixed cells of other sheets; no names, nothing
// volatile; a formula whose result is no number, or brings a format, is a rich record. Its fixed ranges and other
// sheets' references are the shape's (`StoreShape::ranges`, `xrefs`), the same at every cell of it.
//
// Ownership. The store owns its slots, strings, looks and rich records.
//   * `set` with a Cell that packs keeps nothing of it. A Cell that stays rich becomes the store's: `set(a,
//     unique_ptr)` keeps that very record; `set(a, Cell&&)` moves it into a record of the store's.
//   * The live record: `richAt`, `peek` (for a rich slot), `get` (for a rich slot), `richCells`. Callers may change
//     it in place (recalculation writes its Value, then calls `changed`). It stays valid until its address is
//     written or deleted.
//   * `richAt` of a shaped slot makes its record first (`own`): the slot turns rich, with the same input, value,
//     look, tree and code, so whoever holds or changes the record finds it live. `richCells` visits only records
//     that exist: a walk that must see every formula walks the shaped slots too (`shapedCells`), or owns them all
//     first (`ownAll`). Nothing that only reads a formula needs its record: `get` builds a copy, `shapedAt` gives
//     the shape, `shapedRefs` the cells it reads, `recordAt` the record only where one exists.
//   * A copy: `get` for a packed or shaped slot (built into the caller's scratch record), `view`, `viewAt`,
//     `derivedOf`. Changing it changes nothing in the store.
//
// Stored and filled: an address is stored when it holds a slot of any kind (formatted blank cells included) and
// filled when its input is not empty (or it is a spilled value that is not blank, or a ready slot whose kind byte
// is not zero). Walks visit stored cells; counts and statistics speak of filled cells.
//
// The store knows nothing of formulas, dependencies, recalculation or undo; it reports no errors. Preconditions:
// addresses given to writes lie inside the grid. One task uses a store at a time.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "formula/shape.h"
#include "sheet/store/cell.h"
#include "sheet/store/occupancy.h"
#include "sheet/store/style.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// Slot kinds (the low six bits) and flags.
enum : std::uint8_t {
  SlotBlank = 0,
  SlotNumber = 1,
  SlotBool = 2,
  SlotText = 3,
  SlotRich = 4,
  SlotError = 5,  // only with a flag
  SlotShaped = 6,  // a formula of a known shape, without a record; never with a flag
  SlotDerived = 0x40,  // pivot output
  SlotSpilled = 0x80,  // a member of a spilled array
};

// A cell's look: its own number format, its style, and the automatic format a formula result or spilled array
// brings (zero for typed cells). Compared field by field.
struct Look {
  value::Format f;
  sheet::Style st;
  value::Format Auto;
  bool operator==(const Look&) const = default;
};

struct LookHash {
  std::size_t operator()(const Look& l) const;
};

// Interned strings with reference counts. Index 0 is reserved and never handed out; freed indexes are reused last
// freed first. Texts are stored once, in a deque whose elements never move, so a reference str gives stays valid
// until its entry is freed. The lookup is a flat open-addressed table of (hash, index) pairs probed linearly: one
// cache line per lookup at most fill, where a node-based map walked a chain of separately allocated nodes.
class StrTable {
 public:
  // One more reference to the text's entry, making it (count 1) when new; never 0.
  std::uint32_t add(std::string_view text);
  // The hash the table files a text under; pure, so any thread may work it out ahead of addAll.
  static std::uint32_t hash(std::string_view text);
  // add for many texts at once, each with its hash and its number of new references (1 or more): out[i] is the
  // entry of texts[i]. The index is grown once for all of them and each text's bucket fetched ahead of its turn,
  // so a piece of mostly new texts waits for memory once rather than once per text.
  void addAll(std::span<const std::string_view> texts, std::span<const std::uint32_t> hashes,
              std::span<const std::uint32_t> uses, std::span<std::uint32_t> out);
  // One reference less; at zero the entry is freed.
  void release(std::uint32_t i);
  const std::string& str(std::uint32_t i) const { return strs_[i]; }
  std::uint32_t refs(std::uint32_t i) const { return refs_[i]; }
  // The sum over live strings of their length plus 64.
  std::int64_t bytes() const { return bytes_; }
  // Number of entries, free ones and the reserved 0 included.
  std::size_t entries() const { return strs_.size(); }
  std::string check() const;

 private:
  struct Bucket {
    std::uint32_t hash = 0;
    std::uint32_t idx = 0;  // 0: empty
  };
  // The bucket holding text, or the empty bucket where it would go.
  std::size_t probe(std::string_view text, std::uint32_t h) const;
  void grow();
  // The entry of a text whose bucket probe gave, given n more references.
  std::uint32_t addAt(std::size_t at, std::string_view text, std::uint32_t h, std::uint32_t n);

  std::deque<std::string> strs_;
  std::vector<std::uint32_t> refs_;
  std::vector<Bucket> index_;  // a power of two in size, at most half full; empty until the first add
  std::size_t live_ = 0;
  std::vector<std::uint32_t> free_;
  std::int64_t bytes_ = 0;
};

// A formula shape a store's shaped slots share. The code holds at every cell of the shape; the tree was parsed at
// `at` and is moved to a cell by the cell's distance from it.
struct StoreShape {
  std::string key;  // the shape key (formula/shape.h), from which ShapeText rebuilds each cell's input
  formula::Node tree;
  formula::Addr at;
  std::shared_ptr<const formula::Code> code;
  std::uint32_t uses = 0;  // the shaped slots of this shape; 0 for a free entry
  formula::ShapePattern pattern;  // the key taken apart, for the cells a load places by it
  // The ranges of the sheet and the references to other sheets every cell of the shape reads: all fixed, so the
  // same at each of its cells (a lookup's table, a rate on another sheet).
  RareList<formula::Rect> ranges;
  RareList<XRef> xrefs;
};

// Range statistics: the sum of the numbers, the number of filled cells, the number of numbers.
struct Stats {
  double Sum = 0;
  std::int64_t Count = 0;
  std::int64_t Nums = 0;
  // Count one filled cell's value: a number also adds to Nums and Sum; every other kind to Count only.
  void add(const value::Value& v);
  bool operator==(const Stats&) const = default;
};

// One column of a block walk: the caller fills col; the walk looks up b.
struct ColBlock {
  std::int64_t col = 0;
  RowBlock* b = nullptr;
};

using KeyVisit = FnRef<bool(Addr)>;
using CellVisit = FnRef<bool(Addr, const Cell&)>;

// --- Conversions of typed text (also the file reader's fast path) ----------------------------------------------

// The quick test of a plain decimal text: one optional "-", no leading zero before a digit, digits with at most
// one inner ".", at most 15 significant digits and fewer than 40 decimals. Gives the slot's dec (the number of
// decimals plus 1 when a decimal part ends in 0, else 0), or none.
std::optional<std::uint8_t> plainForm(std::string_view text);
// What plainForm reads of a plain decimal text in its one pass: the slot's dec, and the digits without the point
// (exact in an integer: at most 15 of them are significant) with the count of decimals.
struct PlainDigits {
  std::uint8_t dec = 0;
  std::int64_t digits = 0;
  std::size_t decimals = 0;
};
std::optional<PlainDigits> plainDigits(std::string_view text);
// plainForm, and the text reads as exactly x.
std::optional<std::uint8_t> plainDec(std::string_view text, double x);
// The dec that rebuilds `text` from x: plainDec, else 0 when x's shortest plain text is the text, else the
// count of decimals plus 1 when x written with that many decimals is the text (fewer than 40); none otherwise.
std::optional<std::uint8_t> numDec(std::string_view text, double x);
// "TRUE" or "FALSE".
std::string_view boolText(bool b);

// A cell's value read where the store keeps it: the text is the store's own, valid until the cell changes.
struct ValueView {
  value::Kind Kind = value::KindEmpty;
  double Num = 0;
  std::string_view Str;
};

class CellStore {
 public:
  CellStore() = default;
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;
  CellStore(CellStore&&) = default;
  CellStore& operator=(CellStore&&) = default;

  // --- Point queries: none allocates, except get for a packed slot and values of long texts ---

  struct Found {
    RowBlock* b = nullptr;
    std::uint32_t pos = 0;
    Slot& slot() const { return b->vals[pos]; }
  };
  // The slot at the address: its block and position in vals.
  std::optional<Found> find(Addr a) const {
    if (a.Row < 0) return std::nullopt;
    RowBlock* blk = stored_.block(a.Col, a.Row >> 10);
    std::int64_t r = a.Row & 1023;
    if (!blk || !blk->test(r)) return std::nullopt;
    return Found{blk, blk->index(r)};
  }
  // The cell at the address: the live rich record, or a transient copy built into `scratch`; null without a slot.
  const Cell* get(Addr a, Cell& scratch) const;
  struct Peek {
    Cell* cell = nullptr;  // the live rich record, else null
    value::Value value;    // the packed value; empty for a rich slot (read cell->Value) and without a slot
    bool stored = false;
  };
  Peek peek(Addr a) const;
  // The rich cell's Value or the packed value; empty without a slot.
  value::Value value(Addr a) const;
  // The same value without a copy; empty without a slot and for a shaped formula not computed yet.
  ValueView valueView(Addr a) const;
  bool has(Addr a) const { return stored_.has(a); }
  bool filledAt(Addr a) const { return filled_.has(a); }
  // The live rich record, or null for a packed slot or none; a shaped slot is made a record first (own).
  Cell* richAt(Addr a) const;
  // The live record without making one: null for a shaped slot too.
  Cell* recordAt(Addr a) const;
  // The shape of the shaped slot at the address, else null.
  const StoreShape* shapedAt(Addr a) const;
  // The cells the shaped slot at the address reads, in the order of its refs (as setExpr derives them); false,
  // leaving out alone, without a shaped slot there.
  bool shapedRefs(Addr a, InPlaceList<Addr>& out) const;
  // The references to other sheets of the formula at the address, its record's or its shape's; null for any other
  // cell.
  const RareList<XRef>* xrefsAt(Addr a) const;
  // Shaped slots stored.
  std::size_t shapedLive() const { return shapedLive_; }
  // Turns the shaped slot at a into a rich record with the same content and gives the record; null, changing
  // nothing, for any other slot. Reads see no change: only the form is the store's own business.
  Cell* own(Addr a) const;
  // own of every shaped slot.
  void ownAll();
  // Turns the record at a back into a shaped slot when it is a formula of a shape the store knows (or holds code
  // for its place) whose value is a number without an automatic format; false, changing nothing, otherwise. The
  // record goes: no pointer to it may be held.
  bool reshape(Addr a);
  // The shape entry i (a shaped slot's ref).
  const StoreShape& shape(std::uint32_t i) const { return shapes_[i]; }
  // Whether a shape in use reads another sheet: a walk for such readers skips a store where none does.
  bool shapesReadElsewhere() const;
  struct LookAt {
    value::Format f;
    sheet::Style st;
    bool stored = false;
  };
  // The cell's own format and style; zero values and not stored without a slot. The automatic one is autoAt.
  LookAt look(Addr a) const;
  // Whether the store holds exactly this cell here: no slot and null; the very rich record; or a packed slot that
  // the cell matches field for field.
  bool holds(Addr a, const Cell* c) const;
  // Whether `text` is the slot's input, without building it.
  bool inputIs(const Slot& s, std::string_view text) const;
  std::int64_t len() const { return stored_.len(); }
  std::int64_t filledLen() const { return filled_.len(); }
  std::optional<Rect> bounds(Addr from, Addr to) const { return stored_.bounds(from, to); }
  bool colScan(std::int64_t c, std::int64_t r0, std::int64_t r1, FnRef<bool(std::int64_t)> visit) const {
    return stored_.colScan(c, r0, r1, visit);
  }
  std::size_t colFill(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<Addr> out) const {
    return stored_.colFill(c, r0, r1, out);
  }
  const Occupancy& stored() const { return stored_; }
  const Occupancy& filled() const { return filled_; }

  // --- Writes ---

  // Stores the cell, packed when it packs, else rich (see Ownership above).
  void set(Addr a, Cell&& c);
  void set(Addr a, std::unique_ptr<Cell> c);
  // Whether setSlot at the address appends through its column's cursor: then the address holds no slot (and so
  // no rich record). False says nothing.
  bool appendsAt(Addr a) const { return cursorFor(a) != nullptr; }
  // Stores at an address that holds nothing a shaped slot of shape i, with no look and no value yet, when text is
  // the input the shape gives there; false, changing nothing, otherwise. For loaders that met the shape in a
  // neighbouring cell: no record, no parse.
  bool placeShaped(Addr a, std::uint32_t i, std::string_view text);
  // placeShaped at rows r0..r1 of column c, whose texts the caller has matched against shape i's key (the longest
  // of them longest bytes): down to the first row that holds a slot. The last row stored, r0 - 1 for none.
  std::int64_t placeShapedRun(std::int64_t c, std::int64_t r0, std::int64_t r1, std::uint32_t i, std::size_t longest);
  // Stores shaped slots of the live shape i, with the look and no value yet, at rows r0..r1 of column c, none of
  // which holds a slot: for a fill that checked the shape's text at both ends of the rows (a text grows with its
  // row number only, so it holds in between).
  void placeShapedRows(std::int64_t c, std::int64_t r0, std::int64_t r1, std::uint32_t i, std::uint16_t look);
  // Whether the slot at a is a record or a shaped slot: a formula, or a cell no packed write may overwrite blindly.
  bool richOrShaped(Addr a) const {
    auto f = find(a);
    return f && (f->slot().kind == SlotRich || f->slot().kind == SlotShaped);
  }
  // Writes the number a shaped slot's formula gave (found by find); the caller drops totals (changed). Touches the
  // slot alone, so workers may write the slots of their own cells at once.
  static void shapedValue(Found f, double v) {
    Slot& s = f.slot();
    s.num = v;
    s.dec = 0;
  }
  // Stores a ready slot. The caller interned the look (lookID) and holds one reference on the string ref names.
  // Never pivot output; filled exactly when kind is not 0.
  void setSlot(Addr a, std::uint32_t ref, std::uint16_t look, std::uint8_t kind, std::uint8_t dec, double num);
  // setSlot over the slot find gave at a, nothing stored or removed since: spares the lookups.
  void setSlotAt(Addr a, Found f, std::uint32_t ref, std::uint16_t look, std::uint8_t kind, std::uint8_t dec,
                 double num);
  // Removes the slot; nothing without one.
  void Delete(Addr a);
  // Moves every stored cell from row (column) `at` on by n lines, with both indexes and the addresses of rich
  // records, block by block; what Occupancy::shiftRows asks of the lines left or pushed is the caller's to clear
  // first. Not for a store holding pivot output. (storeshift.cpp)
  void shiftRows(std::int64_t at, std::int64_t n);
  void shiftCols(std::int64_t at, std::int64_t n);
  // Gives column c's rows r0..r1 new contents in one pass per block: rows[i] (ascending, within r0..r1) holds
  // slots[i], and filled lists the ascending rows of them that are filled; every other row of r0..r1 ends empty.
  // The slots keep their string and look references, so they must come from this store's column (moved, not
  // copied) and be neither rich nor flagged. (storeshift.cpp)
  void replaceRows(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<const std::int64_t> rows,
                   std::span<const Slot> slots, std::span<const std::int64_t> filled);
  // replaceRows in two halves (Occupancy::rebuildBits), the rows and the filled ones given as bits: the rebuilds
  // of several columns may run at once, a thread each; each install then runs on one thread with no rebuild under
  // way.
  struct RowsRebuilt {
    Occupancy::Rebuilt stored, filled;
  };
  RowsRebuilt rebuildBits(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<const std::uint64_t> rows,
                          std::span<const Slot> slots, std::span<const std::uint64_t> filled) const;
  void installRows(RowsRebuilt&& rb);
  // Columns filled on several threads at once (bulkcols.cpp): openCol readies column c, appendCol then appends to
  // it from any one thread while other threads append to other opened columns, and closeCols ends the round once
  // every append is done. openCol and closeCols run on one thread, with nothing else using the store meanwhile.
  void openCol(std::int64_t c);
  // Appends ready slots (as setSlot takes them: neither rich nor flagged, their string and look references held)
  // at ascending rows below every row column c stores, a block at a time; each filled when its kind is not 0.
  void appendCol(std::int64_t c, std::span<const std::int64_t> rows, std::span<const Slot> slots);
  void closeCols();
  // Gives back the room the blocks keep beyond their slots: what appends in many pieces, or cells loaded one by
  // one, leave over once a load ends. Nothing a reader sees changes.
  void fitRoom();
  // Marks the address in filled when now and not was; unmarks it when was and not now.
  void filledAs(Addr a, bool was, bool now);
  // Gives up what a slot holds: one string reference, or its rich entry.
  void releaseSlot(const Slot& s);
  std::uint32_t addRich(Addr a, std::unique_ptr<Cell> c) { return newRich(a, std::move(c)); }
  // The live record of rich entry i (an index addRich gave or a rich slot's ref).
  Cell* richEntry(std::uint32_t i) const { return rich_[i].c.get(); }
  // Tells rich entry i that its slot now stands at a: a move of whole rows that carries the slots along.
  void relocateRich(std::uint32_t i, Addr a) { rich_[i].a = a; }
  // Rich entries in use (the list without its free entries).
  std::size_t richLive() const { return rich_.size() - richFree_.size(); }
  // Rich entries, free ones included: every rich slot's ref lies below.
  std::size_t richEntries() const { return rich_.size(); }
  // The index of an interned look (0 for the default look), interning it while fewer than 65,536 exist; none
  // when the table is full.
  std::optional<std::uint16_t> lookID(const Look& l);
  const Look& lookOf(const Slot& s) const;
  std::size_t looks() const { return looks_.empty() ? 1 : looks_.size(); }
  StrTable& strs() { return strs_; }
  const StrTable& strs() const { return strs_; }

  // --- Conversions ---

  // The packing of a cell, interning its strings and look on the way; none when it must be rich.
  std::optional<Slot> plainSlot(const Cell& c);
  value::Value slotValue(const Slot& s) const;
  // The same value without a copy of its text (valid while the slot is).
  ValueView slotView(const Slot& s) const;
  std::string input(const Slot& s) const;
  // The same input without a copy: a view of the rich record's or the interned text, or of a number or boolean
  // written into buf; valid while the slot and buf are. Empty for a shaped slot, whose input needs its address.
  static constexpr std::size_t inputBuf = 400;
  std::string_view inputIn(const Slot& s, char (&buf)[inputBuf]) const;
  // inputIn of the slot at a: also a shaped slot's, rebuilt into buf (the store keeps no shaped input longer).
  std::string_view inputIn(Addr a, const Slot& s, char (&buf)[inputBuf]) const;
  // A new record from a slot: input, value, format and style; a number or boolean literal as the parsed entry of
  // an unflagged number or boolean; the automatic format and flags of a flagged one. Not for a shaped slot,
  // whose record depends on where it stands: viewAt.
  Cell view(const Slot& s) const;
  void viewInto(const Slot& s, Cell& out) const;
  // The record of the slot at a, any slot but a rich one: for a shaped slot also the tree (the shape's, at its
  // distance), refs and code.
  void viewAt(Addr a, const Slot& s, Cell& out) const;

  // --- Derived and spilled slots ---

  // The packing of a flagged (derived or spilled) cell; none when it must be rich.
  std::optional<Slot> derivedSlot(const Cell& c);
  // The flagged slot of a value (kinds by value::Kind); derived gives SlotDerived, else SlotSpilled.
  Slot derivedValue(value::Kind kind, std::string_view text, std::uint16_t look, bool derived, double num);
  // Writes one spilled value, keeping the cell's own format and style and setting the automatic format; false,
  // changing nothing, when a rich cell holds the address or the look table is full.
  bool setSpilled(Addr a, value::Kind kind, std::string_view text, double num, value::FormatKind autoKind,
                  std::int64_t decimals, std::string_view pattern);
  struct DerivedOf {
    value::Value value;
    Look look;
    std::uint8_t flags = 0;
  };
  DerivedOf derivedOf(Addr a) const;
  // SlotDerived, SlotSpilled or 0.
  std::uint8_t derivedAt(Addr a) const;
  value::Format autoAt(Addr a) const;
  bool isPivot(const Slot& s) const;
  void countPivot(Addr a, bool was, bool now);
  // Visits the addresses of pivot output, column by column; false when stopped.
  bool pivotKeys(KeyVisit visit) const;
  std::int64_t pivots() const { return pivots_; }
  Rect pivotArea() const { return pivotArea_; }

  // --- Walks (visitors give false to stop; a walk gives false when stopped) ---
  // A visitor may delete stored cells: one deleted before its turn is skipped; one added may or may not be seen.

  // Row-major: rows ascending, columns ascending within a row.
  bool keysIn(Addr from, Addr to, KeyVisit visit) const;
  bool inRange(Rect r, KeyVisit visit) const { return keysIn(r.From, r.To, visit); }
  // Column by column, rows ascending within a column; cheaper where order does not matter.
  bool anyKeysIn(Addr from, Addr to, KeyVisit visit) const;
  bool keys(KeyVisit visit) const;
  // get for each address of an address walk, visiting (address, cell); the cell is a transient copy for packed
  // slots, reused between visits.
  bool cellsOf(FnRef<bool(KeyVisit)> walk, CellVisit visit) const;
  bool all(CellVisit visit) const;
  bool valuesIn(Addr from, Addr to, FnRef<bool(std::int64_t, std::int64_t, const value::Value&)> visit) const;
  // The live rich records in index order, free entries skipped. Shaped slots have none: see shapedCells.
  bool richCells(FnRef<bool(Addr, Cell&)> visit) const;
  // The shaped slots, column by column, rows ascending, with their shapes; nothing when there are none. Unlike
  // the other walks, the visitor may change no slot (collect the addresses first).
  bool shapedCells(FnRef<bool(Addr, const StoreShape&)> visit) const;
  // shapedCells visiting (address, slot) without an indirect call a cell, for walks of every formula of a large
  // sheet.
  template <typename F>
  bool shapedSlots(F&& visit) const;
  // The stored slots of column c in rows r0..r1, rows ascending, without an indirect call a cell: visit(row, slot,
  // filled) gives false to stop; false when stopped. The visitor changes no slot.
  template <typename F>
  bool colSlots(std::int64_t c, std::int64_t r0, std::int64_t r1, F&& visit) const;
  // A stored block and where it stands: for walks shared out among threads a block at a time.
  struct BlockAt {
    std::int32_t col = 0;
    std::int32_t num = 0;
    RowBlock* blk = nullptr;
  };
  // Every stored block, column by column, blocks ascending.
  std::vector<BlockAt> blocks() const;
  // shapedSlots within one block, the visitor given each slot to write (a computed value: shapedValue).
  template <typename F>
  static bool shapedSlotsIn(const BlockAt& at, F&& visit);
  // The row-major walk of the listed columns inside block b, rows clipped to from's and to's rows.
  bool yieldBlock(std::span<ColBlock> cols, std::int64_t b, Addr from, Addr to, KeyVisit visit) const;
  // Writes the stored addresses of from..to in row-major order, beginning at start, until out is full; gives the
  // number written. A page walk continues from the address after the last one received.
  std::size_t rangeFill(Addr from, Addr to, Addr start, std::span<Addr> out) const;

  // --- Statistics ---

  // Drops the cached totals of the address's 64-row word (and of its block); call after changing a live record.
  void changed(Addr a) { touch(a); }
  // changed for the words of a column's block set in words (bit w: rows 64w..64w+63): touches that block alone, so
  // workers may each drop the totals of their own blocks.
  void changedWords(std::int64_t col, std::int64_t num, std::uint16_t words);
  // The statistics of from..to through the cached word and block totals.
  Stats rangeStats(Addr from, Addr to);
  // The statistics of from..to by a direct walk of its stored cells.
  Stats walkStats(Addr from, Addr to) const;
  // rangeStats for rectangles of more than 4,096 cells in a store of more than 16,384 cells, else walkStats.
  Stats statsIn(Addr from, Addr to);

  // --- Accounting ---

  // Bytes for the undo budget: 20 per stored cell, each rich record by the budget's rule, and the strings.
  std::int64_t size() const;

  // Every invariant of the store: both indexes, slot kinds and positions, string reference counts, rich entries,
  // the pivot count, and cached totals against a fresh count. The first broken one as text, empty when all hold.
  std::string check() const;

 private:
  // Per column, the blocks the last load into it used, so that cells arriving in row order are appended without
  // looking their blocks up again. Valid while both indexes stand at the epochs it was taken at.
  struct AppendCursor {
    RowBlock* s = nullptr;
    RowBlock* f = nullptr;
    std::int64_t b = -1;
    std::uint64_t epoch = 0;
  };
  // The slot at a, inserting a zero slot (and marking stored) when there is none.
  Found slotFor(Addr a);
  // A zero slot at an address that holds none, marking it stored.
  Found newSlot(Addr a);
  // setSlot for a new address below every stored row of its block, through the column's append cursor; false,
  // changing nothing, when the cursor cannot take it.
  bool appendSlot(Addr a, const Slot& s);
  // The column's cursor when it can take a slot at the address, else null.
  const AppendCursor* cursorFor(Addr a) const;
  void aimCursor(Addr a);
  void place(Addr a, Cell* c, std::unique_ptr<Cell> owned);
  void touch(Addr a);
  WordStats word(RowBlock& blk, std::int64_t col, std::int64_t b, std::size_t w);
  WordStats blockTotal(RowBlock& blk, std::int64_t col, std::int64_t b);
  void scanWord(const RowBlock& blk, std::int64_t col, std::int64_t b, std::size_t w, std::uint64_t mask,
                WordStats& into) const;
  bool richDerived(const Slot& s) const;
  // The shaped slot for a formula cell at a, taking a use of its shape (registering it when new); none when the
  // cell is no shaped formula or its shape cannot be kept.
  std::optional<Slot> shapedSlot(Addr a, const Cell& c);
  // Whether shape i is live and rebuilds a text of len bytes within inputIn's buffer.
  bool shapeTakes(std::uint32_t i, std::size_t len) const;
  // The shape of a formula cell at a, taking a use of it: by the cell's code when held is true (the code holds
  // for a), else by its shape key among the shapes the store knows; a new shape is made only from a cell with held
  // code.
  std::optional<std::uint32_t> shapeFor(Addr a, const Cell& c, bool held);
  void releaseShape(std::uint32_t i) const;
  std::uint32_t newRich(Addr a, std::unique_ptr<Cell> c) const;
  std::pair<value::Kind, double> kindNum(const Slot& s) const;

  struct RichCell {
    std::unique_ptr<Cell> c;
    Addr a;
  };

  Occupancy stored_;
  Occupancy filled_;
  StrTable strs_;
  std::vector<Look> looks_;
  std::unordered_map<Look, std::uint16_t, LookHash> lookIdx_;
  // Mutable: owning a shaped slot (richAt) changes the form of the store's content, never the content.
  mutable std::vector<RichCell> rich_;
  mutable std::vector<std::uint32_t> richFree_;
  mutable std::vector<StoreShape> shapes_;
  mutable std::vector<std::uint32_t> shapeFree_;
  // The live shapes by their code, which the cells of one shape share (a few shapes may share one code).
  mutable std::unordered_multimap<const formula::Code*, std::uint32_t> shapeIdx_;
  mutable std::size_t shapedLive_ = 0;
  // The live shapes by their key, one shape a key.
  mutable std::unordered_map<std::string, std::uint32_t> shapeKeys_;
  std::string key_;  // scratch for shape keys
  mutable std::string text_;  // scratch for rebuilt inputs
  std::int64_t pivots_ = 0;
  Rect pivotArea_;
  std::vector<AppendCursor> cursors_;
  std::uint64_t epochs() const { return stored_.epoch() + filled_.epoch() + 1; }
};

template <typename F>
bool CellStore::shapedSlotsIn(const BlockAt& at, F&& visit) {
  // The block's slots in order beside its bits, with no lookup per cell: the visitor changes no slot.
  RowBlock& blk = *at.blk;
  std::size_t k = 0;
  for (std::size_t w = 0; w < BlockWords; ++w)
    for (std::uint64_t bits = blk.bits[w]; bits; bits &= bits - 1, ++k) {
      Slot& s = blk.vals[k];
      if (s.kind != SlotShaped) continue;
      Addr a{at.col, std::int64_t(at.num) * BlockRows + std::int64_t(w) * 64 + std::countr_zero(bits)};
      if (!visit(a, s)) return false;
    }
  return true;
}

template <typename F>
bool CellStore::colSlots(std::int64_t c, std::int64_t r0, std::int64_t r1, F&& visit) const {
  const ColIndex* ci = stored_.col(c);
  r0 = std::max<std::int64_t>(r0, 0);
  if (!ci || r0 > r1) return true;
  const std::int64_t b0 = r0 / BlockRows, b1 = r1 / BlockRows;
  for (auto it = std::lower_bound(ci->ids.begin(), ci->ids.end(), std::int32_t(b0)); it != ci->ids.end() && *it <= b1;
       ++it) {
    const std::int64_t b = *it;
    const RowBlock& sb = *ci->blocks[std::size_t(b)];
    const RowBlock* fb = filled_.block(c, b);
    const std::int64_t lo = b == b0 ? r0 % BlockRows : 0, hi = b == b1 ? r1 % BlockRows : BlockRows - 1;
    const std::int64_t base = b * BlockRows;
    for (auto w = std::size_t(lo / 64); w <= std::size_t(hi / 64); ++w) {
      const std::uint64_t all = sb.bits[w];
      std::uint64_t bits = all & wordMask(std::int64_t(w), lo, hi);
      if (!bits) continue;
      // The rows of the mask are one run of the word, so the slots of its set bits follow each other in vals.
      const std::uint64_t before = (std::uint64_t(1) << std::countr_zero(bits)) - 1;
      std::uint32_t pos = sb.rank[w] + std::uint32_t(std::popcount(all & before));
      const std::uint64_t fw = fb ? fb->bits[w] : 0;
      for (; bits; bits &= bits - 1, ++pos) {
        const int bit = std::countr_zero(bits);
        if (!visit(base + std::int64_t(w) * 64 + bit, sb.vals[pos], ((fw >> bit) & 1) != 0)) return false;
      }
    }
  }
  return true;
}

template <typename F>
bool CellStore::shapedSlots(F&& visit) const {
  if (shapedLive_ == 0) return true;
  for (const BlockAt& at : blocks())
    if (!shapedSlotsIn(at, visit)) return false;
  return true;
}

// The undo budget's size of a full record: the input length plus 256; a formula entry with a parsed tree costs
// 17 times its input length plus 512.
std::int64_t cellSize(const Cell& c);

}  // namespace qel::sheet
