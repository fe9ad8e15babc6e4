// The macro list's rules, its undoable changes, the run's step, and the two members of the workbook file.
#include "macro/store.h"

#include <algorithm>

#include "base/quote.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "sheet/filerecord.h"

namespace qel::macro {

namespace {

// Exactly one ASCII digit passes; both "" and "12" fail.
bool digitKey(std::string_view k) { return k.size() == 1 && k[0] >= '0' && k[0] <= '9'; }

// Where the list is found: the position of the macro of that name, case ignored.
std::optional<std::size_t> place(const std::vector<Macro>& list, std::string_view name) {
  // The result is an index rather than a pointer, so callers can apply it to their own copy of the
  // list.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (unicode::EqualFold(list[i].Name, name)) return i;
  return std::nullopt;
}

// Replaces the list as one step with the label on the active sheet, or inside the open step.
void changeList(sheet::Workbook& wb, std::string label, std::vector<Macro> list) {
  // A workbook without sheets has no active one, and the step is then made with a null sheet.
  sheet::Sheet* s = wb.Len() > 0 ? wb.Sheet(wb.Active()) : nullptr;
  wb.change(s, std::move(label), formula::Rect{}, [&] { wb.SetMacros(std::move(list)); });
}

}  // namespace

// Only the blank test trims. The length and line-break tests see the name as given, so surrounding
// spaces count towards the limit and a trailing newline is refused.
Status ValidMacroName(std::string_view name) {
  if (TrimSpace(name).empty()) return Fail("a macro needs a name");
  if (std::int64_t(utf8::Count(name)) > MaxNameChars)
    return Fail("macro names are at most {} characters", MaxNameChars);
  if (name.find_first_of("\n\r\t") != std::string_view::npos) return Fail("macro names are one line");
  return Ok();
}

std::vector<Macro> Macros(const sheet::Workbook& wb) { return wb.macros(); }

std::optional<Macro> MacroNamed(const sheet::Workbook& wb, std::string_view name) {
  if (auto i = place(wb.macros(), name)) return wb.macros()[*i];
  return std::nullopt;
}

std::optional<Macro> MacroForKey(const sheet::Workbook& wb, std::string_view key) {
  // Macros without a shortcut store an empty Key, so an empty key would otherwise match the first
  // of them.
  if (key.empty()) return std::nullopt;
  for (const Macro& m : wb.macros())
    if (m.Key == key) return m;
  return std::nullopt;
}

// An empty oldName adds a macro; any other replaces that macro at its place in the list. Every
// check comes before changeList, so a refusal leaves the workbook as it was.
Status SaveMacro(sheet::Workbook& wb, std::string_view oldName, std::string label, std::string_view name,
                 std::string_view key, std::string_view source, std::int64_t level) {
  QEL_TRY(ValidMacroName(name));
  std::string stored(TrimSpace(name));
  const std::vector<Macro>& list = wb.macros();
  // An index one past the end stands for a new macro. It excludes nothing from the duplicate
  // search and selects push_back further down.
  std::size_t at = list.size();
  if (!oldName.empty()) {
    auto found = place(list, oldName);
    if (!found) return Fail("there's no macro named {}", oldName);
    at = *found;
  }
  // Skipping the macro's own place lets it keep its name or change only its case, such as "sum" to
  // "Sum", while a clash with another macro is refused.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (i != at && unicode::EqualFold(list[i].Name, stored))
      return Fail("there's already a macro named {}", list[i].Name);
  if (!key.empty()) {
    // The macro being edited may keep the shortcut it already holds; a new macro has no old name,
    // so any holder blocks it.
    if (auto holder = MacroForKey(wb, key); holder && (oldName.empty() || !unicode::EqualFold(holder->Name, oldName)))
      return Fail("Ctrl+Alt+Shift+{} already runs {}", key, holder->Name);
    if (!digitKey(key)) return Fail("a macro's shortcut is a digit, not {}", Quote(key));
  }
  Macro m{stored, std::string(key), std::string(source), level == 0 ? 1 : level};
  // The edit is made on a copy, since list refers to the workbook's own macros and those are
  // replaced only through changeList.
  std::vector<Macro> next = list;
  if (at == next.size()) {
    next.push_back(std::move(m));
  } else {
    next[at] = std::move(m);
  }
  changeList(wb, std::move(label), std::move(next));
  return Ok();
}

bool DeleteMacro(sheet::Workbook& wb, std::string_view name) {
  auto at = place(wb.macros(), name);
  if (!at) return false;
  std::vector<Macro> next = wb.macros();
  // Taken before the erase, so the step's label shows the name as stored, not in the case the
  // caller used.
  std::string stored = next[*at].Name;
  next.erase(next.begin() + std::ptrdiff_t(*at));
  changeList(wb, "delete macro " + stored, std::move(next));
  return true;
}

std::string MacroOrigin(const sheet::Workbook& wb) { return wb.MacroOrigin(); }
void SetMacroOrigin(sheet::Workbook& wb, std::string origin) { wb.SetMacroOrigin(std::move(origin)); }

// Changes made until the returned function is called join the one open step. That function keeps a
// plain pointer to the workbook, which must outlive it.
std::function<void()> Begin(sheet::Workbook& wb, const sheet::Change& c) {
  // The model's step opener closes the level it opens when its function returns; raising the depth once more
  // inside it leaves one level open, which the close function ends.
  wb.change(c.Sheet, c.Label, c.Focus, [&] { ++wb.hist().depth; });
  // Copies of the returned function share this flag, so finish runs once however many copies are
  // called.
  auto closed = std::make_shared<bool>(false);
  sheet::Workbook* w = &wb;
  return [w, closed] {
    if (*closed) return;
    *closed = true;
    w->finish();
  };
}

void Settle(sheet::Workbook& wb) { wb.Settle(); }

// --- The workbook file -------------------------------------------------------------------------------------------

std::string PlainJSON(std::string_view text) {
  std::string esc;
  // AppendString does all the escaping; the loop below then turns only the escapes for <, > and &
  // back into plain characters.
  qjson::AppendString(esc, text);
  std::string out;
  out.reserve(esc.size());
  for (std::size_t i = 0; i < esc.size(); ++i) {
    if (esc[i] != '\\') {
      out += esc[i];
      continue;
    }
    // Near the end of the text substr returns a shorter piece, which matches none of the three
    // escapes.
    std::string_view seq = std::string_view(esc).substr(i, 6);
    if (seq == "\\u003c") {
      out += '<';
    } else if (seq == "\\u003e") {
      out += '>';
    } else if (seq == "\\u0026") {
      out += '&';
    } else {
      out.append(esc, i, 2);
      ++i;
      continue;
    }
    // The escape is six characters long; the loop's own ++i covers the sixth.
    i += 5;
  }
  return out;
}

std::string FileMacro(const Macro& m) {
  std::string out = "{\"name\": " + PlainJSON(m.Name);
  if (!m.Key.empty()) out += ", \"key\": " + PlainJSON(m.Key);
  out += ", \"api\": " + std::to_string(m.API);
  out += ", \"source\": " + PlainJSON(m.Source) + "}";
  return out;
}

// Starts from the macros the workbook already holds, so a record repeating one of their names is
// refused too. The list is set only after every record has passed, so a failure changes nothing.
Status ReadMacros(sheet::Workbook& wb, const qjson::Value& records) {
  std::vector<Macro> list = wb.macros();
  for (const qjson::Value& r : records.Elems) {
    if (r.Kind != qjson::KindObject) return Fail("a macro is {} where an object was expected", qjson::KindName(r.Kind));
    // A missing member yields a shared null value, so the callers below can use the result without
    // testing the pointer. Being static, it outlives the call.
    auto field = [&](std::string_view k) -> const qjson::Value* {
      static const qjson::Value null;
      const qjson::Value* v = r.Find(k);
      return v ? v : &null;
    };
    auto name = field("name")->AsString();
    auto key = field("key")->AsString();
    auto source = field("source")->AsString();
    const qjson::Value* apiV = field("api");
    // A missing or null api counts as 0, which is stored as 1 when the macro is added.
    auto api = apiV->Kind == qjson::KindNull ? Result<std::int64_t>(0) : apiV->AsInt();
    if (!name) return FailWrap(std::move(name.error()), "macro name: ");
    if (!key) return FailWrap(std::move(key.error()), "macro {} key: ", Quote(*name));
    if (!source) return FailWrap(std::move(source.error()), "macro {} source: ", Quote(*name));
    if (!api) return FailWrap(std::move(api.error()), "macro {} api: ", Quote(*name));
    if (Status st = ValidMacroName(*name); !st) return FailWrap(std::move(st.error()), "macro {}: ", Quote(*name));
    if (place(list, *name)) return Fail("macro {} is defined twice", Quote(*name));
    std::string k = *key;
    // A shortcut that is no digit or is already taken is cleared instead of failing the load. If
    // two records both have "3", the first keeps it and the second loads without a shortcut.
    if (!digitKey(k) || std::any_of(list.begin(), list.end(), [&](const Macro& m) { return m.Key == k; })) k.clear();
    list.push_back(Macro{*name, std::move(k), *source, *api < 1 ? 1 : *api});
  }
  // Set directly, without the labelled step that changeList makes for edits.
  wb.SetMacros(std::move(list));
  return Ok();
}

namespace {

// Belongs to the workbook as a whole, so the sheet arguments go unused. An empty list writes no
// member at all rather than an empty array.
class MacrosRecord final : public sheet::FileRecord {
 public:
  std::string_view Key() const override { return "macros"; }
  bool OnSheet() const override { return false; }
  Status Read(sheet::Workbook& wb, sheet::Sheet*, const qjson::Value& v) const override { return ReadMacros(wb, v); }
  std::optional<std::string> Write(const sheet::Workbook& wb, const sheet::Sheet*) const override {
    if (wb.macros().empty()) return std::nullopt;
    std::string out = "[";
    for (std::size_t i = 0; i < wb.macros().size(); ++i) {
      if (i) out += ", ";
      out += FileMacro(wb.macros()[i]);
    }
    return out + "]";
  }
};

class OriginRecord final : public sheet::FileRecord {
 public:
  std::string_view Key() const override { return "macroOrigin"; }
  bool OnSheet() const override { return false; }
  Status Read(sheet::Workbook& wb, sheet::Sheet*, const qjson::Value& v) const override {
    wb.SetMacroOrigin(v.Str);
    return Ok();
  }
  std::optional<std::string> Write(const sheet::Workbook& wb, const sheet::Sheet*) const override {
    // As with the macro list, an empty origin writes no member.
    if (wb.MacroOrigin().empty()) return std::nullopt;
    return PlainJSON(wb.MacroOrigin());
  }
};

}  // namespace

void Attach() {
  // Static, so the records stay alive after Attach returns.
  static const MacrosRecord macros;
  static const OriginRecord origin;
  // The initialiser of a function-level static runs once, so calling Attach again does not
  // register the records twice.
  static const bool once = [] {
    sheet::AttachRecord(macros);
    sheet::AttachRecord(origin);
    return true;
  }();
  (void)once;
}

}  // namespace qel::macro
