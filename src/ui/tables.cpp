// The package tables, built once in the order later steps read them: the registry, the key map's own rows, the
// number formats, the key aliases, the sample date, the menu lists, the id sets, the recovery-name pattern, the
// tab hits and the vim tables; then the features attach (features.h).

#include <cstdio>
#include <cstdlib>

#include "numfmt/serial.h"
#include "ui/commands.h"
#include "ui/features.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

// Three helpers spell the menu tables: c gives a command id and leaves the title empty, ti adds
// wording of its own, and sub holds a list but no command. One command can so stand in two menus
// under different words, as palette does: "Command palette" under View, "Search the menus" under
// Help.
menuItem c(std::string id) { return {"", std::move(id), {}, false}; }
menuItem ti(std::string title, std::string id) { return {std::move(title), std::move(id), {}, false}; }
menuItem sub(std::string title, std::vector<menuItem> items) { return {std::move(title), "", std::move(items), false}; }
// Written as an entry with neither title nor command; the initialiser puts the separator there.
const menuItem S{};

// Marks the S entries at whatever depth they stand, since sub nests lists inside lists. A second
// run over the same list would change nothing.
void separators(std::vector<menuItem>& items) {
  for (menuItem& it : items) {
    // All three must be empty. A heading with an empty list, such as Download, still has its title
    // and so isn't taken for a separator.
    if (it.title.empty() && it.cmd.empty() && it.items.empty()) it.sep = true;
    separators(it.items);
  }
}

