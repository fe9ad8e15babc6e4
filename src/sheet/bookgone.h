#pragma once
// What a layer above the model keeps by a workbook's address is forgotten as the workbook goes, so that a workbook
// made later at the same address never finds it. The history sets this once, as the program starts.

namespace qel::sheet {

class Workbook;

namespace detail {
inline void (*bookGone)(const Workbook&) = nullptr;
}  // namespace detail

}  // namespace qel::sheet
