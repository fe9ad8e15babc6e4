#pragma once
// The pieces of comparison and merge shared between the package's files and its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/diff.h"
#include "sheet/store/cell.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::locale {
struct Locale;
}

namespace qel::diff {

// A raw text that may be absent (no member, no cell); absent is not the text null.
using Raw = std::optional<std::string>;

// --- Raw model (raw.cpp) ---

// The bytes of a file text shared with the other side of a comparison: those before from and those from to on.
struct window {
  std::size_t from = 0, to = 0;
};
// The windows of two texts: their common start, and their common end of what is left.
std::pair<window, window> windows(std::string_view a, std::string_view b);

Result<rawBook> parseRaw(std::string_view data);
// With a window, the constant cells of the shared bytes go to shared (one entry per sheet) instead of the sheets'
// cells; a file read by the decoder's road leaves shared empty.
Result<rawBook> parseRaw(std::string_view data, const window& w, std::vector<sharedCells>& shared);
// The raw book of a text whose sheets give their cells in the order of their addresses, each once under its own
// address (as the writer gives them): the raw sheets hold no cells, placed gets each sheet's, their records standing
// in data or records' kept. Nothing when the text is of another shape, or not one the fast road reads (parseRaw then
// decides), or of 2 GiB or more. A sheet's cells are read on up to threads threads. With anyOrder, a sheet may give
// its cells in any order, each once under its own address: placed gets them in the order of their addresses.
std::optional<rawBook> parsePlaced(std::string_view data, std::vector<placedCells>& placed,
                                   placedRecords& records, std::size_t threads = 8, bool anyOrder = false);
// The bytes of the stretches parsePlaced cuts a sheet's cells into, each read on a thread of its own (at line ends
// after each such length); a test makes them few to have many stretches of a small text.
extern std::size_t stretchBytes;
// The text as one JSON object of members (null: none); later duplicates win.
Result<RawMap> decodeObject(std::string_view text);
Status qualifyNames(RawMap& obj, std::string_view sheet);
std::string compact(std::string_view text);
// Whether the text holds white space; whether a brace or bracket stands after its first byte.
bool spaced(std::string_view text);
bool nestedAfterFirst(std::string_view r);
// Whether key is one of the nine workbook-level keys.
bool isBookKey(std::string_view key);

// Whether a cell's record, as compact text, is flat and holds one input, a constant: not empty and starting as no
// formula can. Its key's closing quote stands unescaped, so the text "input":" is that member's wherever no
// nested record could hold another. False says only that the text alone doesn't tell.
bool constantRecord(std::string_view r);

// Where a comparison puts its changes: every one into the list, or, with a cut, as the cut says. A handle: copies
// fill the same list and count into the same cut.
class changeSink {
 public:
  changeSink(std::vector<Change>& list, ChangeCut* cut = nullptr) : list_(&list), cut_(cut) {}  // NOLINT
  void push_back(Change c) {
    if (cut_) {
      ++cut_->total;
      if (cut_->cut) return;
      if (cut_->keep && !cut_->keep(c)) {
        cut_->cut = true;
        return;
      }
    }
    list_->push_back(std::move(c));
  }
  // Whether the cut refused a change: every change after is only counted.
  bool past() const { return cut_ && cut_->cut; }
  // n changes more, past the cut.
  void counted(std::int64_t n) {
    if (past()) cut_->total += n;
  }
  // The change make makes, made only when it may be kept: past the cut it is only counted.
  template <typename Make>
  void add(Make&& make) {
    if (cut_ && cut_->cut) {
      ++cut_->total;
      return;
    }
    push_back(make());
  }

