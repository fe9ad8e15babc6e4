// Parquet's encodings: plain values, RLE and bit-packed runs, dictionaries and delta encodings.

#include "parquet/encoding_internal.h"

#include "parquet/format_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qel::parquet::detail {

// Decodes the bytes of a page or dictionary into values and levels. NewValueDecoder picks a
// ValueDecoder by encoding and column type, and each decoder keeps its own position, so successive
// Decode calls carry on where the last one stopped. RleDecoder underlies booleans and dictionary
// indices; DeltaDecoder underlies integers, byte lengths and prefix lengths. Byte values are views
// into the page where they lie there whole, and into the caller's Arena where they had to be
// rebuilt, so both must outlive the values.
char* Arena::Alloc(std::size_t n) {
  while (block_ < blocks_.size()) {
    auto& [p, size] = blocks_[block_];
    // The rest of a block that is too small is passed over until the next Reset, which rewinds to
    // the first block and keeps all blocks for reuse.
    if (size - used_ >= n) {
      char* r = p.get() + used_;
      used_ += n;
      return r;
    }
    block_++;
    used_ = 0;
  }
  std::size_t size = std::max<std::size_t>(n, 64 * 1024);
  blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size), size);
  block_ = blocks_.size() - 1;
  used_ = n;
  return blocks_.back().first.get();
}

namespace {

// With fewer than eight bytes available the missing high bytes stay zero, so a value near the end
// is read without touching memory past it.
std::uint64_t load64(const std::uint8_t* p, std::size_t avail) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, std::min<std::size_t>(avail, 8));
  return v;  // little-endian hosts only, as everywhere in this reader
}

// Seven bits a byte, lowest first, with the high bit meaning more follow: AC 02 gives 0x2c + (2 <<
// 7) = 300. Fails when the data ends or a tenth byte still asks for more.
bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) return false;
    std::uint8_t b = *p++;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Maps 0, 1, 2, 3 to 0, -1, 1, -2 in two's complement. The right-hand term is all ones for odd u
// and zero for even u.
std::uint64_t unzigzag(std::uint64_t u) { return (u >> 1) ^ (~(u & 1) + 1); }

// Reads `bw` bits (at most 64) at bit offset `bit` of p, least significant bit first; p has `bytes` bytes.
std::uint64_t bitsAt(const std::uint8_t* p, std::size_t bytes, std::uint64_t bit, int bw) {
  std::size_t byte = bit / 8;
  unsigned shift = bit % 8;
  std::uint64_t v = load64(p + byte, bytes - byte) >> shift;
  // A value can spill into a ninth byte: with shift 5 and bw 62 the load yields 59 bits and the
  // last 3 come from p[byte + 8]. Callers must have checked that all the bits lie within the data.
  if (shift + bw > 64) v |= static_cast<std::uint64_t>(p[byte + 8]) << (64 - shift);
  // Shifting a 64-bit word by 64 is undefined, hence the separate case.
  return bw == 64 ? v : v & ((std::uint64_t{1} << bw) - 1);
}

}  // namespace

// ---- RLE / bit-packed hybrid ----

void RleDecoder::Init(std::string_view data, int bitWidth) {
  p_ = reinterpret_cast<const std::uint8_t*>(data.data());
  end_ = p_ + data.size();
  bw_ = bitWidth;
  rleLeft_ = packedLeft_ = 0;
}

