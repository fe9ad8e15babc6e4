// The notebook tab: one notebook view per notebook sheet, made here with the model as its host, the routing of keys,
// pasted text and the mouse to it, its lines and context line, the language session with the words the view
// completes, the start of `qel nu`, and the table of the notebook commands with those that fold and find cells.

#include "ui/notebook/nbcmds.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "locale/locale.h"
#include "notebook/book.h"
#include "nuon/nuon.h"
#include "nushell/lang.h"
#include "nushell/nushell.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/notebook/cmdhelp/cmdhelp.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/nbcells.h"
#include "ui/notebook/nbgridcmds.h"
#include "ui/notebook/nbrun.h"
#include "ui/notebook/nbsend.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbstream.h"
#include "ui/notebook/nbtrust.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/notebook/notebook.h"
#include "ui/pickers.h"
#include "ui/widgethost.h"

namespace qel::ui {

// The command names nu reported, loaded once per program.
struct nbWordsMsg {
  // Empty when the list could not be loaded; the completions then offer no command names.
  std::vector<std::string> words;
};

namespace {

// --- The host of one view ----------------------------------------------------------------------------------------

class nbHost final : public nbview::Host {
 public:
  // The host owns neither the model nor the sheet: both have to outlive the view that holds it.
  nbHost(Model& m, sheet::Sheet* s) : m_(&m), s_(s) {}

  std::vector<notebook::Cell> Cells() override { return notebook::NotebookCells(*s_); }
  // The cell is looked up by its ID, as its index may have changed since the edit began. If no
  // cell has the ID any more, the text is dropped without an undo step.
  void Edit(std::int64_t id, const std::string& source) override {
    auto cells = Cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].ID != id) continue;
      cells[i].Source = source;
      storeCells(*m_, *s_, "edit cell " + std::to_string(i + 1), std::move(cells));
      return;
    }
  }
  std::shared_ptr<nbview::Grid> Grid(std::int64_t id, const std::string& data, std::int64_t rows) override {
    return newOutGrid(*m_, id, data, rows);
  }
  nbview::Kernel Kernel() override {
    nbview::Kernel k;
    k.Reactive = notebook::Reactive(*s_);
    // The state is read through m_->nb and not made here, so a model without one reports an empty
    // clip.
    k.Clip = m_->nb ? static_cast<std::int64_t>(m_->nb->clip.size()) : 0;
    k.Off = shellOff(*m_);
    if (m_->nb && m_->nb->lang && m_->nb->lang->Missing()) k.Missing = nushell::ErrNotInstalled().Message();
    if (m_->nb) {
      const notebook::Runs& r = m_->nb->run->runs;
      // The queue is shared by the notebooks, so both the running cell and the waiting ones are
      // counted only when they belong to this view's sheet.
      k.Busy = r.Running() && r.Running()->At.Sheet == s_;
      for (const notebook::Queued& q : r.Waiting()) k.Waiting += q.Sheet == s_ ? 1 : 0;
      k.Live = liveStreams(*m_, s_);
    }
    return k;
  }
  const locale::Locale* Locale() override { return &locale::Or(m_->book() ? m_->book()->settings().locale : nullptr); }
  notebook::OutputRef Output(std::int64_t id) override {
    return m_->book() ? notebook::OutputOf(*m_->book(), id) : nullptr;
  }
  tui::Cmd Run(std::string_view command) override {
    if (!pkg().find(command)) return {};
    return m_->runCommand(command);
  }
  nbview::State State(std::int64_t id) override {
    nbview::State st;
    sheet::Workbook* wb = m_->book();
    if (!wb || !m_->nb) return st;
    // A cell with a live stream shows the stream's state; only whether it is stale still comes
    // from the queue.
    if (auto live = streamState(*m_, s_, id)) {
      live->Stale = m_->nb->run->runs.CellState(*wb, *s_, id).Stale;
      return *live;
    }
    // Every cell of every frame asks: the queue finds the stale set again only when the cells or outputs change.
    notebook::State rs = m_->nb->run->runs.CellState(*wb, *s_, id);
    st.Waiting = rs.Waiting;
    st.Running = rs.Running;
    // The two clocks can't be compared directly, so the age is carried over: a run begun 5 seconds
    // ago on one clock is set to start 5 seconds before now on the other.
    if (rs.Running) st.Started = nbview::Clock::now() - (clock::Now() - rs.Started);
    st.Stale = rs.Stale;
    st.Problem = std::move(rs.Problem);
    return st;
  }
  const theme::Theme* Theme() override { return &m_->th; }

 private:
  Model* m_;
  sheet::Sheet* s_;
};

// The tables hold only keys that name a registered command: one that doesn't ends the program at start.
nbview::KeyMap keyMapOf(const std::map<std::string, std::string, std::less<>>& keys) {
  return nbview::KeyMap(keys.begin(), keys.end());
}

