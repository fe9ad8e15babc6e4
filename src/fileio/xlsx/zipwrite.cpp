// The zip writer of the XLSX package: deflated entries with data descriptors, and the central directory.

#include <cstring>

#include "fileio/xlsx/writer_internal.h"

namespace qel::fileio {

namespace {

constexpr std::size_t kOut = 64 * 1024;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Data descriptor (bit 3) and UTF-8 names (bit 11).
constexpr std::uint16_t kFlags = 0x0808;
// 1980-01-01 00:00, the earliest time the format holds: the package's bytes depend on its content alone.
constexpr std::uint16_t kDate = (0 << 9) | (1 << 5) | 1;

// Low byte first whatever the host's byte order: kDate, 0x0021, goes out as 21 00.
void le16(std::string& b, std::uint16_t v) {
  b.push_back(char(v & 0xFF));
  b.push_back(char(v >> 8));
}
void le32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}

Status tooBig() { return Fail("the package is larger than 4 GiB, which the zip format written here can't hold"); }

}  // namespace

zipWriter::~zipWriter() {
  // open_ is true only from a successful deflateInit2 until end(), so this releases the stream of
  // an entry that was abandoned midway.
  if (open_) deflateEnd(&z_);
}

Status zipWriter::emit(std::string_view data) {
  // Every byte of the package passes through here, which keeps offset_ equal to the position of
  // the next byte; begin() and close() record it as header and directory positions.
  offset_ += data.size();
  return out_.Write(data);
}

Status zipWriter::begin(std::string_view name) {
  if (offset_ > kMax32) return tooBig();
  // The offset is taken before the header is emitted, so it points at the header's first byte, as
  // the directory requires.
  entries_.push_back({std::string(name), 0, 0, 0, offset_});
  std::string h;
  le32(h, 0x04034b50);
  le16(h, 20);
  le16(h, kFlags);
  le16(h, 8);  // deflate
  le16(h, 0);
  le16(h, kDate);
  le32(h, 0);  // crc and sizes follow in the data descriptor
  le32(h, 0);
  le32(h, 0);
  le16(h, std::uint16_t(name.size()));
  le16(h, 0);
  h.append(name);
  if (auto st = emit(h); !st) return st;
  std::memset(&z_, 0, sizeof z_);
  // Level 1: XML compresses well at any level, and an export of a big sheet is bound by the deflate time.
  if (deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Fail("deflate: out of memory");
  open_ = true;
  obuf_.resize(kOut);
  return {};
}

// Runs deflate over the input set in z_, emitting each bufferful and adding it to the current
// entry's csize.
Status zipWriter::pump(int flush) {
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(obuf_.data());
    z_.avail_out = uInt(obuf_.size());
    int rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) return Fail("deflate failed");
    std::size_t n = obuf_.size() - z_.avail_out;
    if (n > 0) {
      entries_.back().csize += n;
      if (auto st = emit(std::string_view(obuf_.data(), n)); !st) return st;
    }
    // Space left in the buffer means deflate has consumed all its input. A buffer filled exactly
    // goes round once more, and a call that then has nothing to do leaves avail_out whole and ends
    // the loop. Finishing instead waits for Z_STREAM_END, since the trailing output may need
    // several buffers.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return {};
  }
}

Status zipWriter::write(std::string_view data) {
  entry& e = entries_.back();
  while (!data.empty()) {
    // zlib counts input in a uInt, so larger data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three rounds, with the CRC carried from one to the next.
    std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    e.crc = std::uint32_t(crc32(e.crc, reinterpret_cast<const Bytef*>(data.data()), uInt(n)));
    e.usize += n;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = uInt(n);
    if (auto st = pump(Z_NO_FLUSH); !st) return st;
    data.remove_prefix(n);
  }
  return {};
}

Status zipWriter::end() {
  z_.next_in = nullptr;
  z_.avail_in = 0;
  auto st = pump(Z_FINISH);
  // Released before the status is checked, so a failed finish doesn't leak the stream; clearing
  // open_ keeps the destructor from ending it twice.
  deflateEnd(&z_);
  open_ = false;
  if (!st) return st;
  const entry& e = entries_.back();
  if (e.usize > kMax32 || e.csize > kMax32) return tooBig();
  std::string d;
  le32(d, 0x08074b50);
  le32(d, e.crc);
  le32(d, std::uint32_t(e.csize));
  le32(d, std::uint32_t(e.usize));
  return emit(d);
}

// Call after the last end(): the directory repeats the CRC and sizes that are final only then.
Status zipWriter::close() {
  std::uint64_t start = offset_;
  std::string c;
  for (const entry& e : entries_) {
    le32(c, 0x02014b50);
    le16(c, 20);
    le16(c, 20);
    le16(c, kFlags);
    le16(c, 8);
    le16(c, 0);
    le16(c, kDate);
    le32(c, e.crc);
    le32(c, std::uint32_t(e.csize));
    le32(c, std::uint32_t(e.usize));
    le16(c, std::uint16_t(e.name.size()));
    le16(c, 0);
    le16(c, 0);
    le16(c, 0);
    le16(c, 0);
    le32(c, 0);
    le32(c, std::uint32_t(e.offset));
    c.append(e.name);
  }
  if (start > kMax32 || entries_.size() > 0xFFFF) return tooBig();
  // Taken before the end record joins the same buffer, because the size must cover the directory
  // entries alone.
  auto dirSize = std::uint32_t(c.size());
  le32(c, 0x06054b50);
  le16(c, 0);
  le16(c, 0);
  le16(c, std::uint16_t(entries_.size()));
  le16(c, std::uint16_t(entries_.size()));
  le32(c, dirSize);
  le32(c, std::uint32_t(start));
  le16(c, 0);
  return emit(c);
}

Status writePart(zipWriter& z, std::string_view name, std::string_view data) {
  if (auto st = z.begin(name); !st) return st;
  if (auto st = z.write(data); !st) return st;
  return z.end();
}

}  // namespace qel::fileio
