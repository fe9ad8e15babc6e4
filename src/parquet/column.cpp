// Reading one column chunk: page headers, dictionary, levels and values, and seeking to a row.

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/quote.h"
#include "parquet/codec_internal.h"
#include "parquet/column_internal.h"

namespace qel::parquet {

using namespace detail;

namespace {

// Turns the pages of one column chunk into values with their levels. ensure walks the pages from
// Pos, loading the dictionary or setting up a data page, and fill decodes that page's levels into
// a window of at most kWindow entries. Read and ReadStored consume entries from the window, while
// Seek moves the whole state to the first entry of a row. An entry has a stored value only when
// its definition level is the column's maximum, so whatever advances WPos must advance the value
// decoder by the count of such entries, or values and levels drift apart.
constexpr std::size_t kWindow = 1024;
constexpr std::size_t kMaxHeader = 16 << 20;
// 1 GiB, which also fits the int sizes that the LZ4 calls take.
constexpr std::int64_t kMaxPage = std::int64_t{1} << 30;

// The bits needed for levels 0 to maxLevel: 1 gives 1, 3 gives 2 and 4 gives 3. Zero means that
// the page stores no such levels.
int bitWidth(int maxLevel) { return maxLevel == 0 ? 0 : std::bit_width(static_cast<unsigned>(maxLevel)); }

// The most a page of this many stored bytes can decompress to, where the codec bounds it; damage that claims
// more is refused before anything is allocated.
std::int64_t maxDecompressed(Codec c, std::int64_t stored) {
  switch (c) {
    // Deflate cannot expand by more than about 1032 to 1, so 100 stored bytes may claim at most
    // 104224.
    case Codec::Gzip: return stored * 1032 + 1024;
    case Codec::Snappy:
    case Codec::Lz4:
    case Codec::Lz4Raw: return stored * 256 + 1024;
    default: return kMaxPage;
  }
}

// Past this many bytes a page whose values have no fixed width must not have been squeezed more than this: the
// bound a workbook's parts are held to.
constexpr std::int64_t kRatioFrom = std::int64_t{16} << 20;
constexpr std::int64_t kMaxRatio = 250;

// The most bytes a page of n values of the column can take decompressed, whatever its encoding: each value at most
// its width or a dictionary index with its run header, each level a run of its own, and room for the encodings'
// block headers. -1 when the values have no fixed width.
std::int64_t valuesBound(const Column& col, std::int64_t n, bool dictionary) {
  std::int64_t width = 0;
  switch (col.Physical) {
    case Type::Boolean: width = 1; break;
    case Type::Int32:
    case Type::Float: width = 4; break;
    case Type::Int64:
    case Type::Double: width = 8; break;
    case Type::Int96: width = 12; break;
    case Type::FixedLenByteArray: width = std::max<std::int64_t>(col.TypeLength, 0); break;
    case Type::ByteArray: return -1;
  }
  // A dictionary page has neither levels nor indices, so the width alone counts.
  if (dictionary) return n * width + 1024;
  const std::int64_t levels = (col.MaxDef > 0 ? 8 : 0) + (col.MaxRep > 0 ? 8 : 0);
  // For 1000 Int32 values in an optional, unrepeated column this is 1000 * (9 + 8 + 8) + 65536 =
  // 90536 bytes.
  return n * (std::max<std::int64_t>(width, 9) + 8 + levels) + (std::int64_t{64} << 10);
}

}  // namespace

// The length of a header is not known before it is parsed, so this reads 256 bytes and, while they
// prove too few, retries with 2048, 16384 and so on, up to the rest of the chunk or kMaxHeader. On
// success len is the header's own size, which places the page body.
Status ColumnReader::State::readHeader(std::int64_t at, PageHeader& h, std::size_t& len) {
  std::size_t left = static_cast<std::size_t>(End - at);
  std::size_t n = std::min<std::size_t>(left, 256);
  while (true) {
    Header.resize(n);
    QEL_TRY(Meta->Src->ReadAt(at, Header));
    bool isShort = false;
    auto st = ParsePageHeader(std::string_view(Header.data(), n), h, len, isShort);
    if (st) return Ok();
    // Only a short read is worth repeating with more bytes; another parse error is returned at
    // once.
    if (!isShort || n == left || n >= kMaxHeader) {
      if (isShort) return Fail("page header at offset {} runs past the column chunk", at);
      return st;
    }
    n = std::min({left, n * 8, kMaxHeader});
  }
}

Status ColumnReader::State::readBody(std::int64_t at, std::int32_t size) {
  Raw.resize(static_cast<std::size_t>(size));
  return Meta->Src->ReadAt(at, Raw);
}

// Decompresses the stored bytes [from, Raw end) into Page when the codec asks for it; returns the bytes to use.
static Result<std::string_view> unpack(ColumnReader::State& s, const PageHeader& h, std::size_t from, std::int64_t size,
                                       bool compressed) {
  // The view returned points into Raw or Page, so it is good only until the next page is read.
  std::string_view stored(s.Raw.data() + from, s.Raw.size() - from);
  Codec c = s.Chunk->Compression;
  if (!compressed || c == Codec::Uncompressed) return stored;
  const auto storedSize = static_cast<std::int64_t>(stored.size());
  if (size < 0 || size > kMaxPage || size > maxDecompressed(c, storedSize)) {
    return Fail("page claims {} bytes decompressed from {}", size, stored.size());
  }
  // A page is decompressed whole before its values are read: the size it declares must be one its values can fill.
  const std::int64_t bound = valuesBound(*s.Col, std::max<std::int32_t>(h.NumValues, 0), h.Type == DictionaryPage);
  // Without a fixed width, 20 MiB claimed from 50 KiB is refused, since 20 MiB / 250 is 83886
  // bytes and only 51200 are stored. A claim of 10 MiB is below kRatioFrom and passes this test at
  // any ratio.
  if (bound >= 0 ? size > bound : size > kRatioFrom && size / kMaxRatio > storedSize) {
    return Fail("page claims {} bytes decompressed from {} for {} values", size, stored.size(), h.NumValues);
  }
  s.Page.resize(static_cast<std::size_t>(size));
  if (size == 0) return std::string_view();
  QEL_TRY(Decompress(c, stored, s.Page));
  return std::string_view(s.Page.data(), s.Page.size());
}

Status ColumnReader::State::loadDictionary(const PageHeader& h) {
  if (!h.HasDetail || h.NumValues < 0) return Fail("dictionary page without its header");
  if (h.Encoding != Plain && h.Encoding != PlainDictionary) {
    return Fail("dictionary page in encoding {}", h.Encoding);
  }
  auto data = unpack(*this, h, 0, h.UncompressedSize, true);
  if (!data) return std::unexpected(data.error());
  // The dictionary serves all later data pages, while Raw and Page are overwritten by the next
  // one, so its bytes get a buffer of their own.
  DictBytes.assign(data->begin(), data->end());
  std::string_view bytes(DictBytes.data(), DictBytes.size());
  // Every entry takes at least a bit, so the count is bounded by the page before anything is allocated.
  std::uint64_t minBits = Col->Physical == Type::Boolean     ? 1
                          : Col->Physical == Type::ByteArray ? 32
                          : Col->Physical == Type::Int32 || Col->Physical == Type::Float ? 32
                          : Col->Physical == Type::Int64 || Col->Physical == Type::Double ? 64
                                                                                           : 8 * static_cast<std::uint64_t>(Col->TypeLength);
  // 1000 Int64 entries need 64000 bits, so a page of fewer than 8000 bytes is refused. For
  // ByteArray the 32 bits are the length in front of each entry.
  if (static_cast<std::uint64_t>(h.NumValues) * minBits > bytes.size() * 8) {
    return Fail("dictionary of {} values in {} bytes", h.NumValues, bytes.size());
  }
  auto dec = NewValueDecoder(Plain, *Col, bytes, nullptr);
  if (!dec) return std::unexpected(dec.error());
  Dict.Values.assign(static_cast<std::size_t>(h.NumValues), Value{});
  Arena unused;
  QEL_TRY((*dec)->Decode(Dict.Values.data(), Dict.Values.size(), unused));
  // Set only after the whole dictionary has decoded, because startPage passes Dict on as soon as
  // this is true.
  HasDict = true;
  return Ok();
}

// Expects the page body in Raw. It splits the body into repetition levels, definition levels and
// values, and sets up a decoder for each. The window is left empty, so ensure goes round once more
// and calls fill.
Status ColumnReader::State::startPage(const PageHeader& h) {
  if (!h.HasDetail || h.NumValues < 0) return Fail("data page without its header");
  std::string_view rep, def, vals;
  DefWidth = bitWidth(Col->MaxDef);
  RepWidth = bitWidth(Col->MaxRep);
  DefPacked = RepPacked = false;
  std::int64_t n = h.NumValues;
  if (h.Type == DataPage) {
    auto data = unpack(*this, h, 0, h.UncompressedSize, true);
    if (!data) return std::unexpected(data.error());
    std::string_view d = *data;
    // Levels of v1 pages: RLE behind a 4-byte length, or the old BIT_PACKED of exactly n entries.
    auto levels = [&](int encoding, int width, std::string_view& out, bool& packed) -> Status {
      if (encoding == BitPacked) {
        // Rounded up to whole bytes: 5 entries of width 2 are 10 bits and take 2 bytes.
        std::uint64_t bytes = (static_cast<std::uint64_t>(n) * width + 7) / 8;
        if (bytes > d.size()) return Fail("levels run past the page");
        out = d.substr(0, bytes);
        d.remove_prefix(bytes);
        packed = true;
        return Ok();
      }
      if (encoding != Rle) return Fail("levels in encoding {}", encoding);
      if (d.size() < 4) return Fail("levels run past the page");
      std::uint32_t len;
      std::memcpy(&len, d.data(), 4);
      if (len > d.size() - 4) return Fail("levels of {} bytes run past the page", len);
      out = d.substr(4, len);
      d.remove_prefix(4 + len);
      return Ok();
    };
    // Repetition levels come first in the page, and each call cuts its part off the front of d, so
    // these two lines cannot be swapped. What remains is the values.
    if (Col->MaxRep > 0) QEL_TRY(levels(h.RepEncoding, RepWidth, rep, RepPacked));
    if (Col->MaxDef > 0) QEL_TRY(levels(h.DefEncoding, DefWidth, def, DefPacked));
    vals = d;
  } else {
    if (h.RepLength < 0 || h.DefLength < 0 ||
        static_cast<std::int64_t>(h.RepLength) + h.DefLength > static_cast<std::int64_t>(Raw.size())) {
      return Fail("levels run past the page");
    }
    // Pages of v2 keep their levels uncompressed in front of the values, with the lengths in the
    // header.
    rep = std::string_view(Raw.data(), static_cast<std::size_t>(h.RepLength));
    def = std::string_view(Raw.data() + h.RepLength, static_cast<std::size_t>(h.DefLength));
    std::size_t from = static_cast<std::size_t>(h.RepLength) + static_cast<std::size_t>(h.DefLength);
    // The declared size includes the levels, so they are taken off: 1000 bytes with 10 and 40 of
    // levels leave 950 for the values.
    auto data = unpack(*this, h, from, static_cast<std::int64_t>(h.UncompressedSize) - static_cast<std::int64_t>(from),
                       h.IsCompressed);
    if (!data) return std::unexpected(data.error());
    vals = *data;
  }
  if (Col->MaxRep > 0) {
    if (RepPacked) {
      RepBits.Init(rep, RepWidth);
    } else {
      RepRle.Init(rep, RepWidth);
    }
  }
  if (Col->MaxDef > 0) {
    if (DefPacked) {
      DefBits.Init(def, DefWidth);
    } else {
      DefRle.Init(def, DefWidth);
    }
  }
  auto dec = NewValueDecoder(h.Encoding, *Col, vals, HasDict ? &Dict : nullptr);
  if (!dec) return std::unexpected(dec.error());
  Values = std::move(*dec);
  PageDict = h.Encoding == PlainDictionary || h.Encoding == RleDictionary;
  PageLeft = n;
  WPos = WLen = 0;
  InPage = true;
  return Ok();
}

Status ColumnReader::State::fill() {
  // Callers make sure that PageLeft is above 0 and the window is used up. A page of 2500 entries
  // comes in windows of 1024, 1024 and 452.
  std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(PageLeft, kWindow));
  if (Col->MaxDef > 0) {
    bool ok = DefPacked ? DefBits.Get(Defs.data(), n) : DefRle.Get(Defs.data(), n);
    if (!ok) return Fail("definition levels end early");
    for (std::size_t i = 0; i < n; i++) {
      // The bit width can hold more than the maximum: with MaxDef 2, two bits can also say 3. Such
      // an entry would otherwise pass as a null.
      if (Defs[i] > Col->MaxDef || Defs[i] < 0) return Fail("definition level {} above {}", Defs[i], Col->MaxDef);
    }
  }
  if (Col->MaxRep > 0) {
    bool ok = RepPacked ? RepBits.Get(Reps.data(), n) : RepRle.Get(Reps.data(), n);
    if (!ok) return Fail("repetition levels end early");
    for (std::size_t i = 0; i < n; i++) {
      if (Reps[i] > Col->MaxRep || Reps[i] < 0) return Fail("repetition level {} above {}", Reps[i], Col->MaxRep);
    }
  }
  PageLeft -= static_cast<std::int64_t>(n);
  WPos = 0;
  WLen = n;
  return Ok();
}

