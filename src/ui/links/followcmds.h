#pragma once
// What followcmds.cpp offers the links files: the followers of linked files, the trust question for links outside
// the workbook's folder and the path rules of stored links.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/program.h"

namespace qel::ui {

class Model;
struct grid;
struct linkState;

// The linked data of one Model; made on first use.
linkState& links(std::shared_ptr<linkState>& linked);

tui::Cmd syncFollowers(Model& m);
// Every follower goes: marked gone, closed at once unless its poll runs (the poll's return closes it).
void dropFollowers(linkState& st);
tui::Cmd handleFollow(Model& m, const tui::Msg& msg, bool& taken);
void askLinkTrust(Model& m);
const std::string& machineID(std::shared_ptr<linkState>& linked);
// The session trusts the workbook: its trust flag is set or the workbook carries this computer's mark.
bool bookTrusted(std::shared_ptr<linkState>& linked, const grid& g);
// The path resolved inside the session's root, with the root scrubbed from a refusal.
Result<std::string> resolveLink(Model& m, const std::string& path);
// The last element of a path.
std::string fileOf(std::string_view path);

// --- Path rules of stored links ---

// An absolute path unchanged; a relative one joined to the workbook file's folder and cleaned.
std::string linkNameIn(std::string_view path, std::string_view book);
// The form a link is stored in: relative to the workbook's folder when the file lies in or below it, else absolute.
std::string linkPath(std::string_view path, std::string_view book);
// Whether a stored path reaches outside the workbook's folder.
bool outside(std::string_view path);

}  // namespace qel::ui
