#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/file.h"
#include "fileio/csv_internal.h"
#include "fileio/parts.h"
#include "fileio/table_internal.h"
#include "numfmt/general.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

TEST(Export, StreamedFileIsWholeOrNothing) {
  auto dir = std::filesystem::temp_directory_path() / ("qel_export_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "out.csv").string();
  ASSERT_TRUE(WriteFileAtomic(path, "old\n"));
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir), {}); };

  // An encoder that fails after writing more than one buffer's worth leaves the old file and no temporary.
  std::string chunk(40000, 'x');
  auto st = writeFile(path, [&](ByteWriter& w) -> Status {
    QEL_TRY(w.Write(chunk));
    QEL_TRY(w.Write(chunk));
    return Fail("encoder failed");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "encoder failed");
  EXPECT_EQ(*ReadFile(path), "old\n");
  EXPECT_EQ(entries(), 1);

  // Small and large pieces arrive in order.
  std::string big(200000, 'y');
  ASSERT_TRUE(writeFile(path, [&](ByteWriter& w) -> Status {
    QEL_TRY(w.Write("a"));
    QEL_TRY(w.Write(big));
    return w.Write("z");
  }));
  EXPECT_EQ(*ReadFile(path), "a" + big + "z");
  EXPECT_EQ(entries(), 1);
  std::filesystem::remove_all(dir);
}

// A table written a part at a time, each part while the next is read: the parts' rows in order, and a part that
// can't be read leaves the old file and no temporary, whatever the parts before it wrote.
TEST(Export, PartsAreWrittenInOrderOrNotAtAll) {
  auto dir = std::filesystem::temp_directory_path() / ("qel_parts_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "out.csv").string();
  ASSERT_TRUE(WriteFileAtomic(path, "old\n"));
  // Part k holds rows of k, k + 0.5 and a text; enough of them to fill several of the writer's buffers.
  auto part = [](int k) {
    auto a = std::make_shared<functions::Array>();
    a->Rows = a->DRows = 3000;
    a->Cols = a->DCols = 2;
    a->V.resize(6000);
    for (std::size_t r = 0; r < 3000; ++r) {
      a->V[2 * r] = value::Value{value::KindNumber, k + 0.5 * double(r % 2), {}};
      a->V[2 * r + 1] = value::Value{value::KindText, 0, r % 2 ? "a,b" : "x"};
    }
    return RowsPart{.Rows = 3000, .Cols = 2, .Values = a, .Columns = {{}, {}}};
  };
  auto run = [&](int parts, int failAt) {
    int k = 0;
    return ExportDelimitedParts(path, KindCSV, [&]() -> qel::Result<std::optional<RowsPart>> {
      if (k == failAt) return std::unexpected(qel::Error("part unreadable"));
      if (k == parts) return std::nullopt;
      return part(k++);
    });
  };
  auto failed = run(5, 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "part unreadable");
  EXPECT_EQ(*ReadFile(path), "old\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  auto r = run(5, -1);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Rows, 15000);
  std::string want;
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3000; ++i) want += i % 2 ? fmt::format("{}.5,\"a,b\"\n", k) : fmt::format("{},x\n", k);
  EXPECT_EQ(*ReadFile(path), want);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

// Every filled cell of a snapshot carries what the sheet shows for it, however the store holds it.
TEST(Snapshot, CellsCarryTheSheetsView) {
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  const char* inputs[] = {"12", "5%", "x", "TRUE", "'7", "=A1*2", "1.50", "2024-03-05"};
  for (std::int64_t i = 0; i < std::int64_t(std::size(inputs)); i++) ASSERT_TRUE(s.Set({0, i}, inputs[i]));
  for (std::int64_t i = 0; i < std::int64_t(std::size(inputs)); i++) ASSERT_TRUE(s.Set({1, i}, inputs[i]));
  // Column B takes a line format and row 2 a bold style, which the cells inherit.
  s.SetFormat({1, 0}, {1, formula::MaxRows - 1}, value::Format{value::FormatKind::Number, 2, {}});
  s.SetStyle({0, 2}, {formula::MaxCols - 1, 2}, [](sheet::Style& st) { st.Bold = true; });
  ASSERT_TRUE(s.SetNote({0, 0}, "a note"));
  wb->RecalcAll();
  auto snap = Snap(s, {}, {}, "s");
  ASSERT_EQ(snap->Cells.size(), 2 * std::size(inputs));
  for (const auto& [a, c] : snap->Cells) {
    SCOPED_TRACE(a.String());
    auto cell = s.Cell(a);
    ASSERT_TRUE(cell);
    EXPECT_EQ(c.Input, cell->Input);
    EXPECT_EQ(c.Value, cell->Value);
    EXPECT_EQ(c.Format, s.DisplayFormat(a));
    EXPECT_EQ(c.Own, s.effective(a).Format);
    EXPECT_EQ(c.Style, s.effective(a).Style);
    EXPECT_EQ(c.Formula, cell->Input.starts_with('='));
  }
  EXPECT_EQ(snap->Cells.Find({1, 0})->Format.Kind, value::FormatKind::Number);
  EXPECT_TRUE(snap->Cells.Find({1, 2})->Style.Bold);
  EXPECT_EQ(snap->Notes.at(Addr{0, 0}), "a note");
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

// The writers' General text must be the one the grid shows, for the numbers they write themselves and for those
// they hand on.
TEST(Export, GeneralTextMatchesTheGrids) {
  std::vector<double> xs = {0.0, -0.0, 1, -1, 7, 42.5, -0.5, 0.1 + 0.2, 1.0 / 3, 2.675, 1234.56, 1e-5, 9.99999e-6,
                            1.5e-10, 123456789012345.0, 999999999999999.0, 1e15, 1e15 + 2, 123456789012345.6,
                            0.1234567890123456, 1e21, 1e20, 4.9e-324, 2.2250738585072014e-308, 1e308,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 9007199254740993.0, -98765.4321};
  std::uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < 20000; i++) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    double scale = std::pow(10.0, double(int(seed % 40)) - 20);
    double x = double(std::int64_t(seed >> 11) % 2000001 - 1000000) / 997.0 * scale;
    xs.push_back(x);
    xs.push_back(std::trunc(x));
  }
  for (char mark : {'.', ','}) {
    locale::Locale loc = locale::Canonical();
    loc.Decimal = mark;
    for (double x : xs) {
      std::string got = "|";
      appendGeneral(got, x, mark);
      ASSERT_EQ(got, "|" + numfmt::GeneralIn(loc, x)) << x;
    }
  }
}

// Cells put in any order come back in row order with all they carried; a later put replaces the earlier one.
TEST(Snapshot, CellsKeepEveryFieldInRowOrder) {
  SnapCells cells;
  auto cell = [](std::string input, value::Value v) {
    SnapCell c;
    c.Input = std::move(input);
    c.Value = std::move(v);
    return c;
  };
  SnapCell f = cell("=Other!A1+T[x]", {value::KindError, 0, "#REF!"});
  f.Formula = true;
  f.Sheets = {"Other"};
  f.Tables = {"T"};
  f.Format = {value::FormatKind::Custom, 0, "0.0"};
  f.Own = f.Format;
  f.Style.Bold = true;
  cells.Set({2, 5}, f);
  cells.Set({0, 5}, cell("'007", {value::KindText, 0, "007"}));
  cells.Set({1, 0}, cell("x", {value::KindText, 0, "x"}));
  cells.Set({0, 0}, cell("1.50", {value::KindNumber, 1.5, {}}));
  cells.Set({3, 9}, f);
  cells.Set({3, 9}, cell("TRUE", {value::KindBool, 1, {}}));

  std::vector<Addr> order;
  for (const auto& [a, c] : cells) order.push_back(a);
  EXPECT_EQ(order, (std::vector<Addr>{{0, 0}, {1, 0}, {0, 5}, {2, 5}, {3, 9}}));
  auto back = cells.Find({2, 5});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Input, f.Input);
  EXPECT_EQ(back->Value, f.Value);
  EXPECT_EQ(back->Format, f.Format);
  EXPECT_EQ(back->Own, f.Own);
  EXPECT_EQ(back->Style, f.Style);
  EXPECT_TRUE(back->Formula);
  EXPECT_EQ(back->Sheets, f.Sheets);
  EXPECT_EQ(back->Tables, f.Tables);
  EXPECT_EQ(cells.Find({0, 5})->Value.Str, "007");
  EXPECT_EQ(cells.Find({0, 0})->Input, "1.50");
  auto replaced = cells.Find({3, 9});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->Value, (value::Value{value::KindBool, 1, {}}));
  EXPECT_FALSE(replaced->Formula);
  EXPECT_TRUE(replaced->Sheets.empty());
  EXPECT_TRUE(replaced->Style.IsZero());
  EXPECT_FALSE(cells.Find({1, 5}));
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