 private:
  std::vector<Change>* list_;
  ChangeCut* cut_;
};

struct cellParts {
  std::string input;
  std::string note;
  Raw format;
};
cellParts splitCell(const Raw& raw);
Raw joinCell(std::string_view input, std::string_view note, const Raw& format);
bool sameSheet(const rawSheet& a, const rawSheet& b);
// The workbook file text of the raw book, through the reader and the writer.
Result<std::string> normalize(const rawBook& b);
// A text as a JSON string in the file's form.
std::string jsonString(std::string_view s);
// The members as one JSON object, keys ascending.
std::string encodeObject(const RawMap& m);
// The raw text at key, or absent.
Raw lookup(const RawMap& m, const std::string& key);

// --- Field changes (fields.cpp) ---

nuon::Value jsonValue(const Raw& raw);
std::string rawText(const Raw& raw);
// The members of a JSON object (absent: none), or none when the text is no object.
std::optional<RawMap> object(const Raw& raw);
std::vector<std::string> unionKeys(const RawMap& a, const RawMap& b);
std::string firstLine(std::string_view s);
// Records of a JSON list by their "name" member (any letter case); later records of one name win. With order, the
// names in list order, each once.
RawMap named(const Raw& raw, std::vector<std::string>* order = nullptr);
std::string summary(std::string_view record);
Change rawChange(std::string kind, std::string sheet, std::string item, std::string field, const Raw& o,
                 const Raw& n);
void fieldChanges(changeSink out, const std::string& kind, const std::string& sheet,
                  const std::string& item, const Raw& o, const Raw& n);
void keyedChanges(changeSink out, const std::string& kind, const std::string& word, const Raw& o,
                  const Raw& n);
void listChanges(changeSink out, const std::string& kind, const std::string& sheet, const Raw& o,
                 const Raw& n);
void bookChanges(changeSink out, const rawBook& o, const rawBook& n);

// --- Cells (cells.cpp) ---

// What a cell shows, as the comparison reads it from a loaded sheet.
// What a cell showed: its text is its value in the display format and the sheet's locale (LocalText), made when
// it is compared.
// A sort notes millions of them, most of which show the general format: a format is held only where one is set.
struct shownCell {
  value::Value v;
  sheet::RareFormat format;
  bool filled = false;
};
// What the raw texts of a cell on both sides make, told from the texts alone: no change, one of a constant input
// and nothing else, or what the rest of a cell's comparison finds, reading the sheets where values are compared.
enum class rawKind : std::uint8_t { none, input, whole };
// The kind at each address a walk of a sheet's two sides visits, told on several threads for stretches of the
// addresses, each walked as the whole walk walks them: by stretch, its first address (as row << 32 | column), where
// its kinds begin, and whether they are all none. Empty when the sides have fewer than walkCells cells.
struct toldKinds {
  std::vector<rawKind> kinds;
  std::vector<std::uint64_t> from;
  std::vector<std::size_t> first;
  std::vector<bool> quiet;
};
// What one loaded sheet shows wherever a comparison of it looks, noted before its workbook changes: the cells (an
// address not noted is empty and unfilled), the filled addresses its raw cells do not give, and its volatile set;
// and the kinds of the raw cells alone, told in the same walk, for a comparison that visits no other address.
struct notedSheet {
  std::unordered_map<formula::Addr, shownCell> cells;
  // Of a sheet of many cells, the cells its comparison walks to, in the order it walks them (row, then column):
  // their orders (row << 32 | column) and what they showed. Millions for a sort, where a hash map's nodes would
  // cost more than the values they hold.
  std::vector<std::uint64_t> walkedOrder;
  // What they showed, in parts made on several threads, one after another: part k holds the cells from
  // walkedFrom[k] of walkedOrder on.
  std::vector<std::vector<shownCell>> walked;
  std::vector<std::size_t> walkedFrom;
  const locale::Locale* locale = nullptr;
  std::vector<formula::Addr> extra;
  std::unordered_set<formula::Addr> vol;
  toldKinds told;
  // The side's recalculated cells, when known (see sheetSide).
  const std::unordered_set<formula::Addr>* recalculated = nullptr;
};

// What NoteFormulas noted, by sheet: every formula (and other full record) and what it showed.
struct FormulasShown {
  std::unordered_map<const sheet::Sheet*, notedSheet> sheets;
};

// One side of a sheet: the raw sheet, the loaded sheet of that name and its volatile set (either may be null).
struct sheetSide {
  const rawSheet* raw = nullptr;
  const sheet::Sheet* loaded = nullptr;
  const std::unordered_set<formula::Addr>* vol = nullptr;
  // Constant cells left out of raw, the same on both sides (either side's raw lacks them).
  const sharedCells* skip = nullptr;
  // In place of loaded: what it showed, noted (see notedSheet).
  const notedSheet* noted = nullptr;
  // The cells of raw, when they are kept out of it (see Book::placed), and where their records stand.
  const placedCells* placed = nullptr;
  const placedRecords* records = nullptr;
  // Of a new side, when known: the only cells whose values can differ where both sides' raw texts are the same.
  const std::unordered_set<formula::Addr>* recalculated = nullptr;
  // Of an old side read from the changed workbook: the rows moved since, through which loaded is read, and what its
  // formulas showed, noted before the change at their addresses then, read first.
  const MovedRows* moved = nullptr;
  const notedSheet* before = nullptr;
  // Where loaded shows what the side held at a.
  formula::Addr at(formula::Addr a) const { return moved ? moved->now(a) : a; }
};
// What the loaded sheet of n shows wherever cellChanges of o and n looks, whatever the loaded sheet of o.
notedSheet noteShown(const sheetSide& o, const sheetSide& n);
void cellChanges(changeSink out, const sheetSide& o, const sheetSide& n, const std::string& sheet);
// The raw cells of a sheet's two sides at which cellChanges tells their changes on several threads; a test makes it
// small.
extern std::size_t walkCells;
// The shown value as NUON and the shown text; nothing and "" for no sheet or an empty value.
std::pair<nuon::Value, std::string> cellValue(const sheet::Sheet* s, formula::Addr a);
nuon::Value recordValue(const Raw& format);
std::string formatText(const Raw& format);
std::string quoted(std::string_view s);
// s with every character that does not print (C0, DEL, C1, invalid bytes) written as an escape; for names shown
// bare, such as sheet names in a change's place.
std::string printable(std::string_view s);
VolatileSets volatiles(const sheet::Workbook* wb);

// --- Sheets (compare.cpp) ---

struct sheetMatch {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;  // (old, new) by old position
  std::vector<std::int64_t> removed;
  std::vector<std::int64_t> added;
};
sheetMatch matchSheets(const rawBook& o, const rawBook& n);
// One longest strictly increasing subsequence, marked.
std::vector<bool> increasing(const std::vector<std::int64_t>& v);
sheetSide side(const Book& b, const rawSheet& s);
// Compare, with the new side's loaded sheets given as noted, by new raw sheet (none: none noted), and a cut.
std::vector<Change> compareNoted(const Book& old, const Book& neu, const std::vector<notedSheet>* noted,
                                 ChangeCut* cut);
// Changes with a flag for tests: whether the comparison left shared cells out. With oldWb, the old side is that
// workbook in memory, as Of reads it.
Result<std::vector<Change>> compareTexts(std::string_view old, std::string_view neu,
                                         std::shared_ptr<sheet::Workbook> wb,
                                         const std::function<void(const std::shared_ptr<sheet::Workbook>&)>& readOld,
                                         bool* windowed, ChangeCut* cut = nullptr,
                                         std::shared_ptr<sheet::Workbook> oldWb = nullptr);

// --- Notebooks (notebook.cpp) ---

struct nbCell {
  std::string raw;
  RawMap fields;
  std::string source;
};
std::vector<nbCell> nbCells(const Raw& text);
void notebookChanges(changeSink out, const std::string& sheet, const Raw& o, const Raw& n);
Raw sources(const Raw& text);
std::vector<std::string> dumpNotebook(const std::string& sheet, const Raw& text);

}  // namespace qel::diff
