#pragma once
// A reader of Apache Parquet files.
//
// Opening a file reads its footer only: the schema of leaf columns, the row groups and where each column chunk
// lies. Values are then read on demand from a random-access byte source, one column chunk at a time and one page
// at a time, so a file of any size can be scanned from any row without being loaded. Two ways to read:
//
//   - ColumnReader: the values of one column chunk, page by page, with a seek to a row of the row group. This is
//     the road for reading a few columns of a large file.
//   - RowReader: whole rows of one row group, every leaf column, in batches. This is the road for reading a file
//     whole.
//
// Both hand out Values: the physical type, null or not, the repetition level and the bits or bytes. A reader
// turns no value into a number, a time or a decimal; the Column describing each leaf (physical type, logical
// type, converted type, levels) says how its values are to be read, and Text gives a value's text form.
//
// Supported: data pages v1 and v2, dictionary pages, the encodings PLAIN, RLE / bit-packed hybrid, BIT_PACKED
// levels, PLAIN_DICTIONARY / RLE_DICTIONARY, DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and
// BYTE_STREAM_SPLIT, and the codecs UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4_RAW, LZ4 (Hadoop framing, LZ4 frames or
// bare blocks) and BROTLI. Not supported, each with an error: encrypted files, column chunks in other files, LZO.
//
// Every length, count and offset read from the file is checked; a damaged or truncated file gives an error, never
// a crash. A File is immutable once open and may be shared by threads; readers are per thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::parquet {

// ---- Bytes ----

// Random-access bytes. ReadAt may be called from several threads at once (a positional read moves no shared
// state).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills dst with the bytes at [offset, offset + dst.size()); anything short of that is an error.
  virtual Status ReadAt(std::int64_t offset, std::span<char> dst) const = 0;
};

// A file opened for positional reads, with its size taken at opening; closed when the last owner lets go.
struct OpenedFile {
  std::shared_ptr<const ByteSource> Source;
  std::int64_t Size = 0;
};
Result<OpenedFile> OpenFileSource(const std::string& path);
// Bytes held in memory (the source keeps its own copy).
std::shared_ptr<const ByteSource> MemorySource(std::string bytes);

// ---- Types ----

// Physical types, numbered as the format numbers them.
enum class Type : std::int8_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};
// "BOOLEAN", "INT32", ... as the format spells them.
std::string_view TypeName(Type t);

// Converted types (the older annotations), numbered as the format numbers them.
enum class ConvertedType : std::int8_t {
  UTF8 = 0, MAP = 1, MAP_KEY_VALUE = 2, LIST = 3, ENUM = 4, DECIMAL = 5, DATE = 6, TIME_MILLIS = 7,
  TIME_MICROS = 8, TIMESTAMP_MILLIS = 9, TIMESTAMP_MICROS = 10, UINT_8 = 11, UINT_16 = 12, UINT_32 = 13,
  UINT_64 = 14, INT_8 = 15, INT_16 = 16, INT_32 = 17, INT_64 = 18, JSON = 19, BSON = 20, INTERVAL = 21,
};
// "UTF8", "INTERVAL", ...; "" for a number the format does not define.
std::string_view ConvertedTypeName(ConvertedType c);

// Logical type kinds, numbered as the format's union numbers them (None: no logical type).
enum class LogicalKind : std::int8_t {
  None = 0, String = 1, Map = 2, List = 3, Enum = 4, Decimal = 5, Date = 6, Time = 7, Timestamp = 8,
  Integer = 10, Unknown = 11, Json = 12, Bson = 13, Uuid = 14, Float16 = 15, Variant = 16, Geometry = 17,
  Geography = 18,
};
// "STRING", "TIMESTAMP", ...; "" for None.
std::string_view LogicalKindName(LogicalKind k);

// The unit of a Time or Timestamp; None when the file gives none.
enum class TimeUnit : std::int8_t { None, Millis, Micros, Nanos };

