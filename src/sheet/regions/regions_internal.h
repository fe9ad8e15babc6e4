#pragma once
// The regions package's own state and steps, shared by its files.
//
// Run-time state. Each sheet with regions carries a SheetRegions part: per region (by upper-cased name) the
// RegionMeta below, and the sheet's stale flag. It is never undone: the part is installed with no undo step open,
// so no step ever keeps it, and a copied sheet starts with a fresh one. The workbook carries a BookRegions part
// the same way (the settle's re-entry guard, the names of old-form records met while reading a file).
//
// A region's record moves between three states:
//
//      nothing written ──writeTable──▶ showing ◀──writeTable──▶ refused
//      (has false)                    (has, why "")            (has, why set: written is the anchor showing
//           ▲                              │                     "#REF!", need the table it wanted)
//           └────────emptyRegion───────────┴──giveWay──▶ refused
//
// stale asks the feed for all its rows; reread makes the next settle empty the region first (undo or redo changed
// its record).

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "sheet/regions/regions.h"
#include "sheet/undopart.h"
#include "sheet/workbook.h"

namespace qel::sheet::detail {

struct RegionMeta {
  Rect written;  // the rectangle last claimed: the table, or the anchor alone when refused
  bool has = false;
  std::string why;        // the refusal; empty while it shows
  bool placed = false;    // a typed cell landed in written since the last write: the next write tests it all
  Rect need;              // the rectangle wanted when it last failed to show
  bool byArray = false;   // what refused it was a shown array
  std::int64_t rows = 0;  // rows written, header included
  std::int64_t cols = 0;
  // What the feed brought (the live fields).
  std::int64_t data = 0;
  std::int64_t dropped = 0;
  clock::Instant updated{};
  std::string err;
  std::string note;
  bool paused = false;
  bool stale = false;
  bool reread = false;
  bool fitted = false;

  // need while refused, else written; meaningful only with has.
  Rect area() const { return why.empty() ? written : need; }
};

class SheetRegions final : public Part {
 public:
  std::map<std::string, RegionMeta, std::less<>> meta;  // by upper-cased name
  bool stale = false;                // the list changed or a region must be rewritten: the settle visits the sheet
  bool installing = false;           // the package itself installs a state: no region is to be read again for it
  std::vector<std::string> oldForm;  // old-form records, compact JSON, in file order
  std::vector<std::string> kept;     // linked-source records this build does not read, written back unchanged

  std::int64_t Bytes() const override { return 0; }
  PartRef CopyFor(const Sheet& dst) const override;
};

class BookRegions final : public Part {
 public:
  bool settling = false;
  std::vector<std::string> oldNames;  // upper-cased names of the old-form records read so far

