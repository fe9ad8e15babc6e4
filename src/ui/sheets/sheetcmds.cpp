// The sheet commands, the switching of the grid between sheets, hidden sheets and the tab strip's clicks.

#include "ui/recorder.h"
#include "ui/sheetlist.h"
#include "ui/sheets/sheets.h"
#include "ui/sheets/sheetcmds.h"

#include <algorithm>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/sheets/sheetpick/sheetpick.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {
namespace {

// True in the three modes that hold an open cell entry. POINT counts because the formula is still
// uncommitted while its reference is chosen.
bool entering(const Model& m) { return m.mode_ == ModeEnter || m.mode_ == ModeEdit || m.mode_ == ModePoint; }

std::string cellsText(std::int64_t n) { return n == 1 ? "1 cell" : transfer::Thousands(n) + " cells"; }

// The picker's detail of a sheet: its used range and how many cells are filled.
std::string sheetDetail(const sheet::Sheet& s) {
  // A text from sourceSize replaces the whole detail, so the cells are not counted in that case.
  if (std::string src = sourceSize(s); !src.empty()) return src;
  std::int64_t n = s.Len();
  if (n == 0) return "empty";
  auto used = usedRange(s);
  // A sheet with one filled cell in its corner reads "A1, 1 cell".
  return (used ? used->String() : std::string()) + ", " + cellsText(n);
}

// Where the current sheet was left: the pointer while an entry points from another sheet, else the cursor.
void savePlace(Model& m) {
  // While the grid points away from the entry's home, m.cur still names the entered cell on the
  // home sheet, so the place to remember for the sheet on screen is the pointer's.
  Addr at = m.entry.home && m.entry.home != m.sheet ? m.point.at : m.cur;
  m.tabs.Places[m.sheet] = {at, m.top, m.left};
}

tabstrip::Place placeOf(const Model& m, const sheet::Sheet* s) {
  // A sheet with no saved place gets a default one and so opens at A1, unscrolled.
  auto it = m.tabs.Places.find(s);
  return it == m.tabs.Places.end() ? tabstrip::Place{} : it->second;
}

sheetpick::Host pickerHost(Model& m, std::function<void(const std::string&)> pick) {
  // The callbacks run after this function has returned, so they hold a pointer to the model, which
  // must outlive the picker.
  Model* mp = &m;
  sheetpick::Host h;
  h.close = [mp] { closeOverlay(*mp, mp->entry, mp->mode_); };
  // The explicit return type makes the lambda give a reference; without it the theme would be
  // copied on each call.
  h.styles = [mp]() -> const theme::Theme& { return mp->th; };
  h.size = [mp] { return std::pair{mp->width, mp->height}; };
  h.pick = std::move(pick);
  return h;
}

void addSheet(Model& m) {
  // Len() is one past the last position, hidden sheets counted, so the new sheet goes behind all
  // the others.
  auto s = m.book()->AddSheet("", m.book()->Len());
  if (!s) {
    m.fail(s.error().Message());
    return;
  }
  m.showSheet(*s);
  m.note = "Added " + (*s)->Name();
}

void duplicateSheet(Model& m) {
  auto s = m.book()->DuplicateSheet(m.sheet);
  if (!s) {
    m.fail(s.error().Message());
    return;
  }
  m.showSheet(*s);
  m.note = "Duplicated as " + (*s)->Name();
}

void deleteSheet(Model& m, sheet::Sheet* s) {
  sheet::Workbook& wb = *m.book();
  // The position and name are read before the deletion, since afterSheetsChange needs the place
  // the sheet had and the note needs its name.
  std::int64_t pos = wb.Index(s);
  std::string name = s->Name();
  // The sheet shown next is in place before the formulas that read the deleted one recalculate, at the end of
  // the step (named as the deletion names its own): a long wait for them stands over that sheet.
  Status st = wb.Batch(sheet::Change{"delete sheet " + name, Rect{}, s}, [&]() -> Status {
    // A refused deletion leaves the step here, before the grid is touched, and its message reaches
    // m.fail below.
    QEL_TRY(wb.DeleteSheet(s));
    afterSheetsChange(m, nullptr, pos);
    return Ok();
  });
  if (!st) {
    m.fail(st.error().Message());
    return;
  }
  m.note = "Deleted " + name + "; Ctrl+Z brings it back";
}

menuItem item(std::string title, std::string id) { return {std::move(title), std::move(id), {}, false}; }
menuItem separator() { return {"", "", {}, true}; }

}  // namespace