// Called once both counters are zero; on success exactly one of them is above zero. The header's
// low bit tells the kind: 7 announces 3 groups of 8 packed values, 200 announces 100 copies of one
// value.
bool RleDecoder::nextRun() {
  std::uint64_t h = 0;
  if (!varint(p_, end_, h)) return false;
  if (h & 1) {
    std::uint64_t groups = h >> 1;
    // The bound keeps the products with 8 and with widths up to 32 from wrapping in 64 bits.
    if (groups == 0 || groups > (std::uint64_t{1} << 40)) return false;
    std::uint64_t bytes = groups * static_cast<std::uint64_t>(bw_);
    // A last run may be cut short by the writer; what bytes there are still count.
    std::uint64_t avail = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(end_ - p_));
    packed_ = p_;
    packedBit_ = 0;
    packedBits_ = avail * 8;
    // Counts the whole values that are present: at width 3, 2 groups take 6 bytes for 16 values,
    // but 4 remaining bytes give 32 / 3 = 10. Width 0 takes no bytes, so the header's count
    // stands.
    packedLeft_ = bw_ == 0 ? groups * 8 : std::min<std::uint64_t>(groups * 8, packedBits_ / bw_);
    p_ += avail;
    if (packedLeft_ == 0) return false;
  } else {
    rleLeft_ = h >> 1;
    if (rleLeft_ == 0) return false;
    // The repeated value fills whole bytes, little-endian: width 10 takes 2 bytes, and the mask
    // below drops the 6 spare bits.
    int bytes = (bw_ + 7) / 8;
    if (end_ - p_ < bytes) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
    p_ += bytes;
    rleValue_ = bw_ >= 32 ? v : v & ((std::uint32_t{1} << bw_) - 1);
  }
  return true;
}

template <typename T>
bool RleDecoder::Get(T* out, std::size_t n) {
  // Runs need not line up with calls. Asking 5 values of a run of 8 leaves 3 in the counter for
  // the next call, and asking more goes on to the next header. On false, the front of out may
  // already be written.
  while (n > 0) {
    if (rleLeft_ > 0) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(rleLeft_, n));
      std::fill_n(out, k, static_cast<T>(rleValue_));
      out += k;
      n -= k;
      rleLeft_ -= k;
    } else if (packedLeft_ > 0) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(packedLeft_, n));
      std::size_t bytes = static_cast<std::size_t>(packedBits_ / 8);
      if (bw_ == 0) {
        std::fill_n(out, k, T{0});
      } else {
        for (std::size_t i = 0; i < k; i++) {
          out[i] = static_cast<T>(bitsAt(packed_, bytes, packedBit_, bw_));
          packedBit_ += bw_;
        }
      }
      out += k;
      n -= k;
      packedLeft_ -= k;
    } else if (!nextRun()) {
      return false;
    }
  }
  return true;
}
// The template is defined here and not in the header, so an element type used from another source
// file needs its own instantiation.
template bool RleDecoder::Get<std::int16_t>(std::int16_t*, std::size_t);
template bool RleDecoder::Get<std::uint32_t>(std::uint32_t*, std::size_t);