// Lays out the bar from left to right. The four lists passed in become the Table, Macros, Shell
// and Linked file submenus of Data. They share one type, so swapped arguments would still compile
// and put the entries under the wrong headings.
std::vector<menuDef> barMenus(const std::vector<menuItem>& table, const std::vector<menuItem>& macros,
                              const std::vector<menuItem>& shell, const std::vector<menuItem>& linked) {
  // The letter beside a title differs from menu to menu: File has f, so Format goes by o. A new
  // menu needs a letter not yet taken.
  return {
      {"File", 'f',
       {c("file.new"), c("file.open"), c("file.import"), S, c("file.save"), c("file.saveas"), sub("Download", {}), S,
        c("share.who"), c("share.hand"), S, c("agent.invite"), c("agent.review"), c("agent.direct"), c("agent.stop"), S,
        sub("Settings", {c("settings.decimal"), c("settings.locale"), c("settings.vim"), S, c("settings.theme"),
                         c("settings.wek_key"), S, c("settings.config_edit"), c("settings.config_reload")}),
        S, c("pipe.send_selection"), c("pipe.send_sheet"), c("pipe.quit_unsent"), c("quit")}},
      {"Edit", 'e',
       {c("edit.undo"), c("edit.redo"), S, c("edit.cut"), c("edit.copy"), c("edit.paste"),
        ti("Paste values only", "edit.paste_values"), S, ti("Fill down", "edit.fill_down"),
        ti("Fill right", "edit.fill_right"), S, c("edit.find"), c("edit.replace"), S, c("clear"), c("select.all"),
        c("goto"), S, ti("Delete row", "delete.row"), ti("Delete column", "delete.col"), c("delete.selection"), S,
        sub("Sheet", {ti("Rename", "sheet.rename"), ti("Duplicate", "sheet.duplicate"), ti("Delete", "sheet.delete"),
                      c("sheet.hide"), S, ti("Move left", "sheet.move_left"), ti("Move right", "sheet.move_right"), S,
                      c("sheet.next"), c("sheet.prev"), c("sheet.goto")})}},
      {"View", 'v',
       {sub("Freeze", {ti("No rows", "view.freeze_rows0"), ti("1 row", "view.freeze_rows1"),
                       ti("2 rows", "view.freeze_rows2"), ti("Up to current row", "view.freeze_rows_cur"), S,
                       ti("No columns", "view.freeze_cols0"), ti("1 column", "view.freeze_cols1"),
                       ti("2 columns", "view.freeze_cols2"), ti("Up to current column", "view.freeze_cols_cur")}),
        S, c("sheet.unhide"), c("nb.toc"), S, ti("Command palette", "palette"), c("help")}},
      {"Insert", 'i',
       {ti("Row above", "insert.row_above"), ti("Row below", "insert.row_below"), S, ti("Column left", "insert.col_left"),
        ti("Column right", "insert.col_right"), S, c("insert.selection"), S, ti("Sheet", "sheet.new"), S,
        c("note.edit"), c("insert.chart"), S, c("insert.checkbox"), c("insert.dropdown")}},
      {"Format", 'o',
       {sub("Number", {ti("Automatic", "format.automatic"), ti("Plain text", "format.plain_text"), S,
                       ti("Number", "format.number"), ti("Percent", "format.percent"),
                       ti("Scientific", "format.scientific"), S, ti("Accounting", "format.accounting"),
                       ti("Financial", "format.financial"), ti("Currency", "format.currency"),
                       ti("Currency rounded", "format.currency_rounded"), S, ti("Date", "format.date"),
                       ti("Time", "format.time"), ti("Date time", "format.datetime"), ti("Duration", "format.duration"),
                       S, ti("Size", "format.size")}),
        ti("Increase decimal places", "format.decimals_more"), ti("Decrease decimal places", "format.decimals_less"), S,
        ti("Bold", "format.bold"), ti("Italic", "format.italic"), ti("Underline", "format.underline"),
        ti("Strikethrough", "format.strikethrough"), S,
        sub("Alignment", {ti("Left", "format.align_left"), ti("Center", "format.align_center"),
                          ti("Right", "format.align_right"), S, ti("Top", "format.valign_top"),
                          ti("Middle", "format.valign_middle"), ti("Bottom", "format.valign_bottom")}),
        sub("Wrapping", {c("format.wrap_overflow"), c("format.wrap"), c("format.wrap_clip")}),
        sub("Borders", {ti("All", "format.borders_all"), ti("Outer", "format.borders_outer"),
                        ti("Inner", "format.borders_inner"), S, ti("Top", "format.border_top"),
                        ti("Bottom", "format.border_bottom"), ti("Left", "format.border_left"),
                        ti("Right", "format.border_right"), S, ti("None", "format.borders_clear"), S,
                        c("format.border_thin"), c("format.border_thick"), c("format.border_double"),
                        c("format.border_color")}),
        sub("Merge cells", {c("format.merge_all"), c("format.merge_horizontal"), c("format.merge_vertical"), S,
                            c("format.unmerge")}),
        S, c("column.width"), c("column.reset"), c("row.height"), c("row.fit"), S, c("table.create"), S,
        c("format.conditional"), c("format.conditional_clear"), S, ti("Clear formatting", "format.clear")}},
      {"Data", 'd',
       {sub("Sort sheet", {ti("A to Z", "data.sort_sheet_az"), ti("Z to A", "data.sort_sheet_za")}),
        sub("Sort range", {ti("A to Z by the active column", "data.sort_range_az"),
                           ti("Z to A by the active column", "data.sort_range_za"), S,
                           ti("Advanced range sorting options", "data.sort_range")}),
        S, c("data.filter"), c("data.filter_column"), c("data.filter_remove"), S, c("data.pivot"),
        c("data.pivot_edit"), c("data.frequency"), S, c("data.named_ranges"), c("data.define_name"),
        sub("Table", table), c("data.protect"), c("data.validation"), c("data.validation_clear"), S,
        sub("Formula tracing", {c("data.precedents"), c("data.dependents"), c("data.trace_list"), S,
                                c("view.trace"), c("data.evaluate")}),
        S, sub("Macros", macros), sub("Shell", shell), sub("Linked file", linked), S, c("wek.refresh")}},
      {"Help", 'h', {ti("Search the menus", "palette"), c("help"), c("help.functions"), S, c("help.about")}},
  };
}

