// Cells run as streams: the pipeline keeps running and every row it prints reaches the cell's output and its sent
// region while it runs. One poll of each live stream is outstanding at a time; the next is issued only when the
// update thread has handled the last. The stored output, which re-encodes every kept row, is refreshed at most
// every 100 ms; the region gets every poll.

#include "ui/notebook/nbstream.h"

#include <chrono>
#include <string>

#include "live/stream.h"
#include "notebook/book.h"
#include "nushell/nushell.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/program.h"
#include "ui/commands.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbtrust.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/notebook/notebook.h"
#include "ui/room.h"

namespace qel::ui {

namespace {

// Runs a notebook cell as a live stream and carries its rows into the workbook. startStream
// registers the stream under its cell ID in runsOf(m).streams and issues the first poll; each poll
// comes back through notebookStreamMsg to streamPolled, which applies it and issues the next. A
// stream leaves that map when it ends, is stopped or loses its cell, and a poll arriving
// afterwards finds itself unregistered and goes no further. A separate one-second tick renews
// itself while the map has entries.
struct nbStreamMsg {
  std::shared_ptr<nbStream> st;
  live::Update u;
  bool ok = false;
};
struct nbStreamTickMsg {};

constexpr auto kPollWait = std::chrono::milliseconds(100);
constexpr auto kShowEvery = std::chrono::milliseconds(100);

std::string nameOf(Model& m, const nbStream& st) {
  // The sheet can leave the workbook while a stream runs, so Index is asked before the sheet is
  // dereferenced.
  if (!m.book() || m.book()->Index(st.run->At.Sheet) < 0) return "";
  for (const notebook::Cell& c : notebook::NotebookCells(*st.run->At.Sheet))
    if (c.ID == st.run->At.ID) return notebook::Name(c);
  return "";
}

void showStream(Model& m, nbStream& st) {
  sheet::Workbook* wb = m.book();
  if (!wb) return;
  live::Snapshot snap = st.src->Snapshot(st.values);
  st.shown = clock::Now();
  // Clearing behind and stamping shown restart the kShowEvery wait that streamPolled tests.
  st.behind = false;
  st.rows = snap.Rows;
  st.values = snap.Values;
  notebook::Output o;
  o.NUON = std::make_shared<const std::string>(std::move(snap.NUON));
  o.Count = st.count;
  o.Took = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::Now() - st.run->Start).count();
  // Source, reads and selection come from the run record made at the start, so editing the cell
  // meanwhile doesn't change what the output says it ran.
  o.Source = st.run->Source;
  o.Reads = st.run->Reads;
  o.Selection = st.run->Selection;
  notebook::SetOutput(*wb, st.run->At.ID, std::move(o));
  m.changed = true;
}

void endStream(Model& m, nbStream& st, const Status& err) {
  showStream(m, st);
  // A Status is true on success: only a failed stream goes on to store an error.
  if (err) return;
  sheet::Workbook* wb = m.book();
  notebook::OutputRef prev = notebook::OutputOf(*wb, st.run->At.ID);
  // Copies the output showStream has just stored, so the rows printed before the failure stay
  // beside the error.
  notebook::Output o = prev ? *prev : notebook::Output{};
  o.Err = notebook::RunError(Ctx{}, err.error());
  notebook::SetOutput(*wb, st.run->At.ID, std::move(o));
}

tui::Cmd pollStream(const std::shared_ptr<nbStream>& st) {
  // The command holds its own reference, which keeps the stream alive if it is dropped from the
  // map during the poll.
  return [st]() -> tui::Msg {
    Ctx ctx;
    ctx.stop = tui::CommandStop();
    auto [u, ok] = st->src->Poll(ctx);
    return nbStreamMsg{st, std::move(u), ok};
  };
}

tui::Cmd tickStreams(Model& m) {
  nbRuns& r = runsOf(m);
  // One tick is pending at a time, however many streams start.
  if (r.streamTick) return {};
  r.streamTick = true;
  return tui::Tick(std::chrono::seconds(1),
                   [](std::chrono::system_clock::time_point) -> tui::Msg { return nbStreamTickMsg{}; });
}

tui::Cmd streamPolled(Model& m, const nbStreamMsg& msg) {
  nbRuns& r = runsOf(m);
  std::shared_ptr<nbStream> st = msg.st;
  std::int64_t id = st->run->At.ID;
  auto it = r.streams.find(id);
  // Compares the stream as well as the ID: a cell started again has a new stream under the same
  // ID, and the old one's last poll must not feed it.
  if (it == r.streams.end() || it->second != st) {
    st->src->Close();
    return {};
  }
  std::string name = nameOf(m, *st);
  // An empty name can't tell an unnamed cell from a missing one, so the cell is looked up by ID.
  bool here = false;
  if (m.book() && m.book()->Index(st->run->At.Sheet) >= 0)
    for (const notebook::Cell& c : notebook::NotebookCells(*st->run->At.Sheet)) here = here || c.ID == id;
  if (!here) {
    // The cell is gone: its region keeps the rows it had.
    r.streams.erase(it);
    st->src->Close();
    return {};
  }
  if (msg.ok) st->behind = true;
  if (msg.ok && !name.empty()) {
    if (auto found = sheet::LookupRegion(*m.book(), name); found && found->Region.Output) {
      if (Status s = sheet::ApplyLive(*m.book(), regionOp(live::Update(msg.u), name)); !s) m.warn = s.error().Message();
    }
  }
  // Tested after the update is applied, so the last rows reach the region; endStream then stores
  // the output without waiting for kShowEvery.
  if (auto [ended, err] = st->src->Ended(); ended) {
    r.streams.erase(it);
    endStream(m, *st, err);
    return {};
  }
  // With the output stored at 0 ms, polls at 40 and 80 ms only leave behind set, and one at 120 ms
  // stores everything since.
  if (st->behind && clock::Now() - st->shown >= kShowEvery) showStream(m, *st);
  return roomOwned(m.share, pollStream(st));
}

tui::Cmd startStream(Model& m, sheet::Sheet* s, std::int64_t id) {
  sheet::Workbook* wb = m.book();
  if (!wb || wb->Index(s) < 0) return {};
  std::vector<notebook::Cell> cells = notebook::NotebookCells(*s);
  std::int64_t pos = -1;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].ID == id) pos = static_cast<std::int64_t>(i);
  if (pos < 0) return {};
  // An earlier stream of this cell ends first, even when the new one is then refused.
  stopStream(m, id);
  const notebook::Cell& c = cells[static_cast<std::size_t>(pos)];
  nbRuns& r = runsOf(m);
  // Run as a stream, the cell no longer waits to run normally; the cells queued after it still do.
  r.runs.Take({s, id});
  auto refuse = [&](std::string text) -> tui::Cmd {
    r.runs.Refuse(*wb, id, c.Source, std::move(text));
    m.changed = true;
    return {};
  };
  if (std::string taken = notebook::Taken(cells, pos); !taken.empty()) return refuse(std::move(taken));
  bool nuConfig = m.prefs.Config && m.prefs.Config->Bool("nu-config");
  auto job = notebook::JobFor(*wb, *s, id, true, notebookPlace(m), nuConfig);
  if (!job) return refuse(job.error().Message());

  std::shared_ptr<nushell::Runner> runner = notebookRunner(m);
  bool traced = telemetry::Enabled();
  telemetry::Parent parent = traced && m.spans ? m.spans->Parent() : telemetry::Parent{};
  auto shared = std::make_shared<nushell::Job>(std::move(job->Job));
  live::Producer producer = [runner, shared, traced, parent](const Ctx& ctx, fileio::ByteWriter& out) -> Status {
    telemetry::Span span;
    if (traced) span = parent.Start("nu.stream");
    Status st = nushell::Stream(ctx, *runner, [&out](std::string_view b) { return out.Write(b); }, *shared);
    if (traced) {
      if (!st)
        span.Fail(st.error());
      else
        span.End();
    }
    return st;
  };
  auto st = std::make_shared<nbStream>();
  st->src = live::Stream::NewStream(std::move(producer));
  st->src->Wait = kPollWait;
  st->run = std::make_shared<notebook::CellRun>();
  st->run->At = {s, id};
  st->run->Start = clock::Now();
  st->run->Source = c.Source;
  st->run->Reads = std::move(job->Reads);
  st->run->Selection = std::move(job->Selection);
  st->count = r.runs.CountStream();
  r.streams[id] = st;
  showStream(m, *st);
  // Resets the time showStream has just stamped, so the first rows are stored at once instead of
  // after kShowEvery.
  st->shown = {};
  (void)notebook::FeedOutput(*wb, notebook::Name(c), notebookPlace(m));
  m.note = "Following cell " + std::to_string(pos + 1) + " as a stream: Stop (i i) ends it";
  return tui::Batch({roomOwned(m.share, pollStream(st)), tickStreams(m)});
}

