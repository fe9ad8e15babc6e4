// The command registry's dispatcher, the writing check and the basic commands (what the registry answers of a
// command without running it is in commandinfo.cpp).

#include <algorithm>
#include <set>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {

bool notebookOwn(std::string_view id) {
  if (id == "edit.undo" || id == "edit.redo") return true;
  if (id == "sheet.duplicate") return false;
  for (std::string_view p : {"file.", "sheet.", "nb.", "settings.", "help", "palette", "menu", "quit", "vim.command",
                             "macro.manage"})
    if (id.starts_with(p)) return true;
  return false;
}

// In a room, a command that changes the workbook runs only for a seat that writes: the commands that macros
// record, and the notebook's commands except those that only look.
bool needsWriting(const command& c) {
  if (c.id.starts_with("nb.")) return !pkg().notebookViewCommands.contains(c.id);
  return c.macro == 0;
}

tui::Cmd Model::runCommand(std::string_view id) {
  const command* cmd = pkg().find(id);
  if (!cmd) throw std::logic_error("unknown command " + std::string(id));
  const hooks& hk = Hooks();
  for (const auto& h : hk.takeCommand)
    if (std::optional<tui::Cmd> c = h(*this, *cmd)) return std::move(*c);
  std::vector<std::shared_ptr<void>> scopes;
  for (const auto& h : hk.commandScope) scopes.push_back(h(*this));
  telemetry::Span span = spans->Start("command", {telemetry::Attr("id", id)});
  struct ender {
    telemetry::Span& s;
    ~ender() { s.End(); }
  } end{span};
  if (needsWriting(*cmd) && !mayEdit()) return {};
  for (const auto& h : hk.takeAllowed)
    if (std::optional<tui::Cmd> c = h(*this, *cmd)) return std::move(*c);
  // A refusal or a question before the run: a recording keeps nothing now (the run the answer starts records
  // itself).
  bool held = false;
  hooks::runner run = [&]() -> tui::Cmd {
    std::optional<Rect> target;
    if (cmd->edits) {
      target = cmd->edits(*this);
      held = refuseEdit(*target, cmd->keepsSpills);
      if (held) return {};
    }
    for (const auto& h : hk.askFirst)
      if ((held = h(*this, *cmd, target))) return {};
    return cmd->run(*this);
  };
  for (auto w = hk.wrapCommand.rbegin(); w != hk.wrapCommand.rend(); ++w)
    run = [&h = *w, inner = std::move(run), this, cmd, &held]() { return h(*this, *cmd, inner, &held); };
  // Whatever the command changes, a long recalculation after it waits over the changed frame.
  drawAtCalc();
  return run();
}

void registerBasic(registry& t) {
  t.run = [](Model& m, std::string_view id) { return m.runCommand(id); };
  auto add = [&](std::string id, std::string title, std::string desc, macroUse macro,
                 std::function<tui::Cmd(Model&)> run) {
    t.add(std::move(id), std::move(title), std::move(desc), macro, std::move(run));
  };
  add("edit", "Edit cell", "Edit the active cell's contents", 1, [](Model& m) -> tui::Cmd {
    m.startEdit();
    return {};
  });
  t.commands.at("edit").edits = cellTarget;
  // What a stopped calculation left is computed again, with everything else: Esc stops this one too.
  add("recalc", "Recalculate", "Calculate every formula again", 1, [](Model& m) -> tui::Cmd {
    if (sheet::Workbook* wb = m.book()) {
      wb->recalcAll();
      // A stop meanwhile says so instead, once the update ends.
      m.note = "Recalculated every formula in the workbook";
    }
    return {};
  });
  add("goto", "Go to", "Move to a cell address", 1, [](Model& m) -> tui::Cmd {
    m.openGoto();
    return {};
  });
  add("clear", "Clear", "Clear the contents of the selected cells", 0, [](Model& m) -> tui::Cmd {
    m.sheet->EraseRange(m.selection());
    return {};
  });
  t.commands.at("clear").edits = [](Model& m) { return m.selection(); };
  add("select.all", "Select all", "Select the data, then the whole sheet", 1, [](Model& m) -> tui::Cmd {
    m.selectAll();
    return {};
  });
  add("select.columns", "Select columns", "Select the whole columns of the selection", 1, [](Model& m) -> tui::Cmd {
    m.selectColumns();
    return {};
  });
  add("select.rows", "Select rows", "Select the whole rows of the selection", 1, [](Model& m) -> tui::Cmd {
    m.selectRows();
    return {};
  });
  add("quit", "Quit", "Close qel", 2, [](Model& m) { return m.quit(); });
  t.menu({"Edit"}, 20, {menuSep, menuCmd("clear"), menuCmd("select.all"), menuCmd("goto")});
  t.menu({"File"}, 70, {menuCmd("quit")});
}

}  // namespace qel::ui
