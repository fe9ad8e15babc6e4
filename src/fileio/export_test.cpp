#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/file.h"
#include "fileio/csv_internal.h"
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
