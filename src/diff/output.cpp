// The change list as text, JSON or NUON, and the line dump of one workbook file.

#include <algorithm>
#include <ostream>

#include "base/file.h"
#include "diff/diff_internal.h"
#include "formula/ref.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"

namespace qel::diff {

namespace {

// Writes a change list in one of three formats and dumps a workbook as lines. WriteChanges checks
// the format before it writes anything, then sends NUON rows straight to a table writer, while
// JSON and text are appended to a bufWriter. Dump fills the same kind of buffer: for each sheet
// its fields and then its cells, and after the sheets the names, macros and other workbook keys.
// Buffered output reaches the stream between records, and the closing Flush gives the status to
// return. Color affects the text format only.
constexpr std::string_view kBold = "\x1b[1m", kCyan = "\x1b[36m", kGreen = "\x1b[32m", kRed = "\x1b[31m",
                           kReset = "\x1b[0m";

// Collects output and hands it to the stream in pieces of at least 4,096 bytes; the stream's failure is kept.
class bufWriter {
 public:
  explicit bufWriter(std::ostream& out) : out_(out) { buf_.reserve(kSize); }
  std::string& buf() { return buf_; }
  void maybeFlush() {
    if (buf_.size() >= kSize) push();
  }
  // Has to be called last: there is no destructor that writes, so whatever is still in the buffer
  // would be lost without it.
  Status Flush() {
    push();
    return Written(out_);
  }

