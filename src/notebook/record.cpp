// The notebook keys of a sheet's record in the workbook file ("tab", "reactive", "notebookCells"), and the
// conversion of an older file's shell-command regions into notebook cells once the whole file is read.

#include <algorithm>

#include "base/numtext.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "formula/ref.h"
#include "notebook/book_internal.h"
#include "notebook/scan_internal.h"
#include "qjson/qjson.h"
#include "sheet/filerecord.h"
#include "sheet/formulaops.h"
#include "sheet/regions/regions.h"

namespace qel::notebook {

namespace {

bool bareSheet(std::string_view s) { return std::all_of(s.begin(), s.end(), detail::wordByte); }

// Keys a record leaves out come back as empty text, which is how a code cell without "kind" loads;
// a value of another type is a failure.
Result<std::string> text(const qjson::Value& rec, std::string_view key) { return rec.TextAt(key); }

}  // namespace

// Cuts to limit bytes and adds the three bytes of "…". A character split by the cut is dropped
// whole: with 4095 bytes of a and then é, a limit of 4096 keeps only the a's. Invalid bytes
// elsewhere in a text that is cut go too, while a text within the limit is returned unchanged.
std::string clip(std::string_view t, std::size_t limit) {
  if (t.size() <= limit) return std::string(t);
  std::string_view head = t.substr(0, limit);
  std::string out;
  out.reserve(limit + 3);
  for (std::size_t i = 0; i < head.size();) {
    utf8::Decoded d = utf8::Decode(head, i);
    // An invalid byte decodes as one replacement byte-wide; a real U+FFFD takes three.
    if (!(d.rune == utf8::kReplacement && d.size == 1)) out.append(head.substr(i, d.size));
    i += d.size;
  }
  return out + "…";
}

// The sheet name is quoted unless all of it is word bytes, and quotes inside it are doubled: the
// sheet It's gives 'It''s'!A1. convertOld puts the result after "$sheet.", where it has to scan as
// one reference.
std::string quoteRef(std::string_view ref) {
  formula::SheetSplit sp = formula::SplitSheet(ref);
  if (sp.Sheet.empty()) return std::string(ref);
  if (bareSheet(sp.Sheet)) return sp.Sheet + "!" + sp.Rest;
  std::string out = "'";
  for (char c : sp.Sheet) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'!" + sp.Rest;
}

// Names the results that are in memory now but that a save would leave out. Outputs without NUON,
// failed or already lost in an earlier save, aren't listed. The total cap starts anew for each
// notebook.
std::vector<std::string> UnsavedOutputs(const sheet::Workbook& wb) {
  std::vector<std::string> out;
  Lookup lookup = Outputs(wb);
  Caps caps = OutputCaps(wb);
  for (const sheet::Sheet* s : wb.Sheets()) {
    if (!IsNotebook(*s)) continue;
    std::vector<Cell> cells = NotebookCells(*s);
    std::set<std::int64_t> kept = Kept(cells, lookup, caps);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      OutputRef o = lookup(cells[i].ID);
      if (!o || !o->NUON || kept.contains(cells[i].ID)) continue;
      std::string n = Name(cells[i]);
      out.push_back(n.empty() ? "cell " + numtext::Int(std::int64_t(i) + 1) : n);
    }
  }
  return out;
}

std::string WithoutOutputs(const std::vector<std::string>& cells) {
  std::string out = "without the outputs of ";
  for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? ", " : "") + cells[i];
  return out + " (over nu-save-cell-kb or nu-save-notebook-kb): run them to see them again";
}

namespace detail {

std::optional<std::string> writeCells(const sheet::Workbook& wb, const sheet::Sheet& s) {
  // nullopt leaves the key out, so a notebook without cells is saved with no "notebookCells" at
  // all.
  if (!IsNotebook(s) || s.regions().cells.empty()) return std::nullopt;
  std::vector<Cell> cells = NotebookCells(s);
  Lookup lookup = Outputs(wb);
  std::set<std::int64_t> kept = Kept(cells, lookup, OutputCaps(wb));
  std::string out = "[";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    if (i) out += ',';
    qjson::Encoder e(out);
    e.BeginObject();
    if (c.Kind == Kind::Note) e.Key("kind").String("note");
    e.Key("source").String(c.Source);
    if (OutputRef o = lookup(c.ID)) {
      bool keep = kept.contains(c.ID);
      // An empty result writes nothing, so after loading such a cell has no output.
      if (keep) e.OmitEmpty("output", *o->NUON);
      e.OmitEmpty("error", clip(o->Err));
      e.OmitEmpty("detail", clip(o->Detail));
      e.OmitEmpty("note", clip(o->Note));
      // Set when a result is over the caps now or was lost in an earlier save. A 5 MiB result
      // saved under the defaults comes back without NUON but with Unsaved, and the next save
      // writes the mark again.
      e.OmitFalse("unsaved", !keep && (o->NUON || o->Unsaved));
    }
    e.EndObject();
  }
  out += "]";
  return out;
}

