// JSON Schemas of tool arguments and results, and the check of a value against one.

#include "mcpkit/schema.h"

#include <algorithm>
#include <memory>

namespace qel::mcpkit {
namespace {

// The type names a schema may give, as bits.
enum : unsigned {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kString = 16,
  kNumber = 32,
  kInteger = 64,
};

unsigned typeBit(std::string_view t) {
  if (t == "null") return kNull;
  if (t == "boolean") return kBoolean;
  if (t == "object") return kObject;
  if (t == "array") return kArray;
  if (t == "string") return kString;
  if (t == "number") return kNumber;
  if (t == "integer") return kInteger;
  return 0;
}

bool hasType(unsigned types, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return (types & kNull) != 0;
    case Json::value_t::boolean:
      return (types & kBoolean) != 0;
    case Json::value_t::object:
      return (types & kObject) != 0;
    case Json::value_t::array:
      return (types & kArray) != 0;
    case Json::value_t::string:
      return (types & kString) != 0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return (types & (kNumber | kInteger)) != 0;
    case Json::value_t::number_float: {
      if ((types & kNumber) != 0) return true;
      if ((types & kInteger) == 0) return false;
      double d = v.get<double>();
      return std::isfinite(d) && d == std::floor(d);
    }
    default:
      return false;
  }
}

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A bound a schema sets: its number, and the keyword's value as the message shows it.
struct bound {
  const Json* given = nullptr;
  double at = 0;
};

bound boundOf(const Json& s, const char* key) {
  auto m = s.find(key);
  if (m == s.end() || !m->is_number()) return {};
  return {&*m, m->get<double>()};
}

// A schema read once: a value, and every item of an array or property of an object under it, is checked without
// looking up keywords, comparing type names or making its path; the path is written only for a refusal.
struct node {
  enum { admitsAll, admitsNone, checks } form = admitsAll;
  bool typed = false;
  unsigned types = 0;
  std::string want;  // the type names, as a refusal says them
  const Json* enumOf = nullptr;
  const Json* constant = nullptr;
  bound minimum, maximum, exclusiveMinimum, exclusiveMaximum, minLength, maxLength, minItems, maxItems;
  std::vector<node> items;  // none, or the schema of every item
  bool hasProperties = false;
  struct property {
    std::string_view key;
    std::vector<node> schema;  // one
    bool required = false;
  };
  std::vector<property> properties;              // in key order
  std::vector<std::string_view> required;        // in the schema's order, for the refusal
  std::size_t requiredProperties = 0;            // of the properties, how many are required
  std::vector<std::string_view> requiredOthers;  // required keys that are no property
  enum { anyKey, noOtherKey, otherKeysChecked } others = anyKey;
  std::vector<node> otherKeys;  // one, when checked
  std::vector<node> allOf, anyOf, oneOf, notOf;
  bool hasAnyOf = false, hasOneOf = false;  // an empty list admits nothing
};

node compile(const Json& s);

// The keys an object's schema names: the required ones in the schema's order, then the others ("ref (required),
// max_cells, text").
std::string keyList(const node& n) {
  std::string out;
  auto add = [&out](std::string_view k, std::string_view mark) {
    out += (out.empty() ? "" : ", ") + std::string(k) + std::string(mark);
  };
  for (std::string_view k : n.required)
    if (std::any_of(n.properties.begin(), n.properties.end(), [k](const node::property& p) { return p.key == k; }))
      add(k, " (required)");
  for (const node::property& p : n.properties)
    if (!p.required) add(p.key, "");
  return out;
}

std::vector<node> compileAll(const Json& list) {
  std::vector<node> out;
  out.reserve(list.size());
  for (const Json& sub : list) out.push_back(compile(sub));
  return out;
}

node compile(const Json& s) {
  node n;
  if (s.is_boolean()) {
    n.form = s.get<bool>() ? node::admitsAll : node::admitsNone;
    return n;
  }
  if (!s.is_object()) return n;
  n.form = node::checks;
  if (auto t = s.find("type"); t != s.end()) {
    if (t->is_string()) {
      n.typed = true;
      n.types = typeBit(t->get_ref<const std::string&>());
      n.want = t->get<std::string>();
    } else if (t->is_array()) {
      n.typed = true;
      for (const Json& one : *t) {
        if (!one.is_string()) continue;
        n.types |= typeBit(one.get_ref<const std::string&>());
        if (!n.want.empty()) n.want += " or ";
        n.want += one.get<std::string>();
      }
    }
  }
  if (auto e = s.find("enum"); e != s.end() && e->is_array()) n.enumOf = &*e;
  if (auto c = s.find("const"); c != s.end()) n.constant = &*c;
  n.minimum = boundOf(s, "minimum");
  n.maximum = boundOf(s, "maximum");
  n.exclusiveMinimum = boundOf(s, "exclusiveMinimum");
  n.exclusiveMaximum = boundOf(s, "exclusiveMaximum");
  n.minLength = boundOf(s, "minLength");
  n.maxLength = boundOf(s, "maxLength");
  n.minItems = boundOf(s, "minItems");
  n.maxItems = boundOf(s, "maxItems");
  if (auto it = s.find("items"); it != s.end() && (it->is_object() || it->is_boolean()))
    n.items.push_back(compile(*it));
  if (auto p = s.find("properties"); p != s.end() && p->is_object()) {
    n.hasProperties = true;
    for (const auto& [k, sub] : p->items()) {
      node::property prop{k, {}, false};
      prop.schema.push_back(compile(sub));
      n.properties.push_back(std::move(prop));
    }
    std::sort(n.properties.begin(), n.properties.end(),
              [](const node::property& a, const node::property& b) { return a.key < b.key; });
  }
  if (auto r = s.find("required"); r != s.end() && r->is_array()) {
    for (const Json& k : *r) {
      if (!k.is_string()) continue;
      std::string_view key = k.get_ref<const std::string&>();
      n.required.push_back(key);
      auto p = std::lower_bound(n.properties.begin(), n.properties.end(), key,
                                [](const node::property& a, std::string_view b) { return a.key < b; });
      if (p != n.properties.end() && p->key == key) {
        if (!p->required) ++n.requiredProperties;
        p->required = true;
      } else if (std::find(n.requiredOthers.begin(), n.requiredOthers.end(), key) == n.requiredOthers.end()) {
        n.requiredOthers.push_back(key);
      }
    }
  }
  if (auto extra = s.find("additionalProperties"); extra != s.end()) {
    if (extra->is_boolean() && !extra->get<bool>()) {
      n.others = node::noOtherKey;
    } else {
      n.otherKeys.push_back(compile(*extra));
      if (n.otherKeys[0].form != node::admitsAll) n.others = node::otherKeysChecked;
    }
  }
  if (auto a = s.find("allOf"); a != s.end() && a->is_array()) n.allOf = compileAll(*a);
  if (auto a = s.find("anyOf"); a != s.end() && a->is_array()) {
    n.anyOf = compileAll(*a);
    n.hasAnyOf = true;
  }
  if (auto a = s.find("oneOf"); a != s.end() && a->is_array()) {
    n.oneOf = compileAll(*a);
    n.hasOneOf = true;
  }
  if (auto a = s.find("not"); a != s.end()) n.notOf.push_back(compile(*a));
  return n;
}

// Where a value sits: a key or an index under the place above it (none at the top).
struct place {
  const place* up = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool isIndex = false;
};

std::string pathOf(const place* p) {
  std::vector<const place*> chain;
  for (; p != nullptr; p = p->up) chain.push_back(p);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const place& at = **it;
    if (at.isIndex) {
      path += fmt::format("[{}]", at.index);
    } else if (path.empty()) {
      path = at.key;
    } else {
      path += '.';
      path += at.key;
    }
  }
  return path;
}

