#pragma once
// The workbook's sheets as the tabs show them, and the row register: what the features that add, remove or read
// sheets and rows ask of the sheets feature.

#include <cstdint>
#include <memory>
#include <vector>

namespace qel::sheet {
class Sheet;
struct Clip;
}

namespace qel::ui {

class Model;
struct grid;
struct clipboard;

// The sheets with a tab, in workbook order: those not hidden, and the current sheet in its place.
std::vector<sheet::Sheet*> visibleSheets(const grid& g);
// Settles the current sheet after the sheet list changed at pos: the given sheet when it is still there and not
// hidden, else the nearest visible sheet when the current one went or was hidden.
void afterSheetsChange(Model& m, sheet::Sheet* s, std::int64_t pos);

// The row register (the rows copied whole by row.yank or row.cut) holds what the clipboard holds.
bool rowsCopied(const std::shared_ptr<const sheet::Clip>& rows, const clipboard& copied);

}  // namespace qel::ui
