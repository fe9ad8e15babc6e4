// The seams through which the model reaches tables: the sheet's "tables" member of the workbook file, the
// binding of table names and structured references, settling when a step closes and after a restore, and the
// following of inserts, deletes and moves.

#include <fmt/format.h>

#include "sheet/filerecord.h"
#include "sheet/namebinding.h"
#include "sheet/recalchook.h"
#include "sheet/shifthook.h"
#include "sheet/tables/tables_internal.h"

namespace qel::sheet::tables {

namespace {

class tableRecord final : public FileRecord {
 public:
  std::string_view Key() const override { return partKey; }
  bool OnSheet() const override { return true; }
  Status Read(Workbook&, Sheet* s, const qjson::Value& v) const override {
    if (!s) return Ok();
    return readTables(*s, v);
  }
  std::optional<std::string> Write(const Workbook&, const Sheet* s) const override {
    if (!s || !HasTables(*s)) return std::nullopt;
    return encodeTables(list(*s));
  }
};

class tableBinding final : public NameBinding {
 public:
  // A bare name reads the data rows, which is also the area whose changes reach its readers.
  std::optional<BoundName> Bind(const Workbook& wb, std::string_view upper) const override {
    std::optional<tableView> v = findTable(wb, upper);
    if (!v) return std::nullopt;
    return BoundName{v->sheet, Data(*v->table), v->table->Name, false};
  }
  std::optional<formula::Node> BindTable(const Sheet& s, formula::Addr at, const formula::TableRef& t) const override {
    if (std::optional<tableView> v = findTable(*s.Book(), key(t.Table)))
      return bindTable(s, at, formula::AbsCol | formula::AbsRow, t, v);
    // A name no table has may be another subsystem's; only when none claims it is the reference broken.
    for (const NameBinding* b : Bindings())
      if (b != this && b->BindTable(s, at, t)) return std::nullopt;
    return formula::Node(formula::RefErr{fmt::format("No table or output called {}", t.Table)});
  }
};

class tableHook final : public RecalcHook {
 public:
  void Closing(Workbook& wb) override { settleTables(wb); }
  std::vector<Sheet*> Stale(Workbook& wb) override {
    noteHeaderReaders(wb);
    return {};
  }
  void Refresh(Workbook& wb, const std::vector<Sheet*>&) override { markRestored(wb); }
  void Settle(Workbook&) override {}
};

class tableShift final : public ShiftHook {
 public:
  void LinesMoving(Sheet&, bool, const formula::Span&) override {}
  void LinesMoved(Sheet& s, bool rows, const formula::Span& span, const formula::PointMap&,
                  const formula::RectMap&) override {
    if (!HasTables(s)) return;
    putTables(s, shiftTables(list(s), rows, span), false);
    noteShift(s);
  }
  void BlockMoved(Sheet& src, Sheet& dst, Rect from, Rect, const formula::PointMap& point,
                  const formula::RectMap& range) override {
    if (!HasTables(src)) return;
    if (&src == &dst) {
      remapTables(src, from, range);
    } else {
      moveTablesTo(src, dst, from, point);
    }
  }
  void SheetRenamed(Workbook&, std::string_view, std::string_view) override {}
};

tableRecord record;
tableBinding binding;
tableHook hook;
tableShift shift;

}  // namespace

void Attach() {
  AttachRecord(record);
  AttachBinding(binding);
  AttachHook(hook);
  AttachShift(shift);
}

void Detach() {
  DetachRecord(record);
  DetachBinding(binding);
  DetachHook(hook);
  DetachShift(shift);
}

}  // namespace qel::sheet::tables
