// The chart list's places in the model: the "charts" member of each sheet in the workbook file, and the move of
// charts with inserted and deleted lines.
#include "base/error.h"
#include "sheet/chart/chart.h"
#include "sheet/chart/record.h"
#include "sheet/filerecord.h"
#include "sheet/shifthook.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

struct chartsRecord final : FileRecord {
  std::string_view Key() const override { return "charts"; }
  bool OnSheet() const override { return true; }

  Status Read(Workbook&, Sheet* s, const qjson::Value& v) const override {
    if (v.Kind != qjson::KindArray) return Fail("{} where a list of charts was expected", qjson::KindName(v.Kind));
    std::vector<Chart> list;
    list.reserve(v.Elems.size());
    for (std::size_t i = 0; i < v.Elems.size(); ++i) {
      auto c = decodeChart(v.Elems[i]);
      if (!c) return FailWrap(c.error(), "chart {}: ", i + 1);
      list.push_back(std::move(*c));
    }
    s->charts() = std::move(list);
    return Ok();
  }

  // The list as one compact array; the file writer lays it out one record per line.
  std::optional<std::string> Write(const Workbook&, const Sheet* s) const override {
    if (s->charts().empty()) return std::nullopt;
    std::string out = "[";
    for (std::size_t i = 0; i < s->charts().size(); ++i) {
      if (i) out += ',';
      out += JSON(s->charts()[i]);
    }
    out += ']';
    return out;
  }
};

struct chartShift final : ShiftHook {
  void LinesMoving(Sheet&, bool, const formula::Span&) override {}
  void LinesMoved(Sheet& s, bool, const formula::Span&, const formula::PointMap& point,
                  const formula::RectMap& range) override {
    shiftCharts(s, point, range);
  }
  void BlockMoved(Sheet&, Sheet&, formula::Rect, formula::Rect, const formula::PointMap&,
                  const formula::RectMap&) override {}
  void SheetRenamed(Workbook&, std::string_view, std::string_view) override {}
};

chartsRecord& record() {
  static chartsRecord r;
  return r;
}
chartShift& shift() {
  static chartShift h;
  return h;
}

}  // namespace

void AttachCharts() {
  AttachRecord(record());
  AttachShift(shift());
}

void DetachCharts() {
  DetachRecord(record());
  DetachShift(shift());
}

}  // namespace qel::sheet
