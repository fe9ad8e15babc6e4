#pragma once
// Precedents and dependents in the full-screen program: the stepping trace that walks the cursor through what the
// active cell reads (or what reads it), the trace view that follows the cursor and paints both, the list of both
// in a picker, and the roles and context lines the grid and the context line ask of them.
//
// The links come from the model's tracing (Sheet::PrecedentLinks, DependentLinks, Reads); nothing here changes the
// workbook. The trace view asks the engine again only when its key (shown sheet, cursor, newest undo step, sheet
// version) changes, so syncTrace is cheap after every message; painting dependents asks each drawn cell whether it
// reads the subject, which needs no list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "sheet/trace.h"
#include "tui/msg.h"
#include "tui/style.h"
#include "ui/edit/edit.h"
#include "ui/widgets/picker/picker.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui {

class Model;
struct registry;

// The state of one stepping trace.
struct traceState {
  bool dependents = false;
  sheet::Sheet* home = nullptr;  // the sheet shown when it started
  formula::Addr origin;          // the cursor when it started
  std::vector<sheet::Link> targets;
  int at = -1;  // the current target; -1 before the first step
};

// What the trace view's contents were computed for.
struct traceViewKey {
  const sheet::Sheet* s = nullptr;
  formula::Addr a;
  std::int64_t state = 0;
  std::uint64_t version = 0;
  bool operator==(const traceViewKey&) const = default;
};

struct traceView {
  std::optional<traceViewKey> key;  // none until first computed
  sheet::Sheet* home = nullptr;
  formula::Rect subject;
  std::vector<sheet::Link> prec, deps;
  bool more = false;  // more than 1,000 formulas read the cell
};

// Starts a trace, or steps the active one to its next target.
void stepTrace(Model& m, bool dependents);
// The note when nothing is left to trace.
std::string noTrace(bool dependents, formula::Addr at, std::span<const std::string> hidden);

// How a link is named in lines and lists.
std::string linkLabel(const sheet::Sheet* shown, const sheet::Link& l, const sheet::Sheet* home);
// The labels joined to fit room columns, ending in a muted " +N more" (or " and more") for what is left out.
std::string listFit(const theme::Theme& th, std::span<const std::string> labels, int total, int room, bool andMore);

// The sheet rows and columns on screen: first row, last row, first column, last column; none when either is empty.
std::optional<formula::Rect> screenArea(const Model& m);
// Opens the picker of the cursor cell's precedents and dependents, or sets the note when it has none.
void openTraceList(Model& m);
picker::Item traceItem(Model& m, const sheet::Link& l, bool dependent);
// Goes to a link's target; a hidden sheet is refused.
void goToLink(Model& m, const sheet::Link& l);

}  // namespace qel::ui
