#pragma once
// The formula language: syntax trees, the parser, the canonical printer, structured table references, reference
// rewriting and the conversion of formula text to and from a locale's separators.
//
// A formula enters as text. `Parse` makes a tree of `Node`s, asking the caller's lookup for each function name;
// `Text` prints a tree back in the canonical form (the form cells and files store: "," between arguments and array
// columns, ";" between array rows, "." as decimal mark); `Rewrite` builds a new tree whose references follow a
// copy or a change of the sheet's structure; `Localize` and `Delocalize` convert text between the canonical form
// and a locale's form byte for byte, so positions stay valid.
//
// Trees are immutable once made and shared freely, across threads too: rewriting builds new trees that share the
// unchanged parts. Everything here keeps its state in the call.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"

namespace qel::locale {
struct Locale;
}

namespace qel::formula {

// --- Functions as the parser knows them ------------------------------------------------------------------------

// How a function binds names in its arguments.
enum Binding : std::uint8_t {
  BindNone = 0,
  BindLet = 1,     // arguments at even places before the last are names bound to the argument after them
  BindLambda = 2,  // every argument before the last is a parameter name
};

struct Signature {
  std::string Name;  // canonical upper-case name, used in messages and printed for calls
  std::string Args;  // argument help: "number1, [number2, ...]"
  std::int64_t Min = 0;
  std::int64_t Max = -1;  // negative: no limit
  std::int64_t Step = 0;  // when 1 or more, arguments beyond Min come in whole groups of Step
  Binding Binds = BindNone;

  // n ≥ Min, within Max, and a whole number of Steps past Min.
  bool accepts(std::int64_t n) const {
    return n >= Min && (Max < 0 || n <= Max) && (Step < 1 || (n - Min) % Step == 0);
  }
};

// A function known to the parser. The function registry's definitions implement it; they live as long as the
// program, so trees hold plain pointers to them.
class Func {
 public:
  virtual ~Func() = default;
  virtual const ::qel::formula::Signature& Signature() const = 0;
};

// The caller's table of functions: an upper-case name to its definition, or null when there is none.
using Lookup = std::function<const Func*(std::string_view name)>;

// --- Syntax trees ----------------------------------------------------------------------------------------------

// A set of row groups of a structured table reference.
using TableItems = std::uint8_t;
inline constexpr TableItems ItemHeaders = 1, ItemData = 2, ItemTotals = 4, ItemThisRow = 8, ItemAll = 7;

// The fifteen kinds of node, defined below; `Node` holds exactly one of them.
struct Num;
struct Str;
struct Bool;
struct Empty;
struct RefErr;
struct Name;
struct Local;
struct Ref;
struct Range;
struct TableRef;
struct Unary;
struct Binary;
struct Call;
struct Invoke;
struct Array;
// A structured reference held apart from its node. Its three texts would otherwise set the size of every node,
// and a million-formula workbook holds millions of nodes, nearly none of them table references. Read through
// `Node::As<TableRef>` or, in a visit, through * and ->.
class TableBox {
 public:
  TableBox(TableRef t);  // NOLINT: a table reference converts
  TableBox(const TableBox& o);
  TableBox(TableBox&&) noexcept = default;
  TableBox& operator=(const TableBox& o);
  TableBox& operator=(TableBox&&) noexcept = default;
  ~TableBox();
  const TableRef& operator*() const { return *p_; }
  const TableRef* operator->() const { return p_.get(); }
  bool operator==(const TableBox& o) const;

