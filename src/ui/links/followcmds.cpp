// The followers of linked files: one per linked-file region, polled on a background thread 250 ms after its last
// poll returned (at once while the file has more to give), the update applied to the region as a live batch; the
// trust question for links outside the workbook's folder; the path rules of stored links.

#include <algorithm>
#include <filesystem>

#include "base/ctx.h"
#include "base/unicode.h"
#include "confine/confine.h"
#include "macro/trust.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "live/file.h"
#include "live/region.h"
#include "tui/program.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/model.h"
#include "ui/room.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

namespace fs = std::filesystem;

namespace {

// Keeps one follower for each linked region and turns what its source reports into live updates of
// the workbook. syncFollowers creates, replaces and drops followers and schedules a tick;
// handleFollow answers the tick with a poll on a background thread, then applies the result when
// it comes back as a message. The flags waiting and busy allow one tick or poll at a time, and a
// source is never closed during a poll: whoever finds it idle closes it. Trust is settled before a
// follower for an outside path is made.
constexpr auto pollEvery = std::chrono::milliseconds(250);

std::string sourceKey(const sheet::LinkSource& l, const std::string& book) {
  std::string k;
  // The zero byte after each part keeps the boundaries: "ab" with "c" and "a" with "bc" give
  // different keys. The workbook's name belongs to the key because relative paths resolve against
  // its folder.
  for (const std::string* p : {&l.Path, &l.Format, &l.Table, &l.Query}) k += *p + '\0';
  return k + std::to_string(l.Window) + '\0' + book;
}

void drop(linkState& st, const std::string& key) {
  auto it = st.by.find(key);
  if (it == st.by.end()) return;
  std::shared_ptr<follower> f = it->second;
  st.by.erase(it);
  f->gone = true;
  // With a poll in flight the close is left to handleFollow, which sees gone when the result
  // arrives.
  if (!f->busy) f->src->Close();
}

bool linkTrusted(Model& m, const sheet::LinkSource& l) { return !outside(l.Path) || bookTrusted(m.linked, m); }

void linkFailed(Model& m, const std::string& name, const std::string& msg) {
  auto r = sheet::FindLinked(*m.book(), name);
  // A region that keeps failing is tried again by each sync, and without this test every try would
  // write the same error into the workbook.
  if (r && r->Err == msg) return;
  (void)sheet::ApplyLive(*m.book(), sheet::LiveOp{.Region = name, .Err = msg});
}

std::shared_ptr<follower> newFollower(Model& m, const sheet::LinkedRegion& r) {
  std::string path = linkNameIn(r.Source.Path, m.filename);
  Result<std::string> resolved = resolveLink(m, path);
  auto made = live::FollowerOf(r.Source, path, resolved.value_or(path), &m.widgets.Locale());
  // A failure stores no follower, so the next sync starts over. If both steps failed, the error of
  // the follower is the one shown.
  if (!made || !resolved) {
    linkFailed(m, r.Name, (made ? resolved.error() : made.error()).Message());
    return nullptr;
  }
  std::shared_ptr<live::File> file = std::move(*made);
  file->Debounce = std::chrono::milliseconds(300);
  file->MaxRead = 1 << 20;
  auto f = std::make_shared<follower>();
  f->name = r.Name;
  f->key = sourceKey(r.Source, m.filename);
  f->src = std::move(file);
  // A new source begins with a full read, so a stale region must not request another; the flag
  // falls when an update with Reset arrives.
  f->reload = true;
  links(m.linked).by[unicode::ToUpper(r.Name)] = f;
  return f;
}

tui::Cmd tickIn(std::shared_ptr<follower> f, bool now) {
  if (now)
    return [f]() -> tui::Msg { return followTickMsg{f}; };
  return tui::Tick(pollEvery, [f](auto) -> tui::Msg { return followTickMsg{f}; });
}

tui::Cmd pollCmd(std::shared_ptr<follower> f) {
  // Set before the command is handed out, so that a sync running before the poll starts already
  // sees the source as taken.
  f->busy = true;
  std::shared_ptr<live::Source> src = f->src;
  return [f, src]() -> tui::Msg {
    auto [u, ok] = src->Poll(Ctx::Background());
    return followMsg{f, std::move(u), ok};
  };
}

tui::Cmd syncFollower(Model& m, const sheet::LinkedRegion& r) {
  linkState& st = links(m.linked);
  std::string key = unicode::ToUpper(r.Name);
  auto it = st.by.find(key);
  if (it != st.by.end() && it->second->key != sourceKey(r.Source, m.filename)) {
    drop(st, key);
    it = st.by.end();
  }
  std::shared_ptr<follower> f;
  if (it == st.by.end()) {
    // Nothing is opened while the question is unanswered; once the user agrees, a later sync gets
    // past this test and makes the follower.
    if (!linkTrusted(m, r.Source)) {
      askLinkTrust(m);
      return {};
    }
    f = newFollower(m, r);
    if (!f) return {};
  } else {
    f = it->second;
  }
  if (r.Stale && !f->reload) {
    f->reload = true;
    // Reload must not overlap a running poll, so it is noted here and carried out when that poll
    // returns.
    if (f->busy) f->pending = true;
    else f->src->Reload();
  }
  if (f->busy || f->waiting || r.Paused) return {};
  f->waiting = true;
  return tickIn(f, r.Stale);
}

void applyUpdate(Model& m, follower& f, live::Update& u) {
  // Read before regionOp, which moves the update away.
  if (u.Reset) f.reload = false;
  Status s = sheet::ApplyLive(*m.book(), regionOp(std::move(u), f.name));
  if (!s && !sheet::FindLinked(*m.book(), f.name)) drop(links(m.linked), unicode::ToUpper(f.name));
}

bool stored(linkState& st, const std::shared_ptr<follower>& f) {
  auto it = st.by.find(unicode::ToUpper(f->name));
  // Compares the follower itself, not just the name: a late message may belong to one that has
  // since been replaced under the same region name.
  return it != st.by.end() && it->second == f;
}

}  // namespace

