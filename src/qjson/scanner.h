#pragma once
// The streaming JSON walker of the workbook file reader, and the buffered byte reader under it.
//
// The reader never builds a tree of the whole file: it walks the top object and the sheets with `scanner`, which
// calls a handler for each member of an object and each element of an array, and hands back every value the
// caller does not walk itself as its raw JSON bytes for the decoder of qjson.h. The scanner checks only the
// structure it walks (braces, brackets, commas, colons, string boundaries); literals and numbers inside raw bytes
// are left to whoever decodes them.
//
//   Reader    bytes from memory (read in place), a file descriptor or a std::istream, through one buffer of 64 KiB
//             (grown to what ahead asks)
//   scanner   peek, next, expect, null, fields, elements, text, raw, nested, ahead, skip, at, unquote, quote,
//             syntax
//
// Errors: every premature end of input is "unexpected EOF" (code kUnexpectedEOF), unless the source failed, whose
// error then comes back instead; syntax errors read "invalid JSON: ';' where '{' was expected" (code kInvalidJSON).
// Every operation returns its first error; the scanner keeps no error state, and a caller abandons the input on the
// first error.
//
// Views handed out (the bytes of text, raw and nested) point into the reader's buffer or into the scanner's own
// collecting buffer and stay valid only until the next operation on the scanner; a caller that keeps a value
// copies it. The key given to a fields handler stays valid for the whole call of that handler.
//
// A Reader and its scanner belong to one caller at a time.

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "qjson/qjson.h"

namespace qel::qjson {

// --- Buffered bytes --------------------------------------------------------------------------------------------

class Reader {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  // Reads the bytes in place: nothing is copied, and the whole text counts as one read. `data` must outlive the
  // reader.
  explicit Reader(std::string_view data);
  // Reads the descriptor through a buffer of `size` bytes; the descriptor stays open and belongs to the caller.
  explicit Reader(int fd, std::size_t size = kBufferSize);
  // Reads the stream through a buffer of `size` bytes; a failed stream (badbit) is a read error.
  explicit Reader(std::istream& in, std::size_t size = kBufferSize);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

 private:
  friend class scanner;
  enum Source { FromMemory, FromFd, FromStream };

  // Replaces the buffer's contents with the next read; false at the end of the input or on a read error (held).
  bool fill();
  // One read of at most n bytes into p: the count, 0 at the end of the input or on a read error (held).
  std::size_t readInto(char* p, std::size_t n);

  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  Source source_;
  int fd_ = -1;
  std::istream* in_ = nullptr;
  std::string buf_;
  std::optional<Error> err_;
};

// --- The scanner -----------------------------------------------------------------------------------------------

class scanner {
 public:
  explicit scanner(Reader& r) : r_(r) {}

  // The bytes of a string without its quotation marks, escapes untouched. Plain is true when no byte is below 32,
  // none is a backslash and the bytes are valid UTF-8: then the bytes are the string's text as they stand.
  struct Text {
    std::string_view Bytes;
    bool Plain = false;
  };

  // The next byte that is not white space (tab, line feed, carriage return, space), not consumed.
  Result<char> peek();
  // That byte, consumed.
  Result<char> next();
  // Consumes the next byte; "invalid JSON: %q where %q was expected" unless it is b.
  Status expect(char b);
  // Whether the next value is the literal null, consuming it when it is. A value that begins with "n" and is not
  // exactly null fails with "invalid JSON: %q" naming its bytes; anything else answers false and stays unread.
  Result<bool> null();

  // Walks an object: handler(std::string_view key, bool plain) -> Status is called once per member with the key's
  // bytes (as text() gives them) and the scanner at the member's value, which the handler must consume.
  template <typename F>
  Status fields(F&& handler);
  // fields, with each key decoded to text (plain keys as they stand, others by unquote, whose error is returned):
  // handler(std::string_view key) -> Status.
  template <typename F>
  Status members(F&& handler);
  // Walks an array: handler() -> Status is called once per element, positioned at it; it must consume it.
  template <typename F>
  Status elements(F&& handler);
  // The loop of fields and elements after the opening byte: each() until `close`, with commas between. A comma
  // directly before `close` is an error of the next member or element.
  template <typename F>
  Status list(char close, F&& each);