void vimTables(tables& t) {
  // In vim these keys wait for a further key that names the register or mark. None of them is also
  // a motion or a NORMAL binding below, so a key is found in one table or the other, not both.
  t.vimPending = {{"\"", "register"}, {"m", "set a mark"}, {"'", "go to a mark's row"}, {"`", "go to a mark"}};
  // Each motion leads to the key name it is carried out as: h and left both give left, w gives
  // ctrl+right, 0 and ^ give home. Keys that stand for themselves, such as gg, are listed too,
  // because a lookup would otherwise not find them.
  for (auto [k, as] : std::initializer_list<std::pair<const char*, const char*>>{
           {"h", "left"}, {"left", "left"}, {"j", "down"}, {"down", "down"}, {"k", "up"}, {"up", "up"},
           {"l", "right"}, {"right", "right"}, {"w", "ctrl+right"}, {"ctrl+right", "ctrl+right"},
           {"b", "ctrl+left"}, {"ctrl+left", "ctrl+left"}, {"ctrl+up", "ctrl+up"}, {"ctrl+down", "ctrl+down"},
           {"pgup", "pgup"}, {"pgdown", "pgdown"}, {"home", "home"}, {"end", "end"}, {"ctrl+home", "ctrl+home"},
           {"ctrl+end", "ctrl+end"}, {"0", "home"}, {"^", "home"}, {"$", "$"}, {"gg", "gg"}, {"G", "G"},
           {"H", "H"}, {"M", "M"}, {"L", "L"}, {"ctrl+d", "ctrl+d"}, {"ctrl+u", "ctrl+u"}})
    t.vimMotions[k] = as;
  // A subset of the motions above. Jumps made by searching are marked on their bindings instead,
  // through the jump flag.
  t.vimJumps = {"gg", "G", "H", "M", "L"};
  // Leaves the change, cut, yank and jump flags alone; chg and the assignments after the table set
  // those.
  auto b = [](std::string id, vimSpan span, std::string label, bool own) {
    return vimBinding{std::move(id), span, std::move(label), own};
  };
  // Works on its own copy and returns it, so it can wrap a binding right inside the table. The
  // second argument marks the binding as a cut as well: x, s, dd, cc and S pass true, while i and
  // p don't.
  auto chg = [](vimBinding v, bool cut = false) {
    v.change = true;
    v.cut = cut;
    return v;
  };
  // Undo, redo and the repeat key stand without chg, as do the selection, search and sheet keys,
  // so none of these carries the change mark. The assignment replaces the whole map, so single
  // entries have to be added after it.
  t.vimNormal = {
      {"i", chg(b("edit", SpanEach, "Edit the cell, caret at the start", true))},
      {"a", chg(b("edit", SpanOnce, "", false))},
      {"=", chg(b("", SpanEach, "Start a formula", true))},
      {"o", chg(b("row.open_below", SpanOnce, "", false))},
      {"O", chg(b("row.open_above", SpanOnce, "", false))},
      {"x", chg(b("clear", SpanEach, "Clear the cell, keeping a copy", true), true)},
      {"s", chg(b("", SpanEach, "Clear the cell and start typing", true), true)},
      {"dd", chg(b("row.cut", SpanRows, "", false), true)},
      {"cc", chg(b("", SpanEach, "Clear the row and start typing", true), true)},
      {"S", chg(b("", SpanEach, "Clear the row and start typing", true), true)},
      {"p", chg(b("row.paste_below", SpanEach, "Paste rows below, or cells here", true))},
      {"P", chg(b("row.paste_above", SpanEach, "Paste rows above, or cells here", true))},
      {".", b("", SpanEach, "Repeat the last change", false)},
      {"u", b("edit.undo", SpanEach, "", false)},
      {"ctrl+r", b("edit.redo", SpanEach, "", false)},
      {"v", b("", SpanEach, "Select cells (VISUAL)", true)},
      {"V", b("", SpanEach, "Select rows (VISUAL)", true)},
      {"/", b("edit.find", SpanOnce, "", false)},
      {"n", b("edit.find_next", SpanEach, "", false)},
      {"N", b("edit.find_prev", SpanEach, "", false)},
      {":", b("vim.command", SpanOnce, "", false)},
      {"gt", b("sheet.next", SpanEach, "", false)},
      {"gT", b("sheet.prev", SpanEach, "", false)},
  };
  // Stands apart because the yank flag has no helper like chg. It covers rows, as dd does, but is
  // marked neither as a change nor as a cut.
  t.vimNormal["yy"] = b("row.yank", SpanRows, "", false);
  t.vimNormal["yy"].yank = true;
  // The subscript would quietly insert an empty binding for a key missing from the table; these
  // three are defined above.
  for (const char* k : {"/", "n", "N"}) t.vimNormal[k].jump = true;
  // Built once and entered twice, so that d and x stay the same cut in VISUAL.
  vimBinding cut = b("", SpanEach, "Delete the selection, keeping a copy", true);
  cut.cut = true;
  vimBinding yank = b("", SpanEach, "Copy the selection", true);
  yank.yank = true;
  t.vimVisual = {{":", b("vim.command", SpanOnce, "", false)},
                 {"d", cut},
                 {"x", cut},
                 {"y", yank},
                 {"p", b("edit.paste", SpanEach, "Paste over the selection", true)},
                 {"o", b("", SpanEach, "Go to the other corner", true)},
                 {"v", b("", SpanEach, "Select cells, or back to NORMAL", true)},
                 {"V", b("", SpanEach, "Select rows, or back to NORMAL", true)}};
  // The order of the NORMAL keys, held apart from the bindings. It names the 24 keys of vimNormal
  // once each, yy included, so a key added there needs a place here too.
  t.vimOrder = {"i", "a", "=", "o", "O", "x", "s", "dd", "cc", "S", "yy", "p",
                "P", ".", "u", "ctrl+r", "v", "V", "/", "n", "N", ":", "gt", "gT"};
}

