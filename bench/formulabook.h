#pragma once
// A saved workbook of the most common shape of a real sheet: 1,000,001 rows, a header ("a", "b") over a column of
// numbers and a column of formulas reading them (B2 is =A2*2, filled down), of about 40 MB; made and saved once per
// process, removed when the run ends. The numbers are seeded, with ties, two decimals on some.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/file.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace formulabook {

inline constexpr std::int64_t kRows = 1000001;  // the header and a million rows

inline std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qel_formulabook_") + std::to_string(::getpid()) + name))
      .string();
}

// The number of row r (1-based, the header being row 1).
inline std::string numberAt(std::int64_t r) {
  std::mt19937_64 rng(std::uint64_t(r) * 0x9E3779B97F4A7C15ull);
  const std::uint64_t n = rng() % 5000000;
  return r % 3 ? std::to_string(n) : std::to_string(n / 100) + "." + std::to_string(10 + n % 90);
}

struct fixture {
  std::string qel = tempPath(".qel");
  fixture() {
    auto wb = qel::sheet::NewBook();
    qel::sheet::Sheet* s = wb->Sheet(0);
    wb->change(s, "fill", {}, [&] {
      (void)s->put({0, 0}, "a");
      (void)s->put({1, 0}, "b");
      for (std::int64_t r = 2; r <= kRows; ++r) (void)s->put({0, r - 1}, numberAt(r));
      (void)s->put({1, 1}, "=A2*2");
    });
    if (!s->FillDown({1, 1}, {1, kRows - 1})) std::abort();
    wb->ClearHistory();
    if (!qel::sheet::Save(*wb, qel)) std::abort();
  }
  ~fixture() { std::filesystem::remove(qel); }
};

inline fixture& files() {
  static fixture f;
  return f;
}

}  // namespace formulabook
