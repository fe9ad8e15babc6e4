// The JSON bodies of OTLP/HTTP requests, key by key, and the conversion of our attributes into OTLP key-value
// pairs. Keys are written in a fixed order by hand: a general JSON library would not keep it, and the bodies are
// built on every flush.

#include "telemetry/telemetry_internal.h"

namespace qel::telemetry::detail {
namespace {

// Writes `"key":` with a leading comma unless the object was just opened.
void key(std::string& out, std::string_view k) {
  // Only the last byte decides about the comma, so the enclosing brace must be in out before the
  // first call; back() on an empty string is undefined. After '{' nothing is added, while after a
  // finished value such as "1" or 2.5 a comma is. The key is copied unescaped, so it has to be a
  // plain literal.
  if (out.back() != '{' && out.back() != '[') out += ',';
  out += '"';
  out += k;
  out += "\":";
}

// 64-bit integers go out as quoted decimals, as the protobuf JSON mapping asks, because many JSON
// readers hold numbers as doubles and lose digits above 2^53. The value 5 becomes "5".
void u64(std::string& out, std::string_view k, std::uint64_t v) {
  key(out, k);
  out += '"';
  appendUint(out, v);
  out += '"';
}

void i64(std::string& out, std::string_view k, std::int64_t v) {
  key(out, k);
  out += '"';
  appendInt(out, v);
  out += '"';
}

void text(std::string& out, std::string_view k, std::string_view v) {
  key(out, k);
  appendJSONString(out, v);
}

// Writes a bare JSON number, used for small enum-like fields such as severityNumber, kind and the
// status code; counts and timestamps go through u64 instead.
void number(std::string& out, std::string_view k, std::int64_t v) {
  key(out, k);
  appendInt(out, v);
}

void flt(std::string& out, std::string_view k, double v) {
  key(out, k);
  appendFloat(out, v);
}

// OTLP's JSON form wants trace and span ids as hex, not the base64 that protobuf JSON uses for
// other byte fields. N follows from the array, so one template serves the 16-byte and the 8-byte
// id.
template <std::size_t N>
void id(std::string& out, std::string_view k, const std::array<std::uint8_t, N>& v) {
  key(out, k);
  out += '"';
  appendHex(out, v);
  out += '"';
}

// A list: "k":[item, item, ...].
template <typename T, typename F>
void list(std::string& out, std::string_view k, const std::vector<T>& items, F&& each) {
  key(out, k);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma comes from the index because items are written without key(), which is the only
    // other place that adds one. An empty vector still yields "k":[].
    if (i > 0) out += ',';
    each(items[i]);
  }
  out += ']';
}

// Writes the list even when it is empty, which the resource relies on to give "attributes":[];
// callers that want the key left out go through attributesUnlessEmpty.
void keyValues(std::string& out, std::string_view k, const KVList& kvs) {
  list(out, k, kvs, [&](const KeyValue& kv) {
    out += '{';
    text(out, "key", kv.key);
    key(out, "value");
    encode(out, kv.value);
    out += '}';
  });
}

void attributesUnlessEmpty(std::string& out, const KVList& kvs) {
  if (!kvs.empty()) keyValues(out, "attributes", kvs);
}

void scopeOf(std::string& out, const OTLPScope& s) {
  key(out, "scope");
  out += '{';
  text(out, "name", s.name);
  if (!s.version.empty()) text(out, "version", s.version);
  out += '}';
}

// {"<outer>":[{"resource":{"attributes":[...]},"<inner>":[{"scope":{...},"<items>":[...]}]}]}
template <typename T, typename F>
void request(std::string& out, const Request<T>& r, std::string_view outer, std::string_view inner,
             std::string_view items, F&& each) {
  out += '{';
  key(out, outer);
  // The literal ends in '{', so the key() that follows sees a freshly opened object and adds no
  // comma. The same holds for the inner "[{" below.
  out += "[{";
  key(out, "resource");
  out += '{';
  keyValues(out, "attributes", r.resource);
  out += '}';
  key(out, inner);
  out += "[{";
  scopeOf(out, r.scope);
  // The braces of each item are written here, so the callback must write fields only.
  list(out, items, r.items, [&](const T& item) {
    out += '{';
    each(item);
    out += '}';
  });
  // Closes, in order, the scope element, the inner list, the resource element, the outer list and
  // the body. It has to match the two "[{" and the first '{' above.
  out += "}]}]}";
}

void numberPoint(std::string& out, const NumberPoint& p) {
  out += '{';
  attributesUnlessEmpty(out, p.Attributes);
  // Zero stands for "no start time", which intPoint produces for a missing start, and the key is
  // then left out.
  if (p.StartTimeUnixNano != 0) u64(out, "startTimeUnixNano", p.StartTimeUnixNano);
  u64(out, "timeUnixNano", p.TimeUnixNano);
  // The test is on the optional and not on the number, so a value of 0 is still sent as
  // "asInt":"0".
  if (p.AsInt) i64(out, "asInt", *p.AsInt);
  if (p.AsDouble) flt(out, "asDouble", *p.AsDouble);
  out += '}';
}

// Writes the fields of one metric into an object that request() has already opened. The
// alternative held by Data picks the single data key: gauge, sum, histogram or summary.
void metric(std::string& out, const Metric& m) {
  text(out, "name", m.Name);
  if (!m.Description.empty()) text(out, "description", m.Description);
  if (!m.Unit.empty()) text(out, "unit", m.Unit);
  if (auto* g = std::get_if<Gauge>(&m.Data)) {
    key(out, "gauge");
    out += '{';
    list(out, "dataPoints", g->DataPoints, [&](const NumberPoint& p) { numberPoint(out, p); });
    out += '}';
  } else if (auto* s = std::get_if<Sum>(&m.Data)) {
    key(out, "sum");
    out += '{';
    list(out, "dataPoints", s->DataPoints, [&](const NumberPoint& p) { numberPoint(out, p); });
    number(out, "aggregationTemporality", s->AggregationTemporality);
    key(out, "isMonotonic");
    out += s->IsMonotonic ? "true" : "false";
    out += '}';
  } else if (auto* h = std::get_if<Histogram>(&m.Data)) {
    key(out, "histogram");
    out += '{';
    list(out, "dataPoints", h->DataPoints, [&](const HistogramPoint& p) {
      out += '{';
      attributesUnlessEmpty(out, p.Attributes);
      u64(out, "startTimeUnixNano", p.StartTimeUnixNano);
      u64(out, "timeUnixNano", p.TimeUnixNano);
      u64(out, "count", p.Count);
      flt(out, "sum", p.Sum);
      // Bucket counts are 64-bit and therefore quoted like those from u64, but they are list items
      // without a key, so the quotes are written by hand. The bounds below are doubles and stay
      // bare.
      list(out, "bucketCounts", p.BucketCounts, [&](std::uint64_t c) {
        out += '"';
        appendUint(out, c);
        out += '"';
      });
      list(out, "explicitBounds", p.ExplicitBounds, [&](double b) { appendFloat(out, b); });
      flt(out, "min", p.Min);
      flt(out, "max", p.Max);
      out += '}';
    });
    number(out, "aggregationTemporality", h->AggregationTemporality);
    out += '}';
  } else if (auto* q = std::get_if<Summary>(&m.Data)) {
    key(out, "summary");
    out += '{';
    list(out, "dataPoints", q->DataPoints, [&](const SummaryPoint& p) {
      out += '{';
      u64(out, "startTimeUnixNano", p.StartTimeUnixNano);
      u64(out, "timeUnixNano", p.TimeUnixNano);
      u64(out, "count", p.Count);
      flt(out, "sum", p.Sum);
      list(out, "quantileValues", p.QuantileValues, [&](const QuantileValue& v) {
        out += '{';
        flt(out, "quantile", v.Quantile);
        flt(out, "value", v.Value);
        out += '}';
      });
      out += '}';
    });
    out += '}';
  }
}

}  // namespace

