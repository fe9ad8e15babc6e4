#pragma once
// A minimal Parquet writer for tests and benchmarks: flat schemas of required or optional leaves, uncompressed
// v1 data pages whose bytes the caller gives (PLAIN values, definition levels as an RLE run), any number of row
// groups, and a footer whose row count may be set apart from the groups' (to describe files larger than the
// bytes written). It writes what a reader must accept and nothing it may refuse, so files stay small and exact.
// Also the listing of a folder of fixture files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "parquet/parquet.h"

namespace qel::parquet::testwriter {

// Just enough of the Thrift compact protocol to write a footer and page headers.
class Compact {
 public:
  std::string out;
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out += static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    out += static_cast<char>(v);
  }
  void zigzag(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void field(int id, int type) {
    int delta = id - last_.back();
    if (delta > 0 && delta <= 15) {
      out += static_cast<char>(delta << 4 | type);
    } else {
      out += static_cast<char>(type);
      zigzag(id);
    }
    last_.back() = id;
  }
  void i32(int id, std::int64_t v) {
    field(id, 5);
    zigzag(v);
  }
  void i64(int id, std::int64_t v) {
    field(id, 6);
    zigzag(v);
  }
  void str(int id, const std::string& s) {
    field(id, 8);
    varint(s.size());
    out += s;
  }
  void list(int id, int elemType, std::size_t n) {
    field(id, 9);
    if (n < 15) {
      out += static_cast<char>(n << 4 | elemType);
    } else {
      out += static_cast<char>(0xf0 | elemType);
      varint(n);
    }
  }
  void begin(int id) {
    field(id, 12);
    begin();
  }
  void begin() { last_.push_back(0); }  // a struct as a list element
  void end() {
    out += '\0';
    last_.pop_back();
  }

 private:
  std::vector<int> last_{0};
};

struct Leaf {
  std::string name;
  Type type = Type::Int32;
  bool optional = false;
  std::int32_t typeLength = 0;                // FIXED_LEN_BYTE_ARRAY
  std::optional<ConvertedType> converted;
  std::int32_t scale = 0, precision = 0;      // DECIMAL
};

// One data page: its count of level entries, definition levels (empty for required leaves) and values, and the
// encoding of the levels (RLE behind a length, or the old BIT_PACKED).
// A chunk's dictionary page is a Page with dictionary set: numValues PLAIN entries, no levels; the data pages after
// it give encoding 8 (RLE_DICTIONARY) and dictIndices values.
// With the writer's codec set, stored holds the page's levels and values as that codec compressed them, and
// declared the size the header gives them decompressed (their true size unless set).
struct Page {
  std::int64_t numValues = 0;
  std::string defs;
  std::string values;
  int defEncoding = 3;
  int encoding = 0;
  bool dictionary = false;
  std::string stored;
  std::int64_t declared = -1;
};

// PLAIN bytes of fixed-width values.
template <class T>
std::string plain(const std::vector<T>& vs) {
  std::string s(vs.size() * sizeof(T), '\0');
  if (!vs.empty()) std::memcpy(s.data(), vs.data(), s.size());
  return s;
}

// PLAIN bytes of byte arrays: each value's length in four bytes, then its bytes.
inline std::string plainBytes(const std::vector<std::string>& vs) {
  std::string s;
  for (const std::string& x : vs) {
    auto n = static_cast<std::uint32_t>(x.size());
    s.append(reinterpret_cast<const char*>(&n), 4);
    s += x;
  }
  return s;
}

// RLE_DICTIONARY values: the bit width (8), then each index as an RLE run of one.
inline std::string dictIndices(const std::vector<std::uint8_t>& idx) {
  std::string s(1, '\x08');
  for (std::uint8_t i : idx) {
    s += '\x02';
    s += static_cast<char>(i);
  }
  return s;
}

// Definition levels of bit width 1 as one RLE run of n entries, each `level`, with the v1 length prefix.
inline std::string defRun(std::int64_t n, int level) {
  Compact c;
  c.varint(static_cast<std::uint64_t>(n) << 1);
  std::string run = c.out + static_cast<char>(level);
  auto len = static_cast<std::uint32_t>(run.size());
  std::string s(4, '\0');
  std::memcpy(s.data(), &len, 4);
  return s + run;
}

// Definition levels of bit width 1, one RLE run of one entry each (1 present, 0 null), with the v1 length prefix.
inline std::string defLevels(const std::vector<bool>& present) {
  std::string run;
  for (bool p : present) {
    run += '\x02';
    run += static_cast<char>(p ? 1 : 0);
  }
  auto len = static_cast<std::uint32_t>(run.size());
  std::string s(4, '\0');
  std::memcpy(s.data(), &len, 4);
  return s + run;
}

// A page of n values of an optional leaf, all present; a page of n nulls.
inline Page present(std::int64_t n, std::string values) { return {n, defRun(n, 1), std::move(values)}; }
inline Page nulls(std::int64_t n) { return {n, defRun(n, 0), ""}; }

class Writer {
 public:
  explicit Writer(std::vector<Leaf> leaves) : leaves_(std::move(leaves)) {}
  // The codec every column chunk names (0: uncompressed).
  int codec = 0;

