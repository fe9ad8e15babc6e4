// The canonical key of a judgement call.

#include "functions/remote.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/numtext.h"

namespace qel::functions {

namespace {

using List = std::vector<RemoteValue>;
using Map = RemoteMap;

}  // namespace

// The index check comes first because std::get on a different alternative would throw. Lists and
// maps compare element by element through this same operator, so nesting of any depth is covered.
// A NaN is unequal even to itself.
bool RemoteValue::operator==(const RemoteValue& o) const {
  if (V.index() != o.V.index()) return false;
  if (const auto* a = std::get_if<double>(&V)) return *a == std::get<double>(o.V);
  if (const auto* a = std::get_if<std::string>(&V)) return *a == std::get<std::string>(o.V);
  if (const auto* a = std::get_if<bool>(&V)) return *a == std::get<bool>(o.V);
  if (const auto* a = std::get_if<List>(&V)) return *a == std::get<List>(o.V);
  if (const auto* a = std::get_if<Map>(&V)) return *a == std::get<Map>(o.V);
  // Only two empty values get this far, and they are equal.
  return true;
}

namespace {

// The length counts bytes and comes before the text, so a text holding digits, colons or tag
// letters can't be read as the next part of the key: "abc" gives "3:abc" and an empty text gives
// "0:".
void keyStr(std::string& out, std::string_view s) {
  out += numtext::Int(static_cast<std::int64_t>(s.size()));
  out += ':';
  out += s;
}

// Shortest digits; a decimal exponent below -4 or from 6 up is written as 1e+06 or 1.5e-05.
void keyNumber(std::string& out, double v) {
  // Scientific form comes first because its exponent decides which notation is used. Without a
  // precision argument to_chars gives the fewest digits that read back as the same double.
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(sci.ptr - buf));
  auto e = s.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so the plus is stepped over: "1e+06" is parsed
  // from "06" and gives 6, while "1.5e-05" is parsed from "-05" and gives -5.
  if (e != std::string_view::npos) std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.end(), exp);
  out += 'f';
  // 123456 has exponent 5 and stays fixed, 1e6 has exponent 6 and is written as 1e+06; 0.0001 has
  // exponent -4 and is still fixed.
  if (e != std::string_view::npos && (exp < -4 || exp >= 6)) {
    out += s;
  } else {
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, fixed.ptr);
  }
  // A number carries no length prefix, so this mark shows where its digits stop.
  out += ';';
}

// One number, text or logical value; false for any other shape.
bool keyScalar(std::string& out, const RemoteValue& v) {
  if (const double* d = std::get_if<double>(&v.V)) {
    // An infinity or NaN has no compact form; the false travels up to Key, which then tries its
    // other forms.
    if (!std::isfinite(*d)) return false;
    keyNumber(out, *d);
  } else if (const std::string* s = std::get_if<std::string>(&v.V)) {
    out += 's';
    keyStr(out, *s);
  } else if (const bool* b = std::get_if<bool>(&v.V)) {
    out += *b ? 'T' : 'F';
  } else {
    return false;
  }
  return true;
}

// The count is written before the items, so an empty list is "a0". An item that is empty, a list
// or a map ends the walk with false and leaves partial text in out, which Key discards.
bool keyList(std::string& out, const List& l) {
  out += 'a';
  out += numtext::Int(static_cast<std::int64_t>(l.size()));
  return std::all_of(l.begin(), l.end(), [&](const RemoteValue& v) { return keyScalar(out, v); });
}

// Also true for an empty list, so empty criteria are written as "l0" and not "a0".
bool allTexts(const List& l) {
  return std::all_of(l.begin(), l.end(), [](const RemoteValue& v) { return std::holds_alternative<std::string>(v.V); });
}

bool keyState(std::string& out, const RemoteValue& st) {
  if (std::holds_alternative<std::monostate>(st.V)) {
    out += 'n';
    return true;
  }
  const List* l = std::get_if<List>(&st.V);
  if (!l) return keyScalar(out, st);
  // Rows need at least one element and nothing but lists. A mix of lists and single values goes to
  // keyList instead, which fails at the first inner list and so sends the call to JSON.
  bool rows = !l->empty() &&
              std::all_of(l->begin(), l->end(), [](const RemoteValue& v) { return std::holds_alternative<List>(v.V); });
  if (!rows) return keyList(out, *l);
  out += 'r';
  out += numtext::Int(static_cast<std::int64_t>(l->size()));
  return std::all_of(l->begin(), l->end(), [&](const RemoteValue& row) { return keyList(out, std::get<List>(row.V)); });
}