Result<bool> ColumnReader::State::ensure() {
  // This is a loop because a page may add nothing to the window: a dictionary, a page of another
  // type, or a data page of zero values.
  while (WPos == WLen) {
    if (InPage && PageLeft > 0) {
      QEL_TRY(fill());
      return true;
    }
    InPage = false;
    // The decoder reads from the page buffers, so it is dropped before they are refilled.
    Values.reset();
    if (Pos >= End) return false;
    PageHeader h;
    std::size_t len = 0;
    QEL_TRY(readHeader(Pos, h, len));
    std::int64_t body = Pos + static_cast<std::int64_t>(len);
    if (h.CompressedSize > End - body) return Fail("page at offset {} runs past the column chunk", Pos);
    std::int64_t next = body + h.CompressedSize;
    if (h.Type == DictionaryPage) {
      // After a seek back to the start the dictionary page turns up again and is passed over.
      if (!HasDict) {
        QEL_TRY(readBody(body, h.CompressedSize));
        QEL_TRY(loadDictionary(h));
      }
    } else if (h.Type == DataPage || h.Type == DataPageV2) {
      QEL_TRY(readBody(body, h.CompressedSize));
      QEL_TRY(startPage(h));
    }
    FirstPageSeen = true;
    // Moved only once the page is set up, so an error above leaves Pos at the page that failed.
    Pos = next;
  }
  return true;
}

