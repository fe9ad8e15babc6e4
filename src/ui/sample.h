#pragma once
// A workbook of sample data for the demo program, the UI's tests and its benchmark: `rows` rows of `cols` columns,
// each row a label, then numbers, on the first of `sheets` sheets; filled without undo, as a file is read.

#include <memory>
#include <string>

#include "formula/ref.h"
#include "sheet/workbook.h"

namespace qel::ui {

inline std::shared_ptr<sheet::Workbook> SampleBook(std::int64_t rows, std::int64_t cols, int sheets = 1) {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    (void)wb->Batch(sheet::Change{"sample", {}, s}, [&]() -> Status {
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
          std::string text = c == 0 ? "Item " + std::to_string(r + 1) : std::to_string((r + 1) * (c + 1) % 9973);
          (void)s->put({c, r}, text);
        }
      return {};
    });
  });
  for (int i = 1; i < sheets; ++i) (void)wb->AddSheet("", wb->Len());
  wb->ClearHistory();
  return wb;
}

}  // namespace qel::ui
