#pragma once
// The full record of one cell: what was typed, its value, its formats, note and style, and what its formula
// references. Most cells never exist as this record: the cell store packs plain typed values into 16-byte slots
// (store.h) and builds a record from a slot only when asked for one.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "formula/code.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/store/style.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// One reference of a formula that names a sheet: the upper-cased sheet name and the rectangle (one cell as a
// one-cell rectangle).
struct XRef {
  std::string key;
  formula::Rect r;
  bool operator==(const XRef&) const = default;
};

// One word holding a T only while it is set, for the fields of a record that most cells leave empty; a copy
// owns a copy of its own.
template <typename T>
class RareBox {
 public:
  RareBox() = default;
  RareBox(const RareBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  RareBox(RareBox&&) noexcept = default;
  RareBox& operator=(const RareBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  RareBox& operator=(RareBox&&) noexcept = default;

  const T* get() const { return p_.get(); }
  T* get() { return p_.get(); }
  // The held value, made empty first when unset.
  T& make() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  // Holds x, or nothing when x counts as empty.
  void set(T x, bool empty) {
    if (empty) p_.reset();
    else if (p_) *p_ = std::move(x);
    else p_ = std::make_unique<T>(std::move(x));
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

// A list that most cells leave empty, one word wide: a formula cell of a million-row column would otherwise
// carry three empty vector headers. Reads like a vector; no storage until the first element. A copy shares the
// elements until either side changes them, so the cells of a filled column whose references stay put (a table
// elsewhere, a fixed cell of another sheet) hold one list between them rather than one each.
template <typename T>
class RareList {
 public:
  using value_type = T;
  using iterator = const T*;
  using const_iterator = const T*;
  using size_type = std::size_t;

  RareList() = default;
  RareList(std::initializer_list<T> xs) {
    for (const T& x : xs) push_back(x);
  }
  RareList(const RareList& o) noexcept : b_(o.b_) {
    if (b_) b_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  RareList(RareList&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  RareList& operator=(const RareList& o) {
    if (this != &o) {
      RareList held(o);
      std::swap(b_, held.b_);
    }
    return *this;
  }
  RareList& operator=(RareList&& o) noexcept {
    if (this != &o) {
      drop();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  ~RareList() { drop(); }

  bool empty() const { return !b_ || b_->v.empty(); }
  std::size_t size() const { return b_ ? b_->v.size() : 0; }
  // Reading never copies, on a list held by one cell or by many.
  const T* begin() const { return b_ ? b_->v.data() : nullptr; }
  const T* end() const { return begin() + size(); }
  const T& operator[](std::size_t i) const { return b_->v[i]; }
  const T& front() const { return b_->v.front(); }
  const T& back() const { return b_->v.back(); }
  // The elements to change in place, this list's alone from here on.
  std::span<T> edit() { return b_ ? std::span<T>(own()) : std::span<T>(); }
  void push_back(T x) { make().push_back(std::move(x)); }
  template <typename... A>
  T& emplace_back(A&&... a) {
    return make().emplace_back(std::forward<A>(a)...);
  }
  void reserve(std::size_t n) {
    if (n > 0) make().reserve(n);
  }
  void clear() { drop(); }

  bool operator==(const RareList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator==(const std::vector<T>& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

 private:
  struct block {
    std::atomic<std::uint32_t> holders{1};
    std::vector<T> v;
  };
  std::vector<T>& make() {
    if (!b_) b_ = new block;
    return own();
  }
  // The elements, this list's alone: a shared block is copied first, so no other holder sees the change.
  std::vector<T>& own() {
    if (b_->holders.load(std::memory_order_acquire) != 1) {
      auto* mine = new block;
      mine->v = b_->v;
      drop();
      b_ = mine;
    }
    return b_->v;
  }
  void drop() {
    if (b_ && b_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
    b_ = nullptr;
  }
  block* b_ = nullptr;
};

// A list that holds its first element in place, as wide as a vector's header: the single reference of most
// formulas of a filled column then costs no allocation of its own. Reads like a vector.
template <typename T>
  requires std::is_trivially_copyable_v<T>
class InPlaceList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using size_type = std::size_t;

  InPlaceList() : one_{} {}
  InPlaceList(std::initializer_list<T> xs) : InPlaceList() {
    for (const T& x : xs) push_back(x);
  }
  InPlaceList(const InPlaceList& o) : InPlaceList() { *this = o; }
  InPlaceList(InPlaceList&& o) noexcept : InPlaceList() { take(o); }
  InPlaceList& operator=(const InPlaceList& o) {
    if (this == &o) return *this;
    size_ = 0;
    reserve(o.size_);
    std::copy(o.begin(), o.end(), data());
    size_ = o.size_;
    return *this;
  }
  InPlaceList& operator=(InPlaceList&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~InPlaceList() { release(); }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T* data() { return cap_ > 1 ? heap_ : &one_; }
  const T* data() const { return cap_ > 1 ? heap_ : &one_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  void push_back(T x) {
    if (size_ == cap_) reserve(std::size_t(cap_) * 2);
    data()[size_++] = x;
  }
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    T* p = std::allocator<T>().allocate(n);
    std::copy(begin(), end(), p);
    release();
    heap_ = p;
    cap_ = std::uint32_t(n);
  }
  void clear() { size_ = 0; }

  bool operator==(const InPlaceList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator==(const std::vector<T>& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

 private:
  void release() {
    if (cap_ > 1) std::allocator<T>().deallocate(heap_, cap_);
    one_ = T{};
    cap_ = 1;
  }
  // Takes o's elements and storage, leaving o empty; this holds none.
  void take(InPlaceList& o) {
    if (o.cap_ > 1) heap_ = o.heap_;
    else one_ = o.one_;
    size_ = o.size_;
    cap_ = o.cap_;
    o.one_ = T{};
    o.size_ = 0;
    o.cap_ = 1;
  }
  union {
    T one_;
    T* heap_;
  };
  std::uint32_t size_ = 0, cap_ = 1;
};

// A format that most cells leave zero, one word wide, read as the value::Format it holds (the zero one when
// unset): most formulas bring no format of their own, and a formula cell of a million-row column would otherwise
// carry a whole empty format.
class RareFormat {
 public:
  RareFormat() = default;
  RareFormat(::qel::value::Format f) {  // NOLINT: a format converts
    bool zero = f.IsZero();
    p_.set(std::move(f), zero);
  }

  const ::qel::value::Format& get() const {
    static const ::qel::value::Format zero;
    return p_.get() ? *p_.get() : zero;
  }
  operator const ::qel::value::Format&() const { return get(); }  // NOLINT: reads as the format it holds
  bool IsZero() const { return !p_.get(); }
  bool operator==(const RareFormat& o) const { return get() == o.get(); }
  friend bool operator==(const RareFormat& a, const ::qel::value::Format& b) { return a.get() == b; }

 private:
  RareBox<::qel::value::Format> p_;
};

// A text that most cells leave empty, one word wide, read as a std::string (the empty one when unset).
class RareText {
 public:
  RareText() = default;
  RareText(const char* s) { *this = std::string(s); }  // NOLINT: a literal converts
  explicit RareText(std::string s) { *this = std::move(s); }
  RareText& operator=(std::string s) {
    bool none = s.empty();
    p_.set(std::move(s), none);
    return *this;
  }
  RareText& operator=(const char* s) { return *this = std::string(s); }

  const std::string& str() const {
    static const std::string none;
    return p_.get() ? *p_.get() : none;
  }
  operator const std::string&() const { return str(); }      // NOLINT: reads as the text it holds
  operator std::string_view() const { return str(); }        // NOLINT
  bool empty() const { return !p_.get(); }
  std::size_t size() const { return p_.get() ? p_.get()->size() : 0; }
  bool operator==(const RareText& o) const { return str() == o.str(); }
  friend bool operator==(const RareText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const RareText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const RareText& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const std::string& a, const RareText& b) { return a + b.str(); }
  friend std::string operator+(const char* a, const RareText& b) { return a + b.str(); }
  friend std::string operator+(const RareText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const RareText& a, const char* b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& os, const RareText& t) { return os << t.str(); }

 private:
  RareBox<std::string> p_;
};

// The parsed entry of a cell: a tree, moved by the cell's offset from where it was parsed. The formula cells of
// a filled column share the tree parsed at the column's first cell, each with its own offset, and hold no tree
// each; the tree at such a cell is built when something asks for it. A tree set on a cell holds for that cell
// (no offset).
class CellExpr {
 public:
  CellExpr() = default;
  // A tree, or a node of any kind, converts.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, CellExpr>)
  CellExpr(K&& n) : tree_(std::forward<K>(n)) {}  // NOLINT
  // The tree parsed at another cell of the shape, dc columns and dr rows away.
  CellExpr(formula::Node shared, std::int64_t dc, std::int64_t dr)
      : tree_(std::move(shared)), dc_(std::int32_t(dc)), dr_(std::int32_t(dr)) {}

  explicit operator bool() const { return bool(tree_); }
  // Only the literal kinds are asked of an entry without its tree: a shape is never a lone number or boolean.
  template <typename K>
    requires(std::is_same_v<K, formula::Num> || std::is_same_v<K, formula::Bool>)
  const K* As() const {
    return shared() ? nullptr : tree_.As<K>();
  }
  template <typename K>
  bool Is() const {
    return As<K>() != nullptr;
  }
  // The tree at the cell: its own, or the shared one moved into `built`.
  const formula::Node& tree(formula::Node& built) const {
    if (!shared()) return tree_;
    built = formula::Rewrite(tree_, formula::Shift(dc_, dr_)).first;
    return built;
  }
  formula::Node tree() const {
    formula::Node built;
    return tree(built);
  }
  // Makes the tree at the cell its own and gives it: for a cell whose tree each pass asks for, which would
  // otherwise be built at every pass.
  const formula::Node& own() {
    if (shared()) *this = CellExpr(tree());
    return tree_;
  }
  // The tree, or the shared one: the same nodes but for where references point, for questions that do not ask
  // where (which functions are called).
  const formula::Node& likeTree() const { return tree_; }
  // Whether the tree is shared with other cells of a shape, at an offset.
  bool shared() const { return dc_ != 0 || dr_ != 0; }
  // Becomes the tree of the cell dc columns and dr rows away, the same nodes: for a tree that moves as its text
  // would (a cell of a shape whose ranges cannot turn over). The nodes are not touched, so that the cells of one
  // shape moving on many threads do not all write their shared count.
  void shift(std::int64_t dc, std::int64_t dr) {
    dc_ += std::int32_t(dc);
    dr_ += std::int32_t(dr);
  }

 private:
  formula::Node tree_;
  std::int32_t dc_ = 0, dr_ = 0;
};

// A cell's address packed into the word the code's place (Cell::codeAt) is kept in.
inline std::uint64_t packPlace(formula::Addr a) {
  return (std::uint64_t(std::uint32_t(a.Col)) << 32) | std::uint32_t(a.Row);
}

struct Cell {
  // The entry as typed (control characters dropped); a formula with its leading "=" (or "+" / "-"); empty for a
  // cell that holds only formatting or a note.
  std::string Input;
  // The current value; recalculation writes it for formulas.
  ::qel::value::Value Value;
  // The cell's own number format; zero when it has none.
  ::qel::value::Format Format;
  RareText Note;
  // The format a formula's result or a spilled array brings; zero for typed values. (`auto` is a keyword.)
  RareFormat Auto;
  // The parsed entry: a formula tree, a number leaf for a typed number, a boolean leaf for TRUE or FALSE; no node
  // for text.
  CellExpr expr;
  InPlaceList<formula::Addr> refs;    // single-cell references without a sheet name
  RareList<formula::Rect> ranges;     // range references without a sheet name
  RareList<XRef> xrefs;               // references that name a sheet
  RareList<std::string> names;        // upper-cased defined and table names used, in walk order, repeats kept
  // The compiled form of expr as recalculation last found it, shared with the cells of the same shape, and the
  // cell it holds for (packed as the calculation map packs addresses); an empty code when expr does not compile.
  // None until the first evaluation after the tree was set.
  std::shared_ptr<const formula::Code> code;
  std::uint64_t codeAt = 0;
  ::qel::sheet::Style Style;
  // An array formula entered over a range (as workbooks from other programs keep them): the range's rows and
  // columns, 0 for every other cell. Input then holds the formula as written and expr the form that fits its result
  // to the range (fitArray), so that it computes, spills and moves as any formula does.
  std::int32_t arrayRows = 0, arrayCols = 0;
  bool Volatile = false;   // the formula calls a volatile function (`volatile` is a keyword)
  bool derived = false;    // pivot output
  bool spilled = false;    // a member of a spilled array
  bool typedText = false;  // read as text only because the cell's format is text
};

// --- Small questions and derivations of a cell (a missing cell is null or an empty optional) ---

// No cell, or one whose input is empty.
inline bool Blank(const Cell* c) { return !c || c->Input.empty(); }
// A parsed entry whose input is a formula entry: "=...", or "+..." / "-..." that parsed as a formula (a typed
// number such as "-5" keeps a number leaf and is no formula).
inline bool IsFormula(const Cell* c) {
  if (!c || !c->expr || c->Input.empty()) return false;
  char first = c->Input[0];
  if (first == '=') return true;
  return (first == '+' || first == '-') && !c->expr.Is<formula::Num>() && !c->expr.Is<formula::Bool>();
}
inline bool Spilled(const Cell* c) { return c && c->spilled; }
inline bool IsArrayFormula(const Cell* c) { return c && c->arrayRows > 0; }

// None when both are zero, else a cell holding just the format and the style (a formatted blank cell).
std::optional<Cell> formattingOnly(const value::Format& f, const sheet::Style& st);
// The cell with the note set (a new empty cell when there is none) when the note is not empty; else unchanged.
std::optional<Cell> withNote(std::optional<Cell> c, std::string_view note);
// What stays of a cell when its content goes: its format and style, and its note.
std::optional<Cell> leftover(const Cell* c);

}  // namespace qel::sheet
