// The JSON decoder of file records: values, strings with their escapes, and errors that name the bad token.

#include <array>
#include <cmath>

#include "base/text.h"
#include "base/numtext.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "qjson/qjson.h"
#include "qjson/qjson_internal.h"

namespace qel::qjson {

Error ErrInvalidJSON() { return Error(kInvalidJSON, kInvalidJSON); }
Error ErrUnexpectedEOF() { return Error(kUnexpectedEOF, kUnexpectedEOF); }

namespace detail {

// The byte goes through unsigned char because a negative char would otherwise be sign-extended
// into a huge code point. A byte of a multibyte character is reported by itself, so 0xC3 is passed
// on as U+00C3.
Error Syntax(char found, std::string_view expected) {
  return Error(fmt::format("{}: {} where {} was expected", kInvalidJSON,
                           QuoteRune(static_cast<char32_t>(static_cast<unsigned char>(found))), expected),
               kInvalidJSON, ErrInvalidJSON());
}

Error BadToken(std::string_view bytes) {
  return Error(fmt::format("{}: {}", kInvalidJSON, Quote(bytes)), kInvalidJSON, ErrInvalidJSON());
}

namespace {

// Bytes a string body copies as they are: printable ASCII other than the quotation mark and backslash.
constexpr std::array<bool, 256> kCopy = [] {
  // Entries left false are the bytes at which StringBody must stop and decide: the quotation mark,
  // the backslash, control characters and everything from 0x80 up.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at p (which has at least 4 bytes before e), or an error.
Result<char32_t> hex4(const char*& p, const char* e) {
  char32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    if (p == e) return std::unexpected(ErrUnexpectedEOF());
    int h = hexValue(*p);
    if (h < 0) return std::unexpected(Syntax(*p, "a hexadecimal digit"));
    r = (r << 4) | static_cast<char32_t>(h);
    ++p;
  }
  return r;
}

}  // namespace

// Starts just after the opening quotation mark and appends to out without clearing it. It returns
// Ok either at the closing mark, which it leaves unread, or at the end of the text; the caller
// tells the two apart by comparing p with e. On an error, out keeps what was decoded so far.
Status StringBody(const char*& p, const char* e, std::string& out) {
  while (p < e) {
    const char* run = p;
    while (p < e && kCopy[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == e) break;
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') return Ok();
    if (c < 0x20) {
      return std::unexpected(Error(fmt::format("{}: control character {} in string", kInvalidJSON,
                                               QuoteRune(static_cast<char32_t>(c))),
                                   kInvalidJSON, ErrInvalidJSON()));
    }
    if (c >= 0x80) {
      auto d = utf8::Decode(std::string_view(p, static_cast<std::size_t>(e - p)));
      // Size 1 marks a byte that isn't valid UTF-8; it becomes one U+FFFD and decoding resumes at
      // the next byte. A U+FFFD really present in the text takes three bytes and is copied like
      // other characters.
      if (d.rune == utf8::kReplacement && d.size == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(p, d.size);
      }
      p += d.size;
      continue;
    }
    // A backslash.
    if (++p == e) return std::unexpected(ErrUnexpectedEOF());
    char esc = *p++;
    switch (esc) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto r = hex4(p, e);
        if (!r) return std::unexpected(std::move(r.error()));
        char32_t rune = *r;
        // A high surrogate needs a whole second escape after it, six bytes, to form a pair.
        if (rune >= 0xD800 && rune < 0xDC00 && e - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          const char* q = p + 2;
          auto lo = hex4(q, e);
          if (lo && *lo >= 0xDC00 && *lo < 0xE000) {
            rune = 0x10000 + ((rune - 0xD800) << 10) + (*lo - 0xDC00);
            p = q;
          }
        }
        utf8::Append(out, rune);  // a lone surrogate becomes U+FFFD here
        break;
      }
      default: return std::unexpected(Syntax(esc, "an escape"));
    }
  }
  return Ok();
}

}  // namespace detail

