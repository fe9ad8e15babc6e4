// Rule records: one compact JSON object per rule, keys in a fixed order and each kind writing only its own keys.
// The same line is a sheet's entry in the workbook file's "conditionalFormats" and "validations" arrays and the
// argument of the rule commands, so a bad record is refused whole rather than read in part.

#include "base/quote.h"
#include "qjson/qjson.h"
#include "sheet/filerecord.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/workbook.h"

// Declares or sets lhs from a Result, returning its error from the enclosing function.
#define TAKE_CAT2(a, b) a##b
// The second step lets __LINE__ expand to its number before ## pastes it; pasting directly would
// give the same name on every line.
#define TAKE_CAT(a, b) TAKE_CAT2(a, b)
// It expands to several statements, so it cannot be the unbraced body of an if, and two uses on
// one source line would declare the same variable twice. The expression is evaluated once. A comma
// in lhs outside parentheses would split the macro's arguments, which is why pair types are taken
// with auto.
#define TAKE(lhs, expr)                                                                   \
  auto TAKE_CAT(take_, __LINE__) = (expr);                                                \
  if (!TAKE_CAT(take_, __LINE__))                                                         \
    return std::unexpected<::qel::Error>(std::move(TAKE_CAT(take_, __LINE__).error())); \
  lhs = std::move(*TAKE_CAT(take_, __LINE__))

