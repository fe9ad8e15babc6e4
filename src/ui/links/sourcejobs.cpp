// The session's source host: made when the workbook first has a linked source, kept in step with the workbook's
// sources after every update, its jobs run in the background at most 3 at a time, its files polled every 250 ms;
// and the page cache of the source on screen with its page jobs. Results come back as messages and are stored on
// the update thread.

#include "base/unicode.h"
#include "fileio/source.h"
#include "paged/linkedbook.h"
#include "room/room.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/program.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/links/sourcejobs.h"
#include "ui/links/srcscreen.h"
#include "ui/model.h"
#include "ui/room.h"

namespace qel::ui {

namespace {

constexpr int maxJobs = 3;
constexpr auto pollEvery = std::chrono::milliseconds(250);

tui::Cmd joined(std::vector<tui::Cmd> cmds) {
  std::erase_if(cmds, [](const tui::Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  return tui::Batch(std::move(cmds));
}

// The file a source reads, resolved, or the problem that keeps it from being read.
std::pair<std::string, std::string> sourcePath(Model& m, const sheet::LinkSource& l) {
  if (outside(l.Path) && !bookTrusted(m.linked, m)) {
    askLinkTrust(m);
    return {"", "Not read: the spreadsheet was made on another computer"};
  }
  Result<std::string> p = resolveLink(m, linkNameIn(l.Path, m.filename));
  if (!p) return {"", p.error().Message()};
  return {*p, ""};
}

void linkSources(Model& m, const std::vector<sheet::SourceInfo>& infos) {
  sourceHost& run = *links(m.linked).run;
  std::vector<paged::Linked> list;
  std::string sig;
  for (const sheet::SourceInfo& in : infos) {
    auto [path, problem] = sourcePath(m, in.Source);
    if (!problem.empty()) {
      auto f = run.failed.find(in.Name);
      if (f == run.failed.end() || f->second != problem) {
        run.failed[in.Name] = problem;
        sheet::SetSourceShape(*m.book(), in.Name, problem, sheet::SourceShape{});
      }
      continue;
    }
    run.failed.erase(in.Name);
    fileio::SourceSpec spec{.Path = path, .Format = in.Source.Format, .Table = in.Source.Table,
                            .Query = in.Source.Query, .TempDir = ""};
    list.push_back(paged::Linked{in.Name, spec, in.Source.Path});
    for (const std::string* p : {&in.Name, static_cast<const std::string*>(&path), &in.Source.Format, &in.Source.Table})
      sig += *p + '\0';
    sig += in.Source.Query + '\1';
  }
  if (sig == run.links) return;
  run.links = sig;
  run.host->Link(list);
}

tui::Cmd runSourceJobs(Model& m) {
  std::shared_ptr<sourceHost> run = links(m.linked).run;
  for (std::unique_ptr<paged::Job>& j : run->host->Jobs()) run->queue.push_back(std::shared_ptr<paged::Job>(std::move(j)));
  std::vector<tui::Cmd> cmds;
  telemetry::Parent parent = m.spans ? m.spans->Parent() : telemetry::Parent{};
  bool traced = telemetry::Enabled();
  while (run->running < maxJobs && !run->queue.empty()) {
    std::shared_ptr<paged::Job> j = run->queue.front();
    run->queue.erase(run->queue.begin());
    ++run->running;
    cmds.push_back(roomOwned(m.share, [run, j, parent, traced]() -> tui::Msg {
      telemetry::Span span;
      if (traced) span = parent.Start("source " + j->String());
      j->Run(Ctx::Background());
      span.End();
      return sourceJobMsg{run, j};
    }));
  }
  return joined(std::move(cmds));
}

tui::Cmd runPageJobs(Model& m) {
  std::vector<tui::Cmd> cmds;
  for (auto& [name, p] : links(m.linked).pages) {
    for (std::unique_ptr<paged::PageJob>& j : p->Jobs()) {
      auto box = std::make_shared<std::unique_ptr<paged::PageJob>>(std::move(j));
      std::shared_ptr<paged::Pages> cache = p;
      ++links(m.linked).pageRuns[p.get()];
      cmds.push_back([cache, box]() -> tui::Msg {
        (*box)->Run(Ctx::Background());
        return sourcePageMsg{cache, box};
      });
    }
  }
  return joined(std::move(cmds));
}

// Drops a page cache; its view is closed once no page job reads it.
void dropPages(linkState& st, std::map<std::string, std::shared_ptr<paged::Pages>>::iterator it) {
  std::shared_ptr<paged::Pages> p = it->second;
  st.pages.erase(it);
  if (st.pageRuns[p.get()] == 0) {
    st.pageRuns.erase(p.get());
    (void)p->Close();
  } else {
    st.closing.insert(p.get());  // the last returning page job closes it
  }
}

void syncPages(Model& m) {
  linkState& st = links(m.linked);
  std::optional<sheet::SourceInfo> info = m.sheet ? sheet::SourceOf(*m.sheet) : std::nullopt;
  for (auto it = st.pages.begin(); it != st.pages.end();) {
    auto next = std::next(it);
    if (!info || !unicode::EqualFold(it->first, info->Name)) dropPages(st, it);
    it = next;
  }
  if (!info || !st.run || !st.run->host) return;
  auto [h, gen] = st.run->host->Source(info->Name);
  auto it = st.pages.find(info->Name);
  if (!h) {
    if (it != st.pages.end()) dropPages(st, it);
    return;
  }
  fileio::SourceOrder order = fileOrder(info->Source.Order.get());
  if (it != st.pages.end() && it->second->Same(h, gen, &order)) return;
  bool onlyOrder = it != st.pages.end() && it->second->Of(h, gen);
  if (it != st.pages.end()) dropPages(st, it);
  st.pages[info->Name] = std::make_shared<paged::Pages>(h, gen, order);
  if (auto v = st.views.find(m.sheet); v != st.views.end()) {
    if (onlyOrder) {
      v->second->view->Reset();
      v->second->keep.reset();
    }
    v->second->view->Refit();
  }
}

}  // namespace

fileio::SourceOrder fileOrder(const sheet::SourceOrder* o) {
  fileio::SourceOrder out;
  if (!o) return out;
  for (const sheet::SourceSort& s : o->Sort) out.Sort.push_back(fileio::SourceSort{s.Col, s.Desc});
  for (const sheet::SourceFilter& f : o->Filter) out.Filter.push_back(fileio::SourceFilter{f.Col, f.Cond});
  return out;
}

tui::Cmd syncSources(Model& m) {
  linkState& st = links(m.linked);
  if (!st.run) st.run = std::make_shared<sourceHost>();
  sourceHost& run = *st.run;
  std::vector<sheet::SourceInfo> infos = sheet::Sources(*m.book());
  if (infos.empty() && !run.host) return {};
  if (!run.host) {
    run.host = std::make_unique<paged::Host>();
    run.host->Budget = sheet::MaxCells();
    run.host->Open = fileio::OpenSource;
    run.host->Debounce = std::chrono::milliseconds(300);
    sheet::SetSources(*m.book(), run.host.get());
  }
  run.host->Budget = sheet::MaxCells();
  // In a room one seat links, runs the jobs and polls; the others read the answers through the shared workbook.
  const bool linking = linkingSeat(m.share);
  if (linking) linkSources(m, infos);
  syncPages(m);
  if (srcview::View* v = srcView(m)) v->Prefetch();
  std::vector<tui::Cmd> cmds{runPageJobs(m)};
  if (linking) cmds.push_back(runSourceJobs(m));
  if (linking && !st.ticking && !infos.empty()) {
    st.ticking = true;
    std::shared_ptr<sourceHost> host = st.run;
    cmds.push_back(tui::Tick(pollEvery, [host](auto) -> tui::Msg { return sourceTickMsg{host}; }));
  }
  return joined(std::move(cmds));
}

bool runSourceJobsNow(std::shared_ptr<linkState>& linked, const grid& g) {
  linkState& st = links(linked);
  // In a room any seat runs what it waits on, in its own turn, over the sources the keeper linked: a question
  // posted to the keeper would be answered only after this seat had shown that it has no answer.
  if (!st.run || !st.run->host) return false;
  std::shared_ptr<sourceHost> run = st.run;
  bool ran = false;
  // An answer may ask further questions (a call waiting for a cell's read): those run too.
  for (;;) {
    for (std::unique_ptr<paged::Job>& j : run->host->Jobs())
      run->queue.push_back(std::shared_ptr<paged::Job>(std::move(j)));
    if (run->queue.empty()) return ran;
    std::vector<std::shared_ptr<paged::Job>> now = std::move(run->queue);
    run->queue.clear();
    paged::LinkedBook book(*g.book());
    for (const std::shared_ptr<paged::Job>& j : now) {
      j->Run(Ctx::Background());
      paged::Apply(book, run->host->Store(*j));
    }
    ran = true;
  }
}

bool handleSource(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  (void)cmd;
  linkState& st = links(m.linked);
  if (auto* t = msg.As<sourceTickMsg>()) {
    st.ticking = false;
    if (t->host == st.run && st.run->host && linkingSeat(m.share)) st.run->host->Poll();
    return true;
  }
  if (auto* p = msg.As<sourcePageMsg>()) {
    const paged::Pages* key = p->p.get();
    int left = --st.pageRuns[key];
    bool mine = false;
    for (auto& [name, c] : st.pages) mine = mine || c == p->p;
    if (mine) {
      p->p->Store(std::move(*p->j));
    } else {
      // A result for a dropped cache: a view its build made is closed at once.
      if (*p->j && (*p->j)->build() && (*p->j)->view()) (void)(*p->j)->view()->Close();
      p->j->reset();
      if (left <= 0 && st.closing.erase(key)) (void)p->p->Close();
    }
    if (left <= 0) st.pageRuns.erase(key);
    return true;
  }
  if (auto* j = msg.As<sourceJobMsg>()) {
    if (j->host != st.run || !st.run->host) return true;
    --st.run->running;
    paged::Done d = st.run->host->Store(*j->j);
    paged::LinkedBook book(*m.book());
    paged::Apply(book, d);
    return true;
  }
  return false;
}

void takeRoomSources(std::shared_ptr<linkState>& linked, room::Seat& seat) {
  linkState& st = links(linked);
  if (!st.run) st.run = std::make_shared<sourceHost>();
  std::shared_ptr<sourceHost> host = st.run;
  st.run = seat.ValueOf<sourceHost>("sources", [&] { return host; });
}

void leaveRoomSources(const std::shared_ptr<linkState>& linked, bool timerGone) {
  if (!linked) return;
  dropFollowers(*linked);
  linked->run = std::make_shared<sourceHost>();
  if (timerGone) linked->ticking = false;
}

void closeSources(Model& m) {
  if (!m.linked) return;
  linkState& st = *m.linked;
  dropFollowers(st);
  // A room's host stays open for the people still in it.
  if (st.run && st.run->host && !othersStay(m.share)) {
    if (m.book()) sheet::DropSources(*m.book());
    st.run->host->Close();
  }
  for (auto it = st.pages.begin(); it != st.pages.end();) {
    auto next = std::next(it);
    dropPages(st, it);
    it = next;
  }
  st.views.clear();
}

tui::Cmd syncLinks(Model& m) {
  if (!m.book()) return {};
  return joined({syncFollowers(m), syncSources(m)});
}

bool linkMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  bool taken = false;
  cmd = handleFollow(m, msg, taken);
  if (taken) return true;
  return handleSource(m, msg, cmd);
}

}  // namespace qel::ui
