#pragma once
// The page cache behind the source screen: one open handle of a source, at one generation, in one order. It first
// builds the sorted and filtered view, then holds the rows the screen wants in pages of 128, at most 48 pages, the
// least recently read dropped first. Every read of the source happens in a PageJob that the UI runs on a
// background thread; the cache itself lives on the update thread and never waits on the source.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/source.h"
#include "paged/host.h"

namespace qel::paged {

inline constexpr std::int64_t pageRows = 128;
inline constexpr std::size_t heldPages = 48;

class Pages;

// One background job of a cache: the build of its view, or the fetch of one page. Handed whole to one thread by
// Jobs and handed back to Store.
class PageJob {
 public:
  // Does the work; the only part of a cache's life that runs off the update thread.
  void Run(const Ctx& ctx);

  bool build() const { return build_; }
  std::int64_t page() const { return n_; }
  // The view a finished build made; the UI closes it when the job's cache was dropped.
  const std::shared_ptr<fileio::SourceView>& view() const { return view_; }

 private:
  friend class Pages;
  PageJob(const Pages* p, bool build, std::int64_t n, std::shared_ptr<fileio::SourceView> view, Handle h,
          fileio::SourceOrder order)
      : p_(p), build_(build), n_(n), view_(std::move(view)), h_(std::move(h)), order_(std::move(order)) {}

  const Pages* p_;
  bool build_;
  std::int64_t n_;
  std::shared_ptr<fileio::SourceView> view_;
  Handle h_;                   // build jobs: the source to build from
  fileio::SourceOrder order_;  // build jobs: a copy of the cache's order
  std::vector<std::int64_t> nums_;
  std::vector<fileio::LiveRow> rows_;
  std::optional<Error> err_;
};

// Touched on the update thread only.
class Pages {
 public:
  // A cache of the handle at its generation in this order; its build job waits in Jobs.
  Pages(Handle h, std::int64_t gen, fileio::SourceOrder order);
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // The same handle, generation and order; no order equals an order without keys and filters.
  bool Same(const Handle& h, std::int64_t gen, const fileio::SourceOrder* order) const;
  // The same handle and generation, whatever the order.
  bool Of(const Handle& h, std::int64_t gen) const { return h == h_ && gen == gen_; }
  // Closes the view, if built.
  Status Close();
  // The view's row count, and whether it is known (not while building or after a failed build).
  std::pair<std::int64_t, bool> Rows() const;
  bool Building() const { return building_; }
  const std::string& Err() const { return err_; }
  // The view's row i when its page is held: its source row and cells. Reading marks the page as used.
  std::optional<std::pair<std::int64_t, const fileio::LiveRow*>> Row(std::int64_t i);
  // Asks for the pages holding the view's rows first to last; each page is asked for once.
  void Want(std::int64_t first, std::int64_t last);
  // The jobs made since the last call.
  std::vector<std::unique_ptr<PageJob>> Jobs();
  // Takes a finished job back; whether what the cache shows changed.
  bool Store(std::unique_ptr<PageJob> job);

  const Handle& Source() const { return h_; }

 private:
  struct page {
    std::vector<std::int64_t> nums;
    std::vector<fileio::LiveRow> rows;
    std::int64_t used = 0;
  };

  Handle h_;
  std::int64_t gen_;
  fileio::SourceOrder order_;
  std::shared_ptr<fileio::SourceView> view_;
  bool building_ = true;
  std::string err_;
  std::map<std::int64_t, page> pages_;
  std::int64_t used_ = 0;
  std::map<std::int64_t, bool> want_;
  std::vector<std::unique_ptr<PageJob>> fresh_;
};

}  // namespace qel::paged
