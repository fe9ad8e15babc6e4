// Named ranges: the define and edit prompts, the names list and the named selection of the formula bar. The
// workbook checks, stores and rewrites names; this side only asks and shows.

#include "ui/format/format.h"
#include "ui/format/namecmds.h"

#include <fmt/format.h>

#include "sheet/calc/names.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

// The changed flag after a change made from the list, which is no command; macros, which would note the change as
// not recorded, are not part of this build.
void nameChanged(Model& m) { syncChanged(m); }

// Lost is tested before Gone because a lost name is also gone, and the reader should learn that
// its cells, not its sheet, were deleted. A name with no users gets no count.
std::string describe(const sheet::Name& n, std::int64_t users) {
  if (n.Lost) return "Its cells were deleted; formulas using it show #REF!";
  if (n.Gone()) return "Its sheet was deleted; formulas using it show #REF!";
  std::string out = "Go to " + tui::StripControls(n.Ref());
  if (users == 1) out += ", used in 1 formula";
  else if (users > 1) out += fmt::format(", used in {} formulas", users);
  return out;
}

// The add row must come first: current() recognises it by its position, not by its title. The
// names follow in the workbook's order.
std::vector<picker::Item> namesItems(Model& m, Rect sel) {
  std::vector<picker::Item> out;
  Model* mp = &m;
  std::string add = "+ Add a range";
  out.push_back({.Title = add,
                 .Name = int(add.size()),
                 .Detail = sel.String(),
                 .Desc = "Name " + sel.String() + ", to use the name in formulas",
                 .Pick = [mp, sel]() -> tui::Cmd {
                   // The list is closed before the name prompt opens; passing true makes the list
                   // open again once the name is defined.
                   closeOverlay(*mp, mp->entry, mp->mode_);
                   defineName(*mp, sel, true);
                   return {};
                 }});
  sheet::Workbook& wb = *m.book();
  for (const sheet::Name& n : wb.Names()) {
    picker::Item it;
    it.Title = tui::StripControls(n.Name);
    it.Name = int(it.Title.size());
    it.Detail = tui::StripControls(n.Ref());
    it.Desc = describe(n, wb.NameUsers(n.Name));
    // An off row can't be picked with Enter, but F2 and Ctrl+D still work on it, as listKey
    // doesn't look at this flag.
    it.Off = n.Gone();
    // The callback gets its own copy of the sheet pointer and the range, so it goes where the name
    // pointed when the rows were built. After a change to the names the rows must be built again,
    // as listKey does after a deletion.
    sheet::Sheet* s = n.Sheet;
    Rect r = n.Range;
    it.Pick = [mp, s, r]() -> tui::Cmd {
      closeOverlay(*mp, mp->entry, mp->mode_);
      // The list is already closed at this point, so a refusal leaves the user on the sheet and
      // selection they had.
      if (mp->refuseHidden(s)) return {};
      mp->showSheet(s);
      mp->selectRect(r.From, r.To);
      return {};
    };
    out.push_back(std::move(it));
  }
  return out;
}

// The name on the highlighted row; none for the add row.
std::optional<sheet::Name> current(Model& m, const picker::Picker& p) {
  // Nothing is selected when the typed filter matches no row. The add row is told apart by its
  // address, which works as long as Selected points into Items.
  const picker::Item* it = p.Selected();
  if (!it || it == &p.Items().front()) return std::nullopt;
  const sheet::Name* n = m.book()->LookupName(it->Title);
  if (!n) return std::nullopt;
  // Returns a copy, so that listKey can still use the name's spelling after the workbook has
  // deleted it.
  return *n;
}

// An empty optional means the key isn't handled here and is left to the picker; an empty Cmd means
// it was handled and nothing more is to be done. So F2 and Ctrl+D on the add row are swallowed
// without effect.
std::optional<tui::Cmd> listKey(Model& m, picker::Picker& p, Rect sel, std::string_view key) {
  if (key != "f2" && key != "ctrl+d") return std::nullopt;
  std::optional<sheet::Name> n = current(m, p);
  if (!n) return tui::Cmd{};
  if (key == "f2") {
    // The picker goes away with the overlay, so from here on only the copied name and sel are
    // used, not p.
    closeOverlay(m, m.entry, m.mode_);
    editName(m, n->Name, sel);
    return tui::Cmd{};
  }
  // Found by its name just before, so the deletion cannot fail.
  (void)m.book()->DeleteName(n->Name);
  nameChanged(m);
  // The rows are built anew from the workbook, which drops the deleted name and refreshes the
  // callbacks and the use counts.
  p.SetItems(namesItems(m, sel));
  p.Msg = "Deleted " + tui::StripControls(n->Name) + "; Ctrl+Z brings it back";
  return tui::Cmd{};
}

}  // namespace

