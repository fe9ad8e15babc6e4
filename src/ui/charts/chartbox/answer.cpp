// Chart answers: JSON members kept raw, the differences of two chart records, and answers laid over a chart.

#include "ui/charts/chartbox/answer.h"

#include <algorithm>

#include "qjson/qjson.h"
#include "qjson/scanner.h"
#include "sheet/chart/record.h"

namespace qel::ui::chartbox {

namespace {

// The keys that may stand in a call that later placements are merged into. "chart" counts as one
// because every recorded edit carries the chart's number.
bool placementKey(std::string_view k) { return k == "at" || k == "width" || k == "height" || k == "chart"; }

std::vector<jsonField> recordFields(const sheet::Chart& c) {
  // A record of our own always reads back.
  auto f = jsonFields(sheet::JSON(c));
  return f ? std::move(*f) : std::vector<jsonField>{};
}

// Gives the first field with the key, null when there is none. The pointer leads into fs, so it
// holds only until that vector changes.
const jsonField* find(const std::vector<jsonField>& fs, std::string_view key) {
  for (const jsonField& f : fs)
    if (f.key == key) return &f;
  return nullptr;
}

}  // namespace

Result<std::vector<jsonField>> jsonFields(std::string_view text) {
  qjson::Reader r(text);
  qjson::scanner s(r);
  auto c = s.peek();
  // Checked before the members are read, so an empty text, a list and a bare number all get this
  // message instead of a reader error.
  if (!c || *c != '{') return Fail("the answer isn't an object: give a dict");
  std::vector<jsonField> out;
  QEL_TRY(s.members([&](std::string_view key) -> Status {
    // The key is copied before the scanner moves on to the value, so the field does not depend on
    // the view staying valid.
    std::string k(key);
    auto raw = s.raw();
    if (!raw) return std::unexpected(std::move(raw.error()));
    out.push_back({std::move(k), std::string(*raw)});
    return Ok();
  }));
  // Reading ends with the object: text after the closing brace is not looked at and is no error.
  return out;
}

std::string jsonObject(const std::vector<jsonField>& fields) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    qjson::AppendString(out, fields[i].key);
    out += ':';
    // The key is escaped but the value goes in as it stands, so a field's value must already be
    // valid JSON text.
    out += fields[i].value;
  }
  out += '}';
  return out;
}

std::vector<jsonField> chartChanges(const sheet::Chart& before, const sheet::Chart& after) {
  std::vector<jsonField> b = recordFields(before), a = recordFields(after), out;
  // Values are compared as text. Both records come from the same writer, so equal settings give
  // equal text.
  for (const jsonField& f : a)
    if (const jsonField* old = find(b, f.key); !old || old->value != f.value) out.push_back(f);
  // A key found only in the old record went back to its default, which the new record leaves out.
  // It needs an explicit reset: the title "Sales" becomes "", min 5 becomes null and gridlines
  // false becomes true.
  for (const jsonField& f : b) {
    if (find(a, f.key)) continue;
    std::string reset = "null";
    if (!f.value.empty() && f.value.front() == '"') reset = "\"\"";
    else if (f.value == "false") reset = "true";
    else if (f.value == "true") reset = "false";
    out.push_back({f.key, reset});
  }
  return out;
}

Result<sheet::Chart> chartWith(const std::vector<jsonField>& fields, const sheet::Chart& chart) {
  std::vector<jsonField> rec = recordFields(chart);
  // Fields apply in order, so of two with the same key the later one wins.
  for (const jsonField& f : fields) {
    if (f.key == "chart") continue;
    auto at = std::find_if(rec.begin(), rec.end(), [&](const jsonField& r) { return r.key == f.key; });
    if (f.value == "null") {
      // Removing a key leaves the reader to fill in its default. For the type there is none, so a
      // null type fails in ParseChart.
      if (at != rec.end()) rec.erase(at);
    } else if (at != rec.end()) {
      at->value = f.value;
    } else {
      rec.push_back(f);
    }
  }
  return sheet::ParseChart(jsonObject(rec));
}

std::optional<std::vector<jsonField>> lastPlacement(const macro::Action& last, int n) {
  if (last.Func != "run" || last.Args.size() != 1 || last.Named.size() != 1) return std::nullopt;
  const auto* id = std::get_if<std::string>(&last.Args[0]);
  const auto* answer = std::get_if<macro::JSON>(&last.Named[0].Value);
  if (!id || *id != "chart.edit" || !answer) return std::nullopt;
  auto fields = jsonFields(answer->Text);
  if (!fields) return std::nullopt;
  // An answer without "chart" names no chart and can't be merged into. The number is compared as
  // text, so for n 2 the value must be exactly 2.
  bool numbered = false;
  for (const jsonField& f : *fields) {
    if (!placementKey(f.key)) return std::nullopt;
    if (f.key == "chart") numbered = f.value == std::to_string(n);
  }
  if (!numbered) return std::nullopt;
  return std::move(*fields);
}

std::optional<recorded> chartAction(std::string_view id, int index, const sheet::Chart& before,
                                    const sheet::Chart& after, bool placement, const macro::Action* last) {
  auto call = [&](std::string answer) {
    macro::Action a{"run", {std::string(id)}, {}, {}};
    return a.With("answer", macro::JSON{std::move(answer)});
  };
  // An insertion records the whole chart and skips the comparison, so it is recorded even when
  // before equals after.
  if (id == "insert.chart") return recorded{call(sheet::JSON(after)), false};
  std::vector<jsonField> changes = chartChanges(before, after);
  if (changes.empty()) return std::nullopt;
  // Charts are indexed from 0 here but numbered from 1 in answers.
  int n = index + 1;
  if (placement && last &&
      std::all_of(changes.begin(), changes.end(), [](const jsonField& f) { return placementKey(f.key); }))
    if (auto merged = lastPlacement(*last, n)) {
      // New values replace old ones in place and new keys go to the end: {"chart":1,"at":"F2"}
      // with a width of 32 becomes {"chart":1,"at":"F2","width":32}.
      for (const jsonField& c : changes) {
        auto at = std::find_if(merged->begin(), merged->end(), [&](const jsonField& f) { return f.key == c.key; });
        if (at != merged->end()) at->value = c.value;
        else merged->push_back(c);
      }
      return recorded{call(jsonObject(*merged)), true};
    }
  std::vector<jsonField> answer{{"chart", std::to_string(n)}};
  answer.insert(answer.end(), changes.begin(), changes.end());
  return recorded{call(jsonObject(answer)), false};
}

}  // namespace qel::ui::chartbox
