// Style is constexpr and lives in its header; this unit pins its layout, which the store's interned looks and the
// workbook file both rely on.
#include "sheet/store/style.h"

namespace qel::sheet {

static_assert(sizeof(Borders) == 4);
static_assert(sizeof(Style) == 12);
static_assert(Borders{}.With(Edge::Top, Line::Thick).WithColor(Edge::Top, Color::Red).W == 0x102);

}  // namespace qel::sheet
