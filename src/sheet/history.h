#pragma once
// The undo history of a workbook: the step record, the history record, and their keys.
//
// Every change to the model happens inside one step (Workbook::change). While a step is open, each part of the
// model that is about to change saves its value from before the step first changed it (its pre-image) into the
// step, and every cell written is noted in the dirty list for recalculation. A part absent from a step (no entry,
// or an empty optional) was not changed. When the outermost change returns, the step is closed and filed:
// pre-images equal to the current state are dropped, an empty step is discarded, consecutive size-only steps are
// joined, and the undo stack is trimmed to 100 steps and a budget of 256 MiB of estimated memory (the newest step
// always stays).
//
// A restore writes a step back and builds its inverse from what it overwrites: undo files the inverse on the redo
// stack, redo files it back on the undo stack, and a trial rolled back throws it away. Every filed step, undo and
// redo is also appended to a short operation log with a rising sequence number, which followers read. In a
// shared history (a room of several authors), undo and redo take only the author's own steps and refuse one that
// another author's later step overlaps.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "sheet/features.h"
#include "sheet/store/historyimage.h"
#include "sheet/undopart.h"

namespace qel::sheet {

class Sheet;

namespace detail {
struct MovedValues;  // history_internal.h
}  // namespace detail

// A cell location across sheets, compared by sheet identity and address.
struct Loc {
  Sheet* s = nullptr;
  Addr a;
  bool operator==(const Loc&) const = default;
};

// How a caller describes a step it opens; undo and redo give back the Change of the step they took.
struct Change {
  std::string Label;
  Rect Focus;
  sheet::Sheet* Sheet = nullptr;
  bool Tabs = false;    // the sheet list changed
  bool Macros = false;  // the step changed the macro list and no cell content
  // The cells of Focus the step changed, when they are few and leave others of it untouched (accepting two cells
  // far apart); empty when the step changed Focus throughout or did not say. Filled in when the step is logged.
  std::vector<Addr> Cells;
};

struct ColKey {
  Sheet* s = nullptr;
  std::int64_t col = 0;
  bool operator==(const ColKey&) const = default;
};
struct RowKey {
  Sheet* s = nullptr;
  std::int64_t row = 0;
  bool operator==(const RowKey&) const = default;
};
// A subsystem's part of a sheet, or of the workbook when s is null.
struct PartKey {
  Sheet* s = nullptr;
  std::string key;
  bool operator==(const PartKey&) const = default;
};

}  // namespace qel::sheet

template <>
struct std::hash<qel::sheet::Loc> {
  std::size_t operator()(const qel::sheet::Loc& l) const noexcept {
    return std::hash<const void*>()(l.s) * 31 + std::hash<qel::formula::Addr>()(l.a);
  }
};
template <>
struct std::hash<qel::sheet::ColKey> {
  std::size_t operator()(const qel::sheet::ColKey& k) const noexcept {
    return std::hash<const void*>()(k.s) * 31 + std::hash<std::int64_t>()(k.col);
  }
};
template <>
struct std::hash<qel::sheet::PartKey> {
  std::size_t operator()(const qel::sheet::PartKey& k) const noexcept {
    return std::hash<const void*>()(k.s) * 31 + std::hash<std::string>()(k.key);
  }
};
template <>
struct std::hash<qel::sheet::RowKey> {
  std::size_t operator()(const qel::sheet::RowKey& k) const noexcept {
    return std::hash<const void*>()(k.s) * 31 + std::hash<std::int64_t>()(k.row);
  }
};