  // A string: "invalid JSON: %q where '\"' was expected" when the next value is not one.
  Result<Text> text();
  // The next value's raw JSON bytes: a string with its quotation marks and escapes as written, an array or object
  // whole (white space inside included), anything else as the bytes up to the next white space, comma, closing
  // bracket or closing brace, or the end of the input. Literals and numbers are not validated here;
  // "invalid JSON: %q where a value was expected" when the value would be empty.
  Result<std::string_view> raw();
  // A whole array or object as raw bytes. Brackets and braces are counted without matching their kinds; those
  // inside strings do not count.
  Result<std::string_view> nested();

  // The unread bytes from the current position on, at least `want` of them where the input holds that many (all
  // the rest for a reader of memory), consumed by nothing; for those who parse a long stretch of the input
  // elsewhere; ended is set when the view holds all that is left. A source's read error comes back.
  Result<std::string_view> ahead(std::size_t want, bool& ended);
  // Consumes n bytes of what ahead gave.
  void skip(std::size_t n) { r_.pos_ += n; }
  // How many bytes are left unread where the input's size is known (a reader of memory, or of a descriptor of a
  // regular file); none otherwise. For those who size what they read ahead by what is to come.
  std::optional<std::size_t> left() const;
  // The position of the next unread byte in the bytes being read: for telling how far a walk of a reader of
  // memory went.
  const char* at() const { return r_.pos_; }

  // The text of string bytes: plain bytes as they stand, others decoded as the body of a JSON string (Unquote).
  static Result<std::string> unquote(std::string_view bytes, bool plain);
  // The bytes between two quotation marks.
  static std::string quote(std::string_view bytes);
  // "invalid JSON: %q where %s was expected", the byte shown as a character in single quotation marks.
  static Error syntax(char found, std::string_view expected);

 private:
  Result<char> peekSlow();
  // A string with its quotation marks; plain as for Text.
  Result<std::string_view> quoted(bool& plain);
  Error eof() const;
  // Moves the bytes from `start` to the buffer's end into buf_ and reads on; start then points at the new bytes.
  bool refill(const char*& start, bool& spanned);
  std::string_view collected(const char* start, bool spanned);

  Reader& r_;
  std::string buf_;               // a value that did not end within one read
  std::deque<std::string> keys_;  // the key of the member being handled, one per level of fields (stable)
  std::size_t level_ = 0;
  std::string keyText_;
};

// --- Implementation of the inline and template operations ------------------------------------------------------

inline Result<char> scanner::peek() {
  const char* p = r_.pos_;
  const char* e = r_.end_;
  while (p < e) {
    char c = *p;
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      r_.pos_ = p;
      return c;
    }
    ++p;
  }
  r_.pos_ = p;
  return peekSlow();
}

inline Result<char> scanner::next() {
  auto c = peek();
  if (c) ++r_.pos_;
  return c;
}

template <typename F>
Status scanner::list(char close, F&& each) {
  auto c = peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == close) {
    ++r_.pos_;
    return Ok();
  }
  for (;;) {
    QEL_TRY(each());
    c = next();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == close) return Ok();
    if (*c != ',') return std::unexpected(syntax(*c, close == '}' ? "\",\" or '}'" : "\",\" or ']'"));
  }
}

template <typename F>
Status scanner::fields(F&& handler) {
  QEL_TRY(expect('{'));
  if (keys_.size() <= level_) keys_.emplace_back();
  std::string& key = keys_[level_];
  ++level_;
  Status st = list('}', [&]() -> Status {
    auto t = text();
    if (!t) return std::unexpected(std::move(t.error()));
    key.assign(t->Bytes);
    QEL_TRY(expect(':'));
    return handler(std::string_view(key), t->Plain);
  });
  --level_;
  return st;
}

template <typename F>
Status scanner::members(F&& handler) {
  return fields([&](std::string_view key, bool plain) -> Status {
    if (plain) return handler(key);
    auto k = unquote(key, false);
    if (!k) return std::unexpected(std::move(k.error()));
    return handler(std::string_view(*k));
  });
}

template <typename F>
Status scanner::elements(F&& handler) {
  QEL_TRY(expect('['));
  return list(']', handler);
}

}  // namespace qel::qjson
