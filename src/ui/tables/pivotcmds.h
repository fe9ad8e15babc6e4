#pragma once
// The full-screen program's pivot commands.

#include <cstdint>

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::ui {

namespace pivot {
class Editor;
}  // namespace pivot

class Model;
struct tables;

// Opens the pivot editor over the shown pivot sheet with the model as its host: Esc undoes back to the operation
// start; back is the source sheet to return to after a cancelled creation, or null.
pivot::Editor& openPivotEditor(Model& m, std::uint64_t start, sheet::Sheet* back);

}  // namespace qel::ui
