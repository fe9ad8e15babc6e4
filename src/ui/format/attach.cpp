// What formatting attaches to the core: the number, text, alignment and border formats, the locale, notes, names and
// protections; their commands and menu entries, the protections' question, and the notes' marks, line and box.

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/format/format.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

// Wires formatting into the program in three steps: the register calls put commands into the
// registry, the menu calls build entries that point at commands by id, and the hook calls let the
// core reach protections, notes and names while it runs. The ids are plain strings repeated here,
// so a renamed command needs its entries changed too. The hooks work on the model or grid handed
// to them and keep no state of their own.
void attachFormat(registry &t, hooks &h) {
  registerLocale(t);
  registerFormats(t);
  registerLayout(t);
  registerNotes(t);
  registerNames(t);
  registerProtect(t);

  // An entry with one argument gives only a command id; with two, the label shown here comes first
  // and the id second.
  t.menu({"File", "Settings"}, 10, {menuCmd("settings.decimal"), menuCmd("settings.locale")});
  t.menu({"Insert"}, 30, {menuSep, menuCmd("note.edit")});
  t.menu({"Format"}, 10,
         {menuSub("Number",
                  {menuCmd("Automatic", "format.automatic"), menuCmd("Plain text", "format.plain_text"), menuSep,
                   menuCmd("Number", "format.number"), menuCmd("Percent", "format.percent"),
                   menuCmd("Scientific", "format.scientific"), menuSep, menuCmd("Accounting", "format.accounting"),
                   menuCmd("Financial", "format.financial"), menuCmd("Currency", "format.currency"),
                   menuCmd("Currency rounded", "format.currency_rounded"), menuSep, menuCmd("Date", "format.date"),
                   menuCmd("Time", "format.time"), menuCmd("Date time", "format.datetime"),
                   menuCmd("Duration", "format.duration"), menuSep, menuCmd("Size", "format.size")}),
          menuCmd("Increase decimal places", "format.decimals_more"),
          menuCmd("Decrease decimal places", "format.decimals_less"), menuSep, menuCmd("Bold", "format.bold"),
          menuCmd("Italic", "format.italic"), menuCmd("Underline", "format.underline"),
          menuCmd("Strikethrough", "format.strikethrough"), menuSep,
          menuSub("Alignment", {menuCmd("Left", "format.align_left"), menuCmd("Center", "format.align_center"),
                                menuCmd("Right", "format.align_right"), menuSep, menuCmd("Top", "format.valign_top"),
                                menuCmd("Middle", "format.valign_middle"), menuCmd("Bottom", "format.valign_bottom")}),
          menuSub("Wrapping", {menuCmd("format.wrap_overflow"), menuCmd("format.wrap"), menuCmd("format.wrap_clip")}),
          menuSub("Borders", {menuCmd("All", "format.borders_all"), menuCmd("Outer", "format.borders_outer"),
                              menuCmd("Inner", "format.borders_inner"), menuSep, menuCmd("Top", "format.border_top"),
                              menuCmd("Bottom", "format.border_bottom"), menuCmd("Left", "format.border_left"),
                              menuCmd("Right", "format.border_right"), menuSep, menuCmd("None", "format.borders_clear"),
                              menuSep, menuCmd("format.border_thin"), menuCmd("format.border_thick"),
                              menuCmd("format.border_double"), menuCmd("format.border_color")}),
          menuSub("Merge cells", {menuCmd("format.merge_all"), menuCmd("format.merge_horizontal"),
                                  menuCmd("format.merge_vertical"), menuSep, menuCmd("format.unmerge")})});
  // Clear formatting goes into the same Format menu through a call of its own, with 50 where the
  // block above passes 10.
  t.menu({"Format"}, 50, {menuSep, menuCmd("Clear formatting", "format.clear")});
  t.menu({"Data"}, 30, {menuSep, menuCmd("data.named_ranges"), menuCmd("data.define_name")});
  t.menu({"Data"}, 50, {menuCmd("data.protect")});
  // The cell menu and the Insert menu both run note.edit; only the entry here gives it a label of
  // its own.
  t.contextMenu("cell", 40,
         {menuSep, menuCmd("Insert note", "note.edit"), menuCmd("Delete notes", "note.delete"),
          menuCmd("Protect range", "data.protect_range")});

  // The range argument is left unnamed because the question depends on the model and the command
  // alone; the answer of askCommand is handed back as it is.
  h.askFirst.add(hooks::askFirstRank::protection, "format",
                 [](Model &m, const command &c, const std::optional<formula::Rect> &) { return m.askCommand(c); });
  // A cell without a stored record or with an empty note gets its text back unchanged. The null
  // test must stay ahead of the read of Note, since blank cells may have no record. The text is
  // moved only on the last path, so the early return still holds it.
  h.cellMark.add(hooks::cellMarkRank::note, "format",
                 [](const Model &m, std::string text, formula::Addr at, bool highlighted, bool,
                    const tui::Style &role) {
                   const sheet::Cell *rich = m.sheet->cells().recordAt(at);
                   if (!rich || rich->Note.empty()) return text;
                   return noteMark(m, m.th, std::move(text), at.Col, highlighted, role);
                 });
  h.selectionName.add("format", namedSelection);
  // noteLine yields a plain string, which textLine turns into what this hook returns; a cell
  // without a note passes an empty string through the same way.
  h.cellContext.add("format", [](const grid &g, const theme::Theme &th) { return textLine(noteLine(g, th)); });
  h.boxes.add(hooks::boxesRank::note, "format", noteBox);
}

}  // namespace qel::ui
