// The workbook as the paged host sees it: its linked sources, the host attached, shapes and answers handed back.

#include "paged/linkedbook.h"

#include "sheet/links/links.h"

namespace qel::paged {

std::vector<SourceBook::Info> LinkedBook::Sources() {
  std::vector<Info> out;
  for (const sheet::SourceInfo& in : sheet::Sources(wb_))
    out.push_back(Info{in.Name, in.Source.Path, in.Source.Format, in.Source.Table, in.Source.Query});
  return out;
}

void LinkedBook::SetSources(SourceHost* host) { sheet::SetSources(wb_, host); }

void LinkedBook::SetSourceShape(std::string_view name, std::string_view err, const SourceShape& shape) {
  sheet::SetSourceShape(wb_, name, err, shape);
}

void LinkedBook::RecalcSourced(std::span<const std::string> keys) { sheet::RecalcSourced(wb_, keys); }

}  // namespace qel::paged
