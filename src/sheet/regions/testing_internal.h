#pragma once
// What the regions' tests share: the regions attached to a fresh one-sheet workbook, regions of each kind, and
// deliveries written as text the way a delimited file's parser types it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/regions/regions.h"
#include "sheet/testing_internal.h"

namespace qel::sheet::testing {

using Texts = std::vector<std::string>;

inline LiveRow row(const Texts& texts) {
  LiveRow out;
  for (const std::string& t : texts) {
    auto [v, f] = EntryValue(t);
    out.push_back(LiveCell{v, f});
  }
  return out;
}

inline Region output(std::string name, std::string_view at) {
  return Region{.Name = std::move(name), .At = A(at), .Output = true};
}

inline Region linked(std::string name, std::string_view at, std::int64_t window = 0) {
  Region r{.Name = std::move(name), .At = A(at)};
  r.File.Path = "data.csv";
  r.File.Window = window;
  return r;
}

struct RegionsTest : ::testing::Test {
  RegionsTest() { AttachRegions(); }
  ~RegionsTest() override { DetachRegions(); }

  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void add(const Region& r, Sheet* on = nullptr) { ASSERT_TRUE(AddRegion(on ? *on : *s, r)); }
  // A full delivery: the header and the rows replace the table.
  void deliver(std::string name, const Texts& header, const std::vector<Texts>& rows, bool reset = true) {
    LiveOp op{.Region = std::move(name), .Reset = reset};
    if (!header.empty()) op.Header = row(header);
    for (const Texts& r : rows) op.Rows.push_back(row(r));
    ASSERT_TRUE(ApplyLive(*wb, op));
  }
  // A table of n data rows under the header "h": the numbers 1 to n.
  void numbers(std::string name, std::int64_t n, bool reset = true) {
    std::vector<Texts> rows;
    for (std::int64_t i = 1; i <= n; ++i) rows.push_back({std::to_string(i)});
    deliver(std::move(name), {"h"}, rows, reset);
  }
  std::string shown(std::string_view a, Sheet* on = nullptr) const { return (on ? on : s)->Value(A(a)).String(); }
  RegionStatus status(std::string_view name, Sheet* on = nullptr) const {
    auto st = StatusOf(on ? *on : *s, name);
    EXPECT_TRUE(st) << name;
    return st.value_or(RegionStatus{});
  }
};

}  // namespace qel::sheet::testing
