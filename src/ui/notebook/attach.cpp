// What the notebook tab attaches to the core: its commands and menu entries, the tab's keys, pasting, mouse, messages,
// lines, cursor and boxes, and the output grids' hold on commands, menus and edits; and the maker of the tab's views.

#include "notebook/book.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/notebook.h"

namespace qel::ui {

// Puts the notebook's functions into the hooks that the core walks and its commands and menus into
// the registry. Hooks added with a rank name their place among the hooks of other features. The
// lambdas capture nothing: each works only on the model or grid it is handed, so no state is kept
// here.
void attachNotebook(registry &t, hooks &h) {
  makeViewsWith(newNotebookView);
  // A menu entry below carries nothing but a command's id, so an id changed where the command is
  // registered has to be changed here too.
  registerNotebook(t);

  // The same command also stands in the Shell submenu below; both entries share the one id.
  t.menu({"View"}, 20, {menuCmd("nb.toc")});
  t.menu({"Data"}, 90,
         {menuSub("Shell", {menuCmd("nb.open"),
                            menuSep,
                            menuCmd("nb.run"),
                            menuCmd("nb.run_next"),
                            menuCmd("nb.run_all"),
                            menuCmd("nb.run_above"),
                            menuCmd("nb.run_below"),
                            menuCmd("nb.stream"),
                            menuCmd("nb.stop"),
                            menuSep,
                            menuCmd("nb.insert_above"),
                            menuCmd("nb.insert_below"),
                            menuCmd("nb.delete"),
                            menuCmd("nb.move_up"),
                            menuCmd("nb.move_down"),
                            menuSep,
                            menuCmd("nb.to_code"),
                            menuCmd("nb.to_note"),
                            menuCmd("nb.name"),
                            menuSep,
                            menuCmd("nb.copy"),
                            menuCmd("nb.cut"),
                            menuCmd("nb.paste"),
                            menuCmd("nb.paste_above"),
                            menuSep,
                            menuCmd("nb.toggle_output"),
                            menuCmd("nb.toggle_whole"),
                            menuCmd("nb.open_output"),
                            menuCmd("nb.clear_output"),
                            menuCmd("nb.send"),
                            menuSep,
                            menuCmd("nb.goto"),
                            menuCmd("nb.toc"),
                            menuSep,
                            menuCmd("nb.clear_outputs"),
                            menuCmd("nb.restart"),
                            menuCmd("nb.reactive"),
                            menuSep,
                            menuCmd("region.freeze"),
                            menuCmd("region.delete")})});

  h.init.add(hooks::initRank::startNotebook, "notebook", startNotebook);
  h.opened.add(hooks::openedRank::bookOpened, "notebook", bookOpened);
  h.readyKey.add(hooks::readyKeyRank::notebook, "notebook", notebookKey);
  h.paste.add(hooks::pasteRank::notebook, "notebook", notebookPaste);
  h.msg.add(hooks::msgRank::notebook, "notebook", notebookMsg);
  // The message itself is ignored: the sync goes by the state the model is in once the message has
  // been handled.
  h.after.add(hooks::afterRank::notebook, "notebook",
              [](Model &m, const tui::Msg &, std::int64_t) { return someCmd(notebookSync(m)); });
  h.refusesEdit.add("notebook", gridRefusesEdit);
  // A notebook tab's grid is hidden: a key the notebook doesn't use types into no cell of it.
  h.takesNoEntry.add("notebook", [](const grid &m) { return m.sheet && notebook::IsNotebook(*m.sheet); });
  h.leaving.add("notebook", leaveNotebook);

  h.available.add(hooks::availableRank::notebook, "notebook", notebookAvailable);
  h.takeCommand.add("notebook", notebookCommand);
  h.commandScope.add("notebook", gridScope);
  // Shows the first label of the command; front() needs nbKeyLabels to give at least one for every
  // id asked, as it is undefined on an empty container.
  h.keyLabel.add("notebook", [](std::string_view id) { return nbKeyLabels(id).front(); });

  h.offers.add("notebook", [](Model &m, std::string_view id) { return gridOffers(m.out, id); });
  // The hook passes on an address, so cellMenuOf has to return a reference to a menu that outlives
  // this call.
  h.cellMenu.add("notebook", [](const Model &m) { return &cellMenuOf(m.out); });
  h.columnName.add("notebook", [](const grid &m, std::int64_t col, int w, int reserve) -> std::optional<std::string> {
    return gridColLabel(m, col, w, reserve);
  });
  h.boxMouse.add(hooks::boxMouseRank::notebook, "notebook", notebookMouse);

  // The notebook tab: its toolbar where the formula bar stands, its rule line, then the view's body.
  h.screen.add(hooks::screenRank::notebook, "notebook", [](Model &m, std::vector<std::string> &lines) {
    // Declines without a notebook view, and also when an overlay::Bar is open outside READY mode;
    // another kind of overlay, or none, leaves the notebook its screen. The test comes before the
    // first push, so lines is untouched on false.
    if (!notebookView(m) ||
        !(m.mode_ == ModeReady || !m.overlay || !dynamic_cast<const overlay::Bar *>(m.overlay.get())))
      return false;
    for (std::string &l : notebookLines(m)) lines.push_back(std::move(l));
    // Outside READY mode the model's context line replaces the third line. The index counts from
    // the top of the screen, so this has to follow the loop, which brings that line into being.
    if (m.mode_ != ModeReady) lines[2] = m.contextLineText();
    return true;
  });
  // The hook offers a const model while notebookIndicator asks for a mutable one; changing the
  // model through the cast is valid only as long as the object itself isn't const.
  h.readyIndicator.add(hooks::readyIndicatorRank::notebook, "notebook",
                       [](const Model &m) { return notebookIndicator(const_cast<Model &>(m)); });
  h.lastContext.add(hooks::lastContextRank::output, "notebook",
                    [](const Model &m) { return textLine(outputLine(m, m.th)); });
  // The returned bool says whether the notebook answered, and at carries the answer itself; on
  // false at stays as it came.
  h.readyCursor.add("notebook", [](const Model &m, std::optional<std::pair<int, int>> &at) {
    Model &mm = const_cast<Model &>(m);
    if (!notebookView(mm)) return false;
    at = notebookCursor(mm);
    return true;
  });
  h.soloBoxes.add(hooks::soloBoxesRank::notebook, "notebook", [](Model &m) -> std::optional<std::vector<overlay::Box>> {
    // Having no value means the notebook doesn't answer, which is different from answering with an
    // empty list of boxes.
    if (!notebookView(m)) return std::nullopt;
    return notebookBoxes(m);
  });
}

}  // namespace qel::ui
