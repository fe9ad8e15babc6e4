// The NUON scanner and parser over a stream, with a depth guard.

#include <cstring>
#include <exception>
#include <streambuf>

#include "base/quote.h"
#include "base/utf8.h"
#include "nuon/nuon.h"
#include "nuon/nuon_internal.h"

namespace qel::nuon {
namespace detail {
namespace {

// Size of the stream buffer, which does not grow. It limits how far peekAt can look ahead but not
// how long a value may be, since taken bytes move into strings of their own.
constexpr std::size_t kBufSize = 65536;

// Setting bit 0x20 turns 'A' to 'F' into lower case, so one range covers both.
bool isHex(int c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Expects a character that isHex accepts: 'F' becomes 0x66, and 0x66 - 0x61 + 10 is 15.
unsigned hexValue(int c) { return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10); }

// Tells whether c ends a bare word. A ':' ends only a key, so `{a: b:c}` has the value `b:c`; '#'
// is not listed, so it can stand inside a word.
bool delimiter(int c, bool key) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '"': case '\'': case '(': case ')': case ',': case ';':
    case '[': case ']': case '`': case '{': case '}':
      return true;
    case ':':
      return key;
    default:
      return false;
  }
}

// Gives back the level that nest() took, on every way out of list() or record(), errors included.
struct depthGuard {
  std::int64_t& depth;
  ~depthGuard() { --depth; }
};

}  // namespace

// Reads the caller's bytes in place, so the text must outlive the scanner.
scanner::scanner(std::string_view text) : data_(text.data()), len_(text.size()) {}

// Works on the stream's buffer directly, which lets an exception from it reach fill() with its
// message; the stream must outlive the scanner. A stream without a buffer reads as empty.
scanner::scanner(std::istream& in) : sb_(in.rdbuf()), buf_(kBufSize, '\0') {
  data_ = buf_.data();
  if (sb_ == nullptr) eof_ = true;
}

// Appends what the stream has ready to buf_. It needs free room there, which ensure() checks
// first. A failure is kept in ioErr_ and also sets eof_, so the scanner's loops end as they do at
// the end of input.
void scanner::fill() {
  using traits = std::char_traits<char>;
  try {
    std::streamsize avail = sb_->in_avail();
    if (avail <= 0) {
      // Wait for one byte only: a pipe or a growing file hands over what it has, and the row in hand must not
      // wait for a full buffer.
      if (traits::eq_int_type(sb_->sgetc(), traits::eof())) {
        eof_ = true;
        return;
      }
      avail = sb_->in_avail();
      if (avail <= 0) avail = 1;
    }
    auto room = static_cast<std::streamsize>(buf_.size() - len_);
    std::streamsize n = sb_->sgetn(buf_.data() + len_, avail < room ? avail : room);
    if (n <= 0) {
      eof_ = true;
      return;
    }
    len_ += static_cast<std::size_t>(n);
  } catch (const std::exception& e) {
    ioErr_ = Error(fmt::format("read: {}", e.what()));
    eof_ = true;
  } catch (...) {
    ioErr_ = Error("read: the input stream failed");
    eof_ = true;
  }
}

