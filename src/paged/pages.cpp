// The page cache of source views and its jobs.

#include "paged/pages.h"

#include <algorithm>

#include "paged/paged_internal.h"

namespace qel::paged {

// Results and errors stay in the job's own members; the cache sees them only once Store moves them
// over.
void PageJob::Run(const Ctx& ctx) {
  if (build_) {
    auto v = h_->View(ctx, order_);
    if (!v) {
      err_ = std::move(v.error());
      return;
    }
    view_ = std::move(*v);
    return;
  }
  auto p = view_->Page(ctx, n_ * pageRows, pageRows);
  if (!p) {
    err_ = std::move(p.error());
    return;
  }
  nums_ = std::move(p->Rows);
  rows_ = std::move(p->Cells);
}

Pages::Pages(Handle h, std::int64_t gen, fileio::SourceOrder order)
    : h_(std::move(h)), gen_(gen), order_(std::move(order)) {
  fresh_.push_back(std::unique_ptr<PageJob>(new PageJob(this, true, 0, nullptr, h_, order_)));
}

bool Pages::Same(const Handle& h, std::int64_t gen, const fileio::SourceOrder* order) const {
  if (!Of(h, gen)) return false;
  return order ? *order == order_ : order_.IsZero();
}

Status Pages::Close() {
  if (!view_) return {};
  // Emptying view_ first makes a second Close a no-op, and a page job still out then fails Store's
  // view check.
  auto v = std::move(view_);
  return v->Close();
}

std::pair<std::int64_t, bool> Pages::Rows() const {
  if (!view_) return {0, false};
  return {view_->Rows(), true};
}

std::optional<std::pair<std::int64_t, const fileio::LiveRow*>> Pages::Row(std::int64_t i) {
  if (i < 0) return std::nullopt;
  auto it = pages_.find(i / pageRows);
  if (it == pages_.end()) return std::nullopt;
  // The last page may be short: with 1000 rows page 7 holds 104, so row 1000 lands on offset 104
  // and is refused.
  auto at = static_cast<std::size_t>(i % pageRows);
  page& p = it->second;
  if (at >= p.nums.size() || at >= p.rows.size()) return std::nullopt;
  p.used = ++used_;
  return std::pair{p.nums[at], &p.rows[at]};
}

void Pages::Want(std::int64_t first, std::int64_t last) {
  if (!view_) return;
  std::int64_t rows = view_->Rows();
  // Clamped to the last row: 900 to 5000 of 1000 rows gives only page 7. An empty view gives -1
  // and asks for nothing.
  std::int64_t hi = std::min(last, rows - 1);
  if (hi < 0) return;
  for (std::int64_t n = std::max<std::int64_t>(first, 0) / pageRows; n <= hi / pageRows; n++) {
    if (pages_.contains(n) || want_.contains(n)) continue;
    want_[n] = true;
    fresh_.push_back(std::unique_ptr<PageJob>(new PageJob(this, false, n, view_, nullptr, {})));
  }
}

std::vector<std::unique_ptr<PageJob>> Pages::Jobs() { return std::exchange(fresh_, {}); }

bool Pages::Store(std::unique_ptr<PageJob> job) {
  if (!job || job->p_ != this) return false;
  if (job->build_) {
    building_ = false;
    view_ = std::move(job->view_);
    err_.clear();
    if (job->err_) err_ = readErrText(*job->err_);
    return true;
  }
  // The page was read through a view the cache no longer holds, so its row positions may not match
  // the current one.
  if (job->view_ != view_) {
    want_.erase(job->n_);
    return false;
  }
  // The want_ entry stays behind, which keeps Want from asking for a failed page again.
  if (job->err_) {
    err_ = readErrText(*job->err_);
    return true;
  }
  want_.erase(job->n_);
  // The new page takes the highest use count, so the eviction below never picks it while older
  // pages remain.
  pages_[job->n_] = page{std::move(job->nums_), std::move(job->rows_), ++used_};
  while (pages_.size() > heldPages) {
    auto oldest = pages_.begin();
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    pages_.erase(oldest);
  }
  return true;
}

}  // namespace qel::paged