std::string fileOf(std::string_view path) {
  std::size_t at = path.find_last_of('/');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

linkState& links(std::shared_ptr<linkState>& linked) {
  if (!linked) linked = std::make_shared<linkState>();
  return *linked;
}

const std::string& machineID(std::shared_ptr<linkState>& linked) {
  linkState& st = links(linked);
  if (!st.machineRead) {
    st.machine = macro::MachineID();
    st.machineRead = true;
  }
  return st.machine;
}

bool linksTrusted(const std::shared_ptr<linkState>& linked) { return linked && linked->trusted; }

bool bookTrusted(std::shared_ptr<linkState>& linked, const grid& g) {
  linkState& st = links(linked);
  if (st.trusted) return true;
  if (g.book()->MacroOrigin().empty()) return false;
  // The mark covers the workbook's code: checked again only when the workbook has changed.
  std::pair<std::int64_t, std::string> state{g.book()->StateID(), g.book()->MacroOrigin()};
  // A refusal is remembered for this state of the workbook and its origin, so the costly check
  // runs again only after one of them changes. A positive answer is kept for good in trusted.
  if (st.untrustedAt == state) return false;
  const std::string& id = machineID(linked);
  if (!id.empty() && macro::Trusted(*g.book(), id)) return st.trusted = true;
  st.untrustedAt = std::move(state);
  return false;
}

Result<std::string> resolveLink(Model& m, const std::string& path) {
  if (m.root.empty()) return path;
  auto r = confine::New(m.root);
  if (!r) return std::unexpected(r.error());
  auto p = r->Resolve(path);
  if (!p) return std::unexpected(Error(r->Scrub(p.error().Message())));
  return p;
}

// ---- Path rules ----

std::string linkNameIn(std::string_view path, std::string_view book) {
  fs::path p(path);
  if (p.is_absolute()) return std::string(path);
  fs::path dir = fs::path(book).parent_path();
  // A link "../in/a.csv" in the workbook "work/b" becomes "in/a.csv". The join is purely textual
  // and the file need not exist.
  fs::path joined = (dir / p).lexically_normal();
  std::string out = joined.string();
  if (out.empty()) out = ".";
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool outside(std::string_view path) {
  fs::path p(path);
  if (p.is_absolute()) return true;
  // Normalised first, so that "a/../b" counts as inside while "a/../../b", which becomes "../b",
  // counts as outside.
  std::string clean = p.lexically_normal().string();
  return clean == ".." || clean.starts_with("../") || clean.starts_with("..\\");
}

std::string linkPath(std::string_view path, std::string_view book) {
  fs::path p(path), dir = fs::path(book).parent_path();
  if (dir.empty()) dir = ".";
  // With both sides relative the result stays relative even when it climbs: "in/a.csv" stored in
  // "work/b" gives "../in/a.csv".
  if (!p.is_absolute() && !dir.is_absolute()) {
    fs::path rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
    return rel.empty() ? std::string(path) : rel.string();
  }
  std::error_code ec;
  fs::path ap = fs::absolute(p, ec);
  if (ec) return std::string(path);
  fs::path ad = fs::absolute(dir, ec);
  if (ec) return std::string(path);
  ap = ap.lexically_normal();
  fs::path rel = ap.lexically_relative(ad.lexically_normal());
  // Otherwise a file below the workbook's folder is stored relative to it, and one elsewhere by
  // its absolute path: for "/w/b", "/w/in/a.csv" becomes "in/a.csv" and "/x/a.csv" stays as it is.
  if (rel.empty() || outside(rel.string())) return ap.string();
  return rel.string();
}

void rebaseLinks(const grid& g, std::string_view old, std::string_view now) {
  if (fs::path(old).parent_path() == fs::path(now).parent_path()) return;
  std::string o(old), n(now);
  // Each path is resolved from the old place, then expressed from the new one: moving "old/b" to
  // "new/b" turns "a.csv" into "../old/a.csv".
  sheet::RebaseLinks(*g.book(), [o, n](std::string_view p) { return linkPath(linkNameIn(p, o), n); });
}

// ---- Trust ----

void askLinkTrust(Model& m) {
  linkState& st = links(m.linked);
  // Paths are not marked as asked here, so the question comes up at a later sync, once the user is
  // back in ready mode.
  if (m.mode_ != ModeReady || m.overlay) return;
  std::vector<std::string> fresh;
  auto add = [&](const std::string& p) {
    if (outside(p) && !st.asked.contains(p) && std::find(fresh.begin(), fresh.end(), p) == fresh.end())
      fresh.push_back(p);
  };
  for (sheet::Sheet* s : m.book()->Sheets()) {
    for (const sheet::LinkedRegion& r : sheet::LinkedRegions(*s)) add(r.Source.Path);
    if (auto src = sheet::SourceOf(*s)) add(src->Source.Path);
  }
  if (fresh.empty()) return;
  std::string paths;
  for (const std::string& p : fresh) {
    // Marked when the question is put, not when it is answered, so a refused path is not asked
    // about again by each sync.
    st.asked.insert(p);
    paths += (paths.empty() ? "" : ", ") + p;
  }
  ask(m, m.mode_, "This spreadsheet, made on another computer, follows files outside its folder: " + paths + ".", true,
      "Following reads those files as they change; not following leaves their regions empty",
      {{"enter", "Follow them",
        [](Model& m) -> tui::Cmd {
          // The answer covers all links of the workbook, including outside paths added later.
          links(m.linked).trusted = true;
          if (const std::string& id = machineID(m.linked); !id.empty()) macro::Vouch(*m.book(), id);
          return {};
        }},
       {"esc", "Don't follow", [](Model& m) -> tui::Cmd {
          for (const sheet::LinkedRegion& r : sheet::LinkedRegions(*m.book()))
            if (outside(r.Source.Path))
              linkFailed(m, r.Name, "Not followed: the spreadsheet was made on another computer");
          return {};
        }}});
}

// ---- Followers ----

sheet::LiveOp regionOp(live::Update&& u, std::string_view region) { return live::RegionOp(std::move(u), region); }

void dropFollowers(linkState& st) {
  for (auto& [k, f] : st.by) {
    f->gone = true;
    if (!f->busy) f->src->Close();
  }
  st.by.clear();
}

tui::Cmd syncFollowers(Model& m) {
  linkState& st = links(m.linked);
  // In a room only the keeper follows files: two seats never poll one file into the shared workbook.
  if (!linkingSeat(m.share)) {
    dropFollowers(st);
    return {};
  }
  std::vector<sheet::LinkedRegion> regions = sheet::LinkedRegions(*m.book());
  // Followers without regions still have to go on, to be dropped below.
  if (regions.empty() && st.by.empty()) return {};
  std::vector<tui::Cmd> cmds;
  std::map<std::string, bool> seen;
  for (const sheet::LinkedRegion& r : regions) {
    seen[unicode::ToUpper(r.Name)] = true;
    if (tui::Cmd c = syncFollower(m, r)) cmds.push_back(std::move(c));
  }
  // Collected first, because drop erases from the map this loop walks.
  std::vector<std::string> gone;
  for (const auto& [k, f] : st.by)
    if (!seen.contains(k)) gone.push_back(k);
  for (const std::string& k : gone) drop(st, k);
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  return tui::Batch(std::move(cmds));
}

tui::Cmd handleFollow(Model& m, const tui::Msg& msg, bool& taken) {
  linkState& st = links(m.linked);
  taken = true;
  if (auto* fm = msg.As<followMsg>()) {
    std::shared_ptr<follower> f = fm->f;
    f->busy = false;
    if (f->gone || !stored(st, f)) {
      f->src->Close();
      return {};
    }
    // The result just read is discarded, since the reload reads the file anew.
    if (f->pending) {
      f->pending = false;
      f->src->Reload();
      return pollCmd(f);
    }
    // A copy, as the message is const and applying moves the update's contents; more is read out
    // before that.
    live::Update u = fm->u;
    bool more = u.More;
    if (fm->ok) applyUpdate(m, *f, u);
    // Applying may have dropped the follower along with its region, and a dropped one must not be
    // polled again.
    if (more && !f->gone) return pollCmd(f);
    return {};
  }
  if (auto* tm = msg.As<followTickMsg>()) {
    std::shared_ptr<follower> f = tm->f;
    f->waiting = false;
    if (!stored(st, f)) {
      if (!f->busy) f->src->Close();
      return {};
    }
    auto r = sheet::FindLinked(*m.book(), f->name);
    // A paused region ends the chain of polls here; as waiting is already cleared, a sync after
    // the pause can schedule the next tick.
    if (!r || r->Paused) return {};
    return pollCmd(f);
  }
  taken = false;
  return {};
}

}  // namespace qel::ui