// Wraps one value in an object whose single key names its type. Every kind other than 'b', 'd' and
// 'i' is written from v.s as a string, so valueOf can leave kind alone for times and texts.
void encode(std::string& out, const AnyValue& v) {
  out += '{';
  switch (v.kind) {
    case 'b':
      key(out, "boolValue");
      out += v.b ? "true" : "false";
      break;
    case 'd': flt(out, "doubleValue", v.d); break;
    case 'i': i64(out, "intValue", v.i); break;
    default: text(out, "stringValue", v.s);
  }
  out += '}';
}

void encode(std::string& out, const LogsRequest& r) {
  request(out, r, "resourceLogs", "scopeLogs", "logRecords", [&](const LogRecord& l) {
    u64(out, "timeUnixNano", l.TimeUnixNano);
    u64(out, "observedTimeUnixNano", l.ObservedTimeUnixNano);
    number(out, "severityNumber", l.SeverityNumber);
    text(out, "severityText", l.SeverityText);
    key(out, "body");
    encode(out, l.Body);
    attributesUnlessEmpty(out, l.Attributes);
    // A record that belongs to no span has all-zero ids; the keys are then omitted instead of
    // sending zeros.
    if (!IsZero(l.TraceId)) id(out, "traceId", l.TraceId);
    if (!IsZero(l.SpanId)) id(out, "spanId", l.SpanId);
  });
}

