#pragma once
// The workbook's notebook state and the helpers the notebook files share.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notebook/book.h"
#include "sheet/undopart.h"

namespace qel::notebook::detail {

// The outputs and counters of a workbook. Never undone: installed with no step open, so no step keeps it.
class BookState final : public sheet::Part {
 public:
  // Held mutable only so that settling a freshly read file can bring its outputs up to date in place.
  std::map<std::int64_t, std::shared_ptr<Output>> outputs;
  std::int64_t lastID = 0;
  std::int64_t lastSeq = 0;
  std::int64_t changed = 0;
  Caps caps;
  std::vector<std::string> notes;
  bool fromFile = false;

  std::int64_t Bytes() const override { return 0; }
};

BookState& state(sheet::Workbook& wb);
const BookState* stateOf(const sheet::Workbook& wb);

sheet::NotebookCell toSheet(const Cell& c);
Cell fromSheet(const sheet::NotebookCell& c);
// Installs the cells (and the reactive flag when given) as the sheet's notebook, inside the open step if any.
void putCells(sheet::Sheet& s, std::vector<Cell> cells, std::optional<bool> reactive);
// SetOutput, giving back what it stored.
std::shared_ptr<Output> store(sheet::Workbook& wb, std::int64_t id, std::optional<Output> o);

// --- File records (record.cpp) ---

std::optional<std::string> writeCells(const sheet::Workbook& wb, const sheet::Sheet& s);
Status readCells(sheet::Workbook& wb, sheet::Sheet& s, const qjson::Value& v);
// Turns an older file's shell-command regions into cells of a notebook.
void convertOld(sheet::Workbook& wb);

}  // namespace qel::notebook::detail
