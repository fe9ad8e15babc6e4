// The compact JSON encoder: strings escaped, objects and arrays with their separators.

#include <array>
#include <charconv>
#include <cmath>

#include "base/numtext.h"
#include "base/utf8.h"
#include "qjson/qjson.h"

namespace qel::qjson {

namespace {

// What a byte of a string asks of the writer: 0 copy, 1 escape, 2 start of a multi-byte (or invalid) sequence.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  // Bytes not listed below stay 0, including '/' and 0x7F, which JSON allows unescaped.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 32; ++c) t[c] = 1;
  // JSON requires escapes only for the quote and the backslash here. Escaping <, > and & as well
  // keeps text such as </script> from ending a script element when the JSON is placed in HTML.
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = 1;
  for (int c = 0x80; c < 256; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, sizeof u);
    }
  }
}

}  // namespace

// Appends s in quotes after whatever out already holds. Plain bytes are not copied one by one: run
// marks the first byte not yet written, and the stretch up to i goes out when a special byte stops
// it. For a"b the stop at i = 1 writes a, then the escape, and run becomes 2 so that the tail b
// follows after the loop.
void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, run = 0;
  while (i < n) {
    std::uint8_t cls = kStringClass[p[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (cls == 1) {
      appendEscape(out, p[i]);
      ++i;
    } else {
      auto d = utf8::Decode(s, i);
      // The size tells an invalid byte from a U+FFFD really present in the text: the real one
      // takes three bytes and is copied below.
      if (d.rune == utf8::kReplacement && d.size == 1) {
        out += "\xEF\xBF\xBD";
      } else if (d.rune == 0x2028 || d.rune == 0x2029) {
        out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + i, d.size);
      }
      i += d.size;
    }
    run = i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

std::string String(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

// comma_ is true when a value has just been finished at the current level. One flag serves any
// depth, because a closed object or array is itself a finished value of the level around it.
void Encoder::sep() {
  if (comma_) out_ += ',';
}

Encoder& Encoder::BeginObject() {
  sep();
  out_ += '{';
  comma_ = false;
  return *this;
}

Encoder& Encoder::EndObject() {
  out_ += '}';
  comma_ = true;
  return *this;
}

Encoder& Encoder::BeginArray() {
  sep();
  out_ += '[';
  comma_ = false;
  return *this;
}

Encoder& Encoder::EndArray() {
  out_ += ']';
  comma_ = true;
  return *this;
}

// Clearing comma_ lets the value follow the colon directly; leaving it set would give "k":,1.
Encoder& Encoder::Key(std::string_view key) {
  sep();
  AppendString(out_, key);
  out_ += ':';
  comma_ = false;
  return *this;
}

Encoder& Encoder::String(std::string_view s) {
  sep();
  AppendString(out_, s);
  comma_ = true;
  return *this;
}

Encoder& Encoder::Bool(bool b) { return Raw(b ? "true" : "false"); }

Encoder& Encoder::Null() { return Raw("null"); }

// A non-finite value writes nothing and leaves comma_ alone, and only the first such error is
// kept. Later calls go on writing, so the text is usable only if Err reports success.
Encoder& Encoder::Number(double v) {
  if (!std::isfinite(v)) {
    if (!err_) err_ = Error(std::string("unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
    return *this;
  }
  return Raw(numtext::Shortest(v));
}

Encoder& Encoder::Int(std::int64_t v) {
  // The longest std::int64_t takes 20 characters with its sign, so to_chars cannot run out of
  // room. It writes no terminator, hence the explicit length.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// The text goes out unchecked, so the caller must pass exactly one complete JSON value.
Encoder& Encoder::Raw(std::string_view json) {
  sep();
  out_.append(json);
  comma_ = true;
  return *this;
}

// An omitted field writes neither key nor comma, so optional fields can be chained in any order.
Encoder& Encoder::OmitEmpty(std::string_view key, std::string_view s) {
  if (!s.empty()) Key(key).String(s);
  return *this;
}

Encoder& Encoder::OmitFalse(std::string_view key, bool b) {
  if (b) Key(key).Bool(true);
  return *this;
}

Encoder& Encoder::OmitZero(std::string_view key, std::int64_t v) {
  if (v != 0) Key(key).Int(v);
  return *this;
}

Status Encoder::Err() const {
  if (err_) return std::unexpected(*err_);
  return Ok();
}

namespace {

void appendValue(Encoder& enc, const Value& v) {
  switch (v.Kind) {
    case KindNull: enc.Null(); break;
    case KindBool: enc.Bool(v.Bool); break;
    case KindNumber:
      // A number's own text wins over Num, which keeps digits that a double would round away.
      if (!v.Raw.empty()) {
        enc.Raw(v.Raw);
      } else {
        enc.Number(v.Num);
      }
      break;
    case KindString: enc.String(v.Str); break;
    case KindArray:
      enc.BeginArray();
      for (const Value& e : v.Elems) appendValue(enc, e);
      enc.EndArray();
      break;
    case KindObject:
      enc.BeginObject();
      for (const Member& m : v.Members) {
        enc.Key(m.Key);
        appendValue(enc, m.Value);
      }
      enc.EndObject();
      break;
  }
}

}  // namespace

// Text is appended as the tree is walked, so after an error out still holds what was written.
Status AppendValue(std::string& out, const Value& v) {
  Encoder enc(out);
  appendValue(enc, v);
  return enc.Err();
}

}  // namespace qel::qjson