// Whether nu may be asked about the cells' text. Asking runs none of the cells, but nu reads its own
// configuration and the text it is shown, so the cells of a file from elsewhere wait until they are trusted; where
// cells may not run at all, nu is not asked either.
bool nbMayAsk(Model& m) {
  // This comes before the other tests, so that neither the setting nor trust gets nu asked where
  // the shell is off.
  if (!shellOff(m).empty()) return false;
  if (m.prefs.Config && m.prefs.Config->String("shell") == "on") return true;
  sheet::Workbook* wb = m.book();
  if (!wb) return false;
  // Code that is all this program's own may be asked about whether or not it is marked yet.
  if (!notebook::FromFile(*wb) && wb->macros().empty()) return true;
  // The program's own trust can come without a change to the workbook (the answer to the trust question).
  if (userTrustsCode(m.macros)) return true;
  nbState& st = stateOf(m.nb, m);
  // The answer of codeTrusted is kept for one workbook state and macro origin and asked for again
  // only when either differs, since this runs at each sync.
  nbState::trustKey k{wb->StateID(), wb->MacroOrigin()};
  if (k != st.trustedFor) {
    st.trustedFor = k;
    st.trustedCode = codeTrusted(m.macros, m);
  }
  return st.trustedCode;
}

std::vector<nushell::Word> nbWords(Model& m, sheet::Sheet& s) {
  std::vector<nushell::Word> out;
  // The first description of a word wins: a cell named x that also assigns x is listed once, as a
  // cell's output. The order of the add calls below is therefore the order of precedence.
  std::set<std::string> seen;
  auto add = [&](std::string text, std::string desc) {
    if (seen.insert(text).second) out.push_back({std::move(text), std::move(desc)});
  };
  auto cells = notebook::NotebookCells(s);
  for (const auto& c : cells) {
    // Notes hold Markdown, so no names are looked for in them.
    if (c.Kind == notebook::Kind::Note) continue;
    auto src = notebook::Parse(c);
    if (std::string n = src.Name(); !n.empty()) add("$" + n, "a cell's output");
    for (const auto& a : src.Assigned()) add("$" + a, "a cell's variable");
  }
  if (sheet::Workbook* wb = m.book())
    for (const sheet::Sheet* sh : wb->Sheets())
      for (const sheet::Region& r : sh->regions().list)
        if (r.Linked()) add("$" + r.Name, "linked file " + r.File.Path);
  add("$selection", "the selection on the sheet shown last");
  add("$sheet.", "a range of a sheet: $sheet.A1:C9");
  if (m.nb)
    for (const auto& w : m.nb->words) add(w, "command");
  return out;
}

void syncLang(Model& m, sheet::Sheet* s, nbview::View& v) {
  nbState& st = stateOf(m.nb, m);
  // Set before the early return below: the right to ask can change while the sheet, the workbook
  // state and the words stay the same.
  st.lang->SetOn(nbMayAsk(m));
  // The number of command names stands in for the list itself: it goes from 0 to the loaded count
  // when the names arrive, which makes the words be built again.
  nbState::key k{s, m.book() ? m.book()->StateID() : 0, st.words.size()};
  if (k == st.langKey) return;
  st.langKey = k;
  auto words = nbWords(m, *s);
  std::vector<std::string> names;
  for (const auto& w : words) {
    // Only names that cells or linked files define go in, without the $. Command names and the two
    // fixed words are left to the full list.
    if (!w.Text.starts_with("$") || w.Text == "$selection" || w.Text == "$sheet.") continue;
    names.push_back(w.Text.substr(1));
  }
  // The words go to the provider of the view shown only; another notebook's view gets its own when
  // it is shown, as the sheet is part of the key.
  if (auto it = st.providers.find(&v); it != st.providers.end()) it->second->SetWords(names, words);
}

tui::Cmd loadWords(Model& m) {
  nbState& st = stateOf(m.nb, m);
  // With the shell off the request isn't marked as made, so a later call can still load the names
  // once the shell is on.
  if (st.asked || !shellOff(m).empty()) return {};
  // Set before the answer arrives, so that opening the notebook again meanwhile starts no second
  // request. A failed one isn't repeated either.
  st.asked = true;
  std::shared_ptr<nushell::Runner> r = st.runner ? st.runner : std::make_shared<nushell::Nu>();
  // The command captures the runner by shared pointer and nothing of the model, so it may finish
  // after the state has changed its runner. The result comes back as a message and is stored in
  // notebookMsg.
  return [r]() -> tui::Msg {
    auto names = nushell::Commands(Ctx::Background(), *r, std::chrono::seconds(30));
    return nbWordsMsg{names ? *names : std::vector<std::string>{}};
  };
}

// The notebook's right-click menu: what acts on the cells under the pointer or selected.
const std::vector<menuItem>& notebookMenu() {
  // Built on the first call and reused. The items carry only a command's id, and a separator only
  // its flag.
  static const std::vector<menuItem> items = [] {
    auto c = [](std::string id) { return menuItem{"", std::move(id), {}, false}; };
    menuItem sep{"", "", {}, true};
    return std::vector<menuItem>{c("nb.run"),
                                 c("nb.edit"),
                                 sep,
                                 c("nb.insert_above"),
                                 c("nb.insert_below"),
                                 sep,
                                 c("nb.cut"),
                                 c("nb.copy"),
                                 c("nb.paste"),
                                 sep,
                                 c("nb.to_code"),
                                 c("nb.to_note"),
                                 c("nb.name"),
                                 sep,
                                 c("nb.toggle_output"),
                                 c("nb.toggle_whole"),
                                 c("nb.open_output"),
                                 sep,
                                 c("nb.delete")};
  }();
  return items;
}

