#pragma once
// Linked data in the full-screen program: the followers of linked files (one per region, polled in the
// background 250 ms after their last poll returned), the trust question for links outside the workbook's folder,
// the path rules of stored links, the linked-file commands and pickers; the session's source host with its jobs
// (at most 3 at once), the page cache of the source on screen, the source commands and the rules of commands on a
// source tab, and the source screen that replaces the grid on such a tab.
//
// Everything here runs on the update thread; background commands carry a follower's poll, a source job or a page
// job, and hand the finished work back as a message that linkMsg takes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/features.h"
#include "tui/msg.h"
#include "ui/links/links.h"

namespace qel::sheet {
class Workbook;
struct LinkedRegion;
}  // namespace qel::sheet

namespace qel::ui {

class Model;
struct tables;
struct command;

// The linked data of one Model; made on first use.
struct linkState;
linkState& links(Model& m);

// Closes the host's sources and the page caches' views, for a Model about to show another workbook.
void closeSources(Model& m);

// --- Path rules of stored links ---

// An absolute path unchanged; a relative one joined to the workbook file's folder and cleaned.
std::string linkNameIn(std::string_view path, std::string_view book);
// The form a link is stored in: relative to the workbook's folder when the file lies in or below it, else absolute.
std::string linkPath(std::string_view path, std::string_view book);
// Whether a stored path reaches outside the workbook's folder.
bool outside(std::string_view path);
// Rewrites the stored link paths when the workbook moves from the file old to the file now.
void rebaseLinks(Model& m, std::string_view old, std::string_view now);
// The session trusts the workbook: its trust flag is set or the workbook carries this computer's mark.
bool bookTrusted(Model& m);

// --- Linked files ---

// A sheet name free in the workbook for the wanted text (see followInNewSheet).
std::string freeSheetName(const sheet::Workbook& wb, std::string_view wanted);
// Starts linking the file: its table when it holds several, then how many rows to keep; then the continuation.
void linkFile(Model& m, std::string path, std::function<tui::Cmd(Model&, sheet::LinkSource)> then);
// Adds a sheet after the current one that follows the file at its A1, as one undo step.
void followInNewSheet(Model& m, const sheet::LinkSource& link);
// The linked-file region under the cursor, else the sheet's only one.
std::optional<sheet::LinkedRegion> currentLinked(const Model& m);
// The counts of a linked-file region for the context line: "  1,200 rows (the last 1,000), updated 12:00:03".
std::string linkedCounts(const sheet::LinkedRegion& r);

// --- Source tabs ---

// Commands that keep their ordinary behaviour on a source tab.
bool sourceOwn(std::string_view id);
// Moves the source view to a typed row or cell.
void sourceGoto(Model& m, std::string_view text);

// --- The source screen ---

// The context line's two parts on the source screen in READY mode, when no note or warning is shown.
std::pair<std::string, std::string> sourceContext(Model& m);
// The F1 box's title and text; both empty when there is nothing to explain.
std::pair<std::string, std::string> sourceTrouble(Model& m);

}  // namespace qel::ui
