// Pipe mode in the running program: the read of standard input, the send question and commands, and the hint.

#include "ui/files/files.h"
#include "ui/files/pipecmds.h"

#include "base/ctx.h"
#include "locale/locale.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"

namespace qel::ui {

namespace {

// Pipe mode's fields, made on first use; a model that never met them reads the fields of pipe mode off.
pipeState& pipeOf(Model& m) {
  if (!m.pipe) m.pipe = std::make_shared<pipeState>();
  return *m.pipe;
}

const pipeState& pipeOf(const Model& m) {
  static const pipeState off;
  return m.pipe ? *m.pipe : off;
}

// An empty Rect stands for the whole sheet throughout this code. PipeSelection without a range
// falls back to it, and PipeSheet ignores a range.
Rect sendRange(const Model& m) {
  if (pipeOf(m).send != PipeSheet && m.hasRange()) return m.selection();
  return Rect{};
}

std::string sendWhat(const Rect& r) { return r == Rect{} ? std::string("the sheet") : r.String(); }

tui::Cmd send(Model& m, Rect r) {
  // The snapshot and its format are both fixed before exit, because Piped reads them after the
  // program has ended.
  pipeOf(m).sent = fileio::Snap(*m.sheet, r.From, r.To, m.sheet->Name());
  pipeOf(m).kind = pipeKind(m);
  return m.exit();
}

// Enter takes the range when there is one, else the sheet. The range is captured by value, so what
// is sent is what the question named.
void askSend(Model& m) {
  Rect r = sendRange(m);
  std::vector<choice> choices;
  if (m.hasRange()) {
    choices.push_back({"enter", "Send selection", [r](Model& m) { return send(m, r); }});
    choices.push_back({"s", "Send sheet", [](Model& m) { return send(m, Rect{}); }});
  } else {
    choices.push_back({"enter", "Send sheet", [](Model& m) { return send(m, Rect{}); }});
  }
  // Exits without setting sent, which Piped then reports as nothing sent.
  choices.push_back({"d", "Don't send", [](Model& m) { return m.exit(); }});
  choices.push_back({"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }});
  ask(m, m.mode_, "Send " + sendWhat(r) + " as " + std::string(pipeKind(m).String()) + "?", false,
        "To standard output, for the next command; quitting without sending exits with status 1", std::move(choices));
}

}  // namespace

void ReadStdin(Model& m, std::shared_ptr<fileio::ByteReader> in) { pipeOf(m).in = std::move(in); }

void SetPipe(Model& m, fileio::Kind to) {
  pipeOf(m).on = true;
  pipeOf(m).to = to;
}

void SetSend(Model& m, int s) { pipeOf(m).send = s; }

piped Piped(const Model& m) { return {pipeOf(m).sent, pipeOf(m).kind, pipeOf(m).sent != nullptr}; }

fileio::Kind pipeKind(const Model& m) {
  // An asked format wins, and 0 means none was asked. Otherwise a text format carries over from
  // the last import, so CSV in gives CSV out; a format that isn't text, or no import, ends at
  // NUON.
  if (pipeOf(m).to != 0) return pipeOf(m).to;
  for (fileio::Kind kind : fileio::Kinds()) {
    if (kind.IsText() && kind.String() == m.xfer.Kind) return kind;
  }
  return fileio::KindNUON;
}

tui::Cmd startStdin(Model& m) {
  if (!pipeOf(m).in) return {};
  // The reader leaves the model here and belongs to the job from now on, so a second call finds
  // none and does nothing.
  std::shared_ptr<fileio::ByteReader> in = std::move(pipeOf(m).in);
  pipeOf(m).in.reset();
  transfer::Options opts;
  opts.Locale = &locale::Effective(m.book() ? m.book()->settings().locale : nullptr);
  opts.Parent = telemetry::ParentOf(m.spans.get());
  return m.xfer.StartReader(
      "stdin", std::move(opts),
      [in](std::stop_token st, const transfer::Options& o) -> qel::Result<transfer::Result> {
        Ctx ctx = telemetry::WithParent(Ctx{}, o.Parent);
        // The job's stop token goes into the context, so that a cancel can reach the import.
        ctx.stop = std::move(st);
        fileio::Options fo;
        fo.Progress = o.Progress.get();
        fo.MaxCells = o.MaxCells;
        fo.Locale = o.Locale;
        auto r = fileio::ImportReader(ctx, "stdin", *in, fo);
        if (!r) return std::unexpected(std::move(r.error()));
        return transfer::Result{r->Book, r->Sheet, std::string(r->Kind.String()), r->Rows, r->Notes};
      });
}

void streamed(Model& m, const transfer::Result& res) {
  // This pointer shares ownership of the book while pointing at the sheet, so holding the sheet
  // keeps the whole book alive. The empty name leaves the workbook without a file.
  reset(m, std::shared_ptr<sheet::Sheet>(res.Book, res.Sheet), "");
  // pipeKind looks here for the format to send in, and displayBase for the name "untitled".
  m.xfer.Kind = res.Kind;
  // The table exists nowhere else: it can't be read from the pipe again, so it counts as unsaved (in pipe mode
  // quitting sends it instead of asking).
  m.changed = true;
  m.saved = -1;
  m.note = "Read " + transfer::RowsText(res.Rows) + " of " + res.Kind + " from standard input";
  for (const std::string& n : res.Notes) m.note += "; " + n;
}

tui::Cmd quitPiped(Model& m) {
  if (pipeOf(m).send == PipeAsk) {
    askSend(m);
    return {};
  }
  // Both flags send without asking; sendRange has settled which block.
  return send(m, sendRange(m));
}

std::optional<tui::Cmd> pipeQuit(Model& m) {
  // as_const picks the pipeOf that doesn't create the fields. No value means pipe mode is off; an
  // empty command means it is on and the question is open.
  if (!pipeOf(std::as_const(m)).on) return std::nullopt;
  return quitPiped(m);
}

std::string pipeStatus(const Model& m) {
  if (!pipeOf(m).on) return "";
  std::vector<std::string> pair{m.shortcut("quit"),
                                "send " + sendWhat(sendRange(m)) + " as " + std::string(pipeKind(m).String())};
  return theme::KeyHints(m.th, pair).Str();
}

void registerPipe(registry& t) {
  auto off = [](Model& m) { return !pipeOf(m).on; };
  // The selection is sent as it stands, whatever SetSend chose, so the command is enabled only
  // with a range.
  command& sel = t.add("pipe.send_selection", "Quit and send selection",
                       "Quit, writing the selection to standard output for the next command in the pipeline", 2,
                       [](Model& m) { return send(m, m.selection()); });
  sel.enabled = [](Model& m) { return pipeOf(m).on && m.hasRange(); };
  sel.hidden = off;
  // The empty Rect sends the whole sheet even while a range is selected.
  command& sheet = t.add("pipe.send_sheet", "Quit and send sheet",
                         "Quit, writing the sheet's data to standard output for the next command in the pipeline", 2,
                         [](Model& m) { return send(m, Rect{}); });
  sheet.enabled = [](Model& m) { return pipeOf(m).on; };
  sheet.hidden = off;
  command& unsent = t.add("pipe.quit_unsent", "Quit without sending",
                          "Quit, writing nothing to standard output: the pipeline sees exit status 1", 2,
                          [](Model& m) { return m.exit(); });
  // The predicate is asked anew for the current model, so the one registered command appears once
  // SetPipe has run.
  unsent.hidden = off;
}

}  // namespace qel::ui
