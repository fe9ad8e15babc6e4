// The paged host's bookkeeping: linking, generations, the answer cache, storing jobs and the headless settle.

#include "paged/host.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "base/unicode.h"
#include "paged/paged_internal.h"

namespace qel::paged {

namespace {

std::string lower(std::string_view s) { return unicode::ToLower(s); }

SourceAnswer refErr(std::string why) { return SourceAnswer{functions::ErrRef, nullptr, std::move(why)}; }

}  // namespace

Handle Hold(std::unique_ptr<fileio::Source> s) {
  return Handle(s.release(), [](fileio::Source* p) {
    (void)p->Close();
    delete p;
  });
}

// --- Linking ---------------------------------------------------------------------------------------------------

std::unique_ptr<Job> Host::openJob(const source& s) const {
  auto j = std::make_unique<Job>();
  j->kind_ = Job::kind::open;
  j->name_ = s.name;
  j->spec_ = s.spec;
  j->gen_ = s.gen;
  j->open_ = Open;
  return j;
}

bool Host::Link(std::span<const Linked> list) {
  bool changed = false;
  std::set<std::string> names;
  for (const Linked& l : list) {
    std::string key = lower(l.Name);
    names.insert(key);
    auto it = srcs_.find(key);
    if (it != srcs_.end() && it->second.spec == l.Spec) {
      it->second.named = l.Named;
      continue;
    }
    source s;
    s.name = l.Name;
    s.spec = l.Spec;
    s.named = l.Named;
    if (it != srcs_.end()) {
      s.gen = it->second.gen + 1;
    } else if (auto d = dropped_.find(key); d != dropped_.end()) {
      // A name linked again goes on from where it was dropped, so that nothing read from the old link (a
      // cached answer, a job still running) can pass for the new one.
      s.gen = d->second + 1;
    }
    s.opening = true;
    // Replacing the entry lets go of the old handle.
    srcs_[key] = s;
    fresh_.push_back(openJob(s));
    changed = true;
  }
  for (auto it = srcs_.begin(); it != srcs_.end();) {
    if (names.count(it->first)) {
      ++it;
      continue;
    }
    dropped_[it->first] = it->second.gen;
    forget(it->first);
    it = srcs_.erase(it);
    changed = true;
  }
  return changed;
}

void Host::Reload(std::string_view name) {
  auto it = srcs_.find(lower(name));
  if (it == srcs_.end() || it->second.opening) return;
  source& s = it->second;
  s.h.reset();
  s.folds.reset();
  s.gen++;
  s.opening = true;
  s.seen = {};
  fresh_.push_back(openJob(s));
}

void Host::Close() {
  for (const auto& [key, s] : srcs_) dropped_[key] = s.gen;
  srcs_.clear();
  answers_.clear();
  asked_.clear();
  fresh_.clear();
}

bool Host::Poll() {
  bool any = false;
  clock::Instant now = Now();
  for (auto& [key, s] : srcs_) {
    if (s.opening) continue;
    stamp st = stampOf(s.spec.Path).first;
    if (st == s.read) {
      s.seen = {};
    } else if (st == s.seen) {
      if (now - s.seenAt >= Debounce) {
        Reload(s.name);
        any = true;
      }
    } else {
      s.seen = st;
      s.seenAt = now;
    }
  }
  return any;
}

// --- Queries ---------------------------------------------------------------------------------------------------

Host::ShapeInfo Host::Shape(std::string_view name) const {
  auto it = srcs_.find(lower(name));
  if (it == srcs_.end() || it->second.opening) return {};
  return ShapeInfo{it->second.shape, it->second.err, true};
}

std::pair<Handle, std::int64_t> Host::Source(std::string_view name) const {
  auto it = srcs_.find(lower(name));
  if (it == srcs_.end() || !it->second.h) return {nullptr, 0};
  return {it->second.h, it->second.gen};
}

bool Host::Pending() const {
  if (!fresh_.empty() || !asked_.empty()) return true;
  for (const auto& [key, s] : srcs_) {
    if (s.opening) return true;
  }
  return false;
}

bool Host::current(const std::string& key, std::int64_t gen) const {
  auto it = srcs_.find(key);
  return it != srcs_.end() && it->second.gen == gen;
}

// --- Questions and jobs ----------------------------------------------------------------------------------------

std::pair<SourceAnswer, bool> Host::Answer(const SourceQuestion& q) {
  std::string key = q.Key();
  if (auto it = answers_.find(key); it != answers_.end()) {
    bool fresh = true;
    for (const auto& [name, gen] : it->second.gens) fresh = fresh && current(name, gen);
    if (fresh) return {it->second.a, true};
  }
  if (asked_.count(key)) return {{}, false};

  auto j = std::make_unique<Job>();
  j->kind_ = Job::kind::answer;
  j->q_ = q;
  j->key_ = key;
  j->budget_ = Budget;
  for (const std::string& name : q.Sources()) {
    std::string lo = lower(name);
    auto it = srcs_.find(lo);
    if (it == srcs_.end()) return {refErr("There's no linked source named " + name), true};
    const source& s = it->second;
    if (!s.err.empty()) return {refErr(s.name + ": " + s.err), true};
    // Still opening: the cell is recalculated once the open is stored, and asks again then.
    if (!s.h) return {{}, false};
    j->srcs_[lo] = snapshot{s.name, s.h, s.shape, s.gen, s.spec.TempDir, s.folds, s.spec.Path, s.named};
    j->gens_[lo] = s.gen;
  }
  asked_[key] = true;
  fresh_.push_back(std::move(j));
  return {{}, false};
}

std::vector<std::unique_ptr<Job>> Host::Jobs() {
  std::vector<std::unique_ptr<Job>> out;
  out.swap(fresh_);
  return out;
}

Done Host::Store(Job& job) {
  if (job.kind_ == Job::kind::open) return storeOpen(job);
  asked_.erase(job.key_);
  // A cancelled run may have summed half a column: never cached, never handed back.
  if (job.cancelled_) return {};
  bool fresh = true, reopening = false;
  for (const auto& [name, gen] : job.gens_) {
    if (current(name, gen)) continue;
    fresh = false;
    if (auto it = srcs_.find(name); it != srcs_.end() && it->second.opening) reopening = true;
  }
  Done d;
  if (fresh) {
    answers_[job.key_] = answer{job.ans_, job.gens_};
    d.Keys.push_back(job.key_);
    return d;
  }
  // Read from a handle replaced meanwhile: the answer is dropped. While the new generation still opens, its store
  // recalculates the readers; when it was stored before this job came back, the cells waiting for this key asked
  // again while the key was still in hand and got nothing, so they are handed back to ask once more.
  if (!reopening) d.Keys.push_back(job.key_);
  return d;
}

Done Host::storeOpen(Job& job) {
  std::string key = lower(job.name_);
  auto it = srcs_.find(key);
  if (it == srcs_.end() || it->second.gen != job.gen_) {
    job.h_.reset();  // nothing else holds it: closed at once
    return {};
  }
  source& s = it->second;
  s.opening = false;
  s.read = job.stamp_;
  s.seen = {};
  s.folds.reset();
  if (job.err_) {
    s.h.reset();
    s.shape = {};
    s.err = job.missing_ ? std::string(missingFile) : namedAs(readErrText(*job.err_), s.spec.Path, s.named);
  } else {
    s.h = std::move(job.h_);
    s.shape = job.shape_;
    s.err.clear();
    s.folds = std::make_shared<foldShare>();
  }
  forget(key);
  return Done{{}, s.name, s.shape, s.err};
}

void Host::forget(const std::string& key) {
  for (auto a = answers_.begin(); a != answers_.end();) {
    if (a->second.gens.count(key)) {
      a = answers_.erase(a);
    } else {
      ++a;
    }
  }
}

// --- Workbook side ---------------------------------------------------------------------------------------------

std::vector<Linked> Links(SourceBook& book, const std::function<std::string(std::string_view)>& resolve,
                          std::string_view tempDir) {
  std::vector<Linked> out;
  for (const SourceBook::Info& i : book.Sources()) {
    out.push_back(
        Linked{i.Name, fileio::SourceSpec{resolve(i.Path), i.Format, i.Table, i.Query, std::string(tempDir)}, i.Path});
  }
  return out;
}

void Apply(SourceBook& book, const Done& d) {
  if (!d.Opened.empty()) book.SetSourceShape(d.Opened, d.Err, d.Shape);
  if (!d.Keys.empty()) book.RecalcSourced(d.Keys);
}

void Host::Settle(const Ctx& ctx, SourceBook& book, std::optional<std::span<const Linked>> links) {
  if (links) Link(*links);
  book.SetSources(this);
  for (;;) {
    std::vector<std::unique_ptr<Job>> jobs = Jobs();
    if (jobs.empty()) return;
    // The jobs of a pass run at most three at a time, as on the screen; their answers are stored and applied on
    // the caller's thread, in the order they were asked.
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
      for (std::size_t i = next++; i < jobs.size(); i = next++) jobs[i]->Run(ctx);
    };
    {
      std::vector<std::jthread> helpers;
      for (std::size_t k = 1; k < std::min<std::size_t>(jobs.size(), 3); ++k) helpers.emplace_back(work);
      work();
    }
    for (auto& j : jobs) Apply(book, Store(*j));
    if (ctx.Done()) return;
  }
}

}  // namespace qel::paged
