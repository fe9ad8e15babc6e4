// The linked sources of a workbook read without a screen: every job runs on the caller's thread.

#include <chrono>
#include <filesystem>

#include "base/clock.h"
#include "confine/confine.h"
#include "fileio/source.h"
#include "headless/file.h"
#include "paged/linkedbook.h"
#include "paged/host.h"
#include "sheet/links/links.h"
#include "sheet/store/limits.h"

namespace qel::headless {

void File::ReadSources(const Ctx& ctx) const {
  sheet::Workbook& wb = *Book;
  if (sheet::Sources(wb).empty()) return;
  paged::Host host;
  host.Budget = sheet::MaxCells();
  host.Open = fileio::OpenSource;
  host.Debounce = std::chrono::milliseconds(300);
  host.Now = clock::Now;
  paged::LinkedBook book(wb);
  // Paths are resolved from the workbook's folder with every link on the way followed, so that neither ".." nor a
  // symbolic link takes a read outside it.
  std::string folder = std::filesystem::path(Path).parent_path().string();
  auto root = confine::New(folder.empty() ? "." : folder);
  std::vector<paged::Linked> kept;
  for (paged::Linked& l : paged::Links(book, [](std::string_view p) { return std::string(p); }, "")) {
    auto real = root ? root->Resolve(l.Spec.Path) : Result<std::string>(std::unexpected(root.error()));
    if (!real) {
      bool outside = Is(real.error(), confine::kOutside) || l.Spec.Path.empty();
      sheet::SetSourceShape(wb, l.Name, outside ? "Not read: outside the workbook's folder" : real.error().Message(),
                            {});
      continue;
    }
    l.Spec.Path = std::move(*real);
    kept.push_back(std::move(l));
  }
  host.Settle(ctx, book, kept);
  sheet::DropSources(wb);
  host.Close();
}

}  // namespace qel::headless