// The body takes the screen rows 3 to height - 2, which is height - 4 rows: 20 rows in a window of
// 24. A very low window still gets one row.
void viewSize(Model& m, nbview::View& v) { v.Resize(m.width, std::max(1, m.height - 4)); }

// --- The command help panel --------------------------------------------------------------------------------------

class helpHost final : public modelHost<cmdhelp::Host> {
 public:
  using modelHost::modelHost;
  std::string Code(std::string_view text) override { return nbview::Highlighted(m_->th, text); }
};

void showWordHelp(Model& m, const std::shared_ptr<const nushell::Help>& h) {
  // Without help for the word, the program's general help opens instead, if that command is
  // registered.
  if (!h) {
    if (pkg().find("help")) m.runCommand("help");
    return;
  }
  // The panel has its own types, so the help is copied field by field and the panel doesn't hold
  // on to the shared one.
  cmdhelp::Help help;
  help.Name = h->Name;
  help.Desc = h->Desc;
  help.Usage = h->Usage;
  for (const auto& f : h->Flags) help.Flags.push_back({f.Short, f.Long, f.Arg, f.Desc});
  for (const auto& p : h->Params) help.Params.push_back({p.Name, p.Type, p.Desc});
  help.Types = h->Types;
  for (const auto& e : h->Examples) help.Examples.push_back({e.Desc, e.Code});
  openOverlay(m, m.mode_, std::make_unique<hosted<helpHost, cmdhelp::View>>(m, std::move(help)));
}

void openCellPicker(Model& m, bool toc) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  // The table of contents asks for the outline without the plain cells; the cell picker asks for
  // them too, so only the former can be empty in a notebook that has cells.
  auto entries = v->Outline(!toc);
  if (toc && entries.empty()) {
    m.note = "The notes have no headings: # starts one";
    return;
  }
  std::vector<picker::Item> items;
  Model* mp = &m;
  for (const auto& e : entries) {
    picker::Item it;
    // Each level below the first indents by two spaces: levels 0 and 1 start at the edge, level 3
    // after four spaces.
    it.Title = std::string(static_cast<std::size_t>(2 * std::max(0, e.Level - 1)), ' ') + e.Title;
    it.Name = static_cast<int>(it.Title.size());
    std::string words = "cell " + std::to_string(e.Cell + 1);
    it.Detail = words;
    it.Desc = "Go to " + words;
    std::int64_t cell = e.Cell;
    // The view is looked up again when an entry is picked, not captured from here, as the picker
    // stays open past this call.
    it.Pick = [mp, cell]() -> tui::Cmd {
      closeOverlay(*mp, mp->entry, mp->mode_);
      if (nbview::View* view = notebookView(*mp)) view->Select(cell, false);
      return {};
    };
    items.push_back(std::move(it));
  }
  auto& p = toc ? openPicker(m, "Table of contents", "a heading", 60, std::move(items))
                : openPicker(m, "Go to cell", "a cell's number, name or code", 60, std::move(items));
  p.Action = "go";
}

tui::Cmd nbEnter(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v) return {};
  auto [i, out] = v->Selected();
  // Enter means two things: on a cell it starts the edit, on an output it opens a table as a grid
  // and other output full-screen.
  if (!out) return v->StartEdit();
  // The view gets the current window size before its grid is asked for and entered, since the
  // window may have changed since the last key.
  viewSize(m, *v);
  if (auto g = v->SelectedGrid()) {
    enterGrid(m, g);
    return {};
  }
  v->OpenFull();
  return {};
}

tui::Cmd openNotebookCmd(Model& m) {
  sheet::Workbook* wb = m.book();
  if (!wb) return {};
  sheet::Sheet* s = notebook::Notebook(*wb);
  if (!s) {
    // An existing notebook is only shown; one is added when the workbook has none, and a failure
    // leaves the shown sheet as it was.
    auto added = notebook::AddNotebook(*wb, "", m.sheet);
    if (!added) {
      m.fail(added.error().Message());
      return {};
    }
    s = *added;
    m.note = "Added " + s->Name() + ": b adds a code cell, Enter edits it, Shift+Enter runs it";
  }
  m.showSheet(s);
  return loadWords(m);
}

}  // namespace

// --- Entry points --------------------------------------------------------------------------------------------------

