#pragma once
// The state of a column chunk reader: where its pages lie, the current page's buffers and decoders, and a window
// of decoded levels.

#include <memory>
#include <vector>

#include "parquet/encoding_internal.h"
#include "parquet/format_internal.h"

namespace qel::parquet {

struct ColumnReader::State {
  std::shared_ptr<const File::Meta> Meta;
  int Group = 0;
  int Index = 0;
  const Column* Col = nullptr;
  const ColumnChunk* Chunk = nullptr;
  std::int64_t GroupRows = 0;

  std::int64_t Pos = 0;  // file offset of the next page header
  std::int64_t End = 0;  // end of the chunk

  std::vector<char> Header;  // bytes read ahead for a page header
  std::vector<char> Raw;     // a page's bytes as stored
  detail::PageBytes Page;    // a page's bytes decompressed
  std::vector<char> DictBytes;
  detail::Dictionary Dict;
  bool HasDict = false;

  // The current data page.
  bool InPage = false;
  bool PageDict = false;  // its values are dictionary indices
  std::int64_t PageLeft = 0;  // level entries not yet in the window
  detail::RleDecoder DefRle, RepRle;
  detail::BitPackedDecoder DefBits, RepBits;
  bool DefPacked = false, RepPacked = false;
  int DefWidth = 0, RepWidth = 0;
  std::unique_ptr<detail::ValueDecoder> Values;

  // Window of decoded levels.
  std::vector<std::int16_t> Defs, Reps;
  std::size_t WPos = 0, WLen = 0;

  std::int64_t RowsStarted = 0;  // entries with repetition level 0 consumed so far in the chunk
  detail::Arena Scratch;

  bool IndexLoaded = false;
  std::vector<detail::PageLocation> Pages;  // the page index, when the file has a usable one
  bool FirstPageSeen = false;  // the chunk's first page was looked at for a dictionary

  Result<std::size_t> Read(std::span<Value> out);
  Result<std::size_t> ReadStored(std::size_t most, StoredRun& out);
  Status Seek(std::int64_t row);

 private:
  Status readHeader(std::int64_t at, detail::PageHeader& h, std::size_t& len);
  Status readBody(std::int64_t at, std::int32_t size);
  Status loadDictionary(const detail::PageHeader& h);
  Status startPage(const detail::PageHeader& h);
  // Makes sure levels are in the window, moving to the next data page when needed; false at the chunk's end.
  Result<bool> ensure();
  Status fill();
  Status dictionaryFirst();
};

}  // namespace qel::parquet
