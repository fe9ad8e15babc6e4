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

// --- Path rules of stored links ---

// An absolute path unchanged; a relative one joined to the workbook file's folder and cleaned.
std::string linkNameIn(std::string_view path, std::string_view book);
// The form a link is stored in: relative to the workbook's folder when the file lies in or below it, else absolute.
std::string linkPath(std::string_view path, std::string_view book);
// Whether a stored path reaches outside the workbook's folder.
bool outside(std::string_view path);
// The session trusts the workbook: its trust flag is set or the workbook carries this computer's mark.
bool bookTrusted(Model& m);

// --- Linked files ---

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

}  // namespace qel::ui
