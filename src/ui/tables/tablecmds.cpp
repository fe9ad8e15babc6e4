// The table commands: convert a range to a table, rename, resize, restyle and remove the active cell's table, and
// the tables picker, whose host is the model; with the context line of a table column and the grid's table roles.

#include "ui/tables/tables.h"
#include "ui/tables/tablecmds.h"

#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"
#include "ui/tables/tablepick/tablepick.h"

namespace qel::ui {

namespace {

namespace tbl = sheet::tables;

// Looks the table up from the active cell's place at the moment of the call. Empty when the cell
// is in no table.
std::optional<sheet::Table> activeTable(const grid& g) { return tbl::TableAt(*g.sheet, g.cur); }

// Joins with ", " only once something has been written: an empty list gives "", and "a", "b" give
// "a, b".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Looks on the shown sheet and leaves the selection alone when no table covers the address.
void selectTableAt(Model& m, formula::Addr a) {
  if (auto t = tbl::TableAt(*m.sheet, a)) m.selectRect(t->Range.From, t->Range.To);
}

void markChanged(Model& m) { m.changed = true; }

// The UI's changed flag after a change made outside a command; macros, which would note the step as not
// recorded, are not part of this build.
void tableChanged(Model& m) { syncChanged(m); }

std::vector<tablepick::Item> tablesItems(Model& m) {
  std::vector<tablepick::Item> out;
  sheet::Workbook& wb = *m.book();
  for (const tbl::TableInfo& t : tbl::TableInfos(wb)) {
    tablepick::Item it;
    it.Title = t.Name;
    // With a single sheet the range is clear by itself; with more, the sheet's name goes in front.
    it.Detail = wb.Len() == 1 ? t.Range.String() : formula::Qualified(t.Sheet->Name(), t.Range);
    if (!t.Region) {
      it.Desc = "Go to it; columns " + joined(t.Cols);
    } else if (t.Shown()) {
      it.Desc = "A region: its source names and shapes it; " + std::to_string(t.Cols.size()) + " columns";
    } else {
      it.Desc = "A region with no rows yet";
      // There's no range to show yet, so the sheet's name takes its place.
      it.Detail = t.Sheet->Name();
    }
    it.Off = !t.Shown();
    Model* mp = &m;
    // Pick runs long after this loop, so it captures copies of the range and the flag, not the
    // loop's reference. The sheet and the model are plain pointers and must outlive the items.
    sheet::Sheet* s = t.Sheet;
    Rect r = t.Range;
    bool shown = t.Shown();
    it.Pick = [mp, s, r, shown] {
      if (!shown || mp->refuseHidden(s)) return;
      // The sheet has to be shown first, because the selection is made on the shown sheet.
      mp->showSheet(s);
      mp->selectRect(r.From, r.To);
    };
    out.push_back(std::move(it));
  }
  return out;
}

void openTables(Model& m);
// Declared ahead because the calls run in a circle: the host renames, renaming reopens the picker,
// and the picker is given a new host.
void renameTable(Model& m, bool fromPicker, const sheet::Table& t);

// Passes the picker's requests on to the model. The model owns the overlay, which owns this host,
// so the plain pointer back to the model stays good for as long as the host lives.
class pickerHost final : public tablepick::Host {
 public:
  explicit pickerHost(Model& m) : m_(&m) {}
  sheet::Workbook* book() override { return m_->book(); }
  // The ui:: is needed: inside the class the bare name finds this method, which hides the function
  // of the same name.
  void closeOverlay() override { ui::closeOverlay(*m_, m_->entry, m_->mode_); }
  void renameTable(const sheet::Table& t, bool fromPicker) override { ui::renameTable(*m_, fromPicker, t); }
  const theme::Theme& styles() const override { return m_->th; }
  void tableChanged() override { ui::tableChanged(*m_); }
  std::vector<tablepick::Item> tablesItems() override { return ui::tablesItems(*m_); }
  // A seat that follows in view mode lists the tables but is refused their changes, told who writes.
  bool mayEdit() override { return m_->mayEdit(); }
  std::pair<int, int> size() const override { return {m_->width, m_->height}; }