// Makes the byte n places ahead readable, or returns false. Unread bytes are first moved to the
// front of buf_, so a refill can change pos_ and overwrite old bytes; callers must not keep
// pointers into the buffer.
bool scanner::ensure(std::size_t n) {
  while (len_ - pos_ <= n) {
    if (sb_ == nullptr || eof_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    if (len_ == buf_.size()) return false;  // further ahead than the buffer holds
    fill();
  }
  return true;
}

// The cast keeps bytes from 0x80 up positive, as the comparisons with 0xEF and the 0xC0 mask
// expect.
int scanner::slowPeek() { return ensure(0) ? static_cast<unsigned char>(data_[pos_]) : kEnd; }

int scanner::peekAt(std::size_t n) { return ensure(n) ? static_cast<unsigned char>(data_[pos_ + n]) : kEnd; }

// Consumes one byte and keeps the position. Continuation bytes, 10xxxxxx, leave the column alone,
// so the two bytes of é, C3 A9, advance it by one.
int scanner::take() {
  int c = peek();
  if (c == kEnd) return kEnd;
  ++pos_;
  if (c == '\n') {
    ++line;
    col = 1;
  } else if ((c & 0xC0) != 0x80) {
    ++col;
  }
  return c;
}

// A stored stream failure wins over the syntax error, because input cut short by it would
// otherwise be blamed on the text. The position is that of the next unread character.
std::unexpected<Error> scanner::failMsg(std::string msg) {
  if (ioErr_) return std::unexpected(*ioErr_);
  return std::unexpected(ToError(SyntaxError{line, col, std::move(msg)}));
}

// The character whose first byte, `first`, was just taken: it and the continuation bytes ahead.
std::string scanner::charAt(int first) {
  std::string s(1, static_cast<char>(first));
  for (std::size_t k = 0; k < 3; ++k) {
    int c = peekAt(k);
    if (c == kEnd || (c & 0xC0) != 0x80) break;
    s += static_cast<char>(c);
  }
  return s;
}

// Quotes the character ahead without taking it, so an error built from it still points at that
// character.
std::string scanner::quoteNext() {
  int c = peek();
  if (c == kEnd) return "end of input";
  std::string s(1, static_cast<char>(c));
  for (std::size_t k = 1; k < 4; ++k) {
    int n = peekAt(k);
    if (n == kEnd || (n & 0xC0) != 0x80) break;
    s += static_cast<char>(n);
  }
  return QuoteRune(s);
}

// Skips white space and comments, and commas too when asked, then returns the next byte without
// taking it. The byte order mark is looked for once, on the first call, so this must run before
// anything else is read.
int scanner::space(bool commas) {
  if (!started_) {
    started_ = true;
    if (peekAt(0) == 0xEF && peekAt(1) == 0xBB && peekAt(2) == 0xBF) pos_ += 3;  // the position does not move
  }
  for (;;) {
    int c = peek();
    switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        take();
        continue;
      case ',':
        if (!commas) return c;
        take();
        continue;
      case '#':
        notJSON = true;
        // Stops at the newline without taking it; the outer loop takes it as white space.
        while (c != kEnd && c != '\n') {
          take();
          c = peek();
        }
        continue;
      default:
        return c;
    }
  }
}

// Counts a level before the bracket is taken, so the error points at the bracket. A refused level
// is uncounted here, as the caller has no depthGuard yet at that point.
Status scanner::nest() {
  if (++depth > kMaxDepth) {
    --depth;
    return fail("nested more than {} deep", kMaxDepth);
  }
  return Ok();
}

// Reads one value starting at the current byte; callers skip white space first. What is no string,
// list or record is read as a bare word and left to classify.
Result<Value> scanner::value() {
  int c = peek();
  switch (c) {
    case kEnd: return fail("unexpected end of input");
    case '"': case '\'': case '`': {
      auto s = str();
      if (!s) return std::unexpected(std::move(s.error()));
      return StringValue(std::move(*s));
    }
    case '[': return list();
    case '{': return record();
    case '(': case '$': return fail("expressions and variables aren't NUON");
    default: break;
  }
  if (c == 'r' && isRaw()) {
    auto s = raw();
    if (!s) return std::unexpected(std::move(s.error()));
    return StringValue(std::move(*s));
  }
  auto w = bare(false);
  if (!w) return std::unexpected(std::move(w.error()));
  // The '[' must follow at once: `0x[00]` is binary, while in `[0x [00]]` the word 0x and a list
  // are two elements.
  if (w->size() == 2 && (*w)[0] == '0' && ((*w)[1] == 'x' || (*w)[1] == 'b' || (*w)[1] == 'o') && peek() == '[') {
    return binary((*w)[1]);
  }
  literal l = classify(*w);
  if (!l.json) notJSON = true;
  return std::move(l.v);
}

Result<std::string> scanner::bare(bool key) {
  std::string word;
  for (int c = peek(); c != kEnd && !delimiter(c, key); c = peek()) {
    word += static_cast<char>(c);
    take();
  }
  // An empty word means a delimiter stood where a value or key should start, such as the '}' in
  // `{a: }`. Failing here also keeps callers from looping without progress.
  if (word.empty()) return fail("unexpected {}", quoteNext());
  return validRuns(std::move(word));
}

// Reads up to the same quote that opened the string. A backslash is special in double quotes only,
// so `'a\n'` keeps both characters.
Result<std::string> scanner::str() {
  int q = take();
  if (q != '"') notJSON = true;
  std::string out;
  for (;;) {
    int c = take();
    if (c == kEnd) return fail("unexpected end of input");
    if (c == q) break;
    if (c == '\\' && q == '"') {
      QEL_TRY(escape(out));
    } else {
      out += static_cast<char>(c);
    }
  }
  return validRuns(std::move(out));
}