template <typename T>
bool BitPackedDecoder::Get(T* out, std::size_t n) {
  if (bw_ == 0) {
    std::fill_n(out, n, T{0});
    return true;
  }
  // Dividing the bits left cannot overflow as n * bw_ could. On false, neither out nor the
  // position has changed.
  if (n > (bits_ - bit_) / bw_) return false;
  for (std::size_t i = 0; i < n; i++) {
    std::uint32_t v = 0;
    // At width 3 the byte 0x53 (01010011) yields 010 = 2, then 100 = 4, and the third value takes
    // its last bit from the next byte.
    for (int b = 0; b < bw_; b++, bit_++) v = v << 1 | ((p_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
    out[i] = static_cast<T>(v);
  }
  return true;
}
template bool BitPackedDecoder::Get<std::int16_t>(std::int16_t*, std::size_t);

// ---- DELTA_BINARY_PACKED ----

Status DeltaDecoder::Init(std::string_view data) {
  begin_ = p_ = reinterpret_cast<const std::uint8_t*>(data.data());
  end_ = p_ + data.size();
  std::uint64_t first = 0;
  if (!varint(p_, end_, blockSize_) || !varint(p_, end_, miniblocks_) || !varint(p_, end_, total_) ||
      !varint(p_, end_, first)) {
    return Fail("delta encoding: header ends early");
  }
  // The code below leans on these checks: perMini_ is a multiple of 32, so a miniblock of any
  // width fills whole bytes, and widths_ gets at most 2^20 / 32 = 32768 entries.
  if (blockSize_ == 0 || blockSize_ % 128 != 0 || blockSize_ > (1u << 20) || miniblocks_ == 0 ||
      blockSize_ % miniblocks_ != 0 || (blockSize_ / miniblocks_) % 32 != 0) {
    return Fail("delta encoding: bad block size {} with {} miniblocks", blockSize_, miniblocks_);
  }
  perMini_ = blockSize_ / miniblocks_;
  // The first value stands in the header, not in a block; Get hands it out while done_ is 0.
  last_ = unzigzag(first);
  done_ = 0;
  inBlock_ = false;
  widths_.assign(miniblocks_, 0);
  return Ok();
}

// Reads the minimum delta and one width byte per miniblock, leaving miniData_ at the first packed
// delta. Widths are stored unchecked; Get refuses one above 64 when it reaches that miniblock, so
// unused trailing ones do not fail the page.
Status DeltaDecoder::block() {
  std::uint64_t md = 0;
  if (!varint(p_, end_, md)) return Fail("delta encoding: block ends early");
  minDelta_ = unzigzag(md);
  if (static_cast<std::uint64_t>(end_ - p_) < miniblocks_) return Fail("delta encoding: block ends early");
  for (std::uint64_t i = 0; i < miniblocks_; i++) widths_[i] = p_[i];
  p_ += miniblocks_;
  mini_ = 0;
  inMini_ = 0;
  miniData_ = p_;
  inBlock_ = true;
  return Ok();
}

Status DeltaDecoder::Get(std::uint64_t* out, std::size_t n) {
  if (n > total_ - done_) return Fail("delta encoding: {} values asked, {} left", n, total_ - done_);
  std::size_t i = 0;
  if (done_ == 0 && n > 0) {
    out[i++] = last_;
    done_ = 1;
  }
  while (i < n) {
    // The step to the next miniblock waits until another value is wanted. After the last value the
    // state still describes the last miniblock used, which End relies on, and no further block is
    // read.
    if (!inBlock_ || inMini_ == perMini_) {
      if (inBlock_) {
        // Move past the miniblock just used.
        miniData_ += std::min<std::uint64_t>(perMini_ * widths_[mini_] / 8,
                                             static_cast<std::uint64_t>(end_ - miniData_));
        mini_++;
        inMini_ = 0;
      }
      if (!inBlock_ || mini_ == miniblocks_) {
        if (inBlock_) p_ = miniData_;
        QEL_TRY(block());
      }
    }
    int w = widths_[mini_];
    if (w > 64) return Fail("delta encoding: bit width {}", w);
    // The last miniblock may stop at its last value instead of being padded.
    std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(perMini_ * w / 8, static_cast<std::uint64_t>(end_ - miniData_)));
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(perMini_ - inMini_, n - i));
    // bitsAt does not check its range, so this must. With 32 values of width 5 a miniblock takes
    // 20 bytes; if 3 are left, 4 values (20 bits) pass and 5 (25 bits) fail.
    if ((inMini_ + k) * w > bytes * 8) return Fail("delta encoding: miniblock ends early");
    for (std::size_t j = 0; j < k; j++) {
      std::uint64_t d = w == 0 ? 0 : bitsAt(miniData_, bytes, (inMini_ + j) * w, w);
      // Unsigned sums wrap, so negative deltas work: last_ 10, minDelta_ -3 and a packed 1 give 8.
      last_ += minDelta_ + d;
      out[i + j] = last_;
    }
    i += k;
    inMini_ += k;
    done_ += k;
  }
  return Ok();
}

Result<std::size_t> DeltaDecoder::End() {
  std::uint64_t scratch[256];
  while (done_ < total_) {
    QEL_TRY(Get(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(256, total_ - done_))));
  }
  // With zero or one value no block was read, and the encoding ends right after the header.
  // Otherwise it ends with the whole last miniblock, padding included, or with the data if that
  // comes first.
  const std::uint8_t* e = p_;
  if (inBlock_) {
    e = miniData_ + std::min<std::uint64_t>(perMini_ * widths_[mini_] / 8, static_cast<std::uint64_t>(end_ - miniData_));
  }
  return static_cast<std::size_t>(e - begin_);
}