 private:
  static constexpr std::size_t kSize = 4096;
  void push() {
    if (out_ && !buf_.empty()) out_.write(buf_.data(), std::streamsize(buf_.size()));
    // Cleared even when the stream has failed, so a long list does not pile up in memory; Flush
    // then reports the state of the stream.
    buf_.clear();
  }
  std::ostream& out_;
  std::string buf_;
};

void paint(std::string& out, bool color, std::string_view code, std::string_view text) {
  // Empty text gets no color codes at all, not even a reset.
  if (color && !text.empty()) {
    out += code;
    out += text;
    out += kReset;
  } else {
    out += text;
  }
}

void textLine(std::string& out, const Change& c, bool color) {
  paint(out, color, kBold, printable(c.Where()));
  if (!c.Field.empty()) {
    out += "  ";
    paint(out, color, kCyan, c.Field);
  }
  // For a sheet the field itself says what happened, so only a move or a rename adds text. For
  // other kinds the missing side decides: no old value prints "+", no new value prints "-", and
  // with both present the old one is followed by the new.
  if (c.Kind == "sheet") {
    if (c.Field == "moved") out += " from " + c.oldText + " to " + c.newText;
    if (c.Field == "renamed") out += " from " + c.oldText;
  } else if (c.Old.Kind == nuon::KindNothing) {
    out += "  ";
    paint(out, color, kGreen, "+ " + quoted(c.newText));
  } else if (c.New.Kind != nuon::KindNothing) {
    out += "  ";
    paint(out, color, kRed, quoted(c.oldText));
    out += " → ";
    paint(out, color, kGreen, quoted(c.newText));
  } else {
    out += "  ";
    paint(out, color, kRed, "- " + quoted(c.oldText));
  }
  out += '\n';
}

// The order must match that of Change::values(), since the JSON branch pairs names and values by
// index.
const std::vector<std::string> kColumns = {"kind", "sheet", "item", "field", "old", "new"};

std::vector<formula::Addr> sortedAddrs(const RawMap& cells) {
  std::vector<formula::Addr> out;
  for (const auto& [key, raw] : cells) {
    // Keys that do not parse as an address are dropped.
    if (auto a = sheet::ParseAddr(key)) out.push_back(*a);
  }
  // Row first, then column: A1, B1, A2, A10, where the map's text order would put A10 before A2.
  // Sorting also brings equal addresses together, which unique needs.
  std::sort(out.begin(), out.end(),
            [](formula::Addr a, formula::Addr b) { return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string cellLine(const Raw& raw, formula::Addr a, const sheetSide& s) {
  cellParts p = splitCell(raw);
  std::string line = a.String() + "  " + quoted(p.input);
  // Only a formula gets a computed value, and only when the side has a loaded book and the address
  // is not in its vol set.
  if (sheet::IsFormulaEntry(p.input) && s.loaded && !(s.vol && s.vol->contains(a)))
    line += "  = " + quoted(cellValue(s.loaded, a).second);
  if (p.format) line += "  [" + formatText(p.format) + "]";
  if (!p.note.empty()) line += "  note: " + quoted(p.note);
  return line;
}

}  // namespace

Status WriteChanges(std::ostream& out, const std::vector<Change>& changes, std::string_view format, bool color) {
  // An empty format means text.
  if (!format.empty() && format != "text" && format != "json" && format != "nuon")
    return Fail("--format {}: qel diff writes text, json, nuon", format);
  if (format == "nuon") {
    nuon::TableWriter t(out, kColumns);
    for (const Change& c : changes) {
      std::vector<nuon::Value> row = c.values();
      if (auto st = t.Write(row); !st) return st;
    }
    return t.Close();
  }
  bufWriter w(out);
  if (format == "json") {
    w.buf() += '[';
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // The comma and line break go before each record, so one change gives "[", the record and
      // "]" on three lines, and an empty list gives "[]" on one.
      if (i > 0) w.buf() += ',';
      w.buf() += '\n';
      std::vector<nuon::Value> vals = changes[i].values();
      std::vector<nuon::Field> fields;
      for (std::size_t k = 0; k < kColumns.size(); ++k) fields.push_back({kColumns[k], std::move(vals[k])});
      nuon::AppendJSONRecord(w.buf(), fields);
      w.maybeFlush();
    }
    if (!changes.empty()) w.buf() += '\n';
    w.buf() += "]\n";
  } else {
    for (const Change& c : changes) {
      textLine(w.buf(), c, color);
      w.maybeFlush();
    }
  }
  return w.Flush();
}

Status Dump(std::ostream& out, const Book& b) {
  bufWriter w(out);
  // The reference stays good across flushes, because push clears the string and never replaces it.
  std::string& buf = w.buf();
  for (const rawSheet& s : b.raw.sheets) {
    buf += "sheet " + s.name + "\n";
    for (const auto& [key, raw] : s.fields) {
      if (key == "notebookCells") {
        for (const std::string& line : dumpNotebook(s.name, raw)) buf += line + "\n";
      } else if (key == "tables" || key == "regions") {
        std::string_view word = key == "tables" ? "table" : "region";
        for (const auto& [name, rec] : named(raw)) buf += fmt::format("{} {} {}  {}\n", s.name, word, name, rec);
      } else {
        buf += fmt::format("{} {}  {}\n", s.name, key, raw);
      }
      w.maybeFlush();
    }
    sheetSide sd = side(b, s);
    // Cell lines start with the quoted sheet name and "!", so each reads as a full reference;
    // field lines use the bare name.
    std::string prefix = formula::QuoteSheet(s.name) + "!";
    for (formula::Addr a : sortedAddrs(s.cells)) {
      buf += prefix + cellLine(lookup(s.cells, a.String()), a, sd) + "\n";
      w.maybeFlush();
    }
  }
  if (auto names = object(lookup(b.raw.top, "names")); names && b.raw.top.contains("names")) {
    for (const auto& [name, ref] : *names) buf += fmt::format("name {}  {}\n", name, rawText(ref));
  }
  for (const auto& [name, rec] : named(lookup(b.raw.top, "macros"))) buf += fmt::format("macro {}  {}\n", name, rec);
  for (const auto& [key, raw] : b.raw.top) {
    // Names and macros were written above with one line for each entry. The other four keys are
    // left out, so a change in them does not show in these lines.
    if (key == "version" || key == "active" || key == "macroOrigin" || key == "shellHistory" || key == "names" ||
        key == "macros")
      continue;
    buf += fmt::format("workbook {}  {}\n", key, raw);
  }
  return w.Flush();
}

}  // namespace qel::diff