Status scanner::escape(std::string& out) {
  int c = take();
  switch (c) {
    case kEnd: return fail("unexpected end of input");
    case '"': out += '"'; return Ok();
    case '\\': out += '\\'; return Ok();
    case '/': out += '/'; return Ok();
    case 'b': out += '\b'; return Ok();
    case 'f': out += '\f'; return Ok();
    case 'n': out += '\n'; return Ok();
    case 'r': out += '\r'; return Ok();
    case 't': out += '\t'; return Ok();
    case '\'': out += '\''; return Ok();
    case '0': out += '\0'; return Ok();
    case 'u': break;
    default: {
      std::string shown = charAt(c);
      // An invalid byte sequence is shown as U+FFFD, so the message stays valid UTF-8.
      return fail("unknown escape \\{}", utf8::Valid(shown) ? shown : utf8::Encode(utf8::kReplacement));
    }
  }
  if (peek() == '{') return braceEscape(out);
  auto hi = hex4();
  if (!hi) return std::unexpected(std::move(hi.error()));
  char32_t r = *hi;
  if (r >= 0xD800 && r <= 0xDBFF && peekAt(0) == '\\' && peekAt(1) == 'u') {
    take();
    take();
    auto lo = hex4();
    if (!lo) return std::unexpected(std::move(lo.error()));
    if (*lo >= 0xDC00 && *lo <= 0xDFFF) {
      // Joins a surrogate pair: for D83D DE00, 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
      r = 0x10000 + (r - 0xD800) * 0x400 + (*lo - 0xDC00);
    } else {
      utf8::Append(out, utf8::kReplacement);
      r = *lo;
    }
  }
  utf8::Append(out, r);  // a surrogate standing alone becomes U+FFFD
  return Ok();
}

Result<std::uint32_t> scanner::hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int c = take();
    if (c == kEnd) return fail("unexpected end of input");
    // The bad character is already taken, so the column reported is the one after it.
    if (!isHex(c)) return fail("bad \\u escape");
    v = v * 16 + hexValue(c);
  }
  return v;
}

Status scanner::braceEscape(std::string& out) {
  take();
  notJSON = true;
  std::uint32_t v = 0;
  int n = 0;
  for (;;) {
    int c = take();
    if (c == kEnd) return fail("unexpected end of input");
    if (c == '}') {
      if (n == 0) return fail("bad \\u{{...}} escape");
      break;
    }
    // At most six digits are accepted, which keeps v within 0xFFFFFF and clear of overflow. The
    // doubled braces in the format string print as single ones.
    if (!isHex(c) || n == 6) return fail("bad \\u{{...}} escape");
    v = v * 16 + hexValue(c);
    ++n;
  }
  utf8::Append(out, v);  // past U+10FFFF or a surrogate: U+FFFD
  return Ok();
}

// Looks ahead for r, one or more '#' and a single quote, taking nothing, so a plain word that
// starts with r can still be read by bare().
bool scanner::isRaw() {
  if (peek() != 'r' || peekAt(1) != '#') return false;
  std::size_t i = 2;
  while (peekAt(i) == '#') ++i;
  return peekAt(i) == '\'';
}

Result<std::string> scanner::raw() {
  notJSON = true;
  take();
  std::size_t hashes = 0;
  while (peek() == '#') {
    take();
    ++hashes;
  }
  take();  // the opening quote
  std::string out;
  for (;;) {
    int c = take();
    if (c == kEnd) return fail("unexpected end of input");
    if (c == '\'') {
      std::size_t k = 0;
      while (k < hashes && peekAt(k) == '#') ++k;
      // The quote closes the string only with as many '#' behind it as opened it. In `r##'a'#b'##`
      // the second quote has one of two, so it is kept as text and its '#', only peeked at, is
      // read next.
      if (k == hashes) {
        for (; k > 0; --k) take();
        break;
      }
    }
    out += static_cast<char>(c);
  }
  return validRuns(std::move(out));
}

// Starts at the '[' with the prefix already read. Separators are dropped before decoding, so
// digits group across them: `0o[377, 0_12]` decodes 377012 to FF 0A.
Result<Value> scanner::binary(char base) {
  notJSON = true;
  take();  // '['
  std::string digits;
  for (;;) {
    int c = take();
    if (c == kEnd) return fail("unexpected end of input");
    if (c == ']') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '_') continue;
    digits += static_cast<char>(c);
  }
  auto bytes = decodeBinary(digits, base);
  if (!bytes) return fail("bad binary digits");
  return Value{.Kind = KindBinary, .Bytes = std::move(*bytes)};
}