// Tab::Read must have marked the sheet first, or the cells are refused. On a failure the sheet
// gets none of the cells, since putCells comes after the loop.
Status readCells(sheet::Workbook& wb, sheet::Sheet& s, const qjson::Value& v) {
  if (!IsNotebook(s)) return Fail("notebook cells on a sheet that isn't a notebook");
  if (v.Kind != qjson::KindArray) return Fail("{} where an array was expected", qjson::KindName(v.Kind));
  std::vector<Cell> cells = NotebookCells(s);
  std::map<std::int64_t, std::shared_ptr<Output>> loaded;
  std::int64_t pos = 0;
  for (const qjson::Value& rec : v.Elems) {
    ++pos;
    if (rec.Kind != qjson::KindObject)
      return Fail("cell {}: {} where an object was expected", pos, qjson::KindName(rec.Kind));
    std::string field[6];
    const char* keys[6] = {"kind", "source", "output", "error", "detail", "note"};
    for (int k = 0; k < 6; ++k) {
      auto t = text(rec, keys[k]);
      if (!t) return FailWrap(std::move(t.error()), "cell {}: ", pos);
      field[k] = std::move(*t);
    }
    bool unsaved = false;
    if (const qjson::Value* u = rec.Find("unsaved"); u && u->Kind != qjson::KindNull) {
      auto b = u->AsBool();
      if (!b) return FailWrap(std::move(b.error()), "cell {}: unsaved: ", pos);
      unsaved = *b;
    }
    std::optional<Kind> kind = ParseKind(field[0]);
    if (!kind) return Fail("cell {}: invalid kind {}", pos, Quote(field[0]));
    Cell c{NewCellID(wb), *kind, std::move(field[1])};
    // A detail or a note alone makes no output.
    if (!field[2].empty() || !field[3].empty() || unsaved) {
      Output o;
      // The unsaved mark wins over output text in the same record.
      if (!field[2].empty() && !unsaved) o.NUON = MakeBytes(std::move(field[2]));
      o.Err = std::move(field[3]);
      o.Detail = std::move(field[4]);
      o.Note = std::move(field[5]);
      o.Unsaved = unsaved;
      loaded[c.ID] = store(wb, c.ID, std::move(o));
    }
    cells.push_back(std::move(c));
  }
  // Settling waits until every cell is read, because a cell may read one further down and needs
  // that output's Seq. It fills in the stored objects through the pointers in loaded; without it
  // the outputs would carry no source text and count as stale.
  Settle(cells, loaded);
  putCells(s, std::move(cells), std::nullopt);
  if (!v.Elems.empty()) state(wb).fromFile = true;
  return Ok();
}