// ---- Which sheets show ----

std::vector<sheet::Sheet*> visibleSheets(const grid& g) {
  // An index into this list is a tab index, not a workbook position: with A, B, C, B hidden and A
  // on screen, tab 1 is C, whose position is 2.
  std::vector<sheet::Sheet*> out;
  for (sheet::Sheet* s : g.book()->Sheets())
    if (!s->Hidden() || s == g.sheet) out.push_back(s);
  return out;
}

sheet::Sheet* nearVisible(const grid& g, std::int64_t pos) {
  std::vector<sheet::Sheet*> all = g.book()->Sheets();
  if (all.empty()) return nullptr;
  std::int64_t n = std::int64_t(all.size());
  pos = std::max<std::int64_t>(pos, 0);
  // A pos past the end skips this loop altogether.
  for (std::int64_t i = pos; i < n; ++i)
    if (!all[std::size_t(i)]->Hidden()) return all[std::size_t(i)];
  // Starts from a valid index even for a large pos: 9 among three sheets begins at 2 and walks
  // left.
  for (std::int64_t i = std::min(pos, n - 1); i >= 0; --i)
    if (!all[std::size_t(i)]->Hidden()) return all[std::size_t(i)];
  return all.front();
}

sheet::Sheet* sheetAt(const grid& g, std::int64_t n) {
  if (n == 0 || !g.book()) return nullptr;
  std::vector<sheet::Sheet*> all = g.book()->Sheets();
  // Splits n into a direction and a count of visible sheets still to pass; -2 gives step -1 and
  // left 2.
  std::int64_t i = g.book()->Index(g.sheet), step = n > 0 ? 1 : -1, left = n > 0 ? n : -n;
  // The sheet on screen may have left the workbook, and then it has no neighbours.
  if (i < 0) return nullptr;
  for (i += step; i >= 0 && i < std::int64_t(all.size()); i += step) {
    // A hidden sheet is passed without being counted. From A with B hidden and n = 1, index 1 is
    // skipped and index 2 brings left to 0, so C is the answer.
    if (all[std::size_t(i)]->Hidden()) continue;
    if (--left == 0) return all[std::size_t(i)];
  }
  return nullptr;
}

// ---- Switching ----

void stepSheet(Model& m, std::int64_t n) {
  if (sheet::Sheet* s = sheetAt(m, n)) switchTo(m, s);
}

void moveSheet(const grid& g, std::int64_t n) {
  // The target's workbook index already counts the hidden sheets between, so one step right from A
  // over a hidden B goes to index 2 and gives B, C, A.
  if (sheet::Sheet* s = sheetAt(g, n)) g.book()->MoveSheet(g.sheet, g.book()->Index(s));
}

void switchTo(Model& m, sheet::Sheet* s) {
  if (entering(m)) pointInto(m, s);
  else m.showSheet(s);
}

void pointInto(Model& m, sheet::Sheet* s) {
  // Asking for the sheet already on screen leaves the entry and a moved pointer as they are.
  if (!s || s == m.sheet) return;
  // An entry already pointing has its line split, so moving on to a further sheet keeps the same
  // prefix and suffix.
  if (m.mode_ != ModePoint) {
    std::string text = m.entry.line.Text();
    bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-');
    // The caret is judged against the entry's own sheet, which need not be the one on screen.
    if (!(formula && canPoint(m.entry.line, *entrySheet(m.entry, m)))) {
      if (m.commit()) m.showSheet(s);
      return;
    }
    // The line is cut at the caret and the pointed reference goes between the halves: "=1+" with
    // the caret at its end becomes the prefix, and pointing at B3 on sheet B yields =1+B!B3.
    m.entry.prefix = m.entry.line.Head();
    m.entry.suffix = m.entry.line.Tail();
    m.mode_ = ModePoint;
  }
  // Set on the first switch and then kept, so going from A through B to C still commits into A.
  if (!m.entry.home) m.entry.home = m.sheet;
  // Must come before m.sheet changes, or the old position would be stored under the new sheet.
  savePlace(m);
  m.sheet = s;
  tabstrip::Place p = placeOf(m, s);
  m.top = p.Top;
  m.left = p.Left;
  // Back on the home sheet the pointer starts from the entered cell, which m.cur has held all
  // along; elsewhere it starts from the sheet's saved cursor.
  m.point.at = s == m.entry.home ? m.cur : p.Cur;
  m.point.anchor = m.point.at;
  m.point.anchored = false;
  m.point.held = false;
  m.book()->SetActive(s);
}

