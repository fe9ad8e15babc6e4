// Generic comparison of the parts of a file other than cells and notebook cells, as JSON.

#include <unordered_set>

#include "base/utf8.h"
#include "diff/diff_internal.h"
#include "qjson/qjson.h"

namespace qel::diff {

namespace {

// bookChanges() leaves these keys out. books() in merge.cpp names the same four and merges them
// without recording a conflict, so keep the two lists in step.
bool quietKey(std::string_view key) {
  static const std::unordered_set<std::string_view> keys = {"version", "active", "macroOrigin", "shellHistory"};
  return keys.contains(key);
}

// A member decoded as a non-empty text, or empty.
std::string textMember(const qjson::Value& v, std::string_view key) {
  const qjson::Value* m = v.Find(key);
  if (m && m->Kind == qjson::KindString) return m->Str;
  return {};
}

}  // namespace

// Text that does not parse is kept whole as a string value, so a malformed part still shows up in
// a change.
nuon::Value jsonValue(const Raw& raw) {
  if (!raw) return {};
  auto v = nuon::Parse(*raw);
  if (!v) return nuon::StringValue(*raw);
  return std::move(*v);
}

// A JSON string loses its quotes, so "abc" becomes abc while 12 stays 12. Absent, null and "" all
// come out empty, so code that must tell them apart has to compare the Raw values.
std::string rawText(const Raw& raw) {
  if (!raw) return {};
  if (auto v = qjson::Decode(*raw)) {
    if (v->Kind == qjson::KindString) return v->Str;
    if (v->Kind == qjson::KindNull) return {};
  }
  return *raw;
}

std::optional<RawMap> object(const Raw& raw) {
  // Absent counts as an object without members, while another kind of value, null included, gives
  // nullopt. Callers rely on this to go member by member when one side lacks the object.
  if (!raw) return RawMap{};
  auto v = qjson::Decode(*raw);
  if (!v || v->Kind != qjson::KindObject) return std::nullopt;
  RawMap m;
  for (const qjson::Member& mem : v->Members) m[mem.Key] = compact(mem.Value.Raw);
  return m;
}

// Walks both maps in one pass, which needs them to iterate in ascending key order. Keys A, C and
// B, C give A, B, C, with the shared C listed once because both iterators advance.
std::vector<std::string> unionKeys(const RawMap& a, const RawMap& b) {
  std::vector<std::string> keys;
  auto ia = a.begin(), ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      keys.push_back((ia++)->first);
    } else if (ia == a.end() || ib->first < ia->first) {
      keys.push_back((ib++)->first);
    } else {
      keys.push_back(ia->first);
      ++ia, ++ib;
    }
  }
  return keys;
}

std::string firstLine(std::string_view s) {
  std::size_t nl = s.find('\n');
  std::string_view head = s.substr(0, nl);
  // Tested before the newline, so a long first line gets a single ellipsis even when more lines
  // follow.
  if (utf8::Count(head) > 120) return std::string(utf8::Prefix(head, 120)) + "…";
  if (nl != std::string_view::npos) return std::string(head) + "…";
  return std::string(s);
}

RawMap named(const Raw& raw, std::vector<std::string>* order) {
  RawMap m;
  if (!raw) return m;
  auto v = qjson::Decode(*raw);
  if (!v || v->Kind != qjson::KindArray) return m;
  for (const qjson::Value& e : v->Elems) {
    std::string name = textMember(e, "name");
    // The test must precede the assignment below, which creates the key. A repeated name keeps its
    // first place in order, while the later record replaces the earlier one in the map.
    if (order && !m.contains(name)) order->push_back(name);
    m[name] = compact(e.Raw);
  }
  return m;
}

std::string summary(std::string_view record) {
  auto v = qjson::Decode(record);
  if (!v) return std::string(record);
  // The first match wins, so a record with both a path and a range is shown by its path.
  if (std::string p = textMember(*v, "path"); !p.empty()) return p;
  if (const qjson::Value* o = v->Find("output"); o && o->Kind == qjson::KindBool && o->Bool)
    return "a notebook cell's output";
  if (std::string r = textMember(*v, "range"); !r.empty()) return r;
  if (std::string s = textMember(*v, "source"); !s.empty()) return firstLine(s);
  return std::string(record);
}

Change rawChange(std::string kind, std::string sheet, std::string item, std::string field, const Raw& o,
                 const Raw& n) {
  return Change{std::move(kind), std::move(sheet), std::move(item), std::move(field),
                jsonValue(o),    jsonValue(n),     rawText(o),      rawText(n)};
}

void fieldChanges(changeSink out, const std::string& kind, const std::string& sheet,
                  const std::string& item, const Raw& o, const Raw& n) {
  if (o == n) return;
  auto om = object(o), nm = object(n);
  // An absent side decodes as an empty object, so adding {"a":1,"b":2} yields two changes, one for
  // a and one for b. If either side is another kind of value, the pair is reported once with an
  // empty field.
  if (om && nm) {
    for (const std::string& k : unionKeys(*om, *nm)) {
      Raw a = lookup(*om, k), b = lookup(*nm, k);
      if (a != b) out.push_back(rawChange(kind, sheet, item, k, a, b));
    }
    return;
  }
  out.push_back(rawChange(kind, sheet, item, "", o, n));
}

void keyedChanges(changeSink out, const std::string& kind, const std::string& word, const Raw& o,
                  const Raw& n) {
  RawMap om = object(o).value_or(RawMap{}), nm = object(n).value_or(RawMap{});
  for (const std::string& k : unionKeys(om, nm)) {
    Raw a = lookup(om, k), b = lookup(nm, k);
    if (!a) {
      out.push_back(rawChange(kind, "", k, "added", a, b));
    } else if (!b) {
      out.push_back(rawChange(kind, "", k, "removed", a, b));
    } else if (a != b) {
      out.push_back(rawChange(kind, "", k, word, a, b));
    }
  }
}

void listChanges(changeSink out, const std::string& kind, const std::string& sheet, const Raw& o,
                 const Raw& n) {
  RawMap om = named(o), nm = named(n);
  for (const std::string& name : unionKeys(om, nm)) {
    Raw a = lookup(om, name), b = lookup(nm, name);
    if (!a) {
      Change c = rawChange(kind, sheet, name, "added", a, b);
      // The text becomes a short description, while the change still holds the full record as its
      // value.
      c.newText = summary(*b);
      out.push_back(std::move(c));
    } else if (!b) {
      Change c = rawChange(kind, sheet, name, "removed", a, b);
      c.oldText = summary(*a);
      out.push_back(std::move(c));
    } else if (a != b) {
      auto ao = object(a), bo = object(b);
      if (!ao || !bo) continue;
      for (const std::string& k : unionKeys(*ao, *bo)) {
        Raw x = lookup(*ao, k), y = lookup(*bo, k);
        if (x != y) out.push_back(rawChange(kind, sheet, name, k, x, y));
      }
    }
  }
}

void bookChanges(changeSink out, const rawBook& o, const rawBook& n) {
  keyedChanges(out, "name", "range", lookup(o.top, "names"), lookup(n.top, "names"));
  listChanges(out, "macro", "", lookup(o.top, "macros"), lookup(n.top, "macros"));
  // Names and macros were reported above in their own form, so the loop skips them to avoid
  // listing them twice.
  for (const std::string& k : unionKeys(o.top, n.top)) {
    if (quietKey(k) || k == "names" || k == "macros") continue;
    fieldChanges(out, "workbook", "", k, lookup(o.top, k), lookup(n.top, k));
  }
}

}  // namespace qel::diff