std::shared_ptr<nbview::View> newNotebookView(Model& m, sheet::Sheet* s) {
  nbState& st = stateOf(m.nb, m);
  auto v = std::make_shared<nbview::View>(std::make_shared<nbHost>(m, s));
  v->Keys = keyMapOf(pkg().notebookKeys);
  v->EditKeys = keyMapOf(pkg().notebookEditKeys);
  // One language session serves the views of this model, made with the first view. A runner set
  // before then is used from the start, and one set later reaches the session through
  // SetShellRunner.
  if (!st.lang) {
    std::shared_ptr<nushell::Runner> r = st.runner ? st.runner : std::make_shared<nushell::Nu>();
    st.lang = std::make_shared<nushell::NuSession>(r);
  }
  auto p = st.lang->For();
  // The four slots share one provider, so a single SetWords call in syncLang updates them
  // together.
  v->Providers = {p, p, p, p};
  // Kept under the view's address as well, because syncLang has only the view to find its provider
  // by.
  st.providers[v.get()] = p;
  return v;
}

// Returned by reference, so the caller can set the count of saved output changes as well as read
// it. notebookSync marks the workbook changed when it differs from the current count.
std::int64_t& outputsSaved(Model& m) { return stateOf(m.nb, m).saved; }

// The labels of the moving keys come before those of the editing keys, and a label found in both
// is listed once.
std::vector<std::string> nbKeyLabels(std::string_view id) {
  std::vector<std::string> out;
  for (const nbview::KeyMap& keys : {keyMapOf(pkg().notebookKeys), keyMapOf(pkg().notebookEditKeys)}) {
    std::vector<std::string> bound;
    for (const auto& [k, cmd] : keys)
      if (cmd == id) bound.push_back(k);
    // Shorter keys come first and equal lengths go by the alphabet, so a single letter stands
    // ahead of a combination: "b" before "ctrl+b".
    std::sort(bound.begin(), bound.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& k : bound)
      if (std::string l = nbview::KeyLabel(k); std::find(out.begin(), out.end(), l) == out.end())
        out.push_back(std::move(l));
  }
  // The result is never empty: a command without a key gives one empty label, so callers can read
  // the front without a test, as nbHelpRows does.
  if (out.empty()) out.emplace_back();
  return out;
}

// The set is read and added to: commands already listed are skipped, and those listed here are
// marked for whoever builds the next rows.
std::vector<helpRow> nbHelpRows(std::set<std::string, std::less<>>& seen) {
  std::vector<helpRow> rows{{"", {"Up", "Down", "j", "k"}, "Move between cells and outputs"},
                            {"", {"Shift+Up", "Shift+Down", "K", "J"}, "Select several cells"}};
  std::vector<menuItem> items;
  for (const char* id : {"nb.edit", "nb.command_mode", "nb.add_code", "nb.word_help"})
    items.push_back(menuItem{"", id, {}, false});
  for (const menuDef& d : pkg().barMenuDefs) {
    // The other rows come from the Shell submenu of the Data menu, found by these titles. Renaming
    // either would silently drop its commands from the help.
    if (d.title != "Data") continue;
    for (const menuItem& it : d.items)
      if (it.title == "Shell") items.insert(items.end(), it.items.begin(), it.items.end());
  }
  for (const menuItem& it : items) {
    if (it.sep || it.cmd.empty() || seen.contains(it.cmd)) continue;
    const command* c = pkg().find(it.cmd);
    std::vector<std::string> keys = nbKeyLabels(it.cmd);
    // A command that isn't registered or has no key gets no row, and isn't marked as seen either.
    if (!c || keys.front().empty()) continue;
    seen.insert(it.cmd);
    rows.push_back({"", std::move(keys), c->title});
  }
  return rows;
}

notebook::Caps outputCaps(const prefs& p) {
  if (!p.Config) return notebook::DefaultCaps;
  // The settings are in KB and the caps in bytes: 512 becomes 524288. The cell's cap comes first,
  // then the notebook's.
  return {p.Config->Int("nu-save-cell-kb") * 1024, p.Config->Int("nu-save-notebook-kb") * 1024};
}

void notebookSaving(Model& m) {
  sheet::Workbook* wb = m.book();
  if (!wb) return;
  notebook::SetOutputCaps(*wb, outputCaps(m.prefs));
  // The count of output changes is noted as the save starts, not when it ends. With 7 at the start
  // and an output stored during the write, notebookSaved records 7 while the count is 8, and
  // notebookSync sees the difference.
  stateOf(m.nb, m).saving = notebook::OutputsChanged(*wb);
}

// Takes the state and not the model, and does nothing when there was no state to save.
void notebookSaved(const std::shared_ptr<nbState>& nb) {
  if (nb) nb->saved = nb->saving;
}

void bookOpened(Model& m) {
  sheet::Workbook* wb = m.book();
  if (!wb) return;
  std::string notes;
  for (const std::string& n : notebook::LoadNotes(*wb)) notes += (notes.empty() ? "" : "; ") + n;
  // The note on the screen is replaced only if there is something to say.
  if (!notes.empty()) m.note = std::move(notes);
}

void SetShellRunner(Model& m, std::shared_ptr<nushell::Runner> runner) {
  nbState& st = stateOf(m.nb, m);
  // Copied here, not moved, because the next line still needs the runner for a session that
  // already exists.
  st.runner = runner;
  if (st.lang) st.lang->SetRunner(std::move(runner));
}