Result<std::size_t> ColumnReader::State::Read(std::span<Value> out) {
  // This ends the life of any bytes the previous call put in Scratch; a caller must have used or
  // copied them by now.
  Scratch.Reset();
  if (out.empty()) return 0;
  auto more = ensure();
  if (!more) return std::unexpected(more.error());
  if (!*more) return 0;
  // A call never crosses the end of the window, so it may return fewer entries than asked for.
  // With a non-empty out, 0 means the end of the chunk.
  std::size_t k = std::min(out.size(), WLen - WPos);
  const std::int16_t* d = Defs.data() + WPos;
  const std::int16_t* r = Reps.data() + WPos;
  const std::int16_t maxDef = Col->MaxDef;
  std::size_t nn = k;
  // Nulls take no space among the stored values, so only the entries at the maximum level are
  // decoded.
  if (maxDef > 0) nn = static_cast<std::size_t>(std::count(d, d + k, maxDef));
  Value* o = out.data();
  QEL_TRY(Values->Decode(o, nn, Scratch));
  const Type kind = Col->Physical;
  const std::int32_t index = Index;
  // Decoders fill only the field their type uses; the other must not keep what the caller's buffer held.
  if (kind == Type::ByteArray || kind == Type::FixedLenByteArray || kind == Type::Int96) {
    for (std::size_t i = 0; i < nn; i++) o[i].Bits = 0;
  } else {
    for (std::size_t i = 0; i < nn; i++) o[i].Bytes = {};
  }
  if (!PageDict) {
    for (std::size_t i = 0; i < nn; i++) o[i].DictEntry = -1;
  }
  if (nn == k) {
    for (std::size_t i = 0; i < k; i++) {
      o[i].Kind = kind;
      o[i].Null = false;
      o[i].DefLevel = maxDef;
      o[i].ColumnIndex = index;
    }
  } else {
    // Values came packed at the front; spread them to their places from the back.
    std::size_t j = nn;
    // With levels 1 0 1 and maximum 1, the values A B lie at 0 and 1: place 2 takes B, place 1
    // becomes null and place 0 keeps A. Since j never exceeds i, no value is overwritten before it
    // has been moved.
    for (std::size_t i = k; i-- > 0;) {
      if (d[i] == maxDef) {
        --j;
        o[i].Bits = o[j].Bits;
        o[i].Bytes = o[j].Bytes;
        o[i].DictEntry = o[j].DictEntry;
        o[i].Null = false;
      } else {
        o[i].Bits = 0;
        o[i].Bytes = {};
        o[i].DictEntry = -1;
        o[i].Null = true;
      }
      o[i].Kind = kind;
      o[i].DefLevel = d[i];
      o[i].ColumnIndex = index;
    }
  }
  if (Col->MaxRep > 0) {
    for (std::size_t i = 0; i < k; i++) {
      o[i].RepLevel = r[i];
      // Only repetition level 0 begins a row, so levels 0 1 1 0 count two.
      RowsStarted += r[i] == 0;
    }
  } else {
    for (std::size_t i = 0; i < k; i++) o[i].RepLevel = 0;
    RowsStarted += static_cast<std::int64_t>(k);
  }
  WPos += k;
  return k;
}

