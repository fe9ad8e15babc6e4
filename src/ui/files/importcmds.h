#pragma once
// Imports in the full-screen program: the file picker of File > Import and where its sheets go, the question
// before an import replaces unsaved work, the job with its progress (Esc cancels; other input is dropped while it
// runs), the table picker of a database of several tables, and what the finished import does to the workbook.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/fileio.h"
#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/files/files.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

class Model;
struct registry;

// "CSV, TSV, Excel, ... or NUON": the nouns of the formats that import, in table order.
std::string importNouns();
// A size in decimal units: 999 B, 2 KB, 2.5 MB, 3.0 GB.
std::string fileSize(std::int64_t n);
// A table name as it can stand in a query: unchanged when it is a plain name, else in double quotes.
std::string quoteSQL(std::string_view name);
// "A", "A and B", or "3 sheets, A to C".
std::string sheetList(const std::vector<sheet::Sheet*>& sheets);
// The charts part of a sheet replacement's note; empty without charts.
std::string chartFates(const std::vector<sheet::ChartFate>& fates);

tui::Cmd openImport(Model& m);
// Where the file's sheets go: asked, unless the workbook is a fresh one that is simply replaced.
tui::Cmd askImportPlace(Model& m, std::string name);
// An import in place of the whole spreadsheet, asking first when there are unsaved changes the user has not
// already let go (discarded).
tui::Cmd confirmImport(Model& m, std::string name, transfer::Options opts = {}, bool discarded = false);
// Starts the job (place 0 replaces the spreadsheet, 1 inserts after the current sheet, 2 replaces it).
tui::Cmd startImport(Model& m, std::string name, transfer::Place place, transfer::Options opts = {});
void cancelImport(Model& m);
tui::Cmd handleImported(Model& m, const transfer::ImportedMsg& msg);
void openTablePicker(Model& m, std::string name, const std::vector<fileio::TableInfo>& tables,
                     transfer::Place place);
// Puts the imported sheets in place 1 or 2; false for place 0, which the caller handles.
bool placeImport(Model& m, const std::string& label, transfer::ImportedMsg& msg);

}  // namespace qel::ui