namespace qel::sheet {

// A snapshot of the sheet list: the order, every sheet's name, and the hidden tabs. It keeps the sheets alive, so
// a sheet a step removed stays reachable from that step.
struct SheetList {
  std::vector<std::shared_ptr<Sheet>> order;
  std::unordered_map<Sheet*, std::string> names;
  std::unordered_map<Sheet*, bool> hidden;  // true for each hidden tab; shown sheets have no entry
  bool operator==(const SheetList&) const = default;
};

// What an operation of the log did to the history's top.
enum class OpKind : std::int64_t { Edit = 0, Undo = 1, Redo = 2 };

// One entry of the operation log. Its Change fields are the step's label, focus and sheet (a live sheet record,
// perhaps removed from the workbook since), Tabs when the step holds a sheet list, and Macros when it holds a
// macro list and no cell content.
struct Op : Change {
  std::uint64_t Seq = 0;  // 1 for the first operation of a fresh history, each further one 1 more
  // The author of the filed step; for an undo or a redo, that of the step taken.
  std::int64_t Author = 0;
  OpKind Kind = OpKind::Edit;
};

// The newest entries of the operation log, oldest first. Once it holds its most, each new entry takes the place of
// the oldest and reuses its storage: an edit past the log's length writes its entry without allocating.
class OpLog {
 public:
  std::size_t size() const { return ring_.size(); }
  bool empty() const { return ring_.empty(); }
  // The i-th oldest entry.
  const Op& operator[](std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  // The entry to fill as the newest: a new one while fewer than most are kept, else the oldest.
  Op& next(std::size_t most) {
    if (ring_.size() < most) return ring_.emplace_back();
    Op& o = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    return o;
  }

 private:
  std::vector<Op> ring_;
  std::size_t head_ = 0;  // the oldest entry once the ring is full
};

// Why an undo or redo would be refused in a shared history: the later step of another author that overlaps.
struct Blocker {
  std::int64_t Author = 0;
  std::string Label;
  bool Blocked = false;
};

// The cell pre-images of a step, one per sheet, in the order the sheets were first kept. A step keeps few sheets,
// most often one, so a short list serves where a hash map would allocate a node and a bucket array per step;
// clearing it keeps its storage for the next step.
class SheetImages {
 public:
  using value_type = std::pair<Sheet*, Image>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  iterator find(const Sheet* s) {
    return std::find_if(list_.begin(), list_.end(), [s](const value_type& e) { return e.first == s; });
  }
  const_iterator find(const Sheet* s) const {
    return std::find_if(list_.begin(), list_.end(), [s](const value_type& e) { return e.first == s; });
  }
  bool contains(const Sheet* s) const { return find(s) != end(); }
  Image& at(const Sheet* s) { return checked(find(s))->second; }
  const Image& at(const Sheet* s) const { return checked(find(s))->second; }
  // The sheet's image and true when it was made here, empty; an iterator lasts until the next try_emplace.
  std::pair<iterator, bool> try_emplace(Sheet* s) {
    if (auto it = find(s); it != end()) return {it, false};
    // Made in place: a temporary image moved in and destroyed costs an edit's step more than the rest of its keep.
    list_.emplace_back(std::piecewise_construct, std::forward_as_tuple(s), std::forward_as_tuple());
    return {list_.end() - 1, true};
  }
  iterator erase(iterator it) { return list_.erase(it); }
  void clear() { list_.clear(); }

 private:
  template <typename It>
  It checked(It it) const {
    if (it == list_.end()) throw std::out_of_range("SheetImages::at");
    return it;
  }
  std::vector<value_type> list_;
};

// The rows of one sheet's rectangle put in another order (a sort), kept as the order and not as the cells it
// moved: 4 bytes a row where a pre-image would keep every cell. Restoring moves the content of row r.From.Row + k,
// in every column of r, to row r.From.Row + to[k]. Plain cells travel as the sheet's own slots, so their strings
// and looks stay the store's; a full record (a formula, a note) is taken out and put back, since a formula moved
// is rewritten and the rewriting cannot always be undone (a reference pushed off the grid stays lost): `records`
// holds the ones a restore puts back, whole, at the addresses restoring gives them.
struct RowMove {
  Sheet* s = nullptr;
  Rect r;
  std::vector<std::uint32_t> to;
  std::vector<std::pair<Addr, Cell>> records;
  // The step's pre-image of the sheet's cells shows them as the move left them, so a restore writes it back before
  // the rows move; otherwise after.
  bool imageFirst = true;
  // What the formulas of r showed in the state a restore of this move starts from, which they take back instead of
  // recalculating while the workbook's Version() is still `version`; null when nothing is kept.
  std::shared_ptr<detail::MovedValues> values;
  std::uint64_t version = 0;

  // Whether the row (of the sheet) changes place.
  bool moves(std::int64_t row) const {
    return row >= r.From.Row && row <= r.To.Row && to[std::size_t(row - r.From.Row)] != row - r.From.Row;
  }
  // The estimate: 4 a row, cellSize + 44 a record, 64 for the entry, and the estimate of the values kept.
  std::int64_t size() const;
  // The order that puts the rows back: back[to[k]] = k.
  static std::vector<std::uint32_t> inverse(std::span<const std::uint32_t> to);
};

// One undo or redo step.
struct Step {
  std::int64_t id = 0;                                     // the state id of the workbook after this step
  std::int64_t author = 0;                                 // 0: nobody in particular
  std::uint64_t seq = 0;                                   // the logged operation that filed it
  std::optional<std::unordered_map<Sheet*, bool>> shifts;  // sheets whose lines were inserted or deleted
  std::int64_t bytes = 0;                                  // estimated memory, fixed when pushed
  std::int64_t cellBytes = 0;                              // running estimate of the cell pre-images
  std::string label;
  Sheet* sheet = nullptr;  // the sheet the focus refers to
  Rect focus;

