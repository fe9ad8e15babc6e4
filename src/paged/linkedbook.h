#pragma once
// A workbook as the paged host sees it: its linked sources listed, the host attached, shapes and answers handed
// back. The workbook's side of the questions is the linked-data package's; this joins it to the host.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paged/host.h"
#include "sheet/workbook.h"

namespace qel::paged {

class LinkedBook final : public SourceBook {
 public:
  explicit LinkedBook(sheet::Workbook& wb) : wb_(wb) {}
  std::vector<Info> Sources() override;
  void SetSources(SourceHost* host) override;
  void SetSourceShape(std::string_view name, std::string_view err, const SourceShape& shape) override;
  void RecalcSourced(std::span<const std::string> keys) override;

 private:
  sheet::Workbook& wb_;
};

}  // namespace qel::paged