Result<Value> scanner::list() {
  QEL_TRY(nest());
  depthGuard leave{depth};
  take();  // '['
  Value out{.Kind = KindList};
  for (;;) {
    int c = space(true);
    if (c == kEnd) return fail("unterminated list");
    if (c == ']') {
      take();
      return out;
    }
    if (c == ';') {
      // A ';' makes a table only after exactly one element that is itself a list, the column
      // names; `[1; 2]` and `[[1], [2]; [3]]` are refused.
      if (out.List.size() != 1 || out.List[0].Kind != KindList) return fail("unexpected {}", quoteNext());
      take();
      // This list's depth level stays held while the rows are read, so a row is one level deeper
      // than its table. tableRows takes the closing ']'.
      return tableRows(out.List[0]);
    }
    auto v = value();
    if (!v) return v;
    out.List.push_back(std::move(*v));
  }
}

// Turns the header list into names. Bools, ints and floats are named by their written form, so
// `[[true, 1, 1.5]; ...]` has the columns true, 1 and 1.5; other kinds but strings are refused.
Result<std::vector<std::string>> scanner::columns(const Value& header) {
  std::vector<std::string> names;
  names.reserve(header.List.size());
  for (const Value& v : header.List) {
    switch (v.Kind) {
      case KindString: names.push_back(v.Str); break;
      case KindBool:
      case KindInt:
      case KindFloat: names.push_back(v.String()); break;
      default: return fail("a column name must be a string, not a {}", String(v.Kind));
    }
  }
  return names;
}

// Reads one row as a list and pairs its values with the names by position. Reader::step calls it
// too, so both ways of reading a table check the row length alike.
Result<std::vector<Field>> scanner::tableRow(const std::vector<std::string>& cols) {
  if (peek() != '[') return fail("expected a table row, [...]");
  auto row = list();
  if (!row) return std::unexpected(std::move(row.error()));
  if (row->List.size() != cols.size()) {
    return fail("a row of {} values in a table of {} columns", row->List.size(), cols.size());
  }
  std::vector<Field> fields;
  fields.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) fields.push_back(Field{cols[i], std::move(row->List[i])});
  return fields;
}

Result<Value> scanner::tableRows(const Value& header) {
  notJSON = true;
  auto cols = columns(header);
  if (!cols) return std::unexpected(std::move(cols.error()));
  Value out{.Kind = KindList};
  for (;;) {
    int c = space(true);
    if (c == kEnd) return fail("unterminated table");
    if (c == ']') {
      take();
      return out;
    }
    auto row = tableRow(*cols);
    if (!row) return std::unexpected(std::move(row.error()));
    out.List.push_back(RecordValue(std::move(*row)));
  }
}

// A key is text whatever it looks like: `{1: x}` has the key "1". An unquoted one marks the input
// as not JSON, and an empty one fails in bare().
Result<std::string> scanner::key() {
  int c = peek();
  if (c == '"' || c == '\'' || c == '`') return str();
  if (c == 'r' && isRaw()) return raw();
  auto w = bare(true);
  if (w) notJSON = true;
  return w;
}

Result<Value> scanner::record() {
  QEL_TRY(nest());
  depthGuard leave{depth};
  take();  // '{'
  Value out{.Kind = KindRecord};
  for (;;) {
    int c = space(true);
    if (c == kEnd) return fail("unterminated record");
    if (c == '}') {
      take();
      return out;
    }
    auto k = key();
    if (!k) return std::unexpected(std::move(k.error()));
    // Commas are not skipped from here to the value, so one on either side of the ':' is an error
    // and not a separator.
    c = space(false);
    if (c == kEnd) return fail("expected {}, found the end", QuoteRune(U':'));
    if (c != ':') return fail("expected {}, found {}", QuoteRune(U':'), quoteNext());
    take();
    if (space(false) == kEnd) return fail("a key without a value");
    auto v = value();
    if (!v) return v;
    // A repeated key adds another field; nothing is merged or replaced.
    out.Fields.push_back(Field{std::move(*k), std::move(*v)});
  }
}

}  // namespace detail

// The text must hold one value and nothing more than white space and comments around it. Commas
// are not skipped at this level, so `1, 2` fails at the comma.
Result<Value> Parse(std::string_view text) {
  detail::scanner s(text);
  if (s.space(false) == detail::kEnd) return s.fail("no value");
  auto v = s.value();
  if (!v) return v;
  if (s.space(false) != detail::kEnd) return s.fail("unexpected {} after the value", s.quoteNext());
  return v;
}

}  // namespace qel::nuon