 private:
  std::unique_ptr<const TableRef> p_;
};
using NodeVariant = std::variant<Num, Str, Bool, Empty, RefErr, Name, Local, Ref, Range, TableBox, Unary, Binary,
                                 Call, Invoke, Array>;

namespace detail {
// Nodes come from a per-thread list of recycled blocks carved from large slabs, so building and dropping trees
// rarely reaches malloc and a node costs no heap header.
void* nodeAlloc(std::size_t bytes);
void nodeFree(void* p, std::size_t bytes) noexcept;
template <typename T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() = default;
  template <typename U>
  NodeAllocator(const NodeAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(nodeAlloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { nodeFree(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const NodeAllocator<U>&) const {
    return true;
  }
};
}  // namespace detail

// A shared, immutable node, or no node at all. Copying shares; equality compares the trees.
//   if (auto* r = n.As<Ref>()) ...          // a type switch
//   std::visit(overloaded{...}, n.Var());   // or a visit
class Node {
 public:
  Node() = default;
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, Node>)
  Node(K&& kind);  // NOLINT: a node of any kind converts

  explicit operator bool() const;
  // The kind's index in NodeVariant; only for a node that exists.
  std::size_t Index() const;
  // The kind, or null when the node is of another kind or missing.
  template <typename K>
  const K* As() const;
  template <typename K>
  bool Is() const {
    return As<K>() != nullptr;
  }
  // For std::visit; only for a node that exists.
  const NodeVariant& Var() const;
  // The same shared node (not merely an equal one).
  bool Same(const Node& o) const;

  bool operator==(const Node& o) const;

 private:
  std::shared_ptr<const NodeVariant> p_;
};
using Nodes = std::vector<Node>;

struct Num {
  double V = 0;
  bool operator==(const Num&) const = default;
};
struct Str {
  std::string V;  // content, quotes removed
  bool operator==(const Str&) const = default;
};
struct Bool {
  bool V = false;
  bool operator==(const Bool&) const = default;
};
// An omitted argument: nothing between two separators, or before ")".
struct Empty {
  bool operator==(const Empty&) const = default;
};
// The reference error "#REF!", written in a formula or left by rewriting. A name bound to nothing it can read (a
// table or column no one has, a region that shows nothing) says why; cells deleted say nothing.
struct RefErr {
  std::string Why;
  bool operator==(const RefErr&) const = default;
};
// A name of the workbook (a defined name, or another name resolved before evaluation), as typed.
struct Name {
  bool operator==(const ::qel::formula::Name&) const = default;
  std::string Name;
};
// A name bound by an enclosing LET or LAMBDA, as typed.
struct Local {
  bool operator==(const Local&) const = default;
  std::string Name;
};
// One cell; Sheet is empty for the formula's own sheet.
struct Ref {
  ::qel::formula::Addr Addr;
  ::qel::formula::Abs Abs = 0;
  std::string Sheet;
  bool operator==(const Ref&) const = default;
};
// A rectangle (From ≤ To on both axes) with the flags of its From and To corners; whole columns or rows when it
// spans the other axis.
struct Range {
  ::qel::formula::Rect Rect;
  std::array<::qel::formula::Abs, 2> Abs{};
  std::string Sheet;
  bool operator==(const Range&) const = default;
};
// A structured reference: Sales[Amount], Sales[@Amount], Sales[[#Headers],[#Data],[Q1]:[Q4]].
struct TableRef {
  std::string Table;     // as written, case kept
  TableItems Items = 0;  // 0 when no group was named
  std::string From;      // first column, unescaped; empty when none
  std::string To;        // last column of a column range; empty otherwise

  // Items, or #Data when none was named.
  TableItems Rows() const { return Items == 0 ? ItemData : Items; }
  // (From, To), or (From, From) for one column; both empty means every column.
  std::pair<std::string, std::string> Cols() const { return {From, To.empty() ? From : To}; }
  // The program's own form, which writes the current row as "@".
  std::string String() const;
  // The form of XLSX files, which spells it "#This Row".
  std::string Excel() const;

