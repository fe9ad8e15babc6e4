// The JSON of requests, questions and answers, and the checks made on them before sending and on arrival.

#include <cmath>
#include <set>

#include "base/text.h"
#include "base/quote.h"
#include "vornkit/vorn_internal.h"

namespace qel::vorn {
namespace detail {

// Parses while a callback watches the member names, because the parser by itself accepts a
// repeated name. A syntax or UTF-8 error throws, and so is reported ahead of a repeated name.
Result<JSON> parseStrict(std::string_view data) {
  // One set of names per object still open, innermost last, so {"a":{"a":1}} passes while
  // {"a":1,"a":2} fails.
  std::vector<std::set<std::string>> open;
  std::string repeated;
  auto cb = [&](int, JSON::parse_event_t ev, JSON& parsed) {
    switch (ev) {
      case JSON::parse_event_t::object_start:
        open.emplace_back();
        break;
      case JSON::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case JSON::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    JSON v = JSON::parse(data.begin(), data.end(), cb);
    if (!repeated.empty()) return Fail("duplicate member {}", Quote(repeated));
    return v;
  } catch (const JSON::exception& e) {
    std::string_view msg = e.what();
    // Cuts a prefix such as "[json.exception.parse_error.101] ". The test of the first character
    // keeps a message whole when it merely contains "] " further on.
    if (auto p = msg.find("] "); !msg.empty() && msg[0] == '[' && p != std::string_view::npos) msg.remove_prefix(p + 2);
    return Fail("{}", msg);
  }
}

// dump() throws on a string that is not UTF-8; the exception ends here, so callers deal only with
// a Result.
Result<std::string> encode(const JSON& v) {
  try {
    return v.dump();
  } catch (const JSON::exception& e) {
    std::string_view msg = e.what();
    if (auto p = msg.find("] "); !msg.empty() && msg[0] == '[' && p != std::string_view::npos) msg.remove_prefix(p + 2);
    return Fail("{}", msg);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Plain arithmetic on A to Z does not depend on the locale and leaves the bytes of multi-byte
    // UTF-8 characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace detail

using detail::encode;
using detail::parseStrict;

namespace {

// --- Kinds and question checks ---------------------------------------------------------------------------------

enum class TopKind { Null, String, Object, Array };

// Tells the kind by the first character of the encoded text. Encoding the whole value also catches
// bad UTF-8 nested deep inside it. Numbers and booleans start with a digit, a minus, t or f and
// land in the default case.
Result<TopKind> topLevelKind(const JSON& v) {
  auto text = encode(v);
  if (!text) return FailWrap(text.error(), "must be valid JSON: ");
  switch (TrimSpace(*text).empty() ? '\0' : TrimSpace(*text)[0]) {
    case 'n':
      return TopKind::Null;
    case '"':
      return TopKind::String;
    case '{':
      return TopKind::Object;
    case '[':
      return TopKind::Array;
    default:
      return Fail("must be a JSON string, object, array, or null");
  }
}

// The visitor that Validate runs on each question. It has one overload per record, so a new
// alternative in Question does not compile until its checks exist. q refers to the caller's
// string, which must outlive the visit.
struct QuestionChecker {
  const std::string& q;  // the name, quoted

  // Passes when the instructions or at least one of the two criteria is not null. An absent
  // Criteria counts the same as one with both sides null.
  Status operator()(const NoulQuestion& n) const {
    auto ik = topLevelKind(n.Instructions);
    if (!ik) return FailWrap(ik.error(), "question {} instructions: ", q);
    bool nullCriteria = true;
    if (n.Criteria) {
      auto tk = topLevelKind(n.Criteria->True);
      if (!tk) return FailWrap(tk.error(), "question {} criteria.true: ", q);
      auto fk = topLevelKind(n.Criteria->False);
      if (!fk) return FailWrap(fk.error(), "question {} criteria.false: ", q);
      nullCriteria = *tk == TopKind::Null && *fk == TopKind::Null;
    }
    if (*ik == TopKind::Null && nullCriteria) return Fail("question {} noul requires instructions or criteria", q);
    return Ok();
  }
  // The counts are checked before any content, so a question with one label reports that even when
  // its instructions are bad too. A description may be null.
  Status operator()(const ChoiceQuestion& c) const {
    if (c.Criteria.size() < 2) return Fail("question {} choice criteria must contain at least two labels", q);
    if (c.Criteria.size() > 255) return Fail("question {} choice criteria must contain at most {} labels", q, 255);
    if (auto k = topLevelKind(c.Instructions); !k) return FailWrap(k.error(), "question {} instructions: ", q);
    for (const auto& [label, desc] : c.Criteria) {
      if (auto k = topLevelKind(desc); !k) return FailWrap(k.error(), "question {} criteria[{}]: ", q, Quote(label));
    }
    return Ok();
  }
  Status operator()(const ScoreQuestion& s) const {
    if (s.Criteria.size() < 2) return Fail("question {} score criteria must contain at least two levels", q);
    if (s.Criteria.size() > 10) return Fail("question {} score criteria must contain at most {} levels", q, 10);
    if (auto k = topLevelKind(s.Instructions); !k) return FailWrap(k.error(), "question {} instructions: ", q);
    for (std::size_t i = 0; i < s.Criteria.size(); ++i) {
      auto k = topLevelKind(s.Criteria[i]);
      if (!k) return FailWrap(k.error(), "question {} criteria[{}]: ", q, i);
      // A level is known only by its position, so a null would leave it without meaning; a choice
      // with a null description still has its label.
      if (*k == TopKind::Null) return Fail("question {} criteria[{}]: score level must not be null", q, i);
    }
    return Ok();
  }
};

// --- Writing -----------------------------------------------------------------------------------------------------

// The members of a record, then "type"; members of an object come in no fixed order.
Result<std::string> withType(JSON members, std::string_view type) {
  // members is this function's own copy, so the caller's value is not touched; a member already
  // called "type" would be replaced.
  members["type"] = type;
  return encode(members);
}

JSON membersOf(const NoulQuestion& n) {
  // Stays null when Criteria is absent, so the member is still written, as "criteria":null.
  JSON crit = nullptr;
  if (n.Criteria) crit = JSON{{"true", n.Criteria->True}, {"false", n.Criteria->False}};
  return JSON{{"instructions", n.Instructions}, {"criteria", crit}};
}
JSON membersOf(const ChoiceQuestion& c) {
  // Starting from an empty object makes a question without labels encode as {}, where a default
  // JSON value would give null.
  JSON crit = JSON::object();
  for (const auto& [k, v] : c.Criteria) crit[k] = v;
  return JSON{{"instructions", c.Instructions}, {"criteria", crit}};
}
JSON membersOf(const ScoreQuestion& s) {
  JSON crit = JSON::array();
  for (const auto& v : s.Criteria) crit.push_back(v);
  return JSON{{"instructions", s.Instructions}, {"criteria", crit}};
}

// A double as JSON refuses what JSON cannot hold.
Status finite(double v) {
  // Needed because dump() writes NaN and the infinities as null without an error, which would lose
  // the value silently.
  if (!std::isfinite(v)) return Fail("json: unsupported value: {}", std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"));
  return Ok();
}
Result<JSON> probs(const std::map<std::string, double>& m) {
  JSON out = JSON::object();
  for (const auto& [k, v] : m) {
    QEL_TRY(finite(v));
    out[k] = v;
  }
  return out;
}

// --- Reading -----------------------------------------------------------------------------------------------------

bool hasValue(const JSON& obj, const char* name) {
  // An absent member and a null one both count as missing. Callers also use this as the guard
  // before obj[name], which on a const object requires that the member exists.
  auto it = obj.find(name);
  return it != obj.end() && !it->is_null();
}

Result<JSON> rawObject(std::string_view data) {
  auto v = parseStrict(data);
  if (!v) return v;
  if (v->is_null()) return Fail("expected JSON object");
  if (!v->is_object()) return Fail("json: cannot unmarshal {} into an object", v->type_name());
  return v;
}

// Typed field readers with the reader's rules: null leaves the zero value, another type is an error.
Status readNumber(const JSON& obj, const char* name, double& out) {
  // Absent and null both succeed and leave out as it was, so whether the member is required is for
  // the caller to settle with hasValue.
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_number()) return Fail("json: cannot unmarshal {} into field {} of type float64", it->type_name(), name);
  out = it->get<double>();
  return Ok();
}
Status readInt(const JSON& obj, const char* name, std::int64_t& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return Ok();
  // The parser holds non-negative integers as unsigned, and the integer test below lets them pass.
  // Without this check 9223372036854775808, one above INT64_MAX, would come out negative.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return Fail("json: number out of range for field {}", name);
  }
  // A number written with a fraction or an exponent, 5.0 and 1e3 included, is held as a double and
  // refused.
  if (!it->is_number_integer())
    return Fail("json: cannot unmarshal {} into field {} of type int64", it->type_name(), name);
  out = it->get<std::int64_t>();
  return Ok();
}
Status readText(const JSON& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail("json: cannot unmarshal {} into field {} of type string", it->type_name(), name);
  out = it->get<std::string>();
  return Ok();
}
Status readProbs(const JSON& obj, const char* name, std::map<std::string, double>& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_object()) return Fail("json: cannot unmarshal {} into field {}", it->type_name(), name);
  for (const auto& [k, v] : it->items()) {
    if (!v.is_null() && !v.is_number())
      return Fail("json: cannot unmarshal {} into {}[{}]", v.type_name(), name, Quote(k));
    // A null is stored as 0 to keep its label in the map; validProbabilities later looks at the
    // raw object and refuses it.
    out[k] = v.is_null() ? 0.0 : v.get<double>();
  }
  return Ok();
}

bool unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

bool validProbabilities(const JSON& obj, const std::map<std::string, double>& p) {
  // The raw object is needed besides the map, since a null has already become a plausible 0 in p.
  // Each value is judged on its own; their sum is not looked at.
  if (!hasValue(obj, "probabilities") || p.empty()) return false;
  const JSON& raw = obj["probabilities"];
  if (raw.size() != p.size()) return false;
  for (const auto& [k, v] : raw.items()) {
    if (v.is_null()) return false;
  }
  for (const auto& [k, v] : p) {
    if (!unit(v)) return false;
  }
  return true;
}

// Reads the fields first and judges them after: a wrong JSON type gives a "decode ... answer"
// error, while a missing, null or out-of-range value gives "invalid ... answer".
Result<Answer> decodeKnown(const JSON& obj, const std::string& type) {
  auto decodeFail = [&](const Error& e) { return FailWrap(e, "decode {} answer: ", type); };
  if (type == "noul") {
    NoulAnswer a;
    if (auto s = readNumber(obj, "noul", a.Noul); !s) return decodeFail(s.error());
    // A missing or null noul has left a.Noul at 0, which unit() accepts, so presence must be
    // tested on the object.
    if (!hasValue(obj, "noul") || !unit(a.Noul)) return Fail("invalid noul answer");
    return a;
  }
  if (type == "choice") {
    ChoiceAnswer a;
    Status s = readText(obj, "choice", a.Choice);
    // Each read runs only if those before it succeeded, so s ends up holding the first failure.
    if (s) s = readNumber(obj, "confidence", a.Confidence);
    if (s) s = readProbs(obj, "probabilities", a.Probabilities);
    if (!s) return decodeFail(s.error());
    // The chosen label must be among the probabilities: choice "b" with {"a":0.4,"c":0.6} is
    // invalid.
    bool ok = hasValue(obj, "choice") && hasValue(obj, "confidence") && unit(a.Confidence) && !a.Choice.empty() &&
              a.Probabilities.contains(a.Choice) && validProbabilities(obj, a.Probabilities);
    if (!ok) return Fail("invalid choice answer");
    return a;
  }
  ScoreAnswer a;
  Status s = readNumber(obj, "score", a.Score);
  if (s) s = readNumber(obj, "confidence", a.Confidence);
  if (s) s = readProbs(obj, "probabilities", a.Probabilities);
  if (s && hasValue(obj, "legend")) {
    if (!obj["legend"].is_object()) {
      s = Fail("json: cannot unmarshal {} into field legend", obj["legend"].type_name());
    } else {
      for (const auto& [k, v] : obj["legend"].items()) a.Legend[k] = v;
    }
  }
  if (!s) return decodeFail(s.error());
  bool ok = hasValue(obj, "score") && hasValue(obj, "confidence") && hasValue(obj, "legend") && unit(a.Confidence) &&
            a.Legend.size() == a.Probabilities.size() && validProbabilities(obj, a.Probabilities);
  // With the sizes already equal, finding each legend key among the probabilities proves that both
  // have the same keys: legend keys 0 and 1 against probabilities for 0 and 2 fail on 1.
  for (const auto& [k, v] : a.Legend) ok = ok && a.Probabilities.contains(k);
  if (!ok) return Fail("invalid score answer");
  return a;
}

Result<Answer> answerFrom(const JSON& obj) {
  auto t = obj.find("type");
  if (t == obj.end()) return Fail("answer type is required");
  if (!t->is_string() || t->get<std::string>().empty()) return Fail("answer type must be a non-empty string");
  std::string type = t->get<std::string>();
  if (type == "noul" || type == "choice" || type == "score") return decodeKnown(obj, type);
  // The raw text is encoded again from the parsed tree, so its spacing and member order can differ
  // from the text received.
  auto raw = encode(obj);
  if (!raw) return std::unexpected(raw.error());
  return UnknownAnswer{type, std::move(*raw)};
}

template <typename T>
Result<T> answerAs(const std::map<std::string, Answer>& answers, std::string_view name) {
  auto it = answers.find(std::string(name));
  // "%w: %s": the fixed error first, so the code stays findable with Is.
  if (it == answers.end()) return FailCode(ErrAnswerNotFound, fmt::format("{}: {}", ErrAnswerNotFound, name));
  if (const T* a = std::get_if<T>(&it->second)) return *a;
  return FailCode(ErrAnswerType, fmt::format("{}: {}", ErrAnswerType, name));
}

}  // namespace

std::string_view questionType(const Question& q) {
  // Indexed by the variant's alternative, so the order here must follow that of Question.
  static constexpr std::string_view names[] = {"noul", "choice", "score"};
  return names[q.index()];
}

Result<std::string> MarshalJSON(const Question& q) {
  return std::visit([&](const auto& x) { return withType(membersOf(x), questionType(q)); }, q);
}

std::string answerType(const Answer& a) {
  static constexpr std::string_view names[] = {"noul", "choice", "score"};
  // UnknownAnswer has index 3, past the end of names, and so must be dealt with first.
  if (const auto* u = std::get_if<UnknownAnswer>(&a)) return u->Type;
  return std::string(names[a.index()]);
}

Result<std::string> MarshalJSON(const Answer& a) {
  if (const auto* n = std::get_if<NoulAnswer>(&a)) {
    QEL_TRY(finite(n->Noul));
    return withType(JSON{{"noul", n->Noul}}, "noul");
  }
  if (const auto* c = std::get_if<ChoiceAnswer>(&a)) {
    QEL_TRY(finite(c->Confidence));
    auto p = probs(c->Probabilities);
    if (!p) return std::unexpected(p.error());
    return withType(JSON{{"choice", c->Choice}, {"confidence", c->Confidence}, {"probabilities", *p}}, "choice");
  }
  if (const auto* s = std::get_if<ScoreAnswer>(&a)) {
    QEL_TRY(finite(s->Score));
    QEL_TRY(finite(s->Confidence));
    auto p = probs(s->Probabilities);
    if (!p) return std::unexpected(p.error());
    JSON legend = JSON::object();
    for (const auto& [k, v] : s->Legend) legend[k] = v;
    return withType(JSON{{"score", s->Score}, {"confidence", s->Confidence}, {"legend", legend}, {"probabilities", *p}},
                    "score");
  }
  // Raw goes out without being parsed, so an UnknownAnswer built by hand must already hold valid
  // JSON.
  return std::get<UnknownAnswer>(a).Raw;
}

Result<Answer> UnmarshalAnswer(std::string_view data) {
  auto obj = rawObject(data);
  if (!obj) return std::unexpected(obj.error());
  return answerFrom(*obj);
}

Status PlinthRequest::Validate() const {
  auto sk = topLevelKind(State);
  if (!sk) return FailWrap(sk.error(), "state: ");
  if (*sk == TopKind::Null) return Fail("state is required and must not be null");
  if (Questions.empty()) return Fail("questions must contain at least one question");
  // The map is walked in name order, so of several bad questions the first by name is reported.
  for (const auto& [name, q] : Questions) {
    if (name.empty()) return Fail("question name must not be empty");
    std::string quoted = Quote(name);
    QEL_TRY(std::visit(QuestionChecker{quoted}, q));
  }
  return Ok();
}

// Joins the text by hand because a JSON object sorts its members and would put model before state.
// Names and values still go through encode for quoting and escaping. Nothing is validated here;
// that is the work of Validate.
Result<std::string> PlinthRequest::MarshalJSON() const {
  auto state = encode(State);
  if (!state) return state;
  std::string out = "{\"state\":" + *state + ",\"questions\":{";
  bool first = true;
  for (const auto& [name, q] : Questions) {
    auto key = encode(JSON(name));
    if (!key) return key;
    // The qualifier is needed: inside this class the plain name finds the member function, which
    // takes no argument.
    auto body = vorn::MarshalJSON(q);
    if (!body) return body;
    out += (first ? "" : ",") + *key + ":" + *body;
    first = false;
  }
  out += "}";
  if (!Model.empty()) {
    auto model = encode(JSON(Model));
    if (!model) return model;
    out += ",\"model\":" + *model;
  }
  return out + "}";
}

// Everything is read into locals and moved into the record in the last lines, which is what keeps
// the old content on failure. RequestID is not touched, and an empty answers object is accepted.
Status PlinthResponse::UnmarshalJSON(std::string_view data) {
  auto obj = rawObject(data);
  if (!obj) return std::unexpected(obj.error());
  if (!hasValue(*obj, "model") || !hasValue(*obj, "answers") || !hasValue(*obj, "usage")) {
    return Fail("response requires model, answers, and usage");
  }
  const JSON& usage = (*obj)["usage"];
  if (!usage.is_object() || !hasValue(usage, "input_tokens") || !hasValue(usage, "output_tokens")) {
    return Fail("usage requires input_tokens and output_tokens");
  }
  std::string model;
  QEL_TRY(readText(*obj, "model", model));
  const JSON& answers = (*obj)["answers"];
  if (!answers.is_object()) return Fail("json: cannot unmarshal {} into field answers", answers.type_name());
  // Qualified because the member Usage hides the type of that name here.
  vorn::Usage u;
  QEL_TRY(readInt(usage, "input_tokens", u.InputTokens));
  QEL_TRY(readInt(usage, "output_tokens", u.OutputTokens));
  // hasValue lets an empty string pass, so that case is refused here, after the usage numbers have
  // been read.
  if (model.empty()) return Fail("response has invalid required fields");
  std::map<std::string, Answer> read;
  for (const auto& [name, raw] : answers.items()) {
    Result<Answer> a = raw.is_object() ? answerFrom(raw)
                       : raw.is_null()
                           ? Result<Answer>(Fail("expected JSON object"))
                           : Result<Answer>(Fail("json: cannot unmarshal {} into an object", raw.type_name()));
    // One bad answer fails the whole response, so a caller does not get a partly read set.
    if (!a) return FailWrap(a.error(), "answer {}: ", Quote(name));
    read.emplace(name, std::move(*a));
  }
  Model = std::move(model);
  Answers = std::move(read);
  Usage = u;
  return Ok();
}

Result<NoulAnswer> PlinthResponse::Noul(std::string_view name) const { return answerAs<NoulAnswer>(Answers, name); }
Result<ChoiceAnswer> PlinthResponse::Choice(std::string_view name) const {
  return answerAs<ChoiceAnswer>(Answers, name);
}
Result<ScoreAnswer> PlinthResponse::Score(std::string_view name) const { return answerAs<ScoreAnswer>(Answers, name); }

// Builds the list aside and replaces Models at the end. An empty array succeeds with no models,
// and members other than the three read are ignored.
Status ListModelsResponse::UnmarshalJSON(std::string_view data) {
  auto obj = rawObject(data);
  if (!obj) return std::unexpected(obj.error());
  if (!hasValue(*obj, "models")) return Fail("response requires models");
  const JSON& models = (*obj)["models"];
  if (!models.is_array()) return Fail("models must be an array");
  std::vector<ModelCard> cards;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const JSON& m = models[i];
    if (!m.is_object()) {
      Error e = m.is_null() ? Error("expected JSON object")
                            : Error(fmt::format("json: cannot unmarshal {} into an object", m.type_name()));
      return FailWrap(e, "models[{}]: ", i);
    }
    if (!hasValue(m, "name") || !hasValue(m, "description") || !hasValue(m, "release_date")) {
      return Fail("models[{}]: missing required fields", i);
    }
    ModelCard c;
    QEL_TRY(readText(m, "name", c.Name));
    QEL_TRY(readText(m, "description", c.Description));
    QEL_TRY(readText(m, "release_date", c.ReleaseDate));
    // Only the name must have text; the description and release date may be empty strings.
    if (c.Name.empty()) return Fail("models[{}]: name must not be empty", i);
    cards.push_back(std::move(c));
  }
  Models = std::move(cards);
  return Ok();
}

}  // namespace qel::vorn
