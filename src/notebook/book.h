#pragma once
// Notebooks in the workbook: notebook sheets with their cells and reactive flag (kept in the sheet's region
// state, so that every change is an undo step and undo puts the whole state back), and the workbook's notebook
// state, which undo never touches: the outputs by cell ID with their rising Seqs, the last ID and Seq given, the
// change counter, the save caps and the notes left by reading an older file. Also the naming services that keep
// cells, regions, tables and defined names apart, the rename of a region, the file record of notebook sheets, and
// the trust of a workbook's notebook code.
//
// Everything runs on the thread that owns the workbook. Runs happen elsewhere with what Prepare gathered; their
// results come back here through SetOutput.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "notebook/notebook.h"
#include "sheet/workbook.h"

namespace qel::notebook {

// Attaches the notebooks' file records and the cell-name check of the regions; once at start, after
// sheet::AttachRegions. Detach is for tests.
void AttachNotebooks();
void DetachNotebooks();

// --- Notebook sheets -----------------------------------------------------------------------------------------------

bool IsNotebook(const sheet::Sheet& s);
// Marks the sheet as a notebook without an undo step (a new workbook's single empty sheet).
void MakeNotebook(sheet::Sheet& s);
// A copy of the cells, in order.
std::vector<Cell> NotebookCells(const sheet::Sheet& s);
// Replaces the cells as one undo step with the label; cells with ID 0 get fresh IDs in list order. The same list
// (IDs, kinds and texts) makes no step. Outputs are never touched.
void SetNotebookCells(sheet::Sheet& s, std::string label, std::vector<Cell> cells);
bool Reactive(const sheet::Sheet& s);
// One step "reactive notebook", unless the flag already has that value.
void SetReactive(sheet::Sheet& s, bool on);

// --- The workbook's notebooks --------------------------------------------------------------------------------------

// Inserts an empty notebook right after `after` (at the end when null or not in the workbook), as the structural
// step "insert notebook " + name. The empty name takes the free one of "Notebook", "Notebook 2", …; the sheet-name
// errors are returned with nothing changed.
Result<sheet::Sheet*> AddNotebook(sheet::Workbook& wb, std::string_view name, const sheet::Sheet* after);
// The first notebook sheet in sheet order, or null.
sheet::Sheet* Notebook(const sheet::Workbook& wb);
// The next cell ID (the first is 1); never reused while the workbook is open.
std::int64_t NewCellID(sheet::Workbook& wb);

// The stored output of the cell, or null.
OutputRef OutputOf(const sheet::Workbook& wb, std::int64_t id);
// The outputs lookup bound to the workbook, for Order, Inputs, Stale and Prepare.
Lookup Outputs(const sheet::Workbook& wb);
// Stores a copy with the next Seq, or removes the cell's output for none; counts the change either way.
void SetOutput(sheet::Workbook& wb, std::int64_t id, std::optional<Output> o);
// Moves with every SetOutput; 0 again once a file has been read.
std::int64_t OutputsChanged(const sheet::Workbook& wb);
void SetOutputCaps(sheet::Workbook& wb, Caps c);
// The caps set, or DefaultCaps while both fields are 0.
Caps OutputCaps(const sheet::Workbook& wb);
// Messages gathered while reading the file.
std::vector<std::string> LoadNotes(const sheet::Workbook& wb);
// Whether the workbook came with notebook cells from its file (an older file's shell commands count).
bool FromFile(const sheet::Workbook& wb);

// Whether a cell of any notebook sheet has the name, ignoring case.
bool cellNamed(const sheet::Workbook& wb, std::string_view name);
// A name for a new cell or region that passes the region-name check: the base, else base_2, base_3, …, else
// (an invalid base, or one too long to take a suffix) cell1, cell2, ….
std::string FreeCellName(const sheet::Workbook& wb, std::string_view base);
// The sent-output regions whose feeds must deliver again, sheets and regions in order.
std::vector<std::string> StaleOutputs(const sheet::Workbook& wb);
// Renames a region on any sheet as the step "rename " + its name: "There's no region by that name", or the
// region-name check's error unless only the case changes. The region is written again under its new name.
Status RenameRegion(sheet::Workbook& wb, std::string_view oldName, std::string_view newName);

// --- Saving ------------------------------------------------------------------------------------------------------

// The cells whose results a save at the current caps leaves out: by name, else "cell " and the position.
std::vector<std::string> UnsavedOutputs(const sheet::Workbook& wb);
// What a save that left these cells' results out tells, after "Saved " or "saved ": "without the outputs of big,
// cell 3 (over nu-save-cell-kb or nu-save-notebook-kb): run them to see them again".
std::string WithoutOutputs(const std::vector<std::string>& cells);
// The text cut to limit bytes plus "…", dropping a character the cut splits; shorter texts unchanged. Saves
// bound every error text by 4,096 bytes.
std::string clip(std::string_view text, std::size_t limit = 4096);
// A reference in the form $sheet. accepts: a sheet part of letters, digits and "_" bare, any other quoted.
std::string quoteRef(std::string_view ref);

// --- Trust of the notebook code ----------------------------------------------------------------------------------

// Whether the code of a workbook's notebooks may run without asking. The mark is made on this computer with a
// secret key over exactly the code, so a mark copied into another file does not fit its code there; where the
// mark is kept and how it is made is the implementation's.
class Trust {
 public:
  virtual ~Trust() = default;
  // The workbook carries a mark made here over exactly this code.
  virtual bool Trusted(const sheet::Workbook& wb, std::string_view code) const = 0;
  // Marks the workbook as trusted for this code; the mark goes with the file when it is saved.
  virtual Status Stamp(sheet::Workbook& wb, std::string_view code) const = 0;
};
// Attached once at start (null: nothing is trusted).
void AttachTrust(const Trust* t);
// The bytes a mark covers: the code cells of every notebook, in sheet and cell order, each framed by its length.
std::string NotebookCode(const sheet::Workbook& wb);
// The attached trust holds the workbook's current code as trusted; false without one.
bool CodeTrusted(const sheet::Workbook& wb);
// Stamps the current code; "Nothing can mark notebooks as trusted here" without a trust attached.
Status StampCode(sheet::Workbook& wb);

}  // namespace qel::notebook
