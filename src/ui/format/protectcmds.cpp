// Protection warnings: the question every editing road asks before it writes to a protected place, the protection
// commands, the description prompt and the protections list. Nothing is remembered of an answer, so the next edit
// of a protected place asks again.

#include "ui/format/format.h"
#include "ui/format/protectcmds.h"

#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

// listKey subtracts this from a row's index to get a protection's index, so it must equal the
// number of rows protectionItems adds before its loop. With 2, row 4 is protection 2, the third
// one.
constexpr std::size_t addRows = 2;  // the rows before the protections: protect a range, protect the sheet

// Both corners of a range belong to it, hence the minus one on each limit.
Rect wholeSheet() { return {{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}}; }

std::string sheetName(const Model& m) { return tui::StripControls(m.sheet->Name()); }

// A row of the list, searched by its whole title; picking it closes the list first.
picker::Item row(std::string title, std::string detail, std::string desc, std::function<void()> pick, Model* m) {
  // Measured before the initializer below moves the title away.
  int name = int(title.size());
  return {.Title = std::move(title),
          .Name = name,
          .Detail = std::move(detail),
          .Desc = std::move(desc),
          .Pick = [m, pick = std::move(pick)]() -> tui::Cmd {
            // The overlay has to go before pick runs, because pick may open the description
            // prompt, and closing afterwards would act on what pick had just set up.
            closeOverlay(*m, m->entry, m->mode_);
            pick();
            return {};
          }};
}

// Builds the rows afresh from the sheet, with the protections in the order Protections() gives
// them. listKey relies on that order to turn a row back into a protection. The actions run later,
// so they hold the model by pointer and the selection by value.
std::vector<picker::Item> protectionItems(Model& m, Rect sel) {
  std::vector<picker::Item> out;
  Model* mp = &m;
  std::string name = sheetName(m);
  out.push_back(row("+ Protect a range", sel.String(), "Warn before edits to " + sel.String(),
                    [mp, sel] { protectAsk(*mp, sel, false, true); }, mp));
  out.push_back(row("+ Protect the sheet", name, "Warn before any edit to " + name,
                    [mp, sel] { protectAsk(*mp, sel, true, true); }, mp));
  for (const sheet::Protection& p : m.sheet->Protections()) {
    std::string where = p.Sheet ? "whole sheet" : p.Range.String();
    // Copied for the action below, since p is gone by the time the row is picked.
    Rect r = p.Range;
    bool whole = p.Sheet;
    out.push_back(row(p.Desc.empty() ? where : tui::StripControls(p.Desc), where,
                      p.Sheet ? "Every edit to " + name + " asks first" : "Go to " + p.Range.String(),
                      [mp, r, whole] {
                        // A whole-sheet row has nowhere to go, so picking it just closes the list.
                        if (!whole) mp->selectRect(r.From, r.To);
                      },
                      mp));
  }
  return out;
}

// The selected row's index among the items; npos when no row is shown.
std::size_t selected(const picker::Picker& p) {
  const picker::Item* it = p.Selected();
  // The subtraction gives an index because the selected item lies inside the Items() array.
  return it ? std::size_t(it - p.Items().data()) : std::string::npos;
}

// Ctrl+D on a protection row removes it and keeps the list open.
std::optional<tui::Cmd> listKey(Model& m, picker::Picker& p, Rect sel, std::string_view key) {
  // No value means the key was not used here; an empty command means it was, even if nothing was
  // removed.
  if (key != "ctrl+d") return std::nullopt;
  std::size_t i = selected(p);
  if (i == std::string::npos || i < addRows) return tui::Cmd{};
  std::vector<sheet::Protection> list = m.sheet->Protections();
  std::size_t at = i - addRows;
  if (at >= list.size()) return tui::Cmd{};
  std::string label = tui::StripControls(list[at].Label());
  m.sheet->Unprotect(std::int64_t(at));
  m.changed = true;
  // Rows after the removed one have moved up, so the list is rebuilt. Old rows would point one
  // protection too far at the next Ctrl+D.
  p.SetItems(protectionItems(m, sel));
  p.Msg = "Removed the protection of " + label + "; Ctrl+Z brings it back";
  return tui::Cmd{};
}

}  // namespace

void protectAsk(Model& m, Rect r, bool sheet, bool list) {
  std::string name = sheet ? sheetName(m) : r.String();
  // The sheet is fixed when the question is asked, so the answer protects that one whichever sheet
  // is current by then.
  sheet::Sheet* s = m.sheet;
  openText(m, m.mode_, m.entry, "Describe " + name + " (optional):", "",
           [s, r, sheet, list, name](Model& m, std::string desc) -> tui::Cmd {
             s->Protect(sheet ? wholeSheet() : r, sheet, std::move(desc));
             m.changed = true;
             // The selection r is passed on even when the whole sheet was protected, so that the
             // reopened list offers the same range as before.
             if (list)
               openProtections(m, r);
             else
               m.note = name + " is protected: edits to it ask first";
             return {};
           })
      .indicator = "PROTECT";
}

void openProtections(Model& m, Rect sel) {
  picker::Picker* p = &openPicker(m, "Protected sheets and ranges", "Type to search", 60, protectionItems(m, sel));
  p->Action = "go to";
  Model* mp = &m;
  // The handler sits in the picker that p points to, so the pointer lasts as long as the handler
  // can be called.
  p->Keys = [mp, p, sel](std::string_view key) { return listKey(*mp, *p, sel, key); };
  p->Hints = [p]() -> std::vector<std::string> {
    // Looked up on each call, so the hints follow the highlight: the add rows offer no removal.
    std::size_t i = selected(*p);
    if (i != std::string::npos && i >= addRows) return {"Enter", "go to", "Ctrl+D", "remove", "Esc", "close"};
    return {"Enter", "add", "Esc", "close"};
  };
}

void registerProtect(registry& t) {
  t.add("data.protect", "Protect sheets and ranges", "List the protected ranges: add, go to or remove them", 1,
        [](Model& m) -> tui::Cmd {
          openProtections(m, m.selection());
          return {};
        });
  t.add("data.protect_range", "Protect range", "Warn before edits to the selected range", 0, [](Model& m) -> tui::Cmd {
    protectAsk(m, m.selection(), false, false);
    return {};
  });
  t.add("data.protect_sheet", "Protect sheet", "Warn before any edit to this sheet", 0, [](Model& m) -> tui::Cmd {
    protectAsk(m, m.selection(), true, false);
    return {};
  });
  command& un = t.add("data.unprotect", "Remove protection",
                      "Stop warning before edits to the protected ranges the selection touches", 0,
                      [](Model& m) -> tui::Cmd {
                        std::int64_t n = m.sheet->UnprotectRange(m.selection());
                        // The workbook counts as modified only if something was really removed.
                        if (n > 0) m.changed = true;
                        if (n == 0) m.note = "Nothing here is protected";
                        else if (n == 1) m.note = "Removed 1 protection; Ctrl+Z brings it back";
                        else m.note = "Removed " + std::to_string(n) + " protections; Ctrl+Z brings them back";
                        return {};
                      });
  // Available only when some protection meets the selection. The handler still copes with a count
  // of zero, because it can be run without this check.
  un.enabled = [](Model& m) { return m.sheet->Protecting(m.selection()).has_value(); };
}

}  // namespace qel::ui