void ServeNotebooks(Model& m) { stateOf(m.nb, m).served = true; }

void OpenNotebook(Model& m) {
  sheet::Workbook* wb = m.book();
  if (!wb) return;
  sheet::Sheet* s = notebook::Notebook(*wb);
  if (!s) {
    sheet::Sheet* only = wb->Len() == 1 ? wb->Sheet(0) : nullptr;
    // The sole sheet becomes the notebook only if it is empty and nothing can be undone. The
    // rename stands last since it changes the workbook: it is tried only after the other tests
    // hold, and if it fails a new sheet is added instead.
    if (only && !only->UsedRange() && !wb->CanUndo() && wb->RenameSheet(only, "Notebook")) {
      notebook::MakeNotebook(*only);
      s = only;
    } else {
      auto added = notebook::AddNotebook(*wb, "", m.sheet);
      if (!added) return;
      s = *added;
    }
  }
  if (notebook::NotebookCells(*s).empty()) {
    notebook::SetNotebookCells(*s, "add cell", {notebook::Cell{0, notebook::Kind::Code, ""}});
    // The empty first cell is no work of the user's: the history is cleared so that undo can't
    // take it away, and the state that includes it counts as saved.
    wb->ClearHistory();
    // Read after the cell is stored and the history cleared; an earlier ID would make the
    // untouched workbook look changed.
    m.saved = wb->StateID();
    m.changed = false;
  }
  m.showSheet(s);
  // Leaves the mark that startNotebook takes up, as this function returns no command and can't
  // load the words or start the edit itself.
  stateOf(m.nb, m).startup = true;
}

tui::Cmd startNotebook(Model& m) {
  if (!m.nb || !m.nb->startup) return {};
  // Cleared at once, so the start happens a single time even if no notebook is shown.
  m.nb->startup = false;
  nbview::View* v = notebookView(m);
  if (!v) return {};
  tui::Cmd words = loadWords(m);
  auto cells = notebook::NotebookCells(*m.sheet);
  // Only a notebook of one empty cell opens ready to type; one with content stays in command mode,
  // where keys move between cells.
  if (cells.size() == 1 && cells[0].Source.empty()) {
    viewSize(m, *v);
    v->Select(0, false);
    // Loading the words and starting the edit both go out as commands, so typing needn't wait for
    // the names.
    return tui::Batch({words, v->StartEdit()});
  }
  return words;
}

std::optional<tui::Cmd> notebookKey(Model& m, const tui::KeyPressMsg& k) {
  nbview::View* v = notebookView(m);
  if (!v) return std::nullopt;
  viewSize(m, *v);
  // A grid inside an output has the first say on a key, then the view. An empty result at the end
  // tells the caller that the key is still free for the rest of the program.
  if (auto g = gridKey(m, k)) return g;
  // Asked before the key is handed over, since handling it may change the editing state.
  bool editing = v->Editing();
  auto [cmd, handled] = v->Key(k);
  if (handled) return cmd;
  // The key goes on to another part of the program, so the typed text is stored first and whatever
  // the key does finds it in the cells.
  if (editing) v->Commit();
  return std::nullopt;
}

bool notebookPaste(Model& m, const std::string& text, tui::Cmd& cmd) {
  nbview::View* v = notebookView(m);
  // Under an overlay or in another mode the paste belongs to that, and false passes it on.
  if (!v || m.mode_ != ModeReady || m.overlay) return false;
  if (auto g = gridPaste(m, text)) {
    cmd = std::move(*g);
    return true;
  }
  cmd = v->Paste(text);
  return true;
}