// The checker. A check that only asks whether a value passes (under anyOf, oneOf, not) says nothing.
class checker {
 public:
  explicit checker(std::string* why) : why_(why) {}

  template <typename... Args>
  bool refuse(const place* at, fmt::format_string<Args...> f, Args&&... args) {
    if (why_ == nullptr) return false;
    std::string path = pathOf(at);
    *why_ = path.empty() ? std::string() : path + ": ";
    *why_ += fmt::format(f, std::forward<Args>(args)...);
    return false;
  }

  bool passes(const node& n, const Json& v, const place* at) {
    checker quiet(nullptr);
    return quiet.check(n, v, at);
  }

  bool check(const node& n, const Json& v, const place* at) {
    if (n.form == node::admitsAll) return true;
    if (n.form == node::admitsNone) return refuse(at, "not allowed");
    if (n.typed && !hasType(n.types, v)) return refuse(at, "got {}, want {}", detail::kindOf(v), n.want);
    if (n.enumOf != nullptr && std::find(n.enumOf->begin(), n.enumOf->end(), v) == n.enumOf->end())
      return refuse(at, "{} is not one of {}", v.dump(), n.enumOf->dump());
    if (n.constant != nullptr && *n.constant != v) return refuse(at, "{} is not {}", v.dump(), n.constant->dump());

    if (v.is_number()) {
      double d = v.get<double>();
      if (n.minimum.given && d < n.minimum.at)
        return refuse(at, "{} is less than {}", v.dump(), n.minimum.given->dump());
      if (n.maximum.given && d > n.maximum.at)
        return refuse(at, "{} is more than {}", v.dump(), n.maximum.given->dump());
      if (n.exclusiveMinimum.given && d <= n.exclusiveMinimum.at)
        return refuse(at, "{} is not more than {}", v.dump(), n.exclusiveMinimum.given->dump());
      if (n.exclusiveMaximum.given && d >= n.exclusiveMaximum.at)
        return refuse(at, "{} is not less than {}", v.dump(), n.exclusiveMaximum.given->dump());
    } else if (v.is_string()) {
      if (n.minLength.given || n.maxLength.given) {
        double len = static_cast<double>(codePoints(v.get_ref<const std::string&>()));
        if (n.minLength.given && len < n.minLength.at)
          return refuse(at, "shorter than {} characters", n.minLength.given->dump());
        if (n.maxLength.given && len > n.maxLength.at)
          return refuse(at, "longer than {} characters", n.maxLength.given->dump());
      }
    } else if (v.is_array()) {
      double size = static_cast<double>(v.size());
      if (n.minItems.given && size < n.minItems.at) return refuse(at, "fewer than {} items", n.minItems.given->dump());
      if (n.maxItems.given && size > n.maxItems.at) return refuse(at, "more than {} items", n.maxItems.given->dump());
      if (!n.items.empty() && n.items[0].form != node::admitsAll) {
        const node& item = n.items[0];
        const auto& a = v.get_ref<const Json::array_t&>();
        for (std::size_t i = 0; i < a.size(); ++i) {
          place here{at, {}, i, true};
          if (!check(item, a[i], &here)) return false;
        }
      }
    } else if (v.is_object() && !object(n, v, at)) {
      return false;
    }

    for (const node& sub : n.allOf)
      if (!check(sub, v, at)) return false;
    if (n.hasAnyOf && std::none_of(n.anyOf.begin(), n.anyOf.end(), [&](const node& sub) { return passes(sub, v, at); }))
      return refuse(at, "{} matches none of the allowed forms", detail::kindOf(v));
    if (n.hasOneOf) {
      int matches = 0;
      for (const node& sub : n.oneOf) matches += passes(sub, v, at) ? 1 : 0;
      if (matches != 1) return refuse(at, "{} matches {} of the forms, want exactly one", detail::kindOf(v), matches);
    }
    if (!n.notOf.empty() && passes(n.notOf[0], v, at)) return refuse(at, "matches a form that is not allowed");
    return true;
  }

