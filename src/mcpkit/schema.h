#pragma once
// JSON Schemas for tool arguments and results: inferred from records, and checked against JSON values.
//
// A record says how it maps to JSON with a static Fields() returning a tuple of Field and Embed entries (or, for
// a record that cannot carry one, a specialisation of RecordFields). From that one table come its schema, its
// encoding and its decoding:
//
//   struct bookIn { std::string path; static constexpr auto Fields() {
//     return std::tuple{Field("path", &bookIn::path, "the workbook", OmitEmpty)}; } };
//   struct readIn { bookIn book; std::string range; int max_cells = 0; static constexpr auto Fields() {
//     return std::tuple{Embed(&readIn::book), Field("range", &readIn::range, "the range"),
//                       Field("max_cells", &readIn::max_cells, "the most cells", OmitEmpty)}; } };
//
// The inferred object schema has one property per field under its key, with the field's description; fields not
// marked OmitEmpty are required; unknown keys are refused; lists admit null; embedded records' fields sit at the
// top level. Values that are carried as raw JSON with a fixed schema (a typed cell value, say) get it by
// specialising JsonType for their C++ type: that specialisation is the table of type schemas.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace qel::mcpkit {

using Json = nlohmann::json;

// Checks value against schema. The keywords understood are type (a name or a list), enum, const, properties,
// required, additionalProperties (false or a schema), items, anyOf, oneOf, allOf, not, minimum, maximum,
// exclusiveMinimum, exclusiveMaximum, minLength, maxLength (in code points), minItems and maxItems; others
// (description, title, format, default, $schema, ...) are ignored. The error names where the value fails
// ("max_cells: got string, want integer").
Status Validate(const Json& schema, const Json& value);

// A key of an object value that its object schema does not name while it refuses other keys, and the keys the
// schema names (the required ones first, in its order), as "ref (required), max_cells, text".
struct UnknownKey {
  std::string key;
  std::string keys;
};
// The first such key, in the value's key order; nothing when every key is named or others are admitted.
std::optional<UnknownKey> FirstUnknownKey(const Json& schema, const Json& value);

// ---- Records ----

enum KeyRule { Required, OmitEmpty };

template <typename R, typename M>
struct FieldSpec {
  std::string_view key;
  M R::*member;
  std::string_view description;
  KeyRule rule;
};
template <typename R, typename M>
struct EmbedSpec {
  M R::*member;
};

// One field: its JSON key, the member, the description its schema carries, and whether it is left out when empty
// (OmitEmpty; such keys are also optional in the schema).
template <typename R, typename M>
constexpr FieldSpec<R, M> Field(std::string_view key, M R::*member, std::string_view description = {},
                                KeyRule rule = Required) {
  return {key, member, description, rule};
}
// A record whose fields are written at this record's top level.
template <typename R, typename M>
constexpr EmbedSpec<R, M> Embed(M R::*member) {
  return {member};
}

// The field table of a record that has no static Fields(); specialise with `static constexpr auto Get()`.
template <typename T>
struct RecordFields;

template <typename T>
concept HasFields = requires {
  T::Fields();
};
template <typename T>
concept HasRecordFields = requires {
  RecordFields<T>::Get();
};
template <typename T>
concept IsRecord = HasFields<T> || HasRecordFields<T>;

// The JSON mapping of one C++ type: Schema(), Encode(value), Decode(json, value) and Empty(value). Given for
// bool, integers, floating numbers, std::string, Json (any value), std::vector, std::optional,
// std::map<std::string, T> and records; specialise it for a type with a fixed schema of its own.
template <typename T, typename = void>
struct JsonType;

