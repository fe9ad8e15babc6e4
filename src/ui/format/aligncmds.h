#pragma once
// The layout commands: vertical alignment, wrapping, borders with their line and colour, and merges, each on the
// selection as one undo step (aligncmds.cpp).

namespace qel::ui {

class Model;

// Merges the selection by kind (0 one area, 1 each row, 2 each column), asking first when values would go.
void merge(Model& m, int kind);
// The border colour picker.
void openBorderColors(Model& m);

}  // namespace qel::ui