using detail::BadToken;
using detail::Syntax;

namespace {

// These bytes end a bare token. All that comes before one is taken as a single token, so an error
// can name "nulls" whole and not just its first wrong letter.
bool isDelim(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case ',': case ']': case '}': case '[': case '{': case '"': case ':':
      return true;
    default: return false;
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether s is a number of JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool numberForm(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i == n) return false;
  // A leading zero takes no more digits, so for "01" the scan stops at 1 and the final length test
  // fails.
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    if (++i == n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  return i == n;
}

// Recursive descent over text in memory. With a null output it only checks the text (for Compact).
class decoder {
 public:
  // Keeps only pointers into text, so the text must outlive the decoder.
  explicit decoder(std::string_view text) : p_(text.data()), e_(text.data() + text.size()) {}

  Status document(Value* out) {
    QEL_TRY(value(out, 0));
    skipSpace();
    if (p_ != e_) return std::unexpected(Syntax(*p_, "the end"));
    return Ok();
  }

 private:
  void skipSpace() {
    while (p_ < e_ && isSpace(*p_)) ++p_;
  }

  // Reads one value after optional space. Depth is the number of containers around it. On success
  // p_ stands just after the value, and Raw covers it from its first to its last byte, without the
  // space around it.
  Status value(Value* out, int depth) {
    skipSpace();
    if (p_ == e_) return std::unexpected(ErrUnexpectedEOF());
    const char* start = p_;
    char c = *p_;
    switch (c) {
      case '{': QEL_TRY(object(out, depth + 1)); break;
      case '[': QEL_TRY(array(out, depth + 1)); break;
      case '"': {
        ++p_;
        // A string still has to be decoded in a check-only run to find bad escapes; its text then
        // goes to the scratch buffer.
        std::string& s = out != nullptr ? out->Str : scratch_;
        s.clear();
        QEL_TRY(detail::StringBody(p_, e_, s));
        // StringBody also succeeds at the end of the text, so a missing closing mark is caught
        // here.
        if (p_ == e_) return std::unexpected(ErrUnexpectedEOF());
        ++p_;
        if (out != nullptr) out->Kind = KindString;
        break;
      }
      default: {
        // A byte that can't begin a literal is reported alone, as for ".5"; one that can, as in
        // "tru", leads to an error naming the full token.
        if (c != '-' && !isDigit(c) && c != 't' && c != 'f' && c != 'n') {
          return std::unexpected(Syntax(c, "a value"));
        }
        while (p_ < e_ && !isDelim(*p_)) ++p_;
        QEL_TRY(literal(std::string_view(start, static_cast<std::size_t>(p_ - start)), out));
      }
    }
    if (out != nullptr) out->Raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return Ok();
  }

  Status literal(std::string_view tok, Value* out) {
    Value dummy;
    Value& v = out != nullptr ? *out : dummy;
    if (tok == "true" || tok == "false") {
      v.Kind = KindBool;
      v.Bool = tok == "true";
    } else if (tok == "null") {
      v.Kind = KindNull;
    } else if (numberForm(tok)) {
      // The grammar was checked first, so a failure here is reported as a number out of range, as
      // for 1e999. Cut keeps a very long number from filling the message.
      auto d = numtext::ParseDouble(tok);
      if (!d) {
        return std::unexpected(Error(fmt::format("{}: number {} out of range", kInvalidJSON, Cut(tok)), kInvalidJSON,
                                     ErrInvalidJSON()));
      }
      v.Kind = KindNumber;
      v.Num = *d;
    } else {
      return std::unexpected(BadToken(tok));
    }
    return Ok();
  }

  Status deeper(int depth) {
    // The outermost container has depth 1, so kMaxDepth levels are accepted and one more fails.
    // The limit also bounds the recursion, and so the stack used on hostile or broken input.
    if (depth > kMaxDepth) {
      return std::unexpected(Error(fmt::format("{}: nesting deeper than {} levels", kInvalidJSON, kMaxDepth),
                                   kInvalidJSON, ErrInvalidJSON()));
    }
    return Ok();
  }

  Result<char> nextByte() {
    skipSpace();
    if (p_ == e_) return std::unexpected(ErrUnexpectedEOF());
    return *p_++;
  }

  Status array(Value* out, int depth) {
    QEL_TRY(deeper(depth));
    ++p_;
    if (out != nullptr) out->Kind = KindArray;
    skipSpace();
    // An empty array is recognized only here. After a comma the loop asks for a value, which is
    // why "[1,]" fails at the ']'.
    if (p_ < e_ && *p_ == ']') {
      ++p_;
      return Ok();
    }
    for (;;) {
      Value* elem = nullptr;
      // The pointer is used only until this element is complete, before Elems can grow again and
      // move it.
      if (out != nullptr) elem = &out->Elems.emplace_back();
      QEL_TRY(value(elem, depth));
      auto c = nextByte();
      if (!c) return std::unexpected(std::move(c.error()));
      if (*c == ']') return Ok();
      if (*c != ',') return std::unexpected(Syntax(*c, "\",\" or ']'"));
    }
  }

  Status object(Value* out, int depth) {
    QEL_TRY(deeper(depth));
    ++p_;
    if (out != nullptr) out->Kind = KindObject;
    skipSpace();
    if (p_ < e_ && *p_ == '}') {
      ++p_;
      return Ok();
    }
    for (;;) {
      skipSpace();
      if (p_ == e_) return std::unexpected(ErrUnexpectedEOF());
      // This test also follows each comma, so a trailing comma before '}' is an error.
      if (*p_ != '"') return std::unexpected(Syntax(*p_, "'\"'"));
      const char* keyStart = p_++;
      Member* m = nullptr;
      // A repeated key adds another member and replaces nothing; Find settles which one counts.
      if (out != nullptr) m = &out->Members.emplace_back();
      // The scratch buffer can serve both keys and string values because a key is finished before
      // its value is read, and each use clears it first.
      std::string& key = m != nullptr ? m->Key : scratch_;
      key.clear();
      QEL_TRY(detail::StringBody(p_, e_, key));
      if (p_ == e_) return std::unexpected(ErrUnexpectedEOF());
      ++p_;
      // RawKey includes both quotation marks and leaves escapes as written.
      if (m != nullptr) m->RawKey = std::string_view(keyStart, static_cast<std::size_t>(p_ - keyStart));
      auto colon = nextByte();
      if (!colon) return std::unexpected(std::move(colon.error()));
      if (*colon != ':') return std::unexpected(Syntax(*colon, "':'"));
      QEL_TRY(value(m != nullptr ? &m->Value : nullptr, depth));
      auto c = nextByte();
      if (!c) return std::unexpected(std::move(c.error()));
      if (*c == '}') return Ok();
      if (*c != ',') return std::unexpected(Syntax(*c, "\",\" or '}'"));
    }
  }

  // p_ is the next unread byte and e_ the end of the text; p_ never passes e_.
  const char* p_;
  const char* e_;
  std::string scratch_;
};

bool ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Error wrongType(const Value& v, std::string_view want) {
  return Error(fmt::format("{} where {} was expected", KindName(v.Kind), want));
}

}  // namespace

// The names carry their article because wrongType puts them straight into a sentence, as in "a
// string where a boolean was expected".
std::string_view KindName(Kind k) {
  switch (k) {
    case KindNull: return "null";
    case KindBool: return "a boolean";
    case KindNumber: return "a number";
    case KindString: return "a string";
    case KindArray: return "an array";
    case KindObject: return "an object";
  }
  return "an unknown value";
}

// Raw and RawKey in the result are views into text, so the caller must keep the text alive as long
// as they are used. Str and Key hold decoded copies.
Result<Value> Decode(std::string_view text) {
  Value v;
  decoder d(text);
  QEL_TRY(d.document(&v));
  return v;
}

Result<std::string> Unquote(std::string_view body) {
  std::string out;
  const char* p = body.data();
  const char* e = p + body.size();
  QEL_TRY(detail::StringBody(p, e, out));
  // The body comes without its quotation marks, so an unescaped one inside stops StringBody early
  // and is an error here.
  if (p != e) return std::unexpected(Syntax(*p, "the end of the string"));
  return out;
}

std::string Compact(std::string_view text) {
  decoder d(text);
  // The whole text is checked before anything is removed, so invalid input comes back unchanged.
  // The copying loop below relies on this check.
  if (!d.document(nullptr)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        // The byte after a backslash is copied unseen, so an escaped quotation mark doesn't end
        // the string.
        out += text[++i];  // valid JSON: an escape is never the last byte
      } else if (c == '"') {
        inString = false;
      }
    } else if (!isSpace(c)) {
      out += c;
      inString = c == '"';
    }
  }
  return out;
}