void afterSheetsChange(Model& m, sheet::Sheet* s, std::int64_t pos) {
  sheet::Workbook& wb = *m.book();
  // Index is tested before Hidden, so a sheet no longer in the workbook is not read. An undone
  // hide comes through here and shows its sheet again.
  if (s && wb.Index(s) >= 0 && !s->Hidden()) {
    m.showSheet(s);
    return;
  }
  if (wb.Index(m.sheet) < 0) {
    // The place is clamped to the sheets that are left. Deleting B at 1 of A, B, C finds C, now at
    // 1; deleting C at 2 leaves two sheets, so the search starts at 1 and finds B.
    sheet::Sheet* next = nearVisible(m, std::min(pos, wb.Len() - 1));
    if (!next) return;
    // The new sheet's place is loaded directly, and none is saved for the sheet that is gone.
    m.sheet = next;
    tabstrip::Place p = placeOf(m, next);
    m.cur = p.Cur;
    m.top = p.Top;
    m.left = p.Left;
    m.clearSelection();
    wb.SetActive(next);
    return;
  }
  // The current sheet is still in the workbook but hidden, so the search starts from its own index
  // and pos plays no part.
  if (m.sheet->Hidden()) m.showSheet(nearVisible(m, wb.Index(m.sheet)));
}

// ---- The interactive parts ----

void hideSheet(Model& m) {
  sheet::Workbook& wb = *m.book();
  std::int64_t pos = wb.Index(m.sheet);
  // Kept now because m.sheet is another sheet by the time the note is written.
  std::string name = m.sheet->Name();
  if (Status st = wb.HideSheet(m.sheet); !st) {
    m.fail(st.error().Message());
    return;
  }
  afterSheetsChange(m, nullptr, pos);
  m.note = "Hid " + name + "; View > Hidden sheets shows it again";
}

void openHiddenPicker(Model& m) {
  std::vector<sheetpick::Item> items;
  for (sheet::Sheet* s : m.book()->HiddenSheets())
    items.push_back({s->Name(), sheetDetail(*s), "Show " + s->Name() + " again"});
  Model* mp = &m;
  auto pick = [mp](const std::string& name) {
    // The picker hands back a name, not a sheet, so it is looked up again when the choice is made.
    sheet::Sheet* s = mp->book()->Lookup(name);
    if (!s) {
      mp->fail("That sheet was deleted");
      return;
    }
    if (Status st = mp->book()->UnhideSheet(s); !st) {
      mp->fail(st.error().Message());
      return;
    }
    mp->showSheet(s);
    mp->note = "Unhid " + name;
  };
  sheetpick::Options o{"Hidden sheets", "Type a sheet name", "unhide", 60, 0};
  openOverlay(m, m.mode_, std::make_unique<sheetpick::Picker>(pickerHost(m, pick), std::move(o), std::move(items)));
}

