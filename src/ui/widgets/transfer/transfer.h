#pragma once
// The UI's one background import of a file or of standard input, and its progress on screen: the context line
// naming the file with the hint to cancel, the status line with the rows read, a percentage and a bar, and the
// terminal's own progress bar.
//
// At most one import runs. Starting another cancels the first; messages of an earlier import that arrive late are
// ignored because their job id no longer matches. While a job runs, a tick every 100 ms makes the screen redraw.
// What is done with the imported workbook is the caller's.
//
// The import itself is handed in as a function (Importer): it runs on a background thread with the job's stop
// token and reports into the job's Progress. The two threads share only that record, whose counters are atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fileio/fileio.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/render.h"
#include "ui/widgets/theme/theme.h"

namespace qel::locale {
struct Locale;
}
namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui::transfer {

// Counters an import reports into from its thread: the importer's own record, so that it writes where the screen
// reads.
using Progress = fileio::Progress;

// Where the imported data is to go; chosen by the caller and carried unchanged to ImportedMsg.
using Place = int;

struct Options {
  std::string Table;  // the SQLite table or query to read; empty for other formats
  std::string Query;
  std::shared_ptr<transfer::Progress> Progress;  // replaced by Start with the job's own
  std::int64_t MaxCells = 0;                     // 0: the configured limit; -1: none
  const locale::Locale* Locale = nullptr;        // for reading numbers and dates
  telemetry::Parent Parent;                      // the caller's span; the import's spans join it
};

// What an import made.
struct Result {
  std::shared_ptr<sheet::Workbook> Book;
  sheet::Sheet* Sheet = nullptr;  // the first sheet of the new workbook
  std::string Kind;               // the short name of the format read ("CSV", "XLSX" …)
  std::int64_t Rows = 0;          // data rows read
  std::vector<std::string> Notes; // what was left out or changed, as sentences
  bool Once = false;              // read from a FIFO or a device: it can't be read again
};

// Runs one import; polls the token and stops with an error when it is requested.
using Importer = std::function<qel::Result<transfer::Result>(std::stop_token, const Options&)>;

struct TickMsg {
  int id = 0;
};

struct ImportedMsg {
  int ID = 0;
  std::string Name;
  Options Opt;
  transfer::Place Place = 0;  // 0 for standard input
  std::optional<transfer::Result> Res;
  std::optional<Error> Err;
  bool Stream = false;  // the import read standard input
};

class Transfer {
 public:
  std::string Source;   // held for the caller: the file the current workbook was imported from
  std::string Kind;     // held for the caller: that file's format
  std::string Startup;  // held for the caller: a file to import once the program runs

  bool Busy() const { return job_.has_value(); }
  // Imports a file: a new job, the import as a background command and the first tick, batched.
  tui::Cmd Start(std::string name, transfer::Place place, Options opts, Importer run);
  // The same for a stream (named "stdin" by the UI): place 0, Stream set in the answer.
  tui::Cmd StartReader(std::string name, Options opts, Importer run);
  // Makes a job current, cancelling a running one first; gives the new id (ids start at 1 and only grow).
  int Begin(std::string name, std::shared_ptr<Progress> prog, std::function<void()> cancel, transfer::Place place);
  // Cancels the running job and gives its name. Only called while one runs.
  std::string Cancel();
  // The finished import when msg is the current job's result (the job is then over), and the command that
  // keeps its ticks going.
  struct Outcome {
    std::optional<ImportedMsg> Done;
    tui::Cmd Cmd;
  };
  Outcome Update(const tui::Msg& msg);

  // "Importing " the file name "…", three blanks and the Esc hint.
  std::string Line(const theme::Theme& th) const;
  // The status line's left and right texts while a job runs: the file in Key; the rows read, then a percentage and
  // a bar of at most 30 columns when the fraction is known and the width leaves room.
  std::pair<std::string, std::string> Status(const theme::Theme& th, int width) const;
  // The terminal's progress bar: none when idle, normal with the percentage when known, else indeterminate.
  std::optional<tui::Progress> ProgressBar() const;

 private:
  struct job {
    int id = 0;
    std::string name;
    std::shared_ptr<Progress> prog;
    std::function<void()> cancel;
    transfer::Place place = 0;
  };
  tui::Cmd start(std::string name, transfer::Place place, Options opts, Importer run, bool stream);

  std::optional<job> job_;
  int lastID_ = 0;
};

// The count with "," between groups of three digits: 1234567 gives 1,234,567.
std::string Thousands(std::int64_t n);
// "1 row", else the count with "," between groups of three digits and " rows".
std::string RowsText(std::int64_t n);
// A command that answers TickMsg{id} after 100 ms.
tui::Cmd tickCmd(int id);

}  // namespace qel::ui::transfer