// Fills one value from top to bottom and returns it for pkg to keep. Some steps lean on earlier
// ones: withClip copies clipItems, and the separator walk needs the finished menus.
tables build() {
  tables t;
  // The registry's own key rows.
  t.keyMap = {{"ctrl+/", "help"},    {"enter", "edit"},          {"f2", "edit"},
              {"f5", "goto"},        {"ctrl+g", "goto"},         {"delete", "clear"},
              {"backspace", "clear"}, {"esc", "select.none"},    {"ctrl+a", "select.all"},
              {"ctrl+space", "select.columns"}, {"shift+space", "select.rows"}, {"ctrl+s", "file.save"},
              {"ctrl+o", "file.open"}, {"ctrl+q", "quit"}};

  using K = value::FormatKind;
  // The number after each kind is the count of decimals its example shows: 2 for 1,000.12, 1 for
  // 1.6 kB, 0 for $1,000. Currency and Currency rounded share a kind, and their formats differ
  // just in that number. The dates in the texts agree with sampleDate below, so the two should
  // change together.
  t.numberFormats = {
      {"format.automatic", "Automatic", {K::Auto, 0, ""}, "Show numbers as typed, or as formulas infer"},
      {"format.plain_text", "Plain text", {K::Text, 0, ""}, "Keep entries exactly as typed, even numbers and formulas"},
      {"format.number", "Number", {K::Number, 2, ""}, "Number with thousands separators: 1,000.12"},
      {"format.percent", "Percent", {K::Percent, 2, ""}, "Percent: 10.12%"},
      {"format.scientific", "Scientific", {K::Scientific, 2, ""}, "Scientific notation: 1.01E+03"},
      {"format.accounting", "Accounting", {K::Accounting, 2, ""},
       "Accounting, $ at the left and negatives in parentheses: $ (1,000.12)"},
      {"format.financial", "Financial", {K::Financial, 2, ""}, "Financial, negatives in parentheses: (1,000.12)"},
      {"format.currency", "Currency", {K::Currency, 2, ""}, "Currency: $1,000.12"},
      {"format.currency_rounded", "Currency rounded", {K::Currency, 0, ""}, "Currency without cents: $1,000"},
      {"format.date", "Date", {K::Date, 0, ""}, "Date: 9/26/2026"},
      {"format.time", "Time", {K::Time, 0, ""}, "Time: 3:59:00 PM"},
      {"format.datetime", "Date time", {K::DateTime, 0, ""}, "Date and time: 9/26/2026 15:59:00"},
      {"format.duration", "Duration", {K::Duration, 0, ""}, "Elapsed hours, minutes and seconds: 24:01:00"},
      {"format.size", "Size", {K::Size, 1, ""}, "A count of bytes, as nushell shows file sizes: 1.6 kB"},
  };

  // On a US layout Shift+5 types %, so one key press can be named by its symbol or by its digit.
  // Both symbol spellings lead to the digit one.
  t.keyAliases["alt+%"] = t.keyAliases["alt+shift+%"] = "alt+shift+5";
  // The two strings run in step: ^ is at index 4 and so is 6, which gives alt+shift+6. They must
  // stay equally long, as the loop takes its bound from the first and reads both. The % is left
  // out because the line above has dealt with it.
  std::string_view altSyms = "!@#$^&", altDigits = "123467";
  for (std::size_t i = 0; i < altSyms.size(); ++i) {
    std::string to = std::string("alt+shift+") + altDigits[i];
    // Entered with and without shift, so that either name for the press finds the same digit key.
    t.keyAliases[std::string("alt+") + altSyms[i]] = to;
    t.keyAliases[std::string("alt+shift+") + altSyms[i]] = to;
  }
  // No symbol is skipped here, so the digit is the index plus one: % at index 4 gives
  // ctrl+shift+5. A symbol put in the middle would shift the digits of those after it.
  std::string_view ctrlSyms = "!@#$%^";
  for (std::size_t i = 0; i < ctrlSyms.size(); ++i) {
    std::string to = "ctrl+shift+" + std::to_string(i + 1);
    t.keyAliases[std::string("ctrl+") + ctrlSyms[i]] = to;
    t.keyAliases[std::string("ctrl+shift+") + ctrlSyms[i]] = to;
  }
  // In ASCII a small letter lies 32 above its capital: L is 76 and l is 108, so ctrl+L becomes
  // ctrl+shift+l.
  for (char ch : {'L', 'E', 'R'}) t.keyAliases[std::string("ctrl+") + ch] = std::string("ctrl+shift+") + char(ch + 32);

  // The first of the month plus 25 days is the 9/26/2026 that the format texts show.
  t.sampleDate = numfmt::DateSerial(2026, 9, 1) + 25;

  // Must be filled before the three menus below, which each start with a copy of it.
  t.clipItems = {c("edit.cut"), c("edit.copy"), c("edit.paste")};
  // Reads clipItems at the moment of the call and returns a new list, so a later change to
  // clipItems doesn't reach a menu already built.
  auto withClip = [&](std::vector<menuItem> rest) {
    std::vector<menuItem> out = t.clipItems;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  // Paste values only comes first, with no separator, and so joins the clipboard entries. The
  // column and row menus open with S instead, which sets the clipboard entries apart.
  t.cellMenu = withClip({ti("Paste values only", "edit.paste_values"), S, ti("Insert row above", "insert.row_above"),
                         ti("Insert row below", "insert.row_below"), ti("Insert column left", "insert.col_left"),
                         ti("Insert column right", "insert.col_right"), S, ti("Delete row", "delete.row"),
                         ti("Delete column", "delete.col"), S, c("clear"), S, ti("Insert note", "note.edit"),
                         ti("Delete notes", "note.delete"), ti("Protect range", "data.protect_range")});
  // The sort entries go by c here, although the bar gives the same commands short titles: "A to Z"
  // makes sense under the Sort sheet heading but not in a flat menu.
  t.columnMenu = withClip({S, ti("Insert column left", "insert.col_left"), ti("Insert column right", "insert.col_right"),
                           S, ti("Delete column", "delete.col"), c("clear"), S, ti("Resize column", "column.width"),
                           c("column.reset"), S, c("data.sort_sheet_az"), c("data.sort_sheet_za"), S,
                           c("data.filter"), c("data.filter_remove")});
  t.rowMenu = withClip({S, ti("Insert row above", "insert.row_above"), ti("Insert row below", "insert.row_below"), S,
                        ti("Delete row", "delete.row"), c("clear"), S, ti("Resize row", "row.height"),
                        c("row.fit")});
  t.outputSheetCommands = {"insert.chart", "data.pivot", "data.frequency"};
  // Plain enter has no row here, just its shift, ctrl and alt forms, so this table leaves it free.
  t.notebookEditKeys = {{"esc", "nb.command_mode"}, {"shift+enter", "nb.run_next"}, {"ctrl+enter", "nb.run"},
                        {"alt+enter", "nb.run_insert"}, {"f1", "nb.word_help"}};
  // Matches a whole name: eight digits, a dash, six digits, optionally a dash and a number, then
  // .qel. For 12345678-123456-2.qel the first group is 123456 and the second is 2; without the
  // last number the second group takes no part in the match. RE2 objects can't be copied, so the
  // table holds a shared pointer.
  t.recoveryName = std::make_shared<const re2::RE2>(R"(^[0-9]{8}-([0-9]{6})(?:-([0-9]+))?\.qel$)");
  // The lists go in the order barMenus takes them: table, macros, shell, linked file.
  t.barMenuDefs = barMenus(
      {c("data.tables"), S, c("table.rename"), c("table.resize"), S, c("table.banded"), c("table.header"), S,
       c("table.remove")},
      {c("macro.record"), c("macro.record_relative"), c("macro.stop"), c("macro.discard"), S, c("macro.run"),
       c("macro.manage"), c("macro.new")},
      {c("nb.open"), S, c("nb.run"), c("nb.run_next"), c("nb.run_all"), c("nb.run_above"), c("nb.run_below"),
       c("nb.stream"), c("nb.stop"), S, c("nb.insert_above"), c("nb.insert_below"), c("nb.delete"), c("nb.move_up"),
       c("nb.move_down"), S, c("nb.to_code"), c("nb.to_note"), c("nb.name"), S, c("nb.copy"), c("nb.cut"),
       c("nb.paste"), c("nb.paste_above"), S, c("nb.toggle_output"), c("nb.toggle_whole"), c("nb.open_output"),
       c("nb.clear_output"), c("nb.send"), S, c("nb.goto"), c("nb.toc"), S, c("nb.clear_outputs"), c("nb.restart"),
       c("nb.reactive"), S, c("region.freeze"), c("region.delete")},
      {c("data.link"), c("data.link_source"), S, c("data.link_follow"), c("data.link_reload"), c("data.link_rows"), S,
       c("data.unlink"), S, c("data.source_all"), c("data.source_reload")});
  // Each list needs its own walk, as the menus hold copies of their entries. The walk comes before
  // RegisterFeatures, so an entry that a feature adds isn't covered and has to bring its separator
  // ready-made.
  for (auto* list : {&t.clipItems, &t.cellMenu, &t.columnMenu, &t.rowMenu}) separators(*list);
  for (menuDef& d : t.barMenuDefs) separators(d.items);
  t.tabHits = {{1, 15}, {2, 16}, {3, 17}, {4, 18}};
  vimTables(t);

  // Comes last because the assignments above replace whole tables: anything a feature had added
  // earlier would be lost.
  RegisterFeatures(t);
  return t;
}

}  // namespace