// A leaf's logical type. Files that carry only a converted type get the logical type it stands for (UTF8 is
// String, TIMESTAMP_MICROS is a Timestamp in Micros adjusted to UTC, INT_16 an Integer of 16 bits, DECIMAL a
// Decimal with the element's scale and precision, ...); INTERVAL has no logical type and stays a converted type.
struct LogicalType {
  LogicalKind Kind = LogicalKind::None;
  TimeUnit Unit = TimeUnit::None;  // Time, Timestamp
  bool AdjustedToUTC = false;      // Time, Timestamp
  std::int32_t Scale = 0;          // Decimal
  std::int32_t Precision = 0;      // Decimal
  std::int8_t BitWidth = 0;        // Integer: 8, 16, 32 or 64
  bool Signed = true;              // Integer
};

enum class Repetition : std::int8_t { Required = 0, Optional = 1, Repeated = 2 };

// One leaf column of the schema.
struct Column {
  std::vector<std::string> Path;  // field names from the root, the leaf's own name last
  Type Physical = Type::Int32;
  std::int32_t TypeLength = 0;  // FIXED_LEN_BYTE_ARRAY: the length of every value (INT96: 12)
  LogicalType Logical;
  std::optional<ConvertedType> Converted;
  Repetition Rep = Repetition::Required;  // of the leaf element itself
  std::int16_t MaxDef = 0;  // a value is present when its definition level reaches this
  std::int16_t MaxRep = 0;  // above 0: a row may hold several values of this column

  // The path joined with ".".
  std::string Name() const;
};

// ---- Values ----

// One value of a column as the reader hands it out. Bytes (BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY, INT96: 12 bytes,
// little-endian nanoseconds of the day then the Julian day) point into the reader's buffers and stay valid until
// that reader reads on; whoever keeps them longer copies them.
struct Value {
  std::uint64_t Bits = 0;  // BOOLEAN 0 or 1; INT32 sign-extended; INT64; FLOAT its 32 bits; DOUBLE its 64 bits
  std::string_view Bytes;
  Type Kind = Type::Int32;
  bool Null = false;       // no value at this position (a null, or an empty or null list)
  std::int16_t RepLevel = 0;  // 0 starts a new row
  std::int16_t DefLevel = 0;
  std::int32_t ColumnIndex = -1;  // the leaf column it belongs to; -1 when none
  // The entry of the chunk's dictionary the value came from, -1 when its page is not dictionary-encoded (or for a
  // null): equal entries of one reader are equal values, so a caller can judge each entry once.
  std::int32_t DictEntry = -1;

  bool Bool() const { return Bits != 0; }
  std::int32_t Int32() const { return static_cast<std::int32_t>(Bits); }
  std::int64_t Int64() const { return static_cast<std::int64_t>(Bits); }
  // FLOAT widened, DOUBLE as it is.
  double Real() const;
};

// The text form of a value: "true" / "false"; decimal digits with a leading "-" when negative for INT32, INT64
// and INT96 (the 96 bits as one signed little-endian integer); for FLOAT and DOUBLE the shortest decimal that
// reads back as the same value at its width, with an exponent of at least two digits (1e+06, 2.5e-07) when the
// decimal exponent is below -4 or at least 6 ("NaN", "+Inf", "-Inf"); the bytes as they stand for the byte-array
// types; "<null>" for a null.
std::string Text(const Value& v);

// ---- Metadata ----

enum class Codec : std::int8_t {
  Uncompressed = 0, Snappy = 1, Gzip = 2, Lzo = 3, Brotli = 4, Lz4 = 5, Zstd = 6, Lz4Raw = 7,
};

// Where one column's values of one row group lie.
struct ColumnChunk {
  Type Physical = Type::Int32;
  Codec Compression = Codec::Uncompressed;
  std::int64_t NumValues = 0;             // level entries, nulls included
  std::int64_t Start = 0;                 // the first page (the dictionary page when there is one)
  std::int64_t CompressedSize = 0;        // of all its pages, headers included
  std::int64_t DataPageOffset = 0;
  std::optional<std::int64_t> DictionaryPageOffset;
  std::optional<std::int64_t> OffsetIndexOffset;  // the page index, when the file has one
  std::int32_t OffsetIndexLength = 0;
};