  bool operator==(const TableRef&) const = default;
};
// "-", "+" or "#NOT#" before an operand, or "%" after it.
struct Unary {
  std::string Op;
  Node X;
  bool operator==(const Unary&) const = default;
};
// One of "+", "-", "*", "/", "^", "&", "=", "<>", "<", ">", "<=", ">=", "#AND#", "#OR#".
struct Binary {
  std::string Op;
  Node L, R;
  bool operator==(const Binary&) const = default;
};
// A call of a known function (compared by the definition's identity).
struct Call {
  const Func* Fn = nullptr;
  Nodes Args;
  bool operator==(const Call&) const = default;
};
// A call of a function value: a Local bound to a LAMBDA, or a LAMBDA call given a second argument list.
struct Invoke {
  Node Fn;
  Nodes Args;
  bool operator==(const Invoke&) const = default;
};
// An array literal, row by row (rows may differ in length).
struct Array {
  std::vector<Nodes> Rows;
  bool operator==(const Array&) const = default;
};

inline TableBox::TableBox(TableRef t) : p_(std::make_unique<const TableRef>(std::move(t))) {}
inline TableBox::TableBox(const TableBox& o) : p_(std::make_unique<const TableRef>(*o.p_)) {}
inline TableBox& TableBox::operator=(const TableBox& o) {
  if (this != &o) p_ = std::make_unique<const TableRef>(*o.p_);
  return *this;
}
inline TableBox::~TableBox() = default;
inline bool TableBox::operator==(const TableBox& o) const { return *p_ == *o.p_; }

// Defined once every kind is complete: the lookup of a TableBox depends on no template argument, so a compiler may
// instantiate it where it is written.
template <typename K>
const K* Node::As() const {
  if constexpr (std::is_same_v<K, TableRef>) {
    const auto* b = p_ ? std::get_if<TableBox>(p_.get()) : nullptr;
    return b ? &**b : nullptr;
  } else {
    return p_ ? std::get_if<K>(p_.get()) : nullptr;
  }
}

template <typename K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, Node>)
Node::Node(K&& kind) {
  using Kind = std::conditional_t<std::is_same_v<std::remove_cvref_t<K>, TableRef>, TableBox, std::remove_cvref_t<K>>;
  p_ = std::allocate_shared<const NodeVariant>(detail::NodeAllocator<NodeVariant>{}, std::in_place_type<Kind>,
                                               std::forward<K>(kind));
}
inline std::size_t Node::Index() const { return p_->index(); }
inline const NodeVariant& Node::Var() const { return *p_; }
inline Node::operator bool() const { return p_.get() != nullptr; }
inline bool Node::Same(const Node& o) const { return p_.get() == o.p_.get(); }

// --- Parsing ---------------------------------------------------------------------------------------------------

// The one error of formula syntax: a byte position in the full formula text (a leading "=" counts) and a fixed
// sentence without final stop.
struct ParseError {
  std::int64_t Pos = 0;
  std::string Msg;
  std::string src;  // the full formula text

