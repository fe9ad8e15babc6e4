// The chart record: one flat JSON object per chart, written with its keys in a fixed order and read back.

#include "sheet/chart/record.h"

#include <charconv>
#include <cmath>

#include "base/quote.h"
#include "formula/ref.h"
#include "sheet/chart/chart.h"

namespace qel::sheet {

namespace {

// The fields of a record as read, before the names are checked.
struct fileChart {
  std::string type, data, at, title, stack, legend;
  std::int64_t width = 0, height = 0;
  bool byRow = false, header = false, labels = false, trend = false, log = false;
  // Optional because 0 is a valid bound and must differ from a bound that was not given.
  std::optional<double> min, max;
  std::optional<bool> gridlines;
};

// A null counts as a missing key, so "min":null leaves the bound unset instead of failing on its
// type.
const qjson::Value* present(const qjson::Value& rec, std::string_view key) {
  const qjson::Value* v = rec.Find(key);
  return v && v->Kind != qjson::KindNull ? v : nullptr;
}

// A missing key leaves out as it was, so the defaults in fileChart stand. A wrong type fails with
// the key in front, as in "title: a number where a string". The three readers below work the same
// way.
Status readString(const qjson::Value& rec, std::string_view key, std::string& out) {
  if (const qjson::Value* v = present(rec, key)) {
    auto s = v->AsString();
    if (!s) return FailWrap(s.error(), "{}: ", key);
    out = std::move(*s);
  }
  return Ok();
}

Status readBool(const qjson::Value& rec, std::string_view key, bool& out) {
  if (const qjson::Value* v = present(rec, key)) {
    auto b = v->AsBool();
    if (!b) return FailWrap(b.error(), "{}: ", key);
    out = *b;
  }
  return Ok();
}

Status readInt(const qjson::Value& rec, std::string_view key, std::int64_t& out) {
  if (const qjson::Value* v = present(rec, key)) {
    auto n = v->AsInt();
    if (!n) return FailWrap(n.error(), "{}: ", key);
    out = *n;
  }
  return Ok();
}

Status readNumber(const qjson::Value& rec, std::string_view key, std::optional<double>& out) {
  if (const qjson::Value* v = present(rec, key)) {
    auto n = v->AsNumber();
    if (!n) return FailWrap(n.error(), "{}: ", key);
    out = *n;
  }
  return Ok();
}

// Stops at the first field of the wrong type, in the order of these calls. It finishes before
// decodeChart looks at any name, so a bad width is reported ahead of an unknown type.
Result<fileChart> readRecord(const qjson::Value& rec) {
  if (rec.Kind != qjson::KindObject) return Fail("{} where a chart record was expected", qjson::KindName(rec.Kind));
  fileChart f;
  QEL_TRY(readString(rec, "type", f.type));
  QEL_TRY(readString(rec, "data", f.data));
  QEL_TRY(readString(rec, "at", f.at));
  QEL_TRY(readInt(rec, "width", f.width));
  QEL_TRY(readInt(rec, "height", f.height));
  QEL_TRY(readBool(rec, "byRow", f.byRow));
  QEL_TRY(readBool(rec, "header", f.header));
  QEL_TRY(readBool(rec, "labels", f.labels));
  QEL_TRY(readString(rec, "title", f.title));
  QEL_TRY(readString(rec, "stack", f.stack));
  QEL_TRY(readBool(rec, "trend", f.trend));
  QEL_TRY(readNumber(rec, "min", f.min));
  QEL_TRY(readNumber(rec, "max", f.max));
  QEL_TRY(readBool(rec, "log", f.log));
  // Read by hand because it has to stay apart from false when missing: no key means gridlines on.
  if (const qjson::Value* v = present(rec, "gridlines")) {
    auto b = v->AsBool();
    if (!b) return FailWrap(b.error(), "gridlines: ");
    f.gridlines = *b;
  }
  QEL_TRY(readString(rec, "legend", f.legend));
  return f;
}

}  // namespace

std::string numberText(double v) {
  // Also catches negative zero, which would otherwise get a minus sign.
  if (v == 0) return "0";
  // The shortest round-trip digits and their decimal exponent, then JavaScript's layout of them.
  char buf[64];
  // The sign is dropped here and put back in front of the finished layout.
  auto res = std::to_chars(buf, buf + sizeof buf, std::abs(v), std::chars_format::scientific);
  std::string_view sci(buf, std::size_t(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  // For 1234.5678 the text is 1.2345678e+03, so digits becomes 12345678, exp 3 and n 4, and the
  // second layout puts the point after four digits.
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int k = int(digits.size()), n = exp + 1;  // the value is 0.digits × 10^n
  std::string out = v < 0 ? "-" : "";
  // Whole numbers, filled up with zeros: 100 has the single digit 1 and n 3, so two zeros follow.
  // 1e21 has n 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    out += digits + std::string(std::size_t(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
  } else if (-6 < n && n <= 0) {
    // 1e-6 has n -5, giving five zeros after the point. 1.5e-7 has n -6 and takes the exponent
    // form.
    out += "0." + std::string(std::size_t(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
  }
  return out;
}

// The order of the calls is the order of the keys in the text. Moving one changes the bytes of
// every record with that key, and the workbook round trip compares bytes.
Result<std::string> encodeChart(const Chart& c) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject();
  e.Key("type").String(String(c.Type));
  e.Key("data").String(c.Data.String());
  e.Key("at").String(c.At.String());
  e.Key("width").Int(c.W);
  e.Key("height").Int(c.H);
  e.OmitFalse("byRow", c.ByRow).OmitFalse("header", c.Header).OmitFalse("labels", c.Labels);
  e.OmitEmpty("title", c.Title);
  e.OmitEmpty("stack", String(c.Options.Stack));
  e.OmitFalse("trend", c.Options.Trend);
  // A bound that is NaN or infinite is left out, since JSON has no way to write it. Raw puts in
  // numberText's own layout.
  if (c.Options.HasMin && std::isfinite(c.Options.Min)) e.Key("min").Raw(numberText(c.Options.Min));
  if (c.Options.HasMax && std::isfinite(c.Options.Max)) e.Key("max").Raw(numberText(c.Options.Max));
  e.OmitFalse("log", c.Options.Log);
  if (c.Options.NoGrid) e.Key("gridlines").Bool(false);
  // Bottom has a name of its own, so the default is tested by value and not with OmitEmpty.
  if (c.Options.Legend != ChartLegend::Bottom) e.Key("legend").String(String(c.Options.Legend));
  e.EndObject();
  // The writer's error is looked at once, after the last call.
  QEL_TRY(e.Err());
  return out;
}

// An error from the writer reads as an empty string here; call encodeChart where the error
// matters.
std::string JSON(const Chart& c) { return encodeChart(c).value_or(std::string()); }

Result<Chart> decodeChart(const qjson::Value& record) {
  auto f = readRecord(record);
  if (!f) return std::unexpected(f.error());
  Chart c;
  // Type, range and position are checked in turn, so a record with all three wrong reports the
  // type.
  auto [type, ok] = ParseChartType(f->type);
  if (!ok) return Fail("unknown chart type {}", Quote(f->type));
  std::optional<formula::Rect> data = formula::ParseRange(f->data);
  if (!data) return Fail("invalid chart range {}", Quote(f->data));
  std::optional<formula::Addr> at = formula::ParseAddr(f->at);
  if (!at) return Fail("invalid chart position {}", Quote(f->at));
  c.Type = type;
  c.Data = *data;
  c.At = *at;
  c.W = f->width;
  c.H = f->height;
  c.ByRow = f->byRow;
  c.Header = f->header;
  c.Labels = f->labels;
  c.Title = std::move(f->title);
  c.Options.Trend = f->trend;
  c.Options.Log = f->log;
  // Unknown texts are accepted on purpose: the second half of the pair is dropped and the first
  // table entry stands.
  c.Options.Stack = ParseChartStack(f->stack).first;
  c.Options.Legend = ParseChartLegend(f->legend).first;
  c.Options.NoGrid = f->gridlines && !*f->gridlines;
  // Value and flag are set together, because the encoder goes by the flag.
  if (f->min) c.Options.Min = *f->min, c.Options.HasMin = true;
  if (f->max) c.Options.Max = *f->max, c.Options.HasMax = true;
  // Missing sizes arrive here as 0 and leave as the smallest allowed, 20 by 8.
  return Clamp(std::move(c));
}

Result<Chart> ParseChart(std::string_view text) {
  auto v = qjson::Decode(text);
  if (!v) return std::unexpected(v.error());
  return decodeChart(*v);
}

}  // namespace qel::sheet
