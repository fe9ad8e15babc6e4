// JSON Schemas of tool arguments and results, and the check of a value against one.

#include "mcpkit/schema.h"

#include <algorithm>

namespace qel::mcpkit {
namespace {

bool hasType(const Json& v, std::string_view t) {
  if (t == "null") return v.is_null();
  if (t == "boolean") return v.is_boolean();
  if (t == "object") return v.is_object();
  if (t == "array") return v.is_array();
  if (t == "string") return v.is_string();
  if (t == "number") return v.is_number();
  if (t == "integer") {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d);
  }
  return false;
}

std::string at(const std::string& path) { return path.empty() ? std::string() : path + ": "; }

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

double num(const Json& j) { return j.get<double>(); }

Status check(const Json& s, const Json& v, const std::string& path) {
  if (s.is_boolean()) {
    if (s.get<bool>()) return Ok();
    return Fail("{}not allowed", at(path));
  }
  if (!s.is_object()) return Ok();

  if (auto t = s.find("type"); t != s.end()) {
    bool ok = false;
    std::string want;
    if (t->is_string()) {
      ok = hasType(v, t->get_ref<const std::string&>());
      want = t->get<std::string>();
    } else if (t->is_array()) {
      for (const Json& one : *t) {
        if (!one.is_string()) continue;
        if (hasType(v, one.get_ref<const std::string&>())) ok = true;
        if (!want.empty()) want += " or ";
        want += one.get<std::string>();
      }
    } else {
      ok = true;
    }
    if (!ok) return Fail("{}got {}, want {}", at(path), detail::kindOf(v), want);
  }
  if (auto e = s.find("enum"); e != s.end() && e->is_array()) {
    if (std::find(e->begin(), e->end(), v) == e->end())
      return Fail("{}{} is not one of {}", at(path), v.dump(), e->dump());
  }
  if (auto c = s.find("const"); c != s.end() && *c != v) return Fail("{}{} is not {}", at(path), v.dump(), c->dump());

  if (v.is_number()) {
    double d = num(v);
    if (auto m = s.find("minimum"); m != s.end() && m->is_number() && d < num(*m)) {
      return Fail("{}{} is less than {}", at(path), v.dump(), m->dump());
    }
    if (auto m = s.find("maximum"); m != s.end() && m->is_number() && d > num(*m)) {
      return Fail("{}{} is more than {}", at(path), v.dump(), m->dump());
    }
    if (auto m = s.find("exclusiveMinimum"); m != s.end() && m->is_number() && d <= num(*m)) {
      return Fail("{}{} is not more than {}", at(path), v.dump(), m->dump());
    }
    if (auto m = s.find("exclusiveMaximum"); m != s.end() && m->is_number() && d >= num(*m)) {
      return Fail("{}{} is not less than {}", at(path), v.dump(), m->dump());
    }
  }
  if (v.is_string()) {
    std::size_t n = codePoints(v.get_ref<const std::string&>());
    if (auto m = s.find("minLength"); m != s.end() && m->is_number() && static_cast<double>(n) < num(*m)) {
      return Fail("{}shorter than {} characters", at(path), m->dump());
    }
    if (auto m = s.find("maxLength"); m != s.end() && m->is_number() && static_cast<double>(n) > num(*m)) {
      return Fail("{}longer than {} characters", at(path), m->dump());
    }
  }
  if (v.is_array()) {
    if (auto m = s.find("minItems"); m != s.end() && m->is_number() && static_cast<double>(v.size()) < num(*m)) {
      return Fail("{}fewer than {} items", at(path), m->dump());
    }
    if (auto m = s.find("maxItems"); m != s.end() && m->is_number() && static_cast<double>(v.size()) > num(*m)) {
      return Fail("{}more than {} items", at(path), m->dump());
    }
    if (auto it = s.find("items"); it != s.end() && (it->is_object() || it->is_boolean())) {
      for (std::size_t i = 0; i < v.size(); ++i) QEL_TRY(check(*it, v[i], fmt::format("{}[{}]", path, i)));
    }
  }
  if (v.is_object()) {
    const Json* props = nullptr;
    if (auto p = s.find("properties"); p != s.end() && p->is_object()) props = &*p;
    if (auto r = s.find("required"); r != s.end() && r->is_array()) {
      for (const Json& k : *r) {
        if (k.is_string() && !v.contains(k.get_ref<const std::string&>())) {
          return Fail("{}missing required key \"{}\"", at(path), k.get<std::string>());
        }
      }
    }
    auto extra = s.find("additionalProperties");
    for (const auto& [k, item] : v.items()) {
      std::string sub = path.empty() ? k : path + "." + k;
      if (props != nullptr) {
        if (auto p = props->find(k); p != props->end()) {
          QEL_TRY(check(*p, item, sub));
          continue;
        }
      }
      if (extra == s.end()) continue;
      if (extra->is_boolean() && !extra->get<bool>()) return Fail("{}unknown key \"{}\"", at(path), k);
      QEL_TRY(check(*extra, item, sub));
    }
  }

  if (auto a = s.find("allOf"); a != s.end() && a->is_array()) {
    for (const Json& sub : *a) QEL_TRY(check(sub, v, path));
  }
  if (auto a = s.find("anyOf"); a != s.end() && a->is_array()) {
    bool any = false;
    for (const Json& sub : *a) {
      if (check(sub, v, path)) {
        any = true;
        break;
      }
    }
    if (!any) return Fail("{}{} matches none of the allowed forms", at(path), detail::kindOf(v));
  }
  if (auto a = s.find("oneOf"); a != s.end() && a->is_array()) {
    int n = 0;
    for (const Json& sub : *a) n += check(sub, v, path).has_value();
    if (n != 1) return Fail("{}{} matches {} of the forms, want exactly one", at(path), detail::kindOf(v), n);
  }
  if (auto n = s.find("not"); n != s.end() && check(*n, v, path))
    return Fail("{}matches a form that is not allowed", at(path));
  return Ok();
}

}  // namespace

Status Validate(const Json& schema, const Json& value) { return check(schema, value, ""); }

}  // namespace qel::mcpkit