const Value* Value::Find(std::string_view key) const {
  if (Kind != KindObject) return nullptr;
  bool plain = ascii(key);
  // Members are searched from the last to the first, and the exact and case-insensitive tests are
  // made on each in turn. A later "INPUT" therefore wins over an earlier "input", even when the
  // key asked for is "input".
  for (auto it = Members.rbegin(); it != Members.rend(); ++it) {
    if (it->Key == key) return &it->Value;
    if (plain ? EqualFoldASCII(it->Key, key) : unicode::EqualFold(it->Key, key)) return &it->Value;
  }
  return nullptr;
}

// An absent key and a null both read as an empty string. Only a value of another type is an error,
// and the key is added to it.
Result<std::string> Value::TextAt(std::string_view key) const {
  const Value* v = Find(key);
  if (!v) return std::string();
  auto s = v->AsString();
  if (!s) return FailWrap(std::move(s.error()), "{}: ", key);
  return s;
}

Result<bool> Value::FlagAt(std::string_view key) const {
  const Value* v = Find(key);
  if (!v) return false;
  auto b = v->AsBool();
  if (!b) return FailWrap(std::move(b.error()), "{}: ", key);
  return b;
}

Result<std::string> Value::AsString() const {
  if (Kind == KindNull) return std::string();
  if (Kind != KindString) return std::unexpected(wrongType(*this, "a string"));
  return Str;
}

