#pragma once
// Decoders of the value and level encodings. All of them stream: they keep a position in the page's bytes and
// decode what is asked, so a page claiming a huge count costs no memory up front. Running out of bytes is an
// error, never a read past the page.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parquet/parquet.h"

namespace qel::parquet::detail {

// Bytes made while decoding (rebuilt prefixes, reassembled split streams); cleared by the reader once the values
// pointing into it are no longer promised valid. Blocks never move, so views into it stay valid as it grows.
class Arena {
 public:
  char* Alloc(std::size_t n);
  void Reset() {
    block_ = 0;
    used_ = 0;
  }

 private:
  std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> blocks_;
  std::size_t block_ = 0, used_ = 0;
};

// A page's bytes decompressed. Grown without zeroing, since the codecs write every byte or fail, and a column of
// many pages would otherwise clear each page only to write over it.
class PageBytes {
 public:
  void resize(std::size_t n) {
    if (n > cap_) {
      p_.reset(new char[n]);
      cap_ = n;
    }
    n_ = n;
  }
  char* data() { return p_.get(); }
  std::size_t size() const { return n_; }
  operator std::span<char>() { return {p_.get(), n_}; }

 private:
  std::unique_ptr<char[]> p_;
  std::size_t n_ = 0, cap_ = 0;
};

// The RLE / bit-packed hybrid of levels and dictionary indices.
class RleDecoder {
 public:
  RleDecoder() = default;
  RleDecoder(std::string_view data, int bitWidth) { Init(data, bitWidth); }
  void Init(std::string_view data, int bitWidth);
  // Decodes n values; false when the data ends first or is damaged.
  template <typename T>
  bool Get(T* out, std::size_t n);

 private:
  bool nextRun();
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  int bw_ = 0;
  std::uint64_t rleLeft_ = 0;
  std::uint32_t rleValue_ = 0;
  std::uint64_t packedLeft_ = 0;  // values left in the bit-packed run
  const std::uint8_t* packed_ = nullptr;
  std::uint64_t packedBit_ = 0;  // bit offset within the run
  std::uint64_t packedBits_ = 0;  // bits available in the run
};

// The deprecated BIT_PACKED level encoding: most significant bit first, no runs.
class BitPackedDecoder {
 public:
  void Init(std::string_view data, int bitWidth) {
    p_ = reinterpret_cast<const std::uint8_t*>(data.data());
    bits_ = data.size() * 8;
    bw_ = bitWidth;
    bit_ = 0;
  }
  template <typename T>
  bool Get(T* out, std::size_t n);

 private:
  const std::uint8_t* p_ = nullptr;
  std::uint64_t bits_ = 0, bit_ = 0;
  int bw_ = 0;
};

// DELTA_BINARY_PACKED.
class DeltaDecoder {
 public:
  // Reads the header; an error when it is damaged.
  Status Init(std::string_view data);
  std::uint64_t Total() const { return total_; }
  // Decodes n values (as 64-bit two's complement; INT32 takes the low half).
  Status Get(std::uint64_t* out, std::size_t n);
  // The bytes the encoding takes from the start of its data: only known once every value is decoded, so this
  // decodes the rest and must come last.
  Result<std::size_t> End();

 private:
  Status block();
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t blockSize_ = 0, miniblocks_ = 0, perMini_ = 0, total_ = 0, done_ = 0;
  std::uint64_t last_ = 0, minDelta_ = 0;
  std::vector<std::uint8_t> widths_;
  std::uint64_t mini_ = 0;      // index of the current miniblock in the block
  std::uint64_t inMini_ = 0;    // values used of it
  const std::uint8_t* miniData_ = nullptr;
  bool inBlock_ = false;
};

// The values of one page or of a dictionary, in one encoding. Decode fills Bits (fixed-width types) or Bytes
// (byte-array types) of n values; the caller sets the other fields.
class ValueDecoder {
 public:
  virtual ~ValueDecoder() = default;
  virtual Status Decode(Value* out, std::size_t n, Arena& arena) = 0;
  // Drops n values.
  virtual Status Skip(std::size_t n, Arena& arena);
  // For the plain encoding of fixed-width values: the next n values as the page stores them, back to back, and
  // taken; false, and nothing taken, for every other encoding.
  virtual Result<bool> Take(std::size_t /*n*/, const char*& /*at*/) { return false; }
};

struct Dictionary {
  std::vector<Value> Values;  // Bits or Bytes filled
};

// The bytes a value of a fixed-width type takes in the plain encoding; 0 for the others.
int FixedWidth(const Column& col);

// Makes the decoder of a page's values (or of a dictionary page, with encoding PLAIN). dict is null when the
// chunk has no dictionary page.
Result<std::unique_ptr<ValueDecoder>> NewValueDecoder(int encoding, const Column& col, std::string_view data,
                                                      const Dictionary* dict);

}  // namespace qel::parquet::detail
