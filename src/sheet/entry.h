#pragma once
// Reading a typed entry into a cell. Typed text is classified (a text, a number with the format its typed form
// brings, a boolean, a formula), cleaned of control characters, and made into a Cell over the cell's current
// format and style. Used by cell entry, file reading and bulk loading, fills and validations.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/formula.h"
#include "sheet/formulaops.h"
#include "sheet/store/cell.h"
#include "sheet/store/style.h"
#include "value/format.h"

namespace qel::sheet {

// What an entry reads as: the parsed entry (a number or boolean leaf, a formula tree, none for text), the format
// the typed value brings (zero but for typed numbers in a form of their own: percent, currency, dates ...), and
// the syntax error of a formula that does not parse.
struct Classified {
  formula::Node expr;
  value::Format format;
  std::optional<Error> err;
};
// In this order: a leading apostrophe makes text; a typed value (value::ParseValue); exactly TRUE or FALSE in any
// letter case; a formula entry; anything else is text.
Classified classify(std::string_view text);
// A plain decimal as classify reads it (see plainForm): its number, and the slot's dec that rebuilds the text from
// it; none for any other text.
struct TypedPlain {
  double num = 0;
  std::uint8_t dec = 0;
};
std::optional<TypedPlain> typedPlain(std::string_view text);
// classify gives a parsed entry or an error: the text reads as something other than text.
bool readsOtherwise(std::string_view text);

// The cell an entry makes over the current format f and style st. Control characters (U+0000-U+001F, U+007F,
// U+0080-U+009F) are dropped and invalid UTF-8 becomes U+FFFD. An empty result gives none when f and st are both
// zero, else a formatted blank cell. With asText the entry is not classified (typedText tells whether it would
// have read otherwise); without it, a formula that does not parse gives its error, and with adopt the typed
// value's own format replaces f unless f is Text.
Result<std::optional<Cell>> readEntry(std::string_view text, const value::Format& f, bool adopt, bool asText,
                                      const sheet::Style& st);
// readEntry reading as text exactly when f is of kind Text.
Result<std::optional<Cell>> newCell(std::string_view text, const value::Format& f, bool adopt, const sheet::Style& st);

}  // namespace qel::sheet