template <typename T>
Json SchemaOf() {
  return JsonType<T>::Schema();
}
template <typename T>
Json Encode(const T& v) {
  return JsonType<T>::Encode(v);
}
// The same, taking the value's texts and JSON rather than copying them (a result of many thousand records).
template <typename T>
requires(!std::is_lvalue_reference_v<T> && !std::is_const_v<T>) Json Encode(T&& v) {
  return JsonType<T>::Encode(std::move(v));
}
// Decodes j into v (which keeps its defaults for keys that are absent). Fails on a value of the wrong kind, an
// integer out of range or an unknown key, naming where.
template <typename T>
Status Decode(const Json& j, T& v) {
  return JsonType<T>::Decode(j, v);
}

// ---- Implementation ----

namespace detail {
inline std::string kindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}
inline std::unexpected<Error> wrongKind(const Json& j, std::string_view want) {
  return Fail("got {}, want {}", kindOf(j), want);
}
template <typename T>
constexpr auto fieldsOf() {
  if constexpr (HasFields<T>) {
    return T::Fields();
  } else {
    return RecordFields<T>::Get();
  }
}
}  // namespace detail

template <>
struct JsonType<bool> {
  static Json Schema() { return {{"type", "boolean"}}; }
  static Json Encode(bool v) { return v; }
  static Status Decode(const Json& j, bool& v) {
    if (!j.is_boolean()) return detail::wrongKind(j, "boolean");
    v = j.get<bool>();
    return Ok();
  }
  static bool Empty(bool v) { return !v; }
};

template <typename T>
struct JsonType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Json Schema() { return {{"type", "integer"}}; }
  static Json Encode(T v) { return v; }
  static Status Decode(const Json& j, T& v) {
    using L = std::numeric_limits<T>;
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(L::max())) return Fail("{} is out of range", u);
      v = static_cast<T>(u);
      return Ok();
    }
    if (j.is_number_integer()) {
      auto i = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return Fail("{} is out of range", i);
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(L::max())) return Fail("{} is out of range", i);
      } else {
        if (i < static_cast<std::int64_t>(L::min()) || i > static_cast<std::int64_t>(L::max())) {
          return Fail("{} is out of range", i);
        }
      }
      v = static_cast<T>(i);
      return Ok();
    }
    if (j.is_number_float()) {
      double d = j.get<double>();
      if (!std::isfinite(d) || d != std::floor(d)) return detail::wrongKind(j, "integer");
      if (d < static_cast<double>(L::min()) || d >= static_cast<double>(L::max())) return Fail("{} is out of range", d);
      v = static_cast<T>(d);
      return Ok();
    }
    return detail::wrongKind(j, "integer");
  }
  static bool Empty(T v) { return v == 0; }
};

template <typename T>
struct JsonType<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Json Schema() { return {{"type", "number"}}; }
  static Json Encode(T v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
  static Status Decode(const Json& j, T& v) {
    if (!j.is_number()) return detail::wrongKind(j, "number");
    v = j.get<T>();
    return Ok();
  }
  static bool Empty(T v) { return v == 0; }
};

