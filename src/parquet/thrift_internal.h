#pragma once
// The Thrift compact protocol, as far as Parquet metadata uses it. Reading never runs past the buffer: an error
// sticks (every later read gives zeros) and the caller checks Ok() once a structure is read.

#include <cstdint>
#include <string_view>

namespace qel::parquet::detail {

enum CType : std::uint8_t {
  CStop = 0, CTrue = 1, CFalse = 2, CByte = 3, CI16 = 4, CI32 = 5, CI64 = 6, CDouble = 7, CBinary = 8,
  CList = 9, CSet = 10, CMap = 11, CStruct = 12,
};

class Thrift {
 public:
  explicit Thrift(std::string_view buf) : p_(buf.data()), end_(buf.data() + buf.size()), begin_(buf.data()) {}

  bool Ok() const { return ok_; }
  // Why reading failed ("" while it has not).
  const char* Why() const { return why_; }
  void Fail(const char* why) {
    if (ok_) why_ = why;
    ok_ = false;
    p_ = end_;
  }
  // Reading failed because the buffer ended (more bytes might have completed it).
  void FailShort(const char* why) {
    Fail(why);
    short_ = true;
  }
  bool Short() const { return short_; }
  std::size_t Pos() const { return static_cast<std::size_t>(p_ - begin_); }

  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (p_ >= end_) {
        FailShort("metadata ends early");
        return 0;
      }
      auto b = static_cast<std::uint8_t>(*p_++);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    Fail("bad varint in metadata");
    return 0;
  }
  std::int64_t Zigzag() {
    std::uint64_t u = Varint();
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
  }
  std::int64_t I64() { return Zigzag(); }
  std::int32_t I32() {
    std::int64_t v = Zigzag();
    if (v < INT32_MIN || v > INT32_MAX) Fail("integer out of range in metadata");
    return static_cast<std::int32_t>(v);
  }
  std::uint8_t Byte() {
    if (p_ >= end_) {
      FailShort("metadata ends early");
      return 0;
    }
    return static_cast<std::uint8_t>(*p_++);
  }
  std::string_view Binary() {
    std::uint64_t n = Varint();
    if (n > static_cast<std::uint64_t>(end_ - p_)) {
      FailShort("string runs past the metadata");
      return {};
    }
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }

  // Field headers. Next returns false at the struct's end (or on error); id and type describe the field.
  void BeginStruct() {
    last_[depth_ < kMaxDepth ? depth_ : kMaxDepth - 1] = 0;
    if (++depth_ > kMaxDepth) Fail("metadata nested too deeply");
  }
  void EndStruct() { --depth_; }
  bool Next(std::int16_t& id, std::uint8_t& type) {
    if (!ok_) return false;
    std::uint8_t b = Byte();
    if (!ok_ || b == CStop) return false;
    type = b & 0x0f;
    std::int16_t& last = last_[depth_ - 1];
    int delta = b >> 4;
    if (delta != 0) {
      id = static_cast<std::int16_t>(last + delta);
    } else {
      std::int64_t v = Zigzag();
      if (v < INT16_MIN || v > INT16_MAX) Fail("bad field id in metadata");
      id = static_cast<std::int16_t>(v);
    }
    last = id;
    return ok_;
  }
  // A boolean field carries its value in its type.
  static bool FieldBool(std::uint8_t type) { return type == CTrue; }

  // A list header: element type and count. The count is checked against the bytes left (every element takes at
  // least one byte, except booleans in lists, which take one byte too), so a caller may reserve it.
  std::uint32_t ListHeader(std::uint8_t& elemType) {
    std::uint8_t b = Byte();
    elemType = b & 0x0f;
    std::uint64_t n = b >> 4;
    if (n == 15) n = Varint();
    if (n > static_cast<std::uint64_t>(end_ - p_)) {
      FailShort("list runs past the metadata");
      return 0;
    }
    return static_cast<std::uint32_t>(n);
  }

  // Skips one value of the given type.
  void Skip(std::uint8_t type) { skip(type, 0); }

 private:
  static constexpr int kMaxDepth = 32;

  void skip(std::uint8_t type, int depth) {
    if (depth > kMaxDepth) {
      Fail("metadata nested too deeply");
      return;
    }
    switch (type) {
      case CTrue:
      case CFalse:
        return;
      case CByte:
        Byte();
        return;
      case CI16:
      case CI32:
      case CI64:
        Varint();
        return;
      case CDouble:
        if (end_ - p_ < 8) {
          FailShort("metadata ends early");
          return;
        }
        p_ += 8;
        return;
      case CBinary:
        Binary();
        return;
      case CList:
      case CSet: {
        std::uint8_t et = 0;
        std::uint32_t n = ListHeader(et);
        for (std::uint32_t i = 0; i < n && ok_; i++) {
          if (et == CTrue || et == CFalse) {
            Byte();
          } else {
            skip(et, depth + 1);
          }
        }
        return;
      }
      case CMap: {
        std::uint64_t n = Varint();
        if (n == 0) return;
        if (n > static_cast<std::uint64_t>(end_ - p_)) {
          FailShort("map runs past the metadata");
          return;
        }
        std::uint8_t kv = Byte();
        for (std::uint64_t i = 0; i < n && ok_; i++) {
          skip(kv >> 4, depth + 1);
          skip(kv & 0x0f, depth + 1);
        }
        return;
      }
      case CStruct: {
        BeginStruct();
        std::int16_t id = 0;
        std::uint8_t t = 0;
        while (Next(id, t)) skip(t, depth + 1);
        EndStruct();
        return;
      }
      default:
        Fail("unknown type in metadata");
    }
  }

  const char* p_;
  const char* end_;
  const char* begin_;
  bool ok_ = true;
  bool short_ = false;
  const char* why_ = "";
  int depth_ = 0;
  std::int16_t last_[kMaxDepth] = {};
};

}  // namespace qel::parquet::detail
