// Dialog answers between a recording and a run: recorded JSON printed as a Starlark literal, and a script's answer
// value written back as compact JSON.
#include <cmath>

#include "base/numtext.h"
#include "base/quote.h"
#include "macro/macro_internal.h"
#include "qjson/qjson.h"

namespace qel::macro {

namespace {

// Appends to out and calls itself for elements and member values, so one buffer collects the whole
// literal. Member keys pass through StringLiteral just as text values do. For example,
// {"a":[true,null]} comes out as {"a": [True, None]}.
void writeLiteral(std::string& out, const qjson::Value& v) {
  switch (v.Kind) {
    case qjson::KindNull:
      out += "None";
      return;
    case qjson::KindBool:
      out += v.Bool ? "True" : "False";
      return;
    case qjson::KindNumber:
      out += v.Raw;
      return;  // as written: 1.50 stays 1.50
    case qjson::KindString:
      out += StringLiteral(v.Str);
      return;
    case qjson::KindArray:
      out += '[';
      for (std::size_t i = 0; i < v.Elems.size(); ++i) {
        if (i) out += ", ";
        writeLiteral(out, v.Elems[i]);
      }
      out += ']';
      return;
    case qjson::KindObject:
      out += '{';
      for (std::size_t i = 0; i < v.Members.size(); ++i) {
        if (i) out += ", ";
        out += StringLiteral(v.Members[i].Key);
        out += ": ";
        writeLiteral(out, v.Members[i].Value);
      }
      out += '}';
      return;
  }
}

// Declared ahead because writeDict and writeJSON call each other.
Status writeJSON(std::string& out, const starlark::Value& v, int depth);

Status writeDict(std::string& out, const starlark::Value& v, int depth) {
  out += '{';
  bool first = true;
  for (const auto& [k, val] : v.Entries()) {
    // JSON member names can only be strings, so a key such as 1 is refused rather than turned into
    // "1".
    if (k.kind() != starlark::Kind::String)
      return Fail("run: an answer's keys are strings, not {}", starlark::TypeName(k));
    if (!first) out += ',';
    first = false;
    qjson::AppendString(out, k.AsString());
    out += ':';
    // One level deeper per container, which is what lets the depth check in writeJSON end a dict
    // that holds itself.
    QEL_TRY(writeJSON(out, val, depth + 1));
  }
  out += '}';
  return Ok();
}

Status writeJSON(std::string& out, const starlark::Value& v, int depth) {
  // A list holding itself would never end; the interpreter's own nesting bound is far above any dialog's.
  if (depth > qjson::kMaxDepth) return Fail("run: an answer nested more than {} levels deep", qjson::kMaxDepth);
  using starlark::Kind;
  switch (v.kind()) {
    case Kind::Bool:
      out += v.AsBool() ? "true" : "false";
      return Ok();
    case Kind::Int:
      out += numtext::Int(v.AsInt());
      return Ok();
    case Kind::None:
      out += "null";
      return Ok();
    case Kind::Dict:
      return writeDict(out, v, depth);
    case Kind::Float: {
      double f = v.AsFloat();
      // JSON has no notation for infinity or NaN, so these are refused before any digits are
      // written.
      if (!std::isfinite(f)) return Fail("run: answer: json: unsupported value: {}", starlark::Repr(v));
      out += numtext::Shortest(f);
      return Ok();
    }
    case Kind::String:
      qjson::AppendString(out, v.AsString());
      return Ok();
    default:
      break;
  }
  // Lists, tuples and other sequences all become arrays. Strings have returned from their own case
  // above, so a text is not split into elements here.
  if (v.Indexable()) {
    out += '[';
    for (std::size_t i = 0; i < v.Len(); ++i) {
      if (i) out += ',';
      QEL_TRY(writeJSON(out, v.At(i), depth + 1));
    }
    out += ']';
    return Ok();
  }
  return Fail("run: an answer can't hold a {}", starlark::TypeName(v));
}

}  // namespace

Result<std::string> StarlarkLiteral(std::string_view json) {
  auto v = qjson::Decode(json);
  if (!v) {
    // This case is recognised by the reader's wording, so the phrase here and the message in the
    // reader have to change together; otherwise the reader's own error is returned.
    if (v.error().Message().find("where the end was expected") != std::string::npos)
      return Fail("more than one value in {}", Quote(json));
    return std::unexpected(std::move(v.error()));
  }
  std::string out;
  writeLiteral(out, *v);
  return out;
}

Result<std::string> AnswerJSON(const starlark::Value& v) {
  std::string out;
  // Counting starts at 0, so a value at depth kMaxDepth is still written and the next level fails.
  // On failure the partly written text is dropped with the local string.
  QEL_TRY(writeJSON(out, v, 0));
  return out;
}

}  // namespace qel::macro
