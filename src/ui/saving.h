#pragma once
// Saving, opening and the names of files, as the features that start them ask: the command line's file commands,
// the linked files' choosers and the room. The files feature holds the roads themselves.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileio/fileio.h"
#include "formula/ref.h"
#include "tui/program.h"

namespace qel::ui {

class Model;

// The name with ".qel" added when it has no extension.
std::string withExt(std::string_view name);

// A typed file name: the format's first extension added when it has none, the name confined, then (asking
// before an existing file is replaced) the download; for a format of tables, the table prompt first. range none
// is the sheet's used range.
tui::Cmd downloadFile(Model& m, fileio::Kind kind, std::optional<formula::Rect> range, std::string_view name);

// Snapshots now and gives the background command that writes the resolved path.
tui::Cmd download(Model& m, std::string name, std::string resolved, fileio::Kind kind, std::string table,
                  std::optional<formula::Rect> range);

// ".csv, .tsv, ... and .nuon files".
std::string importExts();

// The importable regular files of the folder (names not beginning with '.'), sorted ignoring case, and the sizes
// of those whose status could be read. The folder is taken inside root when root is set.
std::pair<std::vector<std::string>, std::map<std::string, std::int64_t>> importable(const std::string& root,
                                                                                    const std::string& folder);

// file.save: the open file with the check for changes on disk, else the "Save as:" prompt.
tui::Cmd save(Model& m);

// Saves under a typed name (".qel" added when it has none), asking before it replaces another file.
tui::Cmd saveAsFile(Model& m, std::string_view typed);

// Saves to name now; check compares the file on disk with the stamp it had when it was opened.
tui::Cmd saveAs(Model& m, std::string_view name, bool check);

// Opens a typed name; the workbook is replaced once the file is read. A table file is imported in its place,
// asking first about unsaved changes unless they were discarded already.
tui::Cmd openFile(Model& m, std::string_view typed, bool discarded = false);

}  // namespace qel::ui
