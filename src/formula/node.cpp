// Tree equality, NewRange, the walkers and the conversion of parse errors to and from qel::Error.

#include "base/numtext.h"
#include "formula/formula_internal.h"

namespace qel::formula {

namespace detail {

namespace {

// Blocks of one size (a node with its reference counts); larger requests go to operator new.
constexpr std::size_t blockSize = 128;
constexpr std::size_t keepBlocks = 1 << 16;

struct block {
  block* next;
};

struct freeList {
  block* head = nullptr;
  std::size_t count = 0;
  ~freeList() {
    while (head != nullptr) {
      block* b = head;
      head = b->next;
      ::operator delete(b);
    }
    gone = true;
  }
  // Set once the list is destroyed at thread exit: nodes freed later go straight back to the heap.
  static thread_local bool gone;
};
thread_local bool freeList::gone = false;
thread_local freeList blocks;

}  // namespace

void* nodeAlloc(std::size_t bytes) {
  if (bytes <= blockSize && !freeList::gone && blocks.head != nullptr) {
    block* b = blocks.head;
    blocks.head = b->next;
    --blocks.count;
    return b;
  }
  return ::operator new(bytes <= blockSize ? blockSize : bytes);
}

void nodeFree(void* p, std::size_t bytes) noexcept {
  if (bytes > blockSize || freeList::gone || blocks.count >= keepBlocks) {
    ::operator delete(p);
    return;
  }
  auto* b = static_cast<block*>(p);
  b->next = blocks.head;
  blocks.head = b;
  ++blocks.count;
}

}  // namespace detail

bool Node::operator==(const Node& o) const {
  if (p_ == o.p_) return true;
  if (!p_ || !o.p_) return false;
  return *p_ == *o.p_;
}

Range NewRange(Addr a, Addr b, Abs aAbs, Abs bAbs) {
  Range r;
  Abs fromAbs = 0, toAbs = 0;
  if (a.Col > b.Col) {
    r.Rect.From.Col = b.Col, r.Rect.To.Col = a.Col;
    fromAbs |= bAbs & AbsCol, toAbs |= aAbs & AbsCol;
  } else {
    r.Rect.From.Col = a.Col, r.Rect.To.Col = b.Col;
    fromAbs |= aAbs & AbsCol, toAbs |= bAbs & AbsCol;
  }
  if (a.Row > b.Row) {
    r.Rect.From.Row = b.Row, r.Rect.To.Row = a.Row;
    fromAbs |= bAbs & AbsRow, toAbs |= aAbs & AbsRow;
  } else {
    r.Rect.From.Row = a.Row, r.Rect.To.Row = b.Row;
    fromAbs |= aAbs & AbsRow, toAbs |= bAbs & AbsRow;
  }
  r.Abs = {fromAbs, toAbs};
  return r;
}

void EachChild(const Node& n, const std::function<void(const Node&)>& fn) {
  if (!n) return;
  if (auto* c = n.As<Call>()) {
    for (const Node& a : c->Args) fn(a);
  } else if (auto* b = n.As<Binary>()) {
    fn(b->L);
    fn(b->R);
  } else if (auto* u = n.As<Unary>()) {
    fn(u->X);
  } else if (auto* arr = n.As<Array>()) {
    for (const Nodes& row : arr->Rows) {
      for (const Node& e : row) fn(e);
    }
  } else if (auto* inv = n.As<Invoke>()) {
    fn(inv->Fn);
    for (const Node& a : inv->Args) fn(a);
  }
}

namespace {

template <typename F>
void walk(const Node& n, const F& visit) {
  if (!n) return;
  visit(n);
  EachChild(n, [&](const Node& c) { walk(c, visit); });
}

}  // namespace

void WalkNames(const Node& n, const std::function<void(const std::string&)>& fn) {
  walk(n, [&](const Node& x) {
    if (auto* nm = x.As<Name>()) fn(nm->Name);
  });
}

void WalkRefs(const Node& n, const std::function<void(const std::string& sheet, Addr a)>& onCell,
              const std::function<void(const std::string& sheet, Addr from, Addr to)>& onRange) {
  walk(n, [&](const Node& x) {
    if (auto* r = x.As<Ref>()) {
      if (onCell) onCell(r->Sheet, r->Addr);
    } else if (auto* g = x.As<Range>()) {
      if (onRange) onRange(g->Sheet, g->Rect.From, g->Rect.To);
    }
  });
}

void WalkTables(const Node& n, const std::function<void(const TableRef&)>& fn) {
  walk(n, [&](const Node& x) {
    if (auto* t = x.As<TableRef>()) fn(*t);
  });
}

Error ToError(const ParseError& e) { return Error(e.Msg, std::string(ErrSyntax)).WithDetail(e); }

std::optional<ParseError> AsParseError(const Error& err) {
  if (const ParseError* pe = Detail<ParseError>(err)) return *pe;
  return std::nullopt;
}

}  // namespace qel::formula
