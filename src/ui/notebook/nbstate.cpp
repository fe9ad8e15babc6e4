// The notebook tab's own state: made on first use for the workbook shown, its views looked up or made, the run
// record shared or replaced in a room, where cells' ranges point, and the cells stored with the trust they keep.

#include "ui/notebook/nbstate.h"

#include "live/stream.h"
#include "notebook/book.h"
#include "nushell/nushell.h"
#include "room/room.h"
#include "sheet/workbook.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui {

namespace {

// Set once while the tables are built, before the first model, and only read afterwards.
viewMaker& maker() {
  static viewMaker make;
  return make;
}

bool isNotebook(const sheet::Sheet* s) { return s != nullptr && notebook::IsNotebook(*s); }

nbview::View& viewOf(Model& m, sheet::Sheet* s) {
  nbState& st = stateOf(m.nb, m);
  if (auto it = st.views.find(s); it != st.views.end()) return *it->second;
  std::shared_ptr<nbview::View> v = maker()(m, s);
  st.views[s] = v;
  return *v;
}

}  // namespace

nbState& stateOf(std::shared_ptr<nbState>& nb, const grid& g) {
  if (!nb) nb = std::make_shared<nbState>();
  if (nb->book != g.book()) {
    nb->views.clear();
    nb->providers.clear();
    nb->book = g.book();
    nb->run->runs.Restart();
    dropStreams(*nb->run);
    nb->run = std::make_shared<nbRuns>();
    nb->saved = nb->saving = g.book() ? notebook::OutputsChanged(*g.book()) : 0;
  }
  return *nb;
}

void makeViewsWith(viewMaker make) { maker() = std::move(make); }

nbview::View* notebookView(Model& m) {
  if (!isNotebook(m.sheet)) return nullptr;
  return &viewOf(m, m.sheet);
}

void revealCell(Model& m, sheet::Sheet* s, std::int64_t id) {
  if (!isNotebook(s) || !m.book() || m.book()->Index(s) < 0) return;
  viewOf(m, s).Reveal(id);
}

nbRuns& runsOf(Model& m) { return *stateOf(m.nb, m).run; }

std::shared_ptr<nbRuns> runsRecord(Model& m) { return stateOf(m.nb, m).run; }

void useRuns(Model& m, std::shared_ptr<nbRuns> r) { stateOf(m.nb, m).run = std::move(r); }

void takeRoomRuns(Model& m, room::Seat& seat) {
  std::shared_ptr<nbRuns> own = runsRecord(m);
  useRuns(m, seat.ValueOf<nbRuns>("nb", [&] { return own; }));
}

void freshRuns(Model& m) { useRuns(m, std::make_shared<nbRuns>()); }

void dropStreams(nbRuns& r) {
  for (auto& [id, st] : r.streams) st->src->Close();
  r.streams.clear();
}

std::int64_t& runClock(Model& m) { return stateOf(m.nb, m).clock; }

notebook::Place notebookPlace(Model& m) {
  nbRuns& r = runsOf(m);
  notebook::Place at;
  at.Screen = true;
  sheet::Workbook* wb = m.book();
  if (wb && r.grid && wb->Index(r.grid) >= 0 && !notebook::IsNotebook(*r.grid)) {
    at.Grid = r.grid;
    if (r.hasSel) {
      at.SelSheet = r.grid;
      at.Sel = r.sel;
    }
  } else if (wb && m.sheet && !notebook::IsNotebook(*m.sheet)) {
    at.Grid = m.sheet;
    at.SelSheet = m.sheet;
    at.Sel = m.selection();
  }
  return at;
}

bool servedNotebooks(const std::shared_ptr<nbState>& nb) { return nb && nb->served; }

std::shared_ptr<nushell::Runner> notebookRunner(Model& m) {
  nbState& st = stateOf(m.nb, m);
  return st.runner ? st.runner : std::make_shared<nushell::Nu>();
}

std::shared_ptr<nbState> carryNotebook(const std::shared_ptr<nbState>& nb) {
  if (!nb) return nullptr;
  // The old workbook's cells stop with it; their late results find no run to finish.
  nb->run->runs.Stop();
  dropStreams(*nb->run);
  auto fresh = std::make_shared<nbState>();
  fresh->runner = nb->runner;
  fresh->lang = nb->lang;
  fresh->words = nb->words;
  fresh->asked = nb->asked;
  fresh->served = nb->served;
  return fresh;
}

void storeCells(Model& m, sheet::Sheet& s, std::string label, std::vector<notebook::Cell> cells) {
  // Whether the code was trusted is asked before the change, as the mark covers the code it was made over.
  sheet::Workbook* wb = m.book();
  bool trusted = wb && ((!notebook::FromFile(*wb) && wb->macros().empty()) || codeTrusted(m.macros, m));
  notebook::SetNotebookCells(s, std::move(label), std::move(cells));
  // Cells written here are this machine's own code; a file's cells from elsewhere keep their mark until the trust
  // question is answered.
  if (trusted) trustCode(m.macros, m);
}

}  // namespace qel::ui
