#pragma once
// JSON and NUON tables: the import of a table of records and the two encoders, and the conversions between
// NUON values and cells they share with the stream import, the tails and the notebook outputs.

#include <cstdint>
#include <ctime>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fileio/builder_internal.h"
#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "nuon/nuon.h"

namespace qel::fileio {

// The local zone's offset east of UTC, in seconds, at an instant.
std::int32_t localOffset(std::int64_t unix);

std::pair<value::Value, value::Format> nuonCell(const nuon::Value& v);
nuon::Value nuonValue(const value::Value& v, const value::Format& f);

// A byte reader as an input stream for the NUON reader; the first read error is kept.
class readerBuf : public std::streambuf {
 public:
  explicit readerBuf(ByteReader& r, std::size_t size = 65536) : r_(&r), buf_(size) {}
  const std::optional<Error>& err() const { return err_; }

 protected:
  int_type underflow() override;

 private:
  ByteReader* r_;
  std::vector<char> buf_;
  std::optional<Error> err_;
};

// An output stream over an encoder's buffer.
class bufStream : public std::streambuf {
 public:
  explicit bufStream(outBuf& o) : o_(&o) {}
  const std::optional<Error>& err() const { return err_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  outBuf* o_;
  std::optional<Error> err_;
};

// The columns of one table import or append: names to indexes in order of first appearance, header cells in row
// 0 through the builder.
struct tableCells {
  builder* b;
  std::unordered_map<std::string, std::int64_t> cols;
  std::unordered_set<std::int64_t> widened;
  bool noWiden = false;
  std::int64_t next = 0;  // the index of the next new column (names may repeat in a sheet's header)
  // Numbers no cell holds (NaN, and infinities such as JSON's 1e999), kept as their text: how many, the first.
  std::int64_t unreal = 0;
  formula::Addr firstUnreal{-1, -1};

  std::int64_t col(const std::string& name);
  void value(formula::Addr a, const nuon::Value& v);
};

struct tableRead {
  Result res;
  bool json = false;
};
qel::Result<tableRead> readTable(const Ctx& ctx, ByteReader& r, std::int64_t budget,
                                 sheet::FnRef<void(std::int64_t)> progress);
qel::Result<Result> importTable(const Ctx& ctx, const std::string& path, const Options& opts);
qel::Result<std::int64_t> encodeJSON(ByteWriter& w, const Snapshot& snap);
qel::Result<std::int64_t> encodeNUON(ByteWriter& w, const Snapshot& snap);

}  // namespace qel::fileio
