#pragma once
// The macro store of a workbook: the ordered list of named scripts with optional shortcut digits, the origin mark
// that says which machine last vouched for the workbook's code, their two members of the workbook file, and the
// one undo step a whole macro run fills.
//
// The list lives in the model (Workbook::macros, kept in undo steps by the model); this package holds its rules.
// Every change installs a fresh list as one undo step (or joins the open one), so a list handed out earlier and
// the pre-image in the step never change; undo and redo swap the whole list. A step that changes only the list is
// logged with its Macros flag, which tells followers and rooms that no cell changed. The origin is no part of any
// undo step.
//
// Like the rest of the model, the store is touched by one thread at a time: the host's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"

namespace qel::macro {

using sheet::Macro;

inline constexpr std::int64_t MaxNameChars = 60;
// The macro interface level this program implements; a macro written for a higher one is kept but not run.
inline constexpr std::int64_t APILevel = 1;

// "a macro needs a name" (blank), "macro names are at most 60 characters" (code points, untrimmed), "macro
// names are one line" (a line feed, carriage return or tab). Other macros are not looked at.
Status ValidMacroName(std::string_view name);

// A copy of the list, in order.
std::vector<Macro> Macros(const sheet::Workbook& wb);
// The first macro of that name, case ignored.
std::optional<Macro> MacroNamed(const sheet::Workbook& wb, std::string_view name);
// The first macro holding exactly that key; an empty key finds none.
std::optional<Macro> MacroForKey(const sheet::Workbook& wb, std::string_view key);

// Stores a new macro (empty oldName: at the end) or replaces the one called oldName (case ignored), as one undo
// step with the label on the active sheet. The name is stored trimmed; a level of 0 is stored as 1. Refusals, and
// nothing changes: the name rules, "there's no macro named %s", "there's already a macro named %s",
// "Ctrl+Alt+Shift+%s already runs %s", "a macro's shortcut is a digit, not %q". Saving what is stored already
// leaves no step.
Status SaveMacro(sheet::Workbook& wb, std::string_view oldName, std::string label, std::string_view name,
                 std::string_view key, std::string_view source, std::int64_t level);
// Removes the macro of that name as one step "delete macro " + its stored name; false, and no change, for none.
bool DeleteMacro(sheet::Workbook& wb, std::string_view name);

// The stored origin; setting it is unchecked and makes no undo step.
std::string MacroOrigin(const sheet::Workbook& wb);
void SetMacroOrigin(sheet::Workbook& wb, std::string origin);

// Opens the one undo step of a macro run (or joins the open one): every edit until the close function is called
// joins it. The first call of the returned function closes this level as a step's close does (settle, recalculate,
// push unless nothing changed); later calls do nothing.
std::function<void()> Begin(sheet::Workbook& wb, const sheet::Change& c);
// Inside an open step: recalculates what it changed so far, so the next read sees it.
void Settle(sheet::Workbook& wb);

// --- The workbook file ---

// The text as a JSON string with the standard escapes but "<", ">" and "&" kept as they are.
std::string PlainJSON(std::string_view text);
// The one-line file record of a macro: {"name": ..., "key": ... (when set), "api": ..., "source": ...}.
std::string FileMacro(const Macro& m);
// Appends the file's records to the list: "macro %q: %w" for a bad name, "macro %q is defined twice" for a
// repeated one (case ignored); a key that is not one digit or that an earlier record holds is dropped, a level
// below 1 becomes 1. A failure leaves the list as it was.
Status ReadMacros(sheet::Workbook& wb, const qjson::Value& records);

// Attaches the file records of "macros" and "macroOrigin" to the model (once; later calls do nothing).
void Attach();

}  // namespace qel::macro