template <>
struct JsonType<std::string> {
  static Json Schema() { return {{"type", "string"}}; }
  static Json Encode(const std::string& v) { return v; }
  static Json Encode(std::string&& v) { return std::move(v); }
  static Status Decode(const Json& j, std::string& v) {
    if (!j.is_string()) return detail::wrongKind(j, "string");
    v = j.get<std::string>();
    return Ok();
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

// Any JSON value; the empty schema admits everything.
template <>
struct JsonType<Json> {
  static Json Schema() { return Json::object(); }
  static Json Encode(const Json& v) { return v; }
  static Json Encode(Json&& v) { return std::move(v); }
  static Status Decode(const Json& j, Json& v) {
    v = j;
    return Ok();
  }
  static bool Empty(const Json& v) { return v.is_null() || ((v.is_object() || v.is_array()) && v.empty()); }
};

template <typename E>
struct JsonType<std::vector<E>> {
  static Json Schema() { return {{"type", {"null", "array"}}, {"items", SchemaOf<E>()}}; }
  static Json Encode(const std::vector<E>& v) {
    Json a = Json::array();
    for (const E& e : v) a.push_back(JsonType<E>::Encode(e));
    return a;
  }
  static Json Encode(std::vector<E>&& v) {
    Json a = Json::array();
    a.get_ref<Json::array_t&>().reserve(v.size());
    for (E& e : v) a.push_back(JsonType<E>::Encode(std::move(e)));
    return a;
  }
  static Status Decode(const Json& j, std::vector<E>& v) {
    v.clear();
    if (j.is_null()) return Ok();
    if (!j.is_array()) return detail::wrongKind(j, "array");
    v.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      E e{};
      if (auto s = JsonType<E>::Decode(j[i], e); !s) return FailWrap(s.error(), "[{}]: ", i);
      v.push_back(std::move(e));
    }
    return Ok();
  }
  static bool Empty(const std::vector<E>& v) { return v.empty(); }
};

template <typename E>
struct JsonType<std::map<std::string, E>> {
  static Json Schema() { return {{"type", "object"}, {"additionalProperties", SchemaOf<E>()}}; }
  static Json Encode(const std::map<std::string, E>& m) {
    Json o = Json::object();
    for (const auto& [k, e] : m) o[k] = JsonType<E>::Encode(e);
    return o;
  }
  static Json Encode(std::map<std::string, E>&& m) {
    Json o = Json::object();
    for (auto& [k, e] : m) o[k] = JsonType<E>::Encode(std::move(e));
    return o;
  }
  static Status Decode(const Json& j, std::map<std::string, E>& m) {
    m.clear();
    if (j.is_null()) return Ok();
    if (!j.is_object()) return detail::wrongKind(j, "object");
    for (const auto& [k, jv] : j.items()) {
      E e{};
      if (auto s = JsonType<E>::Decode(jv, e); !s) return FailWrap(s.error(), "{}: ", k);
      m.emplace(k, std::move(e));
    }
    return Ok();
  }
  static bool Empty(const std::map<std::string, E>& m) { return m.empty(); }
};

// None encodes as null, which the schema then admits.
template <typename E>
struct JsonType<std::optional<E>> {
  static Json Schema() {
    Json s = SchemaOf<E>();
    if (s.contains("type") && s["type"].is_string()) {
      s["type"] = Json::array({"null", s["type"]});
      return s;
    }
    if (s.contains("type") && s["type"].is_array()) {
      if (std::find(s["type"].begin(), s["type"].end(), Json("null")) == s["type"].end()) s["type"].push_back("null");
      return s;
    }
    if (s.empty()) return s;
    return {{"anyOf", Json::array({Json{{"type", "null"}}, s})}};
  }
  static Json Encode(const std::optional<E>& v) { return v ? JsonType<E>::Encode(*v) : Json(nullptr); }
  static Json Encode(std::optional<E>&& v) { return v ? JsonType<E>::Encode(std::move(*v)) : Json(nullptr); }
  static Status Decode(const Json& j, std::optional<E>& v) {
    if (j.is_null()) {
      v.reset();
      return Ok();
    }
    E e{};
    QEL_TRY(JsonType<E>::Decode(j, e));
    v = std::move(e);
    return Ok();
  }
  static bool Empty(const std::optional<E>& v) { return !v.has_value(); }
};

template <typename T>
struct JsonType<T, std::enable_if_t<IsRecord<T>>> {
  static Json Schema() {
    Json s = {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
    Json required = Json::array();
    addSchema<T>(s["properties"], required);
    if (!required.empty()) s["required"] = std::move(required);
    return s;
  }
  static Json Encode(const T& v) {
    Json o = Json::object();
    encodeInto(v, o);
    return o;
  }
  static Json Encode(T&& v) {
    Json o = Json::object();
    encodeInto(std::move(v), o);
    return o;
  }
  static Status Decode(const Json& j, T& v) {
    if (!j.is_object()) return detail::wrongKind(j, "object");
    std::size_t matched = 0;
    QEL_TRY(decodeFrom(j, v, matched));
    if (matched != j.size()) {
      std::vector<std::string_view> keys;
      keysOf<T>(keys);
      for (const auto& [k, _] : j.items()) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) return Fail("unknown key \"{}\"", k);
      }
    }
    return Ok();
  }
  static bool Empty(const T&) { return false; }

