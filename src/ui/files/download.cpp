// Downloads: the file name and table prompts' roads, the snapshot and the background export, and its note.

#include "ui/files/download.h"

#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/ctx.h"
#include "base/unicode.h"
#include "fileio/parts.h"
#include "fileio/snapshot.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "ui/checks.h"
#include "ui/commands.h"
#include "ui/files/files.h"
#include "ui/files/names.h"
#include "ui/model.h"
#include "ui/saving.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void askTable(Model& m, std::string name, std::string resolved, fileio::Kind kind, std::optional<formula::Rect> range) {
  std::string base = shownName(name);
  openText(m, m.mode_, m.entry, "Table in " + base + ":", fileio::TableName(baseName(displayBase(m))),
           [name, resolved, kind, range, base](Model& m, std::string t) -> tui::Cmd {
             if (t.empty()) return {};
             bool there = false;
             if (exists(resolved)) {
               auto tables = fileio::Tables(Ctx::Background(), resolved);
               if (!tables) {
                 m.fail("Couldn't open " + base + ": " + tables.error().Message());
                 return {};
               }
               for (const fileio::TableInfo& ti : *tables) there = there || unicode::EqualFold(ti.Name, t);
             }
             return confirmReplace(
                 m, "Table " + t + " exists in " + base + ".",
                 [name, resolved, kind, t, range](Model& m) { return download(m, name, resolved, kind, t, range); },
                 there);
           });
}

// The rows of the source tab's file, read as the export subcommand reads them, within max-cells; a read not in
// yet is answered now, as an entry checked against a source is.
Result<std::shared_ptr<fileio::Snapshot>> sourceSnap(Model& m, fileio::Kind kind, std::vector<std::string>& notes) {
  headless::Target whole{m.sheet, {}, true};
  auto attempt = [&]() -> Result<std::shared_ptr<fileio::Snapshot>> {
    notes.clear();
    QEL_TRY(headless::CheckExportSize(whole, kind));
    return headless::SnapSource(whole, formula::MaxRows, &notes);
  };
  auto snap = attempt();
  // A source not open yet is opened by the first pass; each later one reads the next part of its rows, which come
  // in parts of 65,536 rows, 16 to a sheet.
  constexpr int kPasses = 20;
  for (int pass = 0; pass < kPasses && !snap && answerNow(m); ++pass) snap = attempt();
  return snap;
}

// A delimited file of the source tab's rows is read as the export subcommand reads it, a part at a time, and
// written by the same writer; the parts are all read here, on the thread that owns the workbook, before the write
// goes to the background. A read not in yet is answered now; a source not open yet is read again from the top once
// it is.
Result<std::vector<fileio::RowsPart>> sourceParts(Model& m, fileio::Kind kind, std::vector<std::string>& notes) {
  headless::Target whole{m.sheet, {}, true};
  constexpr int kPasses = 20;
  std::vector<fileio::RowsPart> out;
  std::optional<headless::SourceParts> parts;
  for (int pass = 0;; ++pass) {
    auto next = [&]() -> Result<std::optional<fileio::RowsPart>> {
      if (!parts) {
        notes.clear();
        QEL_TRY(headless::CheckExportSize(whole, kind));
        parts.emplace(whole, &notes);
      }
      return parts->Next();
    };
    auto part = next();
    if (part && !*part) return out;
    if (part) {
      out.push_back(std::move(**part));
      continue;
    }
    if (pass >= kPasses || !answerNow(m)) return std::unexpected(std::move(part.error()));
    if (out.empty()) parts.reset();
  }
}

}  // namespace