// ---- Values ----

Status ValueDecoder::Skip(std::size_t n, Arena& arena) {
  Value tmp[256];
  while (n > 0) {
    std::size_t k = std::min<std::size_t>(n, 256);
    QEL_TRY(Decode(tmp, k, arena));
    arena.Reset();
    n -= k;
  }
  return Ok();
}

namespace {

Status ends() { return Fail("page values end early"); }

class PlainFixed final : public ValueDecoder {
 public:
  PlainFixed(std::string_view d, Type t, int width) : d_(d), t_(t), w_(width) {}
  Status Decode(Value* out, std::size_t n, Arena&) override {
    // Compares with the whole values left, as n * w_ could overflow.
    if (n > (d_.size() - pos_) / w_) return ends();
    const char* p = d_.data() + pos_;
    switch (t_) {
      case Type::Int32:
        for (std::size_t i = 0; i < n; i++) {
          std::int32_t v;
          std::memcpy(&v, p + 4 * i, 4);
          // Sign-extends, so FF FF FF FF becomes -1 in 64 bits; Float keeps its raw pattern with
          // zeros above.
          out[i].Bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        }
        break;
      case Type::Float:
        for (std::size_t i = 0; i < n; i++) {
          std::uint32_t v;
          std::memcpy(&v, p + 4 * i, 4);
          out[i].Bits = v;
        }
        break;
      case Type::Int64:
      case Type::Double:
        for (std::size_t i = 0; i < n; i++) std::memcpy(&out[i].Bits, p + 8 * i, 8);
        break;
      default:  // INT96, FIXED_LEN_BYTE_ARRAY
        for (std::size_t i = 0; i < n; i++) out[i].Bytes = std::string_view(p + w_ * i, w_);
    }
    pos_ += n * w_;
    return Ok();
  }
  Status Skip(std::size_t n, Arena&) override {
    if (n > (d_.size() - pos_) / w_) return ends();
    pos_ += n * w_;
    return Ok();
  }
  Result<bool> Take(std::size_t n, const char*& at) override {
    if (n > (d_.size() - pos_) / w_) return std::unexpected(ends().error());
    // Points into the page at whatever alignment the value has there. Decode, Skip and Take share
    // pos_, so they can be mixed.
    at = d_.data() + pos_;
    pos_ += n * w_;
    return true;
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
  Type t_;
  std::size_t w_;
};

class PlainBool final : public ValueDecoder {
 public:
  explicit PlainBool(std::string_view d) : d_(d) {}
  Status Decode(Value* out, std::size_t n, Arena&) override {
    if (n > d_.size() * 8 - bit_) return ends();
    // Lowest bit first: the byte 0x05 gives 1, 0, 1, then five zeros. A call may stop in the
    // middle of a byte.
    for (std::size_t i = 0; i < n; i++, bit_++) out[i].Bits = (static_cast<std::uint8_t>(d_[bit_ / 8]) >> (bit_ % 8)) & 1;
    return Ok();
  }

