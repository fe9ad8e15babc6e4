// The workbook's locale and decimal setting, and the translation of entries between a locale's form and the
// canonical form cells store.

#include "sheet/wblocale.h"

#include "base/unicode.h"
#include "functions/decimal_mode.h"
#include "numfmt/general.h"
#include "sheet/display.h"
#include "sheet/entry.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet {

namespace {

// Letter case does not matter: "fAlSe" counts as well as "FALSE".
bool isBoolText(std::string_view text) {
  return unicode::AsciiUpper(text) == "TRUE" || unicode::AsciiUpper(text) == "FALSE";
}

}  // namespace

// --- The default locale ------------------------------------------------------------------------------------------

const locale::Locale& DefaultLocale() { return locale::Effective(nullptr); }

// Passes on the address of l, not a copy, and DefaultLocale later returns that same object, so l
// must outlive its time as the default.
void SetDefaultLocale(const locale::Locale& l) { locale::SetDefaultLocale(&l); }

// --- Entries ------------------------------------------------------------------------------------------------

bool storedAsOther(std::string_view text) {
  // Judged by canonical rules alone, whatever the workbook's locale: "1,234.5" counts here
  // although a comma locale does not read it as a number.
  return value::ParseValue(text).has_value() || isBoolText(text) || IsFormulaEntry(text);
}

std::string CanonicalEntry(std::string_view text, const locale::Locale* loc) {
  if (locale::IsCanonical(loc) || text.empty() || text[0] == '\'') return std::string(text);
  // The locale's own reading comes first: in de-DE "1/5/2024" is a date with the day first and
  // becomes "5/1/2024", though it would also parse in canonical form.
  if (value::Canonicalized c = value::Canonicalize(text, loc); c.IsValue) return c.Text;
  // Must come before the storedAsOther test, which also matches TRUE and FALSE and would turn them
  // into apostrophe text.
  if (isBoolText(text)) return std::string(text);
  if (text[0] == '=') return formula::Delocalize(text, loc);
  if (text[0] == '+' || text[0] == '-') {
    std::string t = formula::Delocalize(text, loc);
    // The translation is kept only if it is a formula entry. "-A1;2" becomes "-A1,2", which is
    // none, so the text as typed goes on to the test below.
    if (IsFormulaEntry(t)) return t;
  }
  if (storedAsOther(text)) return "'" + std::string(text);
  return std::string(text);
}

std::string LocalEntry(std::string_view text, const locale::Locale* loc) {
  if (locale::IsCanonical(loc) || text.empty()) return std::string(text);
  if (text[0] == '\'') {
    std::string_view rest = text.substr(1);
    // The apostrophe goes only if typing the rest brings it back. In de-DE "$5" is stored as
    // "'$5", so it can be shown bare; "=x" would be stored as a formula, so "'=x" keeps its mark.
    if (storedAsOther(rest) && CanonicalEntry(rest, loc) == text) return std::string(rest);
    return std::string(text);
  }
  if (value::ParseValue(text)) return value::Localize(text, loc);
  if (IsFormulaEntry(text)) return formula::Localize(text, loc);
  return std::string(text);
}

std::string CanonicalArg(std::string_view arg, const locale::Locale* loc) {
  if (locale::IsCanonical(loc)) return std::string(arg);
  if (value::Canonicalized c = value::Canonicalize(arg, loc); c.IsValue) return c.Text;
  if (!arg.empty() && arg[0] == '=') return formula::Delocalize(arg, loc);
  return std::string(arg);
}

std::string LocalArg(std::string_view arg, const locale::Locale* loc) {
  if (locale::IsCanonical(loc)) return std::string(arg);
  if (value::ParseValue(arg)) return value::Localize(arg, loc);
  if (!arg.empty() && arg[0] == '=') return formula::Localize(arg, loc);
  return std::string(arg);
}

std::string textIn(const value::Value& v, const locale::Locale& loc) {
  if (v.Kind == value::KindNumber) return numfmt::GeneralIn(loc, v.Num);
  return v.String();
}

// --- Workbook settings ---------------------------------------------------------------------------------------

const locale::Locale& Workbook::Locale() const { return locale::Effective(settings_.locale); }

std::string Workbook::LocaleTag() const { return settings_.locale ? settings_.locale->Tag : std::string(); }

bool Workbook::SetLocale(std::string_view tag) {
  const locale::Locale* l = nullptr;
  if (!tag.empty()) {
    l = locale::Lookup(tag);
    if (!l) return false;
  }
  // Comparing pointers is enough because different spellings of a tag, such as "de_de" and
  // "DE-de", find the same table row. No undo step is made then.
  if (l == settings_.locale) return true;
  std::string label = l ? "set the locale to " + l->Tag : "follow the default locale";
  change(Sheet(Active()), std::move(label), Rect{}, [&] {
    // Must run before the assignment, so that the step holds the old settings. A step that already
    // has some keeps them, and undo then returns to the state before its first change.
    if (Step* st = hist_.open.get(); st && !st->settings) st->settings = settings_;
    settings_.locale = l;
  });
  return true;
}

void Workbook::SetDecimal(bool on) {
  if (on == settings_.decimal) return;
  change(Sheet(Active()), on ? "turn on decimal arithmetic" : "turn off decimal arithmetic", Rect{}, [&] {
    if (Step* st = hist_.open.get(); st && !st->settings) st->settings = settings_;
    settings_.decimal = on;
    // Formulas compute different results in the other mode, which is why this change is marked and
    // a change of locale is not.
    markStructural();
  });
}

formula::Node Workbook::arith(const formula::Node& n) const {
  return settings_.decimal ? functions::Decimalize(n) : n;
}

// --- Sheet forms ---------------------------------------------------------------------------------------------

const locale::Locale& Sheet::Locale() const { return wb_->Locale(); }
bool Sheet::Decimal() const { return wb_->Decimal(); }
void Sheet::SetDecimal(bool on) { wb_->SetDecimal(on); }

std::string Sheet::LocalText(Addr a) const {
  if (!cells_.filledAt(a)) return {};
  return FormatTextIn(cells_.value(a), DisplayFormat(a), Locale());
}

std::string Sheet::localLabel(Addr a, std::string_view label) const {
  // The label serves only as a sign that there is something to show: in another locale the text is
  // made anew from the cell's value and format.
  if (label.empty() || locale::IsCanonical(&Locale())) return std::string(label);
  return LocalText(a);
}

}  // namespace qel::sheet