bool notebookMouse(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  nbview::View* v = notebookView(m);
  if (!v || m.mode_ != ModeReady || m.overlay) return false;
  viewSize(m, *v);
  // The grid is asked before the toolbar and the body, as it can lie over them.
  if (gridMouse(m, *v, msg, cmd)) return true;
  // Stays null for motion and release, which the branch below handles by their own types.
  const tui::Mouse* ms = nullptr;
  if (auto* c = msg.As<tui::MouseClickMsg>()) ms = c;
  if (auto* w = msg.As<tui::MouseWheelMsg>()) ms = w;
  // The toolbar is on row 1. A click there is taken even where it hits no button.
  if (auto* c = msg.As<tui::MouseClickMsg>(); c && c->Button == tui::MouseLeft && c->Y == 1) {
    std::string id = v->ToolbarAt(c->X, m.width);
    if (id == "back") {
      v->CloseFull();
    } else if (id == "nb.kind") {
      // The choice of kind drops down from row 2, right under the toolbar.
      showContextMenu(m, {menuItem{"", "nb.to_code", {}, false}, menuItem{"", "nb.to_note", {}, false}}, c->X, 2);
    } else if (!id.empty() && pkg().find(id)) {
      cmd = m.runCommand(id);
    }
    return true;
  }
  if (!ms) {
    // Motion and release over the body are the view's: taken, nothing happens.
    auto* mm = msg.As<tui::MouseMotionMsg>();
    auto* r = msg.As<tui::MouseReleaseMsg>();
    // Another kind of message gives -1, which lies outside the body and so isn't taken.
    int y = mm ? mm->Y : r ? r->Y : -1;
    return y >= 3 && y <= m.height - 2;
  }
  // In a window of 24 rows the body is rows 3 to 22; the view counts them from 0, so screen row 3
  // becomes 0 and row 22 becomes 19.
  if (ms->Y < 3 || ms->Y > m.height - 2) return false;
  int y = ms->Y - 3;
  if (auto* c = msg.As<tui::MouseClickMsg>()) {
    if (c->Button == tui::MouseLeft) {
      cmd = v->Click(c->X, y, (c->Mod & tui::ModShift) != 0);
    } else if (c->Button == tui::MouseRight) {
      // The view hears of the click first, so that the menu's commands act on the cell under the
      // pointer.
      v->RightClick(y);
      showContextMenu(m, notebookMenu(), c->X, c->Y + 1);
    } else if (c->Button == tui::MouseWheelUp || c->Button == tui::MouseWheelDown) {
      // Scrolled by hand, the view no longer follows the running cell.
      runsOf(m).follow = false;
      // The wheel can arrive as a click with a wheel button or as a message of its own, further
      // down. Both scroll by three rows and end the following.
      v->Wheel(y, c->Button == tui::MouseWheelUp ? -3 : 3);
    }
    return true;
  }
  if (auto* w = msg.As<tui::MouseWheelMsg>()) {
    if (w->Button == tui::MouseWheelUp || w->Button == tui::MouseWheelDown) {
      runsOf(m).follow = false;
      v->Wheel(y, w->Button == tui::MouseWheelUp ? -3 : 3);
    }
  }
  return true;
}

bool notebookMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (auto* h = msg.As<nbview::HelpMsg>()) {
    showWordHelp(m, h->Help);
    return true;
  }
  if (auto* w = msg.As<nbWordsMsg>()) {
    // Goes through stateOf, so the words are kept even if no state existed. The new count makes
    // the next syncLang build the completions again.
    stateOf(m.nb, m).words = w->words;
    return true;
  }
  if (!m.nb) return false;
  // The messages of running cells are tried before the views, and a message taken there doesn't
  // reach them.
  if (notebookRunMsg(m, msg, cmd)) return true;
  // All views are offered the message, not just the one shown, as an answer may belong to a
  // notebook the user has left. The first view that handles it ends the search.
  for (auto& [s, v] : m.nb->views) {
    auto [c, handled] = v->Update(msg);
    if (handled) {
      cmd = c;
      return true;
    }
  }
  return false;
}

tui::Cmd notebookSync(Model& m) {
  // Regions that want their data (new, brought back by undo, read from a file) get it from the stored outputs.
  if (sheet::Workbook* wb = m.book(); wb && !notebook::StaleOutputs(*wb).empty()) {
    // A failure shows as a warning on the context line and doesn't stop the rest of the sync.
    if (Status st = notebook::SyncOutputs(*wb, notebookPlace(m)); !st) m.warn = st.error().Message();
  }
  // Outputs stand outside the undo history: one stored while a save was being written is not in the file.
  if (sheet::Workbook* wb = m.book(); wb && m.nb && m.nb->saved != notebook::OutputsChanged(*wb)) m.changed = true;
  nbview::View* v = notebookView(m);
  if (!v) return {};
  // The provider's words and the right to ask are settled before Fetch, which may start requests
  // that depend on them.
  syncLang(m, m.sheet, *v);
  return v->Fetch();
}

std::vector<std::string> notebookLines(Model& m) {
  // Call this only while a notebook is shown: the view is used without a test.
  nbview::View& v = *notebookView(m);
  viewSize(m, v);
  std::vector<std::string> lines;
  // The toolbar is screen row 1 and the context line row 2, so the body starts at row 3. The
  // mouse, the cursor and the boxes count on these two lines.
  lines.push_back(v.Toolbar(m.width));
  std::pair<std::string, std::string> ctx;
  // A warning hides a note, a note hides the grid's context, and that hides the view's own.
  if (!m.warn.empty()) {
    ctx = {m.th.Warning.Render(m.warn), ""};
  } else if (!m.note.empty()) {
    ctx = {m.noteLine(m.th.Hint).Str(), ""};
  } else if (gridIn(m)) {
    ctx = {gridContext(m, v), ""};
  } else {
    ctx = v.ContextLine();
  }
  // The grid's context is a finished line and goes in as it is. With a warning or a note in its
  // place, the line is laid out by one of the branches below.
  if (gridIn(m) && m.warn.empty() && m.note.empty()) {
    lines.push_back(std::move(ctx.first));
  } else if (v.FullOpen()) {
    // Fills the space between the two parts: 30 and 10 columns in a window of 80 leave a gap of
    // 40. Parts too wide for the window are still kept one space apart.
    int gap = std::max(1, m.width - tui::Width(ctx.first) - tui::Width(ctx.second));
    lines.push_back(ctx.first + std::string(static_cast<std::size_t>(gap), ' ') + ctx.second);
  } else {
    lines.push_back(v.Rule(ctx.first, ctx.second, m.width));
  }
  for (auto& l : v.Lines()) lines.push_back(std::move(l));
  return lines;
}