std::string downloadID(fileio::Kind kind) {
  std::string id = "file.download.";
  for (char c : kind.String()) id += char(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

std::vector<std::pair<std::string, std::string>> downloadItems() {
  std::vector<std::pair<std::string, std::string>> out;
  for (fileio::Kind kind : fileio::Kinds()) {
    if (!kind.About().empty()) out.emplace_back(kind.MenuTitle(), downloadID(kind));
  }
  return out;
}

tui::Cmd openDownload(Model& m, fileio::Kind kind) {
  // A linked source's tab keeps no cells of its own: its rows are written whole, as qel export writes the tab.
  if (m.sheet->IsSource()) {
    openText(m, m.mode_, m.entry, "Download as " + std::string(kind.String()) + ":",
             displayBase(m) + std::string(kind.Ext()),
             [kind](Model& m, std::string typed) { return downloadFile(m, kind, std::nullopt, typed); });
    return {};
  }
  if (!m.sheet->UsedRange()) {
    m.note = "Nothing to download: the sheet is empty";
    return {};
  }
  std::optional<formula::Rect> range;
  std::string label = "Download as " + std::string(kind.String()) + ":";
  if (kind.HasTables() && m.hasRange()) {
    range = m.selection();
    label = "Download " + range->String() + " as " + std::string(kind.String()) + ":";
  }
  openText(m, m.mode_, m.entry, label, displayBase(m) + std::string(kind.Ext()),
           [kind, range](Model& m, std::string typed) { return downloadFile(m, kind, range, typed); });
  return {};
}

void registerDownload(registry& t) {
  std::vector<menuItem> sub;
  for (fileio::Kind kind : fileio::Kinds()) {
    if (kind.About().empty()) continue;
    // Worded as the command line's export is, so that a search for the word finds them.
    std::string desc(kind.About());
    if (desc.starts_with("Save ")) desc = "Export " + desc.substr(5);
    t.add(downloadID(kind), "Download as " + std::string(kind.String()), desc, 2,
          [kind](Model& m) { return openDownload(m, kind); });
  }
  for (auto& [title, id] : downloadItems()) sub.push_back({title, id, {}, false});
  t.menu({"File", "Download"}, 0, std::move(sub));
}

tui::Cmd downloadFile(Model& m, fileio::Kind kind, std::optional<formula::Rect> range, std::string_view typed) {
  if (typed.empty()) return {};
  std::string name = hasExt(typed) ? std::string(typed) : std::string(typed) + std::string(kind.Ext());
  auto resolved = m.path("download to", name);
  if (!resolved) return {};
  if (kind.HasTables()) {
    askTable(m, name, *resolved, kind, range);
    return {};
  }
  std::string r = *resolved;
  return confirmReplace(m, 
      shownName(name) + " exists.",
      [name, r, kind, range](Model& m) { return download(m, name, r, kind, "", range); }, exists(r));
}

namespace {

using exportFn = std::function<qel::Result<fileio::ExportResult>(const Ctx&)>;

// A download goes the road of a save: into a FIFO it says that it waits for a reader, Esc ends the wait, and
// quitting or the session's end waits for it as for a save under way. write runs in the background.
tui::Cmd launch(Model& m, std::string name, const std::string& resolved, fileio::Kind kind,
                std::vector<std::string> notes, exportFn write) {
  // The export's spans nest under the command that asked for it.
  telemetry::Parent parent = telemetry::ParentOf(m.spans.get());
  auto flight = std::make_shared<saveFlight>();
  struct stat st {};
  flight->stream = ::stat(resolved.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  flight->shown = shownName(name);
  flight->download = true;
  flight->exporting = [name = std::move(name), kind, write = std::move(write), parent,
                       notes = std::move(notes)](std::stop_token stop) -> tui::Msg {
    exportedMsg out{name, kind, 0, notes, ""};
    auto r = write(telemetry::WithParent(Ctx{.stop = std::move(stop)}, parent));
    if (!r) {
      out.err = r.error().Message();
      out.stopped = Is(r.error(), kCanceled);
    } else {
      out.rows = r->Rows;
      out.notes.insert(out.notes.end(), r->Notes.begin(), r->Notes.end());
    }
    return tui::Msg(std::move(out));
  };
  m.saving.push_back(flight);
  return [flight]() -> tui::Msg { return flight->runExport(); };
}

}  // namespace

tui::Cmd download(Model& m, std::string name, std::string resolved, fileio::Kind kind, std::string table,
                  std::optional<formula::Rect> range) {
  std::shared_ptr<fileio::Snapshot> snap;
  std::vector<std::string> notes;
  std::string title = baseName(displayBase(m));
  if (m.sheet->IsSource() && (kind == fileio::KindCSV || kind == fileio::KindTSV)) {
    auto got = sourceParts(m, kind, notes);
    if (!got) {
      m.fail("Couldn't write " + name + ": " + got.error().Message());
      return {};
    }
    // Each part is let go once it is written.
    auto parts = std::make_shared<std::vector<fileio::RowsPart>>(std::move(*got));
    return launch(m, std::move(name), resolved, kind, std::move(notes), [resolved, kind, parts](const Ctx& ctx) {
      std::size_t i = 0;
      return fileio::ExportDelimitedParts(
          resolved, kind,
          [&]() -> qel::Result<std::optional<fileio::RowsPart>> {
            if (i == parts->size()) return std::nullopt;
            return std::move((*parts)[i++]);
          },
          ctx.stop);
    });
  }
  if (m.sheet->IsSource()) {
    auto got = sourceSnap(m, kind, notes);
    if (!got) {
      m.fail("Couldn't write " + name + ": " + got.error().Message());
      return {};
    }
    snap = std::move(*got);
  } else if (!range && kind.HoldsSheets()) {
    if (Status held = fileio::EverySheetHeld(*m.sheet, kind.String(), [](const std::string&) {
          return std::string("download from that tab to write its rows");
        });
        !held) {
      m.fail("Couldn't write " + name + ": " + held.error().Message());
      return {};
    }
    snap = fileio::SnapBook(*m.sheet);
  } else if (range) {
    snap = fileio::Snap(*m.sheet, range->From, range->To, title);
  } else {
    snap = fileio::Snap(*m.sheet, {}, {}, title);
  }
  return launch(m, std::move(name), resolved, kind, std::move(notes),
                [resolved, kind, table = std::move(table), snap = std::move(snap)](const Ctx& ctx) {
                  return fileio::Export(ctx, resolved, kind, *snap, table);
                });
}

void handleExported(Model& m, const exportedMsg& msg) {
  dropEndedFlights(m.saving);
  if (msg.stopped) {
    m.note = "Stopped waiting for a reader of " + shownName(msg.name) + ": nothing was written";
    return;
  }
  if (!msg.err.empty()) {
    m.fail("Couldn't write " + msg.name + ": " + msg.err);
    return;
  }
  m.note = "Wrote " + shownName(msg.name) + " (" + transfer::RowsText(msg.rows) + ")";
  for (const std::string& n : msg.notes) m.note += "; " + n;
}

}  // namespace qel::ui
