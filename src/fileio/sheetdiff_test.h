#pragma once
// The first difference between two sheets' stored cells, for tests that read one input two ways.

#include <fmt/format.h>

#include <string>

#include "sheet/workbook.h"

namespace qel::fileio {

// Every stored cell of both sheets, by input, value, formats and style; the first difference as text.
inline std::string differs(const sheet::Sheet& want, const sheet::Sheet& got) {
  const sheet::CellStore& w = want.cells();
  const sheet::CellStore& g = got.cells();
  if (w.len() != g.len() || w.filledLen() != g.filledLen())
    return fmt::format("{} stored, {} filled; want {}, {}", g.len(), g.filledLen(), w.len(), w.filledLen());
  std::string diff;
  w.keysIn({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, [&](formula::Addr a) {
    sheet::Cell ws, gs;
    const sheet::Cell* wc = w.get(a, ws);
    const sheet::Cell* gc = g.get(a, gs);
    if (!gc) {
      diff = a.String() + " missing";
    } else if (wc->Input != gc->Input || !(wc->Value == gc->Value) || !(wc->Format == gc->Format) ||
               !(wc->Auto == gc->Auto) || !(wc->Style == gc->Style) || wc->typedText != gc->typedText) {
      diff = fmt::format("{}: {:?} as {:?}, want {:?} as {:?}", a.String(), gc->Input, gc->Value.String(), wc->Input,
                         wc->Value.String());
    }
    return diff.empty();
  });
  if (diff.empty() && !got.cells().check().empty()) diff = got.cells().check();
  return diff;
}

}  // namespace qel::fileio