namespace qel::sheet::rules {

namespace {

// --- Writing -----------------------------------------------------------------------------------------------------

void point(qjson::Encoder& e, const ScalePoint& p) {
  // The object is left open so that a colour scale can add its colour to it. Each caller has to
  // close it with EndObject.
  e.BeginObject().Key("type").String(String(p.Kind));
  if (TakesValue(p.Kind)) e.OmitEmpty("value", p.Value);
}

// Writes the first n arguments, where n is what the operator takes, so a leftover second argument
// is not saved. An empty argument within n is still written, which keeps the next one in its
// place. n must not exceed 2, the size of the array.
void values(qjson::Encoder& e, const std::array<std::string, 2>& args, int n) {
  if (n <= 0) return;
  e.Key("values").BeginArray();
  for (int i = 0; i < n; ++i) e.String(args[std::size_t(i)]);
  e.EndArray();
}

// An empty list writes no key, and textList reads a missing key back as an empty list.
void strings(qjson::Encoder& e, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  e.Key(key).BeginArray();
  for (const std::string& s : list) e.String(s);
  e.EndArray();
}

// --- Reading -----------------------------------------------------------------------------------------------------

Result<std::string> text(const qjson::Value& rec, std::string_view key) { return rec.TextAt(key); }

Result<bool> flag(const qjson::Value& rec, std::string_view key) { return rec.FlagAt(key); }

// A missing key and an explicit null both mean an empty list. One element that is not text fails
// the whole list, with the key put in front of the error.
Result<std::vector<std::string>> textList(const qjson::Value& rec, std::string_view key) {
  std::vector<std::string> out;
  const qjson::Value* v = rec.Find(key);
  if (!v || v->Kind == qjson::KindNull) return out;
  if (v->Kind != qjson::KindArray) return Fail("{}: {} where an array was expected", key, qjson::KindName(v->Kind));
  for (const qjson::Value& e : v->Elems) {
    auto s = e.AsString();
    if (!s) return FailWrap(std::move(s.error()), "{}: ", key);
    out.push_back(std::move(*s));
  }
  return out;
}

// The elements of an array member that are objects; null for a missing one.
Result<std::vector<const qjson::Value*>> objects(const qjson::Value& rec, std::string_view key) {
  // The pointers refer into rec and are good only as long as the decoded value lives unchanged.
  std::vector<const qjson::Value*> out;
  const qjson::Value* v = rec.Find(key);
  if (!v || v->Kind == qjson::KindNull) return out;
  if (v->Kind != qjson::KindArray) return Fail("{}: {} where an array was expected", key, qjson::KindName(v->Kind));
  for (const qjson::Value& e : v->Elems) {
    if (e.Kind != qjson::KindObject) return Fail("{}: {} where an object was expected", key, qjson::KindName(e.Kind));
    out.push_back(&e);
  }
  return out;
}

// Null stands for a missing member and for one of another kind alike, so callers treat both as
// absent.
const qjson::Value* object(const qjson::Value& rec, std::string_view key) {
  const qjson::Value* v = rec.Find(key);
  return v && v->Kind == qjson::KindObject ? v : nullptr;
}

Result<std::vector<Rect>> ranges(const qjson::Value& rec) {
  TAKE(std::string t, text(rec, "ranges"));
  std::optional<std::vector<Rect>> r = ParseRanges(t);
  if (!r) return Fail("invalid ranges {}", Quote(t));
  return std::move(*r);
}

// A point object: its kind, or none for a type that names no kind, and its value.
Result<std::pair<std::optional<PointKind>, std::string>> pointOf(const qjson::Value* p) {
  // A null pointer gives no kind, so a data bar without "min" or "max" is refused by the same test
  // as one with an unknown type.
  if (!p) return std::pair<std::optional<PointKind>, std::string>{std::nullopt, std::string()};
  TAKE(std::string type, text(*p, "type"));
  TAKE(std::string value, text(*p, "value"));
  return std::pair{PointNamed(type), std::move(value)};
}

// The shape is chosen by the keys present, in the order dataBar, iconSet, scale, and otherwise a
// style rule. The first shape found returns at once, so keys of the later ones are not looked at.
// This proves that the names and types can be read; whether the rule makes sense is left to Check,
// which both callers run on the result.
Result<CondFormat> formatRule(const qjson::Value& rec) {
  if (rec.Kind != qjson::KindObject) return Fail("{} where an object was expected", qjson::KindName(rec.Kind));
  CondFormat f;
  TAKE(f.Ranges, ranges(rec));
  if (const qjson::Value* bar = object(rec, "dataBar")) {
    TAKE(std::string color, text(*bar, "color"));
    TAKE(auto lo, pointOf(object(*bar, "min")));
    TAKE(auto hi, pointOf(object(*bar, "max")));
    std::optional<Color> c = ParseColor(color);
    // A bar must have a colour, so Color::None is refused here, whereas the text and fill of a
    // style rule may be None.
    if (!c || *c == Color::None || !lo.first || !hi.first) return Fail("invalid data bar {}", Quote(color));
    // The low end goes first, as JSON writes Scale[0] as "min" and Scale[1] as "max". The bar has
    // one colour of its own, so its points carry none.
    f.Scale = {{*lo.first, lo.second, Color::None}, {*hi.first, hi.second, Color::None}};
    f.Bar = *c;
    TAKE(f.BarOnly, flag(*bar, "barOnly"));
    return f;
  }
  if (const qjson::Value* icons = object(rec, "iconSet")) {
    TAKE(std::string name, text(*icons, "icons"));
    TAKE(auto points, objects(*icons, "points"));
    std::optional<IconSet> set = IconsNamed(name);
    // Up to four thresholds are taken, which gives at most five levels, since a value may reach
    // none of them.
    if (!set || points.size() > 4) return Fail("invalid icon set {}", Quote(name));
    for (const qjson::Value* p : points) {
      TAKE(auto pt, pointOf(p));
      if (!pt.first) {
        // pointOf keeps the kind but not the name it was read from, so the type is read again for
        // the message.
        TAKE(std::string type, text(*p, "type"));
        return Fail("invalid point {}", Quote(type));
      }
      f.Scale.push_back({*pt.first, std::move(pt.second), Color::None});
    }
    f.Icons = *set;
    TAKE(f.Reverse, flag(*icons, "reverse"));
    // Icon sets share the BarOnly field with data bars; just the key differs, and JSON makes the
    // same switch.
    TAKE(f.BarOnly, flag(*icons, "iconOnly"));
    return f;
  }
  TAKE(auto scale, objects(rec, "scale"));
  for (const qjson::Value* p : scale) {
    TAKE(std::string type, text(*p, "type"));
    TAKE(std::string value, text(*p, "value"));
    TAKE(std::string color, text(*p, "color"));
    std::optional<PointKind> k = PointNamed(type);
    std::optional<Color> c = ParseColor(color);
    if (!k || !c) return Fail("invalid color scale point {} {}", Quote(type), Quote(color));
    f.Scale.push_back({*k, std::move(value), *c});
  }
  // A missing or empty scale array leads on to the style rule below.
  if (!f.Scale.empty()) return f;
  TAKE(std::string cond, text(rec, "condition"));
  TAKE(std::string textColor, text(rec, "text"));
  TAKE(std::string fill, text(rec, "fill"));
  TAKE(std::vector<std::string> args, textList(rec, "values"));
  std::optional<RuleOp> op = OpNamed(cond);
  std::optional<Color> tc = ParseColor(textColor), fc = ParseColor(fill);
  // The count has to be tested before the copy, because Args has two slots and a third value would
  // be written past its end. With a single value the second slot keeps its default.
  if (!op || !tc || !fc || args.size() > 2) return Fail("invalid rule {}", Quote(cond));
  f.Op = *op;
  for (std::size_t i = 0; i < args.size(); ++i) f.Args[i] = std::move(args[i]);
  f.Style.Text = *tc;
  f.Style.Fill = *fc;
  TAKE(f.Style.Bold, flag(rec, "bold"));
  TAKE(f.Style.Italic, flag(rec, "italic"));
  TAKE(f.Style.Underline, flag(rec, "underline"));
  TAKE(f.Style.Strikethrough, flag(rec, "strikethrough"));
  return f;
}

// Every key is read whatever the criteria, while the writer saves the ones that belong to the
// kind. A "source" given with another kind is therefore held in the rule but gone after the next
// save.
Result<Validation> validationRule(const qjson::Value& rec) {
  if (rec.Kind != qjson::KindObject) return Fail("{} where an object was expected", qjson::KindName(rec.Kind));
  Validation v;
  TAKE(v.Ranges, ranges(rec));
  TAKE(std::string criteria, text(rec, "criteria"));
  TAKE(std::string cond, text(rec, "condition"));
  TAKE(std::string display, text(rec, "display"));
  TAKE(std::vector<std::string> args, textList(rec, "values"));
  std::optional<ValidKind> kind = KindNamed(criteria);
  std::optional<RuleOp> op = OpNamed(cond);
  // The name is matched against the text the writer uses. A new display has to join this list too,
  // or records saved with it would be refused on reading.
  std::optional<DropDisplay> disp;
  for (DropDisplay d : {DropArrow, DropChip, DropPlain})
    if (String(d) == display) disp = d;
  if (!kind || !op || !disp || args.size() > 2) return Fail("invalid validation {} {}", Quote(criteria), Quote(cond));
  v.Kind = *kind;
  v.Op = *op;
  v.Display = *disp;
  for (std::size_t i = 0; i < args.size(); ++i) v.Args[i] = std::move(args[i]);
  TAKE(v.Items, textList(rec, "items"));
  TAKE(v.Source, text(rec, "source"));
  TAKE(v.Reject, flag(rec, "reject"));
  TAKE(v.Help, text(rec, "help"));
  return v;
}

template <typename Rule>
Result<Rule> parseChecked(std::string_view line, Result<Rule> (*rule)(const qjson::Value&)) {
  // The decoded value stays alive until the function returns, which the pointers handed out by
  // objects and object rely on. The rule itself takes its strings as copies.
  auto v = qjson::Decode(line);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->Kind != qjson::KindObject) return Fail("{} where an object was expected", qjson::KindName(v->Kind));
  TAKE(Rule r, rule(*v));
  // The reader functions leave the rule unchecked, so without this call a well formed but
  // senseless rule would reach the caller.
  QEL_TRY(r.Check());
  return r;
}

// A message as the numbered refusal of a file shows it: without one closing full stop.
std::string unstopped(std::string m) {
  // The message is embedded in a longer one, so "bad range." becomes "bad range". One stop is
  // removed, not a run of them.
  if (!m.empty() && m.back() == '.') m.pop_back();
  return m;
}

// The two arrays of a sheet's body.
template <bool Formats>
class rulesRecord final : public FileRecord {
 public:
  // The template flag picks the key here, the list in Read and Write and the wording of the error,
  // so one class serves both arrays.
  std::string_view Key() const override { return Formats ? "conditionalFormats" : "validations"; }
  bool OnSheet() const override { return true; }

