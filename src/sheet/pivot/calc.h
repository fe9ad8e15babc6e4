#pragma once
// The calculation of a pivot: one pass over the records that builds the row groups as a tree, the column groups
// as a list shared by every node through ids, and one accumulator per value field for each node and column group
// that a record reached. Built, gathered and sorted once, then only read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/fsum.h"
#include "formula/ref.h"
#include "functions/decimal_mode.h"
#include "sheet/features.h"
#include "sheet/sourcequestion.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

class Sheet;
class Workbook;

namespace pivot {

// The identity of a group label: kind, number and text (lower-cased when made for grouping).
struct GroupKey {
  value::Kind kind = value::KindEmpty;
  double num = 0;
  std::string text;
  bool operator==(const GroupKey&) const = default;
};
struct KeyHash {
  std::size_t operator()(const GroupKey& k) const noexcept;
};
GroupKey keyOf(const value::Value& v, bool fold);

// One filter test: the column, the hidden shown texts, and the condition (null when the filter has none).
struct ColTest {
  std::int64_t col = 0;
  std::unordered_set<std::string> hidden;
  CondTest test;
};
// The tests of the filters that test something, in filter order.
std::vector<ColTest> pivotTests(const std::vector<PivotFilter>& filters);

// Where records come from; rows are numbered as in the source, the header row being the range's first.
class PivotData {
 public:
  virtual ~PivotData() = default;
  virtual bool blankRow(std::int64_t row, formula::Rect r) const = 0;
  virtual value::Format colFormat(std::int64_t col, formula::Rect r) const = 0;
  virtual value::Format format(formula::Addr a) const = 0;
  virtual std::int64_t lastRow(formula::Rect r) const = 0;
  virtual bool passes(std::int64_t row, const std::vector<ColTest>& tests) const = 0;
  virtual value::Value value(formula::Addr a) const = 0;
  // A number that equal texts of plain text cells share and no other cell has, so that a record finds its group
  // without reading and folding the text; 0 for any other cell, and always 0 where no such number is kept.
  virtual std::uint32_t textID(formula::Addr) const { return 0; }
  // The text of the range's header row in column col, where the records carry it themselves (a linked source
  // keeps no cells to read it from); none where the sheet's own cells give it.
  virtual std::optional<std::string> header(std::int64_t) const { return std::nullopt; }
};

// The records of a range of an ordinary sheet.
class SheetData final : public PivotData {
 public:
  explicit SheetData(const Sheet& s) : s_(s) {}
  bool blankRow(std::int64_t row, formula::Rect r) const override;
  value::Format colFormat(std::int64_t col, formula::Rect r) const override;
  value::Format format(formula::Addr a) const override;
  std::int64_t lastRow(formula::Rect r) const override;
  bool passes(std::int64_t row, const std::vector<ColTest>& tests) const override;
  value::Value value(formula::Addr a) const override;
  // The interned string of a plain text slot.
  std::uint32_t textID(formula::Addr a) const override;

 private:
  const Sheet& s_;
  mutable std::vector<std::int64_t> filledCols_;  // the range's columns that hold a filled cell
  mutable bool colsKnown_ = false;
};

struct Accum {
  std::int64_t rows = 0;
  std::int64_t counta = 0;
  std::int64_t n = 0;
  FSum sum;  // compensated, so a million amounts of cents sum to their cents
  double lo = 0;
  double hi = 0;
  value::Value err;  // the first error met
  std::unique_ptr<std::unordered_set<GroupKey, KeyHash>> uniq;
  functions::ExactSum exact;  // kept in a decimal workbook only, beside sum
  void add(const value::Value& v, bool unique, bool decimal);
};

struct Node {
  value::Value label;
  value::Format format;
  std::vector<std::unique_ptr<Node>> kids;
  std::unordered_map<GroupKey, Node*, KeyHash> byKey;
  std::unordered_map<std::uint32_t, Node*> byID;  // the kids met through a textID
  std::vector<Accum> total;                                 // over all columns (id -1)
  std::unordered_map<std::int64_t, std::vector<Accum>> acc;  // per column group id
  const std::vector<Accum>* accFor(std::int64_t id) const;
};

struct ColGroup {
  std::int64_t id = 0;
  std::vector<value::Value> labels;
  std::vector<value::Format> formats;
};

struct ColNode {
  std::unordered_map<GroupKey, std::unique_ptr<ColNode>, KeyHash> kids;
  std::unordered_map<std::uint32_t, ColNode*> byID;
  ColGroup* group = nullptr;
};

class Calc {
 public:
  // w may be null (a linked source scanned away from the workbook); decimal then says whether sums are exact.
  Calc(const Workbook* w, Pivot p, const PivotData& d, bool decimal = false);

