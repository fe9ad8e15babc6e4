#pragma once
// Downloads: writing the sheet (for XLSX the whole workbook) to a file of another format without changing the
// workbook, its file name or its saved mark. The snapshot is taken on the update thread; the export works on that
// copy in the background and reports with exportedMsg, so editing goes on while it writes. It is under way as a
// save is (saveFlight): into a FIFO it waits for a reader until Esc, and quitting waits for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileio/fileio.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/files/files.h"

namespace qel::ui {

class Model;

// The result of a download, from its background half.
struct exportedMsg {
  std::string name;  // as typed, extension added
  fileio::Kind kind;
  std::int64_t rows = 0;
  std::vector<std::string> notes;
  std::string err;  // empty on success
  bool stopped = false;  // the wait for a FIFO's reader was stopped: nothing was written
};

struct registry;

// "file.download." and the format's short name in lower case.
std::string downloadID(fileio::Kind kind);
// The Download submenu's entries in the format table's order: the menu title and the command id.
std::vector<std::pair<std::string, std::string>> downloadItems();
// The file name prompt of a download (for SQLite, of the selection when one is made).
tui::Cmd openDownload(Model& m, fileio::Kind kind);

// The note of a finished download, or ERROR mode with its failure.
void handleExported(Model& m, const exportedMsg& msg);

}  // namespace qel::ui