void encode(std::string& out, const TracesRequest& r) {
  request(out, r, "resourceSpans", "scopeSpans", "spans", [&](const SpanData& s) {
    id(out, "traceId", s.TraceId);
    id(out, "spanId", s.SpanId);
    // A root span has a zero parent id, and leaving the key out is what marks it as a root.
    if (!IsZero(s.ParentSpanId)) id(out, "parentSpanId", s.ParentSpanId);
    text(out, "name", s.Name);
    number(out, "kind", s.Kind);
    u64(out, "startTimeUnixNano", s.StartTimeUnixNano);
    u64(out, "endTimeUnixNano", s.EndTimeUnixNano);
    attributesUnlessEmpty(out, s.Attributes);
    // The status object is always present and is just {} when the code is 0 and the message empty.
    key(out, "status");
    out += '{';
    if (s.Status.code != 0) number(out, "code", s.Status.code);
    if (!s.Status.message.empty()) text(out, "message", s.Status.message);
    out += '}';
  });
}

void encode(std::string& out, const MetricsRequest& r) {
  request(out, r, "resourceMetrics", "scopeMetrics", "metrics", [&](const Metric& m) { metric(out, m); });
}

AnyValue str(std::string_view s) {
  AnyValue v;
  v.kind = 's';
  v.s = s;
  return v;
}

// Maps an attribute onto the few value types that encode writes. std::get throws on a wrong
// alternative, but kind() is the variant's index, so each case reads the alternative that is
// really held.
AnyValue valueOf(const Attr& a) {
  AnyValue v;
  switch (a.kind()) {
    case Attr::KindBool:
      v.kind = 'b';
      v.b = std::get<bool>(a.Value);
      break;
    case Attr::KindDuration:
      v.kind = 'd';
      // Durations become fractional milliseconds: 2,500,000 ns gives 2.5.
      v.d = ms(std::get<Duration>(a.Value));
      break;
    case Attr::KindFloat:
      v.kind = 'd';
      v.d = std::get<double>(a.Value);
      break;
    case Attr::KindInt:
      v.kind = 'i';
      v.i = std::get<std::int64_t>(a.Value);
      break;
    case Attr::KindUint:
      v.kind = 'i';
      v.i = static_cast<std::int64_t>(std::get<std::uint64_t>(a.Value));
      break;
    case Attr::KindTime:
      appendRFC3339(v.s, std::get<Time>(a.Value));
      break;
    case Attr::KindGroup:  // only reached for a group value asked for directly: its members as text
      for (const Attr& m : std::get<Group>(a.Value)) {
        if (!v.s.empty()) v.s += ' ';
        v.s += m.Key;
        v.s += '=';
        v.s += valueOf(m).s;
      }
      break;
    default: v.s = a.text();
  }
  return v;
}

// Flattens groups into dotted keys, depth first and in order. With prefix "x.", a group g holding
// b and c adds x.g.b and x.g.c; an empty group adds nothing.
KVList& appendAttr(KVList& list, std::string_view prefix, const Attr& a) {
  if (a.empty()) return list;
  if (auto* g = std::get_if<Group>(&a.Value)) {
    // A group without a key is inlined: its members keep the prefix as it is, with no extra dot.
    if (a.Key.empty()) {
      for (const Attr& m : *g) appendAttr(list, prefix, m);
      return list;
    }
    std::string inner;
    inner.reserve(prefix.size() + a.Key.size() + 1);
    // The dot ends the new prefix, so the leaf code below only has to join prefix and key. inner
    // outlives the recursive calls that view it.
    inner.append(prefix).append(a.Key) += '.';
    for (const Attr& m : *g) appendAttr(list, inner, m);
    return list;
  }
  KeyValue kv;
  kv.key.reserve(prefix.size() + a.Key.size());
  kv.key.append(prefix).append(a.Key);
  kv.value = valueOf(a);
  list.push_back(std::move(kv));
  return list;
}

// Builds an integer point for a gauge or a sum. Without a start the field is 0, which numberPoint
// takes as absent.
NumberPoint intPoint(std::optional<Time> start, Time t, std::int64_t v, KVList attrs) {
  NumberPoint p;
  p.Attributes = std::move(attrs);
  p.StartTimeUnixNano = start ? nanos(*start) : 0;
  p.TimeUnixNano = nanos(t);
  p.AsInt = v;
  return p;
}

}  // namespace qel::telemetry::detail
