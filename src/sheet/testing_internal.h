#pragma once
// What the model's tests share: A1 addresses, a one-sheet workbook filled as one step, and a cell's entry.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/workbook.h"

namespace qel::sheet::testing {

inline Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// The entry of a cell as typed, "" when it is blank.
inline std::string in(const Sheet& s, std::string_view a) {
  auto c = s.Cell(A(a));
  return c ? c->Input : std::string();
}

using Cells = std::vector<std::pair<std::string, std::string>>;

struct BookFixture {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  // The entries as one step on the sheet (the first by default), so one recalculation sees them all.
  void fill(const Cells& cells, Sheet* on = nullptr) {
    Sheet* t = on ? on : s;
    wb->change(t, "fill", Rect{}, [&] {
      for (const auto& [ref, text] : cells) ASSERT_TRUE(t->put(A(ref), text)) << ref;
    });
  }
  std::string input(std::string_view ref, Sheet* on = nullptr) const { return in(on ? *on : *s, ref); }
};

}  // namespace qel::sheet::testing
