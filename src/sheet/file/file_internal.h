#pragma once
// What the workbook file's reader and writer reach inside the model, and what they share.

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/shapewriter.h"
#include "qjson/qjson.h"
#include "sheet/features.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// The model's private state that the file sets while it builds a workbook and reads while it writes one.
struct fileAccess {
  static KeptParts& kept(Sheet& s) { return s.kept_; }
  static KeptParts& kept(Workbook& w) { return w.kept_; }
  static void setName(Sheet& s, std::string name) { s.name_ = std::move(name); }
  static void setHidden(Sheet& s, bool h) { s.tabHidden_ = h; }
  static void touched(Sheet& s) { ++s.version_; }
  // A detached sheet being filled from a file: its cells are indexed together once they are all in.
  static void deferIndex(Sheet& s) {
    if (!s.live_) s.deferIndex_ = true;
  }
  static void indexAll(Sheet& s) {
    if (s.deferIndex_) s.indexAll();
  }
  static bool indexDeferred(const Sheet& s) { return s.deferIndex_; }
  static Settings& settings(Workbook& w) { return w.settings_; }
  static void setDropped(Workbook& w, std::string what) { w.droppedOnRead_ = std::move(what); }
  static void setActive(Workbook& w, std::int64_t i) { w.active_ = i; }
  static bool hasPivot(const Sheet& s) { return s.pivot_.def.has_value(); }
  static bool notebook(const Sheet& s) { return s.regions_.notebook; }
  static void setFrozen(Sheet& s, std::int64_t rows, std::int64_t cols) {
    s.view_.frozenRows = rows;
    s.view_.frozenCols = cols;
    ++s.version_;
  }
  static void dropFilter(Sheet& s) {
    s.view_.filter.reset();
    ++s.version_;
  }
  // Records the column's width into the open undo step, once per step.
  static void recordWidth(Sheet& s, std::int64_t col) {
    Step* st = s.wb_->hist().open.get();
    if (!st) return;
    auto it = s.widths_.find(col);
    if (st->widths.try_emplace(ColKey{&s, col}, it == s.widths_.end() ? 0 : it->second).second)
      if (auto self = s.weak_from_this().lock()) st->pins.push_back(std::move(self));
  }
};

// Keys of the sheet members kept whole, in the order the writer places them: the tables last of the view lines,
// the parts after the cells.
inline constexpr std::string_view keptTables = "tables";
inline constexpr std::string_view keptParts[] = {"charts", "pivot", "conditionalFormats", "validations",
                                                 "regions", "tab", "reactive", "notebookCells"};
// The object record of a cell's parts; a text flag only when given, the range of an array formula entered over
// one only when it has rows.
Status encodeRecord(std::string& out, std::string_view input, std::optional<bool> text, const value::Format& f,
                    const Style& st, std::string_view note, std::int64_t arrayRows = 0, std::int64_t arrayCols = 0);

// The members a look gives a cell record after its input, by look index, encoded once for a writer's many cells:
// an empty text for the zero look.
using LookTails = std::vector<std::optional<std::string>>;

// The writers of the formula shapes met in a run of rows of one store, each made at the second cell of its shape
// met there: a shape held by one cell costs what writing its text from the key does. A writer's texts are JSON
// strings, escaped as appendJSONString escapes the whole text.
class ShapeTexts {
 public:
  void clear() {
    for (entry& e : at_) e.seen = 0;
  }
  // Appends the JSON string of the input of the shaped slot s at a, the bytes appendJSONString gives for it.
  void append(std::string& out, const CellStore& cells, Addr a, const Slot& s);

 private:
  struct entry {
    std::uint32_t ref = 0, seen = 0;  // seen: the shape's cells met so far, counted up to the writer's making
    formula::ShapeWriter writer;
  };
  // By a shape's entry in the store: a book's shapes are its filled columns, few at a time in a run of rows. Two
  // that share a place take it from each other, and then each cell is written from its key.
  std::array<entry, 64> at_;
};

// What a writer of a run of rows of one store keeps from cell to cell; cleared before another run or store.
struct WriteMemo {
  LookTails tails;
  ShapeTexts shapes;
  void clear() {
    tails.clear();
    shapes.clear();
  }
};
// appendSaved through what was kept from the cells before (none: every record encoded whole, each text from its
// key).
Result<bool> appendSaved(std::string& out, const CellStore& cells, Addr a, WriteMemo* memo);
// appendSaved of the slot stored at a, for a walk that has the slot already.
Result<bool> appendSlot(std::string& out, const CellStore& cells, Addr a, const Slot& s, WriteMemo* memo);

// readEntry for a cell read from a file: an entry with an array range (rows above 0), or a formula in the fitted
// form older files wrote for one, is that array formula (fitArray).
Result<std::optional<Cell>> arrayEntry(std::string_view input, std::int64_t rows, std::int64_t cols,
                                       const value::Format& f, bool derive, bool typed, const Style& st);

// What Plain gives for the input, else what Typed gives (with adopt), the text read as a value once; neither for
// any other input.
std::variant<std::monostate, PlainEntry, TypedEntry> PlainOrTyped(std::string_view input, bool adopt);

// Places what Plain gave for the input as LoadNumber or LoadText would under no format or style; false, placing
// nothing, where they would refuse.
bool placePlain(Sheet& s, Addr a, const PlainEntry& e, std::string_view input);

// The size of the pieces a long cells object is parsed in on all cores.
inline constexpr std::size_t kPieceBytes = std::size_t(1) << 15;
// readBook with pieces of about pieceBytes, or none (0: one member at a time), parsed on that many threads (0: one
// per core); tests make them small so that a small file spans many.
Result<std::shared_ptr<Workbook>> readBookIn(qjson::Reader& in, std::size_t pieceBytes, std::size_t threads,
                                             std::any trace = {}, std::stop_token stop = {});

// readBook without its recalculation: no formula shows anything until something is put into it (ReadShown) or a
// recalculation computes it.
Result<std::shared_ptr<Workbook>> readUncomputed(qjson::Reader& in, std::stop_token stop);

// Write with the cells of a sheet written chunkRows rows at a time on all cores (0: one by one on this thread, each
// record encoded whole); tests make the chunks small so that a small sheet spans many.
Status writeBookIn(const Workbook& wb, std::string& out, std::int64_t chunkRows);

// Workbook members kept whole.
inline constexpr std::string_view keptMacros = "macros";
inline constexpr std::string_view keptOrigin = "macroOrigin";

}  // namespace qel::sheet
