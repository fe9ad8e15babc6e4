// The command registry's dispatcher, key labels and the basic commands.

#include <algorithm>
#include <set>

#include "notebook/book.h"
#include "sheet/workbook.h"
#include "ui/sheets/colcmds.h"
#include "ui/edit/clipcmds.h"
#include "ui/commands.h"
#include "ui/edit/editcmds.h"
#include "ui/macro/macrocmds.h"
#include "ui/links/linkcmds.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"
#include "ui/notebook/nbgridcmds.h"
#include "ui/notebook/nbcmds.h"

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
  static const std::set<std::string_view> look = {"nb.open",          "nb.goto",       "nb.toc",
                                                  "nb.toggle_output", "nb.toggle_whole", "nb.open_output",
                                                  "nb.command_mode",  "nb.copy"};
  if (c.id.starts_with("nb.")) return !look.contains(c.id);
  return c.macro == 0;
}

// On a notebook tab only the notebook's own commands are available; on a linked source's tab its hook decides.
bool command::available(Model& m) const {
  if (m.sheet && notebook::IsNotebook(*m.sheet)) {
    // With an output grid entered, the grid's commands and its undo are the grid's own model's to allow.
    if (!notebookOwn(id)) return gridAvailable(m, id);
    if ((id == "edit.undo" || id == "edit.redo") && gridIn(m)) return gridAvailable(m, id);
  }
  if (std::optional<bool> on = sourceEnabled(m, id)) return *on;
  return !enabled || enabled(m);
}

tui::Cmd Model::runCommand(std::string_view id) {
  const command* cmd = pkg().find(id);
  if (!cmd) throw std::logic_error("unknown command " + std::string(id));
  if (sheet && notebook::IsNotebook(*sheet) && (!notebookOwn(id) || id == "edit.undo" || id == "edit.redo")) {
    if (auto c = gridRun(*this, id)) return std::move(*c);
    if (!notebookOwn(id)) {
      note = cmd->title + " works on a sheet's cells: this tab is a notebook";
      return {};
    }
  }
  if (out)
    if (auto [c, taken] = gridCommand(*this, id); taken) return c;
  gridCommandScope inGrid(*this);
  telemetry::Span span = spans->Start("command", {telemetry::Attr("id", id)});
  struct ender {
    telemetry::Span& s;
    ~ender() { s.End(); }
  } end{span};
  if (needsWriting(*cmd) && !mayEdit()) return {};
  if (auto [c, handled] = sourceCommand(*this, *cmd); handled) return c;
  // A refusal or a question before the run: a recording keeps nothing now (the run the answer starts records
  // itself).
  bool held = false;
  return recordingCommand(
      *this, *cmd,
      [&]() -> tui::Cmd {
        std::optional<Rect> target;
        if (cmd->edits) {
          target = cmd->edits(*this);
          held = refuseEdit(*target, cmd->keepsSpills);
          if (held) return {};
        }
        held = askCommand(*cmd) || (target && askUndoCost(*this, *target, cmd->run));
        if (held) return {};
        return cmd->run(*this);
      },
      &held);
}

int keyRank(std::string_view key) {
  if (key.starts_with("ctrl+")) return 0;
  if (key.size() >= 2 && key[0] == 'f' && key[1] >= '0' && key[1] <= '9') return 1;
  if (key.size() <= 3) return 4;
  if (key.starts_with("alt+")) return 2;
  if (key == "delete") return 3;
  return 4;
}

std::vector<std::string> keysFor(std::string_view id, bool vim) {
  const tables& t = pkg();
  std::vector<std::string> keys;
  for (const auto& [k, cmd] : t.keyMap) {
    if (cmd != id) continue;
    if (vim && (t.vimNormal.contains(k) || t.vimMotions.contains(k))) continue;
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    int ra = keyRank(a), rb = keyRank(b);
    return ra != rb ? ra < rb : a < b;
  });
  if (vim)
    for (const std::string& k : t.vimOrder)
      if (t.vimNormal.at(k).id == id) keys.push_back(k);
  return keys;
}

std::string keyLabel(std::string_view key) {
  const tables& t = pkg();
  bool vimKey = t.vimNormal.contains(key) || t.vimVisual.contains(key) || t.vimMotions.contains(key);
  if (vimKey && key.size() <= 2 && key != "up") return std::string(key);
  return theme::KeyLabel(key);
}

std::string shortcut(std::string_view id) {
  auto keys = keysFor(id, false);
  return keys.empty() ? nbKeyLabels(id).front() : keyLabel(keys.front());
}

std::string Model::shortcut(std::string_view id) const {
  auto keys = keysFor(id, prefs.vim);
  return keys.empty() ? nbKeyLabels(id).front() : keyLabel(keys.front());
}

void registerBasic(tables& t) {
  auto add = [&](std::string id, std::string title, std::string desc, macroUse macro,
                 std::function<tui::Cmd(Model&)> run) {
    t.add(std::move(id), std::move(title), std::move(desc), macro, std::move(run));
  };
  add("edit", "Edit cell", "Edit the active cell's contents", 1, [](Model& m) -> tui::Cmd {
    m.startEdit();
    return {};
  });
  t.commands.at("edit").edits = cellTarget;
  add("goto", "Go to", "Move to a cell address", 1, [](Model& m) -> tui::Cmd {
    m.openGoto();
    return {};
  });
  add("clear", "Clear", "Clear the contents of the selected cells", 0, [](Model& m) -> tui::Cmd {
    m.sheet->EraseRange(m.selection());
    return {};
  });
  t.commands.at("clear").edits = [](Model& m) { return m.selection(); };
  add("select.none", "Deselect", "Collapse the selection and clear the copy marker", 1, [](Model& m) -> tui::Cmd {
    m.clearSelection();
    clipCancel(m);
    return {};
  });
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
  add("column.width", "Column width", "Set the width of the selected columns", 0, [](Model& m) -> tui::Cmd {
    openWidth(m);
    return {};
  });
  add("column.reset", "Reset column width", "Return the selected columns to the default width", 0,
      [](Model& m) -> tui::Cmd {
        Rect sel = m.selection();
        std::vector<std::int64_t> cols;
        for (const auto& [col, w] : m.sheet->Widths())
          if (col >= sel.From.Col && col <= sel.To.Col) cols.push_back(col);
        if (cols.empty()) return {};
        (void)m.sheet->Batch(
            [&]() -> Status {
              for (std::int64_t col : cols) m.sheet->SetColWidth(col, 0);
              return {};
            },
            sheet::Change{"reset column widths", sel, m.sheet});
        return {};
      });
  add("file.new", "New", "Start a new, empty sheet", 2,
      [](Model& m) { return m.unsavedFirst("Discard and start anew", [](Model& n) { return n.newBook(); }); });
  add("file.save", "Save", "Save the sheet", 2, [](Model& m) { return m.save(); });
  add("file.saveas", "Save as", "Save the sheet under a new name", 2, [](Model& m) -> tui::Cmd {
    m.openSave();
    return {};
  });
  add("file.open", "Open", "Open a sheet, replacing this one", 2,
      [](Model& m) { return m.unsavedFirst("Discard and open", [](Model& n) { return n.openRetrieve(); }); });
  add("quit", "Quit", "Close qel", 2, [](Model& m) { return m.quit(); });
}

}  // namespace qel::ui