// Two commands under one id would leave it open which of them a key or menu entry means, so a
// duplicate ends the program with its id on stderr instead of replacing or dropping one.
void tables::add(command c) {
  if (commands.contains(c.id)) {
    std::fprintf(stderr, "duplicate command %s\n", c.id.c_str());
    std::abort();
  }
  // The map key is a separate copy, since the command that moves in keeps its own id.
  std::string id = c.id;
  commands.emplace(std::move(id), std::move(c));
}

// Builds a command from its parts and hands it to the other add, which checks for duplicates.
// Returns the stored command rather than the local one, so the caller can set further fields on
// it.
command& tables::add(std::string id, std::string title, std::string desc, macroUse macro,
                     std::function<tui::Cmd(Model&)> run) {
  command c;
  // Copied rather than moved, because the lookup at the end still needs id after c has been moved
  // away.
  c.id = id;
  c.title = std::move(title);
  c.desc = std::move(desc);
  c.macro = macro;
  c.run = std::move(run);
  add(std::move(c));
  return commands.find(id)->second;
}

// Gives null for an unknown id, so callers must check. The pointer leads into the table itself;
// nothing is copied.
const command* tables::find(std::string_view id) const {
  auto it = commands.find(id);
  return it == commands.end() ? nullptr : &it->second;
}

// Builds the tables on the first call and returns the same object from then on; C++ runs the
// initialiser once even if several threads arrive together. Code that runs inside build, features
// included, must not call pkg, since entering the initialiser again is undefined behaviour. It
// works on the tables passed to it instead.
const tables& pkg() {
  static const tables t = build();
  return t;
}

}  // namespace qel::ui
