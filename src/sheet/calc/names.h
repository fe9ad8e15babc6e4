#pragma once
// Defined names: a rectangle of one sheet under a name that formulas use instead of the range. Names belong to
// the workbook, compare without regard to letter case through upper-cased keys and keep their letters as typed.
// Define, edit and delete are one undo step each (Workbook::DefineName, EditName, DeleteName); refusals come
// before any step opens. A name whose range a structural change deleted is lost: it shows "#REF!" as its range,
// gives no readers, and comes back only through undo.
//
// Evaluation binds a formula's names to their current ranges (Workbook::bound): a formula using a name that does
// not exist shows "#NAME?", one using a lost name "#REF!". The marking treats a name's users as readers of its
// range.

#include <string>
#include <string_view>

#include "base/error.h"
#include "sheet/workbook.h"

namespace qel::sheet {

inline constexpr std::size_t MaxNameBytes = 250;

// The key a name is stored and looked up under: the name upper-cased.
std::string nameKey(std::string_view name);

// The name rules, the first that fails: "Enter a name"; "A name can be at most 250 characters" (bytes); "A name
// must start with a letter or _"; "A name can only have letters, digits, _ and ."; "TRUE and FALSE can't be
// names"; "A name can't look like a cell reference, e.g. A1 or R1C1" when looksLikeRef accepts the upper-cased
// name. The name operations pass formula::LooksLikeRef; table names a narrower test.
Status checkName(std::string_view name, bool (*looksLikeRef)(std::string_view));

}  // namespace qel::sheet
