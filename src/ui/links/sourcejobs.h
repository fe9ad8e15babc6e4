#pragma once
// What sourcejobs.cpp offers the links files: the session's source host kept in step with the workbook, and its
// results taken back.

#include "fileio/source.h"
#include "sheet/links/links.h"
#include "tui/msg.h"
#include "tui/program.h"

namespace qel::ui {

class Model;

tui::Cmd syncSources(Model& m);
bool handleSource(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
fileio::SourceOrder fileOrder(const sheet::SourceOrder* o);

}  // namespace qel::ui
