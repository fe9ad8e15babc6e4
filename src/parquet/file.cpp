// Byte sources, opening a file by its footer, and the row reader over a row group's column readers.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/quote.h"
#include "parquet/column_internal.h"

namespace qel::parquet {

using namespace detail;

// ---- Sources ----

namespace {

// Reads bytes from a descriptor or from memory, opens a file by checking its marks and parsing its
// footer, and rebuilds rows from columns. Open puts the source and the parsed metadata into one
// shared Meta, which column and row readers also hold, so they do not depend on the File staying
// alive. ReadRows makes one ColumnReader per leaf column, and RowReader pulls buffered values from
// each in turn, with repetition levels telling where a row ends.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdSource() override { ::close(fd_); }
  Status ReadAt(std::int64_t offset, std::span<char> dst) const override {
    std::size_t done = 0;
    while (done < dst.size()) {
      // pread may return fewer bytes than asked, so the loop runs until dst is full. It leaves the
      // descriptor's own position alone, so reads through a shared source do not disturb each
      // other.
      ssize_t n = ::pread(fd_, dst.data() + done, dst.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("read {}: {}", Quote(path_), std::strerror(errno));
      }
      if (n == 0) return Fail("read {}: the file ends at offset {}", Quote(path_), offset + done);
      done += static_cast<std::size_t>(n);
    }
    return Ok();
  }

 private:
  int fd_;
  std::string path_;
};

class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(std::string b) : b_(std::move(b)) {}
  Status ReadAt(std::int64_t offset, std::span<char> dst) const override {
    // The order matters: the subtraction comes last, once offset is known to lie within the data
    // and cannot make it wrap.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > b_.size() || dst.size() > b_.size() - offset) {
      return Fail("read past the end of the data ({} bytes at {} of {})", dst.size(), offset, b_.size());
    }
    if (!dst.empty()) std::memcpy(dst.data(), b_.data() + offset, dst.size());
    return Ok();
  }

 private:
  std::string b_;
};

}  // namespace

Result<OpenedFile> OpenFileSource(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open {}: {}", Quote(path), std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the value is kept for the message.
    int e = errno;
    ::close(fd);
    return Fail("stat {}: {}", Quote(path), std::strerror(e));
  }
  // From here the FdSource owns fd and closes it.
  return OpenedFile{std::make_shared<FdSource>(fd, path), static_cast<std::int64_t>(st.st_size)};
}

std::shared_ptr<const ByteSource> MemorySource(std::string bytes) {
  return std::make_shared<BytesSource>(std::move(bytes));
}

// ---- File ----

File::File(std::shared_ptr<const Meta> m) : m_(std::move(m)) {}

Result<File> File::Open(std::shared_ptr<const ByteSource> src, std::int64_t size) {
  // The least possible size: a 4-byte mark at each end and the 4-byte footer length.
  if (size < 12) return Fail("not a Parquet file: only {} bytes", size);
  char tail[8];
  QEL_TRY(src->ReadAt(size - 8, tail));
  // Tested before the general mark check, which would otherwise report such a file as not Parquet.
  if (std::memcmp(tail + 4, "PARE", 4) == 0) return Fail("encrypted Parquet files are not supported");
  char head[4];
  QEL_TRY(src->ReadAt(0, head));
  if (std::memcmp(tail + 4, "PAR1", 4) != 0 || std::memcmp(head, "PAR1", 4) != 0) {
    return Fail("not a Parquet file (no PAR1 mark)");
  }
  std::uint32_t len;
  std::memcpy(&len, tail, 4);
  // The footer must fit between the leading mark and the last 8 bytes: in a file of 1000 bytes,
  // one of 200 starts at 1000 - 8 - 200 = 792. Checking before the string is made keeps a damaged
  // length from allocating more than the stated size.
  if (len > static_cast<std::uint64_t>(size - 12)) {
    return Fail("damaged Parquet file: footer of {} bytes in a file of {}", len, size);
  }
  std::string footer(len, '\0');
  QEL_TRY(src->ReadAt(size - 8 - len, footer));
  auto m = std::make_shared<Meta>();
  m->Src = std::move(src);
  m->Size = size;
  if (auto st = ParseFileMetaData(footer, *m); !st) return FailWrap(st.error(), "damaged Parquet file: ");
  return File(std::move(m));
}

Result<File> File::OpenPath(const std::string& path) {
  auto f = OpenFileSource(path);
  if (!f) return std::unexpected(f.error());
  auto r = Open(f->Source, f->Size);
  if (!r) return FailWrap(r.error(), "{}: ", Quote(path));
  return r;
}

const std::vector<Column>& File::Columns() const { return m_->Leaves; }
std::int64_t File::NumRows() const { return m_->NumRows; }
const std::vector<RowGroup>& File::RowGroups() const { return m_->Groups; }