struct RowGroup {
  std::int64_t NumRows = 0;
  std::vector<ColumnChunk> Columns;  // one per leaf column, in schema order
};

// ---- Reading a column ----

// A forward reader of one column chunk. Made per use and never shared. Dropping it closes it.
// Entries of a plain-encoded page of fixed-width values, as the page stores them.
struct StoredRun {
  bool Plain = false;  // false: the entries in hand are of another encoding, and Read gives them
  const char* Data = nullptr;  // the present values back to back, Width bytes each, little-endian
  std::size_t Width = 0;
  // Per entry its definition level, a value present where it is MaxDef; null when every entry holds a value.
  const std::int16_t* Defs = nullptr;
  std::int16_t MaxDef = 0;
};

class ColumnReader {
 public:
  ColumnReader(ColumnReader&&) noexcept;
  ColumnReader& operator=(ColumnReader&&) noexcept;
  ~ColumnReader();

  // Fills out with the next values, at most up to the end of the current page, and returns how many; 0 at the end
  // of the chunk. The bytes of the values stay valid until the next Read or Seek.
  Result<std::size_t> Read(std::span<Value> out);
  // For a column of one value per row: at most most entries of a plain page of fixed-width values, as Read would
  // give them but without a Value each, up to the end of the current page; 0 at the end of the chunk. When the
  // entries in hand are of another encoding (or the column repeats), out.Plain is false and nothing is taken. The
  // bytes stay valid until the next Read, ReadStored or Seek.
  Result<std::size_t> ReadStored(std::size_t most, StoredRun& out);
  // Positions the reader on the first value of a row of the row group (0 is its first row). It jumps to the page
  // holding the row (through the file's page index when there is one, else by page headers) and decodes only that
  // page's earlier values. A row at or past the group's end is an error.
  Status Seek(std::int64_t row);

  struct State;

 private:
  friend class File;
  explicit ColumnReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// ---- Reading rows ----

// One row: the values of every leaf column in leaf order, each carrying its ColumnIndex; a repeated column gives
// several adjacent values with the same index (or one null for an empty list).
using Row = std::vector<Value>;

// A reader of whole rows of one row group. Made per use and never shared.
class RowReader {
 public:
  RowReader(RowReader&&) noexcept;
  RowReader& operator=(RowReader&&) noexcept;
  ~RowReader();

  // Reads up to rows.size() rows into the caller's buffer (each Row is cleared and refilled, so a buffer reused
  // across calls allocates nothing once warm) and returns how many; 0 at the end of the group. Bytes stay valid
  // until the next Read.
  Result<std::size_t> Read(std::span<Row> rows);

  struct State;

 private:
  friend class File;
  explicit RowReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// ---- The file ----

class File {
 public:
  // Opens a file from its bytes and its size, reading the footer only.
  static Result<File> Open(std::shared_ptr<const ByteSource> src, std::int64_t size);
  // OpenFileSource then Open.
  static Result<File> OpenPath(const std::string& path);

  // The leaf columns in schema order.
  const std::vector<Column>& Columns() const;
  // The leaf with this path, or null.
  const Column* Find(std::span<const std::string> path) const;
  // The row count the metadata gives.
  std::int64_t NumRows() const;
  // The row groups in file order.
  const std::vector<RowGroup>& RowGroups() const;

  // A reader of the values of leaf `column` in row group `group`.
  Result<ColumnReader> ReadColumn(int group, int column) const;
  // A reader of whole rows of a row group.
  Result<RowReader> ReadRows(int group) const;

  struct Meta;

 private:
  explicit File(std::shared_ptr<const Meta> m);
  std::shared_ptr<const Meta> m_;
};

}  // namespace qel::parquet
