// The pivot tables' places in the model: the "pivot" member of a sheet's file object, the refresh within every
// recalculation, and the following of the source sheet's renames and inserted or deleted lines.
#include "sheet/filerecord.h"
#include "sheet/pivot/pivot.h"
#include "sheet/pivot/record.h"
#include "sheet/recalchook.h"
#include "sheet/shifthook.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

struct pivotRecord final : FileRecord {
  std::string_view Key() const override { return "pivot"; }
  bool OnSheet() const override { return true; }

  // Installed without a step and stale; fit stays off so that the widths the file holds stay.
  Status Read(Workbook&, Sheet* s, const qjson::Value& v) const override {
    auto p = decodePivot(v);
    if (!p) return std::unexpected(p.error());
    s->pivot() = PivotState{};
    s->pivot().def = std::move(*p);
    s->pivot().stale = true;
    return Ok();
  }

  std::optional<std::string> Write(const Workbook&, const Sheet* s) const override {
    if (!s->pivot().def) return std::nullopt;
    std::string json = JSON(*s->pivot().def);
    if (json.empty()) return std::nullopt;
    return json;
  }
};

struct pivotRecalc final : RecalcHook {
  void Closing(Workbook&) override {}
  std::vector<Sheet*> Stale(Workbook& wb) override { return stalePivots(wb); }
  void Refresh(Workbook& wb, const std::vector<Sheet*>& stale) override { refreshPivots(wb, stale); }
  void Settle(Workbook&) override {}
};

struct pivotShift final : ShiftHook {
  void LinesMoving(Sheet&, bool, const formula::Span&) override {}
  void LinesMoved(Sheet& s, bool rows, const formula::Span& span, const formula::PointMap&,
                  const formula::RectMap&) override {
    shiftPivots(s, rows, span);
  }
  void BlockMoved(Sheet&, Sheet&, formula::Rect, formula::Rect, const formula::PointMap&,
                  const formula::RectMap&) override {}
  void SheetRenamed(Workbook& wb, std::string_view oldKey, std::string_view newName) override {
    renamePivots(wb, oldKey, newName);
  }
};

pivotRecord& record() {
  static pivotRecord r;
  return r;
}
pivotRecalc& recalc() {
  static pivotRecalc h;
  return h;
}
pivotShift& shift() {
  static pivotShift h;
  return h;
}

}  // namespace

void AttachPivots() {
  AttachRecord(record());
  AttachHook(recalc());
  AttachShift(shift());
}

void DetachPivots() {
  DetachRecord(record());
  DetachHook(recalc());
  DetachShift(shift());
}

}  // namespace qel::sheet
