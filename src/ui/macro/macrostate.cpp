// The macro state of one model, the trust of the workbook's code, and the naming rules of macros and shortcuts.

#include "ui/macro/macrostate.h"

#include "base/text.h"
#include "macro/store.h"
#include "macro/trust.h"

namespace qel::ui {

macroState& macrosOf(std::shared_ptr<macroState>& macros) {
  if (!macros) macros = std::make_shared<macroState>();
  return *macros;
}

// Only machine and editor carry over. The run, its queued commands, the recording, the trust
// answer and orphanAfter start again at their defaults, so trust given to one workbook doesn't
// pass to the next through this copy.
std::shared_ptr<macroState> keptMacros(const std::shared_ptr<macroState>& s) {
  if (!s) return nullptr;
  auto kept = std::make_shared<macroState>();
  kept->machine = s->machine;
  kept->editor = s->editor;
  return kept;
}

void SetMachine(Model& m, std::string machine) { macrosOf(m.macros).machine = std::move(machine); }

void AllowEditor(Model& m) { macrosOf(m.macros).editor = true; }

// The user's answer in this state wins. The workbook's stored trust is looked up only when there
// is a machine secret to check it with.
bool codeTrusted(std::shared_ptr<macroState>& macros, const grid& g) {
  macroState& s = macrosOf(macros);
  return s.trusted || (!s.machine.empty() && macro::Trusted(*g.book(), s.machine));
}

bool userTrustsCode(std::shared_ptr<macroState>& macros) { return macrosOf(macros).trusted; }

void trustCode(std::shared_ptr<macroState>& macros, const grid& g) {
  macroState& s = macrosOf(macros);
  s.trusted = true;
  if (!s.machine.empty()) macro::Vouch(*g.book(), s.machine);
}

// "7" passes; "12", "a" and a single space don't.
bool shortcutAnswer(std::string_view answer) {
  return answer.empty() || (answer.size() == 1 && answer[0] >= '0' && answer[0] <= '9');
}

bool hasMacro(const sheet::Workbook& wb, std::string_view name) { return macro::MacroNamed(wb, name).has_value(); }

std::string nextMacroName(const sheet::Workbook& wb) {
  // The first gap is taken: with "Macro 1" and "Macro 3" present, the result is "Macro 2".
  for (int i = 1;; ++i)
    if (std::string n = "Macro " + std::to_string(i); !hasMacro(wb, n)) return n;
}

Status checkNewMacroName(const sheet::Workbook& wb, std::string_view name) {
  QEL_TRY(macro::ValidMacroName(name));
  // The lookup uses the trimmed name, so blanks around a taken name don't hide the clash.
  if (auto other = macro::MacroNamed(wb, TrimSpace(name)))
    return Fail("There's already a macro named {}", other->Name);
  return Ok();
}

}  // namespace qel::ui