bool keyCriteria(std::string& out, std::string_view kind, const RemoteValue& c) {
  if (std::holds_alternative<std::monostate>(c.V)) {
    out += 'n';
    return true;
  }
  if (const List* l = std::get_if<List>(&c.V)) {
    if (!allTexts(*l)) return keyList(out, *l);
    // A pair needs no count because its tag already means two texts: "yes" and an empty text give
    // "p3:yes0:". Two texts under another kind keep the count, as in "l22:lo2:hi".
    if (kind == "noul" && l->size() == 2) {
      out += 'p';
    } else {
      out += 'l';
      out += numtext::Int(static_cast<std::int64_t>(l->size()));
    }
    for (const RemoteValue& v : *l) keyStr(out, std::get<std::string>(v.V));
    return true;
  }
  if (const Map* m = std::get_if<Map>(&c.V)) {
    // Sorting pointers leaves the caller's map untouched and copies no texts. The sort is stable,
    // so entries with the same label keep their given order.
    std::vector<const RemoteField*> es;
    for (const auto& e : *m) {
      // Label maps hold texts only; any other meaning sends the whole call to the JSON form.
      if (!std::holds_alternative<std::string>(e.second.V)) return false;
      es.push_back(&e);
    }
    std::stable_sort(es.begin(), es.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    out += 'm';
    out += numtext::Int(static_cast<std::int64_t>(es.size()));
    for (const auto* e : es) {
      keyStr(out, e->first);
      keyStr(out, std::get<std::string>(e->second.V));
    }
    return true;
  }
  return keyScalar(out, c);
}

// --- The JSON form of calls of other shapes ---------------------------------------------------------------------

// A JSON string with the characters unsafe in HTML escaped.
void jsonStr(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += fmt::format("\\u{:04x}", c);
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // The line and paragraph separators take three bytes in UTF-8; the loop's own increment
      // passes the first and this passes the other two.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

bool json(std::string& out, const RemoteValue& v) {
  if (std::holds_alternative<std::monostate>(v.V)) {
    out += "null";
  } else if (const double* d = std::get_if<double>(&v.V)) {
    if (!std::isfinite(*d)) return false;
    out += numtext::Shortest(*d);
  } else if (const std::string* s = std::get_if<std::string>(&v.V)) {
    jsonStr(out, *s);
  } else if (const bool* b = std::get_if<bool>(&v.V)) {
    out += *b ? "true" : "false";
  } else if (const List* l = std::get_if<List>(&v.V)) {
    out += '[';
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (i > 0) out += ',';
      if (!json(out, (*l)[i])) return false;
    }
    out += ']';
  } else {
    // The value is const, so its entries are sorted in a copy; label order then has no effect on
    // the JSON.
    Map m = std::get<Map>(v.V);
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (i > 0) out += ',';
      jsonStr(out, m[i].first);
      out += ':';
      if (!json(out, m[i].second)) return false;
    }
    out += '}';
  }
  return true;
}

// The printed form of a call no other form can hold (a number that is no finite number).
void printed(std::string& out, const RemoteValue& v) {
  if (const double* d = std::get_if<double>(&v.V)) {
    out += fmt::format("{}", *d);
  } else if (const List* l = std::get_if<List>(&v.V)) {
    out += '[';
    for (const RemoteValue& e : *l) {
      printed(out, e);
      out += ' ';
    }
    out += ']';
  } else if (const Map* m = std::get_if<Map>(&v.V)) {
    out += "map[";
    for (const auto& [k, e] : *m) {
      keyStr(out, k);
      out += ':';
      printed(out, e);
      out += ' ';
    }
    out += ']';
  } else {
    // Only empty, text and logical values arrive here, and json can't fail on those, so its result
    // is dropped.
    json(out, v);
  }
}

}  // namespace

// Tries three forms in turn: compact, JSON, then printed. Their first characters differ (a digit,
// 'j', 'f'), so keys of different forms can't be equal.
std::string Key(const RemoteCall& c) {
  std::string out;
  out.reserve(c.Instructions.size() + 64);
  keyStr(out, c.Kind);
  keyStr(out, c.Instructions);
  if (keyState(out, c.State) && keyCriteria(out, c.Kind, c.Criteria)) return out;
  // Assigning, not appending, throws away whatever the failed compact attempt had written.
  out = "j{\"kind\":";
  jsonStr(out, c.Kind);
  out += ",\"state\":";
  bool ok = json(out, c.State);
  out += ",\"instructions\":";
  jsonStr(out, c.Instructions);
  out += ",\"criteria\":";
  ok = ok && json(out, c.Criteria);
  out += '}';
  if (ok) return out;
  out = "functions.RemoteCall{Kind:";
  keyStr(out, c.Kind);
  out += " State:";
  printed(out, c.State);
  out += " Instructions:";
  keyStr(out, c.Instructions);
  out += " Criteria:";
  printed(out, c.Criteria);
  out += '}';
  return out;
}

}  // namespace qel::functions