  Status Read(Workbook&, Sheet* s, const qjson::Value& v) const override {
    if (!s) return Ok();
    if (v.Kind != qjson::KindArray) return Fail("{} where an array was expected", qjson::KindName(v.Kind));
    // Entries are added to a copy, and commit runs after the last one has passed. If the third
    // entry is bad, the first two are dropped with the copy and the sheet stays as it was. The
    // copy starts from the present state because this record fills just one of the two lists, and
    // the other must survive the commit.
    RulesState next = RulesOf(*s);
    for (std::size_t i = 0; i < v.Elems.size(); ++i) {
      // Both branches are compiled for either flag, which works because add returns a Status
      // whatever the rule type. One branch runs.
      Status st = Formats ? add(next.formats, formatRule(v.Elems[i])) : add(next.validations, validationRule(v.Elems[i]));
      // Entries are counted from 1 in the message, so a fault in Elems[0] is reported as
      // "conditional format 1".
      if (!st)
        return Fail("{} {}: {}", Formats ? "conditional format" : "data validation", i + 1,
                    unstopped(st.error().Message()));
    }
    commit(*s, std::move(next));
    return Ok();
  }

  // A sheet without rules of this kind yields nullopt rather than "[]".
  std::optional<std::string> Write(const Workbook&, const Sheet* s) const override {
    if (!s) return std::nullopt;
    const RulesState& st = RulesOf(*s);
    std::string out = "[";
    auto put = [&](const std::string& rec) {
      // A size above 1 means an entry already follows the opening bracket, so the first entry gets
      // no comma before it.
      if (out.size() > 1) out += ',';
      out += rec;
    };
    if constexpr (Formats) {
      for (const CondFormat& f : st.formats) put(JSON(f));
    } else {
      for (const Validation& val : st.validations) put(JSON(val));
    }
    if (out.size() == 1) return std::nullopt;
    return out + "]";
  }