 private:
  // The property of the key. The object's keys come in the order of the properties, so the one after the last
  // found is looked at first; else all are searched.
  static const node::property* propertyOf(const node& n, std::string_view key, std::size_t& next) {
    const auto& ps = n.properties;
    if (next < ps.size() && ps[next].key == key) return &ps[next++];
    auto p = std::lower_bound(ps.begin(), ps.end(), key,
                              [](const node::property& a, std::string_view b) { return a.key < b; });
    if (p == ps.end() || p->key != key) return nullptr;
    next = static_cast<std::size_t>(p - ps.begin()) + 1;
    return &*p;
  }

  // Whether the object has every required key; when not, the refusal names the first missing.
  bool requiredPresent(const node& n, const Json::object_t& o, const place* at) {
    for (std::string_view k : n.required)
      if (o.find(std::string(k)) == o.end()) return refuse(at, "missing required key \"{}\"", k);
    return true;
  }

  // The object's keys in one walk. A key the schema does not name is told first, with the keys it does name: it is
  // most often one of them misspelt, so the missing required key it stands for says less. After it a missing
  // required key is told before anything wrong under a key.
  bool object(const node& n, const Json& v, const place* at) {
    const auto& o = v.get_ref<const Json::object_t&>();
    const bool walk = n.hasProperties || n.others != node::anyKey || n.requiredProperties > 0;
    std::size_t next = 0, found = 0;
    if (walk) {
      for (const auto& [k, item] : o) {
        place here{at, k, 0, false};
        const node::property* p = n.hasProperties ? propertyOf(n, k, next) : nullptr;
        bool ok = true;
        if (p != nullptr) {
          found += p->required ? 1 : 0;
          ok = check(p->schema[0], item, &here);
        } else if (n.others == node::noOtherKey) {
          if (n.properties.empty()) return refuse(at, "unknown key \"{}\"", k);
          return refuse(at, "unknown key \"{}\"; the keys are {}", k, keyList(n));
        } else if (n.others == node::otherKeysChecked) {
          ok = check(n.otherKeys[0], item, &here);
        }
        if (!ok) {
          if (!n.required.empty()) {
            // What this key's check said stands unless a required key is missing.
            std::string said = why_ != nullptr ? *why_ : std::string();
            if (!requiredPresent(n, o, at)) return false;
            if (why_ != nullptr) *why_ = std::move(said);
          }
          return false;
        }
      }
    }
    if (found < n.requiredProperties || !n.requiredOthers.empty()) return requiredPresent(n, o, at);
    return true;
  }

  std::string* why_;
};

}  // namespace

std::optional<UnknownKey> FirstUnknownKey(const Json& schema, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  node n = compile(schema);
  if (n.form != node::checks || n.others != node::noOtherKey) return std::nullopt;
  for (const auto& [k, item] : value.items()) {
    const bool named = std::any_of(n.properties.begin(), n.properties.end(),
                                   [&k](const node::property& p) { return p.key == k; });
    if (!named) return UnknownKey{k, keyList(n)};
  }
  return std::nullopt;
}

Status Validate(const Json& schema, const Json& value) {
  node n = compile(schema);
  std::string why;
  if (checker(&why).check(n, value, nullptr)) return Ok();
  return std::unexpected<Error>(Error(std::move(why)));
}

}  // namespace qel::mcpkit