  SheetImages cells;
  std::unordered_map<ColKey, std::int64_t> widths;                  // 0: the default width
  std::optional<std::unordered_map<RowKey, std::int64_t>> heights;  // 0: automatic
  std::unordered_map<LineKey, LineFmt> lines;
  std::unordered_map<std::string, std::optional<Name>> names;  // none: the name did not exist
  std::unordered_map<Sheet*, ViewState> views;
  std::unordered_map<Sheet*, std::vector<Chart>> charts;
  std::unordered_map<Sheet*, std::optional<Pivot>> pivots;
  std::unordered_map<Sheet*, RulesState> rules;
  std::unordered_map<Sheet*, RegionState> regions;
  std::optional<SheetList> sheets;
  std::optional<Settings> settings;
  std::optional<std::vector<Macro>> macros;
  std::unordered_map<PartKey, PartRef> parts;  // null: the part did not exist
  std::vector<RowMove> moves;                  // at most one a sheet
  // Rows were put in another order here even where no row move is left: a later step's move joined into this one
  // becomes pre-images, and its formulas still show what they showed in the rows they left.
  bool reordered = false;

  // Sheets a pre-image refers to, kept alive with the step.
  std::vector<std::shared_ptr<Sheet>> pins;

  // Keeps the sheet alive for as long as the step refers to it.
  void pin(Sheet& s);
  // Records the sheet's cell at the address once: the sheet's image is made on first need (256 bytes), and the
  // cost the image reports is added to cellBytes.
  void keep(Sheet& s, Addr a);
  // Records every stored cell of the rectangle as keep would, column by column, when that leaves the sheet's image
  // in the store form, where the order of keeping shows nowhere; false, with nothing kept, when the image would stay
  // a short list, which the caller then fills cell by cell in its own order.
  bool keepRect(Sheet& s, Rect r);
  // The sheet's row move, or null.
  const RowMove* moveOf(const Sheet* s) const {
    auto it = std::find_if(moves.begin(), moves.end(), [s](const RowMove& m) { return m.s == s; });
    return it == moves.end() ? nullptr : &*it;
  }
  // Nothing is kept.
  bool empty() const;
  // Only widths and heights are kept, and no lines were inserted or deleted.
  bool sizeOnly() const;
  // The estimate of the step without the sheets it keeps alive: cellBytes + 64 per width, height, line, name and
  // view entry + 512, + 128 per saved chart + 64 per chart entry, + 256 per saved rule + 64 per rules entry,
  // + 256 per saved region + 64 per regions entry, + 128 per sheet of the saved sheet list, + the Bytes of each
  // saved part + 64 per parts entry, + the size of each row move.
  std::int64_t size() const;
  // The step holds a macro list and no cells, row moves, lines, names, charts, pivots, rules, regions, parts or
  // sheet list.
  bool macrosOnly() const;
  // The description undo, redo and the log give of the step.
  sheet::Change change() const;
  // The same written over c, every field of it: the log's oldest entry, reused, keeps its storage.
  void changeInto(sheet::Change& c) const;

  // Empties the step for reuse as a fresh one, keeping the storage of its cell list and pins.
  void recycle();

  // Merges the other step's pre-images into this one; where both kept a thing, this step's older value wins. The
  // other's row move goes over as it is when this step keeps nothing of its sheet; otherwise it becomes the
  // pre-images of the cells it moved.
  void join(Step& other);

  // Whether two steps of a shared history change a common thing: either holds a sheet list, both hold settings
  // or macro lists, one inserted or deleted lines on a sheet the other touches, they kept a common cell, or they
  // share a width, height, line or name key, or a sheet's view, charts, pivot, rules, regions or part.
  bool overlaps(const Step& other) const;
  // They kept a common cell; a row move keeps every cell of its rectangle.
  bool sameCells(const Step& other) const;
  // The step keeps anything of the sheet (defined names are not tied to a sheet).
  bool touches(Sheet* s) const;
};

// A stack of steps, oldest first, kept in a ring: the history drops its oldest step on every edit once it is full,
// and a ring does that without moving the others.
class StepStack {
 public:
  using Ptr = std::unique_ptr<Step>;

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // The i-th oldest step.
  Ptr& operator[](std::size_t i) { return ring_[slot(i)]; }
  const Ptr& operator[](std::size_t i) const { return ring_[slot(i)]; }
  Ptr& front() { return (*this)[0]; }
  const Ptr& front() const { return (*this)[0]; }
  Ptr& back() { return (*this)[n_ - 1]; }
  const Ptr& back() const { return (*this)[n_ - 1]; }