 private:
  template <typename Rule>
  static Status add(std::vector<Rule>& into, Result<Rule> r) {
    // A reading error is passed on before Check is tried, as there is no rule to check in that
    // case.
    if (!r) return std::unexpected(std::move(r.error()));
    QEL_TRY(r->Check());
    into.push_back(std::move(*r));
    return Ok();
  }
};

}  // namespace

// The branches follow the order in which formatRule looks for the shapes. Bars and icon sets also
// keep points in Scale, so they must be ruled out before a filled Scale is taken to mean a colour
// scale.
std::string JSON(const CondFormat& f) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("ranges").String(rangesText(f.Ranges));
  if (f.IsBar() && f.Scale.size() == 2) {
    e.Key("dataBar").BeginObject().Key("color").String(String(f.Bar));
    e.Key("min");
    point(e, f.Scale[0]);
    // The first EndObject closes the point that was left open, and the last one of the branch
    // closes the data bar.
    e.EndObject().Key("max");
    point(e, f.Scale[1]);
    e.EndObject().OmitFalse("barOnly", f.BarOnly).EndObject();
  } else if (f.IsIcons()) {
    e.Key("iconSet").BeginObject().Key("icons").String(String(f.Icons)).Key("points").BeginArray();
    for (const ScalePoint& p : f.Scale) {
      point(e, p);
      e.EndObject();
    }
    e.EndArray().OmitFalse("reverse", f.Reverse).OmitFalse("iconOnly", f.BarOnly).EndObject();
  } else if (!f.Scale.empty()) {
    e.Key("scale").BeginArray();
    for (const ScalePoint& p : f.Scale) {
      point(e, p);
      // The colour goes into the object point left open, which is closed straight after.
      e.Key("color").String(String(p.Color)).EndObject();
    }
    e.EndArray();
  } else {
    e.OmitEmpty("condition", String(f.Op));
    // The operator decides how many arguments are saved: a between rule writes two, and one that
    // takes none writes no "values" key.
    values(e, f.Args, Args(f.Op));
    e.OmitEmpty("text", String(f.Style.Text)).OmitEmpty("fill", String(f.Style.Fill));
    e.OmitFalse("bold", f.Style.Bold).OmitFalse("italic", f.Style.Italic);
    e.OmitFalse("underline", f.Style.Underline).OmitFalse("strikethrough", f.Style.Strikethrough);
  }
  e.EndObject();
  return out;
}

// Fields that do not belong to the kind are left out, so values remaining from a former kind are
// not saved.
std::string JSON(const Validation& v) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("ranges").String(rangesText(v.Ranges)).Key("criteria").String(String(v.Kind));
  if (Compares(v.Kind)) {
    e.OmitEmpty("condition", String(v.Op));
    values(e, v.Args, Args(v.Op));
  } else if (v.Kind == ValidFormula) {
    // A formula rule has no operator to give a count, so its one argument is written as a fixed
    // number.
    values(e, v.Args, 1);
  }
  // A checkbox shares the items list, which is left out when empty.
  if (v.Kind == ValidList || v.Kind == ValidCheckbox) strings(e, "items", v.Items);
  if (v.Kind == ValidRange) e.OmitEmpty("source", v.Source);
  e.OmitFalse("reject", v.Reject).OmitEmpty("help", v.Help);
  if (Dropdown(v.Kind)) e.OmitEmpty("display", String(v.Display));
  e.EndObject();
  return out;
}

Result<CondFormat> ParseCondFormat(std::string_view text) { return parseChecked<CondFormat>(text, formatRule); }
Result<Validation> ParseValidation(std::string_view text) { return parseChecked<Validation>(text, validationRule); }

const FileRecord& formatsRecord() {
  // Built on the first call and kept until the program ends, so the reference stays valid for
  // callers. The object holds no data, so sharing it is harmless.
  static const rulesRecord<true> r;
  return r;
}
const FileRecord& validationsRecord() {
  static const rulesRecord<false> r;
  return r;
}

}  // namespace qel::sheet::rules