// The table writers reuse one value per column from row to row: a column whose cells change kind (a text that
// reads as a list, a date, a missing cell, an error) must still give each cell the value CellValue gives it.
TEST(Export, TableRowsGiveEachCellItsOwnValue) {
  Snapshot snap;
  snap.Range = {{0, 0}, {1, 6}};
  auto put = [&](Addr a, value::Value v, value::Format f = {}) {
    SnapCell c;
    c.Value = std::move(v);
    c.Format = f;
    snap.Cells.Set(a, c);
  };
  put({0, 0}, {value::KindText, 0, "a"});
  put({1, 0}, {value::KindText, 0, "b"});
  put({0, 1}, {value::KindText, 0, "[1, 2]"});
  put({1, 1}, {value::KindNumber, 45000.25, {}}, {value::FormatKind::DateTime, 0, {}});
  put({0, 2}, {value::KindNumber, 2.5, {}});
  put({0, 3}, {value::KindText, 0, "{x: 1}"});
  put({1, 3}, {value::KindNumber, 0.5, {}}, {value::FormatKind::Time, 0, {}});
  put({1, 4}, {value::KindError, 0, "#N/A"});
  put({0, 5}, {value::KindBool, 1, {}});
  put({1, 5}, {value::KindNumber, 1024, {}}, {value::FormatKind::Size, 0, {}});
  put({0, 6}, {value::KindNumber, 3, {}});

  std::string want = "[";
  for (std::int64_t row = 1; row <= 6; row++) {
    std::vector<nuon::Field> fields(2);
    fields[0].Key = "a";
    fields[1].Key = "b";
    for (std::int64_t col = 0; col < 2; col++) {
      if (auto c = snap.Cells.Find({col, row})) fields[std::size_t(col)].Value = CellValue(*c);
    }
    want += row == 1 ? "\n" : ",\n";
    nuon::AppendJSONRecord(want, fields);
  }
  want += "\n]\n";
  StringWriter w;
  ASSERT_TRUE(encodeJSON(w, snap));
  EXPECT_EQ(w.out, want);
}

}  // namespace
}  // namespace qel::fileio