tui::Cmd streamSelected(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v) return {};
  // Leaving the editor writes its text into the cell, so the stream runs what is on screen.
  v->StopEdit();
  auto c = v->Cell();
  if (!c || c->kind != notebook::Kind::Code) return {};
  sheet::Sheet* s = m.sheet;
  std::int64_t id = c->id;
  // The answer to the trust question may come much later, so the sheet and ID are captured now and
  // startStream looks both up again.
  return trustNotebook(m, [s, id](Model& m) { return startStream(m, s, id); });
}

}  // namespace

void stopStream(Model& m, std::int64_t id) {
  nbRuns& r = runsOf(m);
  auto it = r.streams.find(id);
  if (it == r.streams.end()) return;
  std::shared_ptr<nbStream> st = it->second;
  r.streams.erase(it);
  st->src->Close();
  // Stores the rows that streamPolled was still holding back.
  if (m.book()) showStream(m, *st);
}

void closeStreams(Model& m) { dropStreams(runsOf(m)); }

void endRuns(Model& m) {
  runsOf(m).runs.Stop();
  dropStreams(runsOf(m));
}

void stopStreams(Model& m) {
  // stopStream erases from the map, which would break a loop running over it, so the IDs are
  // copied first.
  std::vector<std::int64_t> ids;
  for (const auto& [id, st] : runsOf(m).streams) ids.push_back(id);
  for (std::int64_t id : ids) stopStream(m, id);
}

