// Page decompression. Every codec must produce exactly the size the page header gives; more or less is damage.

#include "parquet/codec_internal.h"

#include <brotli/decode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstring>

namespace qel::parquet::detail {
namespace {

// Turns the stored bytes of a page into its decompressed bytes, choosing the decoder by codec in
// Decompress. The caller allocates the destination at the size it expects, so the decoders never
// grow it, and a result of another length is an error. Gzip runs as a stream because its data may
// come in several members; codec LZ4 goes through a chain of layouts; the rest are single library
// calls. Nothing is kept between calls, and after a failure the destination may hold partial
// output.
std::uint32_t be32(const char* p) {
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
  // bytes.
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

Status gzip(std::string_view src, std::span<char> dst) {
  z_stream z{};
  // 15 is the largest window, and adding 32 makes zlib accept either a gzip or a zlib header.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Fail("gzip: cannot start the decoder");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src.data()));
  z.avail_in = static_cast<uInt>(src.size());
  z.next_out = reinterpret_cast<Bytef*>(dst.data());
  z.avail_out = static_cast<uInt>(dst.size());
  int rc = Z_OK;
  while (true) {
    rc = inflate(&z, Z_NO_FLUSH);
    // Some writers concatenate gzip members; go on with the next one.
    if (rc == Z_STREAM_END && z.avail_in > 0 && z.avail_out > 0) {
      // The reset leaves the input and output positions alone, so the next member's bytes follow
      // directly on the last one's.
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    break;
  }
  std::size_t out = dst.size() - z.avail_out;
  inflateEnd(&z);
  // A full buffer passes even if inflate has not reported the end of the stream; input that runs
  // out with room left does not.
  if (rc != Z_STREAM_END && !(rc == Z_OK && z.avail_out == 0)) return Fail("gzip: damaged data");
  if (out != dst.size()) return Fail("gzip: {} bytes where the page header says {}", out, dst.size());
  return Ok();
}

Status lz4Block(std::string_view src, std::span<char> dst, const char* what) {
  // The library takes int sizes, so larger ones are refused before the casts below.
  if (src.size() > INT_MAX || dst.size() > INT_MAX) return Fail("{}: page too large", what);
  int n = LZ4_decompress_safe(src.data(), dst.data(), static_cast<int>(src.size()), static_cast<int>(dst.size()));
  if (n < 0) return Fail("{}: damaged data", what);
  if (static_cast<std::size_t>(n) != dst.size()) {
    return Fail("{}: {} bytes where the page header says {}", what, n, dst.size());
  }
  return Ok();
}

// Codec LZ4 has meant three things over the years: the Hadoop framing (blocks each behind a big-endian
// uncompressed and compressed length), the LZ4 frame format, and a bare block. Try them in that order.
bool lz4Hadoop(std::string_view src, std::span<char> dst) {
  std::size_t in = 0, out = 0;
  while (in < src.size()) {
    if (src.size() - in < 8) return false;
    // Each block is 8 bytes of lengths and then its data: raw 100 and comp 60 move in by 68 and
    // out by 100.
    std::uint32_t raw = be32(src.data() + in), comp = be32(src.data() + in + 4);
    in += 8;
    // Comparing with what is left, rather than adding to the offsets, cannot overflow.
    if (comp > src.size() - in || raw > dst.size() - out || comp > INT_MAX || raw > INT_MAX) return false;
    int n = LZ4_decompress_safe(src.data() + in, dst.data() + out, static_cast<int>(comp), static_cast<int>(raw));
    if (n < 0 || static_cast<std::uint32_t>(n) != raw) return false;
    in += comp;
    out += raw;
  }
  return out == dst.size();
}

bool lz4Frame(std::string_view src, std::span<char> dst) {
  // The frame format opens with a fixed magic number, so other input is turned away before a
  // context is created.
  if (src.size() < 4 || static_cast<unsigned char>(src[0]) != 0x04 || static_cast<unsigned char>(src[1]) != 0x22 ||
      static_cast<unsigned char>(src[2]) != 0x4d || static_cast<unsigned char>(src[3]) != 0x18) {
    return false;
  }
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return false;
  std::size_t in = 0, out = 0;
  bool ok = true;
  while (in < src.size()) {
    std::size_t inN = src.size() - in, outN = dst.size() - out;
    std::size_t r = LZ4F_decompress(ctx, dst.data() + out, &outN, src.data() + in, &inN, nullptr);
    // A call that neither reads nor writes would repeat forever, for example when dst is full but
    // the frame goes on.
    if (LZ4F_isError(r) || (inN == 0 && outN == 0)) {
      ok = false;
      break;
    }
    in += inN;
    out += outN;
    // Zero means that the frame is complete; input after it is not read.
    if (r == 0) break;
  }
  LZ4F_freeDecompressionContext(ctx);
  return ok && out == dst.size();
}

}  // namespace

Status Decompress(Codec codec, std::string_view src, std::span<char> dst) {
  switch (codec) {
    case Codec::Uncompressed:
      if (src.size() != dst.size()) return Fail("page of {} bytes where the header says {}", src.size(), dst.size());
      if (!dst.empty()) std::memcpy(dst.data(), src.data(), dst.size());
      return Ok();
    case Codec::Snappy: {
      std::size_t n = 0;
      if (snappy_uncompressed_length(src.data(), src.size(), &n) != SNAPPY_OK) return Fail("snappy: damaged data");
      // Snappy data states its own length, so a mismatch is found before anything is written.
      if (n != dst.size()) return Fail("snappy: {} bytes where the page header says {}", n, dst.size());
      if (snappy_uncompress(src.data(), src.size(), dst.data(), &n) != SNAPPY_OK || n != dst.size()) {
        return Fail("snappy: damaged data");
      }
      return Ok();
    }
    case Codec::Gzip:
      return gzip(src, dst);
    case Codec::Zstd: {
      std::size_t n = ZSTD_decompress(dst.data(), dst.size(), src.data(), src.size());
      if (ZSTD_isError(n)) return Fail("zstd: {}", ZSTD_getErrorName(n));
      if (n != dst.size()) return Fail("zstd: {} bytes where the page header says {}", n, dst.size());
      return Ok();
    }
    case Codec::Lz4Raw:
      return lz4Block(src, dst, "lz4");
    case Codec::Lz4:
      // A failed attempt may leave bytes in dst, which the next one overwrites from the start. The
      // bare block comes last because it has no marker to recognise, and its error is the one
      // reported.
      if (lz4Hadoop(src, dst) || lz4Frame(src, dst)) return Ok();
      return lz4Block(src, dst, "lz4");
    case Codec::Brotli: {
      // n goes in as the room in dst and comes back as the bytes written.
      std::size_t n = dst.size();
      if (BrotliDecoderDecompress(src.size(), reinterpret_cast<const std::uint8_t*>(src.data()), &n,
                                  reinterpret_cast<std::uint8_t*>(dst.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
        return Fail("brotli: damaged data");
      }
      if (n != dst.size()) return Fail("brotli: {} bytes where the page header says {}", n, dst.size());
      return Ok();
    }
    case Codec::Lzo:
      return Fail("the LZO codec is not supported");
  }
  return Fail("unknown codec {}", static_cast<int>(codec));
}

}  // namespace qel::parquet::detail