  const std::string& Error() const { return Msg; }
  bool operator==(const ParseError&) const = default;
};

// A qel::Error whose message is the ParseError's message and whose code is ErrSyntax; AsParseError recovers the
// ParseError from it, also after wrapping.
inline constexpr std::string_view ErrSyntax = "formula.syntax";
::qel::Error ToError(const ParseError& e);
// The ParseError that err is or wraps, if any.
std::optional<ParseError> AsParseError(const ::qel::Error& err);

// Parses formula text (one leading "=" is dropped) into a tree, asking `lookup` for every function name. Names
// bound by LET and LAMBDA become Local nodes, other names Name nodes. Every failure is a ParseError (recover it
// with AsParseError), the first fault found; nesting deeper than 1,024 levels fails cleanly.
Result<Node> Parse(std::string_view text, const Lookup& lookup);
// The same, giving the ParseError itself.
std::expected<Node, ParseError> ParseTree(std::string_view text, const Lookup& lookup);

// The Range spanning two corners (with an empty sheet); each corner's column flag travels with its column and its
// row flag with its row when the corners are put in order.
Range NewRange(Addr a, Addr b, Abs aAbs, Abs bAbs);

// --- Walking trees ---------------------------------------------------------------------------------------------

// Calls fn on each direct child in order: a Call's arguments; a Binary's L then R; a Unary's X; an Array's
// elements row by row; an Invoke's Fn then its arguments. Other kinds have none.
void EachChild(const Node& n, const std::function<void(const Node&)>& fn);
// Calls fn with every Name node's name, depth first, left to right (not for Locals).
void WalkNames(const Node& n, const std::function<void(const std::string&)>& fn);
// Calls onCell for every Ref and onRange for every Range, depth first, left to right.
void WalkRefs(const Node& n, const std::function<void(const std::string& sheet, Addr a)>& onCell,
              const std::function<void(const std::string& sheet, Addr from, Addr to)>& onRange);
// Calls fn with every TableRef, depth first, left to right, inside operators, calls, invocations and arrays.
void WalkTables(const Node& n, const std::function<void(const TableRef&)>& fn);

// --- Printing --------------------------------------------------------------------------------------------------

// "=" and the canonical text of the tree; "=" for no tree. For trees made by Parse, parsing the text again gives
// an equal tree. Parentheses are written only where the tree needs them; no spaces are written.
std::string Text(const Node& tree);
// The canonical text of one node without the leading "=" (for sub-expressions).
std::string Expr(const Node& n);

// --- Structured table references -------------------------------------------------------------------------------

// Converts one structured reference (table name and its bracket part) to the XLSX form; nullopt when it does not
// parse, and the writer keeps the text.
std::optional<std::string> ExcelTableRef(std::string_view text);
// The index just after the "]" closing the bracket at `open`, or -1 when it is never closed. Brackets nest; a "'"
// makes the next byte plain.
std::int64_t StructuredEnd(std::string_view text, std::size_t open);
// The column name with a "'" before each "[", "]", "#" and "'", and before a leading white-space byte (which
// reading would trim).
std::string EscapeColumn(std::string_view name);

// --- Rewriting references --------------------------------------------------------------------------------------

// One callback per leaf kind; each returns the node to put in the leaf's place. A missing one leaves those leaves.
struct Rewriter {
  std::function<Node(const Ref&)> OnRef;
  std::function<Node(const Range&)> OnRange;
  std::function<Node(const Name&)> OnName;
  std::function<Node(const Local&)> OnLocal;
  std::function<Node(const TableRef&)> OnTable;
};

// The tree with each leaf replaced by its callback's result, and whether any leaf changed (a callback that returns
// an equal node changes nothing). Unchanged subtrees are the very same nodes; the given tree is never modified.
// Callbacks see the leaves in the order of the formula text.
std::pair<Node, bool> Rewrite(const Node& tree, const Rewriter& rw);

// Moves the relative parts of references by dc columns and dr rows (copying a formula). Whole columns move only
// sideways and whole rows only up and down; a reference or range pushed off the grid becomes RefErr.
Rewriter Shift(std::int64_t dc, std::int64_t dr);

using PointMap = std::function<std::optional<Addr>(Addr)>;
using RectMap = std::function<std::optional<std::pair<Addr, Addr>>(Addr from, Addr to)>;
using SheetTest = std::function<bool(const std::string& sheet)>;
// Passes references whose sheet passes the test (the empty name is the formula's own sheet) through the maps,
// keeping their flags and sheet; a refused one becomes RefErr; others are left alone.
Rewriter Relocate(SheetTest onSheet, PointMap point, RectMap rect);

// One insertion (N > 0) or deletion (N < 0) of whole lines at index At on an axis of Limit lines. Deleting rows
// 5..7 is {4, -3, 1048576}; inserting 2 columns before C is {2, 2, 16384}.
struct Span {
  std::int64_t At = 0;
  std::int64_t N = 0;
  std::int64_t Limit = 0;

  // Where line x goes; nullopt when it is deleted or pushed off the grid.
  std::optional<std::int64_t> Point(std::int64_t x) const;
  // Where lines a..b (a ≤ b) go: shrunk by a deletion, grown by an insertion inside them, clipped at the end;
  // the whole axis stays whole. nullopt when all of them are deleted or pushed off the grid.
  std::optional<std::pair<std::int64_t, std::int64_t>> Interval(std::int64_t a, std::int64_t b) const;

  bool operator==(const Span&) const = default;
};
// The point and rectangle maps of a span on the row axis (rows true) or the column axis.
std::pair<PointMap, RectMap> AxisMaps(Span s, bool rows);

// --- Locale forms ----------------------------------------------------------------------------------------------

// True with no locale or one whose decimal mark is ".": its formulas are written canonically.
bool SameSyntax(const locale::Locale* loc);
// Canonical text to the locale's form ("," decimal mark, ";" between arguments, "\" between array columns), and
// back. Strings, quoted sheet names and identifiers are left alone; the result has the source's length. The text
// need not be a valid formula and may or may not begin with "=".
std::string Localize(std::string_view text, const locale::Locale* loc);
std::string Delocalize(std::string_view text, const locale::Locale* loc);
// A parse error with its message in the locale's separators: a ParseError itself keeps its position and source;
// an error that wraps one becomes a plain error with the old message replaced once. Others come back unchanged.
::qel::Error LocalizeError(const ::qel::Error& err, const locale::Locale* loc);
ParseError LocalizeError(const ParseError& err, const locale::Locale* loc);

}  // namespace qel::formula