std::optional<nbview::State> streamState(Model& m, const sheet::Sheet* s, std::int64_t id) {
  auto& streams = runsOf(m).streams;
  auto it = streams.find(id);
  if (it == streams.end() || it->second->run->At.Sheet != s) return std::nullopt;
  nbview::State st;
  st.Running = true;
  st.Live = true;
  st.Rows = it->second->rows;
  // Carries the start over to the view's clock by its age: a stream started 5 s ago gets the
  // view's now minus 5 s.
  st.Started = nbview::Clock::now() - (clock::Now() - it->second->run->Start);
  return st;
}

std::int64_t liveStreams(Model& m, const sheet::Sheet* s) {
  std::int64_t n = 0;
  for (const auto& [id, st] : runsOf(m).streams) n += st->run->At.Sheet == s ? 1 : 0;
  return n;
}

bool notebookStreamMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (auto* p = msg.As<nbStreamMsg>()) {
    cmd = streamPolled(m, *p);
    return true;
  }
  if (msg.Is<nbStreamTickMsg>()) {
    // Must be cleared before tickStreams, which otherwise returns nothing and ends the ticking.
    runsOf(m).streamTick = false;
    if (!runsOf(m).streams.empty()) cmd = tickStreams(m);
    return true;
  }
  return false;
}

void registerNotebookStreams(registry& t) {
  t.add("nb.stream", "Run as stream",
        "Run the selected cell until it's stopped, its rows arriving as the pipeline prints them (tail -f, watch)", 2,
        streamSelected)
      .enabled = [](Model& m) {
    nbview::View* v = notebookView(m);
    auto c = v ? v->Cell() : std::nullopt;
    return c && c->kind == notebook::Kind::Code;
  };
}

}  // namespace qel::ui