 private:
  std::string_view d_;
  std::size_t bit_ = 0;
};

class PlainBytes final : public ValueDecoder {
 public:
  explicit PlainBytes(std::string_view d) : d_(d) {}
  Status Decode(Value* out, std::size_t n, Arena&) override {
    for (std::size_t i = 0; i < n; i++) {
      if (d_.size() - pos_ < 4) return ends();
      std::uint32_t len;
      std::memcpy(&len, d_.data() + pos_, 4);
      pos_ += 4;
      if (len > d_.size() - pos_) return Fail("a byte array of {} bytes runs past the page", len);
      // A length of 0 is valid and yields an empty view.
      out[i].Bytes = std::string_view(d_.data() + pos_, len);
      pos_ += len;
    }
    return Ok();
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

class RleBool final : public ValueDecoder {
 public:
  explicit RleBool(std::string_view d) : rle_(d, 1) {}
  Status Decode(Value* out, std::size_t n, Arena&) override {
    std::uint32_t tmp[256];
    for (std::size_t i = 0; i < n;) {
      std::size_t k = std::min<std::size_t>(n - i, 256);
      if (!rle_.Get(tmp, k)) return ends();
      for (std::size_t j = 0; j < k; j++) out[i + j].Bits = tmp[j];
      i += k;
    }
    return Ok();
  }

 private:
  RleDecoder rle_;
};

// Refers to the dictionary without owning it, so the dictionary must outlive the decoder. Byte
// values are copied as views, not as bytes.
class DictIndices final : public ValueDecoder {
 public:
  DictIndices(std::string_view d, int bw, const Dictionary& dict) : rle_(d, bw), dict_(dict) {}
  Status Decode(Value* out, std::size_t n, Arena&) override {
    std::uint32_t tmp[256];
    const Value* dv = dict_.Values.data();
    std::size_t dn = dict_.Values.size();
    for (std::size_t i = 0; i < n;) {
      std::size_t k = std::min<std::size_t>(n - i, 256);
      if (!rle_.Get(tmp, k)) return ends();
      for (std::size_t j = 0; j < k; j++) {
        if (tmp[j] >= dn) return Fail("dictionary index {} of a dictionary of {}", tmp[j], dn);
        out[i + j].Bits = dv[tmp[j]].Bits;
        out[i + j].Bytes = dv[tmp[j]].Bytes;
        out[i + j].DictEntry = static_cast<std::int32_t>(tmp[j]);
      }
      i += k;
    }
    return Ok();
  }

 private:
  RleDecoder rle_;
  const Dictionary& dict_;
};

class DeltaInts final : public ValueDecoder {
 public:
  DeltaInts(DeltaDecoder d, bool is32) : d_(std::move(d)), is32_(is32) {}
  Status Decode(Value* out, std::size_t n, Arena&) override {
    std::uint64_t tmp[256];
    for (std::size_t i = 0; i < n;) {
      std::size_t k = std::min<std::size_t>(n - i, 256);
      QEL_TRY(d_.Get(tmp, k));
      for (std::size_t j = 0; j < k; j++) {
        // INT32 sums are carried in 64 bits and cut here, so 2147483647 plus a delta of 1 wraps to
        // -2147483648.
        out[i + j].Bits = is32_ ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(tmp[j])))
                                : tmp[j];
      }
      i += k;
    }
    return Ok();
  }

 private:
  DeltaDecoder d_;
  bool is32_;
};

// Lengths as DELTA_BINARY_PACKED, then the bytes of all values back to back.
class DeltaLengths final : public ValueDecoder {
 public:
  static Result<std::unique_ptr<DeltaLengths>> Make(std::string_view d, std::string_view* rest = nullptr) {
    auto r = std::make_unique<DeltaLengths>();
    QEL_TRY(r->lens_.Init(d));
    // The value bytes start where the lengths end, which takes decoding all lengths to find. A
    // second decoder does that, because End would leave lens_ used up.
    DeltaDecoder scan;
    QEL_TRY(scan.Init(d));
    auto end = scan.End();
    if (!end) return std::unexpected(end.error());
    r->data_ = d.substr(*end);
    if (rest) *rest = r->data_;
    return r;
  }
  Status Decode(Value* out, std::size_t n, Arena&) override {
    std::uint64_t tmp[256];
    for (std::size_t i = 0; i < n;) {
      std::size_t k = std::min<std::size_t>(n - i, 256);
      QEL_TRY(lens_.Get(tmp, k));
      for (std::size_t j = 0; j < k; j++) {
        auto len = static_cast<std::int64_t>(tmp[j]);
        if (len < 0 || static_cast<std::uint64_t>(len) > data_.size() - pos_) {
          return Fail("a byte array of {} bytes runs past the page", len);
        }
        out[i + j].Bytes = std::string_view(data_.data() + pos_, static_cast<std::size_t>(len));
        pos_ += static_cast<std::size_t>(len);
      }
      i += k;
    }
    return Ok();
  }
  // DELTA_BYTE_ARRAY reads its suffixes through this, so it needs to take them without an arena.
  Status Next(std::string_view& v) {
    Value tmp;
    Arena unused;
    QEL_TRY(Decode(&tmp, 1, unused));
    v = tmp.Bytes;
    return Ok();
  }

