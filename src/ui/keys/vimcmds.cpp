// The vim preference (settings.vim, kept as the keymap option of the configuration file) and the vim rows of the
// key help.

#include "ui/keys/vimcmds.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "ui/keys/keys.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/keys/vim.h"

namespace qel::ui {
namespace {

// Builds the vim part of the key help and registers the command that switches vim keys on and off.
// The help mixes fixed rows with rows generated from the registry's binding tables, where
// neighbouring bindings with the same description share a row. A section head fills only the first
// field of a row, and every other row leaves that field empty. The switch flips the preference in
// the model first, then clears the vim state, sets the note and saves the choice.
helpRow row(std::vector<std::string> keys, std::string action) { return {"", std::move(keys), std::move(action)}; }

// One row per binding of the order list; a binding described like the one before it joins that row.
void bindingRows(std::vector<helpRow>& out, const std::map<std::string, vimBinding, std::less<>>& table,
                 const std::vector<std::string>& order) {
  // The caller has already put fixed rows into out, so the first binding must open a row of its
  // own instead of joining one of those.
  bool first = true;
  for (const std::string& key : order) {
    auto it = table.find(key);
    if (it == table.end()) continue;
    const vimBinding& b = it->second;
    std::string desc = b.label;
    // A binding's own label wins over the title of its command; with neither, the description
    // stays empty.
    if (desc.empty())
      if (const command* c = pkg().find(b.id)) desc = c->title;
    if (!first && out.back().action == desc) {
      out.back().keys.push_back(keyLabel(key));
    } else {
      out.push_back(row({keyLabel(key)}, desc));
    }
    first = false;
  }
}

}  // namespace

std::vector<helpRow> vimHelpRows() {
  const registry& t = pkg();
  std::vector<helpRow> out;
  out.push_back({"Vim keys: NORMAL", {}, ""});
  out.push_back(row({"h", "j", "k", "l"}, "Left, down, up, right"));
  out.push_back(row({"w", "b"}, "Jump to the edge of the data"));
  out.push_back(row({"gg", "G"}, "First row, last row of data (5G: row 5)"));
  out.push_back(row({"0", "$"}, "Column A, last cell of the row"));
  out.push_back(row({"H", "M", "L"}, "Top, middle, bottom of the screen"));
  out.push_back(row({"Ctrl+D", "Ctrl+U"}, "Half a screen down, up"));
  out.push_back(row({"5j", "3dd"}, "A count repeats a move or sizes an operator"));
  bindingRows(out, t.vimNormal, t.vimOrder);
  out.push_back(row({"\"a", "\"0", "\"+"}, "Name the register the next operator uses"));
  out.push_back(row({"ma", "`a", "'a"}, "Mark the cell; go to the mark, or its row"));
  out.push_back(row({"''"}, "Back to where the last jump left from"));
  out.push_back({"Vim keys: VISUAL", {}, ""});
  out.push_back(row({"Motions"}, "Extend the selection"));
  // The order of this list is also a filter: a VISUAL binding whose key is not in it gets no row.
  bindingRows(out, t.vimVisual, {"d", "x", "y", "p", "o", "v", "V"});
  out.push_back(row({"Esc"}, "Back to NORMAL"));
  return out;
}

void saveKeymap(Model& m) {
  // Without a configuration file the preference lives only in the model.
  if (!m.prefs.Config || m.prefs.Config->Path.empty()) return;
  config::Config& cfg = *m.prefs.Config;
  std::string value = m.prefs.vim ? "vim" : "default";
  (void)cfg.Override("keymap", value, "File > Settings > Vim keys");
  if (Status st = config::SetInFile(cfg.Path, "keymap", value); !st)
    m.fail("Couldn't save the keymap: " + st.error().Message());
}

void registerVim(registry& t) {
  registerVimActions(t);
  t.add("settings.vim", "Vim keys",
        "Move with hjkl, counts and operators (dd, yy, p), visual selection with v and V, and : commands", 2,
        [](Model& m) -> tui::Cmd {
          m.prefs.vim = !m.prefs.vim;
          m.vim.reset();
          m.note = m.prefs.vim ? "Vim keys on: i or Enter edits, : runs a command, F1 lists the keys"
                               : "Vim keys off: typing replaces the cell";
          // Comes after the flip, because saveKeymap reads the flag to choose between "vim" and
          // "default".
          saveKeymap(m);
          return {};
        })
      .checked = [](Model& m) { return m.prefs.vim; };
}

}  // namespace qel::ui
