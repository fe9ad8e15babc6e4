// Tree equality, NewRange, the walkers and the conversion of parse errors to and from qel::Error.

#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "base/numtext.h"
#include "formula/formula_internal.h"

namespace qel::formula {

namespace detail {

namespace {

// Every node with its reference counts fits one block of this size; larger requests go to operator new.
constexpr std::size_t blockSize = 128;

struct block {
  block* next;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled = false;  // the sanitizer watches every node's own allocation
#else
constexpr bool pooled = true;
#endif

// Blocks are carved from slabs: a million-formula workbook holds millions of nodes, and one allocation per node
// costs a heap header each and a call into malloc. A freed block waits in its thread's list for the next node;
// slabs are never given back. A thread that ends (a recalculation's worker) leaves its free blocks and the
// uncarved rest of its slab to the threads that go on, so short-lived threads take no new slab each.
constexpr std::size_t slabBlocks = 4096;

struct shared {
  std::mutex mu;
  std::vector<block*> chains;                  // free lists of ended threads, each taken whole
  std::vector<std::pair<char*, char*>> rests;  // uncarved ends of their slabs
  block* loose = nullptr;                      // blocks freed after their thread's list was gone
  std::vector<void*> slabs;                    // kept reachable so leak checkers see the blocks as held

  // A block for a thread that has its own list (head, carve, end), refilling them from what ended threads
  // left, else from a new slab; the caller holds mu and found its own list and slab empty.
  block* refill(block*& head, char*& carve, char*& end) {
    if (loose != nullptr) std::swap(head, loose);
    if (head == nullptr && !chains.empty()) {
      head = chains.back();
      chains.pop_back();
    }
    if (head != nullptr) {
      block* b = head;
      head = b->next;
      return b;
    }
    if (!rests.empty()) {
      std::tie(carve, end) = rests.back();
      rests.pop_back();
    } else {
      carve = static_cast<char*>(::operator new(slabBlocks * blockSize));
      end = carve + slabBlocks * blockSize;
      slabs.push_back(carve);
    }
    auto* b = reinterpret_cast<block*>(carve);
    carve += blockSize;
    return b;
  }
};
shared& common() {
  static auto* s = new shared;  // outlives every thread's list
  return *s;
}

struct freeList {
  block* head = nullptr;
  char* carve = nullptr;  // the uncarved rest of this thread's slab
  char* end = nullptr;
  ~freeList() {
    shared& c = common();
    {
      std::lock_guard lock(c.mu);
      if (head != nullptr) c.chains.push_back(head);
      if (carve != end) c.rests.emplace_back(carve, end);
    }
    head = nullptr;
    carve = end = nullptr;
    gone = true;
  }
  // Set once the list is destroyed at thread exit: later nodes of the thread go through the shared lists.
  static thread_local bool gone;
};
thread_local bool freeList::gone = false;
thread_local freeList blocks;

}  // namespace

void* nodeAlloc(std::size_t bytes) {
  if (!pooled || bytes > blockSize) return ::operator new(bytes);
  if (!freeList::gone) {
    if (block* b = blocks.head) {
      blocks.head = b->next;
      return b;
    }
    if (blocks.carve != blocks.end) {
      void* b = blocks.carve;
      blocks.carve += blockSize;
      return b;
    }
    shared& c = common();
    std::lock_guard lock(c.mu);
    return c.refill(blocks.head, blocks.carve, blocks.end);
  }
  // The thread's own list is gone: what it gets beyond one block stays with the shared lists.
  shared& c = common();
  std::lock_guard lock(c.mu);
  block* head = nullptr;
  char *carve = nullptr, *end = nullptr;
  block* b = c.refill(head, carve, end);
  if (head != nullptr) c.chains.push_back(head);
  if (carve != end) c.rests.emplace_back(carve, end);
  return b;
}

void nodeFree(void* p, std::size_t bytes) noexcept {
  if (!pooled || bytes > blockSize) {
    ::operator delete(p);
    return;
  }
  auto* b = static_cast<block*>(p);
  if (!freeList::gone) {
    b->next = blocks.head;
    blocks.head = b;
    return;
  }
  shared& c = common();
  std::lock_guard lock(c.mu);
  b->next = c.loose;
  c.loose = b;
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
