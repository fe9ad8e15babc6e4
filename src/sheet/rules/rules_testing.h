#pragma once
// What the rules package's tests share: A1 addresses and ranges, a workbook with the rules attached, a pinned
// clock, and rules built in one line.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"

namespace qel::sheet::rules::testing {

inline Addr A(std::string_view s) { return formula::ParseRange(s)->From; }
inline Rect R(std::string_view s) { return *formula::ParseRange(s); }
inline std::vector<Rect> Rs(std::string_view s) { return *ParseRanges(s); }

using Cells = std::vector<std::pair<std::string, std::string>>;

struct RulesFixture : ::testing::Test {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  RulesFixture() { AttachRules(); }

  // The entries as one step, so one recalculation sees them all.
  void fill(const Cells& cells, Sheet* on = nullptr) {
    Sheet* t = on ? on : s;
    wb->change(t, "fill", Rect{}, [&] {
      for (const auto& [ref, text] : cells) ASSERT_TRUE(t->put(A(ref), text)) << ref;
    });
  }
  Look look(std::string_view ref, Sheet* on = nullptr) const { return LookOf(on ? *on : *s, A(ref)); }
  std::int64_t undoSteps() const { return std::int64_t(wb->hist().undo.size()); }
};

// A style test with a green fill.
inline CondFormat styled(std::string_view ranges, RuleOp op, std::string a0 = {}, std::string a1 = {}) {
  CondFormat f;
  f.Ranges = Rs(ranges);
  f.Op = op;
  f.Args = {std::move(a0), std::move(a1)};
  f.Style.Fill = Color::Green;
  return f;
}

// The local noon of a civil date as the clock's instant.
inline clock::Instant noonOf(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  sys_seconds noon = sys_days(year{y} / month{m} / day{d}) + hours(12);
  return noon - seconds(clock::LocalOffsetSeconds(noon));
}

}  // namespace qel::sheet::rules::testing