 private:
  Model* m_;
};

void openTables(Model& m) {
  // The selection and any half-typed entry are dropped before the picker takes over the keys.
  m.clearSelection();
  m.entry.line.Clear();
  m.overlay = std::make_unique<tablepick::Picker>(std::make_unique<pickerHost>(m), tablesItems(m));
  m.mode_ = ModeMenu;
}

void createTable(Model& m) {
  // The range and the sheet are fixed when the prompt opens, and the callback uses these copies,
  // so the table covers the range named in the prompt.
  Rect r = dataRange(m);
  sheet::Sheet* s = m.sheet;
  openText(m, m.mode_, m.entry, "Name for the table of " + r.String() + ":", tbl::NextTableName(*m.book()),
           [s, r](Model& m, std::string name) -> tui::Cmd {
             if (name.empty()) return {};
             if (Status st = tbl::CreateTable(*s, name, r.From, r.To); !st) {
               m.fail(st.error().Message());
               return {};
             }
             markChanged(m);
             selectTableAt(m, r.From);
             // Reads the new table back for its column names, so the note can show a formula that
             // uses a real one: a table Sales whose last column is Amount gives
             // =SUM(Sales[Amount]).
             std::optional<sheet::Table> t = tbl::TableAt(*s, r.From);
             std::string last = t && !t->Cols.empty() ? t->Cols.back() : "";
             m.note = name + " is a table: read it by column in formulas, e.g. =SUM(" + name + "[" + last + "])";
             return {};
           })
      .indicator = "NAME";
}

void renameTable(Model& m, bool fromPicker, const sheet::Table& t) {
  // The callback runs after the caller's table is gone, so it keeps its own copy of the old name
  // and finds the table by it.
  std::string old = t.Name;
  openText(m, m.mode_, m.entry, "Rename table " + old + ":", old,
           [old, fromPicker](Model& m, std::string name) -> tui::Cmd {
             if (name.empty()) return {};
             if (Status st = tbl::RenameTable(*m.book(), old, name); !st) {
               m.fail(st.error().Message());
               return {};
             }
             markChanged(m);
             if (fromPicker) {
               // Opening the picker again rebuilds its list, which then shows the new name.
               openTables(m);
             } else {
               m.note = "Renamed " + old + " to " + name + " in every formula that reads it";
             }
             return {};
           })
      .indicator = "NAME";
}

void resizeTable(Model& m, const sheet::Table& t) {
  std::string name = t.Name;
  pointer& p = openRange(m, m.mode_, m.entry, m.point, m,
                         "Range for " + name + ", header row first:", [name](Model& m, Rect r) -> tui::Cmd {
                           if (Status st = tbl::ResizeTable(*m.book(), name, r.From, r.To); !st) {
                             m.fail(st.error().Message());
                             return {};
                           }
                           markChanged(m);
                           selectTableAt(m, r.From);
                           // Looks the table up again, since its range and columns may both differ
                           // from those it had when the prompt opened.
                           if (auto now = tbl::TableAt(*m.sheet, r.From))
                             m.note = name + " covers " + now->Range.String() + ": " + joined(now->Cols);
                           return {};
                         });
  // The prompt starts on the table's present range, with the anchor on its first cell and the
  // moving end on its last, so Enter straight away keeps the range as it is.
  p.anchor = t.Range.From;
  p.at = t.Range.To;
  p.anchored = true;
  // Arrows move the far corner and keep the table's first corner, so the range is pointed from the table's own.
  p.held = true;
}

void styleTable(Model& m, bool banded) {
  // Works on a copy: one flag is flipped and both are stored, so the other keeps its setting and a
  // refusal leaves the table unchanged.
  std::optional<sheet::Table> t = activeTable(m);
  if (!t) return;
  (banded ? t->Banded : t->Header) ^= true;
  if (Status st = tbl::SetTableStyle(*m.book(), t->Name, t->Banded, t->Header); !st) {
    m.fail(st.error().Message());
    return;
  }
  markChanged(m);
}

void removeTable(Model& m, const sheet::Table& t) {
  if (Status st = tbl::RemoveTable(*m.book(), t.Name); !st) {
    m.fail(st.error().Message());
    return;
  }
  markChanged(m);
  // The name is still readable after the removal because the caller passes its own copy of the
  // table.
  m.note = "Removed the table " + t.Name + "; its cells stay, and formulas read them by address";
  m.offerKey("edit.undo", "undo");
}

bool inTable(const grid& g) { return activeTable(g).has_value(); }

}  // namespace

// The range a data command works on: a selection of more than one cell, pulled in to the used area but never
// before its near corner; else the table around the active cell; else the block of filled cells around it.
Rect dataRange(const grid& g) {
  if (g.hasRange()) {
    Rect sel = g.selection();
    if (auto used = usedRange(*g.sheet)) {
      // Example: A1:E10 over data ending at C20 becomes A1:C10. The max keeps the range from
      // turning inside out: E1:F3, wholly right of that data, becomes E1:E3 and not a range that
      // ends before it starts.
      sel.To.Col = std::max(sel.From.Col, std::min(sel.To.Col, used->To.Col));
      sel.To.Row = std::max(sel.From.Row, std::min(sel.To.Row, used->To.Row));
    }
    return sel;
  }
  // The table comes before the filled block, which may take in cells next to the table that don't
  // belong to it.
  if (auto t = activeTable(g)) return t->Range;
  return g.sheet->Region(g.cur);
}

void registerTables(registry& t) {
  auto add = [&](std::string id, std::string title, std::string desc, macroUse macro, bool onTable,
                 std::function<void(Model&)> run) {
    command c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.desc = std::move(desc);
    c.macro = macro;
    // Table commands are offered only inside a table and the others only outside one, so
    // table.create isn't offered on cells that already belong to a table.
    c.enabled = onTable ? std::function<bool(Model&)>(inTable) : [](Model& m) { return !inTable(m); };
    c.run = [run = std::move(run)](Model& m) -> tui::Cmd {
      run(m);
      return {};
    };
    t.add(std::move(c));
  };
  add("table.create", "Convert to table",
      "Make the selection, or the data around the active cell, a table whose first row names its columns", 0, false,
      createTable);
  // Gives the same range the command will convert. The settings changed through commands.at must
  // come after the add that registers the command.
  t.commands.at("table.create").edits = dataRange;
  add("data.tables", "Tables",
      "List the tables and notebook outputs formulas read by column name: go to, rename or remove them", 1, false,
      openTables);
  // Clears the condition set by add, so the list opens wherever the active cell is.
  t.commands.at("data.tables").enabled = nullptr;
  add("table.rename", "Rename table", "Rename the active cell's table, and every formula that reads it", 0, true,
      [](Model& m) {
        // The table is looked up again when the command runs, and nothing happens if the active
        // cell is in none.
        if (auto tb = activeTable(m)) renameTable(m, false, *tb);
      });
  add("table.resize", "Resize table", "Point at the range the active cell's table covers, header row first", 0, true,
      [](Model& m) {
        if (auto tb = activeTable(m)) resizeTable(m, *tb);
      });
  add("table.banded", "Banded rows", "Shade every other row of the active cell's table", 0, true,
      [](Model& m) { styleTable(m, true); });
  t.commands.at("table.banded").checked = [](Model& m) {
    auto tb = activeTable(m);
    return tb && tb->Banded;
  };
  add("table.header", "Header style", "Draw the header row of the active cell's table bold, underlined and in color", 0,
      true, [](Model& m) { styleTable(m, false); });
  t.commands.at("table.header").checked = [](Model& m) {
    auto tb = activeTable(m);
    return tb && tb->Header;
  };
  add("table.remove", "Remove table",
      "Make the active cell's table plain cells again; formulas that read it read the cells by address", 0, true,
      [](Model& m) {
        if (auto tb = activeTable(m)) removeTable(m, *tb);
      });
  t.bind("ctrl+alt+t", "table.create");
}

std::string tableLine(const grid& g, const theme::Theme& th) {
  std::optional<sheet::Table> t = activeTable(g);
  if (!t) return {};
  // The column's offset in the table: with the table starting at C and the active cell in E, 4 - 2
  // = 2, the third name. An offset with no name, or an empty one, gives no line.
  std::int64_t i = g.cur.Col - t->Range.From.Col;
  if (i < 0 || i >= std::int64_t(t->Cols.size()) || t->Cols[std::size_t(i)].empty()) return {};
  const std::string& col = t->Cols[std::size_t(i)];
  // A name with a space or a character that has a meaning in references takes double brackets:
  // Sales[Amount], but Sales[[Unit price]].
  bool plain = col.find_first_of(" []#',") == std::string::npos;
  std::string ref = t->Name + (plain ? "[" + col + "]" : "[[" + col + "]]");
  return th.Muted.Render("Table " + t->Name + ", column ") + th.Key.Render(col) +
         th.Muted.Render(": " + ref + " in formulas");
}

const tui::Style* tableRole(const theme::Theme& th, const sheet::Sheet& s, formula::Addr a) {
  // The header wins where a cell has both looks. The result points into the theme, so it's good
  // only while the theme lives, and null means the table adds no style.
  tbl::Look look = tbl::TableLook(s, a);
  if (look.Header) return &th.TableHeader;
  if (look.Banded) return &th.TableBand;
  return nullptr;
}

}  // namespace qel::ui
