#pragma once
// The byte streams that importers read and encoders write. A reader hands out bytes until it returns 0 (the end);
// a writer takes them. The file reader can be cancelled from another thread while a read blocks: cancellation
// wakes the read through a pipe of its own, so the file's descriptor is never closed under a thread that might
// be reusing its number.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"

namespace qel::fileio {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to n bytes into p; 0 only at the end of the input.
  virtual qel::Result<std::size_t> Read(char* p, std::size_t n) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status Write(std::string_view data) = 0;
  // A writer that is itself a growing buffer gives it, so that encoders append to it directly.
  virtual std::string* Buffer() { return nullptr; }
};

// Reads a text held elsewhere; the text must outlive the reader.
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override;

 private:
  std::string_view s_;
};

// Collects everything written.
class StringWriter : public ByteWriter {
 public:
  Status Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string* Buffer() override { return &out; }
  std::string out;
};

// A descriptor read under a context: each read waits for the descriptor or for the context's end, and a stop
// request (from any thread) wakes a blocked wait at once. A passed deadline also ends the wait. The reader does
// not own the descriptor.
class FdReader : public ByteReader {
 public:
  FdReader(int fd, const Ctx& ctx);
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  qel::Result<std::size_t> Read(char* p, std::size_t n) override;

 private:
  struct Waker;
  int fd_;
  Ctx ctx_;
  std::unique_ptr<Waker> wake_;
};

// A file opened for reading, closed when the object goes; "open" errors name the path.
class InFile {
 public:
  static qel::Result<InFile> Open(const std::string& path);
  InFile(InFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InFile& operator=(InFile&&) = delete;
  ~InFile();
  int Fd() const { return fd_; }
  // The size of a regular file; 0 for anything else.
  std::int64_t RegularSize() const;

 private:
  explicit InFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Counts the bytes every read returned.
class CountingReader : public ByteReader {
 public:
  explicit CountingReader(ByteReader& r) : r_(&r) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override;
  std::int64_t n = 0;

 private:
  ByteReader* r_;
};

// A buffered reader that can look ahead without consuming.
class BufReader : public ByteReader {
 public:
  explicit BufReader(ByteReader& r, std::size_t size = 65536) : r_(&r), size_(size) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override;
  // Up to n bytes from the current position without consuming them; fewer only at the end of the input (or, with
  // an error, the bytes read before it and the error).
  qel::Result<std::string_view> Peek(std::size_t n);
  // Drops n bytes that Peek has shown.
  void Skip(std::size_t n);

 private:
  ByteReader* r_;
  std::size_t size_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace qel::fileio