Result<bool> Value::AsBool() const {
  if (Kind == KindNull) return false;
  if (Kind != KindBool) return std::unexpected(wrongType(*this, "a boolean"));
  return Bool;
}

Result<double> Value::AsNumber() const {
  if (Kind == KindNull) return 0.0;
  if (Kind != KindNumber) return std::unexpected(wrongType(*this, "a number"));
  return Num;
}

Result<std::int64_t> Value::AsInt() const {
  if (Kind == KindNull) return std::int64_t{0};
  if (Kind != KindNumber) return std::unexpected(wrongType(*this, "an integer"));
  // A decoded number is judged by its text, since a double can't hold every integer beyond 2^53.
  // The form matters too: 1e3 is refused although its value is whole.
  if (!Raw.empty()) {
    if (auto i = numtext::ParseInt(Raw)) return *i;
    return std::unexpected(Error(fmt::format("a number {} where an integer was expected", Raw)));
  }
  // Without source text the double decides. The bound lies below 2^63, about 9.223e18, so the cast
  // can't overflow; NaN fails the first test and the infinities the second.
  if (std::trunc(Num) == Num && std::fabs(Num) < 9.2e18) return static_cast<std::int64_t>(Num);
  return std::unexpected(Error(fmt::format("a number {} where an integer was expected", numtext::Shortest(Num))));
}

}  // namespace qel::qjson