 private:
  DeltaDecoder lens_;
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Prefix lengths as DELTA_BINARY_PACKED, then the suffixes as DELTA_LENGTH_BYTE_ARRAY; each value is the
// previous value's prefix followed by its suffix.
class DeltaStrings final : public ValueDecoder {
 public:
  static Result<std::unique_ptr<DeltaStrings>> Make(std::string_view d, int fixedLen) {
    auto r = std::make_unique<DeltaStrings>();
    r->fixed_ = fixedLen;
    QEL_TRY(r->prefix_.Init(d));
    DeltaDecoder scan;
    QEL_TRY(scan.Init(d));
    auto end = scan.End();
    if (!end) return std::unexpected(end.error());
    auto s = DeltaLengths::Make(d.substr(*end));
    if (!s) return std::unexpected(s.error());
    r->suffix_ = std::move(*s);
    return r;
  }
  Status Decode(Value* out, std::size_t n, Arena& arena) override {
    std::uint64_t tmp[256];
    for (std::size_t i = 0; i < n;) {
      std::size_t k = std::min<std::size_t>(n - i, 256);
      QEL_TRY(prefix_.Get(tmp, k));
      for (std::size_t j = 0; j < k; j++) {
        auto pre = static_cast<std::int64_t>(tmp[j]);
        if (pre < 0 || static_cast<std::uint64_t>(pre) > prev_.size()) {
          return Fail("prefix of {} bytes of a value of {}", pre, prev_.size());
        }
        std::string_view suf;
        QEL_TRY(suffix_->Next(suf));
        // The prefix was checked against the old value, so resize never lengthens it. After
        // "hello", prefix 3 and suffix "p" make "help".
        prev_.resize(static_cast<std::size_t>(pre));
        prev_.append(suf);
        if (fixed_ > 0 && prev_.size() != static_cast<std::size_t>(fixed_)) {
          return Fail("value of {} bytes in a column of {}", prev_.size(), fixed_);
        }
        // The next value overwrites prev_, so each one is copied out. prev_ itself lives outside
        // the arena, and a reset between calls does not break the chain of prefixes.
        char* p = arena.Alloc(prev_.size());
        if (!prev_.empty()) std::memcpy(p, prev_.data(), prev_.size());
        out[i + j].Bytes = std::string_view(p, prev_.size());
      }
      i += k;
    }
    return Ok();
  }

 private:
  DeltaDecoder prefix_;
  std::unique_ptr<DeltaLengths> suffix_;
  std::string prev_;
  int fixed_ = 0;
};

// The k-th bytes of all values together, for k = 0 .. width-1.
class SplitStreams final : public ValueDecoder {
 public:
  SplitStreams(std::string_view d, Type t, int width) : d_(d), t_(t), w_(width), count_(d.size() / width) {}
  Status Decode(Value* out, std::size_t n, Arena& arena) override {
    if (n > count_ - i_) return ends();
    char buf[8];
    for (std::size_t j = 0; j < n; j++, i_++) {
      char* dst = w_ <= 8 ? buf : arena.Alloc(w_);
      // With 12 bytes and width 4, count_ is 3 and value 1 is gathered from bytes 1, 4, 7 and 10.
      for (std::size_t k = 0; k < w_; k++) dst[k] = d_[k * count_ + i_];
      switch (t_) {
        case Type::Int32: {
          std::int32_t v;
          std::memcpy(&v, dst, 4);
          out[j].Bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
          break;
        }
        case Type::Float: {
          std::uint32_t v;
          std::memcpy(&v, dst, 4);
          out[j].Bits = v;
          break;
        }
        case Type::Int64:
        case Type::Double:
          std::memcpy(&out[j].Bits, dst, 8);
          break;
        default:
          if (w_ <= 8) {
            // buf is reused for the next value, so short byte values move to the arena; longer
            // ones were assembled there.
            dst = arena.Alloc(w_);
            std::memcpy(dst, buf, w_);
          }
          out[j].Bytes = std::string_view(dst, w_);
      }
    }
    return Ok();
  }

