#pragma once
// What srcscreen.cpp offers the links files: the source screen's view, cells and lines.

#include <string>
#include <utility>

#include "sheet/links/links.h"
#include "ui/links/srcview/srcview.h"

namespace qel::ui {

class Model;
struct dialogs;
struct grid;

// The current sheet's source view, made on first use and fitted to the screen; null when it holds no source.
srcview::View* srcView(Model& m);
// The cursor's address and value text on the source screen.
std::pair<std::string, std::string> sourceCell(const grid& g, const dialogs& d, srcview::View& v);
std::string sourceLabel(const sheet::SourceInfo& info);
std::string sourceCounts(const std::shared_ptr<linkState>& linked, const sheet::SourceInfo& info);
// The context line's two parts on the source screen in READY mode, when no note or warning is shown.
std::pair<std::string, std::string> sourceContext(Model& m);

}  // namespace qel::ui
