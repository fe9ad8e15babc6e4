#pragma once
// The linked-data package's own state: the workbook's side of the question protocol and the shapes reported for
// its sources. Never saved and never undone: it is installed with no step open.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sheet/history.h"
#include "sheet/links/links.h"
#include "sheet/undopart.h"

namespace qel::sheet::detail {

// What the host last reported of a source.
struct SourceMeta {
  SourceShape shape;
  bool known = false;
  std::string err;
};

class BookLinks final : public Part {
 public:
  SourceHost* host = nullptr;
  // By upper-cased source name: the cells that read it since it last changed.
  std::unordered_map<std::string, std::unordered_set<Loc>> users;
  // By question key: the cells that asked while the answer was not ready.
  std::unordered_map<std::string, std::unordered_set<Loc>> waiting;
  std::unordered_map<Loc, std::string> why;
  // The question keys asked outside a recalculation (by the rules and lists of a sheet, whose looks are cached
  // until the workbook's generation moves) while their answers were not ready.
  std::unordered_set<std::string> looks;
  // By upper-cased source name: the sources the looks read outside a recalculation since they last changed; the
  // looks are made again when a source's next shape is reported (it opened, or grew).
  std::unordered_set<std::string> looksOn;
  // By question key: the pivot sheets whose refresh waits for it.
  std::unordered_map<std::string, std::vector<Sheet*>> pivots;
  // By upper-cased source name.
  std::unordered_map<std::string, SourceMeta> meta;

  std::int64_t Bytes() const override { return 0; }
};

// Whether a cell recorded above is still stored on a sheet of the workbook: the records outlive the sheets they
// were made on, and a deleted sheet is freed once no undo step holds it.
bool stillThere(const Workbook& wb, const Loc& l);

BookLinks& links(Workbook& wb);
const BookLinks* linksOf(const Workbook& wb);
std::string upperName(std::string_view s);
// The sheet's first paged region.
const Region* pagedRegion(const Sheet& s);
const SourceMeta* metaOf(const Workbook& wb, std::string_view name);
// Records the cell being evaluated as a reader of the source; outside a recalculation, the looks.
void addUser(Workbook& wb, std::string_view name);
// Makes the regions' file record read and write linked sources (on), or keep them as the file has them.
void attachRecords(bool on);

}  // namespace qel::sheet::detail
