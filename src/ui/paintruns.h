#pragma once
// The key of the per-frame cache of painted rule runs (Model::paintRun, borders.cpp): a run of n cells in one
// style, of one weight, after a blank or not, is rendered once a frame. The theme the frame paints with comes with
// this header.

#include <cstddef>
#include <functional>

#include "tui/style.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui {

struct runKey {
  const tui::Style* st;
  int kind, n;  // kind: the line weight times two, plus one after a blank
  bool operator==(const runKey&) const = default;
};
struct runHash {
  std::size_t operator()(const runKey& k) const {
    return std::hash<const void*>()(k.st) ^ (std::size_t(k.kind) << 20) ^ std::size_t(k.n);
  }
};

}  // namespace qel::ui