 private:
  std::string_view d_;
  Type t_;
  std::size_t w_;
  std::size_t count_;
  std::size_t i_ = 0;
};

}  // namespace

int FixedWidth(const Column& col) {
  switch (col.Physical) {
    case Type::Int32:
    case Type::Float: return 4;
    case Type::Int64:
    case Type::Double: return 8;
    case Type::Int96: return 12;
    case Type::FixedLenByteArray: return col.TypeLength;
    default: return 0;
  }
}

// The decoder keeps views into data and, for dictionary encodings, a reference to *dict, so both
// must outlive it.
Result<std::unique_ptr<ValueDecoder>> NewValueDecoder(int encoding, const Column& col, std::string_view data,
                                                      const Dictionary* dict) {
  const Type t = col.Physical;
  auto bad = [&]() -> Result<std::unique_ptr<ValueDecoder>> {
    return Fail("encoding {} is not valid for type {}", encoding, TypeName(t));
  };
  switch (encoding) {
    case Plain:
      if (t == Type::Boolean) return std::make_unique<PlainBool>(data);
      if (t == Type::ByteArray) return std::make_unique<PlainBytes>(data);
      return std::make_unique<PlainFixed>(data, t, FixedWidth(col));
    case PlainDictionary:
    case RleDictionary: {
      if (!dict) return Fail("dictionary-encoded page without a dictionary page");
      if (data.empty()) return Fail("dictionary-encoded page without a bit width");
      // The page opens with the index width. The unsigned cast keeps a byte above 127 from turning
      // negative and passing the check.
      int bw = static_cast<std::uint8_t>(data[0]);
      if (bw > 32) return Fail("dictionary index bit width {}", bw);
      return std::make_unique<DictIndices>(data.substr(1), bw, *dict);
    }
    case Rle: {
      if (t != Type::Boolean) return bad();
      if (data.size() < 4) return Fail("page values end early");
      std::uint32_t len;
      std::memcpy(&len, data.data(), 4);
      if (len > data.size() - 4) return Fail("RLE values of {} bytes run past the page", len);
      return std::make_unique<RleBool>(data.substr(4, len));
    }
    case DeltaBinaryPacked: {
      if (t != Type::Int32 && t != Type::Int64) return bad();
      DeltaDecoder d;
      QEL_TRY(d.Init(data));
      return std::make_unique<DeltaInts>(std::move(d), t == Type::Int32);
    }
    case DeltaLengthByteArray: {
      if (t != Type::ByteArray) return bad();
      auto r = DeltaLengths::Make(data);
      if (!r) return std::unexpected(r.error());
      return std::unique_ptr<ValueDecoder>(std::move(*r));
    }
    case DeltaByteArray: {
      if (t != Type::ByteArray && t != Type::FixedLenByteArray) return bad();
      // A fixed length of 0 turns off the per-value length check, since ByteArray values vary in
      // length.
      auto r = DeltaStrings::Make(data, t == Type::FixedLenByteArray ? col.TypeLength : 0);
      if (!r) return std::unexpected(r.error());
      return std::unique_ptr<ValueDecoder>(std::move(*r));
    }
    case ByteStreamSplit: {
      int w = FixedWidth(col);
      if (w == 0 || t == Type::Int96) return bad();
      // Each stream holds one byte per value, so the size must split into w equal streams.
      if (data.size() % w != 0) return Fail("split streams of {} bytes for values of {}", data.size(), w);
      return std::make_unique<SplitStreams>(data, t, w);
    }
    default:
      return Fail("unsupported encoding {}", encoding);
  }
}

}  // namespace qel::parquet::detail
