// The import road of the full-screen program: File > Import's picker of files, the place question, the job and its
// cancelling, the table picker of databases, and the placing of what was read.

#include "ui/files/importcmds.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/ctx.h"
#include "confine/confine.h"
#include "locale/locale.h"
#include "telemetry/telemetry.h"
#include "base/text.h"
#include "ui/commands.h"
#include "ui/files/download.h"
#include "ui/files/files.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/files/pipecmds.h"
#include "ui/saving.h"
#include "ui/sheetlist.h"

namespace qel::ui {

namespace {

// Every format of the table that can import, in its order.
std::vector<fileio::Kind> importKinds() {
  std::vector<fileio::Kind> out;
  for (fileio::Kind k : fileio::Kinds())
    if (k.CanImport()) out.push_back(k);
  return out;
}

// "a, b or c" (last is " or " or " and ").
std::string joinLast(const std::vector<std::string>& parts, std::string_view last) {
  // Each separator goes in front of its part, so one part alone gets none, two give "a or b", and
  // only the part at the last index takes the closing word.
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? std::string(last) : std::string(", ");
    out += parts[i];
  }
  return out;
}

std::string lower(std::string s) {
  // The cast matters: `std::tolower` is undefined for a negative value, and a plain char holding a
  // byte above 127 may be negative.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The import as the transfer widget runs it: the file read with the job's stop token and progress record.
transfer::Importer fileImporter(std::string resolved) {
  // The path is moved into the returned function, so the job owns its copy and does not depend on
  // anything in startImport, which has returned by the time a later run reads it.
  return [resolved = std::move(resolved)](std::stop_token st, const transfer::Options& o)
             -> qel::Result<transfer::Result> {
    Ctx ctx = telemetry::WithParent(Ctx{}, o.Parent);
    ctx.stop = std::move(st);
    fileio::Options fo;
    fo.Table = o.Table;
    fo.Query = o.Query;
    fo.Progress = o.Progress.get();
    fo.MaxCells = o.MaxCells;
    fo.Locale = o.Locale;
    // The path is examined before the import reads it. `stat` follows links, so a link to a
    // regular file counts as regular, while a FIFO sets `once`; if `stat` fails, `once` stays
    // false. handleImported uses the flag to decide whether the result counts as unsaved.
    struct stat at{};
    const bool once = ::stat(resolved.c_str(), &at) == 0 && !S_ISREG(at.st_mode);
    auto r = fileio::Import(ctx, resolved, fo);
    if (!r) return std::unexpected(std::move(r.error()));
    return transfer::Result{r->Book, r->Sheet, std::string(r->Kind.String()), r->Rows, r->Notes, once};
  };
}

// A fresh program's workbook: nothing in it that an import in its place could lose.
bool blank(const Model& m) {
  // All of these must hold: no unsaved change, no file name, no earlier import as source, and a
  // single sheet with neither cells in use nor charts. askImportPlace skips its question when this
  // is true, so loosening a test here would let an import replace work without asking.
  sheet::Workbook* wb = m.book();
  if (m.changed || !m.filename.empty() || !m.xfer.Source.empty() || !wb) return false;
  std::vector<sheet::Sheet*> all = wb->Sheets();
  return all.size() == 1 && !all.front()->UsedRange() && all.front()->charts().empty();
}

std::string tableDetail(const fileio::TableInfo& t) {
  std::string d = t.View ? "view, " : "";
  d += transfer::RowsText(t.Rows) + ", ";
  d += t.Cols.size() == 1 ? std::string("1 column") : std::to_string(t.Cols.size()) + " columns";
  return d;
}

}  // namespace

// Built from the format table at each call, so a format that gains import shows up in the
// command's help without an edit here.
std::string importNouns() {
  std::vector<std::string> parts;
  for (fileio::Kind k : importKinds()) parts.emplace_back(k.Noun());
  return joinLast(parts, " or ");
}

std::string importExts() {
  std::vector<std::string> parts;
  for (fileio::Kind k : importKinds()) parts.emplace_back(k.Ext());
  return joinLast(parts, " and ") + " files";
}

// Gives the names in display order and, beside them, the sizes keyed by name. With a root set, the
// folder must resolve inside it through confine; with an empty root it is opened as given. A
// folder that can't be resolved or opened gives empty lists, which the caller sees just like a
// folder with nothing to import.
std::pair<std::vector<std::string>, std::map<std::string, std::int64_t>> importable(const std::string& root,
                                                                                    const std::string& folder) {
  std::pair<std::vector<std::string>, std::map<std::string, std::int64_t>> out;
  std::string dir = folder;
  if (!root.empty()) {
    auto r = confine::New(root);
    auto p = r ? r->Resolve(folder) : qel::Result<std::string>(std::unexpected(r.error()));
    if (!p) return out;
    dir = *p;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The dot test drops hidden files as well as "." and "..", and the name tests come first so
    // that only files of a known kind cost an `lstat`.
    if (name.empty() || name[0] == '.' || !fileio::KindOf(name).second) continue;
    struct stat st{};
    // lstat: a link is not listed, whatever it points at.
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.first.push_back(name);
    out.second[name] = std::int64_t(st.st_size);
  }
  ::closedir(d);
  // Lower case serves only for comparing; the names keep their own case, as they are also the keys
  // of the size map and what gets imported.
  std::sort(out.first.begin(), out.first.end(),
            [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  return out;
}

// Units are decimal, in steps of 1000: 999 gives "999 B", 45200 gives "45 KB" and 2340000 gives
// "2.3 MB".
std::string fileSize(std::int64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  if (n < 1000000) return fmt::format("{:.0f} KB", double(n) / 1e3);
  if (n < 1000000000) return fmt::format("{:.1f} MB", double(n) / 1e6);
  return fmt::format("{:.1f} GB", double(n) / 1e9);
}

// A name that `fileio::TableName` would leave as it is goes in bare. Any other is put in double
// quotes with each inner quote doubled, so a"b becomes "a""b".
std::string quoteSQL(std::string_view name) {
  if (fileio::TableName(name) == name) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// From three sheets on, only the count and the two ends are named, which keeps the note short:
// sheets A, B and C give "3 sheets, A to C".
std::string sheetList(const std::vector<sheet::Sheet*>& sheets) {
  if (sheets.empty()) return "";
  if (sheets.size() == 1) return sheets[0]->Name();
  if (sheets.size() == 2) return sheets[0]->Name() + " and " + sheets[1]->Name();
  return transfer::Thousands(std::int64_t(sheets.size())) + " sheets, " + sheets.front()->Name() + " to " +
         sheets.back()->Name();
}

// The text starts with "; " when there is anything to tell and is empty otherwise, so placeImport
// can append it to its note as it stands. A removed chart is shown with its old range, a surviving
// one with its present range.
std::string chartFates(const std::vector<sheet::ChartFate>& fates) {
  std::vector<std::string> removed, kept;
  for (const sheet::ChartFate& f : fates) {
    if (f.Removed) removed.push_back(f.Name + " (" + f.Was.String() + ")");
    else if (f.Now == f.Was) kept.push_back(f.Name + " kept on " + f.Now.String());
    else kept.push_back(f.Name + " re-pointed to " + f.Now.String());
  }
  std::string out;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& t : v) s += (s.empty() ? "" : ", ") + t;
    return s;
  };
  if (!removed.empty()) out += "; removed charts: " + join(removed);
  if (!kept.empty()) out += "; charts: " + join(kept);
  return out;
}

tui::Cmd openImport(Model& m) {
  auto [names, sizes] = importable(m.root, ".");
  // A first pass finds the longest label, so that the second can pad each to that width and the
  // sizes line up in a column.
  std::size_t w = 0;
  for (const std::string& n : names) w = std::max(w, fileio::KindOf(n).first.Label().size());
  std::vector<picker::Item> items;
  for (const std::string& n : names) {
    std::string label(fileio::KindOf(n).first.Label());
    std::string lowLabel = label;
    if (!lowLabel.empty()) lowLabel[0] = char(std::tolower(static_cast<unsigned char>(lowLabel[0])));
    picker::Item it;
    it.Title = n;
    it.Name = int(n.size());
    auto sz = sizes.find(n);
    it.Detail = sz != sizes.end() ? fmt::format("{:<{}} {:>6}", label, w, fileSize(sz->second)) : label;
    it.Desc = "Import " + n + ", " + lowLabel + (sz != sizes.end() ? ", " + fileSize(sz->second) : "");
    Model* mp = &m;
    it.Pick = [mp, n] {
      // The file picker is closed before the place question, which may open a picker of its own.
      closeOverlay(*mp, mp->entry, mp->mode_);
      return askImportPlace(*mp, n);
    };
    items.push_back(std::move(it));
  }
  picker::Picker& p = openPicker(m, "Import", "Type to filter, or a path", 72, std::move(items));
  p.Action = "import";
  picker::Picker* pp = &p;
  Model* mp = &m;
  p.Enter = [mp, pp](std::string_view typed) -> std::pair<tui::Cmd, bool> {
    std::string text = std::string(TrimSpace(typed));
    bool separator = text.find('/') != std::string::npos;
    // Returning false means the typed text was not taken as a path. Text with a slash is a path
    // even while rows match; text without one is a path only when the filter leaves no row, so
    // "sales" with matching rows is not taken.
    if (text.empty() || (!separator && !pp->Shown().empty())) return {{}, false};
    Model& m = *mp;
    closeOverlay(m, m.entry, m.mode_);
    // The rows have passed importable's test of kind, but typed text has not, so it is tested here
    // before any job starts.
    if (!fileio::KindOf(text).second) {
      m.fail(fmt::format("Can't import {}: qel imports {}", text, importExts()));
      return {{}, true};
    }
    return {askImportPlace(m, text), true};
  };
  return {};
}

// The place runs through the whole import as a number: 0 replaces the spreadsheet, 1 inserts after
// the current sheet, 2 replaces the current sheet. placeImport acts on 1 and 2, and handleImported
// does the rest itself.
tui::Cmd askImportPlace(Model& m, std::string name) {
  if (blank(m)) return startImport(m, std::move(name), 0);
  std::string base = shownName(name);
  bool sheets = fileio::ExportKindOf(name).first.HoldsSheets();
  std::string cur = m.sheet->Name();
  Model* mp = &m;
  // Makes the action of one row. Name and place are captured by value because the action runs
  // after this function has returned.
  auto pick = [mp, name](transfer::Place place) {
    return [mp, name, place] {
      closeOverlay(*mp, mp->entry, mp->mode_);
      return startImport(*mp, name, place);
    };
  };
  std::vector<picker::Item> items;
  auto add = [&](std::string title, std::string detail, std::string desc, std::function<tui::Cmd()> run) {
    picker::Item it;
    it.Title = std::move(title);
    it.Name = int(it.Title.size());
    it.Detail = std::move(detail);
    it.Desc = std::move(desc);
    it.Pick = std::move(run);
    items.push_back(std::move(it));
  };
  add(sheets ? "Insert new sheets" : "Insert new sheet", "after " + cur,
      sheets ? "Add " + base + " as new sheets" : "Add " + base + " as a new sheet", pick(1));
  // Replacing swaps one sheet for one sheet, so the row is left out for kinds that can hold
  // several.
  if (!sheets) {
    bool charts = !m.sheet->charts().empty();
    add("Replace current sheet", cur,
        "Put " + base + " in place of " + cur + (charts ? ", keeping its name and charts" : ", keeping its name"),
        pick(2));
  }
  // This row starts no import job: linkFile hands a link to the callback, which puts it in a new
  // sheet.
  add("Follow the file", "live, in a new sheet",
      "Add " + base + " as a new sheet linked to the file, following it as it grows or is rewritten", [mp, name] {
        closeOverlay(*mp, mp->entry, mp->mode_);
        linkFile(*mp, name, [](Model& m, sheet::LinkSource link) -> tui::Cmd {
          followInNewSheet(m, link);
          return {};
        });
        return tui::Cmd{};
      });
  add("Replace spreadsheet", m.changed ? "unsaved changes" : "open it instead",
      "Open " + base + " instead, as File > Open does", [mp, name] {
        closeOverlay(*mp, mp->entry, mp->mode_);
        return confirmImport(*mp, name);
      });
  picker::Picker& p = openPicker(m, "Import " + base, "Import location", 60, std::move(items));
  p.Action = "import";
  return {};
}

// Starts at once if nothing is unsaved or the caller says the changes were already given up.
// Otherwise the job starts only from the Import answer, whose action holds its own copies of name
// and options; Cancel does nothing.
tui::Cmd confirmImport(Model& m, std::string name, transfer::Options opts, bool discarded) {
  if (!m.changed || discarded) return startImport(m, std::move(name), 0, std::move(opts));
  ask(m, m.mode_, "Importing replaces this spreadsheet, which has unsaved changes.", true, "",
        {{"enter", "Import",
          [name, opts](Model& m) { return startImport(m, name, 0, opts); }},
         {"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }}});
  return {};
}

// The imports from the pickers, from the prompt and from startup all pass through here. The name
// goes to the transfer as it was given, for messages and a possible second round, while the reader
// gets the resolved path. No job starts if the path doesn't resolve.
tui::Cmd startImport(Model& m, std::string name, transfer::Place place, transfer::Options opts) {
  m.note.clear();
  auto resolved = m.path("import", name);
  if (!resolved) return {};
  // A locale set by the caller wins; otherwise the open workbook's setting decides, with null
  // passed on when there is no workbook.
  if (!opts.Locale) opts.Locale = &locale::Effective(m.book() ? m.book()->settings().locale : nullptr);
  opts.Parent = telemetry::ParentOf(m.spans.get());
  return m.xfer.Start(std::move(name), place, std::move(opts), fileImporter(*resolved));
}

tui::Cmd startupCmd(Model& m) {
  if (m.xfer.Startup.empty()) return {};
  // The path is taken out and the field cleared, since a moved-from string has no specified
  // content; a second call then finds it empty and does nothing.
  std::string p = std::move(m.xfer.Startup);
  m.xfer.Startup.clear();
  return startImport(m, std::move(p), 0);
}

// While a job runs, keys, pastes and mouse events are swallowed here so that the workbook can't be
// edited under it; only Esc or a click on row 2 has an effect, cancelling the job. Other messages
// return false, which lets the transfer's own ticks and result reach handleTransfer.
bool importing(Model& m, const tui::Msg& msg) {
  if (!m.xfer.Busy()) return false;
  if (msg.Is<tui::PasteMsg>()) return true;
  if (auto* c = msg.As<tui::MouseClickMsg>()) {
    if (c->Y == 2) cancelImport(m);
    return true;
  }
  if (auto* k = msg.As<tui::KeyPressMsg>()) {
    if (k->String() == "esc") cancelImport(m);
    return true;
  }
  return msg.Is<tui::MouseMotionMsg>() || msg.Is<tui::MouseReleaseMsg>() || msg.Is<tui::MouseWheelMsg>();
}

void cancelImport(Model& m) {
  std::string name = m.xfer.Cancel();
  m.note = "Import of " + shownName(name) + " cancelled";
}

// The return value says whether the message was taken. When Update reports a finished import, the
// command from handleImported takes the place of Update's own.
bool handleTransfer(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (auto* e = msg.As<exportedMsg>()) {
    handleExported(m, *e);
    return true;
  }
  if (!msg.Is<transfer::TickMsg>() && !msg.Is<transfer::ImportedMsg>()) return false;
  transfer::Transfer::Outcome out = m.xfer.Update(msg);
  cmd = std::move(out.Cmd);
  if (out.Done) cmd = handleImported(m, *out.Done);
  return true;
}

tui::Cmd handleImported(Model& m, const transfer::ImportedMsg& done) {
  // A copy, because `done` is const and placeImport takes the message by non-const reference.
  transfer::ImportedMsg msg = done;
  std::string base = shownName(msg.Name);
  if (msg.Err) {
    // Cancelling arrives as an error too, so it is sorted out first and gets a plain note, the
    // same one cancelImport writes.
    if (Is(*msg.Err, kCanceled)) {
      m.note = "Import of " + base + " cancelled";
      return {};
    }
    // A file whose table must be chosen also comes back as an error, carrying its tables. The
    // picker then starts a second import with the same name and place, this time with a table or a
    // query set.
    if (const auto* need = Detail<fileio::NeedTable>(*msg.Err)) {
      openTablePicker(m, msg.Name, need->Tables, msg.Place);
      return {};
    }
    m.fail(fmt::format("Couldn't import {}: {}", base, msg.Err->Message()));
    return {};
  }
  if (!msg.Res) return {};
  if (msg.Stream) {
    streamed(m, *msg.Res);
    return m.term.notify("Read standard input");
  }
  // For a table orders in a file shown as shop.db, the label is "orders from shop.db".
  std::string label = !msg.Opt.Table.empty()   ? msg.Opt.Table + " from " + base
                      : !msg.Opt.Query.empty() ? "the query from " + base
                                               : base;
  if (placeImport(m, label, msg)) return m.term.notify("Imported " + label);
  const transfer::Result& r = *msg.Res;
  // The pointer is to the sheet but shares ownership of the book, so holding the sheet keeps the
  // whole workbook alive. Recording the source below also stops blank from taking this book for a
  // fresh one.
  reset(m, std::shared_ptr<sheet::Sheet>(r.Book, r.Sheet), "");
  m.xfer.Source = msg.Name;
  m.xfer.Kind = r.Kind;
  // A table from a FIFO exists nowhere else now, as one from standard input: it is unsaved work.
  if (r.Once) {
    // With this set, confirmImport asks before a later import replaces the book.
    m.changed = true;
    m.saved = -1;
  }
  m.note = "Imported " + label + " (" + transfer::RowsText(r.Rows) + ")";
  for (const std::string& n : r.Notes) m.note += "; " + n;
  return m.term.notify("Imported " + label);
}

void openTablePicker(Model& m, std::string name, const std::vector<fileio::TableInfo>& tables,
                     transfer::Place place) {
  Model* mp = &m;
  std::vector<picker::Item> items;
  for (const fileio::TableInfo& t : tables) {
    picker::Item it;
    it.Title = t.Name;
    it.Name = int(t.Name.size());
    it.Detail = tableDetail(t);
    std::string cols;
    for (const std::string& c : t.Cols) cols += (cols.empty() ? "" : ", ") + c;
    it.Desc = "Import " + t.Name + ": " + cols;
    // The table name is copied into the action, as `tables` refers to data inside the error
    // message, which is gone once handleImported returns.
    it.Pick = [mp, name, place, table = t.Name] {
      closeOverlay(*mp, mp->entry, mp->mode_);
      transfer::Options o;
      o.Table = table;
      return startImport(*mp, name, place, o);
    };
    items.push_back(std::move(it));
  }
  picker::Item q;
  q.Title = "Run a query";
  q.Name = int(q.Title.size());
  q.Detail = "SELECT …";
  q.Desc = "Type a SQL query and import its results";
  // The prompt opens with a query on the first table, or on the word "table" when the list is
  // empty.
  std::string first = tables.empty() ? std::string("table") : tables.front().Name;
  q.Pick = [mp, name, place, first] {
    closeOverlay(*mp, mp->entry, mp->mode_);
    ui::prompt& p = openText(*mp, mp->mode_, mp->entry, "SQL query:", "SELECT * FROM " + quoteSQL(first),
                             [name, place](Model& m, std::string text) -> tui::Cmd {
                               // An empty query starts nothing; without this the import would run
                               // with neither table nor query and could only ask again.
                               if (text.empty()) return {};
                               transfer::Options o;
                               o.Query = std::move(text);
                               return startImport(m, name, place, o);
                             });
    p.indicator = "SQL";
    return tui::Cmd{};
  };
  items.push_back(std::move(q));
  picker::Picker& p = openPicker(m, "Import from " + shownName(name), "Type to filter tables", 72, std::move(items));
  p.Action = "import";
}

bool placeImport(Model& m, const std::string& label, transfer::ImportedMsg& msg) {
  if (msg.Place != 1 && msg.Place != 2) return false;
  transfer::Result& r = *msg.Res;
  sheet::Workbook* wb = m.book();
  std::string undo = "import " + baseName(msg.Name);
  // Taken before the workbook changes, because afterSheetsChange needs the position the current
  // sheet had. With that sheet at index 2, the new ones go in from index 3.
  std::int64_t oldPos = wb->Index(m.sheet);
  std::string note;
  if (msg.Place == 1) {
    sheet::Sheet* active = r.Sheet;
    auto ins = wb->InsertBook(*r.Book, oldPos + 1, undo);
    if (!ins) {
      m.fail(ins.error().Message());
      return true;
    }
    // Shows the imported book's active sheet unless it is missing or hidden, then the first
    // inserted sheet, and stays on the current one if none was inserted.
    sheet::Sheet* show = active && !active->Hidden() ? active : ins->Sheets.empty() ? m.sheet : ins->Sheets.front();
    afterSheetsChange(m, show, oldPos);
    note = "Imported " + label + " as " + sheetList(ins->Sheets) + " (" + transfer::RowsText(r.Rows) + ")";
    if (ins->NamesLeft > 0)
      note += "; " + (ins->NamesLeft == 1 ? std::string("1 named range")
                                          : transfer::Thousands(ins->NamesLeft) + " named ranges") +
              " left out, their names taken";
  } else {
    sheet::Sheet* old = m.sheet;
    auto fates = wb->ReplaceSheet(old, r.Sheet, undo);
    if (!fates) {
      m.fail(fates.error().Message());
      return true;
    }
    // The imported sheet now stands where `old` stood, so it is the one to show, and its name is
    // read only after the swap.
    afterSheetsChange(m, r.Sheet, oldPos);
    note = "Imported " + label + " into " + r.Sheet->Name() + " (" + transfer::RowsText(r.Rows) + ")" + chartFates(*fates);
  }
  // Reached only after an insert or replacement has gone through; the error branches return
  // earlier and leave this flag as it was.
  m.changed = true;
  for (const std::string& n : r.Notes) note += "; " + n;
  m.note = note;
  return true;
}

void registerImport(registry& t) {
  t.add("file.import", "Import",
        "Import a " + importNouns() + " file as new sheets, or in place of this sheet or spreadsheet", 2,
        [](Model& m) { return openImport(m); });
}

}  // namespace qel::ui