Result<std::size_t> ColumnReader::State::ReadStored(std::size_t most, StoredRun& out) {
  out = StoredRun{};
  Scratch.Reset();
  if (most == 0) return 0;
  auto more = ensure();
  if (!more) return std::unexpected(more.error());
  if (!*more) return 0;
  const std::size_t k = std::min(most, WLen - WPos);
  // Here out.Plain stays false and nothing is consumed, so the same k entries can still be had
  // through Read.
  if (Col->MaxRep > 0 || PageDict) return k;
  const std::int16_t* d = Defs.data() + WPos;
  const std::int16_t maxDef = Col->MaxDef;
  const std::size_t nn = maxDef > 0 ? static_cast<std::size_t>(std::count(d, d + k, maxDef)) : k;
  const char* at = nullptr;
  auto plain = Values->Take(nn, at);
  if (!plain) return std::unexpected(plain.error());
  if (!*plain) return k;
  out.Plain = true;
  out.Data = at;
  out.Width = static_cast<std::size_t>(FixedWidth(*Col));
  // Data holds only the nn values present, packed, while k counts the nulls too. Defs tells where
  // they belong and is null when the run has no nulls; it points into the window, which the next
  // fill overwrites.
  out.Defs = nn == k ? nullptr : d;
  out.MaxDef = maxDef;
  RowsStarted += static_cast<std::int64_t>(k);
  WPos += k;
  return k;
}

