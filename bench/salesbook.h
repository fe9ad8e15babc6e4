#pragma once
// A saved workbook of a million sales rows by five columns (date, region, amount, code, quantity): the CSV of about
// 35 MB, seeded, imported and saved once per process, so that every benchmark of a run reads the same file of about
// 175 MB (each date cell carries its own format). The codes are drawn from ten million, as real order lines name
// their item, so about 950,000 of them are distinct. Both files are removed when the run ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/file.h"
#include "fileio/fileio.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace salesbook {

inline constexpr std::int64_t kRows = 1000000;  // the header and 999,999 records
inline constexpr const char* kRegions[] = {"North", "South", "East", "West", "Central"};

inline std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qel_bigbook_") + std::to_string(::getpid()) + name))
      .string();
}

struct fixture {
  std::string csv = tempPath(".csv"), qel = tempPath(".qel");
  std::string bytes;  // the saved file's
  fixture() {
    std::mt19937 rng(107);
    auto below = [&](unsigned n) { return unsigned(rng() % n); };
    std::string text = "date,region,amount,code,qty\n";
    text.reserve(std::size_t(kRows) * 36);
    char buf[96];
    for (std::int64_t r = 1; r < kRows; ++r) {
      int days = int(below(1461));
      int y = 2020 + days / 366, m = 1 + days % 366 / 31, d = 1 + days % 31 % 28;
      int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d,%s,%u.%02u,P%07u,%u\n", y, m, d, kRegions[below(5)],
                            1 + below(9999), below(100), below(10000000), 1 + below(99));
      text.append(buf, std::size_t(n));
    }
    (void)qel::WriteFileAtomic(csv, text);
    qel::fileio::Options opts;
    opts.MaxCells = -1;
    auto imported = qel::fileio::Import(qel::Ctx::Background(), csv, opts);
    if (!imported) std::abort();
    if (!qel::sheet::Save(*imported->Book, qel)) std::abort();
    bytes = *qel::ReadFile(qel);
  }
  ~fixture() {
    std::filesystem::remove(csv);
    std::filesystem::remove(qel);
  }
};

inline fixture& files() {
  static fixture f;
  return f;
}

}  // namespace salesbook