  template <typename R>
  static void addSchema(Json& props, Json& required) {
    std::apply([&](const auto&... f) { (addOne<R>(f, props, required), ...); }, detail::fieldsOf<R>());
  }
  template <typename R>
  static void encodeInto(const R& v, Json& o) {
    std::apply([&](const auto&... f) { (encodeOne(f, v, o), ...); }, detail::fieldsOf<R>());
  }
  template <typename R>
  requires(!std::is_lvalue_reference_v<R>) static void encodeInto(R&& v, Json& o) {
    std::apply([&](const auto&... f) { (takeOne(f, v, o), ...); }, detail::fieldsOf<R>());
  }
  template <typename R>
  static Status decodeFrom(const Json& j, R& v, std::size_t& matched) {
    Status st = Ok();
    std::apply([&](const auto&... f) { ((st = st ? decodeOne(f, j, v, matched) : st), ...); }, detail::fieldsOf<R>());
    return st;
  }
  template <typename R>
  static void keysOf(std::vector<std::string_view>& keys) {
    std::apply([&](const auto&... f) { (keyOne(f, keys), ...); }, detail::fieldsOf<R>());
  }

 private:
  template <typename R, typename M>
  static void addOne(const FieldSpec<R, M>& f, Json& props, Json& required) {
    Json p = SchemaOf<M>();
    if (!f.description.empty()) p["description"] = std::string(f.description);
    props[std::string(f.key)] = std::move(p);
    if (f.rule == Required) required.push_back(std::string(f.key));
  }
  template <typename R, typename M>
  static void addOne(const EmbedSpec<R, M>&, Json& props, Json& required) {
    addSchema<M>(props, required);
  }
  template <typename R, typename M>
  static void encodeOne(const FieldSpec<R, M>& f, const R& v, Json& o) {
    const M& m = v.*(f.member);
    if (f.rule == OmitEmpty && JsonType<M>::Empty(m)) return;
    o[std::string(f.key)] = JsonType<M>::Encode(m);
  }
  template <typename R, typename M>
  static void encodeOne(const EmbedSpec<R, M>& f, const R& v, Json& o) {
    encodeInto(v.*(f.member), o);
  }
  template <typename R, typename M>
  static void takeOne(const FieldSpec<R, M>& f, R& v, Json& o) {
    M& m = v.*(f.member);
    if (f.rule == OmitEmpty && JsonType<M>::Empty(m)) return;
    o[std::string(f.key)] = JsonType<M>::Encode(std::move(m));
  }
  template <typename R, typename M>
  static void takeOne(const EmbedSpec<R, M>& f, R& v, Json& o) {
    encodeInto(std::move(v.*(f.member)), o);
  }
  template <typename R, typename M>
  static Status decodeOne(const FieldSpec<R, M>& f, const Json& j, R& v, std::size_t& matched) {
    auto it = j.find(f.key);
    if (it == j.end()) return Ok();
    ++matched;
    if (auto s = JsonType<M>::Decode(*it, v.*(f.member)); !s) return FailWrap(s.error(), "{}: ", f.key);
    return Ok();
  }
  template <typename R, typename M>
  static Status decodeOne(const EmbedSpec<R, M>& f, const Json& j, R& v, std::size_t& matched) {
    return decodeFrom(j, v.*(f.member), matched);
  }
  template <typename R, typename M>
  static void keyOne(const FieldSpec<R, M>& f, std::vector<std::string_view>& keys) {
    keys.push_back(f.key);
  }
  template <typename R, typename M>
  static void keyOne(const EmbedSpec<R, M>&, std::vector<std::string_view>& keys) {
    keysOf<M>(keys);
  }
};

}  // namespace qel::mcpkit