  // Every record of the range, then the sorts.
  void gather();
  void gatherRow(std::int64_t row, const std::vector<ColTest>& tests);
  void sortRows(Node& n, std::size_t depth);
  void sortCols();

  // The summary of a node for a column group id (-1: all columns) and a value field; none when no record
  // reached it.
  std::optional<value::Value> result(const Node& n, std::int64_t id, std::size_t v) const;
  // The result as the field's ShowAs presents it.
  std::optional<value::Value> shown(const Node& n, std::int64_t id, std::size_t v) const;
  // The column groups in display order, subtotals included (the grand total is not).
  std::vector<const ColGroup*> columnOrder() const;
  // The group reached by the labels from the column root; null when none.
  const ColGroup* outer(const std::vector<value::Value>& labels) const;
  // The nodes of the row tree below the root.
  std::int64_t groups() const;

  const Workbook* w;
  Pivot p;
  const PivotData& d;
  Node root;
  std::vector<ColGroup*> cols;  // the leaves
  std::vector<value::Format> formats;
  std::int64_t records = 0;

 private:
  void colGroupsOf(std::int64_t row);
  void add(Node& n);
  Node& child(Node& n, formula::Addr a);
  int order(const PivotGroup& g, const value::Value& a, const value::Value& b,
            const std::function<std::pair<std::optional<value::Value>, std::optional<value::Value>>()>& totals)
      const;

  ColNode colRoot_;
  std::vector<std::unique_ptr<ColGroup>> allCols_;
  std::int64_t nextCol_ = 0;
  std::vector<std::int64_t> colIDs_;
  std::vector<bool> unique_;
  bool decimal_ = false;  // sums and averages are exact, as SUM and AVERAGE of the workbook are
  std::vector<value::Value> vals_;  // the record's values, by value field
};

// Two label prefixes name the same group: kinds, numbers and lower-cased texts equal over a's length.
bool sameLabels(const std::vector<value::Value>& a, const std::vector<value::Value>& b);

// --- Linked sources --------------------------------------------------------------------------------------------

// One record of a linked source as its scan hands it over, by source column; blank beyond the row's end and in
// the columns the scan was not asked for.
class SourceRow {
 public:
  virtual const value::Value& value(std::int64_t col) const = 0;
  virtual value::Format format(std::int64_t col) const = 0;

 protected:
  ~SourceRow() = default;
};

// The records of a linked source, one at a time while a scan runs; its shape gives the formats the cells leave
// automatic and the row count.
class RowData final : public PivotData {
 public:
  RowData(SourceShape shape, std::vector<std::int64_t> cols) : shape_(std::move(shape)), cols_(std::move(cols)) {}
  bool blankRow(std::int64_t row, formula::Rect r) const override;
  value::Format colFormat(std::int64_t col, formula::Rect r) const override;
  value::Format format(formula::Addr a) const override;
  std::int64_t lastRow(formula::Rect r) const override;
  bool passes(std::int64_t row, const std::vector<ColTest>& tests) const override;
  value::Value value(formula::Addr a) const override;
  std::optional<std::string> header(std::int64_t col) const override;

  const SourceShape& shape() const { return shape_; }
  const SourceRow* row = nullptr;  // the record being gathered
  std::vector<std::string> names;  // the range's header row, by source column

 private:
  SourceShape shape_;
  std::vector<std::int64_t> cols_;  // the columns the definition reads
};

}  // namespace pivot

// A calculation gathered over a linked source, as the large-source engine hands it back in a pivot answer.
struct PivotGroups {
  std::unique_ptr<pivot::RowData> data;
  std::unique_ptr<pivot::Calc> calc;
  // The number of records gathered.
  std::int64_t Records() const { return calc ? calc->records : 0; }
};

// Calls the callback once per record of the source, in source order, with its 0-based index; a failure stops it.
using RecordFn = std::function<void(std::int64_t index, const pivot::SourceRow& row)>;
using PivotScan = std::function<Status(const RecordFn& fn)>;

// The 0-based records a definition's range covers on a source's tab, whose row 0 holds the column names and row
// r + 1 record r: from the record of the range's header row (none when the range starts at row 0) to its last.
struct RecordSpan {
  std::int64_t first = 0;
  std::int64_t last = -1;
};
RecordSpan pivotRecords(const Pivot& p, const SourceShape& shape);

// Gathers the definition over the records of its range that the scan hands over (it may hand over more; the scan
// should start at pivotRecords' first and may stop after its last), the range's first row naming the fields, and
// sorts the groups; sums and averages are exact in a decimal workbook. A failure of the scan comes back unchanged.
// Touches no workbook: it runs on a job of the large-source engine.
Result<std::shared_ptr<const PivotGroups>> GatherPivot(const PivotScan& scan, const Pivot& p, const SourceShape& shape,
                                                       bool decimal);

}  // namespace qel::sheet
