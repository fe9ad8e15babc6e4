#pragma once
// Notebook cells run without a screen: every notebook of a workbook in dependency order (recalc --notebooks), or
// one cell (the MCP server's cell runs), each through nu on the caller's thread, with the outputs stored in the
// workbook and the output regions fed from them. A bare $sheet. range reads the active sheet (the first ordinary
// sheet when that is a notebook); $selection cannot be read, since only the screen has one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "nushell/nushell.h"

namespace qel::sheet {
class Workbook;
class Sheet;
}  // namespace qel::sheet

namespace qel::headless {

struct NotebookOptions {
  std::shared_ptr<nushell::Runner> Runner;  // null: nu on the PATH
  std::chrono::nanoseconds Timeout{0};      // the longest one cell may run; 0 or less: no limit
  bool NuConfig = false;                    // nu reads the user's own configuration
};

// "notebook", "cell", "name", "state", "error", "output", "cut".
struct CellRun {
  std::string Notebook;
  std::int64_t Cell = 0;  // 1-based
  std::string Name;
  std::string State;  // "ran" or "failed"
  std::string Error;
  std::string Output;  // NUON, at most kCellOutputMax bytes
  bool Cut = false;
};
inline constexpr std::size_t kCellOutputMax = 65536;
std::string JSON(const CellRun& r);

// Runs every notebook sheet, in sheet order; gives one failure per cell that reads itself ("%s cell %d reads
// itself, through the cells it reads: it doesn't run") and one for the first failing cell of each notebook ("%s
// cell %d: %s"), whose later cells do not run.
std::vector<std::string> RunNotebooks(const Ctx& ctx, sheet::Workbook& wb, const NotebookOptions& opts);
// Runs one cell of the notebook named (without case); the cells it reads must have run. "no notebook named %q",
// "%s has %d cells: cell %d isn't one" and "%s cell %d is a note, which doesn't run" are errors; a failed run is a
// result.
Result<CellRun> RunCell(const Ctx& ctx, sheet::Workbook& wb, std::string_view notebook, std::int64_t cell,
                        const NotebookOptions& opts);
// Feeds every output region that wants data from the outputs stored in the workbook.
void SyncOutputs(sheet::Workbook& wb);
// The sheet's output regions that have nothing to show.
std::vector<std::string> MissingOutputs(const sheet::Workbook& wb, const sheet::Sheet& s);

}  // namespace qel::headless