void confirmDeleteSheet(Model& m) {
  sheet::Sheet* s = m.sheet;
  std::int64_t n = s->Len();
  // A sheet with charts but no cells still asks; one with neither is deleted at once.
  if (n == 0 && s->charts().empty()) {
    deleteSheet(m, s);
    return;
  }
  std::string q = n > 0 ? "Delete " + s->Name() + " and its " + cellsText(n) + "?"
                        : "Delete " + s->Name() + " and its charts?";
  ask(m, m.mode_, std::move(q), true, "",
        {{"enter", "Delete",
          [s](Model& mm) -> tui::Cmd {
            // The question stays open across updates, so the sheet is checked to be still in the
            // workbook before it is used.
            if (mm.book()->Index(s) >= 0) deleteSheet(mm, s);
            return {};
          }},
         {"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }}});
}

void openRename(Model& m) {
  sheet::Sheet* s = m.sheet;
  openText(m, m.mode_, m.entry, "Rename sheet:", s->Name(), [s](Model& mm, std::string name) -> tui::Cmd {
    if (mm.book()->Index(s) < 0) {
      mm.fail("That sheet was deleted");
      return {};
    }
    std::string old = s->Name();
    if (Status st = mm.book()->RenameSheet(s, name); !st) {
      mm.fail(st.error().Message());
      return {};
    }
    // Compares the name the workbook stored, not the typed text, so accepting the name unchanged
    // leaves no note.
    if (s->Name() != old) mm.note = "Renamed " + old + " to " + s->Name();
    return {};
  });
}

void openSheetPicker(Model& m) {
  std::vector<sheetpick::Item> items;
  int current = 0;
  for (sheet::Sheet* s : visibleSheets(m)) {
    // The size before the push is the index this sheet is about to get, which the picker
    // preselects.
    if (s == m.sheet) current = int(items.size());
    items.push_back({s->Name(), sheetDetail(*s), "Show " + s->Name()});
  }
  Model* mp = &m;
  auto pick = [mp](const std::string& name) {
    if (sheet::Sheet* s = mp->book()->Lookup(name)) mp->showSheet(s);
  };
  sheetpick::Options o{"Go to sheet", "Type a sheet name", "show", 60, current};
  openOverlay(m, m.mode_, std::make_unique<sheetpick::Picker>(pickerHost(m, pick), std::move(o), std::move(items)));
}

// ---- The tab strip ----

tui::Cmd tabPress(Model& m, int kind, Addr addr, bool twice) {
  switch (kind) {
    case HitTab: {
      std::vector<sheet::Sheet*> vis = visibleSheets(m);
      if (vis.empty()) return {};
      // For a tab hit addr.Col carries the tab index. It is clamped to the list: with three tabs,
      // 7 becomes 2.
      sheet::Sheet* s = vis[std::size_t(std::clamp<std::int64_t>(addr.Col, 0, std::int64_t(vis.size()) - 1))];
      // During an entry a tab press neither renames nor starts a drag.
      if (entering(m)) {
        pointInto(m, s);
        return {};
      }
      m.showSheet(s);
      // The sheet is on screen by now, so the rename, which acts on m.sheet, gets the clicked one.
      if (twice) return m.runCommand("sheet.rename");
      m.mouse.drag = mouseState::DragTab;
      return {};
    }
    case HitNewSheet:
      // The pointed reference goes into the entry first, so that the commit below includes it. If
      // that commit fails, no sheet is added.
      if (m.mode_ == ModePoint) finishPoint(m.entry, m.mode_, m.point, m);
      if (entering(m) && !m.commit()) return {};
      return m.runCommand("sheet.new");
    case HitPrevSheet: return m.runCommand("sheet.prev");
    case HitNextSheet: return m.runCommand("sheet.next");
    default: return {};
  }
}

void dropTab(Model& m, const hit& h) {
  if (h.kind != HitTab) return;
  std::vector<sheet::Sheet*> vis = visibleSheets(m);
  if (vis.empty()) return;
  sheet::Sheet* target = vis[std::size_t(std::clamp<std::int64_t>(h.addr.Col, 0, std::int64_t(vis.size()) - 1))];
  sheet::Workbook& wb = *m.book();
  // Turns the tab index into a workbook position, hidden sheets counted; a release over the
  // sheet's own tab then changes nothing.
  std::int64_t to = wb.Index(target);
  if (to == wb.Index(m.sheet)) return;
  wb.MoveSheet(m.sheet, to);
  m.note = "Moved " + m.sheet->Name() + " to position " + std::to_string(to + 1);
  recordSheetMove(m.macros, m, to + 1);
}

void tabRightClick(Model& m, int kind, Addr addr, int x, int y) {
  if (kind == HitTab) {
    std::vector<sheet::Sheet*> vis = visibleSheets(m);
    if (vis.empty()) return;
    // The menu's commands act on the current sheet, so the clicked one must be shown before the
    // menu opens.
    m.showSheet(vis[std::size_t(std::clamp<std::int64_t>(addr.Col, 0, std::int64_t(vis.size()) - 1))]);
    showContextMenu(m, {item("Rename", "sheet.rename"), item("Duplicate", "sheet.duplicate"),
                       item("Delete", "sheet.delete"), item("", "sheet.hide"), separator(),
                       item("Move left", "sheet.move_left"), item("Move right", "sheet.move_right"), separator(),
                       item("", "sheet.new"), item("", "sheet.goto"), item("", "sheet.unhide")},
                      x, y);
  } else if (kind == HitNewSheet) {
    showContextMenu(m, {item("", "sheet.new"), item("", "sheet.goto")}, x, y);
  }
}

// ---- Registration ----

void registerSheets(registry& t) {
  auto run = [](void (*fn)(Model&)) {
    return [fn](Model& m) -> tui::Cmd {
      fn(m);
      return {};
    };
  };
  auto step = [](std::int64_t n, bool move) {
    // n and move are captured by value because the registered command runs long after this
    // function ends.
    return [n, move](Model& m) -> tui::Cmd {
      if (move) moveSheet(m, n);
      else stepSheet(m, n);
      return {};
    };
  };
  // Uses the same search as the step itself, so a command is enabled just when it has a sheet to
  // go to.
  auto lies = [](std::int64_t n) { return [n](Model& m) { return sheetAt(m, n) != nullptr; }; };
  // Counts visible sheets, so delete and hide are disabled on the last one shown even when hidden
  // sheets remain.
  auto severalShown = [](Model& m) { return m.book()->visibleCount() > 1; };

  t.add("sheet.new", "New sheet", "Add an empty sheet after the others", 0, run(addSheet));
  t.add("sheet.next", "Next sheet", "Show the sheet to the right", 1, step(1, false)).enabled = lies(1);
  t.add("sheet.prev", "Previous sheet", "Show the sheet to the left", 1, step(-1, false)).enabled = lies(-1);
  t.add("sheet.goto", "Go to sheet", "Pick a sheet by name", 1, run(openSheetPicker));
  t.add("sheet.rename", "Rename sheet", "Give the sheet a new name; formulas that use it follow", 0, run(openRename));
  t.add("sheet.duplicate", "Duplicate sheet", "Copy the sheet, with its formatting and charts, to a new sheet after it",
        0, run(duplicateSheet));
  t.add("sheet.delete", "Delete sheet", "Delete the sheet; formulas that use it show #REF!", 0,
        run(confirmDeleteSheet))
      .enabled = severalShown;
  t.add("sheet.move_left", "Move sheet left", "Move the sheet's tab one place left", 0, step(-1, true)).enabled =
      lies(-1);
  t.add("sheet.move_right", "Move sheet right", "Move the sheet's tab one place right", 0, step(1, true)).enabled =
      lies(1);
  t.add("sheet.hide", "Hide sheet", "Hide the sheet's tab; formulas still read it", 0, run(hideSheet)).enabled =
      severalShown;
  t.add("sheet.unhide", "Hidden sheets", "List the hidden sheets and show one again", 0, run(openHiddenPicker))
      .enabled = [](Model& m) { return !m.book()->HiddenSheets().empty(); };

  t.bind("shift+f11", "sheet.new");
  t.bind("ctrl+pgdown", "sheet.next");
  t.bind("alt+right", "sheet.next");
  t.bind("ctrl+pgup", "sheet.prev");
  t.bind("alt+left", "sheet.prev");
  t.bind("alt+shift+k", "sheet.goto");
  t.keyAliases["alt+K"] = "alt+shift+k";
}

}  // namespace qel::ui