// When a seek jumps over the chunk's first page, its dictionary still has to be read.
Status ColumnReader::State::dictionaryFirst() {
  if (HasDict || FirstPageSeen) return Ok();
  // Set before looking, so the first page is examined here at most once, whether or not it is a
  // dictionary.
  FirstPageSeen = true;
  std::int64_t at = Chunk->Start;
  if (at >= End) return Ok();
  PageHeader h;
  std::size_t len = 0;
  QEL_TRY(readHeader(at, h, len));
  if (h.Type != DictionaryPage) return Ok();
  std::int64_t body = at + static_cast<std::int64_t>(len);
  if (h.CompressedSize > End - body) return Fail("page at offset {} runs past the column chunk", at);
  QEL_TRY(readBody(body, h.CompressedSize));
  return loadDictionary(h);
}

// Leaves the reader so that the next Read starts at the first entry of the row, counted from 0
// within the row group. It finds a page that starts at or before the row, by the offset index if
// that is usable and by the page headers if not, and then skips entries inside it.
Status ColumnReader::State::Seek(std::int64_t row) {
  if (row < 0 || row >= GroupRows) return Fail("no row {} in a row group of {}", row, GroupRows);
  if (!IndexLoaded) {
    IndexLoaded = true;
    if (Chunk->OffsetIndexOffset) {
      std::string buf(static_cast<std::size_t>(Chunk->OffsetIndexLength), '\0');
      QEL_TRY(Meta->Src->ReadAt(*Chunk->OffsetIndexOffset, buf));
      auto locs = ParseOffsetIndex(buf);
      // An index that does not fit the chunk is ignored: the page headers still lead to the row.
      bool ok = locs && !locs->empty() && (*locs)[0].FirstRow == 0;
      for (std::size_t i = 0; ok && i < locs->size(); i++) {
        const PageLocation& p = (*locs)[i];
        // The search below is binary and needs the first rows in ascending order.
        ok = p.Offset >= Chunk->Start && p.Offset < End && (i == 0 || p.FirstRow >= (*locs)[i - 1].FirstRow);
      }
      if (ok) Pages = std::move(*locs);
    }
  }
  // The old position is given up from here on; a row out of range, refused above, leaves it
  // untouched.
  InPage = false;
  Values.reset();
  WPos = WLen = 0;
  PageLeft = 0;
  Scratch.Reset();
  if (!Pages.empty()) {
    QEL_TRY(dictionaryFirst());
    // With pages starting at rows 0, 100 and 250, row 120 finds the third, and the step back gives
    // the second. The first page starts at row 0, so there is always one to step back to.
    auto it = std::upper_bound(Pages.begin(), Pages.end(), row,
                               [](std::int64_t r, const PageLocation& p) { return r < p.FirstRow; });
    --it;
    Pos = it->Offset;
    RowsStarted = it->FirstRow;
  } else {
    // Walk the page headers, passing over whole pages whose row count the header gives.
    Pos = Chunk->Start;
    RowsStarted = 0;
    while (Pos < End) {
      PageHeader h;
      std::size_t len = 0;
      QEL_TRY(readHeader(Pos, h, len));
      std::int64_t body = Pos + static_cast<std::int64_t>(len);
      if (h.CompressedSize > End - body) return Fail("page at offset {} runs past the column chunk", Pos);
      std::int64_t next = body + h.CompressedSize;
      // -1 stands for a count the header does not give; the walk then stops at this page and its
      // levels are decoded.
      std::int64_t rows = -1;
      if (h.Type == DictionaryPage) {
        if (!HasDict) {
          QEL_TRY(readBody(body, h.CompressedSize));
          QEL_TRY(loadDictionary(h));
        }
        FirstPageSeen = true;
        Pos = next;
        continue;
      }
      if (h.Type == DataPageV2 && h.HasDetail) rows = h.NumRows;
      // A v1 header counts entries, which equal rows only in a column without repetition.
      if (h.Type == DataPage && h.HasDetail && Col->MaxRep == 0) rows = h.NumValues;
      if (h.Type != DataPage && h.Type != DataPageV2) rows = 0;
      // With 100 rows passed and 50 in this page, row 150 lies beyond it and the walk goes on,
      // while row 149 stops here with Pos still at the page.
      if (rows < 0 || RowsStarted + rows > row) break;
      FirstPageSeen = true;
      RowsStarted += rows;
      Pos = next;
    }
  }
  // Decode through the page up to the row's first value.
  while (true) {
    auto more = ensure();
    if (!more) return std::unexpected(more.error());
    if (!*more) return Fail("the column chunk ends before row {}", row);
    std::size_t c = 0, nn = 0;
    bool done = false;
    const std::int16_t* d = Defs.data() + WPos;
    std::size_t avail = WLen - WPos;
    if (Col->MaxRep == 0) {
      // Each entry is a row here: with 2000 rows to go, a full window gives up 1024 and the next
      // one the other 976.
      c = static_cast<std::size_t>(std::min<std::int64_t>(row - RowsStarted, static_cast<std::int64_t>(avail)));
      RowsStarted += static_cast<std::int64_t>(c);
      done = RowsStarted == row;
    } else {
      const std::int16_t* r = Reps.data() + WPos;
      for (; c < avail; c++) {
        if (r[c] == 0) {
          // RowsStarted equal to row means that all earlier rows have begun, so this level 0 opens
          // the wanted one and must stay unconsumed. Until then the loop also passes the remaining
          // entries of the row before it.
          if (RowsStarted == row) {
            done = true;
            break;
          }
          RowsStarted++;
        }
      }
    }
    // The value decoder moves by stored values, not entries: 10 entries with 3 nulls skip 7.
    nn = Col->MaxDef > 0 ? static_cast<std::size_t>(std::count(d, d + c, Col->MaxDef)) : c;
    QEL_TRY(Values->Skip(nn, Scratch));
    Scratch.Reset();
    WPos += c;
    if (done) return Ok();
  }
}

ColumnReader::ColumnReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defined here, where State is a complete type, as unique_ptr needs in order to destroy it.
ColumnReader::ColumnReader(ColumnReader&&) noexcept = default;
ColumnReader& ColumnReader::operator=(ColumnReader&&) noexcept = default;
ColumnReader::~ColumnReader() = default;

// The inner errors speak of pages, levels and offsets only; this adds which column and row group
// they concern.
Result<std::size_t> ColumnReader::Read(std::span<Value> out) {
  auto r = s_->Read(out);
  if (!r) return FailWrap(r.error(), "column {} of row group {}: ", Quote(s_->Col->Name()), s_->Group);
  return r;
}

Result<std::size_t> ColumnReader::ReadStored(std::size_t most, StoredRun& out) {
  auto r = s_->ReadStored(most, out);
  if (!r) return FailWrap(r.error(), "column {} of row group {}: ", Quote(s_->Col->Name()), s_->Group);
  return r;
}

Status ColumnReader::Seek(std::int64_t row) {
  auto r = s_->Seek(row);
  if (!r) return FailWrap(r.error(), "column {} of row group {}: ", Quote(s_->Col->Name()), s_->Group);
  return r;
}

}  // namespace qel::parquet