  std::int64_t Bytes() const override { return 0; }
};

// The sheet's run-time state, made on first use; null from the const form before that.
SheetRegions& runtime(Sheet& s);
const SheetRegions* runtimeOf(const Sheet& s);
BookRegions& bookRuntime(Workbook& wb);
// The region's record, made on first use; null from the const form when missing.
RegionMeta& metaFor(Sheet& s, const Region& r);
const RegionMeta* metaOf(const Sheet& s, std::string_view upperName);

std::string upper(std::string_view s);
// "nu." + the upper-cased name: the key formulas use for a region's table.
std::string formulaKey(std::string_view name);

// --- Records (regions.cpp) ---

// written with has, else the anchor alone.
Rect covered(const RegionMeta* m, const Region& r);
// The first region in list order whose covered area holds the cell; null when none.
const Region* regionAt(const Sheet& s, Addr a);
// The region of that name on this sheet (without case); null when none.
const Region* regionNamed(const Sheet& s, std::string_view name);
// Installs a new region state inside the open step, which keeps the old one the first time; marks the sheet for
// the settle.
void installState(Sheet& s, RegionState next);
// The table rectangle of a region with its record; none unless it shows rows and columns.
std::optional<Rect> tableOf(const RegionMeta* m, const Region& r);
// The area the region would take without arrays: its table while it shows; for a refused region the area it
// wanted, when that lies inside the grid, holds nothing but its anchor and the cells of shown arrays, and holds no
// other region's anchor. None for a region with no record or nothing written.
std::optional<Rect> heldByArrays(const Sheet& s, const Region& r);
// Appends the formula cells that read the region by name.
void regionReaders(const Sheet& s, const Region& r, std::vector<Loc>& out);
void readersOf(const Workbook& wb, std::string_view key, std::vector<Loc>& out);

// --- Ownership and writing (settle.cpp) ---

bool regionOwns(const Sheet& s, Addr a, const RegionMeta& m);
struct Owner {
  const Region* region = nullptr;
  const RegionMeta* meta = nullptr;
};
// The first region in list order that owns the cell.
std::optional<Owner> ownerOf(const Sheet& s, Addr a);
bool writable(const Sheet& s, Addr a, const RegionMeta& m);
void writeRegionCell(Sheet& s, Addr a, const RegionMeta& m, const value::Value& v, const value::Format& f,
                     std::vector<Loc>& out);
// The data rows of a batch: null entries leave their row untouched.
using Entries = std::vector<const LiveRow*>;
std::vector<Loc> writeTable(Sheet& s, RegionMeta& m, const LiveRow* header, const Entries& rows, bool reset,
                            const Region& r);
std::vector<Loc> emptyRegion(Sheet& s, RegionMeta& m, const Region& r);
// Clears the region's values outside keep (none: everywhere).
std::vector<Loc> clearOwned(Sheet& s, RegionMeta& m, std::optional<Rect> keep);
std::vector<Loc> writeRegions(Sheet& s);
void settleRegions(Workbook& wb);

// --- Clashes (clash.cpp) ---

struct Blocked {
  std::optional<Addr> at;
  bool array = false;                // what blocks is a shown array
  std::vector<std::string> giveWay;  // names of the regions that must give way
};
Blocked inTheWay(const Sheet& s, Addr anchor, Addr last, const RegionMeta& m, bool whole, const Region& r);
std::vector<Loc> makeRoomAt(Sheet& s, const Region& r);
std::vector<Loc> giveWay(Sheet& s, Addr winner, const Region& loser);
std::vector<Loc> regionMoved(Sheet& s, std::optional<Rect> oldArea, std::optional<Rect> newArea);
void freedFor(Sheet& s, const std::vector<Loc>& cells);
// Regions refused by an array that no shown array holds back any more ask their feeds for the whole table again:
// the rows a feed sent since went nowhere.
void regionsFreedOfArrays(Sheet& s);
// Arrays win: regions whose table a shown array now overlaps are emptied.
std::vector<Loc> regionsUnderArrays(Sheet& s);
void regionTouched(Sheet& s, Addr a, const Cell* c);
std::vector<Loc> emptyMoved(Sheet& s, const RegionState& saved);
std::vector<Loc> emptyUnder(Sheet& s, const Image& img);
void putRegionsBack(Sheet& s, const RegionState& saved);

// --- Row and column edits (shift.cpp) ---

void shiftRegions(Sheet& s, bool rows, const formula::Span& span);

// --- Live data (live.cpp) ---

std::vector<Loc> applyLive(Sheet& s, RegionMeta& m, const Region& r, const LiveOp& op);
void fitTable(Sheet& s, Addr anchor, std::int64_t rows, std::int64_t cols);

// --- File records (record.cpp) ---

std::optional<std::string> writeRegionDefs(const Sheet& s);
Status readRegions(Workbook& wb, Sheet& s, const qjson::Value& v);
// Once the whole file is read: a tab holding a linked source holds nothing else, with the source at A1; formats
// alone there, which show nowhere, are dropped.
Status checkSourceTabs(Workbook& wb);

}  // namespace qel::sheet::detail