std::string notebookIndicator(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v) return "";
  // The grid is asked first because it can be entered from the full-screen output, where both
  // tests hold.
  if (gridIn(m)) return gridIndicator(m);
  if (v->FullOpen()) return "OUTPUT";
  if (v->Editing()) return "EDIT";
  return "NOTEBOOK";
}

std::optional<std::pair<int, int>> notebookCursor(Model& m) {
  nbview::View* v = notebookView(m);
  if (v && gridIn(m)) return gridCursor(m, *v);
  if (!v || v->FullOpen()) return std::nullopt;
  auto c = v->Cursor();
  if (!c) return std::nullopt;
  // The view counts rows from the top of its body, which is screen row 3; the column needs no
  // shift.
  return std::pair<int, int>{c->x, c->y + 3};
}

std::vector<overlay::Box> notebookBoxes(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v || m.overlay || m.mode_ != ModeReady) return {};
  if (gridIn(m)) return gridBoxes(m);
  // The 3 is the body's first screen row, the same offset the cursor gets.
  return v->Boxes(3);
}

void leaveNotebook(Model& m) {
  if (nbview::View* v = notebookView(m)) {
    // Leaving ends the edit while this notebook is still the sheet shown, so it has to be called
    // before m.sheet changes.
    v->StopEdit();
  } else if (m.sheet && m.book()) {
    // The cells' bare ranges and $selection read the ordinary sheet shown last.
    nbRuns& r = runsOf(m);
    // The sheet and its selection are stored together, as the selection means nothing without its
    // sheet.
    r.grid = m.sheet;
    r.sel = m.selection();
    r.hasSel = true;
  }
}

// --- Commands ------------------------------------------------------------------------------------------------------