void openNames(Model& m, Rect sel) {
  // This collapses the grid's selection, so the range must come in as a value taken beforehand;
  // sel carries it on to the add row and to a reopened list.
  m.clearSelection();
  picker::Picker* p = &openPicker(m, "Named ranges", "Type a name", 60, namesItems(m, sel));
  p->Action = "go to";
  Model* mp = &m;
  // The callbacks hold a plain pointer to the picker that stores them, so they must not be kept or
  // called after it is closed.
  p->Keys = [mp, p, sel](std::string_view key) { return listKey(*mp, *p, sel, key); };
  // The hints follow the highlighted row: F2 and Ctrl+D are offered only where current() finds a
  // name.
  p->Hints = [mp, p]() -> std::vector<std::string> {
    if (current(*mp, *p)) return {"Enter", "go to", "F2", "edit", "Ctrl+D", "delete", "Esc", "close"};
    return {"Enter", "add", "Esc", "close"};
  };
}

void defineName(Model& m, Rect r, bool list) {
  // The sheet is fixed when the prompt opens, so the name refers to the sheet that r was selected
  // on.
  sheet::Sheet* s = m.sheet;
  openText(m, m.mode_, m.entry, "Name for " + r.String() + ":", "",
           [s, r, list](Model& m, std::string name) -> tui::Cmd {
             // The workbook decides whether the name is allowed. On a refusal its message is
             // shown, and neither the changed flag nor the note is touched.
             if (Status st = s->Book()->DefineName(name, s, r.From, r.To); !st) {
               m.fail(st.error().Message());
               return {};
             }
             m.changed = true;
             if (list) {
               openNames(m, r);
               return {};
             }
             // Without the list, the named range is selected again, so the address box can show
             // the new name at once.
             m.selectRect(r.From, r.To);
             m.note = name + " names " + r.String() + ": use it in formulas, e.g. =SUM(" + name + ")";
             return {};
           })
      .indicator = "NAME";
}

// Works in two prompts: the spelling first, then the range. Nothing is written until the range is
// confirmed, so leaving either prompt keeps the old name and range.
void editName(Model& m, std::string name, Rect sel) {
  openText(m, m.mode_, m.entry, "Rename " + tui::StripControls(name) + ":", name,
           [name, sel](Model& m, std::string fresh) -> tui::Cmd {
             // Checks the spelling early, before the user is asked for a range. This check gets no
             // workbook, so a clash with another name can only come up in EditName at the end.
             if (Status st = sheet::checkName(fresh, formula::LooksLikeRef); !st) {
               m.fail(st.error().Message());
               return {};
             }
             // Looks the name up again by its old spelling instead of keeping a pointer while the
             // prompt was open.
             const sheet::Name* n = m.book()->LookupName(name);
             if (!n) {
               m.fail("There's no range named " + name);
               return {};
             }
             sheet::Sheet* home = n->Sheet;
             Rect was = n->Range;
             bool live = home && home->Live();
             // A live home sheet is shown first so that pointing starts where the range lies. If
             // the sheet is hidden and showing it is refused, the edit ends here. A name without a
             // live sheet is pointed at from the current one.
             if (live && m.refuseHidden(home)) return {};
             if (live) m.showSheet(home);
             pointer& p = openRange(m, m.mode_, m.entry, m.point, m, "Range for " + fresh + ":",
                                    [name, fresh, sel](Model& m, Rect r) -> tui::Cmd {
                                      // Takes the sheet shown at the moment of confirming, not the
                                      // name's former one, so an edit can move a name to another
                                      // sheet.
                                      if (Status st = m.book()->EditName(name, fresh, m.sheet, r.From, r.To); !st) {
                                        m.fail(st.error().Message());
                                        return {};
                                      }
                                      nameChanged(m);
                                      openNames(m, sel);
                                      return {};
                                    });
             // Starts the pointer on the present range, so Enter alone keeps it: for B1:B4 the
             // pointer is at B4 and its other end at B1, and the third value is true because the
             // two differ. A lost name has no range to start from.
             if (!n->Lost) p = {was.To, was.From, was.From != was.To, false};
             // openRange returns the pointer, not the prompt, so the indicator is set through
             // m.prompt after the call.
             m.prompt->indicator = "NAME";
             return {};
           })
      .indicator = "NAME";
}

// Only an exact match counts: with a table on A1:C6, selecting A1:C5 gives nothing and the formula
// bar keeps the address. Names are searched before tables, so a name wins over a table on the same
// cells.
std::optional<std::string> namedSelection(const grid& g) {
  Rect sel = g.selection();
  const sheet::Workbook* wb = g.book();
  if (!wb) return std::nullopt;
  for (const sheet::Name& n : wb->Names())
    if (!n.Lost && n.Sheet == g.sheet && n.Sheet->Live() && n.Range == sel) return tui::StripControls(n.Name);
  for (const sheet::tables::TableInfo& t : sheet::tables::TableInfos(*wb))
    if (t.Sheet == g.sheet && t.Shown() && t.Range == sel) return tui::StripControls(t.Name);
  return std::nullopt;
}

void registerNames(registry& t) {
  t.add("data.named_ranges", "Named ranges", "List the named ranges: go to, add, edit or delete them", 1,
        [](Model& m) -> tui::Cmd {
          // The selection is read as an argument, before openNames collapses it.
          openNames(m, m.selection());
          return {};
        });
  t.add("data.define_name", "Define named range", "Name the selected range, to use the name in formulas", 0,
        [](Model& m) -> tui::Cmd {
          defineName(m, m.selection(), false);
          return {};
        });
}

}  // namespace qel::ui
