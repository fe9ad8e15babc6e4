#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/file.h"
#include "fileio/csv_internal.h"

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