  // A row group of `rows` rows: per leaf, its pages in order.
  void group(std::int64_t rows, const std::vector<std::vector<Page>>& pages) {
    std::vector<chunk> chunks;
    for (std::size_t c = 0; c < leaves_.size(); c++) {
      chunk ch{static_cast<std::int64_t>(file_.size()), 0, 0};
      for (const Page& p : pages[c]) {
        std::string body = p.defs + p.values;
        const auto declared = p.declared >= 0 ? p.declared : static_cast<std::int64_t>(body.size());
        if (codec != 0) body = p.stored;
        Compact h;
        h.i32(1, p.dictionary ? 2 : 0);  // DICTIONARY_PAGE, DATA_PAGE
        h.i32(2, declared);
        h.i32(3, static_cast<std::int64_t>(body.size()));
        if (p.dictionary) {
          h.begin(7);
          h.i32(1, p.numValues);
          h.i32(2, 0);  // PLAIN
          h.end();
        } else {
          h.begin(5);
          h.i32(1, p.numValues);
          h.i32(2, p.encoding);
          h.i32(3, p.defEncoding);
          h.i32(4, 3);
          h.end();
        }
        h.end();
        file_ += h.out;
        file_ += body;
        if (!p.dictionary) ch.values += p.numValues;
      }
      ch.size = static_cast<std::int64_t>(file_.size()) - ch.offset;
      chunks.push_back(ch);
    }
    groups_.push_back({rows, std::move(chunks)});
  }

  // Bytes written so far for pages: a test may damage them before the footer goes on.
  std::string& pages() { return file_; }

  // The whole file; numRows of the footer is the groups' sum unless given.
  std::string finish(std::optional<std::int64_t> numRows = std::nullopt) {
    std::int64_t sum = 0;
    for (const auto& g : groups_) sum += g.rows;
    Compact m;
    m.i32(1, 1);
    m.list(2, 12, leaves_.size() + 1);
    m.begin();
    m.str(4, "schema");
    m.i32(5, static_cast<std::int64_t>(leaves_.size()));
    m.end();
    for (const Leaf& l : leaves_) {
      m.begin();
      m.i32(1, static_cast<int>(l.type));
      if (l.typeLength) m.i32(2, l.typeLength);
      m.i32(3, l.optional ? 1 : 0);
      m.str(4, l.name);
      if (l.converted) m.i32(6, static_cast<int>(*l.converted));
      if (l.converted == ConvertedType::DECIMAL) {
        m.i32(7, l.scale);
        m.i32(8, l.precision);
      }
      m.end();
    }
    m.i64(3, numRows.value_or(sum));
    m.list(4, 12, groups_.size());
    for (const auto& g : groups_) {
      m.begin();
      m.list(1, 12, leaves_.size());
      std::int64_t total = 0;
      for (std::size_t c = 0; c < leaves_.size(); c++) {
        const chunk& ch = g.chunks[c];
        total += ch.size;
        m.begin();
        m.i64(2, ch.offset);
        m.begin(3);
        m.i32(1, static_cast<int>(leaves_[c].type));
        m.list(2, 5, 2);
        m.zigzag(0);
        m.zigzag(3);
        m.list(3, 8, 1);
        m.varint(leaves_[c].name.size());
        m.out += leaves_[c].name;
        m.i32(4, codec);
        m.i64(5, ch.values);
        m.i64(6, ch.size);
        m.i64(7, ch.size);
        m.i64(9, ch.offset);
        m.end();
        m.end();
      }
      m.i64(2, total);
      m.i64(3, g.rows);
      m.end();
    }
    m.out += '\0';
    std::string f = file_ + m.out;
    auto len = static_cast<std::uint32_t>(m.out.size());
    f.append(reinterpret_cast<const char*>(&len), 4);
    f += "PAR1";
    return f;
  }

 private:
  struct chunk {
    std::int64_t offset, size, values;
  };
  struct group_ {
    std::int64_t rows;
    std::vector<chunk> chunks;
  };
  std::vector<Leaf> leaves_;
  std::vector<group_> groups_;
  std::string file_ = "PAR1";
};

// The names without extension of the .parquet files in a folder, sorted: the fixtures tests run over.
inline std::vector<std::string> fixtureNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".parquet") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel::parquet::testwriter