const Column* File::Find(std::span<const std::string> path) const {
  for (const Column& c : m_->Leaves) {
    // The whole path must match; a leading part of it does not.
    if (std::equal(c.Path.begin(), c.Path.end(), path.begin(), path.end())) return &c;
  }
  return nullptr;
}

Result<ColumnReader> File::ReadColumn(int group, int column) const {
  if (group < 0 || static_cast<std::size_t>(group) >= m_->Groups.size()) return Fail("no row group {}", group);
  if (column < 0 || static_cast<std::size_t>(column) >= m_->Leaves.size()) return Fail("no column {}", column);
  auto s = std::make_unique<ColumnReader::State>();
  s->Meta = m_;
  s->Group = group;
  s->Index = column;
  // Col and Chunk are bare pointers into the metadata, kept valid by the share of it held in
  // s->Meta.
  s->Col = &m_->Leaves[column];
  s->Chunk = &m_->Groups[group].Columns[column];
  s->GroupRows = m_->Groups[group].NumRows;
  s->Pos = s->Chunk->Start;
  s->End = s->Chunk->Start + s->Chunk->CompressedSize;
  s->Defs.resize(1024);
  s->Reps.resize(1024);
  return ColumnReader(std::move(s));
}

// ---- Rows ----

struct RowReader::State {
  struct Col {
    ColumnReader Reader;
    std::vector<Value> Buf;
    std::size_t Pos = 0, Len = 0;
    bool Ended = false;
  };
  std::vector<Col> Cols;
  std::int64_t Rows = 0, Done = 0;
  int Group = 0;
  Arena Bytes;
  std::shared_ptr<const File::Meta> Meta;

  // The next value of a column, or null at the chunk's end.
  Result<const Value*> peek(Col& c) {
    // Refills Buf once it is used up, which invalidates pointers returned earlier. A read of 0
    // values sets Ended, and the reader is not called again.
    if (c.Pos == c.Len && !c.Ended) {
      auto n = c.Reader.Read(c.Buf);
      if (!n) return std::unexpected(n.error());
      c.Pos = 0;
      c.Len = *n;
      c.Ended = *n == 0;
    }
    return c.Pos < c.Len ? &c.Buf[c.Pos] : nullptr;
  }

  Result<std::size_t> Read(std::span<Row> rows) {
    // The column buffers are refilled within one call, so bytes handed out are copied into storage that lives
    // until the next call.
    Bytes.Reset();
    std::size_t got = 0;
    // Done carries over between calls, so Read returns 0 once the group's rows are all out.
    for (; got < rows.size() && Done < Rows; got++) {
      Row& row = rows[got];
      row.clear();
      for (std::size_t ci = 0; ci < Cols.size(); ci++) {
        Col& c = Cols[ci];
        // The first value is taken whatever its level, later ones while RepLevel is not 0: levels
        // 0, 1, 1, 0 give a row of three values and leave the fourth buffered for the next row.
        // Rows are flat, so after a repeated column a value's position need not match its column's
        // index.
        for (bool first = true;; first = false) {
          auto v = peek(c);
          if (!v) return std::unexpected(v.error());
          if (*v == nullptr) {
            if (first) {
              return Fail("column {} of row group {} ends before row {}", Quote(Meta->Leaves[ci].Name()), Group,
                          Done);
            }
            break;
          }
          if (!first && (*v)->RepLevel == 0) break;
          Value x = **v;
          if (!x.Bytes.empty()) {
            char* p = Bytes.Alloc(x.Bytes.size());
            std::memcpy(p, x.Bytes.data(), x.Bytes.size());
            x.Bytes = std::string_view(p, x.Bytes.size());
          }
          row.push_back(x);
          c.Pos++;
        }
      }
      Done++;
    }
    return got;
  }
};

RowReader::RowReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
// Defined here because destroying the unique_ptr needs the complete State.
RowReader::~RowReader() = default;

Result<std::size_t> RowReader::Read(std::span<Row> rows) { return s_->Read(rows); }

Result<RowReader> File::ReadRows(int group) const {
  if (group < 0 || static_cast<std::size_t>(group) >= m_->Groups.size()) return Fail("no row group {}", group);
  auto s = std::make_unique<RowReader::State>();
  s->Meta = m_;
  s->Group = group;
  s->Rows = m_->Groups[group].NumRows;
  s->Cols.reserve(m_->Leaves.size());
  for (std::size_t c = 0; c < m_->Leaves.size(); c++) {
    auto r = ReadColumn(group, static_cast<int>(c));
    if (!r) return std::unexpected(r.error());
    // Each leaf column gets its own buffer of 1024 values, so memory grows with the number of
    // columns.
    s->Cols.push_back({std::move(*r), std::vector<Value>(1024), 0, 0, false});
  }
  return RowReader(std::move(s));
}

}  // namespace qel::parquet
