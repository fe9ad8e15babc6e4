#pragma once
// The decoded footer and page headers, shared by the reader's parts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parquet/parquet.h"

namespace qel::parquet {

struct File::Meta {
  std::shared_ptr<const ByteSource> Src;
  std::int64_t Size = 0;
  std::vector<Column> Leaves;
  std::vector<RowGroup> Groups;
  std::int64_t NumRows = 0;
  std::string CreatedBy;
};

namespace detail {

enum PageType : std::int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

enum Encoding : std::int32_t {
  Plain = 0, PlainDictionary = 2, Rle = 3, BitPacked = 4, DeltaBinaryPacked = 5, DeltaLengthByteArray = 6,
  DeltaByteArray = 7, RleDictionary = 8, ByteStreamSplit = 9,
};

struct PageHeader {
  std::int32_t Type = -1;
  std::int32_t UncompressedSize = -1;
  std::int32_t CompressedSize = -1;
  std::int32_t NumValues = -1;  // of whichever page header the type names
  std::int32_t Encoding = -1;
  std::int32_t DefEncoding = Rle, RepEncoding = Rle;  // data page v1
  std::int32_t NumNulls = 0, NumRows = -1;            // data page v2
  std::int32_t DefLength = 0, RepLength = 0;          // data page v2
  bool IsCompressed = true;                           // data page v2
  bool HasDetail = false;                             // the header for its type was present
};

// Parses a page header from the start of buf; sets used to its length. An error when buf holds no whole header
// (Short says whether more bytes could complete it).
Status ParsePageHeader(std::string_view buf, PageHeader& h, std::size_t& used, bool& isShort);

// Parses the footer's FileMetaData into m (Src and Size already set).
Status ParseFileMetaData(std::string_view buf, File::Meta& m);

struct PageLocation {
  std::int64_t Offset = 0;
  std::int32_t Size = 0;
  std::int64_t FirstRow = 0;
};
// Parses an OffsetIndex.
Result<std::vector<PageLocation>> ParseOffsetIndex(std::string_view buf);

}  // namespace detail
}  // namespace qel::parquet
