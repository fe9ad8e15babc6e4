#pragma once
// Pipe mode: the table on standard input becomes the open workbook, and quitting hands a chosen block of it, in a
// table format, to the command line, which writes it to standard output once the screen is gone. The snapshot is
// taken on the update thread at the moment of sending, so nothing done later reaches it.

#include <memory>

#include "fileio/fileio.h"
#include "fileio/io.h"
#include "fileio/snapshot.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/files/files.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

class Model;
struct registry;

// What quitting sends: ask, the selection, or the sheet.
enum pipeSend : int { PipeAsk = 0, PipeSelection = 1, PipeSheet = 2 };

struct pipeState {
  std::shared_ptr<fileio::ByteReader> in;  // read once at start, then none
  bool on = false;                         // quitting sends instead of asking about unsaved changes
  fileio::Kind to;                         // the format asked for; 0 chooses
  int send = PipeAsk;
  std::shared_ptr<fileio::Snapshot> sent;  // what was chosen, set just before the program quits
  fileio::Kind kind;                       // the format sent is written in
};

// Set-up before the program runs.
void ReadStdin(Model& m, std::shared_ptr<fileio::ByteReader> in);
void SetPipe(Model& m, fileio::Kind to);
void SetSend(Model& m, int send);
// After the program ended: what was sent, its format, and whether anything was.
struct piped {
  std::shared_ptr<fileio::Snapshot> sent;
  fileio::Kind kind;
  bool any = false;
};
piped Piped(const Model& m);

// A finished read of standard input becomes the open, unsaved workbook.
void streamed(Model& m, const transfer::Result& res);
// What quitting does in pipe mode.
tui::Cmd quitPiped(Model& m);
// The format the sent block is written in: the one asked for, else the last import's when it streams, else NUON.
fileio::Kind pipeKind(const Model& m);

}  // namespace qel::ui