// Gathers the old regions first and changes the workbook after, so that no sheet is inserted while
// the sheets are walked. Each region becomes a code cell plus an output region of the same name.
void convertOld(sheet::Workbook& wb) {
  struct old {
    sheet::Sheet* sheet;
    std::string name, command, input;
    formula::Addr at;
  };
  std::vector<old> olds;
  for (sheet::Sheet* s : wb.Sheets())
    for (const std::string& raw : sheet::TakeOldRegions(*s)) {
      // The region reader has checked the name and the cell already.
      auto v = qjson::Decode(raw);
      if (!v) continue;
      auto field = [&](std::string_view key) { return text(*v, key).value_or(std::string()); };
      std::optional<formula::Addr> at = sheet::ParseAddr(field("at"));
      if (!at) continue;
      olds.push_back({s, field("name"), field("command"), field("input"), *at});
    }
  if (olds.empty()) return;
  sheet::Sheet* target = Notebook(wb);
  if (!target) {
    auto s = std::make_shared<sheet::Sheet>(&wb, wb.freeName("Notebook"));
    target = s.get();
    MakeNotebook(*target);
    wb.insert(std::move(s), wb.Index(olds.back().sheet) + 1);
  }
  std::vector<Cell> cells = NotebookCells(*target);
  std::vector<std::string> sheets;
  for (const old& o : olds) {
    std::string code;
    if (!o.input.empty()) {
      // The line feeds keep a comment at the end of the command from swallowing the closing brace.
      code = "$sheet." + quoteRef(o.input) + " | do {\n" + o.command + "\n}";
    } else if (Parse(o.command).Stmts.size() > 1) {
      // Without the block, "v = a; b" would assign only a's value.
      code = "do {\n" + o.command + "\n}";
    } else {
      code = o.command;
    }
    cells.push_back({NewCellID(wb), Kind::Code, o.name + " = " + code});
    sheet::RegionState next = o.sheet->regions();
    // The output starts one row below the old place, so B3, row index 2, moves to 3; in the last
    // row it stays where it is instead of leaving the sheet.
    next.list.push_back(
        sheet::Region{.Name = o.name, .At = {o.at.Col, std::min(o.at.Row + 1, formula::MaxRows - 1)}, .Output = true});
    sheet::PutRegionState(*o.sheet, std::move(next));
    sheet::MarkStale(*o.sheet, o.name);
    if (std::find(sheets.begin(), sheets.end(), o.sheet->Name()) == sheets.end()) sheets.push_back(o.sheet->Name());
  }
  putCells(*target, std::move(cells), std::nullopt);
  // The commands came with the file as much as notebook cells do: they run only as such cells would.
  state(wb).fromFile = true;
  std::string names;
  for (const std::string& n : sheets) names += (names.empty() ? "" : ", ") + n;
  state(wb).notes.push_back(fmt::format(
      "{}'s shell commands are now code cells of {}; their tables stay where they were, sent from the cells, and "
      "show once the cells run",
      names, target->Name()));
}

}  // namespace detail

namespace {

using namespace detail;

struct Tab final : sheet::FileRecord {
  std::string_view Key() const override { return "tab"; }
  bool OnSheet() const override { return true; }
  Status Read(sheet::Workbook&, sheet::Sheet* s, const qjson::Value& v) const override {
    // Other values are passed over without an error and leave an ordinary sheet.
    if (v.Kind == qjson::KindString && v.Str == "notebook") MakeNotebook(*s);
    return Ok();
  }
  std::optional<std::string> Write(const sheet::Workbook&, const sheet::Sheet* s) const override {
    if (!IsNotebook(*s)) return std::nullopt;
    return std::string("\"notebook\"");
  }
};

struct ReactiveFlag final : sheet::FileRecord {
  std::string_view Key() const override { return "reactive"; }
  bool OnSheet() const override { return true; }
  Status Read(sheet::Workbook&, sheet::Sheet* s, const qjson::Value& v) const override {
    auto on = v.AsBool();
    if (!on) return std::unexpected(std::move(on.error()));
    // putCells takes cells and flag together, so the present cells are handed back unchanged.
    if (IsNotebook(*s)) putCells(*s, NotebookCells(*s), *on);
    return Ok();
  }
  std::optional<std::string> Write(const sheet::Workbook&, const sheet::Sheet* s) const override {
    if (!IsNotebook(*s) || !Reactive(*s)) return std::nullopt;
    return std::string("true");
  }
};

struct Cells final : sheet::FileRecord {
  std::string_view Key() const override { return "notebookCells"; }
  bool OnSheet() const override { return true; }
  Status Read(sheet::Workbook& wb, sheet::Sheet* s, const qjson::Value& v) const override {
    return readCells(wb, *s, v);
  }
  std::optional<std::string> Write(const sheet::Workbook& wb, const sheet::Sheet* s) const override {
    return writeCells(wb, *s);
  }
  Status Loaded(sheet::Workbook& wb) const override {
    convertOld(wb);
    // Outputs stored during loading must not count as changes, so the count starts from 0 once
    // everything is in.
    if (stateOf(wb)) state(wb).changed = 0;
    return Ok();
  }
};

Tab tab;
ReactiveFlag reactive;
Cells cells;

}  // namespace

// CellNamed is the hook through which the sheet code can ask for cell names; DetachNotebooks
// clears it again along with the records.
void AttachNotebooks() {
  sheet::AttachRecord(tab);
  sheet::AttachRecord(reactive);
  sheet::AttachRecord(cells);
  sheet::CellNamed = [](const sheet::Workbook& wb, std::string_view name) { return cellNamed(wb, name); };
}

void DetachNotebooks() {
  sheet::DetachRecord(tab);
  sheet::DetachRecord(reactive);
  sheet::DetachRecord(cells);
  sheet::CellNamed = nullptr;
}

}  // namespace qel::notebook
