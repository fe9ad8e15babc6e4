#pragma once
// The cell writers that paste, fill and fill series share.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sheet/edit/clip.h"
#include "sheet/store/cell.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// Writes one pasted cell at a: none clears a stored cell there; values only enters valueInput of its value as if
// typed (the target keeps its look and note); otherwise a copy with its formula shifted by (dc, dr), its look and
// note travelling with it.
void pasteCell(Sheet& s, Addr a, const Cell* c, std::int64_t dc, std::int64_t dr, bool valuesOnly);
// pasteCell without values only, except that the target keeps its own note (none when it had none).
void fillCell(Sheet& s, Addr a, const Cell* c, std::int64_t dc, std::int64_t dr);

// --- The formats half (clipformats.cpp) ---

// The looks of from..to: the effective look of each stored cell, the column and row line formats inside it, the
// sheet line format and, for whole rows, their set heights; keys are offsets from the top-left corner.
ClipFormats copyFormats(const Sheet& s, Addr from, Addr to);
// The looks and line formats of a paste onto the layout: the lines first, then every target cell (the stored
// cells of the covered area and the cells of formatAreas) gets the clip's look at its tile offset.
void pasteFormats(Sheet& s, const ClipFormats& f, const PasteLayout& l);
// Column lines of a whole-column paste, row lines and heights of a whole-row paste, everything of a whole-sheet
// paste; nothing for a block.
void pasteLines(Sheet& s, const ClipFormats& f, const PasteLayout& l);
// The stored cells of the covered area, then the cells of formatAreas not stored, row by row, until more than
// 65,536 are listed.
std::vector<Addr> formatTargets(const Sheet& s, const ClipFormats& f, const PasteLayout& l);
// Where a pasted look must be given cell by cell because a line would otherwise hide or replace it.
std::vector<Rect> formatAreas(const Sheet& s, const ClipFormats& f, const PasteLayout& l);
// Copied merged areas (offsets) on every tile of the layout, replacing the areas that overlap the covered area;
// nothing when there are none.
void pasteMerges(Sheet& s, const std::vector<Rect>& areas, const PasteLayout& l);
// Called on the target sheet of a move with the formats taken before it: the source gives up its look (its lines
// for whole lines, plainSource for a block), then the looks are pasted on one tile at the destination.
void moveFormats(Sheet& target, Sheet& src, const ClipFormats& f, Rect from, Rect to);
// Gives every vacated cell of from that a line of the source would colour a look of its own with nothing in it,
// so vacated cells show no look; cells inside the target block on the same sheet are left to the paste.
void plainSource(Sheet& src, Rect from, Rect target, bool sameSheet);
// The keys of either map, ascending.
std::vector<std::int64_t> unionKeys(const std::unordered_map<std::int64_t, LineFmt>& a,
                                    const std::unordered_map<std::int64_t, LineFmt>& b);

// Whether the array formula entered over a range that c is would reach past the edge of the sheet written at a.
inline bool arrayPastEdge(const Cell& c, Addr a) {
  return IsArrayFormula(&c) && (a.Col + c.arrayCols > formula::MaxCols || a.Row + c.arrayRows > formula::MaxRows);
}

inline constexpr const char* TooManyCells = "That would write more cells than max-cells allows (see File > Settings)";

}  // namespace qel::sheet