void registerNotebook(registry& t) {
  registerNotebookRuns(t);
  // emplace leaves a key that is already in the table as it was, so a binding made earlier wins
  // over the default.
  for (const auto& [key, id] : nbview::DefaultKeys()) t.notebookKeys.emplace(key, id);
  for (const auto& [key, id] : nbview::DefaultEditKeys()) t.notebookEditKeys.emplace(key, id);
  t.notebookViewCommands = {"nb.open",         "nb.goto",       "nb.toc",          "nb.toggle_output",
                            "nb.toggle_whole", "nb.open_output", "nb.command_mode", "nb.copy"};
  // Most notebook commands act at once and start nothing in the background.
  auto act = [](void (*f)(Model&)) {
    return [f](Model& m) -> tui::Cmd {
      f(m);
      return {};
    };
  };
  auto view = [](Model& m) { return notebookView(m) != nullptr; };
  auto editing = [](Model& m) {
    nbview::View* v = notebookView(m);
    return v && v->Editing();
  };
  // False in an empty notebook, where there is a view but no cell; adding a cell is tied to view
  // instead, so it stays possible there.
  auto hasCell = [](Model& m) {
    nbview::View* v = notebookView(m);
    return v && v->Cell().has_value();
  };
  auto codeCell = [](Model& m) {
    nbview::View* v = notebookView(m);
    if (!v) return false;
    auto c = v->Cell();
    // Looks at the one selected cell, not at the whole range.
    return c && c->kind == notebook::Kind::Code;
  };
  t.add("nb.open", "Open notebook",
        "Show the workbook's notebook, or make one: nushell pipelines in cells, their outputs under them", 2,
        openNotebookCmd);
  t.add("nb.edit", "Edit cell", "Edit the selected cell, or open its output full-screen when the output is selected", 2,
        nbEnter)
      .enabled = hasCell;
  t.add("nb.command_mode", "Stop editing", "Keep what was typed and go back to moving between cells", 2,
        act([](Model& m) {
          if (nbview::View* v = notebookView(m)) v->StopEdit();
        }))
      .enabled = editing;
  t.add("nb.word_help", "Help on the command",
        "Show the whole help of the nushell command or flag at the caret, with its page in nushell's docs", 2,
        [](Model& m) -> tui::Cmd {
          nbview::View* v = notebookView(m);
          if (!v) return {};
          return v->WordHelp();
        })
      .enabled = editing;
  t.add("nb.insert_above", "Add cell above", "Add a code cell above the selected ones", 2, [](Model& m) {
     return addNotebookCell(m, false, false);
   }).enabled = view;
  t.add("nb.insert_below", "Add cell below", "Add a code cell below the selected ones", 2, [](Model& m) {
     return addNotebookCell(m, true, false);
   }).enabled = view;
  t.add("nb.add_code", "New code cell", "Add a code cell below the selected ones and edit it", 2, [](Model& m) {
     return addNotebookCell(m, true, true);
   }).enabled = view;
  t.add("nb.delete", "Delete cells", "Delete the selected cells; z or Undo brings them back", 2,
        act([](Model& m) { deleteNotebookCells(m); }))
      .enabled = hasCell;
  command& note = t.add("nb.to_note", "Markdown", "Make the selected cells notes, written in Markdown", 2,
                        act([](Model& m) { setCellKind(m, notebook::Kind::Note); }));
  // The mark shows the kind of the one selected cell, while the command changes the whole range. A
  // mixed selection can therefore be marked and still have cells to change.
  note.enabled = hasCell;
  note.checked = [](Model& m) {
    nbview::View* v = notebookView(m);
    auto c = v ? v->Cell() : std::nullopt;
    return c && c->kind == notebook::Kind::Note;
  };
  command& code = t.add("nb.to_code", "Code", "Make the selected cells code, nushell pipelines", 2,
                        act([](Model& m) { setCellKind(m, notebook::Kind::Code); }));
  code.enabled = hasCell;
  code.checked = codeCell;
  t.add("nb.name", "Name cell", "Name the cell's output, which later cells read as $name and formulas as nu.name", 2,
        act([](Model& m) { openCellName(m); }))
      .enabled = codeCell;
  t.add("nb.copy", "Copy cells", "Copy the selected cells, to paste with v or V", 2,
        act([](Model& m) { copyNotebookCells(m, false); }))
      .enabled = hasCell;
  t.add("nb.cut", "Cut cells", "Cut the selected cells, to paste with v or V", 2,
        act([](Model& m) { copyNotebookCells(m, true); }))
      .enabled = hasCell;
  // The state is tested for null and not made, as this question is asked merely to show whether
  // the command can be used.
  auto canPaste = [](Model& m) { return notebookView(m) && m.nb && !m.nb->clip.empty(); };
  t.add("nb.paste", "Paste cells below", "Paste the cells copied below the selected ones", 2,
        act([](Model& m) { pasteNotebookCells(m, false); }))
      .enabled = canPaste;
  t.add("nb.paste_above", "Paste cells above", "Paste the cells copied above the selected ones", 2,
        act([](Model& m) { pasteNotebookCells(m, true); }))
      .enabled = canPaste;
  t.add("nb.move_up", "Move cells up", "Move the selected cells above the cell over them", 2,
        act([](Model& m) { moveNotebookCells(m, -1); }))
      .enabled = [](Model& m) {
    nbview::View* v = notebookView(m);
    // The same limit moveNotebookCells keeps: a range that starts at 0 can't go up.
    return v && v->Cell() && v->Range().first > 0;
  };
  t.add("nb.move_down", "Move cells down", "Move the selected cells below the cell under them", 2,
        act([](Model& m) { moveNotebookCells(m, 1); }))
      .enabled = [](Model& m) {
    nbview::View* v = notebookView(m);
    // The range's last index plus one must still be a cell: of 5 cells, a range ending at 3 can
    // move down and one ending at 4 can't. m.sheet is the notebook here, since the view was found
    // first.
    return v && v->Cell() &&
           v->Range().second + 1 < static_cast<std::int64_t>(notebook::NotebookCells(*m.sheet).size());
  };
  t.add("nb.goto", "Go to cell", "Jump to a cell by its number, name, code or heading", 2,
        act([](Model& m) { openCellPicker(m, false); }))
      .enabled = hasCell;
  t.add("nb.toc", "Table of contents", "Jump to a heading of the notebook's notes", 2,
        act([](Model& m) { openCellPicker(m, true); }))
      .enabled = view;
  command& hide = t.add("nb.toggle_output", "Hide output",
                        "Fold the selected cells' outputs to a line, or show them again", 2, act([](Model& m) {
                          if (nbview::View* v = notebookView(m)) v->ToggleHidden();
                        }));
  hide.enabled = codeCell;
  hide.checked = [](Model& m) {
    nbview::View* v = notebookView(m);
    auto c = v ? v->Cell() : std::nullopt;
    // The state is looked up by the cell's ID, so the mark stays with the cell when it moves.
    return c && v->Hidden(c->id);
  };
  command& whole =
      t.add("nb.toggle_whole", "Show whole output",
            "Show every row of the selected cells' outputs, or scroll them in a window again", 2, act([](Model& m) {
              if (nbview::View* v = notebookView(m)) v->ToggleWhole();
            }));
  whole.enabled = codeCell;
  whole.checked = [](Model& m) {
    nbview::View* v = notebookView(m);
    auto c = v ? v->Cell() : std::nullopt;
    return c && v->Whole(c->id);
  };
  t.add("nb.open_output", "Open output",
        "Show the selected cell's output full-screen, a table as a grid to sort, filter and copy from", 2,
        [](Model& m) -> tui::Cmd {
          nbview::View* v = notebookView(m);
          if (!v) return {};
          viewSize(m, *v);
          // False means the cell has no output; the command then leaves a note and the notebook
          // stays as it is.
          if (!v->OpenFull()) {
            m.note = "The cell has no output to open";
            return {};
          }
          // A table goes on into the grid, where it can be sorted and filtered; output without one
          // stays as full-screen text. The grid is asked of the full output, so OpenFull has to
          // come first.
          if (auto g = v->FullOutput()->Grid()) enterGrid(m, g);
          return {};
        })
      .enabled = codeCell;
  registerNotebookSends(t);
}

}  // namespace qel::ui
