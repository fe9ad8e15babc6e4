#pragma once
// Chart changes as macros record and replay them: a chart action is the command id with a JSON answer whose
// members are keys of the chart record, each value kept as the raw JSON text it was written as.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "macro/macro.h"
#include "sheet/features.h"

namespace qel::ui::chartbox {

struct jsonField {
  std::string key;
  std::string value;  // raw JSON text
  bool operator==(const jsonField&) const = default;
};

// The members of a JSON object in order, duplicates kept; "the answer isn't an object: give a dict" when the text
// does not start with one, else the JSON reader's error.
Result<std::vector<jsonField>> jsonFields(std::string_view text);
// The object written back, compact.
std::string jsonObject(const std::vector<jsonField>& fields);
// The record fields that differ from before to after; a field that went back to its default comes with a reset
// value: "" for a text, the other boolean, null for a number.
std::vector<jsonField> chartChanges(const sheet::Chart& before, const sheet::Chart& after);
// The chart with the answer's fields laid over its record ("chart" skipped, null removing a key), read back and
// clamped; the record reader's error.
Result<sheet::Chart> chartWith(const std::vector<jsonField>& fields, const sheet::Chart& chart);

// The fields of the action when it is a placement of chart number n: run("chart.edit", answer=...) whose answer
// holds only "at", "width", "height" and "chart", with "chart" n.
std::optional<std::vector<jsonField>> lastPlacement(const macro::Action& last, int n);
// The action that records a chart change: the id with the answer; none when nothing changed. With placement and a
// last action that placed the same chart, the merged call that replaces it (replace tells).
struct recorded {
  macro::Action action;
  bool replace = false;
};
std::optional<recorded> chartAction(std::string_view id, int index, const sheet::Chart& before,
                                    const sheet::Chart& after, bool placement, const macro::Action* last);

}  // namespace qel::ui::chartbox
