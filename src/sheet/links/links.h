#pragma once
// Linked data in the workbook: linked files (regions whose rows a follower copies from a file on disk), linked
// sources (files too large to load, each shown as a sheet of its own whose reads become questions to the
// workbook's source host), the question protocol between formulas and that host, and the link targets of cells.
//
// A linked file is a region with a path and no paging; its rows are ordinary region cells (regions.h). A linked
// source is a sheet holding one paged region at A1, named like the source; the sheet stores no cells. Every read
// of it goes through the SourceReads seam (sheet/sourcereads.h), which this package implements:
//
//   formula reads a source sheet ─▶ ask ─▶ host.Answer ─ready─▶ value
//                                           └─not ready─▶ "Loading…", the cell waits under the question's key
//   host stores an answer ─▶ RecalcSourced(keys) ─▶ the waiting cells recalculate and ask again
//   host opens a source ─▶ SetSourceShape ─▶ SourceChanged ─▶ every reader of the source recalculates
//
// Everything runs on the thread that owns the workbook; the host answers at once and works elsewhere.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "formula/ref.h"
#include "qjson/qjson.h"
#include "sheet/features.h"
#include "sheet/sourcequestion.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// Attaches the source reads to the model (once at start); Detach is for tests. The regions must be attached too.
void AttachLinks();
void DetachLinks();

// --- Linked files ----------------------------------------------------------------------------------------------

struct LinkedRegion {
  std::string Name;
  sheet::Sheet* Sheet = nullptr;
  Addr Anchor;
  Rect Area;  // what the region last wrote, or the anchor alone
  LinkSource Source;
  std::int64_t Rows = 0;  // data rows written, the header not counted
  std::int64_t Dropped = 0;
  clock::Instant Updated{};
  std::string Err;  // why it can't show, else the follower's last error
  std::string Note;
  bool Paused = false;
  bool Stale = false;  // the file must be read again
};

std::vector<LinkedRegion> LinkedRegions(const Sheet& s);
std::vector<LinkedRegion> LinkedRegions(const Workbook& wb);
std::optional<LinkedRegion> FindLinked(const Workbook& wb, std::string_view name);
std::optional<LinkedRegion> LinkedAt(const Sheet& s, Addr a);
// The name of a new link: the file name without its extension, reduced to letters, digits and "_", at most 48
// characters, "file_" before it when it is no valid name, then numbered _2, _3 … until no region, table,
// notebook cell or "nu." name has it.
std::string LinkName(const Workbook& wb, std::string_view path);
// Adds a linked file at the anchor under LinkName of its path, as the step "add " + name.
Result<std::string> AddLinked(Sheet& s, Addr anchor, const LinkSource& link);
// Replaces the link as the step "change link " + name; the follower reads the new file.
Status SetLinkSource(Workbook& wb, std::string_view name, const LinkSource& link);
// Turns the linked file into plain cells (the step "freeze " + name).
Status Unlink(Workbook& wb, std::string_view name);
void PauseLinked(Workbook& wb, std::string_view name, bool paused);
void ReloadLinked(Workbook& wb, std::string_view name);
// Rewrites every stored link path, of linked files and sources alike, now and in every undo and redo state.
void RebaseLinks(Workbook& wb, const std::function<std::string(std::string_view)>& rewrite);

// --- Cell hyperlinks -----------------------------------------------------------------------------------------

// The target a text stands for ("https://", "http://" or "mailto:" texts; with hyperlink, a bare host name gets
// "https://"), or empty. A text with a blank, a control character of the terminal or an escape inside is none.
std::string LinkTarget(std::string_view text, bool hyperlink);
// The cell's link target: the first argument of a HYPERLINK formula, else its text; empty when none.
std::string Link(Sheet& s, Addr a);

// --- Linked sources ------------------------------------------------------------------------------------------

struct SourceSort {
  std::int64_t Col = 0;
  bool Desc = false;
  bool operator==(const SourceSort&) const = default;
};
struct SourceFilter {
  std::int64_t Col = 0;
  Condition Cond;
  bool operator==(const SourceFilter&) const = default;
};
}  // namespace qel::sheet

// The view order of a source: sort keys applied first to last, filters a row passes all of.
struct qel::sheet::SourceOrder {
  std::vector<SourceSort> Sort;
  std::vector<SourceFilter> Filter;
  bool IsZero() const { return Sort.empty() && Filter.empty(); }
  bool operator==(const SourceOrder&) const = default;
};

namespace qel::sheet {

struct SourceInfo {
  std::string Name;
  sheet::Sheet* Sheet = nullptr;
  LinkSource Source;
  SourceShape Shape;
  bool Known = false;
  std::string Err;
};

std::optional<SourceInfo> SourceOf(const Sheet& s);
// What a pivot table over a whole source reads: every column, down to a sheet's last row, which stands for the
// source to its end, so that the pivot follows the file as it grows.
formula::Rect WholeSource(const SourceInfo& info);
std::vector<SourceInfo> Sources(const Workbook& wb);
std::optional<SourceInfo> LookupSource(const Workbook& wb, std::string_view name);
// The name a new source gets when none is given: LinkName, then _2, _3 … until it is free as a sheet name too.
std::string SourceName(const Workbook& wb, std::string_view path);
// Creates a source sheet right after `after` (at the end when it is not in the workbook), as the step
// "link source " + name. An empty name is SourceName of the path.
Result<Sheet*> AddSource(Workbook& wb, std::string_view name, const Sheet* after, LinkSource link);
// Replaces a source's order as the step "order " + name; "There's no linked source by that name".
Status SetSourceOrder(Workbook& wb, std::string_view name, std::shared_ptr<const SourceOrder> order);
// The file form of an order, the value of a region record's "order"; none when it is absent or zero.
std::optional<std::string> EncodeOrder(const SourceOrder* order);
// "invalid sort column %q", "invalid filter column %q", "invalid filter condition %q"; an order with nothing in it
// reads as none.
Result<std::shared_ptr<const SourceOrder>> DecodeOrder(const qjson::Value& v);
// Records what the host reported on opening the source (or why it failed), then SourceChanged.
void SetSourceShape(Workbook& wb, std::string_view name, std::string_view err, const SourceShape& shape);
// Recalculates every cell that read the source since it last changed, and the users of its names.
void SourceChanged(Workbook& wb, std::string_view name);

// --- Questions and answers -------------------------------------------------------------------------------------

// Installs the host (null: none) and recalculates every cell that read a source, so that it asks again.
void SetSources(Workbook& wb, SourceHost* host);
// Lets go of the installed host without asking again, for an owner about to close it: the cells keep what they
// read, and the next read without a host answers "#N/A".
void DropSources(Workbook& wb);
// The workbook's side of a question: records the asking cell, asks the host, files the cell while it waits.
std::pair<SourceAnswer, bool> Ask(Workbook& wb, const SourceQuestion& q);
// Recalculates the cells that wait for the answered keys.
void RecalcSourced(Workbook& wb, std::span<const std::string> keys);
// Whether the looks of a sheet's rules asked a source something whose answer is not in yet: a host that reads
// them while the caller waits reads those answers, and the looks made afterwards show them.
bool LooksWait(const Workbook& wb);
// Why the cell's read of a source failed; empty when nothing is known.
std::string SourceFailure(const Sheet& s, Addr a);


}  // namespace qel::sheet
