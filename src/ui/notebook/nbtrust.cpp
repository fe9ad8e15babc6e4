// The gate before notebook cells run on screen: the shell setting's and a served screen's refusals, and the trust
// question asked of a file's cells, whose answer marks the code as this machine's.

#include "ui/notebook/nbtrust.h"

#include "config/config.h"
#include "notebook/book.h"
#include "notebook/run/queue.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/nbstate.h"

namespace qel::ui {

namespace {

std::string shellSetting(Model& m) {
  if (!m.prefs.Config) return "ask";
  std::string s = m.prefs.Config->String("shell");
  return s.empty() ? "ask" : s;
}

}  // namespace

tui::Cmd trustNotebook(Model& m, std::function<tui::Cmd(Model&)> cont) {
  sheet::Workbook* wb = m.book();
  if (!wb) return {};
  if (std::string off = shellOff(m); !off.empty()) {
    m.fail(off);
    return {};
  }
  // Cells typed here are the user's own: only a file's cells wait for the question.
  bool own = !notebook::FromFile(*wb) && wb->macros().empty();
  if (own || notebook::TrustVerdict(*wb, shellSetting(m), codeTrusted(m.macros, m)) == notebook::Verdict::Run)
    return cont(m);
  ask(m, m.mode_, std::string(notebook::TrustQuestion), false, std::string(notebook::TrustDetail),
        {{"enter", "Run",
          [cont](Model& m) -> tui::Cmd {
            if (!m.book()) return {};
            trustCode(m.macros, m);
            (void)notebook::StampCode(*m.book());
            return cont(m);
          }},
         {"esc", "Cancel", nullptr}});
  return {};
}

std::string shellOff(Model& m) {
  bool serveShell = m.prefs.Config && m.prefs.Config->Bool("serve-shell");
  std::string variable;
  if (m.prefs.Config) {
    config::Value v = m.prefs.Config->Get("shell");
    if (v.Src.Kind == config::FromEnv) variable = v.Src.Name;
  }
  return notebook::ShellOff(servedNotebooks(m.nb), serveShell, shellSetting(m), variable);
}

}  // namespace qel::ui
