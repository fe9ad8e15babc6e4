// What the rules attach to the core: validation and conditional formats, their commands and menu entries, and the
// verdict on what cell entry writes.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/rules/rules.h"

namespace qel::ui {

void attachRules(registry &t, hooks &h) {
  registerRules(t);

  t.menu({"Insert"}, 50, {menuSep, menuCmd("insert.checkbox"), menuCmd("insert.dropdown")});
  t.menu({"Format"}, 40, {menuSep, menuCmd("format.conditional"), menuCmd("format.conditional_clear")});
  t.menu({"Data"}, 60, {menuCmd("data.validation"), menuCmd("data.validation_clear")});

  h.checkEntry.add("rules", [](Model &m, std::string_view stored, std::string &warning) {
    entryVerdict v = checkEntry(m, stored);
    warning = std::move(v.warning);
    return v.write;
  });
  h.fillEntry.add("rules", [](Model &m, formula::Rect sel, std::string_view stored) -> std::optional<bool> {
    return checkedFill(m, sel, stored);
  });
}

}  // namespace qel::ui
