#pragma once
// A workbook stores every entry in canonical form (decimal point, canonical date order, commas between function
// arguments) and shows it in its locale: its own, else the process-wide default, else the canonical en-US. The
// functions here decide which conversion of the value and formula layers applies to which kind of text, in each
// direction. A null or canonical locale passes every text through unchanged.
//
// The workbook's settings (the own locale and decimal arithmetic) change through the undo steps of SetLocale and
// SetDecimal (workbook.h); the default locale is the one process-wide value here, read and written atomically.

#include <string>
#include <string_view>

#include "formula/formula.h"
#include "locale/locale.h"
#include "value/value.h"

namespace qel::sheet {

// --- The default locale ------------------------------------------------------------------------------------------

// The default locale, or the canonical one when none is set.
const locale::Locale& DefaultLocale();
// Sets the default locale (the interface does so when the configured tag is in the table).
void SetDefaultLocale(const locale::Locale& l);

// --- Entries ------------------------------------------------------------------------------------------------

// Typed text in the locale's form to the text to store: a local number or date in canonical form; TRUE and FALSE
// as they are; a formula ("=", or "+" / "-" when that translates to a formula entry) with canonical separators; a
// text that would read as a value or formula in canonical form behind an apostrophe, so that it stays text;
// anything else, an empty text and one starting with an apostrophe unchanged.
std::string CanonicalEntry(std::string_view text, const locale::Locale* loc);
// A stored canonical entry in the locale's form for editing: values and formulas translated; an apostrophe entry
// without its apostrophe when typing the rest in this locale gives the same entry back.
std::string LocalEntry(std::string_view text, const locale::Locale* loc);
// The text would not stay text when typed in canonical form: it reads as a value, as TRUE or FALSE in any case,
// or as a formula entry.
bool storedAsOther(std::string_view text);

// --- Rule and filter arguments (no apostrophe, boolean or sign rules) ---

// A local value in canonical form, a formula argument ("=...") with canonical separators, else unchanged.
std::string CanonicalArg(std::string_view arg, const locale::Locale* loc);
// The inverse of CanonicalArg.
std::string LocalArg(std::string_view arg, const locale::Locale* loc);

// --- Text of values and errors ---

// A formula parse error's message in the locale's separators; other errors unchanged.
using formula::LocalizeError;
// A number in General form with the locale's decimal mark; any other value its plain text.
std::string textIn(const value::Value& v, const locale::Locale& loc);

}  // namespace qel::sheet
