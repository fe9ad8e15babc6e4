// NUON values as JSON text: strings escaped, numbers, dates and records.

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "nuon/nuon.h"
#include "nuon/nuon_internal.h"

namespace qel::nuon {
namespace {

// Text that is not valid UTF-8 is first rewritten into `fixed`, and s then views that copy, so
// `fixed` must outlive the loop. Valid text is read in place, without a copy.
void appendJSONString(std::string& buf, std::string_view raw) {
  std::string fixed;
  std::string_view s = raw;
  if (!utf8::Valid(s)) {
    detail::appendValidRuns(fixed, raw);
    s = fixed;
  }
  constexpr char kHex[] = "0123456789abcdef";
  buf += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    auto c = static_cast<unsigned char>(ch);
    if (char32_t c1 = utf8::C1At(s, i)) {
      buf += "\\u00";
      buf += kHex[c1 >> 4];
      buf += kHex[c1 & 15];
      ++i;
      continue;
    }
    switch (c) {
      case '"': buf += "\\\""; break;
      case '\\': buf += "\\\\"; break;
      case '\n': buf += "\\n"; break;
      case '\r': buf += "\\r"; break;
      case '\t': buf += "\\t"; break;
      default:
        if (c < 0x20) {
          buf += "\\u00";
          buf += kHex[c >> 4];
          buf += kHex[c & 15];
        } else {
          buf += ch;
        }
    }
  }
  buf += '"';
}

void appendInt(std::string& buf, std::int64_t n) {
  // The longest 64-bit value has 19 digits and a sign, so the conversion cannot run out of room
  // and r.ec needs no check.
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
  buf.append(tmp, r.ptr);
}

}  // namespace

std::string& AppendJSON(std::string& buf, const Value& v) {
  switch (v.Kind) {
    case KindNothing: buf += "null"; break;
    case KindBool: buf += v.Bool ? "true" : "false"; break;
    // Sizes and durations are written as their bare count; the unit is not kept.
    case KindInt:
    case KindFilesize:
    case KindDuration: appendInt(buf, v.Int); break;
    case KindFloat:
      // JSON has no token for NaN or the infinities.
      if (std::isfinite(v.Float)) {
        detail::appendFloat(buf, v.Float);
      } else {
        buf += "null";
      }
      break;
    case KindString: appendJSONString(buf, v.Str); break;
    case KindDatetime:
      buf += '"';
      detail::appendDate(buf, v.Time);
      buf += '"';
      break;
    case KindBinary:
      // Bytes become an array of numbers: 00 FF gives [0,255].
      buf += '[';
      for (std::size_t i = 0; i < v.Bytes.size(); ++i) {
        if (i > 0) buf += ',';
        appendInt(buf, v.Bytes[i]);
      }
      buf += ']';
      break;
    case KindList:
      buf += '[';
      for (std::size_t i = 0; i < v.List.size(); ++i) {
        if (i > 0) buf += ',';
        AppendJSON(buf, v.List[i]);
      }
      buf += ']';
      break;
    case KindRecord: AppendJSONRecord(buf, v.Fields); break;
  }
  return buf;
}

// Fields keep the order of the span, and a repeated key is written each time it occurs. Nested
// values recurse through AppendJSON, which comes back here for records.
std::string& AppendJSONRecord(std::string& buf, std::span<const Field> fields) {
  buf += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) buf += ',';
    appendJSONString(buf, fields[i].Key);
    buf += ':';
    AppendJSON(buf, fields[i].Value);
  }
  buf += '}';
  return buf;
}

}  // namespace qel::nuon