  void push_back(Ptr s) {
    if (n_ == ring_.size()) grow();
    ring_[slot(n_)] = std::move(s);
    ++n_;
  }
  void pop_back() { back().reset(), --n_; }
  // Takes the oldest step off.
  Ptr pop_front() {
    Ptr s = std::move(ring_[head_]);
    head_ = slot(1);
    --n_;
    return s;
  }
  // Takes the i-th oldest step off, closing the gap.
  Ptr take(std::size_t i) {
    Ptr s = std::move((*this)[i]);
    for (; i + 1 < n_; ++i) (*this)[i] = std::move((*this)[i + 1]);
    --n_;
    return s;
  }
  void clear() {
    for (std::size_t i = 0; i < n_; ++i) (*this)[i].reset();
    n_ = 0;
    head_ = 0;
  }
  // Drops the steps the predicate holds for, keeping the order of the others.
  template <typename Pred>
  void eraseIf(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      if (pred((*this)[i])) {
        (*this)[i].reset();
      } else if (kept++ != i) {
        (*this)[kept - 1] = std::move((*this)[i]);
      }
    }
    n_ = kept;
  }

  template <typename Self, typename P>
  class Iter {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Ptr;
    Iter() = default;
    Iter(Self* st, std::size_t i) : st_(st), i_(i) {}
    P& operator*() const { return (*st_)[i_]; }
    P* operator->() const { return &(*st_)[i_]; }
    Iter& operator++() { return ++i_, *this; }
    Iter operator++(int) { return Iter(st_, i_++); }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    Self* st_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<StepStack, Ptr>;
  using const_iterator = Iter<const StepStack, const Ptr>;
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, n_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, n_}; }

 private:
  std::size_t slot(std::size_t i) const {
    std::size_t j = head_ + i;
    return j < ring_.size() ? j : j - ring_.size();
  }
  // Doubles the ring, laying the steps out from its start.
  void grow() {
    std::vector<Ptr> next(std::max<std::size_t>(8, ring_.size() * 2));
    for (std::size_t i = 0; i < n_; ++i) next[i] = std::move((*this)[i]);
    ring_.swap(next);
    head_ = 0;
  }
  std::vector<Ptr> ring_;
  std::size_t head_ = 0;  // the oldest step
  std::size_t n_ = 0;
};

// The undo history; the zero record is a fresh history.
struct History {
  static constexpr std::size_t MaxSteps = 100;
  static constexpr std::int64_t MaxBytes = 268435456;  // 256 MiB
  static constexpr std::size_t MaxLog = 256;

  StepStack undo;
  StepStack redo;
  std::unique_ptr<Step> open;
  // The oldest step the trimming of the undo stack dropped, emptied: the next step is made from it, so that an edit
  // past the stack's depth costs no step of its own.
  std::unique_ptr<Step> spare;
  std::int64_t depth = 0;
  std::vector<Loc> dirty;
  std::int64_t lastID = 0;
  std::int64_t bytes = 0;  // the steps on the undo stack
  bool off = false;        // cell pre-images are not kept
  std::int64_t base = 0;   // the state id while the undo stack is empty
  bool mergeWidths = false;
  bool shared = false;
  std::uint64_t seq = 0;
  OpLog log;

  // Appends the filed step and drops the oldest steps while more than 100 remain, or while the bytes exceed the
  // budget and at least two remain.
  void pushUndo(std::unique_ptr<Step> s, std::int64_t deleted);
  // Appends one entry to the log (keeping the newest 256) and gives its sequence number.
  std::uint64_t logOp(OpKind kind, std::int64_t author, const Change& c);
  // The log's new entry with its sequence number, author and kind set, for the caller to write its change into.
  Op& nextOp(OpKind kind, std::int64_t author);

  // The position of the step an undo or redo of the author would take: the author's newest own step in a shared
  // history, else the top; -1 when there is none.
  std::ptrdiff_t ownUndo(std::int64_t author) const;
  std::ptrdiff_t ownRedo(std::int64_t author) const;
  // Why that step may not be taken (never in a history that is not shared).
  Blocker undoBlocker(std::int64_t author) const;
  Blocker redoBlocker(std::int64_t author) const;
  // Takes that step off its stack, or gives null when there is none or it is blocked. Taking an undo step from
  // under others gives each of those a new id, since the states they led to no longer exist.
  std::unique_ptr<Step> takeUndo(std::int64_t author);
  std::unique_ptr<Step> takeRedo(std::int64_t author);
  // On a new edit of the author: in a shared history the author's redo steps go, else all of them.
  void dropRedo(std::int64_t author);
  // The first step of list[from, end) with a seq above after, another author than p's, and overlapping p.
  Blocker blocking(const Step& p, const StepStack& list, std::size_t from, std::uint64_t after) const;
};

}  // namespace qel::sheet
