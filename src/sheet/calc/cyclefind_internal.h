#pragma once
// The graph of one cycle search over the pending formula cells; private to cyclefind.cpp and the workbook, which
// keeps one between passes to reuse its storage.
//
// Nodes: formula nodes 0 .. formulas-1 in key order (sheets in workbook order, then column, then row), then per
// column run of m formula nodes m-1 segment nodes. Each run is covered by a segment tree laid out by position:
// positions 1 .. m-1 are its segment nodes, m .. 2m-1 its formula nodes in row order, and p has children 2p and
// 2p+1. So a formula reading a range of a column costs about two edges per tree level, not one per cell. Edges
// point from a reader to what it reads, in compressed rows (start, edges).

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sheet/workbook.h"

namespace qel::sheet {

class CycleGraph {
 public:
  explicit CycleGraph(Workbook& w) : w_(w) {}

  // Builds the nodes; false when every pending formula reads only cells before its own, or only cells after it,
  // or (for a few formulas) none reads another pending formula: no cycle is possible in any of these.
  bool collect();
  // After collect: every pending formula reads only cells after its own in row-major order.
  bool readingAfter() const { return after_; }
  // After collect: the pending formulas of each sheet, the last in row-major order first, which puts each after
  // the cells it reads when readingAfter.
  void lastFirst(std::vector<Loc>& order) const;
  // Builds the edges.
  void link();
  // The formula cells on cycles (Tarjan's strongly connected components, iteratively), or none. With order, also
  // appends every formula cell once its component completes: after all it reads.
  std::optional<CycleMap> components(std::vector<Loc>* order = nullptr);
  // Empties everything, keeping the storage.
  void reset();
  std::size_t keyStorage() const { return keys_.capacity(); }

  // Whether the formula reads only cells before its own address in row-major order.
  static bool readsBefore(const Cell& c, Addr a);
  // Whether it reads only cells after its own address, its own excluded.
  static bool readsAfter(const Cell& c, Addr a);
  // The same of its reads of its own sheet only, its references to other sheets aside.
  static bool readsBeforeHere(const Cell& c, Addr a);
  static bool readsAfterHere(const Cell& c, Addr a);

 private:
  struct CSheet {
    sheet::Sheet* s = nullptr;
    std::uint32_t from = 0, to = 0;  // span of keys
    std::uint32_t col0 = 0, col1 = 0;  // span of cols
  };
  struct CCol {
    std::int64_t col = 0;
    std::uint32_t from = 0;  // position in keys of the run's first node
    std::uint32_t m = 0;     // nodes in the run
    std::uint32_t seg = 0;   // node number of the run's first segment node
  };

  // A pass of up to this many formulas (the readers of one edited cell, say) is checked for formulas reading one
  // another directly, each against every other: cheaper than the graph, and most such passes have none.
  static constexpr std::uint32_t FewFormulas = 64;
  // Whether no collected formula reads a collected formula, for at most FewFormulas of them; false otherwise.
  bool readsNoPending() const;
  const CSheet* sheetOf(const sheet::Sheet* s);
  void references(sheet::Sheet* s, Addr a);
  void cellEdge(sheet::Sheet* s, Addr a);
  void rectEdge(sheet::Sheet* s, Addr from, Addr to);
  static std::uint32_t nodeAt(const CCol& run, std::uint32_t p) {
    return p < run.m ? run.seg + p - 1 : run.from + p - run.m;
  }
  void enter(std::uint32_t v);
  void visit(std::uint32_t root);
  void pop(std::uint32_t root);
  Loc locOf(std::uint32_t node) const;

  Workbook& w_;
  std::uint32_t formulas_ = 0;
  std::vector<CSheet> sheets_;
  std::vector<std::uint64_t> keys_;
  std::vector<const Cell*> few_;  // the records of the first FewFormulas keys, in key order as collected
  std::deque<Cell> views_;        // the records built for shaped slots among them
  Cell scratch_;                  // a shaped slot's record, read once
  std::vector<CCol> cols_;
  const CSheet* last_ = nullptr;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> edges_;
  // The component search.
  std::vector<std::uint32_t> index_, low_;
  std::vector<bool> on_;
  std::vector<std::uint32_t> stack_, path_, next_;
  std::uint32_t count_ = 0;
  std::optional<CycleMap> cycle_;
  std::vector<Loc>* order_ = nullptr;
  bool after_ = false;
};

}  // namespace qel::sheet
