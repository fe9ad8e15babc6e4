#pragma once
// The lay of a workbook before anything is read or written: each sheet with its kind, used range, sizes, formula
// and error counts, guessed header row, frozen panes, filter, tables, regions, charts, pivot source and notebook
// cells, and the defined names. Describe only reads; WriteDescription prints the text form, Encode (read.h) the
// JSON and NUON forms.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace qel::sheet {
class Workbook;
}

namespace qel::headless {

struct TableDescription {
  std::string Name, Range;
  std::vector<std::string> Columns;
};
struct RegionDescription {
  std::string Name, Kind, Range, File;  // Kind "output", "linked" or "source"
};
struct ChartDescription {
  std::int64_t Number = 0;
  std::string Title, Type, Data, At;
};
struct PivotDescription {
  std::string Source;
};
struct NotebookCell {
  std::int64_t Number = 0;
  std::string Kind, Name, Source, State, Error;
};
struct SheetDescription {
  std::string Name;
  std::string Kind = "sheet";  // "sheet", "pivot", "notebook" or "source"
  bool Shown = false, Hidden = false;
  std::string Used;
  std::int64_t Rows = 0, Cols = 0, Cells = 0, Formulas = 0, Errors = 0;
  std::int64_t Header = 0;  // 1-based, 0 for none
  std::vector<std::string> Columns;
  std::int64_t Frozen[2] = {0, 0};
  std::string Filter;
  std::vector<TableDescription> Tables;
  std::vector<RegionDescription> Regions;
  std::vector<ChartDescription> Charts;
  std::optional<PivotDescription> Pivot;
  std::vector<NotebookCell> Notebook;
  std::string Error;  // a source's tab whose source isn't known: why
};
struct NameDescription {
  std::string Name, Range;
};
struct Description {
  std::vector<SheetDescription> Sheets;
  std::vector<NameDescription> Names;
};

Description Describe(const sheet::Workbook& wb);
// The text form, written at once; only the writer's failure.
Status WriteDescription(std::ostream& w, const Description& d);
std::string JSON(const Description& d);

}  // namespace qel::headless
