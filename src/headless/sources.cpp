// The linked sources of a workbook read without a screen: the jobs run while the caller waits, and their answers
// are stored on its thread.

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "confine/confine.h"
#include "fileio/source.h"
#include "headless/file.h"
#include "headless/seams_internal.h"
#include "live/region.h"
#include "paged/host.h"
#include "paged/linkedbook.h"
#include "sheet/history.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/store/limits.h"
#include "sheet/undopart.h"

namespace qel::headless {

namespace {

constexpr std::string_view kReader = "headless.sources";

// The host that read a workbook's sources, kept with the workbook while the File that opened it lives: a later
// computation without a screen (a whole recalculation, a formula tried at a cell) asks it as the open did, finding
// in hand what the open read. The sources' handles close with the File, since a command line keeps its workbook
// to the end of the process without freeing it.
class reader final : public sheet::Part {
 public:
  explicit reader(sheet::Workbook& wb) : book(wb) {
    host.Budget = sheet::MaxCells();
    host.Open = fileio::OpenSource;
    host.Debounce = std::chrono::milliseconds(300);
    host.Now = clock::Now;
  }
  ~reader() override { host.Close(); }
  std::int64_t Bytes() const override { return 0; }

  // Runs every job the workbook's formulas asked for, pass after pass, until none is left.
  void settle(const Ctx& ctx, std::optional<std::span<const paged::Linked>> links) const {
    if (!closed) host.Settle(ctx, book, links);
  }
  void close() const {
    host.Close();
    closed = true;
  }

 private:
  mutable paged::Host host;
  mutable paged::LinkedBook book;
  mutable bool closed = false;
};

constexpr std::string_view kOutside = "Not read: outside the workbook's folder";

std::function<bool(const sheet::Workbook&)>& followOutside() {
  static std::function<bool(const sheet::Workbook&)> may;
  return may;
}

std::string& followWithin() {
  static std::string within;
  return within;
}

// Where a link's path leads: inside the workbook's folder, every link on the way followed, so that neither ".."
// nor a symbolic link takes a read outside it; anywhere for a workbook whose links may lead out of its folder.
struct linkPaths {
  std::string folder;
  Result<confine::Root> root;
  bool anywhere = false;
  std::optional<Result<confine::Root>> within;  // where leading out of the folder still ends

  Result<std::string> resolve(const std::string& path) const {
    if (anywhere && !path.empty()) {
      std::filesystem::path p(path);
      p = (p.is_absolute() ? p : std::filesystem::path(folder) / p).lexically_normal();
      if (!within) return p.string();
      if (!*within) return std::unexpected(within->error());
      std::error_code ec;
      std::filesystem::path rel =
          std::filesystem::absolute(p, ec).lexically_normal().lexically_relative((*within)->Dir());
      if (rel.empty() || *rel.begin() == "..") return std::unexpected(confine::ErrOutside());
      return (*within)->Resolve(rel.string());
    }
    return root ? root->Resolve(path) : Result<std::string>(std::unexpected(root.error()));
  }
  // Why a path can't be read, its text shown as the person wrote it.
  std::string why(const std::string& path, const Error& err) const {
    if (Is(err, confine::kOutside) || path.empty()) return std::string(kOutside);
    return root ? root->Scrub(err.Message()) : err.Message();
  }
};

// The linked files' regions show what their files hold now, read whole as the screen's followers first read them;
// a paused region stays as it is, as on the screen.
void readLinkedFiles(const Ctx& ctx, sheet::Workbook& wb, const linkPaths& paths) {
  for (const sheet::LinkedRegion& l : sheet::LinkedRegions(wb)) {
    if (l.Paused) continue;
    auto real = paths.resolve(l.Source.Path);
    if (!real) {
      (void)sheet::ApplyLive(wb, sheet::LiveOp{.Region = l.Name, .Err = paths.why(l.Source.Path, real.error())});
      continue;
    }
    auto file = live::FollowerOf(l.Source, l.Source.Path, std::move(*real), &wb.Locale());
    if (!file) {
      (void)sheet::ApplyLive(wb, sheet::LiveOp{.Region = l.Name, .Err = file.error().Message()});
      continue;
    }
    live::ReadAll(ctx, wb, l.Name, **file);
    (*file)->Close();
  }
}

}  // namespace

void File::ReadSources(const Ctx& ctx, bool regions) const {
  // A failure stays in Undone, for the save to refuse.
  (void)Settle();
  Sources.reset();  // what an earlier read left open
  sheet::Workbook& wb = *Book;
  std::filesystem::path parent = std::filesystem::path(Path).parent_path();
  std::string folder = parent.empty() ? std::string(".") : parent.string();
  linkPaths paths{folder, confine::New(folder), followOutside() && (Trusted || followOutside()(wb)), std::nullopt};
  if (paths.anywhere && !followWithin().empty()) paths.within = confine::New(followWithin());
  if (regions) readLinkedFiles(ctx, wb, paths);
  if (sheet::Sources(wb).empty()) return;
  auto r = std::make_shared<reader>(wb);
  paged::LinkedBook book(wb);
  std::vector<paged::Linked> kept;
  for (paged::Linked& l : paged::Links(book, [](std::string_view p) { return std::string(p); }, "")) {
    auto real = paths.resolve(l.Spec.Path);
    if (!real) {
      bool outside = Is(real.error(), confine::kOutside) || l.Spec.Path.empty();
      sheet::SetSourceShape(wb, l.Name, outside ? std::string(kOutside) : real.error().Message(), {});
      continue;
    }
    l.Spec.Path = std::move(*real);
    kept.push_back(std::move(l));
  }
  // Kept outside every undo step: no undo may put an earlier reader back, or take this one away.
  std::unique_ptr<sheet::Step> open = std::move(wb.hist().open);
  wb.SetPart(kReader, r);
  wb.hist().open = std::move(open);
  r->settle(ctx, kept);
  std::weak_ptr<sheet::Workbook> of = Book;
  Sources = std::shared_ptr<const void>(r.get(), [r, of](const void*) {
    if (auto wb = of.lock()) sheet::DropSources(*wb);
    r->close();
  });
}

void SetFollowOutside(std::function<bool(const sheet::Workbook&)> may, std::string within) {
  followOutside() = std::move(may);
  followWithin() = std::move(within);
}

void SettleSources(sheet::Workbook& wb) { detail::settleSources(wb); }

void detail::settleSources(sheet::Workbook& wb) {
  if (sheet::PartRef p = wb.PartOf(kReader)) static_cast<const reader&>(*p).settle(Ctx{}, std::nullopt);
}

}  // namespace qel::headless
