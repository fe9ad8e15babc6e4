// The streaming JSON walker of the workbook file reader and the buffered byte reader under it.

#include "qjson/scanner.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "qjson/qjson_internal.h"

namespace qel::qjson {

// The data itself serves as the window: fill answers false at once, so running out of bytes is the
// end of the input and buf_ stays unused.
Reader::Reader(std::string_view data) : pos_(data.data()), end_(data.data() + data.size()), source_(FromMemory) {}

// A size of 0 becomes kBufferSize, because a read of zero bytes could not be told from the end of
// the input. pos_ and end_ begin as null, an empty window, so the first peek goes straight to
// fill.
Reader::Reader(int fd, std::size_t size) : source_(FromFd), fd_(fd) { buf_.resize(size > 0 ? size : kBufferSize); }

Reader::Reader(std::istream& in, std::size_t size) : source_(FromStream), in_(&in) {
  buf_.resize(size > 0 ? size : kBufferSize);
}

Reader::~Reader() = default;

std::size_t Reader::readInto(char* p, std::size_t size) {
  if (source_ == FromMemory || err_) return 0;
  std::size_t n = 0;
  if (source_ == FromFd) {
    ssize_t got;
    // A signal can interrupt read before it moved any byte (EINTR); that is neither the end nor a
    // failure, so the call is repeated.
    do {
      got = ::read(fd_, p, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      err_ = Error(fmt::format("read: {}", std::strerror(errno)));
      return 0;
    }
    n = static_cast<std::size_t>(got);
  } else {
    try {
      in_->read(p, static_cast<std::streamsize>(size));
    } catch (...) {  // a stream set to throw: the end is still the end, and badbit still a read error
    }
    // A short read sets failbit, so the count decides: bytes that did arrive are handed on first,
    // and badbit matters only once a call brings none.
    n = static_cast<std::size_t>(in_->gcount());
    if (n == 0 && in_->bad()) {
      err_ = Error("read: the stream failed");
      return 0;
    }
  }
  return n;
}

bool Reader::fill() {
  if (source_ == FromMemory || err_) return false;
  std::size_t n = readInto(buf_.data(), buf_.size());
  if (n == 0 && err_) return false;
  pos_ = buf_.data();
  end_ = pos_ + n;
  return n > 0;
}

namespace {

// Bytes a string runs over without a second look: printable ASCII other than the quotation mark and backslash.
constexpr std::array<bool, 256> kStringRun = [] {
  std::array<bool, 256> t{};
  // Bytes from 128 up stay outside the run so that quoted notices them and checks UTF-8, and bytes
  // below 32 so that it clears plain; 127 is inside.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Bytes that end a bare literal or number.
constexpr std::array<bool, 256> kDelim = [] {
  std::array<bool, 256> t{};
  for (char c : {' ', '\t', '\n', '\r', ',', ']', '}'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// The bytes that end a run inside a string of a nested value.
constexpr std::array<bool, 256> kQuoteOrEscape = [] {
  std::array<bool, 256> t{};
  t['"'] = t['\\'] = true;
  return t;
}();

// Bytes a nested value must look at.
constexpr std::array<bool, 256> kNested = [] {
  std::array<bool, 256> t{};
  for (char c : {'[', ']', '{', '}', '"'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

}  // namespace

Error scanner::eof() const { return r_.err_ ? *r_.err_ : ErrUnexpectedEOF(); }

Result<char> scanner::peekSlow() {
  // A loop, since a whole read may be white space; fill answers true only with at least one byte.
  for (;;) {
    if (!r_.fill()) return std::unexpected(eof());
    const char* p = r_.pos_;
    const char* e = r_.end_;
    while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    r_.pos_ = p;
    if (p < e) return *p;
  }
}

Status scanner::expect(char b) {
  auto c = next();
  if (!c) return std::unexpected(std::move(c.error()));
  // The cast through unsigned char keeps a byte above 127 from being sign-extended. By now the
  // byte is consumed, match or not.
  if (*c != b) return std::unexpected(syntax(*c, QuoteRune(static_cast<char32_t>(static_cast<unsigned char>(b)))));
  return Ok();
}

bool scanner::refill(const char*& start, bool& spanned) {
  // buf_ is emptied only at a value's first crossing; later ones add to it. The old bytes must be
  // copied before fill overwrites them. With reads of two bytes, a raw 123 before a comma comes as
  // "12" and "3,": "12" moves to buf_, start goes to the 3, and collected adds it to give 123.
  if (!spanned) {
    buf_.clear();
    spanned = true;
  }
  buf_.append(start, static_cast<std::size_t>(r_.end_ - start));
  if (!r_.fill()) return false;
  start = r_.pos_;
  return true;
}

std::string_view scanner::collected(const char* start, bool spanned) {
  // The value ends at r_.pos_, so callers store their own p there first. Without a crossing the
  // view points into the reader's window and nothing is copied.
  if (!spanned) return std::string_view(start, static_cast<std::size_t>(r_.pos_ - start));
  buf_.append(start, static_cast<std::size_t>(r_.pos_ - start));
  return buf_;
}

Result<std::string_view> scanner::quoted(bool& plain) {
  auto c = peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '"') return std::unexpected(syntax(*c, "'\"'"));
  const char* start = r_.pos_;
  bool spanned = false, high = false;
  plain = true;
  const char* p = start + 1;
  for (;;) {
    const char* e = r_.end_;
    while (p < e && kStringRun[static_cast<unsigned char>(*p)]) ++p;
    if (p == e) {
      r_.pos_ = p;
      if (!refill(start, spanned)) return std::unexpected(eof());
      p = r_.pos_;
      continue;
    }
    auto b = static_cast<unsigned char>(*p++);
    if (b == '"') break;
    if (b == '\\') {
      plain = false;
      // A backslash may be the last byte of a read; the byte it escapes must then be fetched
      // before it is stepped over, or a quotation mark opening the next read would end the string.
      if (p == e) {
        r_.pos_ = p;
        if (!refill(start, spanned)) return std::unexpected(eof());
        p = r_.pos_;
      }
      ++p;  // the escaped byte, a quotation mark or backslash included
    } else if (b < 0x20) {
      plain = false;
    } else {
      high = true;
    }
  }
  r_.pos_ = p;
  std::string_view s = collected(start, spanned);
  // UTF-8 is checked on the gathered string, since a character's bytes may be split between two
  // reads, and only when a byte above 127 was seen.
  if (plain && high && !utf8::Valid(s.substr(1, s.size() - 2))) plain = false;
  return s;
}

Result<scanner::Text> scanner::text() {
  bool plain = false;
  auto s = quoted(plain);
  if (!s) return std::unexpected(std::move(s.error()));
  return Text{s->substr(1, s->size() - 2), plain};
}

Result<std::string_view> scanner::raw() {
  auto c = peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == '"') {
    bool plain = false;
    return quoted(plain);
  }
  if (*c == '[' || *c == '{') return nested();
  if (kDelim[static_cast<unsigned char>(*c)]) return std::unexpected(syntax(*c, "a value"));
  const char* start = r_.pos_;
  bool spanned = false;
  const char* p = start + 1;
  for (;;) {
    const char* e = r_.end_;
    while (p < e && !kDelim[static_cast<unsigned char>(*p)]) ++p;
    r_.pos_ = p;
    if (p < e) break;
    // Only here may the input end a value, for a bare number or literal has no closing byte; a
    // source that failed is still an error.
    if (!refill(start, spanned)) {
      if (r_.err_) return std::unexpected(*r_.err_);
      // The end of the input ends the value; refill already took its bytes.
      r_.pos_ = r_.end_;
      return std::string_view(buf_);
    }
    p = r_.pos_;
  }
  return collected(start, spanned);
}

Result<std::string_view> scanner::nested() {
  auto c = peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '[' && *c != '{') return std::unexpected(syntax(*c, "'[' or '{'"));
  const char* start = r_.pos_;
  bool spanned = false;
  // The first byte is an opening one, so depth is 1 before a closing byte can lower it. A counter
  // instead of recursion means deep nesting takes no stack.
  std::size_t depth = 0;
  const char* p = start;
  for (;;) {
    const char* e = r_.end_;
    while (p < e && !kNested[static_cast<unsigned char>(*p)]) ++p;
    if (p == e) {
      r_.pos_ = p;
      if (!refill(start, spanned)) return std::unexpected(eof());
      p = r_.pos_;
      continue;
    }
    char b = *p++;
    if (b == '[' || b == '{') {
      ++depth;
    } else if (b == ']' || b == '}') {
      if (--depth == 0) break;
    } else {
      // A string: brackets inside it do not count.
      for (;;) {
        e = r_.end_;
        while (p < e && !kQuoteOrEscape[static_cast<unsigned char>(*p)]) ++p;
        if (p == e) {
          r_.pos_ = p;
          if (!refill(start, spanned)) return std::unexpected(eof());
          p = r_.pos_;
          continue;
        }
        if (*p++ == '"') break;
        if (p == r_.end_) {
          r_.pos_ = p;
          if (!refill(start, spanned)) return std::unexpected(eof());
          p = r_.pos_;
        }
        ++p;
      }
    }
  }
  r_.pos_ = p;
  return collected(start, spanned);
}

Result<std::string_view> scanner::ahead(std::size_t want, bool& ended) {
  ended = false;
  if (r_.source_ == Reader::FromMemory) {
    ended = true;
    return std::string_view(r_.pos_, static_cast<std::size_t>(r_.end_ - r_.pos_));
  }
  std::size_t have = static_cast<std::size_t>(r_.end_ - r_.pos_);
  if (have < want) {
    std::string& b = r_.buf_;
    // The unread bytes move to the front before the resize, which may reallocate the buffer that
    // pos_ points into. fill would not do here, as it overwrites from the start.
    if (have > 0) std::memmove(b.data(), r_.pos_, have);
    if (b.size() < want) b.resize(want);
    while (have < want) {
      std::size_t n = r_.readInto(b.data() + have, b.size() - have);
      if (n == 0) {
        if (r_.err_) return std::unexpected(*r_.err_);
        ended = true;
        break;
      }
      have += n;
    }
    r_.pos_ = b.data();
    r_.end_ = b.data() + have;
  }
  return std::string_view(r_.pos_, have);
}

std::optional<std::size_t> scanner::left() const {
  const auto buffered = static_cast<std::size_t>(r_.end_ - r_.pos_);
  if (r_.source_ == Reader::FromMemory) return buffered;
  if (r_.source_ != Reader::FromFd) return std::nullopt;
  struct stat st {};
  if (::fstat(r_.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(r_.fd_, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return std::nullopt;
  // The descriptor's offset is already past the bytes in the window, so those are added back: of
  // 1895 bytes, after a read of 3 with one consumed, 1892 + 2 = 1894 are left.
  return buffered + static_cast<std::size_t>(st.st_size - at);
}

Result<bool> scanner::null() {
  auto c = peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != 'n') return false;
  // raw takes the whole token, so nulls is refused as one word instead of reading as null with an
  // s left over.
  auto v = raw();
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v == "null") return true;
  return std::unexpected(detail::BadToken(*v));
}

Result<std::string> scanner::unquote(std::string_view bytes, bool plain) {
  if (plain) return std::string(bytes);
  return Unquote(bytes);
}

// Escapes nothing: the bytes must already be in their escaped form, as text() gives them.
std::string scanner::quote(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size() + 2);
  s += '"';
  s += bytes;
  s += '"';
  return s;
}

Error scanner::syntax(char found, std::string_view expected) { return detail::Syntax(found, expected); }

}  // namespace qel::qjson
