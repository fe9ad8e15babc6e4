// The run of a job: opening one source, or answering one question over the snapshots it was given.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "paged/paged_internal.h"

namespace qel::paged {

// The second value is the errno of a failed stat, or 0 on success; it lets the caller tell a
// missing file from one it can't examine.
std::pair<stamp, int> stampOf(const std::string& path) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) return {stamp{}, errno};
  return {stamp{static_cast<std::int64_t>(sb.st_size),
                static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec},
          0};
}

std::string readErrText(const Error& e) {
  const std::string& m = e.Message();
  if (m.ends_with(std::strerror(ENOENT))) return std::string(missingFile);
  return m;
}

SourceShape ShapeOf(fileio::Source& s) {
  SourceShape sh;
  for (fileio::SourceColumn& c : s.Columns()) {
    sh.Cols.push_back(std::move(c.Name));
    sh.Formats.push_back(c.Format);
    sh.Numeric.push_back(c.Numeric);
  }
  sh.Rows = s.Rows();
  return sh;
}

// The search goes on behind the inserted name, so a name that contains the path, such as
// "data/a.db" for "a.db", is not replaced again without end. An empty path is turned away because
// it would match everywhere.
std::string namedAs(std::string text, std::string_view path, std::string_view named) {
  if (named.empty() || path.empty() || named == path) return text;
  for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at + named.size()))
    text.replace(at, path.size(), named);
  return text;
}

std::string Job::String() const { return kind_ == kind::open ? "open " + name_ : key_; }

void Job::Run(const Ctx& ctx) {
  if (kind_ == kind::open) {
    // Stamped before the open, so a write that lands while the source is opening leaves the file
    // different from the recorded stamp.
    auto [st, e] = stampOf(spec_.Path);
    stamp_ = st;
    missing_ = e == ENOENT || e == ENOTDIR;
    auto s = open_ ? open_(ctx, spec_) : qel::Result<std::unique_ptr<fileio::Source>>(Fail("no way to open sources"));
    if (!s) {
      err_ = std::move(s.error());
      return;
    }
    h_ = Hold(std::move(*s));
    shape_ = ShapeOf(*h_);
    err_.reset();
    missing_ = false;
    return;
  }
  {
    // The book works on srcs_, so its scope ends before the snapshots are released below.
    book b(ctx, srcs_);
    switch (q_.Kind) {
      case AskKind::Cell:
        ans_ = b.cellValue(q_.Source, q_.At);
        break;
      case AskKind::Range:
        ans_ = b.rangeValues(q_.Source, q_.R.From, q_.R.To, budget_);
        break;
      case AskKind::Call:
        ans_ = b.call(q_.Call, budget_);
        break;
      case AskKind::Pivot:
        ans_ = b.pivot(q_.Source, q_.Pivot, q_.Decimal);
        break;
    }
    b.close();
    // Read after the computation, so a cancel that arrives midway is caught too.
    cancelled_ = ctx.Done();
    if (b.err()) {
      std::string why = readErrText(*b.err());
      // The error may come from any source of the call, so each snapshot's path is replaced by its
      // workbook name.
      for (const auto& [lo, snap] : srcs_) why = namedAs(std::move(why), snap.path, snap.named);
      ans_ = SourceAnswer{functions::ErrRef, nullptr, q_.Source + ": " + why};
    }
  }
  // Every cursor has stopped: the holds on the handles go back.
  srcs_.clear();
}

}  // namespace qel::paged
