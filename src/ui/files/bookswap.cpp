// The one way the workbook on screen is replaced (a file opened, a new book, an import in place of the whole
// spreadsheet, kept work restored, a room's seat shown): a fresh model for the new workbook, which takes over what
// belongs to the program rather than to the workbook. Below every road that calls it, so that none calls back.

#include "sheet/workbook.h"
#include "ui/files/files.h"
#include "ui/links/links.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/hooks.h"
#include "ui/settings/settings.h"

namespace qel::ui {

void reset(Model& m, std::shared_ptr<sheet::Sheet> s, std::string name) {
  for (const auto& h : Hooks().replacing) h(m);
  closeSources(m);
  std::unique_ptr<Model> fresh = Model::New(s.get(), std::move(name));
  fresh->keep = std::move(s);
  fresh->disk = {};
  fresh->width = m.width;
  fresh->height = m.height;
  fresh->th = m.th;
  fresh->term = m.term;
  fresh->pictures = m.pictures;  // the terminal still holds the images sent
  fresh->root = m.root;
  fresh->prefs = m.prefs;
  fresh->wek = m.wek;
  fresh->testFault = m.testFault;
  fresh->spans = std::move(m.spans);
  fresh->pipe = m.pipe;
  fresh->macros = keptMacros(m.macros);
  fresh->nb = carryNotebook(m.nb);
  fresh->share = m.share;
  // The invitation stays with the program: its next update finds another workbook shown and ends it.
  fresh->agents = m.agents;
  // The old workbook goes only after the model no longer points into it, and an overlay whose answer called
  // reset lives until the update ends.
  std::shared_ptr<void> old = std::move(m.keep);
  m.becomes(std::move(*fresh));
  if (m.book()) m.book()->SetTrace(m.spans.get());
  remoteToBook(m.wek, m);
}

}  // namespace qel::ui
