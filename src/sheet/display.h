#pragma once
// The text a value shows under a number format: in a grid column of a given width (DisplayIn), or without a width
// for exports, comparisons and lookups (FormatTextIn). The grid calls DisplayInto for every visible cell on every
// frame, so it writes into the caller's buffer and keeps its storage.
//
// A number that does not fit its column under a format other than automatic and text shows as "#" marks filling
// the room, never as a cut number; one character of every column stays free, so a column of width 0 or 1 shows
// the empty text.

#include <string>
#include <string_view>

#include "locale/locale.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// Display alignments: those of Align (1 left, 2 center, 3 right), and AlignWhole for text that already spans the
// whole column width (accounting) and is placed unchanged.
inline constexpr int AlignWhole = 4;

// Text shown in a column and how to align it. The grid uses the alignment only where the cell's style sets none,
// except AlignWhole, which always stands.
struct Shown {
  std::string Text;
  int Align = 1;
  bool operator==(const Shown&) const = default;
};

// The value in a column of `width` characters (room width - 1): empty and text values left; booleans and errors
// as their text, centred; a number under the automatic format in General form fitted to the room, under the text
// format in General form left and never cut, under accounting laid over the whole width (AlignWhole) or "#" marks,
// under any other format formatNumberIn or "#" marks when wider than the room, right.
Shown DisplayIn(const value::Value& v, const value::Format& f, int width, const locale::Locale& loc);
// DisplayIn writing the text into `out`; gives the alignment.
int DisplayInto(std::string& out, const value::Value& v, const value::Format& f, int width,
                const locale::Locale& loc);
// The value under the format without a width: a number in General form under the automatic and text formats,
// else formatNumberIn; any other value its plain text.
std::string FormatTextIn(const value::Value& v, const value::Format& f, const locale::Locale& loc);
// A number under a format: the size kind as a byte count, every other kind through its code for the locale.
std::string formatNumberIn(const value::Format& f, const locale::Locale& loc, double x);
// The title of a kind in the undo label of a format change: "automatic", "plain text" for text, "date time" for
// datetime, the kind's name otherwise, and "auto" past the table.
std::string_view FormatTitle(value::FormatKind k);

}  // namespace qel::sheet
