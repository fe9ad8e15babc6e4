#pragma once
// Agent proposals: a change an agent wants to make, held for the person to review before it reaches the workbook.
//
// The change runs on a private copy of the workbook, made by writing the workbook in the file format into memory
// and reading it back with what the workbook's cells show (shown.h), so that the copy computes only what the
// change makes dirty. What it did is read from the one undo step it left on the copy: the cells it set, each with
// its input before and after, and one sentence for every other kind of change. A proposal that only sets cells can
// be accepted cell by cell (the accepted cells are copied over from the copy); one that does more is accepted
// whole, by running the same change again on the real workbook, so that it acts on the workbook as it is then.
//
// Everything a proposal says describes the real workbook as it was when the proposal was made. Apply reports
// sheets gone since and the refusals of cell entry, but does not compare inputs again.
//
// Single-threaded: a proposal is made and applied on the thread that owns the workbook; the copy belongs to the
// proposal alone.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <string>
#include <vector>

#include "base/error.h"
#include "formula/formula.h"
#include "sheet/file/shown.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// One cell the change sets.
struct Proposed {
  std::string Sheet;  // the sheet's name in the copy
  Addr At;
  std::string Was;    // the input in the real workbook before (empty: no cell, or the sheet is new)
  std::string Now;    // the input in the copy after (empty: cleared)
  bool Look = false;  // the number format, style (borders and the own flag included) or note differ
};

// The agent's change; it runs inside one undo step of the workbook it is given.
using ChangeFn = std::function<Status(Workbook&)>;
// Whether the cell at this index of Cells is accepted.
using AcceptFn = std::function<bool(std::size_t)>;

struct Proposal {
  std::string Label;
  // Sorted by the position of their sheet in the copy's sheet list, then by row, then by column.
  std::vector<Proposed> Cells;
  // One sentence per other kind of change, in text order.
  std::vector<std::string> Other;
  // The sheets the sentences of Other name, each once, as first named.
  std::vector<std::string> Sheets;
  // The change touches the sheet list, defined names, the settings or the macros.
  bool Book = false;
  // A proposed cell's formula calls a function answered by the judgement service.
  bool Remote = false;
  std::shared_ptr<Workbook> copy;
  ChangeFn fn;

  // No cells and no other changes.
  bool Empty() const { return Cells.empty() && Other.empty(); }
  // The proposal does more than set cells: it can only be accepted whole.
  bool Whole() const { return !Other.empty(); }
  // The private copy after the change, to show what the proposal would look like.
  Workbook& Result() const { return *copy; }

  // Accepts the proposal on the real workbook; without accept every cell is accepted. A whole proposal runs fn
  // again as one step labelled Label (refused with "this change does more than set cells: it can only be
  // accepted whole" when accept turns down any cell); otherwise the accepted cells are placed as one step on the
  // first accepted cell's sheet, the first failure ending it (cells placed before it stay). A missing sheet is
  // its name followed by " is gone".
  Status Apply(Workbook& wb, const AcceptFn& accept = {}) const;

  // Reads what the change did on a copy from Draft against the real workbook, which the copy was read from.
  void Against(const Workbook& real);

  // --- Internal ---

  std::int64_t before = 0;  // the copy's state before the change

  // Reads the step the change left on the copy against the real workbook.
  void collect(const Step& st, const Workbook& real);
  // Appends the proposed cell at a of the copy's sheet cs, unless nothing of it changed.
  void cell(const sheet::Sheet& cs, const sheet::Sheet* rs, Addr a);
  // The sentences for what the step changed besides cells.
  void others(const Step& st);
  // Copies one accepted cell from the copy onto the real workbook.
  Status place(Workbook& wb, const Proposed& p) const;
};

// Runs change on a private copy of wb as one step labelled label and describes what it did. Writing or reading
// the copy fails, or the change fails on the copy: that error, and no proposal.
qel::Result<Proposal> Propose(const Workbook& wb, std::string label, ChangeFn change);
// Propose in two halves, for a caller that holds the real workbook only to write it and to read what the change
// did: the change on a copy read from the workbook's file text and what it showed (WriteShown), touching nothing
// else (its recalculations stop once stop is stopped); then Against of the real workbook.
qel::Result<Proposal> Draft(std::string_view text, const Shown& shown, std::string label, ChangeFn change,
                            std::stop_token stop = {});

// Some call in the tree is of a function with a judgement hook.
bool callsRemote(const formula::Node& n);

}  // namespace qel::sheet
